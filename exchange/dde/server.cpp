/*
 * Turns frames from the bridge into calls on the host and answers them with data or
 * acknowledgements. An initiate creates a conversation; later frames are looked up by connection
 * and id and handed to the method for their kind, where acceptance, control, settings and the
 * host's busy state decide the answer. Conversations, advise loops and pending waits are separate
 * lists joined by conversation id, so a conversation has to end through destroy, which clears all
 * three. Log-on waits and unanswered terminates run out only as tick is called.
 */
#include "exchange/dde/server.h"

#include <algorithm>
#include <cstring>

namespace z5::exchange::dde {
namespace {

constexpr const char* kService = "ZELPA5";
constexpr const char* kSystemTopic = "SYSTEM";
// The longest wait, in ticks, after failed log-ons.
constexpr int kMaxLogOnWait = 64;

// Folds a to z and the Windows-1252 letters 0xE0 to 0xFE by subtracting 32, so 0xE9 becomes 0xC9,
// whatever the locale. 0xF7 is the division sign and stays; 0xFF stays too, since its capital is
// not 32 below it. The unsigned cast matters where char is signed.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) ch = static_cast<char>(c - 32);
  }
  return out;
}

bool same_name(std::string_view a, std::string_view b) { return upper(a) == upper(b); }

// A payload "12\r\n" gives "12"; one without a terminator is kept whole. The set of end characters
// needs its explicit length of 3, because it begins with a NUL.
std::string text_of(const std::vector<std::uint8_t>& payload) {
  std::string s(payload.begin(), payload.end());
  // A value ends at its NUL or its line end.
  const auto cut = s.find_first_of(std::string_view("\0\r\n", 3));
  if (cut != std::string::npos) s.resize(cut);
  return s;
}

}  // namespace

// Zero, the host's answer for an unknown name, also falls through to kNone, so execute has to test
// for it separately.
RiskyKind risky_kind(int n) {
  if (n >= 322 && n <= 324) return RiskyKind::kStartProgram;
  if (n >= 51 && n <= 55) return RiskyKind::kExternalRoutine;
  if (n == 192 || n == 206) return RiskyKind::kPrintFile;
  if (n == 97) return RiskyKind::kRemoteHost;
  return RiskyKind::kNone;
}

// The bridge receives this object while the members declared after it are not built yet, so no
// event may arrive before the constructor ends.
Server::Server(ServerHost& host) : host_(host), bridge_(*this) {}
Server::~Server() = default;

bool Server::open(const std::string& folder, std::string& error) {
  return bridge_.open(folder.empty() ? platform::dde::rendezvous_folder() : folder, kService, error);
}

// A setting of zero or less counts as 1, so a wait started here ends at the next tick.
int Server::timeout() const { return std::max(1, settings_.message_timeout_seconds); }

// The id comes from the peer's frame, so the connection has to match as well; otherwise one
// connection could address another's conversation. The pointer holds only until conversations_
// grows or shrinks.
Server::Conversation* Server::find(ConnectionId connection, std::uint32_t id) {
  for (auto& c : conversations_) {
    if (c.id == id && c.connection == connection) return &c;
  }
  return nullptr;
}

// For ids the server stored itself, as in an advise loop, where no connection is at hand.
Server::Conversation* Server::find(std::uint32_t id) {
  for (auto& c : conversations_) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// The frame is taken by value so that both addresses can be stamped here: our id as sender, the
// peer's as receiver.
void Server::send_to(const Conversation& c, Frame frame) {
  frame.from = c.id;
  frame.to = c.peer;
  bridge_.send(c.connection, frame);
}

void Server::ack(const Conversation& c, std::uint16_t status, const std::string& item) {
  Frame f;
  f.kind = FrameKind::kAck;
  f.status = status;
  f.name = item;
  send_to(c, std::move(f));
}

void Server::frame_arrived(ConnectionId connection, Frame frame) {
  if (frame.kind == FrameKind::kInitiate) {
    answer_initiate(connection, frame);
    return;
  }
  Conversation* c = find(connection, frame.to);
  if (c == nullptr) return;  // for no conversation of this connection
  handle(*c, frame);
}

// Ids are collected first because destroy erases from the list being walked.
void Server::connection_closed(ConnectionId connection) {
  std::vector<std::uint32_t> gone;
  for (const auto& c : conversations_) {
    if (c.connection == connection) gone.push_back(c.id);
  }
  for (auto id : gone) destroy(id);
}

// Sends at most one acknowledgement, then the end frame in every case, so a refused peer also
// learns that no more answers follow. An empty service name matches ours, and an empty topic gets
// SYSTEM.
void Server::answer_initiate(ConnectionId connection, const Frame& frame) {
  Frame end;
  end.kind = FrameKind::kInitiateEnd;
  end.to = frame.from;
  const bool service = frame.name.empty() || same_name(frame.name, kService);
  // A busy program (one waiting on its own conversations) answers "none" at once, so that
  // the peer's broadcast is not held up.
  bool taken = frame.from == 0 || conversations_.size() >= kMaxServerConversations || host_.busy();
  // The pair of connection and peer id has to stay unique: a second initiate from the same peer id
  // on one connection gets only the end frame.
  for (const auto& c : conversations_) taken = taken || (c.connection == connection && c.peer == frame.from);
  if (service && !taken) {
    Conversation c;
    c.connection = connection;
    c.peer = frame.from;
    std::string topic;
    if (frame.topic.empty() || same_name(frame.topic, kSystemTopic)) {
      c.system = true;
      topic = kSystemTopic;
    } else {
      const std::string app = host_.application_topic();
      // With all four accept flags off, the application's topic is not offered at all, while
      // SYSTEM still is.
      const bool any_flag = settings_.accept_requests || settings_.accept_values || settings_.accept_advises ||
                            settings_.accept_commands;
      // The whole topic is read, so that a channel name of any length keeps its ")".
      const auto open = frame.topic.find('(');
      // "APP(ONE)" splits into the name "APP" and the channel "ONE". Without a parenthesis the
      // whole topic is the name.
      const std::string name = upper(frame.topic.substr(0, open));
      if (!app.empty() && any_flag && name == upper(app)) {
        std::string channel;
        if (open != std::string::npos) {
          // Without a closing parenthesis the channel stays empty, as if none had been named.
          const auto close = frame.topic.find(')', open + 1);
          if (close != std::string::npos) channel = frame.topic.substr(open + 1, close - open - 1);
        }
        // A channel that does not open still leaves a conversation, which can be accepted later by
        // a log-on command.
        c.accepted = host_.channel_opens(channel);
        topic = frame.topic;
      }
    }
    // An empty topic here means that nothing matched.
    if (!topic.empty()) {
      // Ids start at 1, which leaves 0 free to mean that nobody holds control.
      c.id = next_id_++;
      conversations_.push_back(c);
      Frame a;
      a.kind = FrameKind::kAck;
      a.from = c.id;
      a.to = c.peer;
      a.name = kService;
      a.topic = topic;
      bridge_.send(connection, a);
      if (log) log(std::string("conversation ") + std::to_string(c.id) + (c.system ? " on SYSTEM" : " on the application") +
                   (c.accepted ? ", accepted" : ""));
    }
  }
  bridge_.send(connection, end);
}

void Server::handle(Conversation& c, const Frame& frame) {
  if (frame.kind == FrameKind::kTerminate) {
    const bool answered = c.closing;
    // If we terminated first, this frame is the peer's answer and gets no reply; otherwise the two
    // ends would keep answering each other.
    if (!answered) {
      Frame t;
      t.kind = FrameKind::kTerminate;
      send_to(c, t);
    }
    // This erases the element c refers to, so c must not be used afterwards.
    destroy(c.id);
    return;
  }
  if (c.closing) return;  // what comes after our terminate is let go unanswered
  switch (frame.kind) {
    case FrameKind::kRequest: request(c, frame); break;
    case FrameKind::kPoke: poke(c, frame); break;
    case FrameKind::kAdvise: advise(c, frame); break;
    case FrameKind::kUnadvise: unadvise(c, frame); break;
    case FrameKind::kExecute: execute(c, frame); break;
    case FrameKind::kAck: ack_from_client(c, frame); break;
    default: break;
  }
}

// With no application open, Topics yields an empty string, which is still a value and goes out as
// data; nullopt is what leads to a negative acknowledgement.
std::optional<std::string> Server::system_item(std::string_view item, const Conversation& c) {
  const std::string key = upper(item);
  if (key == "SYSITEMS") return std::string("SysItems\tTopics\tStatus\tFormats");
  if (key == "TOPICS") return host_.application_topic();
  if (key == "FORMATS") return std::string("ZDT\tCSV");
  // Gives tab-separated parts such as "Topic open\tNo control\tEnter data". When another
  // conversation holds control, neither control part appears.
  if (key == "STATUS") {
    std::vector<std::string> parts;
    if (!host_.application_topic().empty()) parts.push_back("Topic open");
    if (in_control_ != 0 && in_control_ == c.id) parts.push_back("You have control");
    if (in_control_ == 0) parts.push_back("No control");
    static const char* const kStates[] = {"", "Enter data", "Prompted find", "Import data"};
    const int state = host_.entry_state();
    if (state >= 1 && state <= 3) parts.push_back(kStates[state]);
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "\t" : "") + parts[i];
    return out;
  }
  return std::nullopt;
}

// Ends in either a data frame or an acknowledgement that tells why there is none; an unknown field
// reads negative.
void Server::request(Conversation& c, const Frame& frame) {
  std::optional<std::string> value;
  std::uint16_t status = kAckNegative;
  if (frame.format != kTextFormat) {
    // Only text crosses here.
  } else if (c.system) {
    value = system_item(frame.name, c);
  } else if (c.accepted) {
    // A prompted find or an import counts as busy for requests. Busy outranks the accept flag:
    // with requests switched off and no mark set, a busy program still answers busy rather than
    // negative.
    const bool busy = host_.busy() || host_.entry_state() == 2 || host_.entry_state() == 3;
    if (settings_.accept_requests && !busy) {
      value = host_.field_text(frame.name);
    } else if (busy || settings_.requests_mark) {
      status = kAckBusy;
    }
  }
  if (!value) {
    ack(c, status, frame.name);
    return;
  }
  Frame data;
  data.kind = FrameKind::kData;
  data.format = kTextFormat;
  data.name = frame.name;
  std::string text = *value + "\r\n";
  data.payload.assign(text.begin(), text.end());
  if (c.system) {
    data.status = kDataResponse;
  } else {
    data.status = kDataResponse | kDataAckRequested;
    // The name is stored in upper case because ack_from_client compares it that way. SYSTEM
    // answers ask for no acknowledgement and so leave no entry.
    pending_.push_back({c.id, FrameKind::kData, upper(frame.name), timeout()});
  }
  send_to(c, std::move(data));
}

void Server::poke(Conversation& c, const Frame& frame) {
  bool delivered = false;
  std::uint16_t status = kAckNegative;
  if (c.accepted && !c.system) {
    // While the program imports from its client, what that client pokes is the import's data,
    // taken even while the program is busy.
    const bool importing = host_.entry_state() == 3;
    const bool busy = host_.busy();
    // Control is required even for import data. Importing lifts only the busy test, not the accept
    // flag.
    if (settings_.accept_values && in_control_ == c.id && (importing || !busy)) {
      if (importing) {
        // Import blocks pass on untouched in whatever format they came, while an ordinary field
        // takes text only, cut at its line end.
        delivered = host_.queue_import_data(frame.format, frame.format_name, frame.payload);
      } else if (frame.format == kTextFormat) {
        delivered = host_.set_field_text(frame.name, text_of(frame.payload));
      }
    } else if ((!settings_.accept_values && settings_.values_mark) || in_control_ != c.id || busy) {
      // Lack of control reads busy, since another try may succeed once control is taken. Values
      // switched off without a mark, or a value the host refuses, stay negative.
      status = kAckBusy;
    }
  }
  ack(c, delivered ? kAckPositive : status, frame.name);
}

void Server::advise(Conversation& c, const Frame& frame) {
  std::uint16_t status = kAckNegative;
  if (c.accepted && !c.system) {
    if (host_.busy()) {
      status = kAckBusy;
    } else if (settings_.accept_advises) {
      // The field's value is fetched only to prove that the field exists now; nothing is sent
      // until send_pending_advises.
      if (frame.format == kTextFormat && host_.field_text(frame.name)) {
        const std::string item = upper(frame.name);
        bool have = false;
        for (auto& a : advises_) {
          if (a.conversation == c.id && a.item == item) {
            // Advising the same item again replaces the flags of the existing loop, so one update
            // never goes out twice to a conversation.
            a.status = frame.status;
            have = true;
          }
        }
        if (!have) advises_.push_back({c.id, item, frame.status, frame.format});
        status = kAckPositive;
      }
    } else if (settings_.advises_mark) {
      status = kAckBusy;
    }
  }
  ack(c, status, frame.name);
}

void Server::unadvise(Conversation& c, const Frame& frame) {
  std::uint16_t status = kAckNegative;
  if (c.accepted && !c.system) {
    if (host_.busy()) {
      status = kAckBusy;
    } else if (settings_.accept_advises) {
      const std::string item = upper(frame.name);
      const auto before = advises_.size();
      // An empty item name drops all loops of this conversation. If nothing was removed, the
      // answer stays negative.
      std::erase_if(advises_, [&](const Advise& a) { return a.conversation == c.id && (item.empty() || a.item == item); });
      if (advises_.size() != before) status = kAckPositive;
    } else if (settings_.advises_mark) {
      status = kAckBusy;
    }
  }
  ack(c, status, frame.name);
}

// Log-on and control commands are recognised only as the first in the string, and whatever follows
// them there is not run. They are tested before the busy check, so they work while the program is
// busy.
void Server::execute(Conversation& c, const Frame& frame) {
  auto commands = c.system ? std::nullopt : parse_execute_string(frame.payload);
  std::uint16_t status = kAckNegative;
  if (commands && !commands->empty()) {
    const ExecuteCommand& first = commands->front();
    if (first.name == kLogOn) {
      if (c.log_on_wait > 0) {
        status = kAckBusy;  // still waiting after a failed log-on
      } else {
        // The result overwrites the earlier state, so a failed log-on also takes acceptance away
        // from a conversation that had it. A log-on without a parameter tries the empty channel.
        c.accepted = host_.channel_opens(first.parameters.empty() ? std::string() : first.parameters[0]);
        if (c.accepted) {
          status = kAckPositive;
        } else {
          ++failed_log_ons_;
          // The first failure waits 2 ticks, the second 4, the third 8, and from the sixth on 64.
          // The count is shared by all conversations, and a successful log-on does not reset it.
          // Capping the shift at 6 keeps it from overflowing.
          c.log_on_wait = std::min(kMaxLogOnWait, 1 << std::min<std::uint32_t>(failed_log_ons_, 6));
          if (log) log("failed log-on on conversation " + std::to_string(c.id));
        }
      }
    } else if (!c.accepted) {
    } else if (first.name == kTakeControl) {
      // Taking control again while holding it succeeds and changes nothing.
      if (in_control_ == 0 || in_control_ == c.id) {
        in_control_ = c.id;
        status = kAckPositive;
      } else {
        status = kAckBusy;
      }
    } else if (first.name == kReleaseControl) {
      // Releasing control that another conversation holds is answered positively but leaves the
      // holder in place.
      if (in_control_ == c.id) in_control_ = 0;
      status = kAckPositive;
    } else if (host_.busy()) {
      status = kAckBusy;
    } else if (settings_.accept_commands) {
      if (in_control_ != c.id) {
        status = kAckBusy;
      } else {
        // All or nothing: one unknown or disallowed command refuses the whole string, so a
        // sequence is never queued in part.
        bool allowed = true;
        for (const auto& cmd : *commands) {
          const int n = host_.command_number(cmd.name);
          switch (n == 0 ? RiskyKind::kNone : risky_kind(n)) {
            case RiskyKind::kNone: allowed = allowed && n != 0; break;
            case RiskyKind::kStartProgram: allowed = allowed && settings_.allow_start_programs; break;
            case RiskyKind::kExternalRoutine: allowed = allowed && settings_.allow_external_routines; break;
            case RiskyKind::kPrintFile: allowed = allowed && settings_.allow_print_files; break;
            case RiskyKind::kRemoteHost: allowed = allowed && settings_.allow_remote_host; break;
          }
        }
        if (allowed && host_.queue_commands(*commands)) status = kAckPositive;
      }
    } else if (settings_.commands_mark) {
      status = kAckBusy;
    }
  }
  ack(c, status, {});
}

// Removes the oldest matching wait whatever status the client sent. An acknowledgement that
// matches nothing is ignored, and it cannot settle a terminate, whose entry has another kind.
void Server::ack_from_client(Conversation& c, const Frame& frame) {
  const std::string item = upper(frame.name);
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) {
    return p.conversation == c.id && p.kind == FrameKind::kData && p.item == item;
  });
  if (it != pending_.end()) pending_.erase(it);
}

void Server::start_terminate(Conversation& c) {
  if (c.closing) return;
  Frame t;
  t.kind = FrameKind::kTerminate;
  send_to(c, t);
  c.closing = true;
  // Acknowledgements are no longer read once closing is set, so data waits are dropped. This has
  // to come before the terminate's own entry is added, or that would go too.
  std::erase_if(pending_, [&](const Pending& p) { return p.conversation == c.id; });
  pending_.push_back({c.id, FrameKind::kTerminate, {}, timeout()});
  // Control is freed at once, so another client need not wait for the answer or the time-out.
  if (in_control_ == c.id) in_control_ = 0;
}

void Server::terminate_all() {
  // start_terminate only marks conversations and erases none, which keeps this loop valid.
  for (auto& c : conversations_) start_terminate(c);
}

void Server::terminate_application_conversations(bool only_advising) {
  for (auto& c : conversations_) {
    if (c.system) continue;
    const bool advising = std::any_of(advises_.begin(), advises_.end(), [&](const Advise& a) { return a.conversation == c.id; });
    if (!only_advising || advising) start_terminate(c);
  }
}

// The id is passed by value because handle takes it from the very element erased here.
void Server::destroy(std::uint32_t id) {
  std::erase_if(pending_, [&](const Pending& p) { return p.conversation == id; });
  std::erase_if(advises_, [&](const Advise& a) { return a.conversation == id; });
  std::erase_if(conversations_, [&](const Conversation& c) { return c.id == id; });
  if (in_control_ != id) return;
  in_control_ = 0;
  // The client in control went (it terminated, or its connection closed): what it was sending
  // to an import has ended, and the import stops waiting for more.
  if (host_.entry_state() == 3) host_.import_sender_ended();
}

void Server::tick() {
  for (auto& c : conversations_) {
    if (c.log_on_wait > 0) --c.log_on_wait;
  }
  std::vector<std::uint32_t> ended;
  for (auto& p : pending_) {
    // The countdown has to stand first in the condition so that data waits are counted too. Ended
    // conversations are only noted, since destroy erases from the list being walked.
    if (--p.seconds_left <= 0 && p.kind == FrameKind::kTerminate) ended.push_back(p.conversation);
  }
  // A data wait that runs out is simply forgotten, and its conversation goes on.
  std::erase_if(pending_, [](const Pending& p) { return p.seconds_left <= 0; });
  // A terminate nobody answered ends the conversation all the same.
  for (auto id : ended) destroy(id);
}

// Sends current values without checking whether they changed, so the caller decides when an update
// is due.
void Server::send_pending_advises() {
  if (!settings_.accept_advises) return;
  for (const auto& a : advises_) {
    Conversation* c = find(a.conversation);
    if (c == nullptr || c->closing) continue;
    const auto value = host_.field_text(a.item);
    // A field that has no value now is skipped, but its loop stays for the next round.
    if (!value) continue;
    Frame data;
    data.kind = FrameKind::kData;
    data.format = a.format;
    data.name = a.item;
    data.status = kDataRelease;
    // A deferred loop gets the frame without a payload, as a mere notice; the client has to
    // request the value itself.
    if ((a.status & kAdviseDeferred) == 0) {
      const std::string text = *value + "\r\n";
      data.payload.assign(text.begin(), text.end());
    }
    if (a.status & kAdviseAckRequested) {
      data.status |= kDataAckRequested;
      pending_.push_back({c->id, FrameKind::kData, a.item, timeout()});
    }
    send_to(*c, std::move(data));
  }
}

}  // namespace z5::exchange::dde
