// Field and variable names in both directions, FieldDescriptors, and compiled field-name
// lists.
//
// A field name is searched over the application's file formats, starting at the file that
// matched last; a name beginning with "#" names a variable (#1-#60 with their display
// suffixes D and F, the one-letter variables, #S1-#S5, the list and window attributes and the
// event tests).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lang/calc/field_ref.h"
#include "resources/text_names.h"

namespace z5::calc {

inline constexpr int kMaxFieldName = 15;
inline constexpr int kMaxListNames = 20;
inline constexpr int kMaxDecompiledList = 240;
// The lead byte of an item of a compiled field-name list.
inline constexpr std::uint8_t kListItemMark = '+';

struct NameResolution {
  int error = 0;  // 0 or texts::kTextFieldNameNotFound
  int file = 0;
  int field = 0;
  FieldRef ref() const { return {static_cast<std::uint16_t>(file), static_cast<std::uint16_t>(field)}; }
};

// A name of up to 255 characters; blanks stand for underscores. Names come in capitals: the
// comparison does not fold case.
NameResolution resolve_field_name(std::string_view name);
// The name of a FieldRef, cut to `max_length`; "#???" for a field that does not exist and
// the empty name for field 0.
std::string field_name_of_reference(int file, int field, int max_length = kMaxFieldName);
inline std::string field_name_of_reference(FieldRef ref, int max_length = kMaxFieldName) {
  return field_name_of_reference(ref.file, ref.field, max_length);
}
FieldDescriptor get_field_descriptor(int file, int field);
// The number of fields file format `file` has (0 when there is no such format).
int file_field_count(int file);
// The names of a file format's fields in field order (at most 15 characters each), the fields
// without a name left out; empty for a number that has no file format.
std::vector<std::string> named_fields_of_file(int file);

struct VariableDescription {
  std::string name;
  FieldDescriptor descriptor;
};
// For file numbers of 100 and more.
VariableDescription describe_special_variable(int file, int field, int max_length);

// Compiles the comma-separated names in `text` (the TextBuffer's text) into a compiled
// field-name list, or (decompile) turns such a list back into names, in place. On an error
// the offending name's character range is left in the WorkingValue's error_range. Returns 0
// or the error.
int convert_field_name_list(std::string& text, bool decompile);
int compile_field_name_list(std::string& text);
int decompile_field_name_list(std::string& text);

// The file that the last field-name search matched (0 none).
int last_hit_file();

}  // namespace z5::calc
