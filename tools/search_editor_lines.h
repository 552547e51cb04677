// The lines of a search format as its editor changes them in the format cache.
//
// While the editor has a format open, its part 0 holds exactly 50 SearchLines (the count word
// says 50; the lines past those stored are zero) and part 1 the texts, each a length byte and
// its compiled bytes at the place a line names (place 0: no text; part 1 keeps a first byte
// so that no text lies at 0). Every change of a text's size moves the texts behind it and the
// places of the lines that name them, so that two lines never share a text and part 1 holds
// nothing no line names. Storing normalises the lines and cuts part 0 back to the lines kept.
//
// Lines are numbered 1 to 50 here, as the editor shows them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/datafile/search_hook.h"

namespace z5::tools {

using datafile::SearchLine;

inline constexpr int kEditedSearchLines = datafile::kMaxSearchLines;
inline constexpr std::size_t kSearchFormatHeader = datafile::kSearchLinesOffset;  // 26
inline constexpr std::size_t kLongestSearchText = 240;

// A line with its text (compiled; empty when it has none).
struct SearchLineCopy {
  SearchLine line;
  std::string text;
};

// False when the cached format cannot be edited as it stands: more than 50 lines, lines
// past part 0, a text that runs past part 1. Nothing is changed then.
bool search_format_sound(int cache_slot);
// Widens the format to 50 lines (a format never stored first becomes a search format of
// version 3 with its 26-byte header and the first byte of part 1).
void open_search_format_for_editing(int cache_slot);
// Normalises the lines (empty ones and their texts dropped, each group ordered) and cuts part
// 0 back to the lines left; the count word says how many.
void close_search_format_after_editing(int cache_slot);

SearchLine search_format_line(int cache_slot, int line);
void set_search_format_line(int cache_slot, int line, const SearchLine& value);
// The line's compiled text; empty when it has none.
std::string search_format_line_text(int cache_slot, int line);
// Gives the line the text (nullopt or an empty text: none), moving the texts behind its old
// place; a line that had none gets it at the end of part 1. The line's place is written.
void place_search_line_text(int cache_slot, int line, std::optional<std::string_view> compiled);

// Insert: line 50 leaves with its text, lines `line` to 49 move down, `line` becomes empty.
void insert_search_line(int cache_slot, int line);
// Delete: the line leaves with its text, the lines behind it move up, line 50 becomes empty.
void delete_search_line(int cache_slot, int line);
// Every line empty and part 1 back to its first byte.
void clear_search_lines(int cache_slot);
// The line emptied (its text gone), then given `copy` with a text of its own.
void paste_search_line(int cache_slot, int line, const SearchLineCopy& copy);

// The columns of a line's layout (1-based): the field's name, the mode word and the text.
struct SearchLineColumns {
  int field = 20, mode = 40, text = 60;
};
// The positions of the "$" signs of `pattern`; 20, 40 and 60 stand for those missing.
SearchLineColumns search_line_columns(std::string_view pattern);
// The ten mode words of `words` ("$" ends each); a missing word reads "???", each at most 5
// characters.
std::array<std::string, 10> search_mode_words(std::string_view words);
// The line as the list and the listing show it: its number, the field's name (modes 1 to
// 6), the mode word and the text turned back from its compiled form.
std::string search_line_layout(int line_number, const SearchLineCopy& line, const std::array<std::string, 10>& words,
                               const SearchLineColumns& columns);

// The compiled form of a line's typed text (whole for a calculation, else a bracket text);
// nullopt when it does not compile. An empty text compiles to an empty one.
struct SearchTextCompile {
  int error = 0;  // 0 or the compiler's message
  int first = 0, after = 0;  // the characters the error covers
  std::string compiled;
};
SearchTextCompile compile_search_text(std::string_view typed, bool calculation);
// The text turned back from its compiled form.
std::string decompile_search_text(std::string_view compiled, bool calculation);

}  // namespace z5::tools
