/*
 * Carries out the numbered channel commands of procedures: opening and closing conversations,
 * exchanging fields and commands over them, and setting what the program's own server accepts.
 * run_channel_command decodes a command line and hands it to a handler, which works on the
 * conversation in the current channel's slot and mostly reports success through the procedure
 * flag. Handlers that can be undone record the old state first, under a command number, and
 * set_channel_option takes the same number and values to put it back. The accept switches live
 * both in the server's settings and in the calculation channel settings, so a change on one side
 * has to be copied before close_idle_channels runs, which takes the calculation side as the truth.
 * The client is created on first use and must be taken down through close_program_client.
 */
#include "exchange/dde/channels.h"

#include <poll.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>

#include "exchange/dde/program_host.h"
#include "exchange/formats/driver.h"
#include "exchange/formats/transfer.h"
#include "lang/calc/channel_settings.h"
#include "lang/calc/field_names.h"
#include "lang/calc/special_variables.h"
#include "lang/calc/working_value.h"
#include "lang/proc/command_line.h"
#include "lang/proc/procedure_errors.h"
#include "lang/proc/procedure_stack.h"
#include "lang/proc/reversal.h"
#include "platform/os/codepage.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/message.h"
#include "shell/app/working_message.h"

namespace z5::exchange::dde {
namespace {

namespace pf = z5::platform;

// These numbers serve twice: as the commands run_channel_command dispatches on and as the kinds
// under which undo records are stored and later given to set_channel_option. Changing one
// therefore changes both.
constexpr int kSetChannelNumber = 300;
constexpr int kOpenChannel = 301;
constexpr int kCloseChannel = 302;
constexpr int kRequestField = 303;
constexpr int kRequestAdvises = 304;
constexpr int kCancelAdvises = 305;
constexpr int kSendField = 306;
constexpr int kSendCommand = 307;
constexpr int kSetServerMode = 308;
constexpr int kSetAdviseOptions = 309;
constexpr int kSendAdvisesNow = 310;
constexpr int kAcceptFieldValues = 311;
constexpr int kAcceptFieldRequests = 312;
constexpr int kAcceptAdviseRequests = 313;
constexpr int kAcceptCommands = 314;
constexpr int kAdviseOnOk = 315;
constexpr int kAdviseOnFind = 316;
constexpr int kAdviseOnRedraw = 317;
constexpr int kMessageTimeout = 318;
constexpr int kClearItemNames = 326;
constexpr int kSetItemName = 327;

constexpr int kTextItemNameTooLong = 8160;
// The item-name block: four header bytes, the text and its NUL; it grows in steps and has a
// ceiling.
constexpr std::size_t kItemBlockFirst = 261;
// Starting at 261 and growing by 257, the block can reach 32,643 bytes after 126 steps; one more
// step would give 32,900, above the ceiling, and is refused.
constexpr std::size_t kItemBlockStep = 257;
constexpr std::size_t kItemBlockMost = 32766;
// Field names cross as at most this many characters.
constexpr int kDdeFieldName = 15;

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(pf::ansi_upper(static_cast<std::uint8_t>(c)));
  return out;
}

// The program as the client sees it: received values go into fields by name, and while a
// wait runs the program's own server is kept answering (busy).
class ProgramClientHost final : public ClientHost {
 public:
  // Returns false, with no field changed, when the name is empty, too long or unresolved, or when
  // the payload cannot be read. The name is uppercased before it is looked up.
  bool receive_value(std::string_view field, std::span<const std::uint8_t> payload, std::uint16_t format) override {
    if (field.empty() || field.size() > static_cast<std::size_t>(calc::kMaxFieldName)) return false;
    const calc::NameResolution r = calc::resolve_field_name(upper(field));
    if (r.error != 0 || r.file <= 0 || r.field <= 0) return false;
    // The value reader expects a four-byte header before the payload: two zero bytes, then the
    // format number with its low byte first. Format 0x0001 gives 00 00 01 00.
    std::vector<std::uint8_t> block = {0, 0, static_cast<std::uint8_t>(format & 0xFF), static_cast<std::uint8_t>(format >> 8)};
    block.insert(block.end(), payload.begin(), payload.end());
    if (!read_dde_block_value(block)) return false;
    // The negative code stores the working value, just filled by read_dde_block_value, into the
    // field; send_field uses the positive code to fetch one.
    calc::field_value(-calc::kAsText, r.file, r.field);
    return true;
  }
  // Adds the server's descriptor to those the client waits on, so that a message for the server
  // also ends the sleep; with the server's bridge closed there is nothing to add.
  std::vector<int> wait_fds() override {
    if (!program_server().bridge().is_open()) return {};
    return {program_server().bridge().wait_fd()};
  }
  void pump_others() override {
    if (program_server().bridge().is_open()) program_server().bridge().pump(0);
  }
  void waiting(bool on) override { set_program_waiting(on); }
  // The interruption check also keeps painting and timers going and swallows the user's
  // keys and clicks, so nothing starts while the wait runs.
  bool interrupted() override { return shell::check_interruption(shell::kBreakCounts); }
};

// The client is built on the host, so the host is declared first: members are destroyed in reverse
// order and the client goes before it. A wait_source of 0 means none is registered.
struct ProgramClient {
  ProgramClientHost host;
  std::unique_ptr<Client> client;
  int wait_source = 0;
};

ProgramClient& program_client_state() {
  static ProgramClient c;
  return c;
}

// Channel numbers count from 1, and a slot holding 0 has no conversation. A nonzero slot is only
// an identity: the conversation behind it may have ended, which is why current_channel_open also
// asks the client.
struct ChannelState {
  int current = 1;
  std::array<std::uint32_t, kChannelNumbers> slots{};
  std::string item_names;
  std::size_t item_block = 0;  // the item-name block's size; 0 while there is none
};

ChannelState& state() {
  static ChannelState s;
  return s;
}

// Does no range check: the number must lie between 1 and kChannelNumbers. Channel 1 is index 0,
// and a 0 would wrap to a huge index. Numbers from outside are checked in channel_slot,
// set_channel_option and run_channel_command.
std::uint32_t& slot(int number) { return state().slots[static_cast<std::size_t>(number - 1)]; }

// The depth is tested first, so that the top level is asked for only when there is one.
bool inside_reversible_block() { return proc::stack_depth() > 0 && proc::top_procedure_level().reversible; }

// A command sequence from outside never undoes its block: what it would keep open for the
// undo would stay open for good.
bool block_will_be_undone() {
  return inside_reversible_block() && proc::top_procedure_level().number != proc::kCommandSequenceLevel;
}

// Sets the timeout afresh on each use, so a changed setting counts from the next operation without
// anyone telling the client. The handlers go through here rather than through program_client for
// that reason.
Client& client() {
  Client& c = program_client();
  c.set_timeout_seconds(calc::channel_settings().message_timeout_seconds);
  return c;
}

// An identity of 0 stands for an empty slot; returning early also avoids creating and attaching a
// client just to close nothing.
void close_conversation(std::uint32_t id) {
  if (id != 0) client().terminate(id);
}

struct FieldParameter {
  int file = 0;
  int field = 0;
  std::string name;  // as it crosses
};

// Reads the command's first number parameter as a file (high part) and field (low part), both
// counted from 1. Gives nothing when either is below 1 or the field has no name, so callers need
// no further check.
std::optional<FieldParameter> field_parameter(const proc::CommandLine& line) {
  const proc::NumberParameter p = proc::get_command_number_parameter(line, 1);
  if (p.high < 1 || p.low < 1) return std::nullopt;
  FieldParameter f{p.high, p.low, calc::field_name_of_reference(p.high, p.low, kDdeFieldName)};
  if (f.name.empty()) return std::nullopt;
  return f;
}

std::uint32_t current_conversation() { return slot(state().current); }

ServerSettings& server_settings() { return program_server().settings(); }

// The eight accept bytes: the four switches, then their marks.
std::vector<std::uint8_t> accept_bytes() {
  const ServerSettings& s = server_settings();
  return {s.accept_values, s.accept_requests, s.accept_advises, s.accept_commands,
          s.values_mark,   s.requests_mark,   s.advises_mark,   s.commands_mark};
}

// Takes the bytes in exactly the order accept_bytes writes them; the two must change together,
// since undo records pass between them. A record of another length is ignored whole. The switches
// are copied to the calculation settings as well, or the next close_idle_channels would overwrite
// the restored ones.
void set_accept_bytes(std::span<const std::uint8_t> b) {
  if (b.size() != 8) return;
  ServerSettings& s = server_settings();
  s.accept_values = b[0] != 0;
  s.accept_requests = b[1] != 0;
  s.accept_advises = b[2] != 0;
  s.accept_commands = b[3] != 0;
  s.values_mark = b[4] != 0;
  s.requests_mark = b[5] != 0;
  s.advises_mark = b[6] != 0;
  s.commands_mark = b[7] != 0;
  calc::ChannelSettings& c = calc::channel_settings();
  c.accept_field_values = s.accept_values;
  c.accept_field_requests = s.accept_requests;
  c.accept_advise_requests = s.accept_advises;
  c.accept_commands = s.accept_commands;
}

// The order is find, OK, field entry, redraw, the same as options 1 to 4 of the command, so
// set_advise_bytes serves both the command and its undo.
std::vector<std::uint8_t> advise_bytes() {
  const calc::ChannelSettings& c = calc::channel_settings();
  return {c.advise_on_find, c.advise_on_ok, c.advise_on_field_entry, c.advise_on_redraw};
}

void set_advise_bytes(std::span<const std::uint8_t> b) {
  if (b.size() != 4) return;
  calc::ChannelSettings& c = calc::channel_settings();
  c.advise_on_find = b[0] != 0;
  c.advise_on_ok = b[1] != 0;
  c.advise_on_field_entry = b[2] != 0;
  c.advise_on_redraw = b[3] != 0;
}

// One accept switch (311-314) with its mark, or one advise switch (315-317).
struct Switch {
  bool* flag;
  bool* mark;  // null for the advise switches
};

// The pointers lead into the live settings, so a write through them takes effect at once. A kind
// that is not a switch gives two nulls.
Switch switch_of(int kind) {
  ServerSettings& s = server_settings();
  calc::ChannelSettings& c = calc::channel_settings();
  switch (kind) {
    case kAcceptFieldValues: return {&s.accept_values, &s.values_mark};
    case kAcceptFieldRequests: return {&s.accept_requests, &s.requests_mark};
    case kAcceptAdviseRequests: return {&s.accept_advises, &s.advises_mark};
    case kAcceptCommands: return {&s.accept_commands, &s.commands_mark};
    case kAdviseOnOk: return {&c.advise_on_ok, nullptr};
    case kAdviseOnFind: return {&c.advise_on_find, nullptr};
    case kAdviseOnRedraw: return {&c.advise_on_redraw, nullptr};
    default: return {nullptr, nullptr};
  }
}

// The dialog's switches follow the server's.
void copy_accept_switches_to_settings() {
  const ServerSettings& s = server_settings();
  calc::ChannelSettings& c = calc::channel_settings();
  c.accept_field_values = s.accept_values;
  c.accept_field_requests = s.accept_requests;
  c.accept_advise_requests = s.accept_advises;
  c.accept_commands = s.accept_commands;
}

void set_item_name(const proc::CommandLine& line) {
  ChannelState& s = state();
  if (line.number() == kClearItemNames) {
    // Inside a reversible block the text and block size go into the undo record and the block is
    // given up (size 0). Elsewhere an existing block merely shrinks back to its first size and
    // nothing is recorded.
    if (inside_reversible_block()) {
      proc::record_reversible_state(kClearItemNames, static_cast<std::int32_t>(s.item_block), 0,
                                    std::span(reinterpret_cast<const std::uint8_t*>(s.item_names.data()), s.item_names.size()));
      s.item_block = 0;
      s.item_names.clear();
    }
    if (s.item_block != 0) s.item_block = kItemBlockFirst;
    s.item_names.clear();
    return;
  }
  // Set false first, so that the refusal below leaves failure behind; only a name really added
  // turns it true.
  calc::set_procedure_flag(false);
  std::string text = proc::load_command_text(line);
  if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  if (text.size() > 256) text.resize(256);
  if (s.item_block == 0) s.item_block = kItemBlockFirst;
  // The 5 counts the four header bytes and the NUL. With 250 characters kept and 10 to add, 265
  // exceeds 261 and the block grows to 518. One step is enough, because a text is cut to 256
  // characters and a step is 257. On refusal the names already gathered stay as they were.
  if (s.item_block < s.item_names.size() + text.size() + 5) {
    if (s.item_block + kItemBlockStep > kItemBlockMost) {
      proc::report_procedure_error(kTextItemNameTooLong);
      return;
    }
    s.item_block += kItemBlockStep;
  }
  s.item_names += text;
  calc::set_procedure_flag(true);
}

// The flag tells whether the new conversation was opened. The old one leaves the slot first in
// either case, so a failed opening leaves the channel empty rather than back on its former
// partner.
void open_channel(const proc::CommandLine& line) {
  ChannelState& s = state();
  const int number = s.current;
  const std::uint32_t old = slot(number);
  const bool undone = block_will_be_undone();
  // Channel number and old identity are the two values set_channel_option needs to refill the
  // slot, so they are recorded before the slot is cleared.
  proc::record_reversible_state(kOpenChannel, number, static_cast<std::int32_t>(old));
  slot(number) = 0;
  // Inside a block that will be undone the old conversation stays open, unaddressed, for
  // the undo to give back.
  if (!undone) close_conversation(old);
  std::string text = proc::load_command_text(line);
  if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  if (text.size() > 256) text.resize(256);
  // Only the first bar separates: "APP|DATA|X" gives application "APP" and topic "DATA|X". Without
  // a bar the whole text is the application and the topic is empty.
  const auto bar = text.find('|');
  const std::string application = text.substr(0, bar);
  const std::string topic = bar == std::string::npos ? std::string() : text.substr(bar + 1);
  const std::uint32_t id = client().initiate(application, topic);
  slot(number) = id;
  calc::set_procedure_flag(id != 0);
}

// With option 1 the client ends all its conversations; otherwise just the current channel's is
// ended and its slot emptied. Neither way is recorded for undo.
void close_channel(const proc::CommandLine& line) {
  if (line.option(1)) {
    client().terminate_all();
    return;
  }
  close_conversation(current_conversation());
  slot(state().current) = 0;
}

// Serves both the single request and the standing advise loop. The flag starts false, so a missing
// conversation or field reports failure, as does any result other than an answer. Only a loop that
// was really set up is recorded, so the undo never cancels one that was refused.
void request_field(const proc::CommandLine& line, bool advise) {
  calc::set_procedure_flag(false);
  const std::string item = proc::load_command_text(line);
  const std::uint32_t id = current_conversation();
  const auto field = field_parameter(line);
  if (id == 0 || !field) return;
  if (!advise) {
    calc::set_procedure_flag(client().request(id, item, field->name) == WaitResult::kAnswered);
    return;
  }
  const bool ok = client().advise(id, item, field->name) == WaitResult::kAnswered;
  calc::set_procedure_flag(ok);
  if (!ok) return;
  // The undo names the conversation by its identity, the loop by its item and field.
  std::string names = upper(item.substr(0, item.find('\0')).substr(0, pf::dde::kMaxNameLength));
  names.push_back('\0');
  names += field->name;
  proc::record_reversible_state(kRequestAdvises, static_cast<std::int32_t>(id), 0,
                                std::span(reinterpret_cast<const std::uint8_t*>(names.data()), names.size()));
}

void cancel_advises(const proc::CommandLine& line) {
  // A field that is not found gives an empty name: every loop is cancelled.
  const auto field = field_parameter(line);
  const std::string name = field ? field->name : std::string();
  // Option 1 goes through all channel numbers and skips empty slots; otherwise only the current
  // channel is affected.
  if (line.option(1)) {
    for (int n = 1; n <= kChannelNumbers; ++n) {
      if (slot(n) != 0) client().unadvise_field(slot(n), name);
    }
  } else if (current_conversation() != 0) {
    client().unadvise_field(current_conversation(), name);
  }
}

// The item text names the target in the partner and the field parameter names the source here. The
// flag becomes true only when the partner answers the poke.
void send_field(const proc::CommandLine& line) {
  calc::set_procedure_flag(false);
  const std::string item = proc::load_command_text(line);
  const std::uint32_t id = current_conversation();
  const auto field = field_parameter(line);
  if (id == 0 || !field) return;
  // The value crosses as its display text, as a poke takes it (without quotes).
  calc::field_value(calc::kAsText, field->file, field->field);
  // Text in clipboard format ends its lines with carriage return and line feed, hence the pair
  // after the value.
  const std::string text = calc::working_value().full_text() + "\r\n";
  calc::set_procedure_flag(client().poke(id, item, text) == WaitResult::kAnswered);
}

// The text ends at its first NUL and is cut to 256 characters before it is executed in the
// partner. The flag stays false without a conversation or an answer.
void send_command(const proc::CommandLine& line) {
  calc::set_procedure_flag(false);
  std::string text = proc::load_command_text(line);
  if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  if (text.size() > 256) text.resize(256);
  const std::uint32_t id = current_conversation();
  if (id == 0) return;
  calc::set_procedure_flag(client().execute(id, text) == WaitResult::kAnswered);
}

void set_server_mode(const proc::CommandLine& line) {
  // Recorded before anything below changes, so the undo gets back the four switches and the four
  // marks together.
  proc::record_reversible_state(kSetServerMode, 0, 0, accept_bytes());
  const bool inside = inside_reversible_block();
  ServerSettings& s = server_settings();
  // A mark remembers that a switch was on when a reversible block changed it. It must be worked
  // out before the switch is overwritten, and once set it stays set here. If value acceptance is
  // on and option 2 is off inside such a block, the switch becomes false and its mark true, so
  // close_idle_channels still finds a byte set.
  s.requests_mark = s.requests_mark || (s.accept_requests && inside);
  s.values_mark = s.values_mark || (s.accept_values && inside);
  s.advises_mark = s.advises_mark || (s.accept_advises && inside);
  s.commands_mark = s.commands_mark || (s.accept_commands && inside);
  s.accept_requests = line.option(1);
  s.accept_values = line.option(2);
  s.accept_advises = line.option(3);
  s.accept_commands = line.option(4);
  // Must come before close_idle_channels, which copies the calculation settings over the server's;
  // in the other order the new switches would be replaced by the old ones.
  copy_accept_switches_to_settings();
  close_idle_channels();
}

void set_advise_options(const proc::CommandLine& line) {
  proc::record_reversible_state(kSetAdviseOptions, 0, 0, advise_bytes());
  set_advise_bytes(std::vector<std::uint8_t>{line.option(1), line.option(2), line.option(3), line.option(4)});
}

// Handles one switch at a time. The old state is recorded as 1 or 0, and the mark is derived from
// the old flag, so both steps have to precede the assignment. Advise switches have no mark and do
// not affect the server's conversations, so they skip the final part.
void set_switch(const proc::CommandLine& line) {
  const int kind = line.number();
  const Switch sw = switch_of(kind);
  if (sw.flag == nullptr) return;
  proc::record_reversible_state(static_cast<std::uint16_t>(kind), *sw.flag ? 1 : 0, 0);
  if (sw.mark != nullptr) *sw.mark = *sw.mark || (*sw.flag && inside_reversible_block());
  *sw.flag = line.option(1);
  if (sw.mark != nullptr) {
    copy_accept_switches_to_settings();
    close_idle_channels();
  }
}

void set_message_timeout(const proc::CommandLine& line) {
  calc::ChannelSettings& c = calc::channel_settings();
  proc::record_reversible_state(kMessageTimeout, c.message_timeout_seconds, 0);
  proc::evaluate_command_calculation(line, 0, 0);
  const double v = calc::working_value().real;
  // Limited before the conversion, since a double outside the range of a 16-bit number has no
  // defined result there. Negative values become 0, values above the limit become the limit, and
  // 2.5 rounds to 3.
  const double clamped = v < 0 ? 0 : (v > calc::kLongestMessageTimeout ? calc::kLongestMessageTimeout : std::round(v));
  c.message_timeout_seconds = static_cast<std::uint16_t>(clamped);
  // The server keeps its own copy of the timeout; the client gets its value on the next call of
  // client().
  server_settings().message_timeout_seconds = c.message_timeout_seconds;
}

}  // namespace

// Creates the client on the first call and tries to attach it again on each call while it is not
// attached. The client is returned even when attaching failed, after a line on the error stream,
// so callers always get an object.
Client& program_client() {
  ProgramClient& p = program_client_state();
  if (!p.client) {
    p.client = std::make_unique<Client>(p.host);
    // Received values are read by the export driver, which knows them by these formats.
    if (!has_exchange_format(pf::CF_TEXT)) register_transfer_clipboard_formats();
  }
  if (!p.client->bridge().attached()) {
    std::string error;
    if (p.client->attach({}, error)) {
      // While no operation is waiting, this source lets arriving messages be handled. The callback
      // dereferences the stored client, so the source must be removed before the client is
      // destroyed.
      p.wait_source = pf::add_wait_source(p.client->bridge().wait_fd(), POLLIN, [](short) {
        Client& c = *program_client_state().client;
        c.bridge().pump(0);
        c.expire();
      });
    } else {
      std::fprintf(stderr, "zelpa5: no DDE channels: %s\n", error.c_str());
    }
  }
  return *p.client;
}

// The wait source goes first because its callback would otherwise reach an empty client pointer.
// The slots are cleared last, since their identities mean nothing to a client created later.
void close_program_client() {
  ProgramClient& p = program_client_state();
  if (p.wait_source != 0) pf::remove_wait_source(p.wait_source);
  p.wait_source = 0;
  p.client.reset();
  reset_channel_state();
}

int current_channel_number() { return state().current; }
std::uint32_t channel_slot(int number) { return number >= 1 && number <= kChannelNumbers ? slot(number) : 0; }
const std::string& channel_item_names() { return state().item_names; }
void reset_channel_state() { state() = ChannelState{}; }

// An empty slot answers false without creating a client.
bool current_channel_open() {
  const std::uint32_t id = current_conversation();
  return id != 0 && client().open(id);
}

// Sends under the item names gathered by commands 326 and 327, not under an item of its own.
// Returns false at once when the channel has no conversation.
bool poke_on_current_channel(std::vector<std::uint8_t> data, std::uint16_t format, std::string format_name) {
  const std::uint32_t id = current_conversation();
  return id != 0 && client().poke_block(id, state().item_names, std::move(data), format, std::move(format_name));
}

// Bytes that do not form a command line, and numbers not listed here, do nothing. The handlers
// receive a reference into the decoded result, which lives until this function returns.
void run_channel_command(std::span<const std::uint8_t> bytes) {
  const auto read = proc::read_command_line(bytes);
  if (!read) return;
  const proc::CommandLine& line = *read;
  const int n = line.number();
  switch (n) {
    case kSetChannelNumber: {
      proc::record_reversible_state(kSetChannelNumber, state().current, 0);
      proc::evaluate_command_calculation(line, 0, 0);
      // Rounded before the range check: 1.6 selects channel 2, while 0.4 becomes 0 and is refused.
      // A refused number clears the flag and leaves the current channel as it was, so the record
      // made above then restores the same number.
      const double v = std::round(calc::working_value().real);
      const bool ok = v >= 1 && v <= kChannelNumbers;
      calc::set_procedure_flag(ok);
      if (ok) state().current = static_cast<int>(v);
      break;
    }
    case kOpenChannel: open_channel(line); break;
    case kCloseChannel: close_channel(line); break;
    case kRequestField: request_field(line, false); break;
    case kRequestAdvises: request_field(line, true); break;
    case kCancelAdvises: cancel_advises(line); break;
    case kSendField: send_field(line); break;
    case kSendCommand: send_command(line); break;
    case kSetServerMode: set_server_mode(line); break;
    case kSetAdviseOptions: set_advise_options(line); break;
    // Has no effect while the server does not accept advise requests.
    case kSendAdvisesNow:
      if (server_settings().accept_advises) program_server().send_pending_advises();
      break;
    case kAcceptFieldValues:
    case kAcceptFieldRequests:
    case kAcceptAdviseRequests:
    case kAcceptCommands:
    case kAdviseOnOk:
    case kAdviseOnFind:
    case kAdviseOnRedraw: set_switch(line); break;
    case kMessageTimeout: set_message_timeout(line); break;
    case kClearItemNames:
    case kSetItemName: set_item_name(line); break;
    default: break;
  }
}

// The counterpart of the recording calls: a, b and data hold what the command stored under the
// same kind. It records nothing itself. Channel numbers and the timeout are checked again, and
// byte records of the wrong length are dropped.
void set_channel_option(int kind, std::int32_t a, std::int32_t b, std::span<const std::uint8_t> data) {
  switch (kind) {
    case kSetChannelNumber:
      if (a >= 1 && a <= kChannelNumbers) state().current = a;
      break;
    case kOpenChannel:
      if (a >= 1 && a <= kChannelNumbers) {
        // Whatever conversation the block opened in this slot is ended before the old one returns,
        // as nothing would refer to it afterwards.
        close_conversation(slot(a));
        // The identity of the conversation the slot held; one that ended meanwhile is found
        // by no operation.
        slot(a) = client().open(static_cast<std::uint32_t>(b)) ? static_cast<std::uint32_t>(b) : 0;
      }
      break;
    case kRequestAdvises: {
      const std::string names(data.begin(), data.end());
      const auto nul = names.find('\0');
      if (nul == std::string::npos) break;
      // Here a is the conversation's identity, not a channel number, so the right loop is
      // cancelled even if the current channel has changed since.
      client().cancel_advise(static_cast<std::uint32_t>(a), names.substr(0, nul), names.substr(nul + 1));
      break;
    }
    case kSetServerMode: set_accept_bytes(data); break;
    case kSetAdviseOptions: set_advise_bytes(data); break;
    case kAcceptFieldValues:
    case kAcceptFieldRequests:
    case kAcceptAdviseRequests:
    case kAcceptCommands:
    case kAdviseOnOk:
    case kAdviseOnFind:
    case kAdviseOnRedraw: {
      // The flag can be used without a null test, because the cases above are just the seven kinds
      // switch_of knows.
      const Switch sw = switch_of(kind);
      *sw.flag = a > 0;
      if (sw.mark != nullptr) copy_accept_switches_to_settings();
      break;
    }
    case kMessageTimeout:
      calc::channel_settings().message_timeout_seconds = static_cast<std::uint16_t>(std::clamp<std::int32_t>(a, 0, calc::kLongestMessageTimeout));
      server_settings().message_timeout_seconds = calc::channel_settings().message_timeout_seconds;
      break;
    case kClearItemNames:
      // The block size and the text are restored together, because set_item_name decides on growth
      // from both.
      state().item_block = static_cast<std::size_t>(std::max<std::int32_t>(a, 0));
      state().item_names.assign(data.begin(), data.end());
      break;
    default: break;
  }
}

// Brings the server's switches into line with the calculation settings, then ends conversations
// that no switch or mark supports. Anyone who changed the server's side directly must have copied
// it over beforehand.
void close_idle_channels() {
  ServerSettings& s = server_settings();
  const calc::ChannelSettings& c = calc::channel_settings();
  // The exchange options dialog changes the switches it shows; the server follows them.
  s.accept_values = c.accept_field_values;
  s.accept_requests = c.accept_field_requests;
  s.accept_advises = c.accept_advise_requests;
  s.accept_commands = c.accept_commands;
  s.message_timeout_seconds = c.message_timeout_seconds;
  const auto bytes = accept_bytes();
  // The marks count as well as the switches, so a switch turned off inside a reversible block does
  // not cost the conversations its undo would need. With only value acceptance on, the bytes are 1
  // and seven zeros: this test passes, and the advise test below decides.
  const bool any = std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; });
  if (!any) {
    program_server().terminate_application_conversations(false);
  } else if (!s.accept_advises && !s.advises_mark) {
    program_server().terminate_application_conversations(true);
  }
}

// Ends the conversations on both sides and returns to channel 1 with empty slots. The client is
// looked up directly, because program_client() would create and attach one merely to reset it. The
// gathered item names are not touched, unlike in reset_channel_state.
void reset_all_channels() {
  program_server().terminate_all();
  if (program_client_state().client) program_client_state().client->terminate_all();
  // The switches are the program's, kept for the whole run as the options dialog shows them;
  // only the marks belong to the application.
  ServerSettings& s = server_settings();
  s.values_mark = s.requests_mark = s.advises_mark = s.commands_mark = false;
  ChannelState& st = state();
  st.current = 1;
  st.slots = {};
}

}  // namespace z5::exchange::dde
