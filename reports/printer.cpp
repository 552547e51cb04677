/*
 * Keeps one printer for the whole program: its chosen name, its two contexts, their resolution and
 * port, and the print map, all in a single PrinterState. Opening a context first looks the name up
 * in the profile to get device, driver and port, then builds a setup with the PDF path and paper
 * size. The port found then decides in spool_printed_document whether the written PDF is passed on
 * to lp. Loading a print map parses profile keys into character codes and their values into
 * replacement bytes, which PrintMap::replacement later returns for a character.
 */
#include "reports/printer.h"

#include <filesystem>
#include <memory>

#include "platform/gfx/pdf_printer.h"
#include "platform/os/codepage.h"
#include "platform/os/profile.h"
#include "platform/os/spawn.h"

namespace z5::reports {

namespace {

struct PrinterState {
  std::string chosen;
  std::string default_name;
  platform::DcHandle dc = 0;
  platform::DcHandle ic = 0;
  // The resolutions hold 300 until a context is made and keep the last printer's values after the
  // contexts are deleted.
  int ppi_x = 300;
  int ppi_y = 300;
  std::string port;
  std::unique_ptr<PrintMap> map;
};

PrinterState& state() {
  static PrinterState s;
  return s;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(platform::ansi_upper(static_cast<std::uint8_t>(c)));
  return out;
}

// A name as the printer-name fields keep it: upper case, room for its final zero byte.
std::string printer_name_field(std::string_view name) {
  return upper(name.substr(0, kPrinterNameLimit - 1));
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

platform::PrinterSetup setup_for(const PrinterLookup&) {
  platform::PrinterSetup setup;
  setup.output_path = printer_output_path();
  const std::string paper = upper(trim(platform::profile_string("ZELPA5", "paper", "")));
  if (paper == "A4") {
    // A4 in thousandths of an inch: 210 mm is 8.268 and 297 mm is 11.693. Any other paper text
    // leaves the setup's own size.
    setup.paper_width = 8268;
    setup.paper_height = 11693;
  }
  return setup;
}

}  // namespace

const std::string& chosen_printer_name() { return state().chosen; }
void set_chosen_printer_name(std::string_view name) { state().chosen = printer_name_field(name); }
const std::string& default_printer_name() { return state().default_name; }

// Builds one text of the form device,driver,port and splits it. With nothing chosen and no default
// in the profile, "Zelpa PDF,pdf,FILE:" gives device ZELPA PDF, driver pdf and port FILE:. A
// chosen name with no profile entry, other than the built-in one, yields an empty driver, so
// complete stays false and no context is opened.
PrinterLookup find_printer_name() {
  PrinterState& s = state();
  std::string buffer;
  if (!s.chosen.empty()) {
    std::string value = platform::profile_string("devices", s.chosen, "");
    // The built-in printer needs no entry of its own.
    const std::string_view builtin = kDefaultPrinterDevice;
    if (value.empty() && s.chosen == upper(builtin.substr(0, builtin.find(',')))) {
      value = std::string(builtin.substr(builtin.find(',') + 1));
    }
    buffer = s.chosen + "," + value;
    if (buffer.size() > 255) buffer.resize(255);
  } else {
    buffer = platform::profile_string("windows", "device", "");
    if (trim(buffer).empty()) buffer = std::string(kDefaultPrinterDevice);
    if (buffer.size() > 255) buffer.resize(255);
    const std::size_t comma = buffer.substr(0, kPrinterNameLimit).find(',');
    s.default_name = printer_name_field(buffer.substr(0, comma == std::string::npos ? kPrinterNameLimit : comma));
  }
  PrinterLookup found;
  if (buffer.empty()) return found;
  // The device name must end within the first 40 characters. A chosen name has at most 39, so its
  // comma is still found.
  const std::size_t comma = buffer.substr(0, kPrinterNameLimit).find(',');
  if (comma == std::string::npos) return found;
  // The choice stays what the user or a procedure made it: a lookup of the default printer
  // does not turn the default's name into a choice, so a later change of the default is seen.
  found.device = printer_name_field(buffer.substr(0, comma));
  const std::string rest = buffer.substr(comma + 1);
  const std::size_t second = rest.find(',');
  found.driver = std::string(trim(rest.substr(0, second)));
  if (second != std::string::npos) found.port = std::string(trim(rest.substr(second + 1)));
  found.complete = !found.driver.empty() && !found.device.empty();
  return found;
}

// Without recreate an existing context is kept as it is, whatever name has been chosen since; code
// that changes the printer must delete the contexts first.
bool open_printer_dc(bool recreate) {
  PrinterState& s = state();
  if (recreate && s.dc != 0) {
    platform::delete_printer_dc(s.dc);
    s.dc = 0;
  }
  if (s.dc != 0) return true;
  if (s.ic != 0) {
    platform::delete_dc(s.ic);
    s.ic = 0;
  }
  const PrinterLookup lookup = find_printer_name();
  if (!lookup.complete) return false;
  const platform::PrinterSetup setup = setup_for(lookup);
  s.dc = platform::create_printer_dc(setup);
  if (s.dc == 0) return false;
  s.ppi_x = platform::get_device_caps(s.dc, platform::LOGPIXELSX);
  s.ppi_y = platform::get_device_caps(s.dc, platform::LOGPIXELSY);
  s.port = lookup.port;
  platform::set_map_mode(s.dc, platform::MM_TEXT);
  if (recreate) {
    s.ic = platform::create_printer_ic(setup);
    if (s.ic == 0) {
      // The two contexts come as a pair here, so the device context is given up when the
      // information context fails.
      platform::delete_printer_dc(s.dc);
      s.dc = 0;
      return false;
    }
    platform::set_map_mode(s.ic, platform::MM_TEXT);
  }
  return true;
}

bool get_printer_dc() { return open_printer_dc(false); }

platform::DcHandle create_printer_ic() {
  const PrinterLookup lookup = find_printer_name();
  if (!lookup.complete) return 0;
  const platform::DcHandle ic = platform::create_printer_ic(setup_for(lookup));
  if (ic != 0) platform::set_map_mode(ic, platform::MM_TEXT);
  return ic;
}

void delete_printer_dc() {
  PrinterState& s = state();
  if (s.dc != 0) platform::delete_printer_dc(s.dc);
  if (s.ic != 0) platform::delete_dc(s.ic);
  s.dc = 0;
  s.ic = 0;
}

platform::DcHandle printer_dc() { return state().dc; }
platform::DcHandle printer_ic() { return state().ic; }
int printer_ppi_x() { return state().ppi_x; }
int printer_ppi_y() { return state().ppi_y; }
const std::string& printer_port() { return state().port; }

std::string printer_output_path() {
  const std::string set = std::string(trim(platform::profile_string("ZELPA5", "pdffile", "")));
  if (!set.empty()) return set;
  return (std::filesystem::path(platform::win_ini_path()).parent_path() / "report.pdf").string();
}

// Returns true when there is nothing to hand over. Port "LP:office" runs lp with -d office, while
// "LPT1:" has nothing behind its colon and goes to lp without a queue.
bool spool_printed_document() {
  const std::string port = upper(trim(state().port));
  if (port.rfind("LP", 0) != 0) return true;
  if (platform::find_program("lp").empty()) return true;  // no spooler: the PDF stays where it is
  std::string command = "lp";
  const std::size_t colon = port.find(':');
  if (colon != std::string::npos && colon + 1 < port.size()) {
    // The queue name is cut from the port as it was written, since the upper-case copy would
    // change its letters. The stored port is already trimmed, so the colon stands at the same
    // place in both.
    command += " -d " + std::string(trim(std::string_view(state().port).substr(colon + 1)));
  }
  command += " \"" + printer_output_path() + "\"";
  int pid = 0;
  if (platform::spawn_program(command, 0, &pid) != 0) return false;
  return platform::wait_for_program(pid) == 0;
}

// ---- The print map ----

std::optional<std::string_view> PrintMap::replacement(std::uint8_t c) const {
  // The offset leads to the count byte, and the checks against the table's end keep the result
  // inside it. A count of 1 is a real but empty replacement, which differs from having none.
  const std::uint16_t at = offsets[c];
  if (at == kNoReplacement || at >= strings.size()) return std::nullopt;
  const std::size_t count = strings[at];
  if (count == 0 || at + count > strings.size()) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(strings.data()) + at + 1, count - 1);
}

std::vector<int> print_map_key_codes(std::string_view key) {
  std::vector<int> codes;
  std::size_t i = 0;
  while (i < key.size()) {
    if (key[i] < '0' || key[i] > '9') {
      ++i;
      continue;
    }
    long value = 0;
    while (i < key.size() && key[i] >= '0' && key[i] <= '9') {
      // Stops growing at six digits, so a long run of digits cannot overflow and still comes out
      // above 255.
      if (value < 100000) value = value * 10 + (key[i] - '0');
      ++i;
    }
    codes.push_back(static_cast<int>(value));
  }
  return codes;
}

// Bytes outside the brackets go to every code, bytes inside only to the code at that place:
// "x[a,b]y" gives "xay" for position 0, "xby" for 1 and none for 2. Without brackets each position
// gets the same bytes.
std::optional<std::string> print_map_value(std::string_view value, int position) {
  std::string out;
  bool in_list = false;
  bool had_list = false;
  int element = 0;
  bool found = false;
  std::size_t i = 0;
  auto keep = [&](char c) {
    if (in_list && element != position) return;
    if (in_list) found = true;
    if (out.size() < 254) out.push_back(c);
  };
  while (i < value.size()) {
    const char c = value[i];
    const auto u = static_cast<unsigned char>(c);
    if (u < '!') {
      ++i;
    } else if (c == '/') {
      // The character after a slash is taken as it stands, so "/," or "/7" sends the comma or the
      // digit itself.
      if (i + 1 < value.size()) keep(value[i + 1]);
      i += 2;
    } else if (c >= '0' && c <= '9') {
      unsigned number = 0;
      while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
        // A decimal number is one byte, taken modulo 256: 27 gives byte 27, 300 gives 44.
        number = (number * 10 + static_cast<unsigned>(value[i] - '0')) % 256;
        ++i;
      }
      keep(static_cast<char>(number));
    } else if (c == '[' && !had_list) {
      in_list = true;
      had_list = true;
      ++i;
    } else if (c == ']' && in_list) {
      in_list = false;
      ++i;
    } else if (c == ',') {
      if (in_list) ++element;
      ++i;
    } else if (c == '[' || c == ']') {
      ++i;
    } else {
      keep(c);
      ++i;
    }
  }
  // An element with no bytes of its own (a list ",," gap) still exists; one past the list's
  // end does not.
  if (had_list && position > element) return std::nullopt;
  (void)found;
  return out;
}

bool load_print_map(std::string_view name) {
  PrinterState& s = state();
  std::string section = "Zelpa," + std::string(name.empty() ? std::string_view("MainPrintMap") : name);
  if (section.size() > 80) section.resize(80);
  if (s.map && s.map->section == section) return true;
  auto map = std::make_unique<PrintMap>();
  map->section = section;
  map->offsets.fill(kNoReplacement);
  map->strings.assign(kPrintMapFirstCapacity, 0);
  const std::vector<std::string> keys = platform::profile_keys(section);
  if (keys.empty()) {
    s.map.reset();
    return false;
  }
  bool any = false;
  for (const std::string& key : keys) {
    if (key.empty() || upper(std::string_view(key).substr(0, 3)) == "DUM") continue;
    const std::string value = platform::profile_string(section, key, "");
    if (value.empty()) continue;
    const std::vector<int> codes = print_map_key_codes(key);
    for (std::size_t n = 0; n < codes.size(); ++n) {
      // A skipped code still uses up its position: in key "0,65" character 65 takes the list's
      // second element.
      const int code = codes[n];
      // A key is text from the profile: a code past the table is refused, not written.
      if (code == 0 || code > 255) continue;
      const std::optional<std::string> bytes = print_map_value(value, static_cast<int>(n));
      if (!bytes) {
        // One unreadable value drops the whole map, including the one loaded before.
        s.map.reset();
        return false;
      }
      // Grow until the string fits: one step of 200 is not enough for a long value.
      while (map->capacity - map->free_at < bytes->size() + 2) map->capacity += kPrintMapGrowth;
      if (map->capacity > 0xFFFE) {  // offsets are 16-bit
        s.map.reset();
        return false;
      }
      map->strings.resize(map->capacity, 0);
      // Three bytes stored at 0 have count 4, and the next string starts at 4.
      map->strings[map->free_at] = static_cast<std::uint8_t>(bytes->size() + 1);
      std::copy(bytes->begin(), bytes->end(), map->strings.begin() + static_cast<long>(map->free_at) + 1);
      map->offsets[static_cast<std::size_t>(code)] = static_cast<std::uint16_t>(map->free_at);
      map->free_at += bytes->size() + 1;
      any = true;
    }
  }
  if (!any) {
    s.map.reset();
    return false;
  }
  s.map = std::move(map);
  return true;
}

const PrintMap* print_map() { return state().map.get(); }
void free_print_map() { state().map.reset(); }

void reset_printer_state() {
  // The contexts go first, since their handles would be lost with the old state.
  delete_printer_dc();
  state() = PrinterState{};
}

}  // namespace z5::reports
