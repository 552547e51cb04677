// The printer the reports print on: the one the user or a procedure chose by name, else the
// system's default ([windows] device of WIN.INI), found with its driver and port in the
// profile; its device and information contexts, made once and kept; the print map, a table
// from the profile of byte strings sent in place of characters on the port.
//
// Every printer is the platform's PDF printer: the driver names nothing else to load. The
// PDF goes to the file [ZELPA5] pdffile names (report.pdf beside WIN.INI unless set); a port
// beginning "LP" hands the finished document to `lp`, to the queue named behind "LP:" when
// there is one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/gdi.h"

namespace z5::reports {

inline constexpr std::size_t kPrinterNameLimit = 40;  // with its final zero byte
inline constexpr std::string_view kDefaultPrinterDevice = "Zelpa PDF,pdf,FILE:";

struct PrinterLookup {
  std::string device;
  std::string driver;
  std::string port;
  bool complete = false;
};

// The chosen printer name (upper case; empty: the default printer) and the default printer's
// name as the last lookup without a choice found it.
const std::string& chosen_printer_name();
void set_chosen_printer_name(std::string_view name);
const std::string& default_printer_name();

PrinterLookup find_printer_name();

// Makes (or, without `recreate`, keeps) the printer's device context; with `recreate` also an
// information context. False when no printer is found or a context cannot be made.
bool open_printer_dc(bool recreate);
bool get_printer_dc();
// A separate information context of the printer; the caller deletes it. 0 when none.
platform::DcHandle create_printer_ic();
void delete_printer_dc();
platform::DcHandle printer_dc();
platform::DcHandle printer_ic();
int printer_ppi_x();
int printer_ppi_y();
// The port text of the printer the contexts were made for (the spooler reads it at ENDDOC).
const std::string& printer_port();
// The PDF file the printer writes.
std::string printer_output_path();
// After a finished document: hands it to `lp` when the port asks for it. False when lp
// was asked for and could not take it.
bool spool_printed_document();

// ---- The print map ----
inline constexpr std::uint16_t kNoReplacement = 0xFFFF;
inline constexpr std::size_t kPrintMapFirstCapacity = 500;
inline constexpr std::size_t kPrintMapGrowth = 200;

struct PrintMap {
  std::string section;
  // Count-prefixed strings, back to back; the count byte counts itself.
  std::vector<std::uint8_t> strings;
  std::size_t capacity = kPrintMapFirstCapacity;
  std::size_t free_at = 0;
  std::array<std::uint16_t, 256> offsets{};
  // The bytes to send for a character, or none.
  std::optional<std::string_view> replacement(std::uint8_t c) const;
};

// Loads section "Zelpa,<name>" ("Zelpa,MainPrintMap" for an empty name); a map already
// holding that section is kept. False (and no map) when the section gives no replacement or
// a value cannot be read.
bool load_print_map(std::string_view name);
const PrintMap* print_map();
void free_print_map();

// The replacement bytes of one value for the n-th code of its key (n from 0); none when the
// value's bracketed list has no element n. At most 254 bytes are kept (the count byte counts
// itself).
std::optional<std::string> print_map_value(std::string_view value, int position);
// The character codes a key names, in order, code 0 kept as a place holder; codes above 255
// are given as they are for the caller to refuse.
std::vector<int> print_map_key_codes(std::string_view key);

void reset_printer_state();

}  // namespace z5::reports
