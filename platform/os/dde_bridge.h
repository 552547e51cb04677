// The bridge that carries DDE frames between processes of one user.
//
// Each process that takes part listens on one Unix socket, <service>-<pid>.sock, in a private
// folder: $XDG_RUNTIME_DIR/zelpa5-dde, or /tmp/zelpa5-dde-<uid> without that variable. The
// folder must be a real folder (not a link), ours, and closed to everyone else (mode 0700); a
// bridge refuses to open in any other. Every connection, taken or made, is checked with
// SO_PEERCRED: a peer of another uid is closed at once. A socket nobody listens on any more is
// removed when a connect finds it refused.
//
// Nothing here blocks: writes that do not fit go to a queue per connection (a peer that lets
// it grow past its bound is closed), reads gather bytes until a whole frame is there. A frame
// that fails its checks closes that connection only. The closing of a connection reaches the
// events at the next pump, never from inside a call the owner made.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/os/dde_wire.h"

namespace z5::platform::dde {

using ConnectionId = std::uint32_t;  // 0 is "none"

class BridgeEvents {
 public:
  virtual ~BridgeEvents() = default;
  virtual void frame_arrived(ConnectionId connection, Frame frame) = 0;
  // The connection is gone: the peer closed it or died, sent a malformed frame, or did not
  // read what was queued for it.
  virtual void connection_closed(ConnectionId connection) = 0;
};

// The folder named above (not made or checked).
std::string rendezvous_folder();
// Makes the folder (mode 0700) when `create` and it is missing, then checks it; an empty
// string when it is fit to use, otherwise why not.
std::string check_rendezvous_folder(const std::string& path, bool create);

class Bridge {
 public:
  explicit Bridge(BridgeEvents& events);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Listens in `folder` (made when missing) as `service`. False, with the reason, when the
  // folder fails its check or the socket cannot be made.
  bool open(const std::string& folder, const std::string& service, std::string& error);
  bool is_open() const { return listen_fd_ >= 0; }
  // Uses `folder` (made when missing) to find peers without listening in it: a process that
  // only starts conversations. False, with the reason, when the folder fails its check.
  bool attach(const std::string& folder, std::string& error);
  bool attached() const { return !folder_.empty(); }
  const std::string& socket_path() const { return socket_path_; }

  // One descriptor, readable whenever something of the bridge wants handling: the one poll of
  // a message loop watches it and calls pump(0).
  int wait_fd() const { return epoll_fd_; }
  // Takes new connections, reads and delivers whole frames, writes what is queued, and
  // reports closed connections; waits at most `timeout_ms` for something to happen (0: not
  // at all, -1: as long as it takes).
  void pump(int timeout_ms);

  // A connection to every other process listening in the folder (made where there is none
  // yet), in the order of their socket names; the sockets of this process are left out.
  std::vector<ConnectionId> connect_peers();
  // A connection to one socket; 0 with the reason when it cannot be made or its peer is
  // not ours.
  ConnectionId connect_to(const std::string& socket_path, std::string& error);

  // Queues a frame on the connection; false when the connection is gone.
  bool send(ConnectionId connection, const Frame& frame);
  // Closes a connection of one's own accord (no closed event follows).
  void close(ConnectionId connection);
  bool connected(ConnectionId connection) const;
  std::size_t connection_count() const { return connections_.size(); }
  // Peers refused for their uid, and connections closed for a malformed frame.
  std::uint32_t refused_peers() const { return refused_peers_; }
  std::uint32_t malformed_frames() const { return malformed_frames_; }

  // The bytes a connection may have queued before its peer counts as gone.
  static constexpr std::size_t kMaxQueued = 8u << 20;

 private:
  struct Connection {
    int fd = -1;
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;
    bool watching_out = false;
    bool dead = false;
    // Dead because a write failed: the peer closed, but what it sent before is still read.
    bool write_failed = false;
    std::string peer_socket;  // for connections we made
  };

  ConnectionId adopt(int fd, std::string peer_socket);
  void accept_ready();
  void read_ready(ConnectionId id);
  void write_ready(ConnectionId id);
  void flush(Connection& c);
  void mark_dead(ConnectionId id);
  void drop(ConnectionId id);
  void report_dead();
  void close_all();

  BridgeEvents& events_;
  int epoll_fd_ = -1;
  int listen_fd_ = -1;
  std::string socket_path_;
  std::string folder_;
  std::map<ConnectionId, Connection> connections_;
  std::vector<ConnectionId> dead_;
  ConnectionId next_id_ = 1;
  std::uint32_t refused_peers_ = 0;
  std::uint32_t malformed_frames_ = 0;
};

}  // namespace z5::platform::dde
