// zrc: the resource compiler. Reads the readable resource files of resources/ and writes one
// C++ header of constexpr tables, sorted by number, that the resources library searches.
//
//   zrc [--namespace NAME] [--text-names NAMES.h [--text-namespace NAME]]
//       [--texts-output TEXTS.h] -o OUTPUT FILE...
//
// With --texts-output the strings and RCDATA go to TEXTS.h, which includes no platform header,
// and OUTPUT holds the dialogs, menus, accelerators and pictures; without it OUTPUT holds all.
//
// With --text-names it also writes the numbers of the named texts (`NUMBER Name "text"`) as
// constants `kTextName`, in a header of their own that includes nothing but <cstdint>, so that
// every layer can name its texts without seeing the tables or the platform's types.
//
// The source format is described in resources/README.md. Every error is reported as
// "file:line: message" on stderr; after any error no output is written and zrc exits with 1.
//
// Adding a kind of resource means: a member of `Resources`, a section parser registered in
// `Parser::sections`, and an emitter in `write_texts` or `write_templates`. Lines, tokens and
// diagnostics are shared.
//
// This file is organized into divisions, each opened by a line of dashes and its title:
//
//   * (first, unmarked) the text limits, source locations and diagnostics
//   * Windows-1252: source text (UTF-8) turned into the bytes the program stores
//   * tokens: one source line at a time
//   * the compiled resources: what each kind of resource holds once read
//   * style names of dialogs and controls
//   * parsing: one parser per section keyword (STRINGTABLE, RCDATA, DIALOG, MENU, ACCELERATORS,
//     BITMAP, ICON, CURSOR)
//   * output: the headers written (texts, templates, text names), written atomically, and main

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Works in two phases: main runs a Parser over the inputs one after another, then, if no error was
// counted, turns the collected maps into header text and renames it into place. One Resources and
// one Diagnostics are shared by the parsers, so duplicates are found across files and one run can
// report many errors. Inside a Parser the path is line, tokens, section parser, map entry. The
// maps keep their keys sorted, which gives the tables their order. Output has to wait for the last
// input, because the emitters write whole maps at once.
constexpr std::size_t kMaxTextBytes = 255;  // a text must fit the 256-byte text buffer with its NUL
// Bounds the identifier, not the text: with the kText prefix a generated constant is at most 5 +
// 60 = 65 characters long.
constexpr std::size_t kMaxTextName = 60;    // a text's name, without the kText put before it

// Lines count from 1. Resources keep a copy of their Location, because a duplicate is reported
// together with the place of the first definition, which may be in an input whose Parser is
// already gone.
struct Location {
  std::string file;
  int line = 0;
};

// Shows the file as it was given on the command line; source_name, used for the generated headers,
// keeps just its last part.
std::string where(const Location& at) { return at.file + ":" + std::to_string(at.line); }

// Errors are printed at once and counted, and nothing is thrown. The code that reports one goes on
// reading, so it must itself keep the faulty resource out of the maps, mostly through a local ok
// flag. main asks failed() after the last input, and a single error is enough to withhold the
// tables.
class Diagnostics {
 public:
  void error(const Location& at, const std::string& message) {
    std::cerr << where(at) << ": " << message << '\n';
    ++count_;
  }
  // For errors that belong to no source line, such as an input that cannot be read.
  void error(const std::string& message) {
    std::cerr << "zrc: " << message << '\n';
    ++count_;
  }
  bool failed() const { return count_ > 0; }

 private:
  int count_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Windows-1252

// Code points of bytes 0x80-0x9F; 0 where the code page leaves the byte undefined.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88-8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98-9F
};

// Code points below 0x80 and from 0xA0 to 0xFF are their own byte. The 32 bytes between are found
// by searching kHighControls, where the index gives the byte: U+0178 stands at index 31 and
// becomes 0x80 + 31 = 0x9F. U+0080 to U+009F are in neither range nor in the table, so they give
// nullopt; a source that needs such a byte writes it as a \x escape.
std::optional<std::uint8_t> to_windows_1252(char32_t cp) {
  if (cp < 0x80) return static_cast<std::uint8_t>(cp);
  if (cp >= 0xA0 && cp <= 0xFF) return static_cast<std::uint8_t>(cp);
  for (std::size_t i = 0; i < kHighControls.size(); ++i)
    if (kHighControls[i] != 0 && kHighControls[i] == cp) return static_cast<std::uint8_t>(0x80 + i);
  return std::nullopt;
}

// Decodes one UTF-8 sequence starting at s[pos]; advances pos. nullopt on malformed input
// (overlong forms, surrogates and values above U+10FFFF included).
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& pos) {
  // A plain char may be signed, and then a byte such as 0xE2 would be negative and pass the test
  // for ASCII below.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  int extra;
  char32_t cp;
  // The smallest code point that needs this many bytes. A result below it is an overlong form: C0
  // 80 decodes to 0, which is under 0x80, and is refused.
  char32_t min;
  if (lead < 0x80) { ++pos; return lead; }
  if ((lead & 0xE0) == 0xC0) { extra = 1; cp = lead & 0x1F; min = 0x80; }
  else if ((lead & 0xF0) == 0xE0) { extra = 2; cp = lead & 0x0F; min = 0x800; }
  else if ((lead & 0xF8) == 0xF0) { extra = 3; cp = lead & 0x07; min = 0x10000; }
  else return std::nullopt;
  // The last byte of the sequence is at pos + extra, so that index must still lie inside the text.
  // This keeps the loop below from reading past the end of a line cut off in mid-character.
  if (pos + extra >= s.size()) return std::nullopt;
  for (int i = 1; i <= extra; ++i) {
    const unsigned char c = byte(pos + i);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits. For E2 82 AC the lead gives 2, then 2 * 64 + 2 = 0x82,
    // then 0x82 * 64 + 0x2C = 0x20AC.
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  // pos moves only on success, past the lead byte and its continuation bytes. After a failure it
  // still points at the lead byte, and read_text gives the line up.
  pos += extra + 1;
  return cp;
}

// Pads to four digits. The longest name, U+10FFFF, takes nine bytes with its NUL, so the buffer
// has room to spare.
std::string code_point_name(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

// ---------------------------------------------------------------------------------------------
// Tokens: one source line at a time. Texts may not run over a line end; adjacent texts join.

enum class TokenKind { word, number, text };

// For a number, spelling keeps the source form, such as 0x10 or -3, so that messages can quote it,
// while value holds the result. A text's spelling has no quotes and its escapes are already
// resolved, so its size is the size the program will store.
struct Token {
  TokenKind kind;
  std::string spelling;   // word: as written; text: the Windows-1252 bytes
  std::int64_t value = 0; // number
};

// These tests compare ASCII ranges instead of using <cctype>, so they do not depend on the locale
// and are well defined for bytes above 0x7F, which may be negative as char.
bool is_word_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word_char(char c) { return is_word_start(c) || is_digit(c); }
// Gives -1 for anything that is not a hexadecimal digit; tokenize uses that to end a number and
// read_text to refuse an escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the text whose opening quote is at line[pos]; leaves pos after the closing quote.
std::optional<std::string> read_text(std::string_view line, std::size_t& pos, const Location& at,
                                     Diagnostics& diag) {
  // Collects the bytes as the program will store them, not as the source holds them. An é takes
  // two bytes in the UTF-8 source but adds one here, and so counts as one against kMaxTextBytes.
  std::string bytes;
  ++pos;  // opening quote
  while (true) {
    // The constructor of Parser splits the source at newlines, so a text that should run on to the
    // next line shows up here as a line that ends too early.
    if (pos >= line.size()) {
      diag.error(at, "text has no closing quote");
      return std::nullopt;
    }
    const char c = line[pos];
    if (c == '"') {
      ++pos;
      return bytes;
    }
    if (c == '\\') {
      if (pos + 1 >= line.size()) {
        diag.error(at, "text has no closing quote");
        return std::nullopt;
      }
      const char e = line[pos + 1];
      // Steps over the backslash and the character after it, so in the \x case below pos already
      // stands on the first hexadecimal digit.
      pos += 2;
      switch (e) {
        case '"': bytes += '"'; break;
        case '\\': bytes += '\\'; break;
        case 't': bytes += '\t'; break;
        case 'n': bytes += '\n'; break;
        case 'x': {
          // A digit beyond the end of the line counts as -1, so an escape cut short is reported
          // like one with wrong digits and nothing is read past the line.
          const int hi = pos < line.size() ? hex_value(line[pos]) : -1;
          const int lo = pos + 1 < line.size() ? hex_value(line[pos + 1]) : -1;
          if (hi < 0 || lo < 0) {
            diag.error(at, "bad escape: \\x needs two hexadecimal digits");
            return std::nullopt;
          }
          if (hi == 0 && lo == 0) {
            // The program hands texts around NUL-terminated: a NUL would cut the text short.
            diag.error(at, "bad escape: \\x00 cannot be part of a text");
            return std::nullopt;
          }
          // The value is taken as a Windows-1252 byte without conversion: \xE9 gives 14 * 16 + 9 =
          // 233. Exactly two digits belong to the escape, so \x41BC is the letter A followed by
          // BC.
          bytes += static_cast<char>(hi * 16 + lo);
          pos += 2;
          break;
        }
        default: {
          // A control or non-ASCII byte after the backslash is shown by its number, which keeps
          // the message itself printable.
          std::string shown(1, e);
          if (static_cast<unsigned char>(e) < 0x20 || static_cast<unsigned char>(e) >= 0x7F)
            shown = "character " + std::to_string(static_cast<unsigned char>(e));
          diag.error(at, "bad escape: \\" + shown);
          return std::nullopt;
        }
      }
      continue;
    }
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      // A tab typed as it is may stand in a text; the other control characters have to be written
      // as escapes, so that they can be seen in the source.
      if (u < 0x20 && c != '\t') {
        diag.error(at, "control character " + std::to_string(u) + " in a text (use an escape)");
        return std::nullopt;
      }
      if (u == 0x7F) {
        diag.error(at, "control character 127 in a text (use \\x7F)");
        return std::nullopt;
      }
      bytes += c;
      ++pos;
      continue;
    }
    // decode_utf8 moves pos past the whole sequence itself, so this path has no increment of its
    // own.
    const std::optional<char32_t> cp = decode_utf8(line, pos);
    if (!cp) {
      diag.error(at, "malformed UTF-8 in a text");
      return std::nullopt;
    }
    const std::optional<std::uint8_t> ansi = to_windows_1252(*cp);
    if (!ansi) {
      diag.error(at, "character " + code_point_name(*cp) + " has no Windows-1252 form");
      return std::nullopt;
    }
    bytes += static_cast<char>(*ansi);
  }
}

// nullopt means that an error was reported, an empty vector that the line is blank or holds just a
// comment. The tokens read before an error are dropped with it, so a parser does not act on half a
// line.
std::optional<std::vector<Token>> tokenize(std::string_view line, const Location& at,
                                           Diagnostics& diag) {
  std::vector<Token> tokens;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const char c = line[pos];
    if (c == ' ' || c == '\t') {
      ++pos;
    } else if (c == '#') {
      // Reached between tokens only: a # inside quotes has already been consumed by read_text and
      // stays part of the text.
      break;
    } else if (c == '"') {
      std::optional<std::string> text = read_text(line, pos, at, diag);
      if (!text) return std::nullopt;
      // Joining here lets the parsers count a run of texts as one token: 5 "ab" "cd" arrives as
      // two tokens, the number 5 and the text abcd. The limits on length therefore apply to the
      // joined text.
      if (!tokens.empty() && tokens.back().kind == TokenKind::text)
        tokens.back().spelling += *text;
      else
        tokens.push_back({TokenKind::text, std::move(*text)});
      // Catches a quote inside a text that lacks its backslash: in "say "hi"" the text ends after
      // say, and the h that follows is reported instead of becoming a word of its own.
      if (pos < line.size() && line[pos] != ' ' && line[pos] != '\t' && line[pos] != '#' &&
          line[pos] != '"') {
        diag.error(at, "expected a space after a text");
        return std::nullopt;
      }
    } else if (is_word_start(c)) {
      const std::size_t start = pos;
      while (pos < line.size() && is_word_char(line[pos])) ++pos;
      tokens.push_back({TokenKind::word, std::string(line.substr(start, pos - start))});
    } else if (is_digit(c) || (c == '-' && pos + 1 < line.size() && is_digit(line[pos + 1]))) {
      // Taken before the sign is skipped, so that the spelling quoted in messages includes the
      // minus.
      const std::size_t start = pos;
      const bool negative = c == '-';
      if (negative) ++pos;
      std::int64_t value = 0;
      bool overflow = false;
      // Looked for after the sign, so a negative number may be hexadecimal too: -0x10 is -16.
      const bool hex = line.substr(pos, 2) == "0x" || line.substr(pos, 2) == "0X";
      if (hex) {
        pos += 2;
        const std::size_t digits = pos;
        while (pos < line.size() && hex_value(line[pos]) >= 0) {
          value = value * 16 + hex_value(line[pos++]);
          // The limit is 32 unsigned bits and applies to the magnitude, before the sign is put on:
          // 4294967295 and -4294967295 both pass. The parsers check the narrower range of each use
          // themselves.
          overflow = overflow || value > 0xFFFFFFFFLL;
        }
        if (pos == digits) {
          diag.error(at, "0x needs hexadecimal digits");
          return std::nullopt;
        }
      } else {
        while (pos < line.size() && is_digit(line[pos])) {
          value = value * 10 + (line[pos++] - '0');
          overflow = overflow || value > 0xFFFFFFFFLL;
        }
      }
      // A number has to end at something that is not a letter, digit or underscore. Otherwise 12ab
      // would silently fall apart into the number 12 and the word ab.
      if (pos < line.size() && is_word_char(line[pos])) {
        diag.error(at, "bad number '" + std::string(line.substr(start, pos + 1 - start)) + "'");
        return std::nullopt;
      }
      if (overflow) {
        diag.error(at, "number " + std::string(line.substr(start, pos - start)) + " is too large");
        return std::nullopt;
      }
      tokens.push_back({TokenKind::number, std::string(line.substr(start, pos - start)),
                        negative ? -value : value});
    } else {
      const auto u = static_cast<unsigned char>(c);
      std::string shown = u >= 0x21 && u < 0x7F ? "'" + std::string(1, c) + "'"
                                                 : "byte " + std::to_string(u);
      diag.error(at, "unexpected " + shown + " (texts go in double quotes)");
      return std::nullopt;
    }
  }
  return tokens;
}

// Compares case and kind, so keywords count only in capitals, and "END" in quotes is a text that
// does not close a section.
bool is_word(const Token& t, std::string_view w) { return t.kind == TokenKind::word && t.spelling == w; }

// ---------------------------------------------------------------------------------------------
// The compiled resources

struct StringResource {
  // May be empty while stored is true: an empty text in quotes is a real entry of the table,
  // unlike a number given with a name alone.
  std::string text;  // Windows-1252
  Location at;
  std::string name;  // empty for a text without a name
  bool stored = true;  // false: a named number that the table leaves without a text
};

// The bytes are already in the order they are stored in, so the output needs no knowledge of the
// BYTES, WORDS or DWORDS they came from. A resource without bytes is allowed.
struct DataResource {
  std::vector<std::uint8_t> bytes;
  Location at;
};

// One control of a dialog, with its style complete: the defaults of its statement and the flags on
// its line are already merged. Positions and sizes are in dialog units.
struct DialogItem {
  std::string class_name;
  std::string text;
  std::uint16_t id = 0;
  std::uint32_t style = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
  std::uint32_t ex_style = 0;
};

// What the optional lines leave out stays at its default: an empty caption, class_name or
// font_face and a font_points of 0. A FONT line accepts 1 to 255 points, so 0 there means that no
// font was given.
struct DialogResource {
  std::uint32_t style = 0;
  std::uint32_t ex_style = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
  std::string caption;
  std::string class_name;
  int font_points = 0;
  std::string font_face;
  std::vector<DialogItem> items;
  Location at;
};

// Menus, accelerators and pictures are known by a number or by a name (upper-cased, as
// Windows compares resource names): numbered ones sort first, then names.
struct ResourceKey {
  // One above the largest 16-bit number. The defaulted comparison looks at number before name, so
  // this value puts the names behind the numbers and leaves them to be ordered by name.
  std::uint32_t number = 0;  // 0x10000 for a name
  std::string name;
  auto operator<=>(const ResourceKey&) const = default;
  std::string shown() const { return name.empty() ? std::to_string(number) : name; }
};

struct MenuItem {
  std::uint16_t flags = 0;
  std::uint16_t id = 0;
  std::string text;
};

struct MenuResource {
  // The menu tree laid flat: a popup is followed directly by the items of its own level. The
  // kMfPopup and kMfEnd flags alone tell where a level opens and ends, so the order must not be
  // changed.
  std::vector<MenuItem> items;
  Location at;
};

// key is a virtual key number when flags holds kFVirtKey, and a character code otherwise; the same
// number means a different key in the two cases.
struct AccelEntry {
  std::uint8_t flags = 0;
  std::uint16_t key = 0;
  std::uint16_t command = 0;
};

struct AccelResource {
  std::vector<AccelEntry> entries;
  Location at;
};

struct ImageResource {
  int width = 0, height = 0;
  // One character a pixel, with the rows joined in source order and nothing between them, so pixel
  // (x, y) is at y * width + x. In a picture 32 wide, (3, 2) is at 2 * 32 + 3 = 67.
  std::string pixels;
  // Filled in for cursors; bitmaps and icons leave it at 0, 0.
  int hot_x = 0, hot_y = 0;
  Location at;
};

// Ordered maps matter here: the emitters simply walk them, and the tables must come out sorted.
// The parsers add finished resources only, so a resource with an error does not reach the maps.
struct Resources {
  std::map<std::uint16_t, StringResource> strings;
  // Kept beside strings because that map is ordered by number; finding a name given twice would
  // otherwise mean walking all of it.
  std::map<std::string, Location> text_names;  // where each text name was given
  std::map<std::uint16_t, DataResource> rcdata;
  std::map<std::uint16_t, DialogResource> dialogs;
  std::map<ResourceKey, MenuResource> menus;
  std::map<ResourceKey, AccelResource> accelerators;
  std::map<ResourceKey, ImageResource> bitmaps;
  std::map<ResourceKey, ImageResource> icons;
  std::map<ResourceKey, ImageResource> cursors;
};

// Menu item flags (Windows 3.0 values) and the end mark of a menu level.
constexpr std::uint16_t kMfGrayed = 0x0001, kMfDisabled = 0x0002, kMfChecked = 0x0008, kMfPopup = 0x0010,
                        kMfMenuBarBreak = 0x0020, kMfMenuBreak = 0x0040, kMfEnd = 0x0080,
                        kMfSeparator = 0x0800, kMfHelp = 0x4000;

// The words that may follow a menu entry, each adding its bit. The list is shared by MENUITEM and
// POPUP; parse_menu_level refuses CHECKED on a popup separately.
constexpr std::pair<std::string_view, std::uint16_t> kMenuOptions[] = {
    {"GRAYED", kMfGrayed}, {"INACTIVE", kMfDisabled}, {"CHECKED", kMfChecked},
    {"MENUBARBREAK", kMfMenuBarBreak}, {"MENUBREAK", kMfMenuBreak}, {"HELP", kMfHelp},
};

// Accelerator flags.
constexpr std::uint8_t kFVirtKey = 0x01, kFNoInvert = 0x02, kFShift = 0x04, kFControl = 0x08, kFAlt = 0x10;

// Virtual keys by name (Windows numbers); VK_A-VK_Z and VK_0-VK_9 are their characters.
constexpr std::pair<std::string_view, std::uint8_t> kVirtualKeys[] = {
    {"VK_CANCEL", 0x03}, {"VK_BACK", 0x08}, {"VK_TAB", 0x09}, {"VK_CLEAR", 0x0C}, {"VK_RETURN", 0x0D},
    {"VK_SHIFT", 0x10}, {"VK_CONTROL", 0x11}, {"VK_MENU", 0x12}, {"VK_PAUSE", 0x13}, {"VK_CAPITAL", 0x14},
    {"VK_ESCAPE", 0x1B}, {"VK_SPACE", 0x20}, {"VK_PRIOR", 0x21}, {"VK_NEXT", 0x22}, {"VK_END", 0x23},
    {"VK_HOME", 0x24}, {"VK_LEFT", 0x25}, {"VK_UP", 0x26}, {"VK_RIGHT", 0x27}, {"VK_DOWN", 0x28},
    {"VK_SELECT", 0x29}, {"VK_PRINT", 0x2A}, {"VK_EXECUTE", 0x2B}, {"VK_SNAPSHOT", 0x2C}, {"VK_INSERT", 0x2D},
    {"VK_DELETE", 0x2E}, {"VK_HELP", 0x2F}, {"VK_NUMPAD0", 0x60}, {"VK_NUMPAD1", 0x61}, {"VK_NUMPAD2", 0x62},
    {"VK_NUMPAD3", 0x63}, {"VK_NUMPAD4", 0x64}, {"VK_NUMPAD5", 0x65}, {"VK_NUMPAD6", 0x66},
    {"VK_NUMPAD7", 0x67}, {"VK_NUMPAD8", 0x68}, {"VK_NUMPAD9", 0x69}, {"VK_MULTIPLY", 0x6A}, {"VK_ADD", 0x6B},
    {"VK_SEPARATOR", 0x6C}, {"VK_SUBTRACT", 0x6D}, {"VK_DECIMAL", 0x6E}, {"VK_DIVIDE", 0x6F},
    {"VK_F1", 0x70}, {"VK_F2", 0x71}, {"VK_F3", 0x72}, {"VK_F4", 0x73}, {"VK_F5", 0x74}, {"VK_F6", 0x75},
    {"VK_F7", 0x76}, {"VK_F8", 0x77}, {"VK_F9", 0x78}, {"VK_F10", 0x79}, {"VK_F11", 0x7A}, {"VK_F12", 0x7B},
    {"VK_F13", 0x7C}, {"VK_F14", 0x7D}, {"VK_F15", 0x7E}, {"VK_F16", 0x7F}, {"VK_NUMLOCK", 0x90},
    {"VK_SCROLL", 0x91},
};

// Tries the named keys, then VK_ with one capital letter or digit, then a lone capital letter,
// where the character itself is the key number: VK_A and A both give 0x41. A lone digit does not
// get here, because tokenize makes it a number; it has to be written as VK_5.
std::optional<std::uint8_t> virtual_key(std::string_view name) {
  for (const auto& [n, v] : kVirtualKeys)
    if (n == name) return v;
  if (name.size() == 4 && name.substr(0, 3) == "VK_") {
    const char c = name[3];
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<std::uint8_t>(c);
  }
  if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z') return static_cast<std::uint8_t>(name[0]);
  return std::nullopt;
}

// Changes ASCII letters only. Bytes above 0x7F stay as they are, so two names that differ in the
// case of an accented letter remain two names.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

constexpr int kIconSize = 32;     // icons and cursors: the VGA size
constexpr int kMaxPicture = 1024; // bitmaps: more than any screen of the time

// ---------------------------------------------------------------------------------------------
// Style names of dialogs and controls (Windows 3.0 values)

constexpr std::pair<std::string_view, std::uint32_t> kStyleNames[] = {
    {"WS_OVERLAPPED", 0x00000000}, {"WS_POPUP", 0x80000000}, {"WS_CHILD", 0x40000000},
    {"WS_MINIMIZE", 0x20000000}, {"WS_VISIBLE", 0x10000000}, {"WS_DISABLED", 0x08000000},
    {"WS_CLIPSIBLINGS", 0x04000000}, {"WS_CLIPCHILDREN", 0x02000000}, {"WS_MAXIMIZE", 0x01000000},
    {"WS_CAPTION", 0x00C00000}, {"WS_BORDER", 0x00800000}, {"WS_DLGFRAME", 0x00400000},
    {"WS_VSCROLL", 0x00200000}, {"WS_HSCROLL", 0x00100000}, {"WS_SYSMENU", 0x00080000},
    {"WS_THICKFRAME", 0x00040000}, {"WS_GROUP", 0x00020000}, {"WS_TABSTOP", 0x00010000},
    {"WS_MINIMIZEBOX", 0x00020000}, {"WS_MAXIMIZEBOX", 0x00010000},
    {"DS_ABSALIGN", 0x01}, {"DS_SYSMODAL", 0x02}, {"DS_LOCALEDIT", 0x20}, {"DS_SETFONT", 0x40},
    {"DS_MODALFRAME", 0x80}, {"DS_NOIDLEMSG", 0x100},
    {"BS_PUSHBUTTON", 0x00}, {"BS_DEFPUSHBUTTON", 0x01}, {"BS_CHECKBOX", 0x02}, {"BS_AUTOCHECKBOX", 0x03},
    {"BS_RADIOBUTTON", 0x04}, {"BS_3STATE", 0x05}, {"BS_AUTO3STATE", 0x06}, {"BS_GROUPBOX", 0x07},
    {"BS_USERBUTTON", 0x08}, {"BS_AUTORADIOBUTTON", 0x09}, {"BS_OWNERDRAW", 0x0B}, {"BS_LEFTTEXT", 0x20},
    {"SS_LEFT", 0x00}, {"SS_CENTER", 0x01}, {"SS_RIGHT", 0x02}, {"SS_ICON", 0x03}, {"SS_BLACKRECT", 0x04},
    {"SS_GRAYRECT", 0x05}, {"SS_WHITERECT", 0x06}, {"SS_BLACKFRAME", 0x07}, {"SS_GRAYFRAME", 0x08},
    {"SS_WHITEFRAME", 0x09}, {"SS_SIMPLE", 0x0B}, {"SS_LEFTNOWORDWRAP", 0x0C}, {"SS_NOPREFIX", 0x80},
    {"ES_LEFT", 0x00}, {"ES_CENTER", 0x01}, {"ES_RIGHT", 0x02}, {"ES_MULTILINE", 0x04},
    {"ES_UPPERCASE", 0x08}, {"ES_LOWERCASE", 0x10}, {"ES_PASSWORD", 0x20}, {"ES_AUTOVSCROLL", 0x40},
    {"ES_AUTOHSCROLL", 0x80}, {"ES_NOHIDESEL", 0x100}, {"ES_OEMCONVERT", 0x400},
    {"LBS_NOTIFY", 0x01}, {"LBS_SORT", 0x02}, {"LBS_NOREDRAW", 0x04}, {"LBS_MULTIPLESEL", 0x08},
    {"LBS_OWNERDRAWFIXED", 0x10}, {"LBS_OWNERDRAWVARIABLE", 0x20}, {"LBS_HASSTRINGS", 0x40},
    {"LBS_USETABSTOPS", 0x80}, {"LBS_NOINTEGRALHEIGHT", 0x100}, {"LBS_MULTICOLUMN", 0x200},
    {"LBS_WANTKEYBOARDINPUT", 0x400}, {"LBS_EXTENDEDSEL", 0x800}, {"LBS_STANDARD", 0x00A00003},
    {"CBS_SIMPLE", 0x01}, {"CBS_DROPDOWN", 0x02}, {"CBS_DROPDOWNLIST", 0x03}, {"CBS_OWNERDRAWFIXED", 0x10},
    {"CBS_OWNERDRAWVARIABLE", 0x20}, {"CBS_AUTOHSCROLL", 0x40}, {"CBS_OEMCONVERT", 0x80}, {"CBS_SORT", 0x100},
    {"CBS_HASSTRINGS", 0x200},
    {"SBS_HORZ", 0x00}, {"SBS_VERT", 0x01},
    {"WS_EX_DLGMODALFRAME", 0x01}, {"WS_EX_NOPARENTNOTIFY", 0x04},
};

// Returns an optional because 0 is a proper value here, for example that of WS_OVERLAPPED or
// SS_LEFT, and could not stand for an unknown name.
std::optional<std::uint32_t> style_value(std::string_view name) {
  for (const auto& [n, v] : kStyleNames)
    if (n == name) return v;
  return std::nullopt;
}

// WS_CHILD and WS_VISIBLE, together 0x50000000. parse_control starts from it for all controls,
// CONTROL included, so a hidden control needs NOT WS_VISIBLE on its line.
constexpr std::uint32_t kChildVisible = 0x40000000 | 0x10000000;
// The bits of WS_GROUP, WS_TABSTOP and WS_BORDER in kStyleNames. The first two are also the bits
// of WS_MINIMIZEBOX and WS_MAXIMIZEBOX there, so either name sets or clears the same bit.
constexpr std::uint32_t kGroup = 0x00020000, kTabStop = 0x00010000, kBorder = 0x00800000;

// The control statements: class, default style, and whether a text comes first.
struct ControlKind {
  std::string_view keyword;
  std::string_view class_name;
  std::uint32_t style;
  bool has_text;
};
// The style is added to kChildVisible: a DEFPUSHBUTTON starts as 0x50000000 | 0x01 | 0x00010000 =
// 0x50010001. The keyword decides the window class as well, so several keywords share a class and
// differ in the low bits.
constexpr ControlKind kControlKinds[] = {
    {"LTEXT", "Static", 0x00 | kGroup, true},
    {"CTEXT", "Static", 0x01 | kGroup, true},
    {"RTEXT", "Static", 0x02 | kGroup, true},
    {"ICON", "Static", 0x03, true},
    {"PUSHBUTTON", "Button", 0x00 | kTabStop, true},
    {"DEFPUSHBUTTON", "Button", 0x01 | kTabStop, true},
    {"CHECKBOX", "Button", 0x02 | kTabStop, true},
    {"AUTOCHECKBOX", "Button", 0x03 | kTabStop, true},
    {"RADIOBUTTON", "Button", 0x04, true},
    {"STATE3", "Button", 0x05 | kTabStop, true},
    {"GROUPBOX", "Button", 0x07, true},
    {"AUTORADIOBUTTON", "Button", 0x09, true},
    {"EDITTEXT", "Edit", 0x00 | kBorder | kTabStop, false},
    {"LISTBOX", "ListBox", 0x01 | kBorder, false},
    {"COMBOBOX", "ComboBox", 0x01 | kTabStop, false},
    {"SCROLLBAR", "ScrollBar", 0x00, false},
};

// ---------------------------------------------------------------------------------------------
// Parsing: the top level is a sequence of sections, each opened by its keyword.

class Parser {
 public:
  // The lines are kept as views into source, not copied, so the source text must outlive the
  // Parser. main holds it in a string that lives until run() has returned.
  Parser(std::string file, std::string_view source, Resources& out, Diagnostics& diag)
      : file_(std::move(file)), out_(out), diag_(diag) {
    // A UTF-8 byte order mark would otherwise stand before the first keyword, and tokenize would
    // refuse that line as an unexpected byte.
    if (source.substr(0, 3) == "\xEF\xBB\xBF") source.remove_prefix(3);
    std::size_t start = 0;
    // With <= an empty file, or a newline at the very end, yields one more empty line, which
    // next_line passes over. The loop ends because start becomes size + 1 after the last line.
    while (start <= source.size()) {
      std::size_t end = source.find('\n', start);
      if (end == std::string_view::npos) end = source.size();
      std::string_view line = source.substr(start, end - start);
      // Sources with CR LF line ends work too: a carriage return left in place would be an
      // unexpected character to tokenize.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines_.push_back(line);
      start = end + 1;
    }
  }

  // Each round takes one section: the header line is read here and the section parser consumes the
  // lines of its body. The header tokens stay alive in this function meanwhile, and the section
  // parsers read their lines into vectors of their own, so a header may still be quoted in a late
  // message.
  void run() {
    std::vector<Token> tokens;
    Location at;
    while (next_line(tokens, at)) {
      if (tokens.front().kind != TokenKind::word) {
        diag_.error(at, "expected a section keyword (STRINGTABLE, RCDATA, DIALOG, MENU, ACCELERATORS, BITMAP, ICON or CURSOR)");
        continue;
      }
      const auto& known = sections();
      const auto section = std::find_if(known.begin(), known.end(), [&](const auto& s) {
        return tokens.front().spelling == s.first;
      });
      // Just this one line is skipped. The lines below an unknown keyword are then taken for
      // section headers themselves, so a misspelt keyword brings further messages; the first one
      // is the one to look at.
      if (section == known.end()) {
        diag_.error(at, "unknown section '" + tokens.front().spelling + "'");
        continue;
      }
      (this->*section->second)(tokens, at);
    }
  }

 private:
  using SectionParser = void (Parser::*)(const std::vector<Token>&, const Location&);
  // Every section keyword and its parser; a new kind of resource adds its line here.
  using SectionTable = std::array<std::pair<std::string_view, SectionParser>, 8>;
  // The size in SectionTable has to be raised together with a new line here. The order does not
  // matter, as run() compares the whole keyword.
  static const SectionTable& sections() {
    static const SectionTable table = {{
        {"STRINGTABLE", &Parser::parse_stringtable},
        {"RCDATA", &Parser::parse_rcdata},
        {"DIALOG", &Parser::parse_dialog},
        {"MENU", &Parser::parse_menu},
        {"ACCELERATORS", &Parser::parse_accelerators},
        {"BITMAP", &Parser::parse_bitmap},
        {"ICON", &Parser::parse_icon},
        {"CURSOR", &Parser::parse_cursor},
    }};
    return table;
  }

  // The next line that holds tokens; lines with errors are reported and skipped.
  bool next_line(std::vector<Token>& tokens, Location& at) {
    // On true, tokens holds at least one token, so the callers use tokens.front() without a test.
    // False means the end of the file, which to a section parser waiting for END is an error.
    while (index_ < lines_.size()) {
      at = {file_, static_cast<int>(index_ + 1)};
      // The index moves on before the result is known, so a line with an error is consumed and
      // cannot be met again.
      std::optional<std::vector<Token>> t = tokenize(lines_[index_++], at, diag_);
      if (t && !t->empty()) {
        tokens = std::move(*t);
        return true;
      }
    }
    return false;
  }

  // Reports the error itself and returns nullopt; callers just drop the resource and add no
  // message. The upper limit matches the 16-bit keys of the maps.
  std::optional<std::uint16_t> resource_number(const Token& t, const Location& at) {
    if (t.kind != TokenKind::number || t.value < 0 || t.value > 0xFFFF) {
      diag_.error(at, t.kind == TokenKind::number
                          ? "resource number " + t.spelling + " is outside 0-65535"
                          : "expected a resource number");
      return std::nullopt;
    }
    return static_cast<std::uint16_t>(t.value);
  }

  template <typename Map>
  bool check_unique(const Map& map, std::uint16_t id, std::string_view kind, const Location& at) {
    // The map holds the resources of earlier inputs too, so the message may point into another
    // file. The first definition stays in place and the later one is dropped.
    const auto found = map.find(id);
    if (found == map.end()) return true;
    diag_.error(at, "duplicate " + std::string(kind) + " " + std::to_string(id) +
                        " (first defined at " + where(found->second.at) + ")");
    return false;
  }

  // A text's name becomes the constant kText<name>: a capital letter, then letters and digits.
  static bool valid_text_name(std::string_view name) {
    // Underscores are left out although is_word_char accepts them. FileOpen is a valid name and
    // becomes kTextFileOpen; fileOpen and File_Open are refused.
    if (name.empty() || name.size() > kMaxTextName || name[0] < 'A' || name[0] > 'Z') return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return c != '_' && is_word_char(c); });
  }

  // STRINGTABLE / NUMBER [Name] "text" ... / END
  void parse_stringtable(const std::vector<Token>& header, const Location& header_at) {
    // The error does not stop the section: its lines are still read up to END, so that they are
    // not mistaken for new sections.
    if (header.size() != 1) diag_.error(header_at, "STRINGTABLE takes nothing on its line");
    std::vector<Token> tokens;
    Location at;
    while (next_line(tokens, at)) {
      if (is_word(tokens.front(), "END")) {
        if (tokens.size() != 1) diag_.error(at, "unexpected text after END");
        return;
      }
      // NUMBER "text", NUMBER Name "text", or NUMBER Name alone: a number the program asks
      // for by name while the table holds no text for it.
      const bool named = tokens.size() >= 2 && tokens[1].kind == TokenKind::word;
      const bool stored = tokens.back().kind == TokenKind::text;
      // A lone word that cannot be a name is most likely a text without its quotes.
      if (tokens.size() != (named && stored ? 3u : 2u) || tokens[0].kind != TokenKind::number ||
          (!stored && !valid_text_name(tokens[1].spelling))) {
        diag_.error(at, "expected a number, an optional name and a text in double quotes, or END");
        continue;
      }
      const std::optional<std::uint16_t> id = resource_number(tokens[0], at);
      if (!id) continue;
      std::string name;
      if (named) {
        name = tokens[1].spelling;
        if (!valid_text_name(name)) {
          diag_.error(at, "bad text name '" + name + "': a capital letter, then letters and digits, at most " +
                              std::to_string(kMaxTextName) + " characters");
          continue;
        }
        const auto first = out_.text_names.find(name);
        if (first != out_.text_names.end()) {
          diag_.error(at, "duplicate text name " + name + " (first given at " + where(first->second) + ")");
          continue;
        }
      }
      const std::string text = stored ? tokens.back().spelling : std::string();
      if (text.size() > kMaxTextBytes) {
        diag_.error(at, "text " + std::to_string(*id) + " is " + std::to_string(text.size()) +
                            " bytes long; at most " + std::to_string(kMaxTextBytes) + " are allowed");
        continue;
      }
      // Both maps are filled only after this last test, so a refused line leaves no name behind
      // for a later line to clash with. A number without a text takes its place in the map as well
      // and cannot be given a text elsewhere.
      if (!check_unique(out_.strings, *id, "string", at)) continue;
      if (!name.empty()) out_.text_names.emplace(name, at);
      out_.strings.emplace(*id, StringResource{text, at, name, stored});
    }
    // Reported at the header, because by now the parser has read to the end of the file and the
    // last line says nothing about where the section was left open.
    diag_.error(header_at, "STRINGTABLE has no END");
  }

  // RCDATA NUMBER BYTES|WORDS|DWORDS value...   (one line), or with no values on the line,
  // the values follow on the next lines up to END. Words and double words are little-endian.
  void parse_rcdata(const std::vector<Token>& header, const Location& header_at) {
    if (header.size() < 3) {
      diag_.error(header_at, "expected RCDATA NUMBER BYTES|WORDS|DWORDS values");
      return;
    }
    const std::optional<std::uint16_t> id = resource_number(header[1], header_at);
    int width = 0;
    if (is_word(header[2], "BYTES")) width = 1;
    else if (is_word(header[2], "WORDS")) width = 2;
    else if (is_word(header[2], "DWORDS")) width = 4;
    else {
      diag_.error(header_at, "expected BYTES, WORDS or DWORDS after the RCDATA number");
      return;
    }

    DataResource data{{}, header_at};
    // Starts out false when the number is bad, but the values are read all the same. That consumes
    // the body up to its END and reports the errors in it as well.
    bool ok = id.has_value();
    const auto add_values = [&](const std::vector<Token>& tokens, std::size_t first,
                                const Location& at) {
      for (std::size_t i = first; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        // Accepts both the signed and the unsigned range of the width: WORDS takes -32768 to 65535
        // and DWORDS takes -2147483648 to 4294967295. BYTES takes no negative values, just 0 to
        // 255.
        const std::int64_t lowest = width == 1 ? 0 : -(std::int64_t{1} << (8 * width - 1));
        const std::int64_t highest = (std::int64_t{1} << (8 * width)) - 1;
        if (t.kind != TokenKind::number) {
          diag_.error(at, "expected a number in RCDATA");
          ok = false;
          return;
        }
        if (t.value < lowest || t.value > highest) {
          diag_.error(at, "value " + t.spelling + " does not fit in " + header[2].spelling);
          ok = false;
          // A value that does not fit leaves the rest of the line to be checked, while a token
          // that is no number ends it.
          continue;
        }
        const auto bits = static_cast<std::uint64_t>(t.value);
        // Lowest byte first. For -2 in WORDS the conversion to unsigned leaves ...FFFE, and the
        // two rounds store FE and then FF.
        for (int b = 0; b < width; ++b) data.bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
      }
    };

    // Values on the header line make the resource complete, and no END is looked for. Without any,
    // the body runs to END, and an END straight away gives a resource of no bytes.
    if (header.size() > 3) {
      add_values(header, 3, header_at);
    } else {
      std::vector<Token> tokens;
      Location at;
      bool ended = false;
      while (next_line(tokens, at)) {
        if (is_word(tokens.front(), "END")) {
          if (tokens.size() != 1) diag_.error(at, "unexpected text after END");
          ended = true;
          break;
        }
        add_values(tokens, 0, at);
      }
      if (!ended) {
        diag_.error(header_at, "RCDATA has no END");
        return;
      }
    }
    // ok has to be tested first: it is false when the number was bad, and then id holds nothing to
    // look up.
    if (!ok || !check_unique(out_.rcdata, *id, "RCDATA", header_at)) return;
    out_.rcdata.emplace(*id, std::move(data));
  }


  // Four coordinates (dialog units, -32768-32767) from tokens[first...].
  bool coordinates(const std::vector<Token>& tokens, std::size_t first, const Location& at, int (&out)[4]) {
    // Leaves a message on failure, and out may then be filled in part; the callers drop the whole
    // dialog or control. Tokens after the four numbers are not looked at here.
    if (tokens.size() < first + 4) {
      diag_.error(at, "expected x y width height");
      return false;
    }
    for (int i = 0; i < 4; ++i) {
      const Token& t = tokens[first + i];
      if (t.kind != TokenKind::number) {
        diag_.error(at, "expected x y width height");
        return false;
      }
      // x and y may be negative, to place something left of or above the origin; the width and
      // height, at i = 2 and 3, may not.
      if (t.value < -32768 || t.value > 32767 || (i >= 2 && t.value < 0)) {
        diag_.error(at, "coordinate " + t.spelling + " is out of range");
        return false;
      }
      out[i] = static_cast<int>(t.value);
    }
    return true;
  }

  // Style flags from tokens[first...]: names or numbers, ORed; "NOT name" clears a bit.
  bool flags(const std::vector<Token>& tokens, std::size_t first, const Location& at, std::uint32_t& style) {
    // Works on the style the caller passes in, from left to right, so a later word can undo an
    // earlier one or a default. For STYLE the start is 0, for a control it is the defaults of its
    // statement.
    for (std::size_t i = first; i < tokens.size(); ++i) {
      bool clear = false;
      if (is_word(tokens[i], "NOT")) {
        clear = true;
        if (++i >= tokens.size()) {
          diag_.error(at, "NOT needs a style after it");
          return false;
        }
      }
      const Token& t = tokens[i];
      std::uint32_t v = 0;
      if (t.kind == TokenKind::number && t.value >= 0) {
        v = static_cast<std::uint32_t>(t.value);
      } else if (t.kind == TokenKind::word) {
        const std::optional<std::uint32_t> named = style_value(t.spelling);
        if (!named) {
          diag_.error(at, "unknown style '" + t.spelling + "'");
          return false;
        }
        v = *named;
      } else {
        diag_.error(at, "expected a style name or number");
        return false;
      }
      // Bits are combined, not replaced. CTEXT starts with type 0x01, and adding SS_RIGHT gives
      // 0x01 | 0x02 = 0x03, which is SS_ICON; NOT SS_CENTER SS_RIGHT clears the old type first and
      // gives 0x02.
      style = clear ? (style & ~v) : (style | v);
    }
    return true;
  }

  // DIALOG NUMBER x y width height / STYLE, EXSTYLE, CAPTION, CLASS, FONT lines / BEGIN /
  // one control a line / END.
  void parse_dialog(const std::vector<Token>& header, const Location& header_at) {
    // An error on a line clears ok and the reading goes on to END, so one run reports all the
    // faulty lines of a dialog. The dialog enters the map only if ok is still true at END.
    DialogResource dlg;
    dlg.at = header_at;
    std::optional<std::uint16_t> id;
    int box[4] = {};
    bool ok = true;
    if (header.size() != 6) {
      diag_.error(header_at, "expected DIALOG NUMBER x y width height");
      ok = false;
    } else {
      id = resource_number(header[1], header_at);
      ok = id.has_value() && coordinates(header, 2, header_at, box);
    }
    dlg.x = box[0], dlg.y = box[1], dlg.cx = box[2], dlg.cy = box[3];
    bool styled = false, captioned = false;
    std::vector<Token> tokens;
    Location at;
    bool in_body = false;
    while (next_line(tokens, at)) {
      const Token& key = tokens.front();
      if (is_word(key, "END")) {
        if (tokens.size() != 1) diag_.error(at, "unexpected text after END");
        if (!in_body) {
          diag_.error(at, "DIALOG needs BEGIN before its controls");
          return;
        }
        // The last adjustments wait for END because the lines before BEGIN may come in any order.
        // With no STYLE the style is 0x80880000; a caption makes it 0x80C80000, and a font on top
        // 0x80C80040.
        if (!styled) dlg.style = 0x80000000 | 0x00800000 | 0x00080000;  // WS_POPUP WS_BORDER WS_SYSMENU
        if (captioned) dlg.style |= 0x00C00000;
        if (!dlg.font_face.empty()) dlg.style |= 0x40;  // DS_SETFONT
        if (ok && check_unique(out_.dialogs, *id, "DIALOG", header_at)) out_.dialogs.emplace(*id, std::move(dlg));
        return;
      }
      if (!in_body) {
        if (is_word(key, "BEGIN")) {
          if (tokens.size() != 1) diag_.error(at, "unexpected text after BEGIN");
          in_body = true;
        } else if (is_word(key, "STYLE")) {
          // STYLE starts from 0, so a second STYLE line replaces the first, whereas EXSTYLE adds
          // to the value already there.
          std::uint32_t st = 0;
          // flags stands before the && so that it runs, and reports its errors, even when ok is
          // already false.
          ok = flags(tokens, 1, at, st) && ok;
          dlg.style = st;
          styled = true;
        } else if (is_word(key, "EXSTYLE")) {
          ok = flags(tokens, 1, at, dlg.ex_style) && ok;
        } else if (is_word(key, "CAPTION") || is_word(key, "CLASS")) {
          if (tokens.size() != 2 || tokens[1].kind != TokenKind::text) {
            diag_.error(at, "expected " + key.spelling + " \"text\"");
            ok = false;
          } else if (is_word(key, "CAPTION")) {
            dlg.caption = tokens[1].spelling;
            captioned = true;
          } else {
            dlg.class_name = tokens[1].spelling;
          }
        } else if (is_word(key, "FONT")) {
          if (tokens.size() != 3 || tokens[1].kind != TokenKind::number || tokens[1].value <= 0 ||
              tokens[1].value > 255 || tokens[2].kind != TokenKind::text) {
            diag_.error(at, "expected FONT points \"face\"");
            ok = false;
          } else {
            dlg.font_points = static_cast<int>(tokens[1].value);
            dlg.font_face = tokens[2].spelling;
          }
        } else {
          diag_.error(at, "expected STYLE, EXSTYLE, CAPTION, CLASS, FONT or BEGIN");
          ok = false;
        }
        continue;
      }
      // After BEGIN any line that is not END is taken as a control, so STYLE or CAPTION there is
      // reported as an unknown control statement.
      std::optional<DialogItem> item = parse_control(tokens, at);
      if (item) dlg.items.push_back(std::move(*item));
      else ok = false;
    }
    diag_.error(header_at, "DIALOG has no END");
  }

  // A number (0-65535) or a name (a word or a text), the way menus, accelerators and
  // pictures are known.
  std::optional<ResourceKey> resource_key(const Token& t, const Location& at) {
    // The kind of token decides, not its characters: 5 is the number 5, while "5" in quotes is a
    // name made of one digit, and the two are different resources. Names are stored in capitals,
    // so About and ABOUT are the same key.
    if (t.kind == TokenKind::number) {
      const std::optional<std::uint16_t> id = resource_number(t, at);
      if (!id) return std::nullopt;
      return ResourceKey{*id, {}};
    }
    if (t.spelling.empty() || t.spelling.size() > kMaxTextBytes) {
      diag_.error(at, "a resource name is 1-255 characters long");
      return std::nullopt;
    }
    return ResourceKey{0x10000, upper(t.spelling)};
  }

  // The counterpart of check_unique for maps keyed by number or name. The key has been through
  // resource_key, so names that differ in ASCII case alone count as duplicates.
  template <typename Map>
  bool check_unique_key(const Map& map, const ResourceKey& key, std::string_view kind, const Location& at) {
    const auto found = map.find(key);
    if (found == map.end()) return true;
    diag_.error(at, "duplicate " + std::string(kind) + " " + key.shown() + " (first defined at " +
                        where(found->second.at) + ")");
    return false;
  }

  // Measures the converted text, with escapes resolved and adjacent texts joined, against the same
  // limit as the string table.
  bool menu_text(const Token& t, const Location& at) {
    if (t.spelling.size() <= kMaxTextBytes) return true;
    diag_.error(at, "menu text is " + std::to_string(t.spelling.size()) + " bytes long; at most " +
                        std::to_string(kMaxTextBytes) + " are allowed");
    return false;
  }

  // The items of one menu level up to its END; the last one gets the end mark.
  bool parse_menu_level(std::vector<MenuItem>& items, const Location& opened_at, std::string_view what) {
    std::vector<Token> tokens;
    Location at;
    bool ok = true;
    // An index and not a pointer, because the vector moves its elements as it grows. items.back()
    // would not do either: after a popup it is the last item of the inner level, not of this one.
    std::optional<std::size_t> last;  // index of this level's latest item
    while (next_line(tokens, at)) {
      const Token& key = tokens.front();
      if (is_word(key, "END")) {
        if (tokens.size() != 1) diag_.error(at, "unexpected text after END");
        if (!last) {
          diag_.error(at, std::string(what) + " needs at least one item");
          return false;
        }
        // The mark goes on this level's own last entry, even if children follow it. File with Open
        // and Exit, then Help with About, gives File 0x10, Open 0, Exit 0x80, Help 0x10 | 0x80 =
        // 0x90 and About 0x80.
        items[*last].flags |= kMfEnd;
        return ok;
      }
      if (is_word(key, "MENUITEM")) {
        MenuItem item;
        if (tokens.size() == 2 && is_word(tokens[1], "SEPARATOR")) {
          item.flags = kMfSeparator;
        } else if (tokens.size() >= 3 && tokens[1].kind == TokenKind::text && tokens[2].kind == TokenKind::number) {
          if (tokens[2].value < 0 || tokens[2].value > 0xFFFF) {
            diag_.error(at, "menu command " + tokens[2].spelling + " is outside 0-65535");
            ok = false;
            continue;
          }
          if (!menu_text(tokens[1], at)) { ok = false; continue; }
          item.text = tokens[1].spelling;
          item.id = static_cast<std::uint16_t>(tokens[2].value);
          if (!menu_options(tokens, 3, at, item.flags)) { ok = false; continue; }
        } else {
          diag_.error(at, "expected MENUITEM \"text\" command [options], or MENUITEM SEPARATOR");
          ok = false;
          continue;
        }
        last = items.size();
        items.push_back(std::move(item));
      } else if (is_word(key, "POPUP")) {
        if (tokens.size() < 2 || tokens[1].kind != TokenKind::text) {
          diag_.error(at, "expected POPUP \"text\" [options]");
          ok = false;
          continue;
        }
        MenuItem item;
        item.flags = kMfPopup;
        // Errors in the popup's text or options clear ok but do not skip ahead, unlike those of a
        // MENUITEM: the popup's BEGIN and items follow and have to be read as its level.
        if (!menu_text(tokens[1], at)) ok = false;
        item.text = tokens[1].spelling;
        if (!menu_options(tokens, 2, at, item.flags)) ok = false;
        if (item.flags & kMfChecked) {
          diag_.error(at, "a POPUP cannot be CHECKED");
          ok = false;
        }
        // next_line overwrites both tokens and at. The text and options were therefore copied into
        // item before, the popup's place is saved here, and key must not be used after the call.
        const Location popup_at = at;
        if (!next_line(tokens, at) || !is_word(tokens.front(), "BEGIN") || tokens.size() != 1) {
          diag_.error(popup_at, "POPUP needs BEGIN on the next line");
          return false;
        }
        const std::size_t index = items.size();
        // The popup goes in before its children, and the inner call appends to the same vector;
        // that is what puts each level directly behind its popup.
        items.push_back(std::move(item));
        last = index;
        if (!parse_menu_level(items, popup_at, "POPUP")) return false;
      } else {
        diag_.error(at, "expected MENUITEM, POPUP or END");
        ok = false;
      }
    }
    diag_.error(opened_at, std::string(what) + " has no END");
    return false;
  }

  // Adds to the flags the caller has already set, such as kMfPopup. On false some options may have
  // been added; both callers then mark the menu as failed.
  bool menu_options(const std::vector<Token>& tokens, std::size_t first, const Location& at, std::uint16_t& flags) {
    for (std::size_t i = first; i < tokens.size(); ++i) {
      const auto option = std::find_if(std::begin(kMenuOptions), std::end(kMenuOptions),
                                       [&](const auto& o) { return is_word(tokens[i], o.first); });
      if (option == std::end(kMenuOptions)) {
        diag_.error(at, "unknown menu option '" + tokens[i].spelling + "'");
        return false;
      }
      flags |= option->second;
    }
    return true;
  }

  // MENU id|name / BEGIN / MENUITEM and POPUP lines (a POPUP opens BEGIN ... END) / END
  void parse_menu(const std::vector<Token>& header, const Location& header_at) {
    std::optional<ResourceKey> key;
    if (header.size() != 2) diag_.error(header_at, "expected MENU NUMBER or MENU NAME");
    else key = resource_key(header[1], header_at);
    std::vector<Token> tokens;
    Location at;
    // A menu without BEGIN is given up here, whereas a bad key is not: then the body is still
    // read, so that its lines do not turn up as unknown sections.
    if (!next_line(tokens, at) || !is_word(tokens.front(), "BEGIN") || tokens.size() != 1) {
      diag_.error(header_at, "MENU needs BEGIN on the next line");
      return;
    }
    MenuResource menu{{}, header_at};
    // Runs whether or not there is a key. It returns true only with at least one item on the
    // level, so a menu in the map is not empty, and write_templates relies on that.
    const bool ok = parse_menu_level(menu.items, header_at, "MENU");
    if (ok && key && check_unique_key(out_.menus, *key, "MENU", header_at)) out_.menus.emplace(*key, std::move(menu));
  }

  // ACCELERATORS id|name / KEY command [SHIFT] [CONTROL] [ALT] [NOINVERT] ... / END
  // KEY: a virtual key (VK_F1, VK_INSERT, VK_A, or a letter A-Z), or a character in double
  // quotes ("a", or "^C" for Ctrl+C's character).
  void parse_accelerators(const std::vector<Token>& header, const Location& header_at) {
    std::optional<ResourceKey> key;
    if (header.size() != 2) diag_.error(header_at, "expected ACCELERATORS NUMBER or ACCELERATORS NAME");
    else key = resource_key(header[1], header_at);
    AccelResource table{{}, header_at};
    bool ok = key.has_value();
    std::vector<Token> tokens;
    Location at;
    while (next_line(tokens, at)) {
      if (is_word(tokens.front(), "END")) {
        if (tokens.size() != 1) diag_.error(at, "unexpected text after END");
        if (ok && check_unique_key(out_.accelerators, *key, "ACCELERATORS", header_at))
          out_.accelerators.emplace(*key, std::move(table));
        return;
      }
      std::optional<AccelEntry> e = parse_accelerator(tokens, at);
      if (!e) { ok = false; continue; }
      // NOINVERT does not help to tell keys apart: VK_F1 SHIFT has flags 0x05 and VK_F1 SHIFT
      // NOINVERT 0x07, and without that bit both are 0x05, so they clash. VK_A and the character
      // "A" share the number 0x41 but differ in kFVirtKey and may stand together.
      for (const AccelEntry& other : table.entries)
        if (other.key == e->key && (other.flags & ~kFNoInvert) == (e->flags & ~kFNoInvert)) {
          diag_.error(at, "the same key is in this table twice");
          ok = false;
        }
      table.entries.push_back(*e);
    }
    diag_.error(header_at, "ACCELERATORS has no END");
  }

  std::optional<AccelEntry> parse_accelerator(const std::vector<Token>& tokens, const Location& at) {
    AccelEntry e;
    const Token& k = tokens.front();
    if (k.kind == TokenKind::word) {
      const std::optional<std::uint8_t> vk = virtual_key(k.spelling);
      if (!vk) {
        diag_.error(at, "unknown key '" + k.spelling + "'");
        return std::nullopt;
      }
      e.key = *vk;
      e.flags = kFVirtKey;
    } else if (k.kind == TokenKind::text) {
      const std::string& t = k.spelling;
      if (t.size() == 1) {
        // Goes through an unsigned byte because key has 16 bits: with a signed char, 0xE9 would be
        // widened to 0xFFE9.
        e.key = static_cast<std::uint8_t>(t[0]);
      } else if (t.size() == 2 && t[0] == '^' && ((t[1] >= 'A' && t[1] <= 'Z') || (t[1] >= 'a' && t[1] <= 'z'))) {
        // Keeps the low five bits, which gives the control character for either case: C is 0x43
        // and c is 0x63, and both become 3.
        e.key = static_cast<std::uint16_t>((t[1] & 0x1F));
      } else {
        diag_.error(at, "a character key is one character, or ^ and a letter");
        return std::nullopt;
      }
    } else {
      diag_.error(at, "expected a key (VK_ name, letter or \"character\") and a command, or END");
      return std::nullopt;
    }
    if (tokens.size() < 2 || tokens[1].kind != TokenKind::number || tokens[1].value < 0 || tokens[1].value > 0xFFFF) {
      diag_.error(at, "expected the accelerator's command (0-65535) after the key");
      return std::nullopt;
    }
    e.command = static_cast<std::uint16_t>(tokens[1].value);
    for (std::size_t i = 2; i < tokens.size(); ++i) {
      const Token& t = tokens[i];
      if (is_word(t, "SHIFT")) e.flags |= kFShift;
      else if (is_word(t, "CONTROL")) e.flags |= kFControl;
      else if (is_word(t, "ALT")) e.flags |= kFAlt;
      else if (is_word(t, "NOINVERT")) e.flags |= kFNoInvert;
      else if (is_word(t, "VIRTKEY")) {
        // The flag was set by the form of the key already, so VIRTKEY changes nothing; after a
        // character in quotes it is an error.
        if (!(e.flags & kFVirtKey)) {
          diag_.error(at, "VIRTKEY needs a virtual key name");
          return std::nullopt;
        }
      } else {
        diag_.error(at, "unknown accelerator option '" + t.spelling + "'");
        return std::nullopt;
      }
    }
    // ALT is missing from this test on purpose of the format: a character may be combined with ALT
    // and NOINVERT, but not with the other two.
    if (!(e.flags & kFVirtKey) && (e.flags & (kFShift | kFControl))) {
      // A character already says its Shift and Ctrl; only a virtual key takes them.
      diag_.error(at, "SHIFT and CONTROL need a virtual key");
      return std::nullopt;
    }
    return e;
  }

  // The rows of a picture, one text a line, up to END.
  bool picture_rows(ImageResource& img, const Location& header_at, std::string_view kind, bool screen_pixels) {
    // Returns false after any error but reads on to END, so all faulty rows are reported. The size
    // of the whole picture is left to parse_picture.
    std::vector<Token> tokens;
    Location at;
    bool ok = true;
    while (next_line(tokens, at)) {
      if (is_word(tokens.front(), "END")) {
        if (tokens.size() != 1) diag_.error(at, "unexpected text after END");
        if (img.height == 0) {
          diag_.error(at, std::string(kind) + " has no rows");
          return false;
        }
        return ok;
      }
      if (tokens.size() != 1 || tokens[0].kind != TokenKind::text) {
        diag_.error(at, "expected a row of pixels in double quotes, or END");
        ok = false;
        continue;
      }
      const std::string& row = tokens[0].spelling;
      // The first row sets the width and the others have to match it. An empty first row is
      // refused by the test that follows.
      if (img.height == 0) img.width = static_cast<int>(row.size());
      if (row.empty() || static_cast<int>(row.size()) != img.width) {
        diag_.error(at, "row is " + std::to_string(row.size()) + " pixels wide; the first row is " +
                            std::to_string(img.width));
        ok = false;
      }
      // One message a row is enough, so the first bad pixel ends the check. Icons and cursors may
      // also hold '.' and '~', which a bitmap may not.
      for (const char c : row) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (!hex && !(screen_pixels && (c == '.' || c == '~'))) {
          diag_.error(at, std::string("pixel '") + c + "' is not " +
                              (screen_pixels ? "a colour 0-F, '.' or '~'" : "a colour 0-F"));
          ok = false;
          break;
        }
      }
      img.pixels += row;
      // Counts faulty rows too. Otherwise a bad first row would leave the height at 0, and the
      // next row would be taken for the first and set the width again.
      ++img.height;
    }
    diag_.error(header_at, std::string(kind) + " has no END");
    return false;
  }

  void parse_picture(const std::vector<Token>& header, const Location& header_at, std::string_view kind,
                     std::map<ResourceKey, ImageResource>& into) {
    const bool is_cursor = kind == "CURSOR";
    std::optional<ResourceKey> key;
    ImageResource img;
    img.at = header_at;
    bool ok = true;
    if (is_cursor) {
      if (header.size() != 5 || !is_word(header[2], "HOTSPOT") || header[3].kind != TokenKind::number ||
          header[4].kind != TokenKind::number) {
        diag_.error(header_at, "expected CURSOR NAME HOTSPOT x y");
        ok = false;
      } else {
        // The token may hold up to 4294967295, more than an int takes. Clamping to -1 to 32 keeps
        // a wrong value wrong: 100 becomes 32 and -7 becomes -1, and both fail the test for 0 to
        // 31 further down.
        img.hot_x = static_cast<int>(std::clamp<std::int64_t>(header[3].value, -1, kIconSize));
        img.hot_y = static_cast<int>(std::clamp<std::int64_t>(header[4].value, -1, kIconSize));
      }
    } else if (header.size() != 2) {
      diag_.error(header_at, "expected " + std::string(kind) + " NUMBER or " + std::string(kind) + " NAME");
      ok = false;
    }
    if (header.size() >= 2) key = resource_key(header[1], header_at);
    // picture_rows comes first in the chain so that the rows are consumed even when the header was
    // bad; put behind ok, they would be left to be read as sections.
    ok = picture_rows(img, header_at, kind, kind != "BITMAP") && ok && key.has_value();
    if (!ok) return;
    // Sizes are checked once the rows are in. A bitmap may have any size up to 1024 each way,
    // while icons and cursors must be exactly 32 by 32.
    if (kind == "BITMAP") {
      if (img.width > kMaxPicture || img.height > kMaxPicture) {
        diag_.error(header_at, "BITMAP is larger than " + std::to_string(kMaxPicture) + " pixels across or down");
        return;
      }
    } else if (img.width != kIconSize || img.height != kIconSize) {
      diag_.error(header_at, std::string(kind) + " is " + std::to_string(img.width) + " x " +
                                 std::to_string(img.height) + " pixels; it must be 32 x 32");
      return;
    }
    // Uses the clamped values, and comes after the size test, when the picture is known to be 32
    // by 32.
    if (is_cursor && (img.hot_x < 0 || img.hot_y < 0 || img.hot_x >= kIconSize || img.hot_y >= kIconSize)) {
      diag_.error(header_at, "the hot spot must lie in the cursor (0-31)");
      return;
    }
    if (check_unique_key(into, *key, kind, header_at)) into.emplace(*key, std::move(img));
  }

  void parse_bitmap(const std::vector<Token>& h, const Location& at) { parse_picture(h, at, "BITMAP", out_.bitmaps); }
  void parse_icon(const std::vector<Token>& h, const Location& at) { parse_picture(h, at, "ICON", out_.icons); }
  void parse_cursor(const std::vector<Token>& h, const Location& at) { parse_picture(h, at, "CURSOR", out_.cursors); }

  // KIND "text" ID x y width height [style...]   (EDITTEXT, LISTBOX, COMBOBOX, SCROLLBAR: no text)
  // CONTROL "text" ID "class" x y width height [style...]
  std::optional<DialogItem> parse_control(const std::vector<Token>& tokens, const Location& at) {
    DialogItem item;
    item.style = kChildVisible;
    // The next token to read; text() and number() move it on. They have to be called in the order
    // in which the statement is written, which is why CONTROL and the other keywords have separate
    // branches.
    std::size_t pos = 1;
    const auto text = [&]() -> bool {
      if (pos >= tokens.size() || tokens[pos].kind != TokenKind::text) {
        diag_.error(at, tokens.front().spelling + " needs its text in double quotes");
        return false;
      }
      item.text = tokens[pos++].spelling;
      return true;
    };
    const auto number = [&]() -> bool {
      if (pos >= tokens.size() || tokens[pos].kind != TokenKind::number || tokens[pos].value < 0 ||
          tokens[pos].value > 0xFFFF) {
        diag_.error(at, "expected a control id (0-65535)");
        return false;
      }
      item.id = static_cast<std::uint16_t>(tokens[pos++].value);
      return true;
    };
    if (tokens.front().kind != TokenKind::word) {
      diag_.error(at, "expected a control statement or END");
      return std::nullopt;
    }
    if (is_word(tokens.front(), "CONTROL")) {
      // CONTROL puts the class name after the id and gets no style of its own, so whatever the
      // class needs beyond child and visible must be on the line.
      if (!text() || !number()) return std::nullopt;
      if (pos >= tokens.size() || tokens[pos].kind != TokenKind::text || tokens[pos].spelling.empty()) {
        diag_.error(at, "CONTROL needs its class name in double quotes after the id");
        return std::nullopt;
      }
      item.class_name = tokens[pos++].spelling;
    } else {
      const ControlKind* kind = nullptr;
      for (const ControlKind& k : kControlKinds)
        if (is_word(tokens.front(), k.keyword)) kind = &k;
      if (kind == nullptr) {
        diag_.error(at, "unknown control statement '" + tokens.front().spelling + "'");
        return std::nullopt;
      }
      item.class_name = kind->class_name;
      // Set before the flags of the line are applied, so that NOT can take a default away again:
      // LTEXT starts as 0x50020000, and NOT WS_GROUP makes it 0x50000000.
      item.style |= kind->style;
      if (kind->has_text && !text()) return std::nullopt;
      if (!number()) return std::nullopt;
    }
    int box[4] = {};
    if (!coordinates(tokens, pos, at, box)) return std::nullopt;
    item.x = box[0], item.y = box[1], item.cx = box[2], item.cy = box[3];
    // coordinates does not move pos, so the styles begin four tokens on. A control without any has
    // nothing there and keeps its defaults.
    if (!flags(tokens, pos + 4, at, item.style)) return std::nullopt;
    return item;
  }

  std::string file_;
  std::vector<std::string_view> lines_;
  // The next line to read, counted from 0. All parsing methods share it, so an inner menu level or
  // a finished section leaves the position where its caller goes on.
  std::size_t index_ = 0;
  Resources& out_;
  Diagnostics& diag_;
};

// ---------------------------------------------------------------------------------------------
// Output

// A C++ string literal of Windows-1252 bytes. Octal escapes are at most three digits long,
// so a following digit can never be swallowed into them.
std::string cpp_literal(std::string_view bytes) {
  // The result is plain ASCII whatever the bytes are. 0xE9 becomes \351, and if a 5 follows, \3515
  // still reads as \351 and then 5.
  std::string out = "\"";
  for (const char c : bytes) {
    // Needed for the range test and for the octal form: a negative char would print as a long
    // number instead of three digits.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u >= 0x20 && u < 0x7F) {
      out += c;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", u);
      out += buf;
    }
  }
  return out + "\"";
}

// Drops the folders, so the comments in a generated header do not depend on where the sources lie
// or how their path was typed.
std::string source_name(const Location& at) {
  return std::filesystem::path(at.file).filename().string() + ":" + std::to_string(at.line);
}

// The tables a header holds: all of them, the texts alone (strings and RCDATA, which name no
// platform type, for the libraries beneath the window system), or the templates alone.
enum class Part { all, texts, templates };

void write_texts(std::ostream& out, const Resources& res) {
  // The array's size has to match the entries written below, so named numbers without a text are
  // left out of both.
  const auto stored_count = std::count_if(res.strings.begin(), res.strings.end(),
                                          [](const auto& entry) { return entry.second.stored; });
  out << "inline constexpr std::array<z5::resources::StringEntry, " << stored_count
      << "> strings{{\n";
  // The length is that of the stored bytes and not of the escaped literal: \351 counts as 1.
  // Walking the map gives ascending numbers.
  for (const auto& [id, s] : res.strings)
    if (s.stored) out << "    {" << id << ", {" << cpp_literal(s.text) << ", " << s.text.size() << "}},  // "
        << source_name(s.at) << '\n';
  out << "}};\n\n";

  for (const auto& [id, d] : res.rcdata) {
    // Empty data gets no array of its own; the table further down writes {} for it and still
    // counts it in its size.
    if (d.bytes.empty()) continue;
    out << "inline constexpr std::array<std::uint8_t, " << d.bytes.size() << "> rcdata_" << id
        << "{{";
    for (std::size_t i = 0; i < d.bytes.size(); ++i)
      out << (i % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(d.bytes[i]) << ',';
    out << "\n}};  // " << source_name(d.at) << '\n';
  }
  out << "\ninline constexpr std::array<z5::resources::DataEntry, " << res.rcdata.size()
      << "> rcdata{{\n";
  for (const auto& [id, d] : res.rcdata) {
    if (d.bytes.empty())
      out << "    {" << id << ", {}},\n";
    else
      out << "    {" << id << ", rcdata_" << id << "},\n";
  }
  out << "}};\n\n";
}

// Dialogs, menus, accelerators and pictures: their entries hold the window system's templates.
void write_templates(std::ostream& out, const Resources& res) {
  // The item arrays are written first, because the entries of the dialogs table refer to them by
  // name and C++ needs them declared by then.
  for (const auto& [id, d] : res.dialogs) {
    if (d.items.empty()) continue;
    out << "inline constexpr std::array<z5::platform::DialogItemTemplate, " << d.items.size() << "> dialog_items_"
        << id << "{{\n";
    for (const DialogItem& it : d.items)
      out << "    {" << cpp_literal(it.class_name) << ", {" << cpp_literal(it.text) << ", " << it.text.size() << "}, "
          << it.id << ", " << it.style << "u, " << it.x << ", " << it.y << ", " << it.cx << ", " << it.cy << ", "
          << it.ex_style << "u},\n";
    out << "}};  // " << source_name(d.at) << '\n';
  }
  out << "\ninline constexpr std::array<z5::resources::DialogEntry, " << res.dialogs.size() << "> dialogs{{\n";
  for (const auto& [id, d] : res.dialogs) {
    // The values are written by position, without field names, so their order has to follow the
    // declaration of the entry type; a change on either side must be made on both.
    out << "    {" << id << ", {" << d.style << "u, " << d.x << ", " << d.y << ", " << d.cx << ", " << d.cy << ", {"
        << cpp_literal(d.caption) << ", " << d.caption.size() << "}, " << cpp_literal(d.class_name) << ", ";
    if (d.items.empty()) out << "{}";
    else out << "dialog_items_" << id;
    out << ", " << d.font_points << ", " << cpp_literal(d.font_face) << ", " << d.ex_style << "u}},  // "
        << source_name(d.at) << '\n';
  }
  out << "}};\n\n";

  // Menus, accelerators and pictures: numbered entries first (by number), then named ones.
  const auto key_fields = [](const ResourceKey& k) {
    // The 0x10000 of a named key served the sorting alone and is written as 0. A named entry thus
    // has 0 and its name, a numbered one its number and an empty name.
    return std::to_string(k.name.empty() ? k.number : 0) + ", " + cpp_literal(k.name);
  };
  const auto symbol = [](const ResourceKey& k) {
    // Turns a key into the end of an identifier. The number 5 gives 5, and the name 5 gives n_5,
    // so the two stay apart; MAIN MENU gives n_MAIN_20MENU, with the space as its hexadecimal
    // code.
    std::string s = k.name.empty() ? std::to_string(k.number) : "n_";
    for (const char c : k.name) {
      if (is_word_char(c)) s += c;
      else {
        char buf[8];
        std::snprintf(buf, sizeof buf, "_%02X", static_cast<unsigned char>(c));
        s += buf;
      }
    }
    return s;
  };

  // There is no branch for an empty menu as there is for dialogs and accelerators, since
  // parse_menu_level refuses a level without items.
  for (const auto& [key, m] : res.menus) {
    out << "inline constexpr std::array<z5::platform::MenuItemTemplate, " << m.items.size() << "> menu_items_"
        << symbol(key) << "{{\n";
    for (const MenuItem& it : m.items)
      out << "    {" << it.flags << ", " << it.id << ", {" << cpp_literal(it.text) << ", " << it.text.size() << "}},\n";
    out << "}};  // " << source_name(m.at) << '\n';
  }
  out << "\ninline constexpr std::array<z5::resources::MenuEntry, " << res.menus.size() << "> menus{{\n";
  for (const auto& [key, m] : res.menus)
    out << "    {" << key_fields(key) << ", {menu_items_" << symbol(key) << "}},  // " << source_name(m.at) << '\n';
  out << "}};\n\n";

  for (const auto& [key, a] : res.accelerators) {
    // A table of no accelerators is allowed; as with empty dialogs, it gets no array and its entry
    // is {}.
    if (a.entries.empty()) continue;
    out << "inline constexpr std::array<z5::platform::Accelerator, " << a.entries.size() << "> accelerators_"
        << symbol(key) << "{{\n";
    for (const AccelEntry& e : a.entries)
      out << "    {" << static_cast<unsigned>(e.flags) << ", " << e.key << ", " << e.command << "},\n";
    out << "}};  // " << source_name(a.at) << '\n';
  }
  out << "\ninline constexpr std::array<z5::resources::AcceleratorEntry, " << res.accelerators.size()
      << "> accelerators{{\n";
  for (const auto& [key, a] : res.accelerators) {
    out << "    {" << key_fields(key) << ", ";
    if (a.entries.empty()) out << "{}";
    else out << "accelerators_" << symbol(key);
    out << "},  // " << source_name(a.at) << '\n';
  }
  out << "}};\n\n";

  // The pixels go straight into the entry as a literal of colour characters, so pictures need no
  // array of their own beforehand.
  const auto pictures = [&](std::string_view table, const std::map<ResourceKey, ImageResource>& images) {
    out << "inline constexpr std::array<z5::resources::ImageEntry, " << images.size() << "> " << table << "{{\n";
    for (const auto& [key, img] : images)
      out << "    {" << key_fields(key) << ", {" << img.width << ", " << img.height << ", {" << cpp_literal(img.pixels)
          << ", " << img.pixels.size() << "}, " << img.hot_x << ", " << img.hot_y << "}},  // " << source_name(img.at)
          << '\n';
    out << "}};\n\n";
  };
  pictures("bitmaps", res.bitmaps);
  pictures("icons", res.icons);
  pictures("cursors", res.cursors);
}

std::string write_header(const Resources& res, const std::string& ns,
                         const std::vector<std::string>& inputs, Part part) {
  std::ostringstream out;
  out << "// Generated by zrc from";
  for (const std::string& in : inputs) out << ' ' << std::filesystem::path(in).filename().string();
  out << ". Edit those files, not this one.\n"
         "#pragma once\n\n"
         "#include <array>\n\n"
         "#include \"resources/" << (part == Part::texts ? "texts_table.h" : "table.h") << "\"\n\n"
         "namespace " << ns << " {\n\n";
  // Part::all passes both tests, and the other two values pass one each; the texts come first in a
  // header that holds all.
  if (part != Part::templates) write_texts(out, res);
  if (part != Part::texts) write_templates(out, res);
  out << "}  // namespace " << ns << '\n';
  return out.str();
}

// Accepts names joined by ::, such as a::b. An empty name, a leading or trailing :: and a single
// colon are refused.
bool valid_namespace(std::string_view ns) {
  if (ns.empty()) return false;
  std::size_t pos = 0;
  while (true) {
    // Each part must begin with a letter or underscore. The size test also catches a name that
    // ends in ::, because pos is then at the end.
    if (pos >= ns.size() || !is_word_start(ns[pos])) return false;
    while (pos < ns.size() && is_word_char(ns[pos])) ++pos;
    if (pos == ns.size()) return true;
    if (ns.substr(pos, 2) != "::") return false;
    pos += 2;
  }
}

// The named texts' numbers, by number. Only <cstdint>: any layer may include it. The texts
// themselves stay out, so that a change of wording rebuilds nothing that uses the names.
std::string write_text_names(const Resources& res, const std::string& ns,
                             const std::vector<std::string>& inputs) {
  std::ostringstream out;
  out << "// Generated by zrc from";
  for (const std::string& in : inputs) out << ' ' << std::filesystem::path(in).filename().string();
  out << ". Edit those files, not this one.\n"
         "// The numbers of the named texts of the string table.\n"
         "#pragma once\n\n"
         "#include <cstdint>\n\n"
         "namespace " << ns << " {\n\n";
  // Includes the numbers without a text, which the strings table leaves out. The comment gives the
  // file but not the line, so entries that just move within a source leave this header unchanged.
  for (const auto& [id, s] : res.strings)
    if (!s.name.empty())
      out << "inline constexpr std::uint16_t kText" << s.name << " = " << id << ";  // "
          << (s.stored ? "" : "no text: ") << std::filesystem::path(s.at.file).filename().string() << '\n';
  out << "\n}  // namespace " << ns << '\n';
  return out.str();
}

// Writes `content` beside `path` and renames it over it, so a reader never sees half a file.
bool write_atomically(const std::string& path, const std::string& content) {
  std::error_code ec;
  // Placed beside the target, and so normally on the same file system, where a rename can replace
  // the old file in one step.
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << content;
    // Flushing makes a failure of the buffered write show here, before anything is renamed. A file
    // that could not be opened fails this test too. The closing brace below then closes the stream
    // before the rename.
    if (!out.flush()) {
      std::cerr << "zrc: cannot write " << temporary << '\n';
      std::filesystem::remove(temporary, ec);
      return false;
    }
  }
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    // The message has to be printed before the next line, because remove uses the same ec and
    // would overwrite the reason.
    std::cerr << "zrc: cannot write " << path << ": " << ec.message() << '\n';
    std::filesystem::remove(temporary, ec);
    return false;
  }
  return true;
}

// Returns the exit code 2, so a wrong command line can be told from errors in the sources, which
// end with 1.
int usage() {
  std::cerr << "usage: zrc [--namespace NAME] [--text-names NAMES.h [--text-namespace NAME]]"
               " [--texts-output TEXTS.h] -o OUTPUT FILE...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string output;
  std::string ns = "z5::resources::table";
  std::string names_output;
  std::string texts_output;
  std::string names_ns = "z5::texts";
  std::vector<std::string> inputs;
  // An option that needs a value but stands last fails its own test and falls through to the one
  // for a leading dash, which shows the usage. If an option is repeated, its last value counts.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-o" && i + 1 < argc) output = argv[++i];
    else if (arg == "--namespace" && i + 1 < argc) ns = argv[++i];
    else if (arg == "--text-names" && i + 1 < argc) names_output = argv[++i];
    else if (arg == "--texts-output" && i + 1 < argc) texts_output = argv[++i];
    else if (arg == "--text-namespace" && i + 1 < argc) names_ns = argv[++i];
    else if (arg == "-h" || arg == "--help") return usage();
    else if (!arg.empty() && arg[0] == '-') return usage();
    else inputs.emplace_back(arg);
  }
  if (output.empty() || inputs.empty()) return usage();
  // Both names are checked before any input is read, including the one for the text names when no
  // such header was asked for.
  for (const std::string& name : {ns, names_ns}) {
    if (!valid_namespace(name)) {
      std::cerr << "zrc: '" << name << "' is not a namespace name\n";
      return 2;
    }
  }

  Diagnostics diag;
  Resources resources;
  for (const std::string& file : inputs) {
    std::ifstream in(file, std::ios::binary);
    // An unreadable input counts as an error, so no tables are written, but the remaining inputs
    // are still parsed and their errors reported.
    if (!in) {
      diag.error("cannot read " + file);
      continue;
    }
    const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The Parser lives for this statement only, and source outlasts it, as its views into the text
    // require. What it found stays behind in resources and diag.
    Parser(file, source, resources, diag).run();
  }

  std::error_code ec;
  if (diag.failed()) {
    // The overload with an error code does not throw; a failure to remove a file is ignored here,
    // since the run ends with 1 anyway.
    std::filesystem::remove(output, ec);  // no stale table survives a failed run
    if (!names_output.empty()) std::filesystem::remove(names_output, ec);
    if (!texts_output.empty()) std::filesystem::remove(texts_output, ec);
    return 1;
  }
  // Without a separate file for the texts, OUTPUT takes everything. With one, the texts are
  // written first, and OUTPUT is not touched if that fails.
  if (texts_output.empty()) {
    if (!write_atomically(output, write_header(resources, ns, inputs, Part::all))) return 1;
  } else if (!write_atomically(texts_output, write_header(resources, ns, inputs, Part::texts)) ||
             !write_atomically(output, write_header(resources, ns, inputs, Part::templates))) {
    return 1;
  }
  // The names are rewritten only when they change, so that an edit of a text's wording does not
  // rebuild every file that names texts.
  if (!names_output.empty()) {
    const std::string names = write_text_names(resources, names_ns, inputs);
    std::ifstream old(names_output, std::ios::binary);
    const std::string current{std::istreambuf_iterator<char>(old), std::istreambuf_iterator<char>()};
    // A missing file fails to open and counts as changed. Reading through stream buffer iterators
    // does not set the stream's own state, so !old speaks of the opening and not of having reached
    // the end.
    if ((!old || current != names) && !write_atomically(names_output, names)) return 1;
  }
  return 0;
}
