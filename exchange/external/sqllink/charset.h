// Windows-1252 to UTF-8 and back, for the link libraries: the program speaks Windows-1252,
// the hosts UTF-8. A character Windows-1252 lacks comes back as "?".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace z5sqllink {

// Indexed by byte - 0x80, for the range where Windows-1252 departs from Latin-1. 0xFFFD marks a
// byte that has no character.
inline constexpr char16_t kHigh1252[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Bytes outside 0x80-0x9F are their own code points. Three bytes are enough, since no table value
// exceeds 16 bits: 0xE9 becomes C3 A9, and 0x80 goes through 0x20AC to E2 82 AC.
inline std::string to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    char32_t c = b;
    if (b >= 0x80 && b < 0xA0) c = kHigh1252[b - 0x80];
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

inline std::string from_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    char32_t c = 0;
    // A stray or cut-off lead byte uses up just itself and comes out as "?", so the loop always
    // moves on.
    std::size_t n = 1;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0 && i + 1 < text.size()) {
      c = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      n = 2;
    } else if ((b & 0xF0) == 0xE0 && i + 2 < text.size()) {
      c = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
          (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
      n = 3;
    } else if ((b & 0xF8) == 0xF0 && i + 3 < text.size()) {
      c = 0x10000;  // beyond the 16-bit plane: nothing of Windows-1252
      n = 4;
    } else {
      c = 0xFFFD;
    }
    i += n;
    // Code points 0x80-0x9F are not copied, because those byte values mean other characters here.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out += static_cast<char>(c);
      continue;
    }
    // Without the test for 0xFFFD, an undecodable character would match the table's unused places
    // and come out as one of those bytes instead of "?".
    char mapped = '?';
    for (int k = 0; k < 32; ++k)
      if (kHigh1252[k] == c && c != 0xFFFD) mapped = static_cast<char>(0x80 + k);
    out += mapped;
  }
  return out;
}

}  // namespace z5sqllink
