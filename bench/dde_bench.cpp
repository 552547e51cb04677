// DDE request round trips over the bridge, beside a plain Unix-socket echo of the same frames,
// and the client's channel open and field request against the same server.
//
// Bridge: a server in a child process answers field requests (a DATA frame the client ACKs);
// each iteration is one REQUEST out, its DATA back and the ACK out, as a client does it.
// Echo: a child that reads each frame and writes it straight back over a socket pair, the
// least any request and answer over a Unix socket can cost.
// Client: the program's client engine, which finds the server in the folder: an open is the
// broadcast initiate (ended once the server told it answered) and its terminate; a request is
// the REQUEST, the DATA stored through the host and the ACK.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "exchange/dde/client.h"
#include "exchange/dde/server.h"
#include "platform/os/dde_bridge.h"

namespace z5::bench {
namespace {

namespace dde = exchange::dde;
namespace wire = platform::dde;

struct OneField : dde::ServerHost {
  std::string application_topic() override { return "BENCH"; }
  bool channel_opens(std::string_view channel) override { return channel == "PW"; }
  std::optional<std::string> field_text(std::string_view) override { return std::string("\"Ann\""); }
  bool set_field_text(std::string_view, std::string_view) override { return false; }
  int command_number(std::string_view) override { return 0; }
  bool queue_commands(const std::vector<dde::ExecuteCommand>&) override { return false; }
  bool busy() override { return false; }
};

struct Client : wire::BridgeEvents {
  std::vector<wire::Frame> frames;
  void frame_arrived(wire::ConnectionId, wire::Frame f) override { frames.push_back(std::move(f)); }
  void connection_closed(wire::ConnectionId) override {}
};

wire::Frame request_frame(std::uint32_t from, std::uint32_t to) {
  wire::Frame f;
  f.kind = wire::FrameKind::kRequest;
  f.from = from;
  f.to = to;
  f.format = dde::kTextFormat;
  f.name = "NAME";
  return f;
}

void BM_DdeRequestOverBridge(benchmark::State& state) {
  char scratch[] = "/tmp/zelpa-dde-bench-XXXXXX";
  if (::mkdtemp(scratch) == nullptr) return state.SkipWithError("mkdtemp");
  const std::string folder = std::string(scratch) + "/dde";
  int ready[2];
  if (::pipe(ready) != 0) return state.SkipWithError("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    OneField host;
    dde::Server server(host);
    std::string error;
    if (!server.open(folder, error)) ::_exit(2);
    const char one = 1;
    if (::write(ready[1], &one, 1) != 1) ::_exit(2);
    for (;;) server.bridge().pump(-1);
  }
  char one = 0;
  if (::read(ready[0], &one, 1) != 1) return state.SkipWithError("no server");
  Client events;
  wire::Bridge client(events);
  std::string error;
  std::string socket;
  for (const auto& e : std::filesystem::directory_iterator(folder)) socket = e.path().string();
  const wire::ConnectionId c = client.connect_to(socket, error);
  wire::Frame init;
  init.kind = wire::FrameKind::kInitiate;
  init.from = 1;
  init.topic = "BENCH(PW)";
  client.send(c, init);
  std::uint32_t server_id = 0;
  while (events.frames.empty() || events.frames.back().kind != wire::FrameKind::kInitiateEnd) client.pump(-1);
  for (const auto& f : events.frames) {
    if (f.kind == wire::FrameKind::kAck) server_id = f.from;
  }
  const wire::Frame request = request_frame(1, server_id);
  wire::Frame ack;
  ack.kind = wire::FrameKind::kAck;
  ack.from = 1;
  ack.to = server_id;
  ack.status = dde::kAckPositive;
  ack.name = "NAME";
  for (auto _ : state) {
    events.frames.clear();
    client.send(c, request);
    while (events.frames.empty()) client.pump(-1);
    client.send(c, ack);
  }
  state.SetItemsProcessed(state.iterations());
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
}
BENCHMARK(BM_DdeRequestOverBridge);

// Reads whole frames and writes them back, until the other end closes.
[[noreturn]] void echo(int fd) {
  std::vector<std::uint8_t> buf;
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) ::_exit(0);
    buf.insert(buf.end(), chunk, chunk + n);
    for (;;) {
      const auto d = wire::decode_frame(buf);
      if (d.status != wire::DecodeStatus::kComplete) break;
      if (::write(fd, buf.data(), d.consumed) != static_cast<ssize_t>(d.consumed)) ::_exit(1);
      buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(d.consumed));
    }
  }
}

void BM_PlainUnixSocketEcho(benchmark::State& state) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return state.SkipWithError("socketpair");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    echo(fds[1]);
  }
  ::close(fds[1]);
  // The request frame of the bridge case, echoed back whole.
  const auto request = wire::encode_frame(request_frame(1, 2));
  std::vector<std::uint8_t> in(65536);
  for (auto _ : state) {
    if (::write(fds[0], request.data(), request.size()) != static_cast<ssize_t>(request.size())) break;
    std::size_t got = 0;
    while (got < request.size()) {
      const ssize_t n = ::read(fds[0], in.data(), in.size());
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  }
  state.SetItemsProcessed(state.iterations());
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
}
BENCHMARK(BM_PlainUnixSocketEcho);

struct KeepsValue : dde::ClientHost {
  std::size_t received = 0;
  bool receive_value(std::string_view, std::span<const std::uint8_t> payload, std::uint16_t) override {
    received += payload.size();
    return true;
  }
};

// A server in a child process listening in a scratch folder, for the client's cases.
struct ServerChild {
  char scratch[32] = "/tmp/zelpa-dde-bench-XXXXXX";
  std::string folder;
  pid_t pid = -1;
  bool start() {
    if (::mkdtemp(scratch) == nullptr) return false;
    folder = std::string(scratch) + "/dde";
    int ready[2];
    if (::pipe(ready) != 0) return false;
    pid = ::fork();
    if (pid == 0) {
      OneField host;
      dde::Server server(host);
      std::string error;
      if (!server.open(folder, error)) ::_exit(2);
      const char one = 1;
      if (::write(ready[1], &one, 1) != 1) ::_exit(2);
      for (;;) server.bridge().pump(-1);
    }
    char one = 0;
    return ::read(ready[0], &one, 1) == 1;
  }
  ~ServerChild() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
  }
};

void BM_DdeChannelOpen(benchmark::State& state) {
  ServerChild server;
  if (!server.start()) return state.SkipWithError("no server");
  KeepsValue host;
  dde::Client client(host);
  std::string error;
  if (!client.attach(server.folder, error)) return state.SkipWithError("attach");
  for (auto _ : state) {
    const std::uint32_t id = client.initiate("ZELPA5", "BENCH(PW)");
    if (id == 0) return state.SkipWithError("not opened");
    client.terminate(id);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DdeChannelOpen);

void BM_DdeChannelFieldRequest(benchmark::State& state) {
  ServerChild server;
  if (!server.start()) return state.SkipWithError("no server");
  KeepsValue host;
  dde::Client client(host);
  std::string error;
  if (!client.attach(server.folder, error)) return state.SkipWithError("attach");
  const std::uint32_t id = client.initiate("ZELPA5", "BENCH(PW)");
  if (id == 0) return state.SkipWithError("not opened");
  for (auto _ : state) {
    if (client.request(id, "NAME", "NAME") != dde::WaitResult::kAnswered) return state.SkipWithError("no answer");
  }
  state.SetItemsProcessed(state.iterations());
  client.terminate(id);
}
BENCHMARK(BM_DdeChannelFieldRequest);

}  // namespace
}  // namespace z5::bench
