/*
 * Answers the DDE server's questions out of the running application and looks after the one server
 * object. Reads and writes of fields take effect at once, but commands are pushed as a procedure
 * level that the main loop is woken to run. Import blocks go into the channel's queue, which
 * wait_for_channel_import watches while pumping the bridge. Opening the server ties it to the
 * message loop by a wait source and a timer, and closing undoes both before the server goes.
 */
#include "exchange/dde/program_host.h"

#include <poll.h>

#include <cstdio>
#include <memory>

#include "core/appfile/application.h"
#include "core/appfile/format_cache.h"
#include "core/support/upcalls.h"
#include "exchange/formats/driver.h"
#include "exchange/formats/transfer.h"
#include "lang/calc/field_names.h"
#include "lang/calc/working_value.h"
#include "lang/proc/command_line.h"
#include "lang/proc/procedure_stack.h"
#include "platform/os/codepage.h"
#include "platform/os/profile.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/message.h"
#include "platform/ui/timer.h"
#include "resources/text_names.h"
#include "resources/texts.h"
#include "shell/app/dispatcher.h"
#include "shell/app/passwords.h"

namespace z5::exchange::dde {
namespace {

namespace pf = z5::platform;

// The levels a command sequence may find in use before it is refused.
constexpr int kMostLevelsForSequence = 22;

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(pf::ansi_upper(static_cast<std::uint8_t>(c)));
  return out;
}

// Gives a result only for a name that resolves to a file and a field number above 0; callers turn
// nullopt into a refusal.
std::optional<calc::NameResolution> field_named(std::string_view item) {
  if (item.empty() || item.size() > static_cast<std::size_t>(calc::kMaxFieldName)) return std::nullopt;
  const calc::NameResolution r = calc::resolve_field_name(upper(item));
  if (r.error != 0 || r.file <= 0 || r.field <= 0) return std::nullopt;
  return r;
}

bool& waiting_flag() {
  static bool waiting = false;
  return waiting;
}

}  // namespace

bool program_waiting() { return waiting_flag(); }
void set_program_waiting(bool waiting) { waiting_flag() = waiting; }

std::string ProgramServerHost::application_topic() {
  if (!appfile::application_open()) return {};
  return upper(appfile::open_application_info().name);
}

bool ProgramServerHost::channel_opens(std::string_view channel) {
  if (!appfile::application_open() || channel.size() > shell::kLongestPassword) return false;
  int slot = 0;
  shell::PasswordTable table;
  {
    // The table is copied out and the slot number kept, because the block is discarded only after
    // this use of it has ended.
    appfile::FormatUse use(appfile::kSettingsFirstBlock);
    slot = use.slot();
    table = shell::read_password_table(use.image());
  }
  appfile::discard_format(slot);
  const std::string typed = shell::password_text(channel);
  for (int user = shell::kMasterUser; user <= shell::kLastUser; ++user) {
    if (shell::slot_holds(table.slots[static_cast<std::size_t>(user)], typed, table.stamp_modulus, user)) return true;
  }
  return false;
}

std::optional<std::string> ProgramServerHost::field_text(std::string_view item) {
  const auto field = field_named(item);
  if (!field) return std::nullopt;
  const auto block = export_value_to_dde_block(field->file, field->field, pf::CF_TEXT, 0);
  std::string text;
  // The first four bytes are the block's header. A block with nothing after it gives empty text,
  // which is still an answer, unlike the nullopt for an unknown field.
  if (block.size() > 4) text.assign(block.begin() + 4, block.end());
  // The length 3 is needed because the set begins with a NUL; without it the set would be empty
  // and nothing would be cut. "12" followed by CR LF comes out as "12".
  const auto cut = text.find_first_of(std::string_view("\0\r\n", 3));
  if (cut != std::string::npos) text.resize(cut);
  return text;
}

bool ProgramServerHost::set_field_text(std::string_view item, std::string_view text) {
  const auto field = field_named(item);
  if (!field) return false;
  calc::WorkingValue& wv = calc::working_value();
  // The value travels through the shared working value, overwriting the text it held, and is cut
  // to 255 bytes.
  wv.text.assign(text.substr(0, 255));
  calc::field_value(-calc::kAsText, field->file, field->field);
  return true;
}

// The name must come as parse_execute_string delivers it, letters only and in upper case. Each
// command text is reduced the same way, so one reading "Send field" would match SENDFIELD. The
// lowest matching number wins, and 0 means none.
int ProgramServerHost::command_number(std::string_view name) {
  for (int n = 1; n <= 499; ++n) {
    const auto text = resources::string(static_cast<std::uint16_t>(proc::kCommandNameBase + n));
    if (!text || text->empty()) continue;
    std::string letters;
    for (char c : *text) {
      const auto b = static_cast<std::uint8_t>(c);
      if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= 128 && b <= 254)) letters.push_back(c);
    }
    if (upper(letters) == name) return n;
  }
  return 0;
}

// All commands are checked before anything is pushed, so a refused sequence leaves nothing half
// queued.
bool ProgramServerHost::queue_commands(const std::vector<ExecuteCommand>& commands) {
  // A depth of 22 still passes; 23 is refused.
  if (proc::stack_depth() > kMostLevelsForSequence) return false;
  std::vector<proc::CommandLine> lines;
  for (const auto& c : commands) {
    if (!c.parameters.empty()) return false;
    const int n = command_number(c.name);
    if (n == 0) return false;
    // The conversation's own commands are answered by the server and run as nothing.
    if (c.name == kLogOn || c.name == kTakeControl || c.name == kReleaseControl) continue;
    proc::CommandLine line;
    line.command_word = proc::CommandLine::make_word(n);
    lines.push_back(line);
  }
  // A sequence of the conversation's own commands alone succeeds without pushing an empty level.
  if (lines.empty()) return true;
  proc::push_command_sequence(proc::ProcedureBody::from_lines(lines));
  // The frame came in while the loop waited, settled: it is woken to run the level.
  proc::set_main_loop_request(proc::kRequestRun);
  // The message carries no work; it only makes the waiting loop turn and see the request.
  if (shell::main_window() != 0) pf::post_message(shell::main_window(), pf::WM_NULL, 0, 0);
  return true;
}

namespace {

TransferBuffer* channel_import() { return transfer_buffer(kEndpointChannel, kInput); }

}  // namespace

int ProgramServerHost::entry_state() {
  const TransferBuffer* import = channel_import();
  return import != nullptr && !import->stream.sender_ended ? 3 : 0;
}

bool ProgramServerHost::queue_import_data(std::uint16_t format, const std::string& format_name,
                                          std::span<const std::uint8_t> payload) {
  // Registered formats cross by name; here they get this process's number.
  const pf::ClipboardFormat local =
      format == platform::dde::kRegisteredFormat ? pf::register_clipboard_format(format_name) : format;
  // The header is two zero bytes, then the format with its low byte first: format 1 gives 0, 0, 1,
  // 0.
  std::vector<std::uint8_t> block = {0, 0, static_cast<std::uint8_t>(local & 0xFF), static_cast<std::uint8_t>(local >> 8)};
  block.insert(block.end(), payload.begin(), payload.end());
  return queue_channel_block(block);
}

void ProgramServerHost::import_sender_ended() {
  // With no import under way the signal is dropped. Otherwise the flag ends the wait in
  // wait_for_channel_import.
  if (TransferBuffer* import = channel_import()) import->stream.sender_ended = true;
}

namespace {

// The host stands before the server because members are destroyed in reverse order, so it outlives
// the server built on it.
struct ProgramServerState {
  ProgramServerHost host;
  std::unique_ptr<Server> server;
  int wait_source = 0;
  std::uint16_t tick_timer = 0;
};

ProgramServerState& server_state() {
  static ProgramServerState s;
  return s;
}

std::string settings_section() { return std::string(resources::string(texts::kTextProgramName).value_or("ZELPA5")); }

}  // namespace

// Creates the server on first use without opening it. After close_program_server the next call
// builds a new one.
Server& program_server() {
  auto& s = server_state();
  if (!s.server) s.server = std::make_unique<Server>(s.host);
  return *s.server;
}

bool program_server_wanted() { return pf::get_profile_int(settings_section(), "ddeserver", 0) == 1; }

bool open_program_server() {
  auto& s = server_state();
  Server& server = program_server();
  // This test keeps a second call from adding another wait source and timer.
  if (server.bridge().is_open()) return true;
  const std::string section = settings_section();
  if (!program_server_wanted()) return false;
  // Set before the server opens, so they hold from the first frame on. A switch is on only when
  // its profile value is exactly 1; a missing one is off.
  ServerSettings& settings = server.settings();
  settings.allow_start_programs = pf::get_profile_int(section, "ddestartprograms", 0) == 1;
  settings.allow_external_routines = pf::get_profile_int(section, "ddeexternalroutines", 0) == 1;
  settings.allow_print_files = pf::get_profile_int(section, "ddeprintfiles", 0) == 1;
  settings.allow_remote_host = pf::get_profile_int(section, "dderemotehost", 0) == 1;
  // Field answers go out through the export driver, which labels them by these formats.
  if (!has_exchange_format(pf::CF_TEXT)) register_transfer_clipboard_formats();
  std::string error;
  if (!server.open({}, error)) {
    std::fprintf(stderr, "zelpa5: the DDE server is off: %s\n", error.c_str());
    return false;
  }
  // Pumps without waiting, so the message loop is not held up.
  s.wait_source = pf::add_wait_source(server.bridge().wait_fd(), POLLIN, [](short) { program_server().bridge().pump(0); });
  s.tick_timer = pf::set_timer(0, 0, 1000, [](pf::WindowHandle, std::uint16_t, std::uint16_t, std::uint32_t) {
    program_server().tick();
  });
  return true;
}

// The wait source and timer go before the server, because their callbacks call program_server,
// which would build a new one after the reset. Zero marks them as absent, so closing twice does
// nothing more.
void close_program_server() {
  auto& s = server_state();
  if (s.wait_source != 0) pf::remove_wait_source(s.wait_source);
  s.wait_source = 0;
  if (s.tick_timer != 0) pf::kill_timer(0, s.tick_timer);
  s.tick_timer = 0;
  s.server.reset();
}

}  // namespace z5::exchange::dde

namespace z5::exchange::dde {

bool serve_channel_import() { return open_program_server(); }

// True means only that the user interrupted. False covers a queued block, a sender that ended, no
// import at all and a closed bridge, which the caller must tell apart itself.
bool wait_for_channel_import() {
  // How long one poll may block before the user's interruption is looked at again.
  constexpr int kInterruptionLookMs = 200;
  Server& server = program_server();
  while (true) {
    // Fetched again each turn, since pumping may change the import. Queued data are seen before an
    // interruption, so a block that has arrived is still reported.
    const TransferBuffer* import = channel_import();
    if (import == nullptr || import->stream.sender_ended || !import->stream.channel_queue.empty()) return false;
    if (support::interruption_requested()) return true;
    if (!server.bridge().is_open()) return false;
    server.bridge().pump(kInterruptionLookMs);
  }
}

}  // namespace z5::exchange::dde
