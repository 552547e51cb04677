// The DDE server: the conversations other programs hold with the running application, over
// the platform's bridge.
//
// Every conversation belongs to one connection and ends with it. A conversation on the topic
// SYSTEM may only ask for the SYSTEM items; one on the application's topic is accepted when
// its topic named a channel ("APP(channel)") or it logged on with one, and then may request,
// poke and advise field items and, holding control, run commands. The channel names are the
// application's passwords: an empty one opens the channel only when the master chose that
// user's empty password, never because a user slot is unused. Failed log-ons are counted, and
// each one makes the conversation wait a longer while (on the one-second tick) before the next
// is looked at. Passwords never go into the log.
//
// Transactions that wait for the other end (a field answer waiting for its ACK, our own
// TERMINATE waiting for the answer) count down on the one-second tick; a terminate that is
// never answered ends the conversation when its time is up, so a peer that hangs cannot hold
// a conversation for good.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/dde/execute_string.h"
#include "platform/os/dde_bridge.h"

namespace z5::exchange::dde {

using platform::dde::ConnectionId;
using platform::dde::Frame;
using platform::dde::FrameKind;

inline constexpr std::uint16_t kAckPositive = 0x8000;
inline constexpr std::uint16_t kAckBusy = 0x4000;
inline constexpr std::uint16_t kAckNegative = 0;
inline constexpr std::uint16_t kDataAckRequested = 0x1000;
inline constexpr std::uint16_t kDataRelease = 0x2000;
inline constexpr std::uint16_t kDataResponse = 0x4000;
inline constexpr std::uint16_t kAdviseDeferred = 0x4000;
inline constexpr std::uint16_t kAdviseAckRequested = 0x8000;
inline constexpr std::uint16_t kTextFormat = 1;
inline constexpr std::size_t kMaxServerConversations = 8;

// What the server needs of the running application.
class ServerHost {
 public:
  virtual ~ServerHost() = default;
  // The open application's file name without folder and extension, upper case; empty while
  // none is open.
  virtual std::string application_topic() = 0;
  // Whether `channel` is one of the application's channel names: the password of the master
  // or of a user 1 to 8. An empty channel is one only for a user whose empty password the
  // master chose, never for a slot that holds no password.
  virtual bool channel_opens(std::string_view channel) = 0;
  // The field's value as text (Windows-1252); nullopt when no field has that name.
  virtual std::optional<std::string> field_text(std::string_view item) = 0;
  // Gives the field the value; false when there is no such field or it takes no such value.
  virtual bool set_field_text(std::string_view item, std::string_view text) = 0;
  // The procedure command a name (letters only, upper case) stands for; 0 for none.
  virtual int command_number(std::string_view name) = 0;
  // Queues the commands as one procedure level run by the main loop; false when refused.
  virtual bool queue_commands(const std::vector<ExecuteCommand>& commands) = 0;
  // The current entry state: 0 none, 1 enter data, 2 prompted find, 3 import data.
  virtual int entry_state() { return 0; }
  // A poke while the entry state is 3: the block (its format, the name of a registered one,
  // the data) joins the import's queue; false when the import does not take it.
  virtual bool queue_import_data(std::uint16_t, const std::string&, std::span<const std::uint8_t>) { return false; }
  // The client in control is gone while the entry state is 3: the import's data have ended.
  virtual void import_sender_ended() {}
  // Whether the program is busy in a long operation (requests and executes are then refused
  // busy).
  virtual bool busy() = 0;
};

// The server settings: the four accept flags, each with its mark (a refusal reads busy when
// the flag was switched off inside a reversible block), the message time-out, and which kinds
// of risky commands an outside program may run.
struct ServerSettings {
  bool accept_requests = true;
  bool accept_values = true;
  bool accept_advises = true;
  bool accept_commands = true;
  bool requests_mark = false;
  bool values_mark = false;
  bool advises_mark = false;
  bool commands_mark = false;
  int message_timeout_seconds = 30;
  // Off unless WIN.INI allows them: commands that start programs, that load or call external
  // routines, that write print files, that send to a remote host.
  bool allow_start_programs = false;
  bool allow_external_routines = false;
  bool allow_print_files = false;
  bool allow_remote_host = false;
};

// The kinds of command a DDE client may run only when a setting allows it; 0 for the others.
enum class RiskyKind { kNone, kStartProgram, kExternalRoutine, kPrintFile, kRemoteHost };
RiskyKind risky_kind(int command_number);

class Server : public platform::dde::BridgeEvents {
 public:
  explicit Server(ServerHost& host);
  ~Server() override;

  // Starts listening as ZELPA5 in `folder` (the private folder when empty).
  bool open(const std::string& folder, std::string& error);
  platform::dde::Bridge& bridge() { return bridge_; }
  ServerSettings& settings() { return settings_; }

  // The one-second timer: transactions count down, those whose time is up end.
  void tick();
  // Posts the current value of every advised field to each conversation that advises it.
  void send_pending_advises();
  // Terminates every conversation (each ends when answered or timed out).
  void terminate_all();
  // Terminates the conversations on the application's topic (not SYSTEM): all of them, or
  // only those that hold advise loops.
  void terminate_application_conversations(bool only_advising);

  std::size_t conversation_count() const { return conversations_.size(); }
  std::size_t pending_count() const { return pending_.size(); }
  std::size_t advise_count() const { return advises_.size(); }
  std::uint32_t failed_log_ons() const { return failed_log_ons_; }
  // One line per event worth a look (no passwords).
  std::function<void(const std::string&)> log;

  // BridgeEvents
  void frame_arrived(ConnectionId connection, Frame frame) override;
  void connection_closed(ConnectionId connection) override;

 private:
  struct Conversation {
    std::uint32_t id = 0;
    ConnectionId connection = 0;
    std::uint32_t peer = 0;
    bool system = false;
    bool accepted = false;
    bool closing = false;
    int log_on_wait = 0;  // ticks before the next log-on is looked at
  };
  struct Pending {
    std::uint32_t conversation = 0;
    FrameKind kind = FrameKind::kData;
    std::string item;
    int seconds_left = 0;
  };
  struct Advise {
    std::uint32_t conversation = 0;
    std::string item;  // upper case
    std::uint16_t status = 0;
    std::uint16_t format = kTextFormat;
  };

  void answer_initiate(ConnectionId connection, const Frame& frame);
  void handle(Conversation& c, const Frame& frame);
  void request(Conversation& c, const Frame& frame);
  void poke(Conversation& c, const Frame& frame);
  void advise(Conversation& c, const Frame& frame);
  void unadvise(Conversation& c, const Frame& frame);
  void execute(Conversation& c, const Frame& frame);
  void ack_from_client(Conversation& c, const Frame& frame);
  std::optional<std::string> system_item(std::string_view item, const Conversation& c);
  void send_to(const Conversation& c, Frame frame);
  void ack(const Conversation& c, std::uint16_t status, const std::string& item);
  void start_terminate(Conversation& c);
  void destroy(std::uint32_t id);
  Conversation* find(ConnectionId connection, std::uint32_t id);
  Conversation* find(std::uint32_t id);
  int timeout() const;

  ServerHost& host_;
  platform::dde::Bridge bridge_;
  ServerSettings settings_;
  std::vector<Conversation> conversations_;
  std::vector<Pending> pending_;
  std::vector<Advise> advises_;
  std::uint32_t next_id_ = 1;
  std::uint32_t in_control_ = 0;  // the conversation that holds control
  std::uint32_t failed_log_ons_ = 0;
};

}  // namespace z5::exchange::dde
