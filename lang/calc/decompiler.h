// The token form of a calculation turned back into text.
//
// Function names come back in lower case followed by "(", field references as the fields'
// names, literals as their characters with the national decimal character for the point, and
// no blanks are added: the text compiles to the same bytes again. The walk goes token by
// token, so a field byte or a string character that happens to be "]" or 0 does not end it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace z5::calc {

// Turns bytes [start, end) back into text, stopping early at a 0 token or a "]" token;
// `stopped` (when given) receives where the walk stopped.
std::string decompile_calculation(std::string_view compiled, std::size_t start, std::size_t end,
                                  std::size_t* stopped = nullptr);
inline std::string decompile_calculation(std::string_view compiled) {
  return decompile_calculation(compiled, 0, compiled.size());
}
// Bracket mode: the text outside the calculations is copied, each "[tokens]" becomes
// "[text]", "[[" stays "[[".
std::string decompile_bracket_text(std::string_view compiled);

}  // namespace z5::calc
