/*
 * Splits an execute string into commands in one forward pass, copying names and parameters out of
 * the bytes. Any malformed part discards what was read before it, so the caller gets the whole
 * list or nullopt.
 */
#include "exchange/dde/execute_string.h"

#include <cstdint>

namespace z5::exchange::dde {
namespace {

bool is_letter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 128 && c <= 254); }

// Windows-1252 upper-casing of a letter: a-z, and the accented small letters (except 0xDF
// and 0xF7, which have no capital here).
std::uint8_t upper(std::uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<std::uint8_t>(c - 32);
  // These three stand 16 above their capitals, not 32: 0x9A becomes 0x8A.
  if (c == 0x9A || c == 0x9C || c == 0x9E) return static_cast<std::uint8_t>(c - 16);
  return c;
}

}  // namespace

// For [Open("a,b",c)] the result is OPEN with the parameters "a,b", quotes included, and c. Text
// outside brackets is skipped, so a string without "[" gives an empty list, not nullopt.
std::optional<std::vector<ExecuteCommand>> parse_execute_string(std::span<const std::uint8_t> bytes) {
  std::size_t end = 0;
  while (end < bytes.size() && bytes[end] != 0) ++end;
  if (end > kMaxExecuteLength) return std::nullopt;
  std::vector<ExecuteCommand> out;
  std::size_t pos = 0;
  for (;;) {
    while (pos < end && bytes[pos] != '[') ++pos;
    if (pos >= end) break;
    ++pos;
    ExecuteCommand cmd;
    while (pos < end && is_letter(bytes[pos]) && cmd.name.size() < kMaxParameterLength) {
      cmd.name.push_back(static_cast<char>(upper(bytes[pos])));
      ++pos;
    }
    // A name of more than 255 letters fails here too, as the loop stops with a letter next.
    if (cmd.name.empty() || pos >= end || (bytes[pos] != '(' && bytes[pos] != ']')) return std::nullopt;
    if (bytes[pos] == '(') {
      // Parameters until the ")" that closes the list.
      for (;;) {
        ++pos;  // over "(" or ","
        std::string text;
        std::uint8_t quote = 0;
        while (pos < end) {
          const std::uint8_t c = bytes[pos];
          if (quote != 0) {
            // The other quote character inside a run is ordinary text.
            if (c == quote) quote = 0;
          } else if (c == '"' || c == '\'') {
            quote = c;
          } else if (c == ',' || c == ')') {
            break;
          }
          if (text.size() >= kMaxParameterLength) return std::nullopt;
          text.push_back(static_cast<char>(c));
          ++pos;
        }
        // An unclosed quote also ends here, having swallowed the rest.
        if (pos >= end) return std::nullopt;
        // "Name()" has no parameter at all.
        if (!(text.empty() && cmd.parameters.empty() && bytes[pos] == ')')) cmd.parameters.push_back(std::move(text));
        if (bytes[pos] == ')') break;
      }
      ++pos;
    }
    if (out.size() >= kMaxExecuteCommands) return std::nullopt;
    out.push_back(std::move(cmd));
  }
  return out;
}

}  // namespace z5::exchange::dde
