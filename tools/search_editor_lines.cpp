#include "tools/search_editor_lines.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/appfile/format_cache.h"
#include "core/appfile/format_parts.h"
#include "core/appfile/layout.h"
#include "core/support/numbers.h"
#include "lang/calc/compiler.h"
#include "lang/calc/current_search.h"
#include "lang/calc/decompiler.h"
#include "lang/calc/field_names.h"
#include "resources/text_names.h"

namespace z5::tools {

namespace ap = z5::appfile;

namespace {

constexpr std::uint8_t kSearchFormatLevel = 3;
constexpr std::size_t kLine = datafile::kSearchLineSize;

std::vector<std::uint8_t>& image(int slot) { return ap::format_image(slot); }
// A decoded copy, not a view: after a part is resized its sizes are out of date, so it has to be
// read again.
ap::FormatHeader header(int slot) { return ap::FormatHeader::read(image(slot)); }

// Parts lie back to back, so a part's start is the first offset plus the sizes of the parts before
// it. Resizing part 0 therefore moves the start of part 1, while places inside part 1 stay the
// same.
std::size_t part_start(const ap::FormatHeader& h, int part) {
  std::size_t at = h.part0_offset;
  for (int p = 0; p < part; ++p) at += h.part_size[static_cast<std::size_t>(p)];
  return at;
}

std::size_t line_offset(int slot, int line) {
  return part_start(header(slot), 0) + kLine * static_cast<std::size_t>(line - 1);
}

std::uint32_t part1_size(int slot) { return header(slot).part_size[1]; }

void set_count(int slot, int count) {
  ap::put16(image(slot), datafile::kSearchCountOffset, static_cast<std::uint16_t>(count));
}

// The size of the text at `place` (its length byte and bytes); 0 for no text.
std::uint32_t text_size_at(int slot, std::uint32_t place) {
  if (place == 0) return 0;
  return std::uint32_t{image(slot)[part_start(header(slot), 1) + place]} + 1;
}

// Resizes part 1 at `place` and moves the places of the lines behind it.
void resize_texts(int slot, std::uint32_t place, std::int32_t change) {
  // The line whose text sits at `place` keeps its place, because only greater ones shift. With
  // texts at 1, 6 and 10, growing the first by 3 bytes leaves 1 and turns the others into 9 and
  // 13.
  if (change == 0) return;
  ap::format_part_pointer(slot, 1, place, change);
  for (int n = 1; n <= kEditedSearchLines; ++n) {
    SearchLine l = search_format_line(slot, n);
    if (l.place > place) {
      l.place = static_cast<std::uint32_t>(static_cast<std::int64_t>(l.place) + change);
      set_search_format_line(slot, n, l);
    }
  }
}

}  // namespace

bool search_format_sound(int slot) {
  const std::vector<std::uint8_t>& im = image(slot);
  const ap::FormatHeader h = ap::FormatHeader::read(im);
  if (h.total() > im.size()) return false;
  // A format just made has the bare header and no lines: it is made a search format when opened.
  if (h.part0_offset < kSearchFormatHeader) return h.level == 0 && h.part_size[0] == 0;
  const int count = ap::get16(im, datafile::kSearchCountOffset);
  if (count > kEditedSearchLines || h.part_size[0] < kLine * static_cast<std::size_t>(count)) return false;
  const std::size_t lines = part_start(h, 0);
  const std::size_t texts = part_start(h, 1);
  for (int n = 0; n < count; ++n) {
    const SearchLine l = SearchLine::from_bytes(std::span(im).subspan(lines + kLine * static_cast<std::size_t>(n), kLine));
    if (l.place == 0) continue;
    // This test must come before the length byte is read, since the byte at `place` is only inside
    // part 1 if it passes.
    if (l.place >= h.part_size[1]) return false;
    // The length byte counts too: in a part of 20 bytes, a text at 12 may have 7 bytes (12 + 7 + 1
    // = 20) but not 8.
    if (l.place + std::size_t{im[texts + l.place]} + 1 > h.part_size[1]) return false;
  }
  return true;
}

// Expects a stored count of at most 50, which search_format_sound checks; a larger one would make
// the widening below negative.
void open_search_format_for_editing(int slot) {
  std::vector<std::uint8_t>& im = image(slot);
  if (im[ap::kHdrLevel] == 0) {
    // A format never stored by an editor: version 3, and a header that holds the line count.
    const ap::FormatHeader h = ap::FormatHeader::read(im);
    if (h.part0_offset < kSearchFormatHeader) {
      const std::size_t grow = kSearchFormatHeader - h.part0_offset;
      // The zeros go in ahead of part 0, so the offset must be raised with them, and only then
      // does the count word lie within the header.
      im.insert(im.begin() + h.part0_offset, grow, 0);
      ap::put16(im, ap::kHdrPart0Offset, static_cast<std::uint16_t>(kSearchFormatHeader));
      set_count(slot, 0);
    }
    im[ap::kHdrLevel] = kSearchFormatLevel;
    im[ap::kHdrKind] = ap::kKindSearch;
  }
  if (part1_size(slot) == 0) ap::format_part_pointer(slot, 1, 0, 1);
  const int count = ap::get16(image(slot), datafile::kSearchCountOffset);
  const ap::FormatHeader h = header(slot);
  const auto stored = static_cast<std::uint32_t>(kLine * static_cast<std::size_t>(count));
  // Bytes of part 0 past the stored lines are not lines: they go before it is widened.
  if (h.part_size[0] > stored)
    ap::format_part_pointer(slot, 0, stored, -static_cast<std::int32_t>(h.part_size[0] - stored));
  // With 3 lines stored, room for 47 more is added behind them; with 50 the change is zero.
  ap::format_part_pointer(slot, 0, stored, static_cast<std::int32_t>(kLine * static_cast<std::size_t>(kEditedSearchLines - count)));
  set_count(slot, kEditedSearchLines);
}

// Works on copies of the lines and texts, because normalising may change both together, then
// writes them back. Afterwards part 0 holds only the kept lines, so the format must be opened
// again before further line edits.
void close_search_format_after_editing(int slot) {
  std::vector<SearchLine> lines;
  for (int n = 1; n <= kEditedSearchLines; ++n) lines.push_back(search_format_line(slot, n));
  const ap::FormatHeader h = header(slot);
  const std::size_t start = part_start(h, 1);
  std::vector<std::uint8_t> texts(image(slot).begin() + static_cast<std::ptrdiff_t>(start),
                                  image(slot).begin() + static_cast<std::ptrdiff_t>(start + h.part_size[1]));
  calc::normalize_search_lines(lines, &texts);
  if (texts.empty()) texts.push_back(0);
  ap::format_part_pointer(slot, 1, 0, static_cast<std::int32_t>(texts.size()) - static_cast<std::int32_t>(h.part_size[1]));
  std::memcpy(image(slot).data() + part_start(header(slot), 1), texts.data(), texts.size());
  const int count = static_cast<int>(lines.size());
  // Written while part 0 still has its full width; the surplus behind the kept lines is cut next,
  // and the count is set last.
  for (int n = 1; n <= count; ++n) set_search_format_line(slot, n, lines[static_cast<std::size_t>(n - 1)]);
  const std::uint32_t kept = static_cast<std::uint32_t>(kLine * static_cast<std::size_t>(count));
  const std::uint32_t size0 = header(slot).part_size[0];
  if (size0 > kept) ap::format_part_pointer(slot, 0, kept, -static_cast<std::int32_t>(size0 - kept));
  set_count(slot, count);
}

SearchLine search_format_line(int slot, int line) {
  return SearchLine::from_bytes(std::span(image(slot)).subspan(line_offset(slot, line), kLine));
}

// Replaces the record alone. The caller must see to it that the old text has been released or is
// still named by another line.
void set_search_format_line(int slot, int line, const SearchLine& value) {
  const auto bytes = value.to_bytes();
  std::memcpy(image(slot).data() + line_offset(slot, line), bytes.data(), bytes.size());
}

std::string search_format_line_text(int slot, int line) {
  const SearchLine l = search_format_line(slot, line);
  if (l.place == 0) return {};
  const std::size_t at = part_start(header(slot), 1) + l.place;
  const std::vector<std::uint8_t>& im = image(slot);
  return std::string(reinterpret_cast<const char*>(im.data() + at + 1), im[at]);
}

// The text must fit its one-byte length, so at most 255 bytes, and must not be a view into the
// cached image, which is resized before the text is copied.
void place_search_line_text(int slot, int line, std::optional<std::string_view> compiled) {
  if (compiled && compiled->empty()) compiled.reset();
  SearchLine l = search_format_line(slot, line);
  const std::uint32_t old_size = text_size_at(slot, l.place);
  const auto new_size = static_cast<std::uint32_t>(compiled ? compiled->size() + 1 : 0);
  if (l.place != 0) {
    resize_texts(slot, l.place, static_cast<std::int32_t>(new_size) - static_cast<std::int32_t>(old_size));
    if (new_size == 0) l.place = 0;
  } else if (new_size > 0) {
    // Taken before part 1 grows, so the old size is the new text's place. The byte kept at the
    // front of part 1 makes this nonzero, as 0 would mean no text.
    l.place = part1_size(slot);
    ap::format_part_pointer(slot, 1, l.place, static_cast<std::int32_t>(new_size));
  }
  if (new_size > 0) {
    std::uint8_t* at = image(slot).data() + part_start(header(slot), 1) + l.place;
    at[0] = static_cast<std::uint8_t>(compiled->size());
    std::memcpy(at + 1, compiled->data(), compiled->size());
  }
  set_search_format_line(slot, line, l);
}

void insert_search_line(int slot, int line) {
  place_search_line_text(slot, kEditedSearchLines, std::nullopt);
  // Runs from the bottom up so that each line is copied before it is overwritten: inserting at 48
  // moves 49 to 50, then 48 to 49. The text of 48 now belongs to 49, so 48 is emptied without
  // releasing it.
  for (int n = kEditedSearchLines; n > line; --n) set_search_format_line(slot, n, search_format_line(slot, n - 1));
  set_search_format_line(slot, line, SearchLine{});
}

void delete_search_line(int slot, int line) {
  place_search_line_text(slot, line, std::nullopt);
  // Runs downwards from the deleted line, the opposite of insertion, for the same reason. Places
  // travel with the records, so no text moves here.
  for (int n = line; n < kEditedSearchLines; ++n) set_search_format_line(slot, n, search_format_line(slot, n + 1));
  set_search_format_line(slot, kEditedSearchLines, SearchLine{});
}

void clear_search_lines(int slot) {
  const std::uint32_t size = part1_size(slot);
  if (size > 1) ap::format_part_pointer(slot, 1, 1, -static_cast<std::int32_t>(size - 1));
  for (int n = 1; n <= kEditedSearchLines; ++n) set_search_format_line(slot, n, SearchLine{});
}

void paste_search_line(int slot, int line, const SearchLineCopy& copy) {
  place_search_line_text(slot, line, std::nullopt);
  SearchLine l = copy.line;
  // The copied place refers to where the text lay when the copy was taken; zero makes the text go
  // in afresh at the end of part 1.
  l.place = 0;
  set_search_format_line(slot, line, l);
  place_search_line_text(slot, line, copy.text);
}

SearchLineColumns search_line_columns(std::string_view pattern) {
  int found[3] = {0, 0, 0};
  int k = 0;
  for (std::size_t i = 0; i < pattern.size() && k < 3; ++i)
    if (pattern[i] == '$') found[k++] = static_cast<int>(i) + 1;
  // Positions start at 1, so 0 can mean not found: "  $    $" gives field 3 and mode 8, and the
  // text column keeps its default.
  SearchLineColumns c;
  if (found[0] != 0) c.field = found[0];
  if (found[1] != 0) c.mode = found[1];
  if (found[2] != 0) c.text = found[2];
  return c;
}

std::array<std::string, 10> search_mode_words(std::string_view words) {
  std::array<std::string, 10> out;
  out.fill("???");
  std::size_t from = 0;
  for (std::string& w : out) {
    const std::size_t end = words.find('$', from);
    if (end == std::string_view::npos) break;
    w = std::string(words.substr(from, std::min<std::size_t>(end - from, 5)));
    from = end + 1;
  }
  return out;
}

std::string search_line_layout(int line_number, const SearchLineCopy& line, const std::array<std::string, 10>& words,
                               const SearchLineColumns& columns) {
  std::string out = std::to_string(line_number);
  const int mode = line.line.mode;
  if (mode == datafile::kSearchEmpty) return out;
  if (mode >= datafile::kSearchAtLeast && mode <= datafile::kSearchBeginsWith)
    support::place_text_in_line(calc::field_name_of_reference(line.line.file, line.line.field), 1, columns.field, out);
  support::place_text_in_line(mode <= 10 ? words[static_cast<std::size_t>(mode - 1)] : "???", 1, columns.mode, out);
  if (!line.text.empty()) {
    std::string text = decompile_search_text(line.text, mode == datafile::kSearchCalculation);
    if (text.size() > 255) text.resize(255);
    support::place_text_in_line(text, 1, columns.text, out);
  }
  return out;
}

SearchTextCompile compile_search_text(std::string_view typed, bool calculation) {
  SearchTextCompile out;
  if (typed.empty()) return out;
  const calc::CompileResult r =
      calculation ? calc::compile_calculation(typed, out.compiled) : calc::compile_bracket_text(typed, out.compiled);
  // A stored text has a single length byte, so a result that compiles but exceeds 255 bytes is
  // turned into an error; a compiler error takes precedence.
  if (r.error == 0 && out.compiled.size() > 255) {
    out.error = texts::kTextBracketTooLong;
  } else {
    out.error = r.error;
  }
  out.first = r.range.before;
  out.after = r.range.after;
  // Callers must look at `error` before storing: an empty result handed to place_search_line_text
  // removes the line's text.
  if (out.error != 0) out.compiled.clear();
  return out;
}

std::string decompile_search_text(std::string_view compiled, bool calculation) {
  return calculation ? calc::decompile_calculation(compiled) : calc::decompile_bracket_text(compiled);
}

}  // namespace z5::tools
