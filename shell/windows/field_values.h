// The rules by which a user window shows its fields' values: display patterns of calculated
// entry fields, the numbers behind check boxes and radio buttons, the justification of entry
// fields, and the texts of text objects with their calculations' values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace z5::windows {

// An entry field shows at most this many characters of a value or a pattern.
inline constexpr std::size_t kLongestShownText = 240;
// A text object's expansion may not pass this many bytes.
inline constexpr std::size_t kLongestPaintedText = 24999;
// The mark that opens a calculation in a stored text object.
inline constexpr char kCalculationMark = 31;

// The text shown for the value text `value` through the display pattern `pattern`. A pattern
// "d/a=x/b=y/" shows x for the value a, y for b and d for any other value; one that begins
// with "/" shows the value itself for the values it does not list.
std::string display_pattern_text(std::string_view pattern, std::string_view value);

// The whole number a check box or radio button reads from its field's value: below 0 counts
// as -1 (so a negative value checks a check box), above 200 as 200, otherwise the value with
// its fraction cut off (0.9 leaves a check box clear, as a field holding "almost 1" is not 1).
int choice_number(double value);
constexpr bool check_box_checked(int number) { return number != 0; }
// `position` counts the radio buttons of the group from 0 for its first.
constexpr bool radio_button_checked(int number, int position) { return number == position; }

// The edit style's justification (0 left, 1 centred, 2 right) of an entry field whose stored
// justification nibble is `stored` (0 left, 1 right, 2 centred).
constexpr int entry_field_justification(int stored) {
  return stored == 1 ? 2 : stored == 2 ? 1 : 0;
}

// A text object's stored text with its calculations' values: bytes before a calculation mark
// are copied, a mark followed by "[" gives "[", otherwise the compiled calculation after the
// mark (at most 240 bytes, up to its "]" token) is evaluated as a whole and its value's text
// taken. The calculation is walked token by token, so a field byte that is "]" does not end
// it. `too_long` is set when the expansion would pass kLongestPaintedText; the text is then
// cut there.
struct ExpandedText {
  std::string text;
  bool too_long = false;
};
ExpandedText expand_text_object(std::string_view stored);

}  // namespace z5::windows
