/*
 * Carries framed messages between processes of one user over Unix sockets kept in a private
 * folder. open listens there, attach only names the folder, and connect_peers connects to the
 * sockets found in it. pump waits on one epoll descriptor, gathers incoming bytes per connection
 * and hands completed frames to the event handler. A failing connection is first only marked and
 * queued in dead_; report_dead later removes it and tells the handler, so code still working on it
 * keeps valid references.
 */
#include "platform/os/dde_bridge.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace z5::platform::dde {
namespace {

// The epoll tag of the listening socket; connections are tagged by their id (never 0).
constexpr std::uint64_t kListenTag = 0;

bool set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

// The kernel supplies the peer's user id, so nothing the peer sends is relied on. If the query
// fails, the peer counts as foreign.
bool peer_is_ours(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  return cred.uid == ::geteuid();
}

bool fill_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The path must be shorter than the array, so that at least one zero from the memset remains as
  // its terminator.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

}  // namespace

std::string rendezvous_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative path would depend on the current directory, so it is treated like an unset
  // variable. The fallback name carries the user id to keep the folders of different users apart.
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/zelpa5-dde";
  return "/tmp/zelpa5-dde-" + std::to_string(::geteuid());
}

// Returns an empty string when the folder is usable, otherwise the reason. An existing folder is
// no error for mkdir, but it has to pass the same checks as a new one.
std::string check_rendezvous_folder(const std::string& path, bool create) {
  if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return "cannot make the folder " + path + ": " + std::strerror(errno);
  }
  struct stat st{};
  // lstat does not follow links, so a symbolic link to a folder is rejected by the next check.
  if (::lstat(path.c_str(), &st) != 0) return "no folder " + path;
  if (!S_ISDIR(st.st_mode)) return path + " is not a folder";
  if (st.st_uid != ::geteuid()) return path + " belongs to another user";
  // Any permission bit for group or others fails: 0755 & 077 is 055, while 0700 gives 0.
  if ((st.st_mode & 077) != 0) return path + " is open to other users (its mode must be 0700)";
  return {};
}

Bridge::Bridge(BridgeEvents& events) : events_(events) {
  // A failure cannot be returned from here; open, attach and pump test the descriptor instead.
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
}

Bridge::~Bridge() {
  close_all();
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
}

// Ends all connections without calling connection_closed. The epoll descriptor and the folder
// remain, and the file of the listening socket is removed so that peers no longer find it.
void Bridge::close_all() {
  for (auto& [id, c] : connections_) ::close(c.fd);
  connections_.clear();
  dead_.clear();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(socket_path_.c_str());
  }
}

bool Bridge::open(const std::string& folder, const std::string& service, std::string& error) {
  if (epoll_fd_ < 0) {
    error = "no epoll descriptor";
    return false;
  }
  if (is_open()) {
    error = "already open";
    return false;
  }
  error = check_rendezvous_folder(folder, true);
  if (!error.empty()) return false;
  // connect_peers recognises the sockets of its own process by this "-<pid>.sock" ending, so the
  // two must change together.
  const std::string path = folder + "/" + service + "-" + std::to_string(::getpid()) + ".sock";
  sockaddr_un addr{};
  if (!fill_address(path, addr)) {
    error = "socket path too long: " + path;
    return false;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  ::unlink(path.c_str());  // a socket left by an earlier process of our pid
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
      ::listen(fd, 64) != 0) {
    error = "cannot listen on " + path + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(path.c_str());
    return false;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kListenTag;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
    error = std::string("epoll: ") + std::strerror(errno);
    ::close(fd);
    ::unlink(path.c_str());
    return false;
  }
  // The members are set only after every step has succeeded, so a failed open leaves no half-open
  // state behind.
  listen_fd_ = fd;
  socket_path_ = path;
  folder_ = folder;
  return true;
}

bool Bridge::attach(const std::string& folder, std::string& error) {
  if (epoll_fd_ < 0) {
    error = "no epoll descriptor";
    return false;
  }
  error = check_rendezvous_folder(folder, true);
  if (!error.empty()) return false;
  folder_ = folder;
  return true;
}

// Takes over fd: on failure it is closed here and 0 is returned, so callers must not close it
// again. An accepted connection has an empty peer_socket because the path of its peer is not
// known.
ConnectionId Bridge::adopt(int fd, std::string peer_socket) {
  const ConnectionId id = next_id_++;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = id;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
    ::close(fd);
    return 0;
  }
  Connection c;
  c.fd = fd;
  c.peer_socket = std::move(peer_socket);
  connections_.emplace(id, std::move(c));
  return id;
}

void Bridge::accept_ready() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // Ends the loop once the queue is empty; the listening socket does not block.
    if (fd < 0) return;
    if (!peer_is_ours(fd)) {
      ++refused_peers_;
      ::close(fd);
      continue;
    }
    adopt(fd, {});
  }
}

ConnectionId Bridge::connect_to(const std::string& path, std::string& error) {
  sockaddr_un addr{};
  if (!fill_address(path, addr)) {
    error = "socket path too long";
    return 0;
  }
  // The socket is left blocking until connect has finished, and is switched to non-blocking only
  // before adopt.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return 0;
  }
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    error = std::strerror(errno);
    if (errno == ECONNREFUSED) ::unlink(path.c_str());  // nobody listens there any more
    ::close(fd);
    return 0;
  }
  if (!peer_is_ours(fd)) {
    ++refused_peers_;
    error = "the peer belongs to another user";
    ::close(fd);
    return 0;
  }
  if (!set_nonblocking(fd)) {
    error = std::strerror(errno);
    ::close(fd);
    return 0;
  }
  return adopt(fd, path);
}

std::vector<ConnectionId> Bridge::connect_peers() {
  std::vector<ConnectionId> out;
  if (folder_.empty()) return out;
  std::vector<std::string> sockets;
  std::error_code ec;
  // Our own listening sockets (the server's, when this bridge only starts conversations).
  const std::string own = "-" + std::to_string(::getpid()) + ".sock";
  for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
    const std::string path = entry.path().string();
    if (path == socket_path_ || entry.path().extension() != ".sock") continue;
    if (path.size() >= own.size() && path.compare(path.size() - own.size(), own.size(), own) == 0) continue;
    if (!entry.is_socket(ec)) continue;
    sockets.push_back(path);
  }
  // Directory order is arbitrary; sorting gives a repeatable order of connections.
  std::sort(sockets.begin(), sockets.end());
  for (const auto& path : sockets) {
    // An existing connection to the same path is used again. Only connections made by connect_to
    // carry a path, so a peer that connected to us is still connected to in the other direction.
    ConnectionId found = 0;
    for (const auto& [id, c] : connections_) {
      if (!c.dead && c.peer_socket == path) found = id;
    }
    if (found == 0) {
      std::string error;
      // A peer that cannot be reached is simply absent from the result, and the others are still
      // tried.
      found = connect_to(path, error);
    }
    if (found != 0) out.push_back(found);
  }
  return out;
}

bool Bridge::connected(ConnectionId id) const {
  auto it = connections_.find(id);
  return it != connections_.end() && !it->second.dead;
}

// True means the frame was queued or handed to the kernel, not that the peer has read it. A
// connection whose queue would exceed kMaxQueued is given up, because silently leaving out a frame
// would break the conversation.
bool Bridge::send(ConnectionId id, const Frame& frame) {
  auto it = connections_.find(id);
  if (it == connections_.end() || it->second.dead) return false;
  Connection& c = it->second;
  const auto bytes = encode_frame(frame);
  if (c.out.size() + bytes.size() > kMaxQueued) {
    mark_dead(id);
    return false;
  }
  c.out.insert(c.out.end(), bytes.begin(), bytes.end());
  flush(c);
  // flush only sets the flag, so its callers queue the id. The connection was alive on entry,
  // which keeps the id from being queued twice.
  if (c.dead) dead_.push_back(id);
  return !c.dead;
}

void Bridge::flush(Connection& c) {
  std::size_t done = 0;
  while (done < c.out.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE would by
    // default end the process.
    const ssize_t n = ::send(c.fd, c.out.data() + done, c.out.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    c.dead = true;
    c.write_failed = true;
    break;
  }
  c.out.erase(c.out.begin(), c.out.begin() + static_cast<std::ptrdiff_t>(done));
  // Writability is watched only while bytes are left over. An idle socket is nearly always
  // writable and would make every epoll_wait return at once.
  const bool want_out = !c.dead && !c.out.empty();
  if (want_out != c.watching_out && !c.dead) {
    epoll_event ev{};
    ev.events = EPOLLIN | (want_out ? EPOLLOUT : 0u);
    // EPOLL_CTL_MOD replaces the tag along with the events, so the id has to be supplied again.
    for (const auto& [id, other] : connections_) {
      if (&other == &c) ev.data.u64 = id;
    }
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c.fd, &ev);
    c.watching_out = want_out;
  }
}

// Does not erase the connection, since send and read_ready still use it after this call. The test
// for dead keeps an id from entering the queue twice.
void Bridge::mark_dead(ConnectionId id) {
  auto it = connections_.find(id);
  if (it == connections_.end() || it->second.dead) return;
  it->second.dead = true;
  dead_.push_back(id);
}

void Bridge::drop(ConnectionId id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, it->second.fd, nullptr);
  ::close(it->second.fd);
  connections_.erase(it);
}

// Also takes the id off the dead queue, so a connection that was waiting there is not reported
// afterwards.
void Bridge::close(ConnectionId id) {
  drop(id);
  dead_.erase(std::remove(dead_.begin(), dead_.end(), id), dead_.end());
}

void Bridge::read_ready(ConnectionId id) {
  std::uint8_t chunk[16384];
  // A connection whose write failed is still read to its end: its peer's last frames (a
  // terminate after a burst of pokes) count although our answers can no longer reach it.
  const auto gone = [this](ConnectionId c) {
    const auto it = connections_.find(c);
    return it == connections_.end() || (it->second.dead && !it->second.write_failed);
  };
  for (;;) {
    if (gone(id)) return;
    // Looked up again on each round, because a handler may have changed the map since the last
    // one.
    auto it = connections_.find(id);
    const ssize_t n = ::recv(it->second.fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      mark_dead(id);
      // mark_dead does nothing when a failed write has already marked the connection. Clearing
      // this flag is what makes gone() true and stops further reading.
      it->second.write_failed = false;
      break;
    }
    it->second.in.insert(it->second.in.end(), chunk, chunk + n);
    // Frames are delivered as they complete; a handler may send, close, or be closed.
    for (;;) {
      if (gone(id)) return;
      it = connections_.find(id);
      auto& in = it->second.in;
      Decoded d = decode_frame(in);
      if (d.status == DecodeStatus::kNeedMore) break;
      // After a malformed frame the start of the next one is unknown, so the connection is given
      // up.
      if (d.status == DecodeStatus::kMalformed) {
        ++malformed_frames_;
        mark_dead(id);
        it->second.write_failed = false;
        return;
      }
      // The bytes are removed before the handler runs, because the handler may close the
      // connection and with it this buffer.
      in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(d.consumed));
      events_.frame_arrived(id, std::move(d.frame));
    }
  }
}

void Bridge::write_ready(ConnectionId id) {
  auto it = connections_.find(id);
  if (it == connections_.end() || it->second.dead) return;
  flush(it->second);
  if (it->second.dead) dead_.push_back(id);
}

void Bridge::report_dead() {
  while (!dead_.empty()) {
    const ConnectionId id = dead_.front();
    // Taken off before any handler runs, as handlers may add to the queue or remove from it.
    dead_.erase(dead_.begin());
    const auto it = connections_.find(id);
    if (it == connections_.end()) continue;
    // Delivers what the peer sent before the failure, so these frames reach the handler ahead of
    // connection_closed.
    if (it->second.write_failed) read_ready(id);
    drop(id);
    events_.connection_closed(id);
  }
}

void Bridge::pump(int timeout_ms) {
  if (epoll_fd_ < 0) return;
  // Reports connections that failed in a send since the last call, before a wait that could delay
  // the news.
  report_dead();
  epoll_event events[32];
  int n;
  do {
    n = ::epoll_wait(epoll_fd_, events, 32, timeout_ms);
  } while (n < 0 && errno == EINTR);
  for (int i = 0; i < n; ++i) {
    const std::uint64_t tag = events[i].data.u64;
    if (tag == kListenTag) {
      // A handler run earlier in this batch may have closed the listening socket.
      if (listen_fd_ >= 0) accept_ready();
      continue;
    }
    // Ids come from a counter, unlike descriptors, which the system reuses. An event left over for
    // a connection closed earlier in the batch therefore finds nothing.
    const auto id = static_cast<ConnectionId>(tag);
    if (events[i].events & EPOLLOUT) write_ready(id);
    // Hang-ups and errors go through reading too: recv first returns the remaining data, then the
    // end or the error that marks the connection dead.
    if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) read_ready(id);
  }
  report_dead();
}

}  // namespace z5::platform::dde
