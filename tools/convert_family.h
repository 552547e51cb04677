// What the Marlun and version-3 readers share: their files are of one family (512-byte blocks,
// a directory of 240 seven-character names, formats of a first data block with continuation
// blocks, numbered texts inside text blocks, sub-windows on a character grid, calculations as
// tokens evaluated strictly from left to right).
//
// Every read goes through OldFile, which refuses (throws OldFileDamaged) a block past the end
// of the file; offsets inside a block are checked where they come from the file.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace z5::tools::family {

struct OldFileDamaged {};

inline constexpr std::size_t kBlock = 512;
using Block = std::array<std::uint8_t, kBlock>;

class OldFile {
 public:
  explicit OldFile(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  // Block 0 as stored, zero-padded when the file is shorter.
  Block header() const;
  // Block n; one that does not lie wholly inside the file is damage.
  Block block(std::uint32_t n) const;

 private:
  std::span<const std::uint8_t> bytes_;
};

inline std::uint16_t w16(std::span<const std::uint8_t> b, std::size_t at) {
  if (at + 2 > b.size()) throw OldFileDamaged{};
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint8_t b8(std::span<const std::uint8_t> b, std::size_t at) {
  if (at >= b.size()) throw OldFileDamaged{};
  return b[at];
}
// A NUL-padded name of `width` bytes at `at`: the bytes before the first NUL.
std::string padded_name(std::span<const std::uint8_t> b, std::size_t at, std::size_t width);

inline void put16(std::span<std::uint8_t> b, std::size_t at, int v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// A format head for the stream: the fixed part and the four bytes behind it where the parts
// begin (the form the stream writer gives a head).
std::vector<std::uint8_t> format_head(std::uint8_t kind, std::size_t fixed);
// The sub-window a converted window's name ends in: "#" and one or two digits giving 1 to 12;
// 0 for anything else.
int sub_window_number(std::string_view rest);

// ---- Directory ----

inline constexpr int kDirectorySlots = 240;
inline constexpr std::uint8_t kOldFileFormat = 0x11;
inline constexpr std::uint8_t kOldWindow = 0x21;
inline constexpr std::uint8_t kOldReport = 0x31;
inline constexpr std::uint8_t kOldSearch = 0x41;
inline constexpr std::uint8_t kOldMenu = 0x51;
inline constexpr std::uint8_t kOldReportFonts = 0x0D;

struct OldDirectoryEntry {
  int number = 0;  // 1-240
  std::string name;  // empty: no format
  std::uint8_t kind = 0;
  std::uint16_t first_block = 0;
};
// All 240 places (index number - 1); places of a missing directory block are empty.
std::vector<OldDirectoryEntry> read_old_directory(const OldFile& file);

// ---- Format storage ----

// The block number of continuation block k (1 to the count at byte 508 of F), 0 for missing.
std::uint16_t continuation_block(const Block& first, int k);
int continuation_count(const Block& first);
// Continuation blocks d to c, 508 bytes of each, a missing one as zeros.
std::vector<std::uint8_t> concatenated_data(const OldFile& file, const Block& first, int d);
// The text (its characters, without the length byte) with `id` in the text block at
// continuation index `block_index`; empty when not found or for index 0.
std::string text_by_id(const OldFile& file, const Block& first, int block_index, int id);

// ---- Stream ----

class StreamBuilder {
 public:
  void item(std::uint16_t tag, std::span<const std::uint8_t> data);
  void item(std::uint16_t tag, std::string_view data);
  // The stream with its end mark.
  std::vector<std::uint8_t> finish();

 private:
  std::vector<std::uint8_t> bytes_{0, 0, 0, 0};
};

// ---- Calculations ----

// The name of the field reference (file, field) of a token calculation.
using FieldNamer = std::function<std::string(int file, int field)>;

// Marlun's left-to-right order made explicit with brackets for a compiler that binds * and /
// before + and -, those before the comparisons, and those before & and |: before an operator
// the compiler would bind more tightly than one already seen in its level, everything since
// the level's start becomes one group. A level opens at "(" and at every function (they all
// take their arguments in brackets), and it keeps, with its start, what was seen before it, so
// that a+(b)*c becomes (a+(b))*c.
std::string make_order_explicit(std::string_view tokens);
// Tokens to source text (no grouping added).
std::string tokens_to_text(std::string_view tokens, const FieldNamer& namer, char decimal);
// A whole calculation (grouping made explicit) or a bracket text whose "[...]" parts are
// calculations; the result cut to 240 characters.
std::string calculation_to_text(std::string_view text, bool whole, const FieldNamer& namer, char decimal);
// A plain old text as a bracket text of the current form: every "[" doubled.
std::string escape_brackets(std::string_view text);

// ---- Lines of text ----

// A line laid out in up to `columns` columns from column 1 (a byte 16 and a count stand for
// that many blanks); the laid-out characters up to the last column reached.
std::string lay_out_line(std::string_view text, std::size_t columns);
struct TextRun {
  int column = 1;  // the first column, from 1
  std::string text;
};
// The runs of a laid-out line: each starts at a non-blank and ends before three blanks.
std::vector<TextRun> text_runs(const std::string& laid);

}  // namespace z5::tools::family

#include "tools/convert_reader.h"

namespace z5::tools {
std::unique_ptr<ApplicationReader> make_macintosh_reader(std::span<const std::uint8_t> file, const ReaderHost& host);
std::unique_ptr<ApplicationReader> make_zelpa3_reader(std::span<const std::uint8_t> file, const ReaderHost& host);
std::unique_ptr<ApplicationReader> make_marlun_reader(std::span<const std::uint8_t> file, const ReaderHost& host);
}  // namespace z5::tools
