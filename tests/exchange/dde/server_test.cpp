// The server against an outside client: peer.py, written from the wire document alone, runs
// as its own process and converses with a server in this one.
#include "exchange/dde/server.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace z5::exchange::dde {
namespace {

// An application "SHOP" whose one channel is "Secret-Password-16" (longer than a short topic
// read would keep); the empty channel opens nothing.
struct ShopHost : ServerHost {
  std::map<std::string, std::string> fields{{"NAME", "Ann"}, {"CITY", "Oslo"}};
  std::vector<std::vector<ExecuteCommand>> queued;
  std::string application_topic() override { return "SHOP"; }
  bool channel_opens(std::string_view channel) override { return channel == "Secret-Password-16"; }
  std::optional<std::string> field_text(std::string_view item) override {
    std::string key(item);
    for (auto& ch : key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    auto it = fields.find(key);
    if (it == fields.end()) return std::nullopt;
    return it->second;
  }
  bool set_field_text(std::string_view item, std::string_view text) override {
    std::string key(item);
    for (auto& ch : key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    auto it = fields.find(key);
    if (it == fields.end()) return false;
    it->second = text;
    return true;
  }
  int command_number(std::string_view name) override {
    if (name == "NEXT") return 17;
    if (name == "STARTPROGRAMNORMAL") return 322;
    return 0;
  }
  bool queue_commands(const std::vector<ExecuteCommand>& commands) override {
    queued.push_back(commands);
    return true;
  }
  bool busy() override { return false; }
};

class DdeServer : public ::testing::Test {
 protected:
  // Runs the peer with `scenario` while the server answers, as the program's loop would:
  // pumping the bridge and running what was queued (a Next moves to the next record, whose
  // name is "Cy", and the advises go out). Returns the peer's exit code.
  int converse(const std::string& scenario) {
    std::string error;
    if (!server_.open(folder_, error)) {
      ADD_FAILURE() << error;
      return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execlp("python3", "python3", ZELPA_DDE_PEER, folder_.c_str(), scenario.c_str(), nullptr);
      ::_exit(127);
    }
    int status = 0;
    for (;;) {
      server_.bridge().pump(200);
      for (auto& commands : host_.queued) {
        for (auto& c : commands) {
          if (c.name == "NEXT") host_.fields["NAME"] = "Cy";
        }
        server_.send_pending_advises();
      }
      ran_ += host_.queued.size();
      host_.queued.clear();
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
    }
    for (int i = 0; i < 5; ++i) server_.bridge().pump(0);  // the hang-up of the peer
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  testing::TempDir dir_;
  std::string folder_ = (dir_.path() / "dde").string();
  ShopHost host_;
  Server server_{host_};
  std::size_t ran_ = 0;
};

TEST_F(DdeServer, AClientRequestsPokesAdvisesAndRunsACommand) {
  EXPECT_EQ(converse("full"), 0);
  EXPECT_EQ(ran_, 1u) << "only the one accepted Next was queued";
  EXPECT_EQ(host_.fields["NAME"], "Cy");
  EXPECT_EQ(server_.conversation_count(), 0u);
  EXPECT_EQ(server_.pending_count(), 0u) << "every answer was acknowledged";
  EXPECT_EQ(server_.advise_count(), 0u);
}

TEST_F(DdeServer, UnusedPasswordsWrongChannelsAndOtherNamesOpenNothing) {
  EXPECT_EQ(converse("refused"), 0);
  EXPECT_EQ(host_.fields["NAME"], "Ann") << "a poke on an unaccepted conversation changes nothing";
  EXPECT_EQ(ran_, 0u);
  EXPECT_EQ(server_.failed_log_ons(), 1u);
  EXPECT_EQ(server_.conversation_count(), 0u);
}

TEST_F(DdeServer, APeerThatDiesEndsItsConversationsAndAdvises) {
  EXPECT_EQ(converse("dies"), 0);
  EXPECT_EQ(server_.conversation_count(), 0u);
  EXPECT_EQ(server_.advise_count(), 0u);
}

TEST_F(DdeServer, AMalformedFrameClosesThatConnection) {
  EXPECT_EQ(converse("malformed"), 0);
  EXPECT_EQ(server_.bridge().malformed_frames(), 1u);
  EXPECT_EQ(server_.conversation_count(), 0u);
}

// Our own terminate that nobody answers ends the conversation when its time is up.
struct SilentPeer : platform::dde::BridgeEvents {
  std::vector<Frame> frames;
  void frame_arrived(ConnectionId, Frame f) override { frames.push_back(std::move(f)); }
  void connection_closed(ConnectionId) override {}
};

TEST_F(DdeServer, ATerminateNeverAnsweredEndsTheConversationAtItsTimeOut) {
  std::string error;
  ASSERT_TRUE(server_.open(folder_, error)) << error;
  server_.settings().message_timeout_seconds = 3;
  SilentPeer quiet;
  platform::dde::Bridge client(quiet);
  const ConnectionId c = client.connect_to(server_.bridge().socket_path(), error);
  ASSERT_NE(c, 0u) << error;
  Frame init;
  init.kind = FrameKind::kInitiate;
  init.from = 5;
  init.topic = "SYSTEM";
  client.send(c, init);
  while (quiet.frames.size() < 2) {
    server_.bridge().pump(0);
    client.pump(100);
  }
  ASSERT_EQ(server_.conversation_count(), 1u);
  server_.terminate_all();
  server_.tick();
  server_.tick();
  EXPECT_EQ(server_.conversation_count(), 1u) << "still waiting for the answer";
  server_.tick();
  EXPECT_EQ(server_.conversation_count(), 0u);
  EXPECT_EQ(server_.pending_count(), 0u);
}

}  // namespace
}  // namespace z5::exchange::dde
