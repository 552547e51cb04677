/*
 * Converts single bytes and whole strings between Windows-1252, an OEM code page, Unicode and
 * UTF-8, and answers case questions about Windows-1252 letters. Case and OEM conversions are
 * lookups in 256-entry tables kept in one process-wide state, built on first use. The OEM pair is
 * rebuilt when the code page changes, by taking each byte through Unicode and falling back on
 * look-alikes. The Unicode and UTF-8 conversions need no state, which lets the table builder call
 * them.
 */
#include "platform/os/codepage.h"

#include <array>

namespace z5::platform {
namespace {

// Windows-1252 0x80-0x9F. The five positions the code page leaves empty keep their C1 code
// point so that every byte survives a trip through Unicode.
constexpr std::array<char32_t, 32> kAnsi80 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
};

// The upper halves of the two OEM code pages, as Unicode.
constexpr std::array<char32_t, 128> kCp437 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Index i holds the character of byte 0x80 + i, so byte 0xD5 is index 85, U+0131. The order of the
// entries is the encoding itself, and the search in encode_oem returns the first match.
constexpr std::array<char32_t, 128> kCp850 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // B0
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // C8
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  // D0
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  // D8
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // E0
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,  // E8
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // F0
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Look-alikes for characters one side lacks. The result is tried in the target set again, so a
// chain such as bullet -> middle dot -> (absent) -> '_' ends in something printable.
char32_t look_alike(char32_t u) {
  // Most answers are ASCII and end the search on the caller's next pass. The two that are not,
  // U+00B7 and U+00AC, are present in both OEM pages and in Windows-1252.
  switch (u) {
    case 0x20AC: return 'E';
    case 0x201A: case 0x00B8: return ',';
    case 0x201E: case 0x201C: case 0x201D: case 0x00A8: return '"';
    case 0x2026: return '.';
    case 0x2020: case 0x2021: return '+';
    case 0x02C6: return '^';
    case 0x2030: return '%';
    case 0x2039: return '<';
    case 0x203A: return '>';
    case 0x2018: case 0x2019: case 0x00B4: return '\'';
    case 0x2022: case 0x2219: return 0x00B7;
    case 0x2013: case 0x2014: case 0x00AD: case 0x00AF: return '-';
    case 0x02DC: case 0x2248: return '~';
    case 0x2122: return 'T';
    case 0x0160: return 'S';
    case 0x0161: return 's';
    case 0x0152: case 0x00D8: return 'O';
    case 0x0153: case 0x00F8: return 'o';
    case 0x017D: return 'Z';
    case 0x017E: return 'z';
    case 0x0178: case 0x00DD: return 'Y';
    case 0x00FD: return 'y';
    case 0x00A6: return '|';
    case 0x00A9: return 'c';
    case 0x00AE: return 'R';
    case 0x00B3: return '3';
    case 0x00B9: return '1';
    case 0x00C0: case 0x00C1: case 0x00C2: case 0x00C3: return 'A';
    case 0x00C8: case 0x00CA: case 0x00CB: return 'E';
    case 0x00CC: case 0x00CD: case 0x00CE: case 0x00CF: return 'I';
    case 0x00D0: return 'D';
    case 0x00D2: case 0x00D3: case 0x00D4: case 0x00D5: return 'O';
    case 0x00D7: return 'x';
    case 0x00D9: case 0x00DA: case 0x00DB: return 'U';
    case 0x00E3: return 'a';
    case 0x00F0: return 'd';
    case 0x00F5: return 'o';
    case 0x0131: return 'i';
    case 0x2017: return '_';
    case 0x20A7: return 'P';
    case 0x2310: return 0x00AC;
    case 0x03B1: return 'a';
    case 0x0393: return 'G';
    case 0x03C0: return 'p';
    case 0x03A3: return 'S';
    case 0x03C3: return 's';
    case 0x03C4: return 't';
    case 0x03A6: return 'F';
    case 0x0398: return 'T';
    case 0x03A9: return 'O';
    case 0x03B4: return 'd';
    case 0x03C6: return 'f';
    case 0x03B5: return 'e';
    case 0x221E: return '8';
    case 0x2229: case 0x207F: return 'n';
    case 0x2261: return '=';
    case 0x2265: return '>';
    case 0x2264: return '<';
    case 0x221A: return 'v';
    case 0x2500: case 0x2550: return '-';
    case 0x2502: case 0x2551: return '|';
    default: break;
  }
  // The plain horizontal and vertical lines were answered in the switch, so only the other
  // characters of the block get here: U+2554 becomes '+'. Shades and blocks start at U+2580 and
  // become '_'.
  if (u >= 0x2500 && u <= 0x257F) return '+';  // corners and junctions of the frame sets
  return '_';
}

// Each table has an entry for every value of a byte, so lookups with a std::uint8_t need no range
// check.
struct Tables {
  std::array<std::uint8_t, 256> upper{};
  std::array<std::uint8_t, 256> lower{};
  std::array<std::uint8_t, 256> ansi_to_oem{};
  std::array<std::uint8_t, 256> oem_to_ansi{};
};

void build_case(Tables& t) {
  // Starts with every byte mapping to itself. Whatever is not paired below, such as digits or ß
  // (0xDF), therefore has no other case, and ansi_is_upper relies on exactly that.
  for (int c = 0; c < 256; ++c) t.upper[c] = t.lower[c] = static_cast<std::uint8_t>(c);
  // Fills both directions at once, so that lower[upper[c]] gives back c for a paired lower-case
  // letter.
  auto pair = [&](int lo, int up) {
    t.upper[lo] = static_cast<std::uint8_t>(up);
    t.lower[up] = static_cast<std::uint8_t>(lo);
  };
  for (int c = 'a'; c <= 'z'; ++c) pair(c, c - 32);
  // Capitals lie 32 below their small letters here: 0xE9 (é) pairs with 0xC9 (É). The range stops
  // before 0xFF because 0xFF - 32 is 0xDF, ß, which is not the capital of ÿ; that pair is set
  // separately below.
  for (int c = 0xE0; c <= 0xFE; ++c)
    if (c != 0xF7) pair(c, c - 32);  // ÷ and × are not letters
  pair(0x9A, 0x8A);  // š Š
  pair(0x9C, 0x8C);  // œ Œ
  pair(0x9E, 0x8E);  // ž Ž
  pair(0xFF, 0x9F);  // ÿ Ÿ
}

// Finds the OEM byte for a code point, replacing it by its look-alike after each failed pass. With
// page 437, U+00A9 is absent, becomes 'c' and returns 0x63 on the second pass. U+0081, an empty
// Windows-1252 position, becomes '_' in the same way. The limit of three passes guarantees an end
// even if look_alike were given entries that point at each other.
std::uint8_t encode_oem(const std::array<char32_t, 128>& page, bool glyph_controls, char32_t u) {
  for (int pass = 0; pass < 3; ++pass) {
    if (u < 0x80) return static_cast<std::uint8_t>(u);
    for (int i = 0; i < 128; ++i)
      if (page[i] == u) return static_cast<std::uint8_t>(0x80 + i);
    // Code page 437 has ¶ and § only among its control-position glyphs.
    if (glyph_controls && u == 0x00B6) return 0x14;
    if (glyph_controls && u == 0x00A7) return 0x15;
    u = look_alike(u);
  }
  return '_';
}

std::uint8_t encode_ansi(char32_t u) {
  for (int pass = 0; pass < 3; ++pass) {
    // unicode_to_ansi returns 0 both for "no such character" and for U+0000 itself, so u is tested
    // as well to let a real zero through.
    if (std::uint8_t a = unicode_to_ansi(u); a != 0 || u == 0) return a;
    u = look_alike(u);
  }
  return '_';
}

// Writes all 256 entries of both OEM tables, so nothing of the previously selected page remains.
// ASCII maps to itself in both directions, apart from the two positions treated at the end.
void build_oem(Tables& t, OemCodePage cp) {
  const auto& page = cp == OemCodePage::cp437 ? kCp437 : kCp850;
  const bool glyph_controls = cp == OemCodePage::cp437;
  for (int c = 0; c < 256; ++c) {
    t.ansi_to_oem[c] = encode_oem(page, glyph_controls, ansi_to_unicode(static_cast<std::uint8_t>(c)));
    t.oem_to_ansi[c] = c < 0x80 ? static_cast<std::uint8_t>(c) : encode_ansi(page[c - 0x80]);
  }
  // Has to follow the loop, which set these two entries to themselves. It makes ¶ and § survive
  // the trip to page 437 and back: 0xB6 goes to 0x14 and returns as 0xB6. An ANSI control byte
  // 0x14 also comes back as 0xB6.
  if (glyph_controls) {
    t.oem_to_ansi[0x14] = 0xB6;
    t.oem_to_ansi[0x15] = 0xA7;
  }
}

struct CodePageState {
  OemCodePage cp = OemCodePage::cp850;
  Tables tables;
  // Runs while the static object in state() is being initialised, so nothing called from here may
  // use state() or tables(); entering that initialisation again is undefined behaviour. The
  // builders get the tables as an argument and call only the stateless Unicode functions.
  CodePageState() {
    build_case(tables);
    build_oem(tables, cp);
  }
};

CodePageState& state() {
  static CodePageState s;
  return s;
}

const Tables& tables() { return state().tables; }

}  // namespace

std::uint8_t ansi_upper(std::uint8_t c) { return tables().upper[c]; }
std::uint8_t ansi_lower(std::uint8_t c) { return tables().lower[c]; }

// A byte is a capital exactly when lower-casing changes it, which needs no separate list of
// letters.
bool ansi_is_upper(std::uint8_t c) { return tables().lower[c] != c; }

// The upper table finds only letters that have a capital. The rest are named one by one: ƒ, ª, µ,
// º and ß, which ansi_upper returns unchanged.
bool ansi_is_lower(std::uint8_t c) {
  if (tables().upper[c] != c) return true;
  // Lower-case letters with no capital in the set.
  return c == 0x83 || c == 0xAA || c == 0xB5 || c == 0xBA || c == 0xDF;
}

bool ansi_is_alpha(std::uint8_t c) { return ansi_is_upper(c) || ansi_is_lower(c); }

void set_oem_code_page(OemCodePage cp) {
  auto& s = state();
  // The tables always match s.cp, since both change together here and in the constructor, so
  // selecting the current page again can skip the rebuild. The case tables do not depend on the
  // page.
  if (s.cp == cp) return;
  s.cp = cp;
  build_oem(s.tables, cp);
}

OemCodePage oem_code_page() { return state().cp; }

void reset_codepage_state() { state() = CodePageState{}; }

std::uint8_t ansi_to_oem(std::uint8_t c) { return tables().ansi_to_oem[c]; }
std::uint8_t oem_to_ansi(std::uint8_t c) { return tables().oem_to_ansi[c]; }

void ansi_to_oem(std::string& text) {
  // The cast to std::uint8_t comes first because char may be signed: 0xE9 would otherwise be the
  // index -23. One byte replaces one byte, so the length never changes.
  for (char& ch : text) ch = static_cast<char>(ansi_to_oem(static_cast<std::uint8_t>(ch)));
}

void oem_to_ansi(std::string& text) {
  for (char& ch : text) ch = static_cast<char>(oem_to_ansi(static_cast<std::uint8_t>(ch)));
}

char32_t ansi_to_unicode(std::uint8_t c) {
  if (c >= 0x80 && c < 0xA0) return kAnsi80[c - 0x80];
  return c;
}

std::uint8_t unicode_to_ansi(char32_t cp) {
  // U+0080 to U+009F are left to the search below, because only five of them stand for their own
  // byte. U+0081 is found and gives 0x81, while U+0080 gives 0, its byte being taken by U+20AC.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<std::uint8_t>(cp);
  for (int i = 0; i < 32; ++i)
    if (kAnsi80[i] == cp) return static_cast<std::uint8_t>(0x80 + i);
  return 0;
}

std::string ansi_to_utf8(std::string_view ansi) {
  std::string out;
  out.reserve(ansi.size() * 2);
  for (char ch : ansi) {
    char32_t u = ansi_to_unicode(static_cast<std::uint8_t>(ch));
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      // Three bytes are enough, as the highest code point in the Windows-1252 table is U+2122. The
      // euro sign U+20AC becomes E2 82 AC.
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return out;
}

std::string utf8_to_ansi(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  const std::size_t n = utf8.size();
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(utf8[k]); };
  while (i < n) {
    std::uint8_t b = byte(i);
    int extra;
    char32_t cp;
    // The smallest code point that needs a sequence of this length. It exposes overlong forms: C0
    // 80 decodes to 0, below 0x80, and yields '?' instead of a zero byte.
    char32_t min;
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      extra = 1, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3, cp = b & 0x07, min = 0x10000;
    } else {
      out.push_back('?');  // a stray continuation byte or an impossible lead byte
      ++i;
      continue;
    }
    // k counts the bytes taken, lead byte included. In E2 82 41 the loop stops at k = 2 because
    // 0x41 is no continuation byte; one '?' is written and reading resumes at 0x41, so the 'A' is
    // kept.
    std::size_t k = 1;
    for (; k <= static_cast<std::size_t>(extra) && i + k < n && (byte(i + k) & 0xC0) == 0x80; ++k)
      cp = (cp << 6) | (byte(i + k) & 0x3F);
    if (k <= static_cast<std::size_t>(extra)) {
      // Truncated sequence: one '?' for what was read, and resynchronise at the next byte.
      out.push_back('?');
      i += k;
      continue;
    }
    i += k;
    // Surrogates are no characters in UTF-8, and nothing lies beyond U+10FFFF.
    bool valid = cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    // Here 0 can only mean failure, since a genuine zero byte was copied by the ASCII branch
    // above.
    std::uint8_t a = valid ? unicode_to_ansi(cp) : 0;
    out.push_back(a != 0 ? static_cast<char>(a) : '?');
  }
  return out;
}

}  // namespace z5::platform
