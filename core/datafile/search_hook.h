// The installed search as the record search sees it.
//
// The search itself (its values, calculations and their evaluation) belongs to the
// calculation language, which sits above the data-file engine; it serves the record search
// (RecordSearch) with the test of the current records, and with the installed search block,
// whose lines and values the record search reads to move an index straight to the lowest
// value a line asks for.
//
// The block's layout: 24 bytes the search does not use, the line count (16 bits, low byte
// first) at 24, the 8-byte SearchLines from 26, then the values, each a length byte and its
// bytes, at the offsets the lines give.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/support/services.h"

namespace z5::datafile {

enum SearchMode : std::uint8_t {
  kSearchEmpty = 0,
  kSearchAtLeast = 1,     // ">="
  kSearchAtMost = 2,      // "<="
  kSearchNotEqual = 3,    // "<>"
  kSearchEqual = 4,       // "="
  kSearchContains = 5,
  kSearchBeginsWith = 6,
  kSearchCalculation = 8,
  kSearchAnd = 9,
  kSearchOr = 10,
};
// In an installed search: the line's value is an 8-byte number.
inline constexpr std::uint8_t kSearchNumericValue = 0x80;
inline constexpr std::uint8_t kSearchModeMask = 0x7F;

inline constexpr int kMaxSearchLines = 50;
inline constexpr std::size_t kSearchCountOffset = 24;
inline constexpr std::size_t kSearchLinesOffset = 26;
inline constexpr std::size_t kSearchLineSize = 8;

// The same 8 bytes in a search format and in an installed search.
struct SearchLine {
  std::uint8_t file = 0;
  std::uint8_t field = 0;
  std::uint8_t mode = 0;   // SearchMode, with kSearchNumericValue in an installed search
  std::uint8_t index = 0;  // installed: the index on the field that can guide the search; 0 none
  std::uint32_t place = 0; // a format: the text's offset in part 1; installed: the value's offset

  constexpr bool operator==(const SearchLine&) const = default;
  int search_mode() const { return mode & kSearchModeMask; }
  bool numeric() const { return (mode & kSearchNumericValue) != 0; }

  static SearchLine from_bytes(std::span<const std::uint8_t> b);
  std::array<std::uint8_t, kSearchLineSize> to_bytes() const;
};

// The installed search, as the record search asks it.
class RecordSearch {
 public:
  virtual ~RecordSearch() = default;
  // True when the current records pass the installed search; true when there is none.
  virtual bool current_records_pass() = 0;
  // The installed search block; empty when there is none.
  virtual std::span<const std::uint8_t> installed_block() = 0;
};
extern support::ServiceSlot<RecordSearch> record_search;

inline bool current_records_pass_search() { return record_search().current_records_pass(); }
inline std::span<const std::uint8_t> installed_search_block() { return record_search().installed_block(); }

// ---- Reading a search block (checked: nothing is read past its end) ----

// The line count, at most what the block holds and at most 50.
int search_line_count(std::span<const std::uint8_t> block);
// Line i (0-based); nullopt outside the lines the block holds.
std::optional<SearchLine> search_line(std::span<const std::uint8_t> block, int i);
// The value of an installed line (without its length byte); empty for a place of 0 or one
// whose value would pass the block's end.
std::span<const std::uint8_t> search_value(std::span<const std::uint8_t> block, const SearchLine& line);

}  // namespace z5::datafile
