// The bridge between two real processes: a forked peer listens in the same private folder and
// echoes what it gets, so each test sees frames cross sockets both ways.
#include "platform/os/dde_bridge.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace z5::platform::dde {
namespace {

struct Recorder : BridgeEvents {
  std::vector<std::pair<ConnectionId, Frame>> frames;
  std::vector<ConnectionId> closed;
  void frame_arrived(ConnectionId c, Frame f) override { frames.emplace_back(c, std::move(f)); }
  void connection_closed(ConnectionId c) override { closed.push_back(c); }
};

// The peer: answers every frame with an ACK carrying the same payload; an EXECUTE "die" ends
// the process on the spot, "call" makes it connect back and send an INITIATE.
struct Echo : BridgeEvents {
  Bridge* bridge = nullptr;
  bool done = false;
  void frame_arrived(ConnectionId c, Frame f) override {
    const std::string text(f.payload.begin(), f.payload.end());
    if (f.kind == FrameKind::kExecute && text == "die") ::_exit(3);
    if (f.kind == FrameKind::kExecute && text == "call") {
      for (ConnectionId peer : bridge->connect_peers()) {
        Frame init;
        init.kind = FrameKind::kInitiate;
        init.from = 99;
        init.name = "ECHO";
        init.topic = "BACK";
        bridge->send(peer, init);
      }
      return;
    }
    Frame answer = f;
    answer.kind = FrameKind::kAck;
    std::swap(answer.from, answer.to);
    bridge->send(c, answer);
    if (f.kind == FrameKind::kTerminate) done = true;
  }
  void connection_closed(ConnectionId) override {}
};

class DdeBridge : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = (dir_.path() / "dde").string(); }
  void TearDown() override {
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // Forks the echoing peer; returns once it listens.
  pid_t start_peer() {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      Echo echo;
      Bridge bridge(echo);
      echo.bridge = &bridge;
      std::string error;
      if (!bridge.open(folder_, "ECHO", error)) ::_exit(2);
      const char one = 1;
      if (::write(ready[1], &one, 1) != 1) ::_exit(2);
      while (!echo.done) bridge.pump(-1);
      for (int i = 0; i < 10; ++i) bridge.pump(0);  // the last answer out
      ::_exit(0);
    }
    ::close(ready[1]);
    char one = 0;
    EXPECT_EQ(::read(ready[0], &one, 1), 1);
    ::close(ready[0]);
    children_.push_back(pid);
    return pid;
  }

  int wait_child(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::erase(children_, pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Pumps until `done` holds; the bound on rounds only keeps a broken bridge from hanging.
  static void pump_until(Bridge& bridge, const std::function<bool()>& done) {
    for (int round = 0; round < 100000 && !done(); ++round) bridge.pump(1000);
    ASSERT_TRUE(done());
  }

  testing::TempDir dir_;
  std::string folder_;
  std::vector<pid_t> children_;
};

Frame frame(FrameKind kind, std::uint32_t from, std::uint32_t to, const std::string& text) {
  Frame f;
  f.kind = kind;
  f.from = from;
  f.to = to;
  f.format = 1;
  f.name = "Item";
  f.payload.assign(text.begin(), text.end());
  return f;
}

TEST_F(DdeBridge, FramesCrossToAnotherProcessAndBack) {
  const pid_t peer = start_peer();
  Recorder rec;
  Bridge bridge(rec);
  std::string error;
  ASSERT_TRUE(bridge.open(folder_, "ZELPA5", error)) << error;
  const auto peers = bridge.connect_peers();
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(bridge.connect_peers(), peers) << "a second look reuses the connection";

  // Many full-size frames in a row: more than one socket buffer, so writes queue and resume.
  std::vector<std::uint8_t> big(kMaxPayload);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  constexpr int kCount = 60;
  for (int i = 0; i < kCount; ++i) {
    Frame f = frame(FrameKind::kPoke, 10 + i, 5, "");
    f.payload = big;
    ASSERT_TRUE(bridge.send(peers[0], f));
  }
  pump_until(bridge, [&] { return rec.frames.size() == kCount; });
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(rec.frames[i].second.kind, FrameKind::kAck);
    EXPECT_EQ(rec.frames[i].second.to, static_cast<std::uint32_t>(10 + i)) << "in order";
    EXPECT_EQ(rec.frames[i].second.payload, big);
  }

  // The peer connects back: the listening side takes the connection and hears it.
  rec.frames.clear();
  bridge.send(peers[0], frame(FrameKind::kExecute, 1, 2, "call"));
  pump_until(bridge, [&] { return !rec.frames.empty(); });
  EXPECT_EQ(rec.frames[0].second.kind, FrameKind::kInitiate);
  EXPECT_EQ(rec.frames[0].second.topic, "BACK");
  EXPECT_NE(rec.frames[0].first, peers[0]) << "it came over the peer's own connection";

  rec.frames.clear();
  bridge.send(peers[0], frame(FrameKind::kTerminate, 1, 2, ""));
  pump_until(bridge, [&] { return !rec.frames.empty(); });
  EXPECT_EQ(wait_child(peer), 0);
  pump_until(bridge, [&] { return rec.closed.size() == 2; });
  EXPECT_EQ(bridge.connection_count(), 0u);
}

TEST_F(DdeBridge, APeerThatDiesClosesItsConnectionAndItsSocketIsRemovedLater) {
  const pid_t peer = start_peer();
  Recorder rec;
  Bridge bridge(rec);
  std::string error;
  ASSERT_TRUE(bridge.open(folder_, "ZELPA5", error)) << error;
  const auto peers = bridge.connect_peers();
  ASSERT_EQ(peers.size(), 1u);
  bridge.send(peers[0], frame(FrameKind::kExecute, 1, 2, "die"));
  pump_until(bridge, [&] { return rec.closed.size() == 1; });
  EXPECT_EQ(rec.closed[0], peers[0]);
  EXPECT_FALSE(bridge.connected(peers[0]));
  EXPECT_FALSE(bridge.send(peers[0], frame(FrameKind::kData, 1, 2, "x")));
  EXPECT_EQ(wait_child(peer), 3);
  // Its socket file is left behind; the next look finds nobody there and removes it.
  EXPECT_EQ(bridge.connect_peers().size(), 0u);
  std::size_t sockets = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder_)) sockets += e.path().extension() == ".sock";
  EXPECT_EQ(sockets, 1u) << "only our own";
}

TEST_F(DdeBridge, AMalformedFrameClosesOnlyItsConnection) {
  start_peer();
  Recorder rec;
  Bridge bridge(rec);
  std::string error;
  ASSERT_TRUE(bridge.open(folder_, "ZELPA5", error)) << error;
  const auto peers = bridge.connect_peers();
  ASSERT_EQ(peers.size(), 1u);

  // A raw client writes a frame with a bad version to the peer: the peer hangs up on it.
  std::string peer_socket;
  for (const auto& e : std::filesystem::directory_iterator(folder_)) {
    if (e.path().string() != bridge.socket_path()) peer_socket = e.path().string();
  }
  const int raw = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, peer_socket.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  auto bad = encode_frame(frame(FrameKind::kPoke, 1, 2, "x"));
  bad[4] = 9;
  ASSERT_EQ(::write(raw, bad.data(), bad.size()), static_cast<ssize_t>(bad.size()));
  char byte;
  EXPECT_EQ(::read(raw, &byte, 1), 0) << "closed without an answer";
  ::close(raw);

  bridge.send(peers[0], frame(FrameKind::kRequest, 4, 5, "still here"));
  pump_until(bridge, [&] { return !rec.frames.empty(); });
  EXPECT_EQ(std::string(rec.frames[0].second.payload.begin(), rec.frames[0].second.payload.end()), "still here");
  EXPECT_TRUE(rec.closed.empty());
}

// A peer sends a burst and hangs up without reading our answers: the first answer cannot be
// written any more, yet every frame it sent before it closed still arrives, and only then is
// its connection reported closed.
TEST_F(DdeBridge, FramesSentJustBeforeAPeerClosedArriveAlthoughOurAnswersCannot) {
  struct Answering : Recorder {
    Bridge* bridge = nullptr;
    void frame_arrived(ConnectionId c, Frame f) override {
      Frame answer = f;
      answer.kind = FrameKind::kAck;
      bridge->send(c, answer);
      Recorder::frame_arrived(c, std::move(f));
    }
  } rec;
  Bridge bridge(rec);
  rec.bridge = &bridge;
  std::string error;
  ASSERT_TRUE(bridge.open(folder_, "ZELPA5", error)) << error;
  const int raw = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, bridge.socket_path().c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::vector<std::uint8_t> burst;
  for (const char* text : {"one", "two", "three"}) {
    const auto bytes = encode_frame(frame(FrameKind::kPoke, 1, 2, text));
    burst.insert(burst.end(), bytes.begin(), bytes.end());
  }
  const auto last = encode_frame(frame(FrameKind::kTerminate, 1, 2, ""));
  burst.insert(burst.end(), last.begin(), last.end());
  ASSERT_EQ(::write(raw, burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
  ::close(raw);
  pump_until(bridge, [&] { return !rec.closed.empty(); });
  ASSERT_EQ(rec.frames.size(), 4u);
  EXPECT_EQ(std::string(rec.frames[2].second.payload.begin(), rec.frames[2].second.payload.end()), "three");
  EXPECT_EQ(rec.frames[3].second.kind, FrameKind::kTerminate);
  EXPECT_EQ(bridge.connection_count(), 0u);
}

TEST_F(DdeBridge, AFolderOthersCanEnterOrThatIsALinkIsRefused) {
  Recorder rec;
  {
    std::filesystem::create_directory(folder_);
    ::chmod(folder_.c_str(), 0755);
    Bridge bridge(rec);
    std::string error;
    EXPECT_FALSE(bridge.open(folder_, "ZELPA5", error));
    EXPECT_NE(error.find("0700"), std::string::npos) << error;
    EXPECT_FALSE(bridge.is_open());
  }
  {
    const std::string real = (dir_.path() / "real").string();
    ::mkdir(real.c_str(), 0700);
    const std::string link = (dir_.path() / "link").string();
    std::filesystem::create_directory_symlink(real, link);
    Bridge bridge(rec);
    std::string error;
    EXPECT_FALSE(bridge.open(link, "ZELPA5", error));
    EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
  }
  if (::geteuid() == 0) {
    const std::string theirs = (dir_.path() / "theirs").string();
    ::mkdir(theirs.c_str(), 0700);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    Bridge bridge(rec);
    std::string error;
    EXPECT_FALSE(bridge.open(theirs, "ZELPA5", error));
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
  }
  {
    Bridge bridge(rec);
    std::string error;
    ASSERT_TRUE(bridge.open((dir_.path() / "fresh").string(), "ZELPA5", error)) << error;
    struct stat st{};
    ASSERT_EQ(::stat((dir_.path() / "fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "made private";
  }
}

// Even when the folder and socket were opened up by hand, a process of another uid is hung
// up on. Only root can start one.
TEST_F(DdeBridge, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  Recorder rec;
  Bridge bridge(rec);
  std::string error;
  ASSERT_TRUE(bridge.open(folder_, "ZELPA5", error)) << error;
  ::chmod(dir_.path().c_str(), 0711);
  ::chmod(folder_.c_str(), 0711);
  ::chmod(bridge.socket_path().c_str(), 0666);
  const std::string path = bridge.socket_path();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
    const auto bytes = encode_frame(frame(FrameKind::kInitiate, 1, 0, ""));
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);  // it may be hung up on already
    char byte;
    ::_exit(::read(fd, &byte, 1) <= 0 ? 0 : 5);  // 0: hung up on (end of file, or reset)
  }
  children_.push_back(pid);
  int status = 0;
  bool reaped = false;
  pump_until(bridge, [&] { return bridge.refused_peers() == 1 || (reaped = ::waitpid(pid, &status, WNOHANG) == pid); });
  EXPECT_EQ(bridge.refused_peers(), 1u);
  if (reaped) {
    std::erase(children_, pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not reach the socket";
  } else {
    EXPECT_EQ(wait_child(pid), 0);
  }
  EXPECT_TRUE(rec.frames.empty());
  EXPECT_EQ(bridge.connection_count(), 0u);
}

}  // namespace
}  // namespace z5::platform::dde
