// Turning the token form back into text, token by token.
#include "lang/calc/decompiler.h"

#include <cstdint>

#include "core/support/numbers.h"
#include "core/support/texts.h"
#include "lang/calc/compiler.h"
#include "lang/calc/field_names.h"

namespace z5::calc {

namespace {

// The operator table: token k is its characters 2k+1 and 2k+2, a blank second character
// meaning a one-character operator.
constexpr std::string_view kOperatorTable = "  + - * / ( ) > < <>= >=<=& | + + + + , ";

std::string_view operator_text(int token) {
  std::string_view two = kOperatorTable.substr(static_cast<std::size_t>(token) * 2, 2);
  return two[1] == ' ' ? two.substr(0, 1) : two;
}

// The character a number literal's point comes back as. The national decimal character
// serves unless the compiler would read it as something else (a comma always separates
// parameters), in which case the point stays, which the compiler also reads.
char decimal_for_text() {
  char national = support::decimal_character();
  switch (national) {
    case ',': case '+': case '-': case '*': case '/': case '(': case ')': case '>': case '<':
    case '=': case '&': case '|': case ' ': case '\'': case '"': case '[': case ']':
      return '.';
    default:
      return national;
  }
}

}  // namespace

std::string decompile_calculation(std::string_view compiled, std::size_t start, std::size_t end,
                                  std::size_t* stopped) {
  std::string out;
  end = std::min(end, compiled.size());
  std::size_t i = start;
  const char decimal = decimal_for_text();
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(compiled[k]); };
  while (i < end) {
    std::uint8_t b = byte(i);
    if (b == kTokenEnd || b == kTokenBracketEnd) break;
    if (b == kTokenQuote) {
      ++i;
      bool double_quoted = false;
      if (i < end && byte(i) == kTokenDoubleQuoteMark) {
        double_quoted = true;
        ++i;
      }
      std::string content;
      while (i < end) {
        if (byte(i) == '\'') {
          if (i + 1 < end && byte(i + 1) == '\'') {
            content += '\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        content += compiled[i++];
      }
      if (double_quoted && content.find('"') != std::string::npos) {
        // No double-quoted source holds a double quote: this was an apostrophe string whose
        // first character is byte 1.
        out += '\'';
        out += static_cast<char>(kTokenDoubleQuoteMark);
        out += content;
        out += '\'';
      } else {
        const char q = double_quoted ? '"' : '\'';
        out += q;
        out += content;
        out += q;
      }
    } else if (is_number_literal_start(b)) {
      do {
        char c = compiled[i++];
        out += c == '.' ? decimal : c;
      } while (i < end && is_number_literal_byte(byte(i)));
    } else if (b >= kTokenFieldLead) {
      if (i + 1 >= end) {
        i = end;  // a reference without its field byte names nothing
        break;
      }
      out += field_name_of_reference(b - kTokenFieldLead, byte(i + 1), kMaxFieldName);
      i += 2;
    } else if ((b >= kTokenPlus && b <= kTokenOr) || b == kTokenComma) {
      out += operator_text(b);
      ++i;
    } else if (b == kTokenUnaryMinus) {
      out += '-';
      ++i;
    } else if (is_function_token(b)) {
      std::string name = function_name(b).substr(0, 14);
      for (char& c : name) c = static_cast<char>(support::char_lower(static_cast<std::uint8_t>(c)));
      out += name;
      out += '(';
      ++i;
    } else {
      ++i;  // a byte that is no token
    }
  }
  if (stopped) *stopped = i;
  return out;
}

std::string decompile_bracket_text(std::string_view compiled) {
  std::string out;
  std::size_t i = 0;
  while (i < compiled.size()) {
    char c = compiled[i];
    if (c != '[') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < compiled.size() && compiled[i + 1] == '[') {
      out += "[[";
      i += 2;
      continue;
    }
    if (i + 1 >= compiled.size()) break;  // a "[" that ends the text is dropped
    out += '[';
    std::size_t stop = 0;
    std::string calculation = decompile_calculation(compiled, i + 1, compiled.size(), &stop);
    if (stop >= compiled.size()) {
      // No closing "]": the calculation ends before the last character, which is not read.
      calculation = decompile_calculation(compiled, i + 1, compiled.size() - 1, &stop);
      stop = compiled.size();
    }
    out += calculation;
    out += ']';
    i = stop < compiled.size() && compiled[stop] == ']' ? stop + 1 : stop;
  }
  return out;
}

}  // namespace z5::calc
