// The CurrentSearch: the one installed search that finds, reports, exports, list building
// and "Test data with search format" apply to the current records of all files.
//
// It is installed from a search format (up to 50 SearchLines and their texts) or from one
// calculation. Installing puts each line's value in the form the test compares: the text
// with its bracketed calculations expanded for contains and begins-with, that text turned
// into a value of the line's field for the comparisons, the calculation as it is.
//
// On one field every ">=", "<=" and "<>" line must pass and at least one of its "=",
// contains and begins-with lines; groups between AND and OR lines combine from left to
// right, AND and OR of equal rank. With no search installed every record passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/datafile/search_hook.h"
#include "core/support/services.h"

namespace z5::calc {

using datafile::SearchLine;

inline constexpr std::size_t kCurrentSearchFirstSize = 426;  // head, count and 50 lines
inline constexpr std::size_t kCurrentSearchGrowth = 500;
// Where the value of a search made from one calculation lies.
inline constexpr std::size_t kCalculationSearchValue = 34;
// A search format that cannot be installed shows texts::kTextBadInformationPointer.

struct CurrentSearchState {
  std::vector<std::uint8_t> block;  // empty: no search installed
  std::size_t used = 0;             // where the next value goes
};

CurrentSearchState& current_search_state();
// No search installed.
void reset_current_search_state();

// Which search format is the current one: the windows that pick search formats choose it.
class SearchFormatChoice {
 public:
  virtual ~SearchFormatChoice() = default;
  // The first block of the current search format; 0 when none is chosen.
  virtual std::uint16_t current_search_format() = 0;
};
extern support::ServiceSlot<SearchFormatChoice> search_format_choice;

// The record search of the data files asks the CurrentSearch (the program's wiring installs
// it in datafile::record_search).
class CurrentSearchRecordTest final : public datafile::RecordSearch {
 public:
  bool current_records_pass() override;
  std::span<const std::uint8_t> installed_block() override;
};

// ---- Search lines ----

// Compacts and orders the lines of a search format: a line of a mode below 8 without a field
// becomes empty; the empty lines are dropped (with their texts, when `texts` is given: that
// text area loses the text and the places of the texts behind it move down); each group
// between AND and OR lines is ordered by file, field, mode and former line number, the
// calculation lines last. At most 50 lines are looked at; `lines` keeps the ones left.
void normalize_search_lines(std::vector<SearchLine>& lines, std::vector<std::uint8_t>* texts);

// ---- Installing ----

// From the current search format. False (and no search installed) when there is none or
// when it is refused: more than 50 lines, lines or texts outside the format (the message
// 1056 is shown then). The format itself is not changed.
bool set_current_search();
// From the image of a search format (header, parts 0-3), as set_current_search does.
bool set_current_search_from_format(std::span<const std::uint8_t> image);
// From one compiled calculation: a single calculation line.
void set_current_search_from_calculation(std::string_view compiled);
void free_current_search();
bool current_search_installed();
// The installed block (empty when none).
std::span<const std::uint8_t> current_search_block();

// ---- Testing ----

// True when the current records pass (always without a search).
bool test_current_search();
// The 1-based position of `text` in the WorkingValue's value taken as text (its whole long
// text too); 0 when absent or when `text` is empty.
int text_position(std::string_view text);

}  // namespace z5::calc
