/*
 * Keeps one search in a flat byte block and tests the current records against it. The image of a
 * search format is checked and copied by read_search_format, ordered by normalize_search_lines,
 * and its values are then converted and appended behind the line slots, which refer to them by
 * offset. test_current_search walks the finished block and combines the results of its lines.
 * Converting and testing both go through the shared WorkingValue, so what it held before is lost.
 * The block lives in one static state, and installing a search replaces the former one.
 */
#include "lang/calc/current_search.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>

#include "core/appfile/charmap.h"
#include "core/appfile/format_cache.h"
#include "core/appfile/layout.h"
#include "core/datafile/control_block.h"
#include "core/datafile/index_keys.h"
#include "core/datafile/record_buffer.h"
#include "core/support/messages.h"
#include "lang/calc/bracket_text.h"
#include "lang/calc/evaluator.h"
#include "lang/calc/field_ref.h"
#include "lang/calc/working_value.h"
#include "resources/text_names.h"

namespace z5::calc {

using datafile::kMaxSearchLines;
using datafile::kSearchAnd;
using datafile::kSearchAtLeast;
using datafile::kSearchAtMost;
using datafile::kSearchBeginsWith;
using datafile::kSearchCalculation;
using datafile::kSearchContains;
using datafile::kSearchCountOffset;
using datafile::kSearchEmpty;
using datafile::kSearchEqual;
using datafile::kSearchLineSize;
using datafile::kSearchLinesOffset;
using datafile::kSearchNotEqual;
using datafile::kSearchNumericValue;
using datafile::kSearchOr;

namespace {

CurrentSearchState& state() {
  static CurrentSearchState s;
  return s;
}

bool is_separator(int mode) { return mode == kSearchAnd || mode == kSearchOr; }
bool is_text_type(int type) {
  return type == kCharacter || type == kNational || type == kLongCharacter || type == kLongNational;
}
bool is_number_type(int type) {
  return type == kNumber || type == kRealNumber || type == kShortNumber || type == kInteger;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The text as a field of `type` keeps it: Character kinds through the character map (unless
// mapping is off for that kind of value), National kinds in the national order. The values
// compare with the fields' bytes, and the record search compares them with index keys.
std::string stored_form_of_text(std::string_view text, int file, int type) {
  // The map settings are read at install time: a change of character map or national order
  // afterwards does not reach values already in the block.
  const appfile::CharMapState& s = appfile::charmap_state();
  if (type == kNational || type == kLongNational) return appfile::stored_text(text, s.current_order, false);
  const bool off = is_file_format_number(file) ? s.data_mapping_off : s.memory_mapping_off;
  return appfile::stored_text(text, appfile::map_in_force(), off);
}

// ---- The block ----

void new_block() {
  // The zero fill matters: the count reads 0 until put_count runs. Values start behind the room
  // for 50 lines, so a value's offset is never 0 and place 0 can mean "no value".
  CurrentSearchState& s = state();
  s.block.assign(kCurrentSearchFirstSize, 0);
  s.used = kCurrentSearchFirstSize;
}

// Writes into a fixed slot without growing the block, so new_block must have run and i must stay
// below 50.
void put_line(std::size_t i, const SearchLine& line) {
  const auto b = line.to_bytes();
  std::copy(b.begin(), b.end(), state().block.begin() + static_cast<std::ptrdiff_t>(kSearchLinesOffset + kSearchLineSize * i));
}

void put_count(std::size_t count) {
  std::vector<std::uint8_t>& b = state().block;
  b[kSearchCountOffset] = static_cast<std::uint8_t>(count);
  b[kSearchCountOffset + 1] = static_cast<std::uint8_t>(count >> 8);
}

// Appends a value (length byte and bytes) and returns its offset.
std::uint32_t append_value(std::span<const std::uint8_t> value) {
  // The length is a single byte, so a longer value is cut to 255. `value` must not point into the
  // block itself, because growing may move it.
  CurrentSearchState& s = state();
  value = value.first(std::min<std::size_t>(value.size(), 255));
  while (s.used + 1 + value.size() > s.block.size()) s.block.resize(s.block.size() + kCurrentSearchGrowth, 0);
  // Example: with 426 bytes used and a value of 10, 437 bytes are needed, so the block grows to
  // 926; the value gets offset 426 and the next one 437.
  const auto at = static_cast<std::uint32_t>(s.used);
  s.block[s.used] = static_cast<std::uint8_t>(value.size());
  std::copy(value.begin(), value.end(), s.block.begin() + static_cast<std::ptrdiff_t>(s.used + 1));
  s.used += 1 + value.size();
  return at;
}

// ---- Reading a search format ----

struct FormatLines {
  std::vector<SearchLine> lines;
  std::vector<std::uint8_t> texts;  // a copy of part 1
};

// Checks the whole image before anything is installed and gives nullopt at the first thing that
// does not fit; callers need no bounds checks of their own on the result.
std::optional<FormatLines> read_search_format(std::span<const std::uint8_t> image) {
  if (image.size() < kSearchLinesOffset) return std::nullopt;
  if (image[appfile::kHdrKind] != appfile::kKindSearch) return std::nullopt;
  const std::size_t count = appfile::get16(image, kSearchCountOffset);
  if (count > static_cast<std::size_t>(kMaxSearchLines)) return std::nullopt;
  const std::size_t part0 = appfile::get16(image, appfile::kHdrPart0Offset);
  // The sizes are 32-bit fields of the image; adding them in 64 bits keeps a huge size from
  // wrapping round and passing the bounds checks below.
  const std::uint64_t part0_size = appfile::get32(image, appfile::kHdrPartSize0);
  const std::uint64_t part1_size = appfile::get32(image, appfile::kHdrPartSize0 + 4);
  const std::uint64_t part1 = part0 + part0_size;
  // The lines lie in part 0, and part 1 inside the image.
  if (part0 < kSearchLinesOffset || kSearchLinesOffset + kSearchLineSize * count > part1) return std::nullopt;
  if (part1 + part1_size > image.size()) return std::nullopt;

  FormatLines f;
  f.texts.assign(image.begin() + static_cast<std::ptrdiff_t>(part1),
                 image.begin() + static_cast<std::ptrdiff_t>(part1 + part1_size));
  for (std::size_t i = 0; i < count; ++i) {
    const SearchLine line = SearchLine::from_bytes(image.subspan(kSearchLinesOffset + kSearchLineSize * i));
    // Place 0 means the line has no text. Otherwise the length byte and the text must end inside
    // part 1: with 10 bytes of texts, place 4 and length 5 just fit, length 6 is refused.
    if (line.place != 0) {
      if (line.place >= f.texts.size()) return std::nullopt;
      if (line.place + 1 + std::size_t{f.texts[line.place]} > f.texts.size()) return std::nullopt;
    }
    f.lines.push_back(line);
  }
  return f;
}

std::string text_at(const std::vector<std::uint8_t>& texts, std::uint32_t place) {
  if (place == 0 || place >= texts.size()) return {};
  const std::size_t length = std::min<std::size_t>(texts[place], texts.size() - place - 1);
  return std::string(reinterpret_cast<const char*>(texts.data() + place + 1), length);
}

// The value a comparison line compares: the expanded text as a value of the line's field.
// Sets the line's numeric mark when the value is a number.
std::string comparison_value(SearchLine& line, const std::string& expanded) {
  // Only the field's description is needed here. It is copied out first, because set_text and
  // text_to_value below work on the same WorkingValue.
  field_value(kDescribeOnly, line.file, line.field);
  WorkingValue& wv = working_value();
  const int type = wv.descriptor.type;
  const int decimals = wv.descriptor.decimals;
  const std::size_t length = wv.descriptor.length;
  if (is_text_type(type)) return stored_form_of_text(expanded, line.file, type);
  // A picture has no comparable value. compare_with_field answers -1 for it, so ">=" and "<>" pass
  // while "<=" and "=" fail.
  if (type == kPicture) return {};
  wv.set_text(expanded);
  text_to_value(0);
  if (is_number_type(type)) {
    line.mode = static_cast<std::uint8_t>(line.mode | kSearchNumericValue);
    // The double is kept as 8 bytes, lowest first, whatever the machine's byte order; 1.0 becomes
    // six zero bytes, F0, 3F. compare_with_field puts them together in the same order.
    const auto bits = std::bit_cast<std::uint64_t>(wv.real);
    std::string out(8, '\0');
    for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<char>(bits >> (8 * i));
    return out;
  }
  // The remaining types are turned into the bytes a field of this type and length would hold, so
  // that compare_keys can set them against the stored field.
  std::vector<std::uint8_t> stored(length, 0);
  field_to_value(nullptr, 0, stored, type, decimals, false, false);
  return std::string(stored.begin(), stored.end());
}

// ---- Testing ----

// The field's value as the comparisons see it: its bytes as stored (a fixed text up to its
// NUL). Variables give their raw bytes.
std::string stored_field_value(int file, int field, int& type, int& decimals) {
  // A file with an open format is read straight from its record under the control block's lock.
  // When no control block can be had, the code falls through to field_value, as it does for
  // variables.
  if (is_file_format_number(file) && datafile::file_entry(file).format_block != 0) {
    datafile::FileControlBlock* cb = datafile::lock_file_control_block(file, false);
    if (cb != nullptr) {
      std::string out;
      if (field >= 1 && field <= cb->field_count) {
        datafile::settle_current_record(file);
        const datafile::FieldEntry& e = cb->field(field);
        type = e.type;
        decimals = e.subtype;
        std::span<const std::uint8_t> data = datafile::locate_record_field(*cb, field).data;
        // A fixed text is filled up behind its contents; without the cut "Ann" would compare as
        // shorter than a stored "Ann" followed by NULs, and "=" would fail.
        if (!e.variable && (type == kCharacter || type == kNational)) {
          data = data.first(static_cast<std::size_t>(std::find(data.begin(), data.end(), 0) - data.begin()));
        }
        // The bytes are copied while the control block is still locked, so the result does not
        // depend on the record after the unlock.
        out.assign(reinterpret_cast<const char*>(data.data()), data.size());
      } else {
        // A field number outside the format counts as an empty Character field, which is below any
        // search value that is not empty.
        type = kCharacter;
        decimals = 0;
      }
      datafile::unlock_file_control_block(file);
      return out;
    }
  }
  field_value(kRawBytes, file, field);
  type = working_value().descriptor.type;
  decimals = working_value().descriptor.decimals;
  return working_value().text;
}

// c: negative, 0 or positive as the search value is below, equal to or above the field's.
int compare_with_field(const SearchLine& line, std::span<const std::uint8_t> value) {
  // The numeric mark set by comparison_value chooses this way. The difference is judged at the
  // field's own decimals; a search value of 10 against a field of 12 gives a negative result.
  if (line.numeric()) {
    double search = 0;
    if (value.size() >= 8) {
      std::uint64_t bits = 0;
      for (int i = 7; i >= 0; --i) bits = (bits << 8) | value[static_cast<std::size_t>(i)];
      search = std::bit_cast<double>(bits);
    }
    field_value(kOwnType, line.file, line.field);
    const WorkingValue& wv = working_value();
    return support::real_sign(search - wv.real, wv.descriptor.decimals);
  }
  int type = 0;
  int decimals = 0;
  const std::string field = stored_field_value(line.file, line.field, type, decimals);
  if (type == kPicture) return -1;
  // Empty values are settled before compare_keys: two empty ones are equal, and an empty one is
  // below anything else.
  if (value.empty() && field.empty()) return 0;
  if (value.empty()) return -1;
  if (field.empty()) return 1;
  // Only the common length is compared as keys, then the shorter value is the lower one: "Ann"
  // against a field "Anna" ties over 3 characters and gives -1.
  const std::size_t shorter = std::min(value.size(), field.size());
  const int c = datafile::compare_keys(type, decimals, value, bytes_of(field), shorter);
  if (c != 0) return c;
  if (value.size() == field.size()) return 0;
  return value.size() < field.size() ? -1 : 1;
}

int field_text_position(const SearchLine& line, std::span<const std::uint8_t> value) {
  field_value(kAsText, line.file, line.field);
  return text_position(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
}

bool comparison_fails(const SearchLine& line, std::span<const std::uint8_t> value) {
  // The sign is that of the search value against the field, so ">=" fails on a positive result: a
  // limit of 10 fails a field of 8. A mode not listed fails too. An empty text gives position 0,
  // which fails both contains and begins-with.
  const int mode = line.search_mode();
  switch (mode) {
    case kSearchAtLeast: return compare_with_field(line, value) > 0;
    case kSearchAtMost: return compare_with_field(line, value) < 0;
    case kSearchNotEqual: return compare_with_field(line, value) == 0;
    case kSearchEqual: return compare_with_field(line, value) != 0;
    case kSearchContains: return field_text_position(line, value) == 0;
    case kSearchBeginsWith: return field_text_position(line, value) != 1;
    default: return true;
  }
}

bool calculation_is_zero(std::span<const std::uint8_t> value) {
  const std::string_view calc(reinterpret_cast<const char*>(value.data()), value.size());
  std::size_t end = calc.size();
  // The calculation runs afresh at each test and so sees the records current at that moment. A
  // result of 0 means the condition is not met.
  evaluate_calculation(0, 0, calc, 0, end);
  return working_value().real == 0;
}

}  // namespace

support::ServiceSlot<SearchFormatChoice> search_format_choice{"calc.search_format_choice"};

CurrentSearchState& current_search_state() { return state(); }

void reset_current_search_state() { state() = CurrentSearchState{}; }

bool CurrentSearchRecordTest::current_records_pass() { return test_current_search(); }
std::span<const std::uint8_t> CurrentSearchRecordTest::installed_block() { return current_search_block(); }

// ---- Search lines ----

void normalize_search_lines(std::vector<SearchLine>& lines, std::vector<std::uint8_t>* texts) {
  if (lines.size() > static_cast<std::size_t>(kMaxSearchLines)) lines.resize(kMaxSearchLines);
  for (SearchLine& l : lines) {
    if (l.search_mode() < kSearchCalculation && l.field == 0) l.mode = kSearchEmpty;
  }
  // The texts of the empty lines leave the text area; a text another line still names stays.
  if (texts != nullptr) {
    // The line's own place is cleared before looking for sharers, or it would find itself. When
    // two empty lines name one text, the first leaves it because the second still names it, and
    // the second removes it.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::uint32_t at = lines[i].place;
      if (lines[i].mode != kSearchEmpty || at == 0) continue;
      lines[i].place = 0;
      if (at >= texts->size()) continue;
      const bool shared = std::any_of(lines.begin(), lines.end(), [&](const SearchLine& o) { return o.place == at; });
      if (shared) continue;
      // A text of 5 characters at place 10 takes 6 bytes with its length byte, so after the
      // removal place 16 becomes 10. The limit keeps a wrong length from erasing past the end.
      const std::size_t removed = std::min<std::size_t>(std::size_t{(*texts)[at]} + 1, texts->size() - at);
      texts->erase(texts->begin() + at, texts->begin() + static_cast<std::ptrdiff_t>(at + removed));
      for (SearchLine& o : lines) {
        if (o.place > at) o.place -= static_cast<std::uint32_t>(removed);
      }
    }
  }
  std::vector<std::pair<SearchLine, std::size_t>> kept;  // with the line number before sorting
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].mode != kSearchEmpty) kept.emplace_back(lines[i], i);
  }
  // The former line number comes last in the key, so lines alike in the rest keep their order
  // although std::sort alone does not promise it.
  const auto key = [](const std::pair<SearchLine, std::size_t>& p) {
    const SearchLine& l = p.first;
    const bool calc = l.search_mode() == kSearchCalculation;
    return std::make_tuple(calc ? 255 : l.file, calc ? 255 : l.field, l.mode, p.second);
  };
  // AND and OR lines stay where they are and only the lines between them are sorted. The test
  // needs one field's lines side by side: with "town = A, name = B, town = C" unsorted, town would
  // have to equal both A and C.
  auto group = kept.begin();
  while (group != kept.end()) {
    auto end = std::find_if(group, kept.end(), [](const auto& p) { return is_separator(p.first.search_mode()); });
    std::sort(group, end, [&](const auto& a, const auto& b) { return key(a) < key(b); });
    group = end == kept.end() ? end : end + 1;
  }
  lines.clear();
  for (const auto& p : kept) lines.push_back(p.first);
}

// ---- Installing ----

void free_current_search() {
  state().block.clear();
  state().used = 0;
}

bool current_search_installed() { return !state().block.empty(); }

std::span<const std::uint8_t> current_search_block() { return state().block; }

void set_current_search_from_calculation(std::string_view compiled) {
  new_block();
  CurrentSearchState& s = state();
  // A single line leaves the other slots unused, so the value starts at 34 instead of behind them.
  // With at most 240 bytes of token form it ends by 275, inside the first 426.
  s.used = kCalculationSearchValue;
  SearchLine line;
  line.mode = kSearchCalculation;
  line.place = append_value(bytes_of(compiled));
  put_line(0, line);
  put_count(1);
}

bool set_current_search_from_format(std::span<const std::uint8_t> image) {
  // The old search goes before the new image is checked, so a refused format leaves no search at
  // all rather than the previous one.
  free_current_search();
  std::optional<FormatLines> f = read_search_format(image);
  if (!f) {
    support::show_error(texts::kTextBadInformationPointer);
    return false;
  }
  new_block();
  normalize_search_lines(f->lines, &f->texts);
  // Once set it stays set: in "A OR B AND C" the lines of C get no index number although they
  // follow the last AND.
  bool after_or = false;
  for (std::size_t i = 0; i < f->lines.size(); ++i) {
    SearchLine line = f->lines[i];
    const int mode = line.search_mode();
    line.index = 0;
    if (is_separator(mode)) {
      // Only lines after the last AND or OR, and none after an OR, can guide an index.
      for (std::size_t j = 0; j < i; ++j) state().block[kSearchLinesOffset + kSearchLineSize * j + 3] = 0;
      if (mode == kSearchOr) after_or = true;
    } else if ((mode == kSearchAtLeast || mode == kSearchAtMost || mode == kSearchEqual) && !after_or) {
      line.index = static_cast<std::uint8_t>(datafile::index_number_of_field(line.file, line.field));
    }
    if (line.place != 0) {
      const std::string text = text_at(f->texts, line.place);
      std::string value;
      // Calculations in brackets are worked out here, once, and their results stay fixed until the
      // next install. The text of a calculation line is stored as it is and evaluated later by the
      // test.
      if (mode == kSearchContains || mode == kSearchBeginsWith) {
        value = expanded_bracket_text(text);
      } else if (mode >= kSearchAtLeast && mode <= kSearchEqual) {
        value = comparison_value(line, expanded_bracket_text(text));
      } else {
        value = text;
      }
      line.place = append_value(bytes_of(value));
    }
    // The line is written only now because comparison_value may have set its numeric mark and
    // append_value has given it a new place; the old place pointed into the format's texts.
    put_line(i, line);
  }
  put_count(f->lines.size());
  return true;
}

bool set_current_search() {
  free_current_search();
  const std::uint16_t first_block = search_format_choice().current_search_format();
  if (first_block == 0) return false;
  // `use` must outlive the call below, which reads the image through a span; what the search needs
  // is copied into the block before `use` ends.
  appfile::FormatUse use(first_block);
  return set_current_search_from_format(use.image());
}

// ---- Testing ----

int text_position(std::string_view text) {
  // An empty string would be found at position 1, and an empty begins-with text would then match
  // any value.
  if (text.empty()) return 0;
  const std::string value = working_value().full_text();
  // The search goes byte for byte, so capitals and small letters differ. "ster" in "Amsterdam"
  // gives 3.
  const std::size_t at = value.find(text);
  return at == std::string::npos ? 0 : static_cast<int>(at + 1);
}

bool test_current_search() {
  if (state().block.empty()) return true;
  // The span looks into the state's vector, so nothing called in the loop may install or free a
  // search.
  const std::span<const std::uint8_t> block = state().block;
  const int count = datafile::search_line_count(block);

  // `failed` is the result so far. `pending` means that the current field has had "=", contains or
  // begins-with lines but none of them has matched yet.
  bool failed = false;
  bool pending = false;
  int skip = 0;  // 1 the rest of the field's lines, 9 up to the next AND, 10 up to the next OR
  bool have_field = false;
  int file = 0;
  int field = 0;
  for (int i = 0; i < count; ++i) {
    const SearchLine line = *datafile::search_line(block, i);
    const int mode = line.search_mode();
    const std::span<const std::uint8_t> value = datafile::search_value(block, line);
    if (is_separator(mode)) {
      if (pending) failed = true;
      pending = false;
      if (skip == 1) skip = 0;
      if (skip == 0) {
        // A failed result stays failed through further ANDs, and a passed one stays passed through
        // further ORs, so the groups up to the next other separator are skipped. In "A AND B OR C"
        // with A failing, B is not tested and C decides.
        if (failed && mode == kSearchAnd) skip = kSearchOr;
        else if (!failed && mode == kSearchOr) skip = kSearchAnd;
      } else if (skip == mode) {
        skip = 0;
      }
      // The next group starts with a clean result, since here the result so far can no longer
      // change what it decides. While skipping goes on, `failed` is kept, as it is the answer if
      // no fitting separator follows.
      if (skip == 0) {
        failed = false;
        have_field = false;
      }
      continue;
    }
    if (skip == kSearchAnd || skip == kSearchOr) continue;
    if (mode == kSearchCalculation) {
      if (pending) failed = true;
      else if (calculation_is_zero(value)) failed = true;
      continue;
    }
    // A change of field closes the one before it: alternatives that are still pending have had
    // their last chance. It also ends the skipping of the former field's remaining lines.
    if (!have_field || line.file != file || line.field != field) {
      if (pending) failed = true;
      have_field = true;
      file = line.file;
      field = line.field;
      pending = false;
      skip = 0;
    }
    // After one matching alternative the field's other lines are passed over, so lines that must
    // pass have to stand before the alternatives.
    if (skip == 1 || failed) continue;
    const bool fails = comparison_fails(line, value);
    const bool alternative = mode == kSearchEqual || mode == kSearchContains || mode == kSearchBeginsWith;
    if (fails) {
      // For "town = A" and "town = B" with B in the record, the first line only sets `pending`;
      // the second clears it and the field passes.
      if (alternative) pending = true;
      else failed = true;
    } else if (alternative) {
      pending = false;
      skip = 1;
    }
  }
  // No separator follows the last group, so its last field is closed here.
  if (pending) failed = true;
  return !failed;
}

}  // namespace z5::calc
