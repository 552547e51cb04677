/*
 * Turns the bridge's asynchronous frames into calls that return a result. A blocking call records
 * a transaction, sends its frame and loops in wait_for; meanwhile frame_arrived matches incoming
 * answers to transactions and writes the result that loop reads. Conversations, transactions and
 * advise loops are three vectors tied together by conversation id, and destroy is where a
 * conversation and what hangs on it go. Pumping can change these vectors, so code that has waited
 * or called the host looks entries up again by id or serial.
 */
#include "exchange/dde/client.h"

#include <poll.h>

#include <algorithm>

#include "exchange/dde/server.h"

namespace z5::exchange::dde {
namespace {

// Names compare without case: a-z and 0xE0-0xFE except 0xF7 drop by 32, so 0xE9 becomes 0xC9. The
// cast to unsigned matters where char is signed, since bytes from 128 up would otherwise be
// negative and miss the range.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) ch = static_cast<char>(c - 32);
  }
  return out;
}

// A name as the wire carries it: up to its NUL, at most 255 bytes.
std::string wire_name(std::string_view s) {
  const auto nul = s.find('\0');
  if (nul != std::string_view::npos) s = s.substr(0, nul);
  return std::string(s.substr(0, platform::dde::kMaxNameLength));
}

// The kinds answer_ack may settle. Initiate is not among them: its acknowledgement goes through
// initiate_answer.
bool waits_for_ack(FrameKind kind) {
  return kind == FrameKind::kRequest || kind == FrameKind::kPoke || kind == FrameKind::kExecute ||
         kind == FrameKind::kAdvise || kind == FrameKind::kUnadvise;
}

}  // namespace

// The host is kept by reference and must outlive the client.
Client::Client(ClientHost& host) : host_(host), bridge_(*this) {}
Client::~Client() = default;

// Once attached, a later call succeeds without looking at its folder, so the first folder stays in
// force.
bool Client::attach(const std::string& folder, std::string& error) {
  if (bridge_.attached()) return true;
  return bridge_.attach(folder.empty() ? platform::dde::rendezvous_folder() : folder, error);
}

// Worked out afresh at each call, so a changed time-out touches only what is recorded afterwards.
// Zero and negative settings count as one second.
Client::Clock::time_point Client::deadline() const {
  return Clock::now() + std::chrono::seconds(std::max(1, timeout_seconds_));
}

Client::Conversation* Client::find(std::uint32_t id) {
  for (auto& c : conversations_) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

const Client::Conversation* Client::find(std::uint32_t id) const {
  for (const auto& c : conversations_) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// Null for id 0 and for a conversation still opening, closing or without a partner. The pointer
// leads into conversations_ and must not be used after a wait.
Client::Conversation* Client::usable(std::uint32_t id) {
  Conversation* c = id == 0 ? nullptr : find(id);
  return c != nullptr && !c->opening && !c->closing && c->peer != 0 ? c : nullptr;
}

bool Client::open(std::uint32_t id) const {
  const Conversation* c = id == 0 ? nullptr : find(id);
  return c != nullptr && !c->opening && !c->closing && c->peer != 0;
}

void Client::send(const Conversation& c, Frame frame) {
  frame.from = c.id;
  frame.to = c.peer;
  bridge_.send(c.connection, frame);
}

// Callers record before they send, so the transaction is already there whenever the answer is
// handled. The item is stored in upper case because answers are matched by upper(frame.name). The
// serial is handed back, not a reference, as later insertions and erasures move the entries.
std::uint32_t Client::record(const Conversation& c, FrameKind kind, std::string_view item, std::string_view field,
                             bool waited) {
  Transaction t;
  t.serial = next_serial_++;
  t.conversation = c.id;
  t.kind = kind;
  t.item = upper(item);
  t.field = std::string(field);
  t.deadline = deadline();
  t.waited = waited;
  transactions_.push_back(std::move(t));
  return transactions_.back().serial;
}

void Client::wait_once(Clock::time_point until) {
  std::vector<pollfd> fds;
  fds.push_back({bridge_.wait_fd(), POLLIN, 0});
  for (int fd : host_.wait_fds()) fds.push_back({fd, POLLIN, 0});
  // Rounding up keeps the last fraction from becoming a zero time-out: 0.4 ms left polls for 1 ms
  // instead of spinning. The cap makes 30 s left a poll of 1000 ms, so wait_for looks at the
  // user's interruption about once a second even when nothing arrives. A deadline already past
  // gives 0.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  const int ms = static_cast<int>(std::clamp<long long>(left, 0, 1000));
  ::poll(fds.data(), static_cast<nfds_t>(fds.size()), ms);
  // Both sides are pumped whatever poll returned, as its result is not looked at.
  bridge_.pump(0);
  host_.pump_others();
}

// Each turn finds the transaction by serial again, since the pumping in wait_once may add or erase
// entries. Each way out that still finds the transaction erases it; expire leaves waited ones
// alone.
WaitResult Client::wait_for(std::uint32_t serial) {
  host_.waiting(true);
  WaitResult result = WaitResult::kEnded;
  for (;;) {
    auto it = std::find_if(transactions_.begin(), transactions_.end(),
                           [&](const Transaction& t) { return t.serial == serial; });
    // Gone with its conversation.
    if (it == transactions_.end()) break;
    // The result is looked at before the clock, so an answer that came in during the last poll
    // counts even when the deadline has passed.
    if (it->result) {
      result = *it->result;
      transactions_.erase(it);
      break;
    }
    if (Clock::now() >= it->deadline) {
      result = WaitResult::kTimedOut;
      transactions_.erase(it);
      break;
    }
    if (host_.interrupted()) {
      result = WaitResult::kInterrupted;
      transactions_.erase(it);
      break;
    }
    // The deadline is passed by value and so stays good while pumping changes the vector.
    wait_once(it->deadline);
  }
  host_.waiting(false);
  return result;
}

// The conversation is entered with opening set and no partner; initiate_answer fills in connection
// and peer when a server accepts. If a partner is there when the time-out passes, the open
// succeeds even though other peers have not finished.
std::uint32_t Client::initiate(std::string_view application, std::string_view topic) {
  Conversation c;
  c.id = next_id_++;
  c.application = wire_name(application);
  c.topic = wire_name(topic);
  // A copy goes into the vector. The local c keeps the id for later, when the entry may have moved
  // or gone.
  conversations_.push_back(c);
  broadcast_ = Broadcast{c.id, {}};
  Frame f;
  f.kind = FrameKind::kInitiate;
  f.from = c.id;
  f.name = c.application;
  f.topic = c.topic;
  for (ConnectionId peer : bridge_.connect_peers()) {
    // Only peers the frame was sent to are waited for; one that failed could never report its end
    // and would hold the open until the time-out. With no peers the wait is skipped and the result
    // is 0.
    if (bridge_.send(peer, f)) broadcast_->waiting.push_back(peer);
  }
  // Until every peer has told it sent all its answers: a server that answers at once opens
  // the channel at once.
  const auto until = deadline();
  host_.waiting(true);
  bool interrupted = false;
  while (!broadcast_->waiting.empty() && Clock::now() < until) {
    interrupted = host_.interrupted();
    if (interrupted) break;
    wait_once(until);
  }
  host_.waiting(false);
  broadcast_.reset();
  // Looked up anew, because a partner that terminated or lost its connection during the wait has
  // already had the conversation destroyed.
  Conversation* opened = find(c.id);
  if (opened == nullptr) return 0;
  if (opened->peer == 0) {
    destroy(c.id);
    return 0;
  }
  // A server accepted before the user broke off, so it is told with a TERMINATE. The entry stays
  // as closing until that is answered or expires.
  if (interrupted) {
    opened->opening = false;
    terminate(c.id);
    return 0;
  }
  opened->opening = false;
  return c.id;
}

// The value does not pass through here: answer_data hands it to the host for the field before it
// marks the transaction answered.
WaitResult Client::request(std::uint32_t id, std::string_view item, std::string_view field) {
  Conversation* c = usable(id);
  if (c == nullptr) return WaitResult::kEnded;
  Frame f;
  f.kind = FrameKind::kRequest;
  f.format = kTextFormat;
  f.name = wire_name(item);
  const std::uint32_t serial = record(*c, FrameKind::kRequest, f.name, field, true);
  send(*c, std::move(f));
  return wait_for(serial);
}

WaitResult Client::poke(std::uint32_t id, std::string_view item, std::string_view text) {
  Conversation* c = usable(id);
  if (c == nullptr) return WaitResult::kEnded;
  Frame f;
  f.kind = FrameKind::kPoke;
  f.format = kTextFormat;
  f.name = wire_name(item);
  // Longer text is cut to the payload limit and still sent, whereas poke_block refuses an
  // oversized block.
  f.payload.assign(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), platform::dde::kMaxPayload)));
  const std::uint32_t serial = record(*c, FrameKind::kPoke, f.name, {}, true);
  send(*c, std::move(f));
  return wait_for(serial);
}

bool Client::poke_block(std::uint32_t id, std::string_view item, std::vector<std::uint8_t> data, std::uint16_t format,
                        std::string format_name) {
  Conversation* c = usable(id);
  if (c == nullptr || data.size() > platform::dde::kMaxPayload) return false;
  Frame f;
  f.kind = FrameKind::kPoke;
  // A format with a name crosses as kRegisteredFormat plus that name, and the number passed in is
  // then ignored.
  f.format = format_name.empty() ? format : platform::dde::kRegisteredFormat;
  f.format_name = format_name.empty() ? std::string() : wire_name(format_name);
  f.name = wire_name(item);
  f.payload = std::move(data);
  record(*c, FrameKind::kPoke, f.name, {}, false);
  // Copied first so that nothing is read through c after the send. The result says only that the
  // connection still stands, not that the partner took the data.
  const ConnectionId connection = c->connection;
  send(*c, std::move(f));
  return bridge_.connected(connection);
}

WaitResult Client::execute(std::uint32_t id, std::string_view commands) {
  Conversation* c = usable(id);
  if (c == nullptr) return WaitResult::kEnded;
  Frame f;
  f.kind = FrameKind::kExecute;
  const auto nul = commands.find('\0');
  if (nul != std::string_view::npos) commands = commands.substr(0, nul);
  f.payload.assign(commands.begin(), commands.end());
  // An execute has no item, so its acknowledgement is matched as the oldest open transaction with
  // an empty one.
  const std::uint32_t serial = record(*c, FrameKind::kExecute, {}, {}, true);
  send(*c, std::move(f));
  return wait_for(serial);
}

// The loop is not entered in advises_ here. The field travels in the transaction, and answer_ack
// adds the loop when the acknowledgement is positive.
WaitResult Client::advise(std::uint32_t id, std::string_view item, std::string_view field) {
  Conversation* c = usable(id);
  if (c == nullptr) return WaitResult::kEnded;
  Frame f;
  f.kind = FrameKind::kAdvise;
  f.status = kAdviseAckRequested;
  f.format = kTextFormat;
  f.name = wire_name(item);
  const std::uint32_t serial = record(*c, FrameKind::kAdvise, f.name, field, true);
  send(*c, std::move(f));
  return wait_for(serial);
}

void Client::send_unadvise(Conversation& c, const std::string& item) {
  // Recorded although nobody waits for it, so that its acknowledgement finds its own transaction.
  // After an unadvise and then a request on the same item, the first acknowledgement ends the
  // unadvise, the older of the two, and not the request.
  record(c, FrameKind::kUnadvise, item, {}, false);
  Frame f;
  f.kind = FrameKind::kUnadvise;
  f.format = kTextFormat;
  f.name = item;
  send(c, std::move(f));
}

void Client::unadvise_field(std::uint32_t id, std::string_view field) {
  Conversation* c = usable(id);
  if (c == nullptr) return;
  const std::string key = upper(field);
  std::vector<std::string> items;
  // The loops are removed before anything is sent, with their items copied out for the frames. An
  // update still on its way then finds no loop unless another one covers the item.
  std::erase_if(advises_, [&](const Advise& a) {
    if (a.conversation != id || (!key.empty() && upper(a.field) != key)) return false;
    items.push_back(a.item);
    return true;
  });
  for (const auto& item : items) send_unadvise(*c, item);
}

void Client::cancel_advise(std::uint32_t id, std::string_view item, std::string_view field) {
  Conversation* c = usable(id);
  if (c == nullptr) return;
  const std::string key = upper(item);
  const std::string field_key = upper(field);
  const auto it = std::find_if(advises_.begin(), advises_.end(), [&](const Advise& a) {
    return a.conversation == id && a.item == key && upper(a.field) == field_key;
  });
  if (it == advises_.end()) return;
  // Only the first match goes, so two identical loops take two calls.
  advises_.erase(it);
  send_unadvise(*c, key);
}

void Client::terminate(std::uint32_t id) {
  Conversation* c = find(id);
  if (c == nullptr || c->closing) return;
  // Without a partner there is nobody to tell, so the conversation ends at once. An initiate still
  // waiting on it then finds nothing and returns 0.
  if (c->peer == 0) {
    destroy(id);
    return;
  }
  Frame t;
  t.kind = FrameKind::kTerminate;
  send(*c, std::move(t));
  // A closing conversation stays in the list so that the partner's TERMINATE can still be matched
  // to it, while usable, answer_ack and answer_data turn it away.
  c->closing = true;
  c->closing_deadline = deadline();
  // Waited transactions only get a result, as wait_for reads and erases them; the others have no
  // reader and are erased below.
  for (auto& tr : transactions_) {
    if (tr.conversation == id && tr.waited && !tr.result) tr.result = WaitResult::kEnded;
  }
  std::erase_if(transactions_, [&](const Transaction& tr) { return tr.conversation == id && !tr.waited; });
  std::erase_if(advises_, [&](const Advise& a) { return a.conversation == id; });
}

void Client::terminate_all() {
  // The ids are copied first because terminate may erase a conversation from the list being
  // walked.
  std::vector<std::uint32_t> ids;
  for (const auto& c : conversations_) ids.push_back(c.id);
  for (auto id : ids) terminate(id);
}

void Client::expire() {
  const auto now = Clock::now();
  // Waited transactions are left out: wait_for checks their deadline itself and reports the
  // time-out.
  std::erase_if(transactions_, [&](const Transaction& t) { return !t.waited && now >= t.deadline; });
  std::vector<std::uint32_t> ended;
  for (const auto& c : conversations_) {
    if (c.closing && now >= c.closing_deadline) ended.push_back(c.id);
  }
  // A terminate nobody answered ends the conversation all the same.
  for (auto id : ended) destroy(id);
}

// Pointers and references to conversations are not to be used after this, so callers do it last or
// hold only ids.
void Client::destroy(std::uint32_t id) {
  // A wait reads its transaction's end: an answer that came just before the conversation
  // ended still counts.
  for (auto& t : transactions_) {
    if (t.conversation == id && t.waited && !t.result) t.result = WaitResult::kEnded;
  }
  std::erase_if(transactions_, [&](const Transaction& t) { return t.conversation == id && !t.waited; });
  std::erase_if(advises_, [&](const Advise& a) { return a.conversation == id; });
  std::erase_if(conversations_, [&](const Conversation& c) { return c.id == id; });
}

void Client::connection_closed(ConnectionId connection) {
  std::vector<std::uint32_t> gone;
  for (const auto& c : conversations_) {
    // A conversation without a partner is spared, since another peer may still accept it.
    if (c.connection == connection && c.peer != 0) gone.push_back(c.id);
  }
  for (auto id : gone) destroy(id);
  // A peer that is gone will send no INITIATE END, so it must stop holding up the open.
  if (broadcast_) std::erase(broadcast_->waiting, connection);
}

void Client::initiate_answer(ConnectionId connection, const Frame& frame) {
  // With an empty application and the topic "System", an answer must name some application and the
  // topic "SYSTEM" in any case of letters.
  Conversation* c = find(frame.to);
  // An empty part of ours takes any, but the server must name what it accepts.
  const bool matches = c != nullptr &&
                       (c->application.empty() ? !frame.name.empty() : upper(frame.name) == upper(c->application)) &&
                       (c->topic.empty() ? !frame.topic.empty() : upper(frame.topic) == upper(c->topic));
  // The test for no partner yet is what lets the first server win; later answers fall through to
  // the TERMINATE.
  if (matches && c->opening && c->peer == 0) {
    c->connection = connection;
    c->peer = frame.from;
    return;
  }
  // A second server, one that named something else, or one that answered too late.
  Frame t;
  // Addressed by hand from the answer's own ids, because our conversation may no longer exist or
  // may belong to another partner.
  t.kind = FrameKind::kTerminate;
  t.from = frame.to;
  t.to = frame.from;
  bridge_.send(connection, t);
}

void Client::frame_arrived(ConnectionId connection, Frame frame) {
  if (frame.kind == FrameKind::kInitiate) {
    // The client's own connections take no conversations.
    Frame end;
    // Sent at once, so the asking peer need not wait out its time-out.
    end.kind = FrameKind::kInitiateEnd;
    end.to = frame.from;
    bridge_.send(connection, end);
    return;
  }
  if (frame.kind == FrameKind::kInitiateEnd) {
    // The id check keeps a late INITIATE END of an earlier open from counting for the present one.
    if (broadcast_ && frame.to == broadcast_->conversation) std::erase(broadcast_->waiting, connection);
    return;
  }
  // A topic marks an acknowledgement as the answer to an initiate; one without a topic is taken as
  // the answer to a transaction.
  const bool initiate_ack = frame.kind == FrameKind::kAck && !frame.topic.empty();
  Conversation* c = find(frame.to);
  if (initiate_ack && (c == nullptr || c->opening || c->connection != connection || c->peer != frame.from)) {
    initiate_answer(connection, frame);
    return;
  }
  // From a server we terminated, or for no conversation of ours.
  if (c == nullptr || c->connection != connection || c->peer != frame.from) return;
  switch (frame.kind) {
    case FrameKind::kTerminate:
      // When we are closing, this frame is the answer to our own TERMINATE and gets none back.
      // Otherwise the partner ended first and is answered before the conversation goes.
      if (!c->closing) {
        Frame t;
        t.kind = FrameKind::kTerminate;
        send(*c, std::move(t));
      }
      destroy(c->id);
      break;
    case FrameKind::kAck: answer_ack(*c, frame); break;
    case FrameKind::kData: answer_data(*c, frame); break;
    default: break;
  }
}

void Client::answer_ack(Conversation& c, const Frame& frame) {
  if (c.closing) return;
  const std::string item = upper(frame.name);
  // Answers come in the order asked: the oldest open transaction for this item is the one.
  const auto it = std::find_if(transactions_.begin(), transactions_.end(), [&](const Transaction& t) {
    // Transactions with a result are passed over: they are settled and merely not yet read by
    // their wait.
    return t.conversation == c.id && !t.result && waits_for_ack(t.kind) && t.item == item;
  });
  if (it == transactions_.end()) return;
  const bool positive = (frame.status & kAckPositive) != 0;
  WaitResult result = WaitResult::kRefused;
  switch (it->kind) {
    case FrameKind::kRequest: break;  // a request is answered positively only by its data
    case FrameKind::kAdvise:
      if (positive) {
        advises_.push_back({c.id, it->item, it->field});
        result = WaitResult::kAnswered;
      }
      break;
    // A refusal counts as answered too, since the loop was already dropped when the unadvise was
    // sent.
    case FrameKind::kUnadvise: result = WaitResult::kAnswered; break;
    default: result = positive ? WaitResult::kAnswered : WaitResult::kRefused; break;
  }
  if (it->waited) {
    it->result = result;
  } else {
    transactions_.erase(it);
  }
}

void Client::answer_data(Conversation& c, const Frame& frame) {
  if (c.closing) return;
  const std::string item = upper(frame.name);
  // Copied because receive_value may let in frames that destroy the conversation, after which c
  // must not be read.
  const std::uint32_t id = c.id;
  const ConnectionId connection = c.connection;
  const std::uint32_t peer = c.peer;
  bool accepted = false;
  std::uint16_t status = kAckNegative;
  if (frame.status & kDataResponse) {
    const auto it = std::find_if(transactions_.begin(), transactions_.end(), [&](const Transaction& t) {
      return t.conversation == id && !t.result && t.kind == FrameKind::kRequest && t.item == item;
    });
    // An answer whose request has already timed out finds no transaction, stores nothing and is
    // acknowledged negatively.
    if (it != transactions_.end()) {
      const std::uint32_t serial = it->serial;
      const std::string field = it->field;
      accepted = host_.receive_value(field, frame.payload, frame.format);
      // The host may have let other frames in meanwhile: look the transaction up again.
      const auto again = std::find_if(transactions_.begin(), transactions_.end(),
                                      [&](const Transaction& t) { return t.serial == serial; });
      if (accepted && again != transactions_.end()) {
        if (again->waited) {
          again->result = WaitResult::kAnswered;
        } else {
          transactions_.erase(again);
        }
      }
    }
  } else if (host_.busy()) {
    status = kAckBusy;
  } else {
    // When several loops cover the same item, the one entered first receives the update.
    const auto it = std::find_if(advises_.begin(), advises_.end(),
                                 [&](const Advise& a) { return a.conversation == id && a.item == item; });
    if (it != advises_.end()) {
      const std::string field = it->field;
      accepted = host_.receive_value(field, frame.payload, frame.format);
    }
  }
  // Silence is kept only for a value that was accepted and asked for no acknowledgement. A refused
  // or busy one is reported regardless of the flag.
  if (accepted && (frame.status & kDataAckRequested) == 0) return;
  Frame a;
  a.kind = FrameKind::kAck;
  a.from = id;
  a.to = peer;
  a.status = accepted ? kAckPositive : status;
  a.name = frame.name;
  bridge_.send(connection, a);
}

}  // namespace z5::exchange::dde
