/*
 * Turns field and variable names into (file, field) pairs and back, and packs comma-separated
 * names into a list of three-byte items. A name with a leading "#" goes to parse_variable_name,
 * other names to search_file_fields; in the other direction, files up to 99 are looked up in a
 * format and higher ones go to describe_special_variable. Format lookups work on a copy made by
 * file_format_fields. Calls share special_variables_state: the file matched last decides where the
 * next search begins, and describing a number variable can change its remembered decimals.
 */
#include "lang/calc/field_names.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/appfile/format_cache.h"
#include "core/appfile/format_parts.h"
#include "core/appfile/layout.h"
#include "core/datafile/control_block.h"
#include "core/datafile/file_header.h"
#include "core/support/texts.h"
#include "lang/calc/special_variables.h"
#include "lang/calc/working_value.h"
#include "resources/text_names.h"

namespace z5::calc {

namespace {

// The name search sees only this many characters of the attribute list, so an entry resolves only
// if its closing "+" lies within them; list_entry reads the uncut text.
constexpr std::size_t kAttributeNamesSearched = 80;
// With the leading "#" this makes 15 characters, the same as kMaxFieldName.
constexpr std::size_t kMaxEntryName = 14;

std::string resource_text(int number) { return support::get_resource_text(number); }

// The k-th entry (from 0) of a "+"-ended list.
std::string list_entry(const std::string& list, int k) {
  // In "A+B+C+" entry 1 starts at 2 and ends before the "+" at 3, giving "B". A k past the last
  // entry gives the empty text.
  std::size_t at = 0;
  for (int i = 0; i < k; ++i) {
    const std::size_t plus = list.find('+', at);
    if (plus == std::string::npos) return {};
    at = plus + 1;
  }
  const std::size_t end = list.find('+', at);
  return list.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The fields of a file format as the name search and the descriptors see them. Read while
// the format is in use and copied out, so nothing points into the cache afterwards.
struct FormatFields {
  // Field j is at index j - 1; fields without a name keep their place, so the numbering stays that
  // of the format.
  std::vector<FieldDescriptor> descriptors;
  std::vector<std::uint8_t> part1;

  // The field's name (at most 15 characters), or nothing when it has none or it does not lie
  // inside part 1.
  std::optional<std::string> name(int field) const {
    // Throws for a field outside 1 to the number of descriptors, so callers check the range first.
    const FieldDescriptor& d = descriptors.at(static_cast<std::size_t>(field - 1));
    if (!d.has_name()) return std::nullopt;
    const auto at = static_cast<std::size_t>(d.name_reference);
    if (at >= part1.size()) return std::nullopt;
    // A name is stored as a length byte followed by its characters. The length is held to what
    // part 1 still has: with 20 bytes, a name at 15 and a length byte of 9, only 4 characters are
    // taken.
    const std::size_t length = std::min<std::size_t>(part1[at], part1.size() - at - 1);
    std::string n(reinterpret_cast<const char*>(part1.data() + at + 1), length);
    if (n.size() > kMaxFieldName) n.resize(kMaxFieldName);
    return n;
  }
};

std::optional<FormatFields> file_format_fields(int file) {
  // Nothing is returned when there is no such format, while a format too short to hold a field
  // count gives an empty set of fields.
  if (!is_file_format_number(file)) return std::nullopt;
  const datafile::FileEntry& entry = datafile::file_entry(file);
  if (entry.format_block == 0) return std::nullopt;
  appfile::FormatUse use(entry.format_block);
  const std::vector<std::uint8_t>& image = use.image();
  FormatFields f;
  if (image.size() < datafile::kFmtFieldCount + 2) return f;
  // A format without the area between its header and part 0 (one just added) has no fields.
  const bool has_count = appfile::FormatHeader::read(image).part0_offset >= datafile::kFmtFieldCount + 2;
  // The count is stored low byte first: bytes 44 and 1 give 44 + 256 = 300.
  const int count = has_count ? image[datafile::kFmtFieldCount] | image[datafile::kFmtFieldCount + 1] << 8 : 0;
  for (int j = 1; j <= count; ++j) {
    // j counts from 1, so field 1 lies one entry size after kFmtFieldBase, not at it.
    const std::size_t at = datafile::kFmtFieldBase + datafile::kFmtFieldSize * static_cast<std::size_t>(j);
    // A field table that runs past the format ends where the format does.
    if (at + FieldDescriptor::kSize > image.size()) break;
    f.descriptors.push_back(FieldDescriptor::from_bytes(std::span<const std::uint8_t>(image).subspan(at)));
  }
  const std::span<const std::uint8_t> part1 = appfile::format_part(std::span<const std::uint8_t>(image), 1);
  f.part1.assign(part1.begin(), part1.end());
  return f;
}

int field_count_of(const FormatFields& f) { return static_cast<int>(f.descriptors.size()); }

NameResolution search_file_fields(const std::string& name) {
  SpecialVariablesState& s = special_variables_state();
  const int highest = datafile::highest_file_number();
  if (highest < 1) return {texts::kTextFieldNameNotFound, 0, 0};
  // A remembered file that is 0 or above the present highest number falls back to file 1.
  int file = (s.last_hit_file < 1 || s.last_hit_file > highest) ? 1 : s.last_hit_file;
  // Visits each file number once, wrapping at the end: with 5 files and the last match in 3, the
  // order is 3, 4, 5, 1, 2.
  for (int visited = 0; visited < highest; ++visited, file = file == highest ? 1 : file + 1) {
    const std::optional<FormatFields> fields = file_format_fields(file);
    if (!fields) continue;
    for (int j = 1; j <= field_count_of(*fields); ++j) {
      const std::optional<std::string> field_name = fields->name(j);
      if (field_name && *field_name == name) {
        // When two files have a field of the same name, this makes the result depend on the search
        // before it: the file matched last is tried first.
        s.last_hit_file = file;
        return {0, file, j};
      }
    }
  }
  return {texts::kTextFieldNameNotFound, 0, 0};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The rest of a "#" name (the "#" dropped): file and field, field 0 when not found.
NameResolution parse_variable_name(const std::string& rest) {
  const SpecialVariablesState& s = special_variables_state();
  // Field 0 stands for "not found" until a branch sets it, so each failing path simply leaves it
  // alone and the test at the end turns it into the error.
  NameResolution r{0, kSpecialFile, 0};
  const std::size_t n = rest.size();
  if (n == 0) {
    // A bare "#" names nothing (a search for the empty text would find the first entry).
  } else if (is_digit(rest[0])) {
    // At most two digits are taken as the number; in "123" the third one fits no suffix form and
    // the name is rejected.
    const std::size_t k = n >= 2 && is_digit(rest[1]) ? 2 : 1;
    int number = std::stoi(rest.substr(0, k));
    if (n == k) {
      // The number alone.
    } else if (n == k + 1 && rest[k] == 'F') {
      r.file = kFloatingDecimalsFile;
    } else if ((n == k + 2 || n == k + 3) && rest[k] == 'D') {
      // "12D3" gives field 12 in file 101 + 3 = 104, whereas "12D16" is rejected because 15 is the
      // highest. The digit test comes first, as std::stoi would throw on text that does not start
      // with a number.
      const std::string digits = rest.substr(k + 1);
      if (std::all_of(digits.begin(), digits.end(), is_digit) && std::stoi(digits) <= kMaxFixedDecimals) {
        r.file = kFixedDecimalsFile + std::stoi(digits);
      } else {
        number = 0;
      }
    } else {
      number = 0;
    }
    // Rejects 0 and 61-99, which would otherwise run into the codes of other variables.
    if (number >= kFirstNumberVariable && number <= kLastNumberVariable) r.field = number;
  } else if (n == 1) {
    // The position in s.letters selects the code: 0-3 give 61-64 and 4-6 give 100-102. Position 3
    // alone therefore means the first string variable. describe_special_variable relies on the
    // same order.
    const std::size_t p = s.letters.find(rest[0]);
    if (p != std::string::npos && p < 4) r.field = 61 + static_cast<int>(p);
    else if (p != std::string::npos && p < 7) r.field = 96 + static_cast<int>(p);
  } else if (n == 2 && s.letters.size() > 3 && rest[0] == s.letters[3] && rest[1] >= '1' && rest[1] <= '5') {
    r.field = 63 + (rest[1] - '0');
  } else {
    // The added "+" demands that the match reach the end of an entry, so the mere beginning of a
    // longer entry does not count as that entry.
    const std::string key = rest + "+";
    const std::string lists[2] = {resource_text(texts::kTextAttributeNames).substr(0, kAttributeNamesSearched),
                                  resource_text(texts::kTextEventNames)};
    const int bases[2] = {kListMaximum, kEventBefore};
    for (int i = 0; i < 2; ++i) {
      const std::size_t at = lists[i].find(key);
      if (at == std::string::npos) continue;
      // The number of "+" before the match is the entry's index: two of them in the event list
      // give 69 + 2 = 71. The order of the resource texts must thus follow the codes in
      // SpecialVariableCode.
      r.field = bases[i] + static_cast<int>(std::count(lists[i].begin(), lists[i].begin() + static_cast<std::ptrdiff_t>(at), '+'));
      break;
    }
  }
  if (r.field <= 0) return {texts::kTextFieldNameNotFound, 0, 0};
  return r;
}

std::string cut(std::string text, int max_length) {
  if (max_length < 0) max_length = 0;
  if (text.size() > static_cast<std::size_t>(max_length)) text.resize(static_cast<std::size_t>(max_length));
  return text;
}

}  // namespace

int last_hit_file() { return special_variables_state().last_hit_file; }

NameResolution resolve_field_name(std::string_view given) {
  std::string name(given.substr(0, 255));
  // Done before the search because the comparison in search_file_fields is exact.
  std::replace(name.begin(), name.end(), ' ', '_');
  if (name.empty() || name[0] != '#') return search_file_fields(name);
  // field_name_of_reference yields this text for a field it cannot find; accepting it here lets
  // such a name be compiled again without an error.
  if (name == "#???") return {0, kSpecialFile, kUnknownVariable};
  return parse_variable_name(name.substr(1));
}

VariableDescription describe_special_variable(int file, int field, int max_length) {
  SpecialVariablesState& s = special_variables_state();
  VariableDescription v;
  // Stays as the name for a code that none of the branches below covers.
  v.name = "#??";
  const SpecialVariableType shape = special_variable_type(field);
  v.descriptor = FieldDescriptor{shape.type, shape.decimals, shape.field_length, 0, 0};
  FieldDescriptor& d = v.descriptor;
  auto letter = [&](std::size_t i) { return std::string(1, i < s.letters.size() ? s.letters[i] : '?'); };
  if (field >= kFirstNumberVariable && field <= kLastNumberVariable) {
    v.name = "#" + std::to_string(field);
    // A reference into the shared state, so the assignment below outlasts this call.
    std::uint8_t& remembered = s.number_decimals[static_cast<std::size_t>(field - 1)];
    if (file == kFloatingDecimalsFile) {
      v.name += "F";
    } else if (file >= kFixedDecimalsFile && file <= kLastFixedDecimalsFile) {
      v.name += "D" + std::to_string(file - kFixedDecimalsFile);
    }
    // Describing #5 through file 103 gives "#5D2" and remembers 2 decimals; a later call through
    // file 100 gives "#5" and still reports 2. Asking for a descriptor thus has a side effect, and
    // the update must come before d.decimals is set.
    if (is_number_variable_file(file)) remembered = static_cast<std::uint8_t>(decimals_of_variable_file(file));
    d.decimals = remembered;
  } else if (field >= kPageNumber && field <= kToday) {
    v.name = "#" + letter(static_cast<std::size_t>(field - kPageNumber));
  } else if (field >= kFirstStringVariable && field <= kLastStringVariable) {
    v.name = "#" + letter(3) + std::to_string(field - kFirstStringVariable + 1);
    d.type = kCharacter;
  } else if (field >= kTimeOfDay && field <= kListLine) {
    v.name = "#" + letter(static_cast<std::size_t>(4 + field - kTimeOfDay));
  } else if (field >= kEventBefore && field <= kEventToTop) {
    v.name = "#" + list_entry(resource_text(texts::kTextEventNames), field - kEventBefore).substr(0, kMaxEntryName);
  } else if (field >= kListMaximum && field <= kTopWindow) {
    v.name = "#" + list_entry(resource_text(texts::kTextAttributeNames), field - kListMaximum).substr(0, kMaxEntryName);
  } else if (field == kUnknownVariable) {
    v.name = "#???";
  }
  v.name = cut(std::move(v.name), max_length);
  return v;
}

std::string field_name_of_reference(int file, int field, int max_length) {
  if (field == 0) return {};
  // Takes in the number-variable files as well, so their D and F suffixes appear in the name.
  if (file > kLastFileFormat) return describe_special_variable(file, field, max_length).name;
  std::string name = "#???";
  if (const std::optional<FormatFields> fields = file_format_fields(file)) {
    if (field >= 1 && field <= field_count_of(*fields)) {
      if (const std::optional<std::string> n = fields->name(field)) name = *n;
    }
  }
  return cut(std::move(name), max_length);
}

int file_field_count(int file) {
  // Fields without a name are counted too, so this can exceed the size of named_fields_of_file.
  const std::optional<FormatFields> fields = file_format_fields(file);
  return fields ? field_count_of(*fields) : 0;
}

FieldDescriptor get_field_descriptor(int file, int field) {
  if (file < 1 || field < 1) return FieldDescriptor::missing();
  if (file >= kSpecialFile) return describe_special_variable(file, field, 255).descriptor;
  if (const std::optional<FormatFields> fields = file_format_fields(file)) {
    // A field without a name is reported as missing even though its descriptor exists.
    if (field <= field_count_of(*fields) && fields->name(field)) {
      return fields->descriptors[static_cast<std::size_t>(field - 1)];
    }
  }
  return FieldDescriptor::missing();
}

std::vector<std::string> named_fields_of_file(int file) {
  std::vector<std::string> names;
  if (const std::optional<FormatFields> fields = file_format_fields(file)) {
    // Skipped fields leave no gap, so a position in the result is not a field number.
    for (int j = 1; j <= field_count_of(*fields); ++j)
      if (std::optional<std::string> n = fields->name(j)) names.push_back(std::move(*n));
  }
  return names;
}

// ---- Compiled field-name lists ----

int compile_field_name_list(std::string& text) {
  // Names are read from a copy and `text` is replaced only at the end, so a return on a malformed
  // list leaves it as it was.
  const std::string source = text;
  WorkingValue& wv = working_value();
  std::string result;
  int error = 0;
  int names = 0;
  std::size_t start = 0;
  // start may equal the size so that a trailing comma is caught: "A," reaches start 2 with an
  // empty name and fails as a misplaced comma. An empty text compiles to an empty list.
  while (!source.empty() && start <= source.size()) {
    std::size_t end = source.find(',', start);
    if (end == std::string::npos) end = source.size();
    // Positions count the characters from 1: the one before the name and the one after it.
    const CharacterRange range{static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(end + 1)};
    ++names;
    int fault = 0;
    // These faults end the compilation at once, unlike an unknown name, which is noted while the
    // loop goes on.
    if (names > kMaxListNames) fault = texts::kTextTooManyNames;
    else if (end == start) fault = texts::kTextCommaInWrongPlace;
    else if (end - start > static_cast<std::size_t>(kMaxFieldName)) fault = texts::kTextNameTooLong;
    if (fault != 0) {
      wv.error_range = range;
      return fault;
    }
    std::string name = source.substr(start, end - start);
    support::string_upper(name);
    NameResolution r = resolve_field_name(name);
    if (r.error != 0) {
      // Only the first unknown name sets the error and its range.
      if (error == 0) {
        error = texts::kTextFieldNameNotFound;
        wv.error_range = range;
      }
      r = {0, kSpecialFile, kUnknownVariable};
    }
    if (!result.empty()) result += ',';
    // An item is the mark, 128 + file, and the field: #5D2, file 103 and field 5, becomes "+",
    // 231, 5.
    const std::array<std::uint8_t, 2> ref = r.ref().to_compiled();
    result += static_cast<char>(kListItemMark);
    result += static_cast<char>(ref[0]);
    result += static_cast<char>(ref[1]);
    start = end + 1;
    if (end == source.size()) break;
  }
  text = std::move(result);
  return error;
}

int decompile_field_name_list(std::string& text) {
  const std::string source = text;
  std::string result;
  auto add = [&](const std::string& name) {
    const std::size_t needed = result.size() + (result.empty() ? 0 : 1) + name.size();
    // Leaves out just this name; a shorter one after it can still be added if it fits.
    if (needed > static_cast<std::size_t>(kMaxDecompiledList)) return;
    if (!result.empty()) result += ',';
    result += name;
  };
  std::size_t start = 0;
  while (start < source.size()) {
    std::size_t end = start;
    // A comma two bytes after a "+" is an item's field byte (field 44), not a separator.
    while (end < source.size() && !(source[end] == ',' && !(end >= start + 2 && source[end - 2] == '+'))) ++end;
    std::string item = source.substr(start, std::min<std::size_t>(end - start, 7));
    // Anything that is not a compiled item passes through as plain text, cut to 7 bytes above.
    if (!item.empty() && static_cast<std::uint8_t>(item[0]) == kListItemMark && item.size() >= 3) {
      const FieldRef ref = FieldRef::from_compiled(static_cast<std::uint8_t>(item[1]), static_cast<std::uint8_t>(item[2]));
      add(field_name_of_reference(ref.file, ref.field, kMaxFieldName));
    } else {
      add(item);
    }
    start = end + 1;
  }
  text = std::move(result);
  return 0;
}

int convert_field_name_list(std::string& text, bool decompile) {
  return decompile ? decompile_field_name_list(text) : compile_field_name_list(text);
}

}  // namespace z5::calc
