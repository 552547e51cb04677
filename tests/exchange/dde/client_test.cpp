// The client engine against servers in processes of their own, over the real bridge and
// private folder: opening by broadcast, transactions that each end only their own wait,
// servers that stop answering, die or are busy.
#include "exchange/dde/client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "exchange/dde/server.h"
#include "tests/support/temp_dir.h"

namespace z5::exchange::dde {
namespace {

using Clock = std::chrono::steady_clock;

// The server's application: fields by name, commands by name; busy when told.
class Shop : public ServerHost {
 public:
  explicit Shop(bool busy) : busy_(busy) {}
  std::string application_topic() override { return "SHOP"; }
  bool channel_opens(std::string_view channel) override { return channel == "PW"; }
  std::optional<std::string> field_text(std::string_view item) override {
    const auto it = fields_.find(std::string(item));
    if (it == fields_.end()) return std::nullopt;
    return "\"" + it->second + "\"";
  }
  bool set_field_text(std::string_view item, std::string_view text) override {
    const auto it = fields_.find(std::string(item));
    if (it == fields_.end()) return false;
    it->second = std::string(text);
    return true;
  }
  int command_number(std::string_view name) override { return name == "NEXT" ? 65 : 0; }
  bool queue_commands(const std::vector<ExecuteCommand>& commands) override {
    for (const auto& c : commands) {
      if (c.name == "NEXT") fields_["NAME"] = "Bread";
    }
    return true;
  }
  bool busy() override { return busy_; }
  Server* server = nullptr;

 private:
  bool busy_;
  std::map<std::string, std::string> fields_{{"NAME", "Apple"}, {"NOTE", ""}};
};

// A server in a child process, listening in `folder` until killed; after each command it
// runs, it posts its advises.
class ServerProcess {
 public:
  ServerProcess(const std::string& folder, bool busy = false) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      Shop shop(busy);
      Server server(shop);
      std::string error;
      if (!server.open(folder, error)) ::_exit(2);
      const char one = 1;
      if (::write(ready[1], &one, 1) != 1) ::_exit(2);
      for (;;) {
        server.bridge().pump(-1);
        server.send_pending_advises();
      }
    }
    char one = 0;
    EXPECT_EQ(::read(ready[0], &one, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~ServerProcess() { end(); }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

class Keeper : public ClientHost {
 public:
  bool receive_value(std::string_view field, std::span<const std::uint8_t> payload, std::uint16_t) override {
    if (field == "REFUSED") return false;
    values[std::string(field)] = std::string(payload.begin(), payload.end());
    return true;
  }
  std::map<std::string, std::string> values;
};

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(client.attach(folder(), error)) << error;
  }
  std::string folder() const { return dir.file("dde"); }
  // Lets frames in until `done` or a bounded while passes.
  void pump_until(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) client.bridge().pump(10);
  }
  testing::TempDir dir;
  Keeper host;
  Client client{host};
};

TEST_F(ClientTest, OpeningEndsOnceEveryServerAnsweredAndLeavesNothingWhenNoneAccepted) {
  ServerProcess first(folder());
  ServerProcess second(folder());
  client.set_timeout_seconds(30);
  struct Case {
    const char* what;
    const char* application;
    const char* topic;
    bool opens;
  };
  const Case cases[] = {
      {"the application's topic with its channel", "ZELPA5", "SHOP(PW)", true},
      {"any application, the SYSTEM topic", "", "SYSTEM", true},
      {"any application, any topic", "", "", true},
      {"a wrong channel (opened unaccepted, for a LogOn)", "ZELPA5", "SHOP(XX)", true},
      {"another service", "EXCEL", "SHOP(PW)", false},
      {"another topic", "ZELPA5", "BOOKS", false},
  };
  for (const Case& c : cases) {
    const auto start = Clock::now();
    const std::uint32_t id = client.initiate(c.application, c.topic);
    // Both servers answered at once: the open never sits out the time-out.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)) << c.what;
    EXPECT_EQ(id != 0, c.opens) << c.what;
    EXPECT_EQ(client.open(id), c.opens) << c.what;
    // Whatever the second server accepted was terminated: one conversation at most.
    EXPECT_EQ(client.conversation_count(), c.opens ? 1u : 0u) << c.what;
    client.terminate(id);
    pump_until([&] { return client.conversation_count() == 0; });
    EXPECT_EQ(client.conversation_count(), 0u) << c.what;
  }
}

TEST_F(ClientTest, EachAcknowledgementEndsOnlyTheWaitItBelongsTo) {
  ServerProcess server(folder());
  const std::uint32_t id = client.initiate("ZELPA5", "SHOP(PW)");
  ASSERT_NE(id, 0u);
  struct Step {
    const char* what;
    std::function<WaitResult()> run;
    WaitResult expected;
  };
  const Step steps[] = {
      {"request a field", [&] { return client.request(id, "NAME", "GOT"); }, WaitResult::kAnswered},
      {"request a field that does not exist", [&] { return client.request(id, "NOBODY", "GOT"); }, WaitResult::kRefused},
      {"poke without control", [&] { return client.poke(id, "NOTE", "from A\r\n"); }, WaitResult::kRefused},
      {"take control", [&] { return client.execute(id, "[TakeControl()]"); }, WaitResult::kAnswered},
      // An export block the server refuses (not text) goes out just before a poke it takes:
      // the refusal ends the block's transaction, never the poke's wait.
      {"poke after a refused block",
       [&] {
         EXPECT_TRUE(client.poke_block(id, "NOTE", {'x'}, 0, "ZDT"));
         return client.poke(id, "NOTE", "from A\r\n");
       },
       WaitResult::kAnswered},
      {"the poked value comes back", [&] { return client.request(id, "NOTE", "NOTE"); }, WaitResult::kAnswered},
      {"advise", [&] { return client.advise(id, "NAME", "ADVISED"); }, WaitResult::kAnswered},
      {"an unknown command", [&] { return client.execute(id, "[Bogus()]"); }, WaitResult::kRefused},
      {"a command that changes the advised field", [&] { return client.execute(id, "[Next()]"); }, WaitResult::kAnswered},
      {"a value the host refuses waits out its time-out",
       [&] {
         client.set_timeout_seconds(1);
         const WaitResult r = client.request(id, "NAME", "REFUSED");
         client.set_timeout_seconds(30);
         return r;
       },
       WaitResult::kTimedOut},
  };
  for (const Step& s : steps) EXPECT_EQ(s.run(), s.expected) << s.what;
  // The server posts the advise at once and again once Next changed the field.
  pump_until([&] { return host.values["ADVISED"] == "\"Bread\"\r\n"; });
  EXPECT_EQ(host.values["GOT"], "\"Apple\"\r\n");
  EXPECT_EQ(host.values["NOTE"], "\"from A\"\r\n");
  EXPECT_EQ(host.values["ADVISED"], "\"Bread\"\r\n");
  EXPECT_EQ(client.advise_count(), 1u);
  client.unadvise_field(id, "ADVISED");
  EXPECT_EQ(client.advise_count(), 0u);
  // The unadvise's acknowledgement and the block's were taken: nothing is left waiting.
  pump_until([&] { return client.transaction_count() == 0; });
  EXPECT_EQ(client.transaction_count(), 0u);
}

TEST_F(ClientTest, AStoppedServerTimesOutAWaitAndADeadOneEndsTheConversation) {
  ServerProcess server(folder());
  const std::uint32_t id = client.initiate("ZELPA5", "SHOP(PW)");
  ASSERT_NE(id, 0u);
  client.set_timeout_seconds(1);
  ::kill(server.pid(), SIGSTOP);
  const auto start = Clock::now();
  EXPECT_EQ(client.request(id, "NAME", "GOT"), WaitResult::kTimedOut);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(950));
  EXPECT_EQ(client.transaction_count(), 0u);
  ::kill(server.pid(), SIGCONT);
  EXPECT_EQ(client.request(id, "NAME", "GOT"), WaitResult::kAnswered);
  server.end();
  EXPECT_EQ(client.request(id, "NAME", "GOT"), WaitResult::kEnded);
  EXPECT_FALSE(client.open(id));
  EXPECT_EQ(client.conversation_count(), 0u);
  // A server that stopped before it could answer the initiate holds the open to its time-out.
  ServerProcess stopped(folder());
  ::kill(stopped.pid(), SIGSTOP);
  const auto opening = Clock::now();
  EXPECT_EQ(client.initiate("ZELPA5", "SHOP(PW)"), 0u);
  EXPECT_GE(Clock::now() - opening, std::chrono::milliseconds(950));
  EXPECT_EQ(client.conversation_count(), 0u);
}

TEST_F(ClientTest, ABusyServerAnswersTheInitiateWithNoneAtOnce) {
  ServerProcess busy(folder(), true);
  client.set_timeout_seconds(30);
  const auto start = Clock::now();
  EXPECT_EQ(client.initiate("ZELPA5", "SHOP(PW)"), 0u);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(client.conversation_count(), 0u);
}

}  // namespace
}  // namespace z5::exchange::dde
