/*
 * Configures the port held in the comm file slot and moves bytes through it. A parameter text is
 * joined to the port name and parsed into a control block; for a serial port, line fields missing
 * from the text come from the last saved set-up, and the result is stored in the settings record
 * and sent to the port. Two further fields set the character width and lines per inch of text
 * reports. The functions that use the port look up its id on each call, and 0 means that none is
 * open.
 */
#include "exchange/ports/ports.h"

#include <algorithm>
#include <cctype>
#include <type_traits>

#include "core/appfile/application.h"
#include "core/support/dos_files.h"
#include "core/support/upcalls.h"
#include "exchange/formats/transfer.h"
#include "platform/os/profile.h"
#include "reports/report_records.h"

namespace z5::exchange {

namespace pf = z5::platform;

namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  // toupper is undefined for negative values, which a plain char above 127 can be, hence the cast
  // to unsigned char first.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// A width or line count field: empty (keep), or a number from 1 to the limit; -1 refused.
int metric_field(const std::string& field, int limit) {
  if (field.empty()) return 0;
  // Three digits at most keep stoi within range, and signs or letters are refused. "0" passes this
  // test but fails the range below, so a result of 0 can only mean an empty field.
  if (field.size() > 3 || !std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return -1;
  const int value = std::stoi(field);
  return value >= 1 && value <= limit ? value : -1;
}

}  // namespace

// Fields count from 1 after the first colon, or from the start when there is none. In
// "COM1:9600,n,8,1" field 3 is "8" and field 5 is empty: a missing field and a blank one look the
// same to the caller.
std::string port_parameter_field(std::string_view text, int field) {
  const std::size_t colon = text.find(':');
  std::string_view rest = colon == std::string_view::npos ? text : text.substr(colon + 1);
  for (int i = 1; i < field; ++i) {
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos) return {};
    rest.remove_prefix(comma + 1);
  }
  rest = rest.substr(0, rest.find(','));
  std::string out;
  for (char c : rest) {
    // Blanks and control characters go wherever they stand, so " 9600 " reads as "9600".
    if (static_cast<unsigned char>(c) > ' ') out.push_back(c);
  }
  return out;
}

bool build_port_dcb(std::string_view port_name, std::string_view text, pf::CommControlBlock& block) {
  std::string whole(port_name);
  if (whole.find(':') == std::string::npos) whole += ':';
  // An empty text means the port's own [ports] entry, looked up with the colon in the key. COM1
  // with the entry 9600,n,8,1 is parsed as "COM1:9600,n,8,1".
  if (!text.empty()) {
    whole += text;
  } else {
    whole += pf::profile_string("ports", whole, "");
  }
  return pf::build_comm_control_block(whole, block);
}

SavedPortSettings saved_port_settings() {
  const appfile::SettingsRecord& r = appfile::settings_record();
  SavedPortSettings s;
  // The name is stored as a length byte and its characters. The cap keeps a damaged length from
  // reading past the name's field.
  const std::size_t length = std::min<std::size_t>(r[appfile::kRecPortName], kSavedPortNameLimit);
  s.name.assign(reinterpret_cast<const char*>(r.data() + appfile::kRecPortName + 1), length);
  const std::size_t at = appfile::kRecPortSettings;
  // Low byte first: 0x80 and 0x25 give 0x2580, which is 9600. The seven offsets must stay in step
  // with save_port_settings.
  s.baud = static_cast<std::uint16_t>(r[at] | (r[at + 1] << 8));
  s.data_bits = r[at + 2];
  s.parity = r[at + 3];
  s.stop_bits = r[at + 4];
  s.handshake_1 = r[at + 5];
  s.handshake_2 = r[at + 6];
  return s;
}

void save_port_settings(std::string_view port_name, const pf::CommControlBlock& block) {
  appfile::SettingsRecord& r = appfile::settings_record();
  const std::string_view name = port_name.substr(0, kSavedPortNameLimit);
  r[appfile::kRecPortName] = static_cast<std::uint8_t>(name.size());
  // The whole field is zeroed first, so a shorter name leaves no tail of the previous one in the
  // record.
  std::fill_n(r.begin() + appfile::kRecPortName + 1, kSavedPortNameLimit, std::uint8_t{0});
  std::copy(name.begin(), name.end(), r.begin() + appfile::kRecPortName + 1);
  const std::size_t at = appfile::kRecPortSettings;
  r[at] = static_cast<std::uint8_t>(block.baud & 0xFF);
  r[at + 1] = static_cast<std::uint8_t>(block.baud >> 8);
  r[at + 2] = block.data_bits;
  r[at + 3] = block.parity;
  r[at + 4] = block.stop_bits;
  r[at + 5] = block.handshake_1;
  r[at + 6] = block.handshake_2;
}

// Negative handles become 0, so callers need a single test for an open port.
pf::CommId open_port_id() { return std::max<pf::CommId>(support::slot_handle(support::kCommSlot), 0); }

std::string open_port_name() { return open_port_id() > 0 ? support::file_slot(support::kCommSlot).name : std::string{}; }

void set_port_output_translation(bool on) { reports::report_globals().port_output_translation = on; }

bool set_port_parameters(std::string_view text) {
  const pf::CommId id = open_port_id();
  if (id <= 0) return false;
  // A width or a line count of 0 or more than a page's would divide by zero or lose every
  // later text report: the whole text is refused instead.
  const int width = metric_field(port_parameter_field(text, 6), kMaxCharacterWidth);
  const int lines = metric_field(port_parameter_field(text, 7), kMaxLinesPerInch);
  if (width < 0 || lines < 0) return false;
  reports::ReportGlobals& g = reports::report_globals();
  // A 0 from metric_field keeps the current value, so a text with only a sixth field changes the
  // width and passes the present line count back unchanged.
  if (width > 0 || lines > 0) {
    static_cast<void>(reports::set_text_metrics(width > 0 ? width : g.character_width,
                                                lines > 0 ? lines : g.lines_per_inch));
  }

  // Upper case matters for the saved name, which the port dialog compares exactly with its
  // upper-cased list entries.
  std::string name = upper(open_port_name());
  pf::CommControlBlock block{};
  if (!build_port_dcb(name, text, block)) return false;
  if (name.find(':') == std::string::npos) name += ':';

  const SavedPortSettings saved = saved_port_settings();
  const bool nothing_saved = saved.name.empty();
  if ((block.port & pf::kCommParallel) == 0) {
    // Fills one member from the saved set-up when its field is empty. With the text "4800" and a
    // saved 9600 with 7 data bits, the rate stays 4800 and the data bits become 7.
    auto take = [&](int field, auto& in_block, auto saved_value) {
      if (!port_parameter_field(text, field).empty() || nothing_saved) return;
      in_block = static_cast<std::remove_reference_t<decltype(in_block)>>(saved_value);
    };
    take(1, block.baud, saved.baud);
    take(2, block.parity, saved.parity);
    take(3, block.data_bits, saved.data_bits);
    take(4, block.stop_bits, saved.stop_bits);
    // The flow field itself was read into the block with the rest of the text. With no field
    // and nothing saved the handshaking of the [ports] entry stands; with no field and a
    // saved set-up the saved handshaking comes back.
    if (port_parameter_field(text, 5).empty() && !nothing_saved) {
      block.xon_char = 17;
      block.xoff_char = 19;
      block.handshake_1 = saved.handshake_1;
      block.handshake_2 = saved.handshake_2;
    }
    save_port_settings(name, block);
  }
  return pf::set_comm_state(id, block);
}

// The -1 keeps "no open port" apart from an empty queue.
int port_input_count() {
  const pf::CommId id = open_port_id();
  return id > 0 ? pf::comm_input_count(id) : -1;
}

int port_read(std::span<std::uint8_t> buffer) {
  const pf::CommId id = open_port_id();
  return id > 0 ? pf::read_comm(id, buffer) : -1;
}

// Returns 0 when all bytes are queued, -1 when the user stopped, and kMessagePortWrite when no
// port is open or a call fails. The stop is checked only when the loop has to wait.
int port_write(std::span<const std::uint8_t> bytes) {
  const pf::CommId id = open_port_id();
  if (id <= 0) return kMessagePortWrite;
  // Waits for room; the user's stop empties the queue so that the port is free at once.
  auto wait_or_stopped = [id] {
    if (support::interruption_requested()) {
      pf::discard_comm_output(id);
      return true;
    }
    pf::wait_comm(id, true, 20);
    return false;
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t piece = std::min(kPortPiece, bytes.size() - done);
    const int queued = pf::comm_output_count(id);
    if (queued < 0) return kMessagePortWrite;
    // Two bytes of the queue are kept in reserve: a 100-byte piece goes out only while fewer than
    // kPortQueueSize - 102 bytes are queued.
    if (static_cast<int>(piece) + queued + 2 >= kPortQueueSize) {
      if (wait_or_stopped()) return -1;
      continue;
    }
    const int n = pf::write_comm(id, bytes.subspan(done, piece));
    if (n < 0) return kMessagePortWrite;
    // A full device takes part or nothing: the rest goes again once there is room.
    if (n == 0 && wait_or_stopped()) return -1;
    // Advances by what was taken, so after a partial write the next piece starts at the first byte
    // not yet queued; 0 repeats the same piece.
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace z5::exchange
