// The DDE client: the conversations the running application opens with other programs, over a
// bridge of its own that connects to every process listening in the private folder.
//
// Opening broadcasts the initiate to every peer and waits until each has sent all its answers
// (or the time-out passes, or its connection closes): the first server that accepts becomes
// the partner, any later one is terminated at once. Every transaction has its own serial, and
// an acknowledgement ends only the oldest unanswered transaction of its conversation for that
// item, so a wait never takes the answer of another. Waits block in poll with the time-out,
// never spin; while one runs the host answers its own server's traffic busy (initiates with
// "none"), so two programs waiting on each other cannot lock up.
//
// Conversations are named by an identity that is never used again in the run, so a slot or a
// reversal record that names a conversation that ended can only find nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/dde_bridge.h"

namespace z5::exchange::dde {

using platform::dde::ConnectionId;
using platform::dde::Frame;
using platform::dde::FrameKind;

// What the client needs of the running application.
class ClientHost {
 public:
  virtual ~ClientHost() = default;
  // Stores a received value (a text payload, Windows-1252, as the server sent it) in the field
  // named; false when refused (no such field, a value it cannot take).
  virtual bool receive_value(std::string_view field, std::span<const std::uint8_t> payload, std::uint16_t format) = 0;
  // Whether advise updates are to be answered busy now (importing, a long operation).
  virtual bool busy() { return false; }
  // Other descriptors a wait must keep answering (the program's own server), and the step
  // that answers them.
  virtual std::vector<int> wait_fds() { return {}; }
  virtual void pump_others() {}
  // The wait starts and ends (the program's server answers busy meanwhile).
  virtual void waiting(bool) {}
  // Whether the user broke the wait off (Ctrl+Break); looked at between the polls of a wait.
  virtual bool interrupted() { return false; }
};

// How a wait ended.
enum class WaitResult {
  kAnswered = 0,  // the answer came, or a positive acknowledgement
  kEnded = 1,     // the conversation ended meanwhile
  kTimedOut = 2,
  kRefused = 3,   // a negative or busy acknowledgement
  kInterrupted = 4,  // the user broke the wait off
};

class Client : public platform::dde::BridgeEvents {
 public:
  explicit Client(ClientHost& host);
  ~Client() override;

  // Finds peers in `folder` (the private folder when empty); false with the reason when the
  // folder is unfit.
  bool attach(const std::string& folder, std::string& error);
  platform::dde::Bridge& bridge() { return bridge_; }
  // The message time-out in seconds (0 counts as 1).
  void set_timeout_seconds(int seconds) { timeout_seconds_ = seconds; }

  // Opens a conversation with the first server that accepts the application (empty: any)
  // and the topic (empty: any); its identity, or 0 when no server accepted or the user broke
  // the wait off (a server that had accepted is then terminated).
  std::uint32_t initiate(std::string_view application, std::string_view topic);
  // The value of `item`, stored by the host in `field`.
  WaitResult request(std::uint32_t conversation, std::string_view item, std::string_view field);
  // Gives `item` the text value (sent as text, format 1).
  WaitResult poke(std::uint32_t conversation, std::string_view item, std::string_view text);
  // Sends a block of export data as `item`, without waiting; false when it could not be sent.
  bool poke_block(std::uint32_t conversation, std::string_view item, std::vector<std::uint8_t> data,
                  std::uint16_t format, std::string format_name = {});
  WaitResult execute(std::uint32_t conversation, std::string_view commands);
  // An advise loop on `item` whose updates the host stores in `field`.
  WaitResult advise(std::uint32_t conversation, std::string_view item, std::string_view field);
  // Ends the advise loops that feed `field` (empty: every loop of the conversation), without
  // waiting.
  void unadvise_field(std::uint32_t conversation, std::string_view field);
  // Ends the one loop on `item` feeding `field`.
  void cancel_advise(std::uint32_t conversation, std::string_view item, std::string_view field);
  // Sends TERMINATE; the conversation ends when answered, when its connection closes or when
  // its time-out passes.
  void terminate(std::uint32_t conversation);
  void terminate_all();
  // Ends transactions and terminates whose time is up (the program's one-second timer).
  void expire();

  // The conversation has a partner and is not closing.
  bool open(std::uint32_t conversation) const;
  std::size_t conversation_count() const { return conversations_.size(); }
  std::size_t transaction_count() const { return transactions_.size(); }
  std::size_t advise_count() const { return advises_.size(); }

  // BridgeEvents
  void frame_arrived(ConnectionId connection, Frame frame) override;
  void connection_closed(ConnectionId connection) override;

 private:
  using Clock = std::chrono::steady_clock;
  struct Conversation {
    std::uint32_t id = 0;
    ConnectionId connection = 0;
    std::uint32_t peer = 0;
    std::string application;
    std::string topic;
    bool opening = true;
    bool closing = false;
    Clock::time_point closing_deadline{};
  };
  struct Transaction {
    std::uint32_t serial = 0;
    std::uint32_t conversation = 0;
    FrameKind kind = FrameKind::kRequest;
    std::string item;   // upper case
    std::string field;  // where a value goes
    Clock::time_point deadline{};
    bool waited = false;  // a wait reads its result; otherwise it goes when answered
    std::optional<WaitResult> result;
  };
  struct Advise {
    std::uint32_t conversation = 0;
    std::string item;  // upper case
    std::string field;
  };
  struct Broadcast {
    std::uint32_t conversation = 0;
    std::vector<ConnectionId> waiting;  // peers yet to send INITIATE END
  };

  Conversation* find(std::uint32_t id);
  const Conversation* find(std::uint32_t id) const;
  Conversation* usable(std::uint32_t id);
  Clock::time_point deadline() const;
  std::uint32_t record(const Conversation& c, FrameKind kind, std::string_view item, std::string_view field, bool waited);
  WaitResult wait_for(std::uint32_t serial);
  // Blocks in poll until something arrives or `until`.
  void wait_once(Clock::time_point until);
  void send(const Conversation& c, Frame frame);
  void answer_ack(Conversation& c, const Frame& frame);
  void answer_data(Conversation& c, const Frame& frame);
  void initiate_answer(ConnectionId connection, const Frame& frame);
  void destroy(std::uint32_t id);
  void send_unadvise(Conversation& c, const std::string& item);

  ClientHost& host_;
  platform::dde::Bridge bridge_;
  std::vector<Conversation> conversations_;
  std::vector<Transaction> transactions_;
  std::vector<Advise> advises_;
  std::optional<Broadcast> broadcast_;
  int timeout_seconds_ = 30;
  // Client conversation ids stand apart from the server's (which count from 1).
  std::uint32_t next_id_ = 0x40000001u;
  std::uint32_t next_serial_ = 1;
};

}  // namespace z5::exchange::dde
