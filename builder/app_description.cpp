/*
 * Turns a UTF-8 text description of an application into the bytes of an application file. A
 * line-by-line parser fills plain structures that keep field names, calculations and commands as
 * source text, with line numbers for later errors. The build step then numbers the file formats,
 * lays them out alone in a first image and binds that image in the engine's global tables, because
 * names can be resolved only against bound files. With those tables in place it compiles menus,
 * searches, windows and reports into a second image, which is the result. The engine state is
 * global, so builds must not overlap.
 */
#include "builder/app_description.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "core/appfile/application.h"
#include "core/appfile/block_device.h"
#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/appfile/layout.h"
#include "core/datafile/application_files.h"
#include "core/datafile/control_block.h"
#include "core/datafile/file_header.h"
#include "core/support/texts.h"
#include "lang/calc/compiler.h"
#include "lang/calc/field_names.h"
#include "lang/calc/special_variables.h"
#include "lang/calc/working_value.h"
#include "lang/proc/command_line.h"
#include "platform/os/codepage.h"
#include "builder/appfile_builder.h"
#include "builder/report_format.h"
#include "builder/window_format.h"
#include "lang/calc/bracket_text.h"

namespace z5::testing {
namespace {

constexpr std::size_t kMaxFormatName = 15;
constexpr std::size_t kMaxDescription = 255;
constexpr std::size_t kMaxFieldName = 15;
// A field number must fit one byte: the compiled reference is file * 256 + field, and a search
// line stores the field in a single byte.
constexpr int kMaxFields = 255;
// file_format writes one byte per connection into the twelve places at 32 to 43 and does not check
// the count again, so this limit keeps it inside them.
constexpr int kMaxConnections = 12;
constexpr int kMaxMenuLine = 20;
constexpr int kMaxProcedure = 240;
// Counted with the accelerator suffix, which read_menu_entry appends before it checks the length.
constexpr std::size_t kMaxMenuText = 79;
constexpr int kMaxSearchLines = 50;
constexpr int kMaxKeyLength = 75;
// Numbers are stored as -(n + 1), so the largest becomes -30001, which still fits a signed 16-bit
// parameter.
constexpr int kMaxNumberParameter = 30000;
constexpr std::uint32_t kDefaultStampModulus = 19900522;

// Menu line flag bits.
constexpr std::uint16_t kFlagNeedsRecord = 1u << 9;
// The user levels 1 to 8 take bits 1 to 8 of the same word, so these flags start above them, at
// bit 9.
constexpr std::uint16_t kFlagDisabled = 1u << 10;
constexpr std::uint16_t kFlagChecked = 1u << 11;
constexpr std::uint16_t kFlagClears = 1u << 12;

// Search modes.
constexpr std::uint8_t kModeCalculation = 8;
// AND and OR lines carry neither field nor value; they part the groups that search_format sorts.
// The comparisons use 1 to 6, and 0 means that no mode was recognised.
constexpr std::uint8_t kModeAnd = 9;
constexpr std::uint8_t kModeOr = 10;

// ---- The description as read ----

struct FieldDesc {
  int line = 0;
  std::string name;
  std::uint8_t type = 0;
  std::uint8_t decimals = 0;
  std::uint16_t length = 0;
  bool indexed = false;
  // 0 when the description gives none. read_field accepts a length only for a text field that is
  // also indexed.
  std::uint8_t key_length = 0;
  std::string description;
};

struct FileDesc {
  int line = 0;
  std::string name;
  std::string description;
  int number = 0;  // 0: the next free one
  std::uint16_t mode = datafile::kModeReadWrite;
  std::vector<FieldDesc> fields;
  // Kept as names because a file may connect to one that is described further down; file_format
  // looks up the numbers once they are all known.
  std::vector<std::pair<int, std::string>> connections;  // line, file name
};

struct CommandDesc {
  int line = 0;
  std::string text;
};

// Serves menus and windows alike. The number is the object's index in the stored format, which is
// why the parser refuses a second procedure with the same number in one format.
struct ProcedureDesc {
  int line = 0;
  int number = 0;
  bool menu_line = false;  // a title or line (has a text and flags)
  std::string text;
  std::uint16_t flags = 0;
  std::vector<CommandDesc> commands;
};

struct MenuDesc {
  int line = 0;
  std::string name;
  std::string description;
  std::vector<ProcedureDesc> procedures;
  // The number the next title, line or separator gets. 0 means that no title has been read yet,
  // and after reading it is the count of lines, title included, which menu_format uses to fill
  // gaps.
  int next_line = 0;
};

struct SearchLineDesc {
  int line = 0;
  std::uint8_t mode = 0;
  std::string field;
  std::string value;
};

struct SearchDesc {
  int line = 0;
  std::string name;
  std::string description;
  std::vector<SearchLineDesc> lines;
};

// How an object's value block is written: as it is given, a short text with bracketed
// calculations, a long one (text objects), a whole calculation, or a file's bytes.
enum class ValueForm { none, short_text, long_text, calculation, file };

// An object as parsed, not yet bound: window_format later puts the resolved field into a copy of
// the object and compiles value_source in the way that form says.
struct WindowObjectLine {
  int line = 0;
  WindowObjectDesc object;
  std::string field_name;  // resolved once the file formats are bound
  ValueForm form = ValueForm::none;
  // Source text for the compiler, or for ValueForm::file a file name that window_value takes
  // relative to the description's folder.
  std::string value_source;
};

struct WindowDesc {
  int line = 0;
  std::string name;
  std::string description;
  std::string title;
  // 0 while there is no title. It tells a missing title from an empty one, catches a second title
  // statement and gives the line for errors when the title is compiled.
  int title_line = 0;
  WindowSettingsDesc settings;
  std::vector<WindowObjectLine> fields;
  std::vector<WindowObjectLine> background;
  std::vector<ProcedureDesc> procedures;
};

struct Description {
  // Left empty when there is no stamp statement, so that a modulus given as 0 is kept and not
  // replaced by the default.
  std::optional<std::uint32_t> stamp_modulus;
  std::vector<std::pair<int, std::string>> passwords;  // user (0 the master), clear text
  std::vector<FileDesc> files;
  std::vector<MenuDesc> menus;
  std::vector<SearchDesc> searches;
  std::vector<WindowDesc> windows;
  std::vector<ReportDesc> reports;
};

// ---- Small text helpers ----

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// Goes by the Windows code page and not by the C locale, so accented letters in field names are
// raised too.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(platform::ansi_upper(static_cast<std::uint8_t>(c)));
  return s;
}

// Text is held in the Windows code page after reading, while messages are UTF-8, so quoted pieces
// are converted back here.
std::string in_quotes(std::string_view s) { return "\"" + platform::ansi_to_utf8(s) + "\""; }

// Ties an error to its place in the description. Functions that can reject input take one, and
// fail never returns, so the code after a failed check can count on what was checked.
class Reader {
 public:
  Reader(const std::string& source, int line) : source_(source), line_(line) {}
  [[noreturn]] void fail(const std::string& message) const { throw DescriptionError(source_, line_, message); }
  int line() const { return line_; }

 private:
  // A reference, not a copy: the source name must outlive the Reader and whatever holds on to that
  // Reader.
  const std::string& source_;
  int line_;
};

// Splits a statement into words; a word in double quotes may hold blanks ("" is one quote).
// Quoted words are marked so that "index" in quotes is a text, not the keyword.
struct Word {
  std::string text;
  bool quoted = false;
};

// A quote opens a quoted word only at the start of a word, and its closing quote ends the word
// even when no blank follows. So "a"b gives the quoted word a and the plain word b, while a"b
// stays one plain word with the quote in it.
std::vector<Word> split_words(std::string_view s, const Reader& r) {
  std::vector<Word> out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (is_blank(s[i])) {
      ++i;
      continue;
    }
    Word w;
    if (s[i] == '"') {
      w.quoted = true;
      ++i;
      bool closed = false;
      while (i < s.size()) {
        if (s[i] == '"') {
          // The doubled quote has to be tested first, since a single one closes the word.
          if (i + 1 < s.size() && s[i + 1] == '"') {
            w.text += '"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        w.text += s[i++];
      }
      if (!closed) r.fail("closing \" missing");
    } else {
      while (i < s.size() && !is_blank(s[i])) w.text += s[i++];
    }
    out.push_back(std::move(w));
  }
  return out;
}

// A rest-of-line text: one quoted text, or the text as it stands (trimmed).
std::string text_argument(std::string_view s, const Reader& r) {
  const std::string t = trim(s);
  // Only a text that begins with a quote is unwrapped; a "b" passes through with its quotes, and
  // an empty argument gives an empty text.
  if (t.empty() || t.front() != '"') return t;
  const std::vector<Word> words = split_words(t, r);
  if (words.size() != 1 || !words[0].quoted) r.fail("text after the closing \": " + in_quotes(t));
  return words[0].text;
}

// Takes digits only, no sign and no blanks. The limit of nine digits keeps the value at
// 999,999,999 or below, so stol cannot overflow even where long has 32 bits. Leading zeros are
// accepted: 007 is 7.
std::optional<long> whole_number(const std::string& s) {
  if (s.empty() || s.size() > 9) return std::nullopt;
  if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return std::stol(s);
}

// Both limits are allowed values. A text that is no number and a number out of range give the same
// message, and callers narrow the result to smaller types on the strength of these limits.
long number_in(const std::string& s, long low, long high, const std::string& what, const Reader& r) {
  const std::optional<long> n = whole_number(s);
  if (!n || *n < low || *n > high) {
    r.fail(what + " must be a number from " + std::to_string(low) + " to " + std::to_string(high) + ": " + in_quotes(s));
  }
  return *n;
}

void check_format_name(const std::string& name, const Reader& r) {
  if (name.empty()) r.fail("format name missing");
  if (name.size() > kMaxFormatName) r.fail("format name longer than 15 characters: " + in_quotes(name));
}

void check_description(const std::string& d, const Reader& r) {
  if (d.size() > kMaxDescription) r.fail("description longer than 255 characters");
}

// ---- Field types ----

struct TypeInfo {
  const char* name;
  std::uint8_t code;
  bool needs_length;
  std::uint16_t default_length;
  bool has_decimals;
};

// A length in the description replaces the default one: "number" alone is 11 long, "number 8 2" is
// 8 long with 2 decimals. The types that need a length have 0 here, which read_field never uses
// because it rejects them without a number.
constexpr TypeInfo kTypes[] = {
    {"character", 0, true, 0, false},    {"number", 1, false, 11, true},      {"boolean", 2, false, 3, false},
    {"date1900", 3, false, 10, false},   {"sequence", 4, false, 9, false},    {"national", 5, true, 0, false},
    {"time", 6, false, 5, false},        {"date1980", 7, false, 10, false},   {"long-character", 8, true, 0, false},
    {"real", 9, false, 15, true},        {"short-number", 10, false, 9, true}, {"date2000", 11, false, 10, false},
    {"integer", 12, false, 3, false},    {"long-national", 13, true, 0, false}, {"picture", 14, false, 0, false},
};

const TypeInfo* find_type(const std::string& name) {
  for (const TypeInfo& t : kTypes) {
    if (name == t.name) return &t;
  }
  return nullptr;
}

// The character, national, long-character and long-national types. They may be up to 32,000 long
// where the others stop at 255, and only they can have a key length.
bool is_text_type(std::uint8_t code) { return code == 0 || code == 5 || code == 8 || code == 13; }

// Lower-case letters are refused, accented ones included, because references are raised to
// capitals before they are looked up and could not match such a name.
bool valid_field_name(const std::string& name) {
  if (name.empty() || name[0] == '#' || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<std::uint8_t>(c);
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || (u >= 128 && !platform::ansi_is_lower(u));
  });
}

// ---- Reading the description ----

FieldDesc read_field(const std::vector<Word>& w, const Reader& r) {
  // The order is fixed up to the numbers: name, type, length, decimals. The description, index and
  // key words may follow in whatever order they come.
  FieldDesc f;
  f.line = r.line();
  if (w.size() < 3) r.fail("field needs a name and a type");
  f.name = w[1].text;
  if (f.name.size() > kMaxFieldName) r.fail("field name longer than 15 characters: " + in_quotes(f.name));
  if (!valid_field_name(f.name)) r.fail("field name must be capitals, digits and _: " + in_quotes(f.name));
  const TypeInfo* type = find_type(w[2].text);
  if (!type) r.fail("unknown field type " + in_quotes(w[2].text));
  f.type = type->code;
  std::size_t i = 3;
  // At most two numbers are gathered here. A third is left for the loop below, which rejects it as
  // an unknown word.
  std::vector<long> numbers;
  while (i < w.size() && !w[i].quoted && whole_number(w[i].text) && numbers.size() < 2) numbers.push_back(*whole_number(w[i++].text));
  if (!numbers.empty()) {
    const long max = is_text_type(type->code) ? 32000 : 255;
    // The index i already stands behind the numbers, so stepping back by their count reaches the
    // first. For "field AMOUNT number 11 2" i is 5, the length is word 3 and the decimals are word
    // 4.
    f.length = static_cast<std::uint16_t>(number_in(w[i - numbers.size()].text, 1, max, "field length", r));
  } else if (type->needs_length) {
    r.fail("a " + std::string(type->name) + " field needs a length");
  } else {
    f.length = type->default_length;
  }
  if (numbers.size() == 2) {
    if (!type->has_decimals) r.fail("a " + std::string(type->name) + " field has no decimals");
    f.decimals = static_cast<std::uint8_t>(number_in(w[i - 1].text, 0, 15, "decimals", r));
  }
  for (; i < w.size(); ++i) {
    if (w[i].quoted) {
      if (!f.description.empty()) r.fail("field has two descriptions");
      f.description = w[i].text;
      check_description(f.description, r);
    } else if (w[i].text == "index") {
      f.indexed = true;
    } else if (w[i].text == "key") {
      // The length is the word after "key"; it is consumed here, so that the loop does not meet it
      // as a word of its own.
      if (i + 1 >= w.size()) r.fail("key needs a length");
      f.key_length = static_cast<std::uint8_t>(number_in(w[++i].text, 1, kMaxKeyLength, "key length", r));
    } else {
      r.fail("unknown word in field: " + in_quotes(w[i].text));
    }
  }
  // Tested after the loop because "index" may stand behind "key" in the line.
  if (f.key_length > 0 && (!f.indexed || !is_text_type(f.type))) r.fail("key length is for indexed text fields");
  return f;
}

// Ctrl+S, F5, Shift+Ctrl+F6 as the "\" suffix of a menu line.
std::string accelerator_suffix(const std::string& key, const Reader& r) {
  // The prefixes are stripped in either order and each leaves a mark: Ctrl+s becomes "S", Shift+F5
  // becomes "sF5" and Shift+Ctrl+F6 becomes "scF6".
  std::string rest = key;
  bool shift = false, ctrl = false;
  for (;;) {
    if (rest.rfind("Shift+", 0) == 0) {
      shift = true;
      rest.erase(0, 6);
    } else if (rest.rfind("Ctrl+", 0) == 0) {
      ctrl = true;
      rest.erase(0, 5);
    } else {
      break;
    }
  }
  // A single character needs Ctrl and no Shift, since its suffix is the bare capital with no room
  // for a Shift mark. Ctrl+F ends here as a letter; the function keys below need at least one
  // digit behind the F.
  if (rest.size() == 1 && std::isalnum(static_cast<unsigned char>(rest[0])) && ctrl && !shift) {
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0]))));
  }
  if (rest.size() >= 2 && rest[0] == 'F') {
    const std::optional<long> n = whole_number(rest.substr(1));
    if (n && *n >= 1 && *n <= 16) return std::string(shift ? "s" : "") + (ctrl ? "c" : "") + "F" + std::to_string(*n);
  }
  r.fail("key must be Ctrl+<letter or digit> or [Shift+][Ctrl+]F1-F16: " + in_quotes(key));
}

// Titles, lines and separators are numbered by their order through menu.next_line, while a
// procedure statement brings its own number from 21 up. The caller checks for duplicates and
// appends the entry.
ProcedureDesc read_menu_entry(const std::vector<Word>& w, MenuDesc& menu, const Reader& r) {
  ProcedureDesc p;
  p.line = r.line();
  const std::string& what = w[0].text;
  if (what == "procedure") {
    if (w.size() != 2) r.fail("procedure needs its number alone");
    p.number = static_cast<int>(number_in(w[1].text, kMaxMenuLine + 1, kMaxProcedure, "procedure number", r));
    return p;
  }
  if (what == "title" && menu.next_line != 0) r.fail("the title must be the menu's first entry");
  if (what != "title" && menu.next_line == 0) r.fail("a menu begins with its title");
  // The title took 0, so next_line is 21 once twenty lines have been read, and the next one is
  // refused.
  if (menu.next_line > kMaxMenuLine) r.fail("a menu has at most 20 lines");
  p.number = menu.next_line++;
  p.menu_line = true;
  if (what == "separator") {
    // A separator keeps an empty text. read_description knows it by that, together with menu_line,
    // and refuses commands beneath it.
    if (w.size() != 1) r.fail("separator takes nothing more");
    return p;
  }
  if (w.size() < 2 || !w[1].quoted) r.fail(what + " needs its text in double quotes");
  p.text = w[1].text;
  std::string suffix;
  for (std::size_t i = 2; i < w.size(); ++i) {
    const std::string& k = w[i].text;
    if (w[i].quoted) r.fail("unexpected text " + in_quotes(k));
    if (k == "key" && what == "line") {
      if (i + 1 >= w.size()) r.fail("key needs a key");
      // The suffix is joined to the text with a backslash, so a text that already holds one would
      // end up with two accelerators.
      if (p.text.find('\\') != std::string::npos) r.fail("the text already has a \\ accelerator");
      suffix = accelerator_suffix(w[++i].text, r);
    } else if (k == "disabled") {
      p.flags |= kFlagDisabled;
    } else if (k == "checked") {
      p.flags |= kFlagChecked;
    } else if (k == "clears") {
      p.flags |= kFlagClears;
    } else if (k == "needs-record") {
      p.flags |= kFlagNeedsRecord;
    } else if (k == "level") {
      if (i + 1 >= w.size()) r.fail("level needs a number");
      // Level n sets bit n, so level 3 adds 0x0008. The word may be repeated, and the levels add
      // up.
      p.flags |= static_cast<std::uint16_t>(1u << number_in(w[++i].text, 1, 8, "user level", r));
    } else {
      r.fail("unknown word in " + what + ": " + in_quotes(k));
    }
  }
  // Joined before the length check so that the suffix counts: "&Save" with key Ctrl+S becomes
  // &Save\S.
  if (!suffix.empty()) p.text += "\\" + suffix;
  if (p.text.size() > kMaxMenuText) r.fail("menu text longer than 79 characters: " + in_quotes(p.text));
  return p;
}

struct ModeName {
  const char* name;
  std::uint8_t mode;
};
// The operator is compared as a whole word, so the order of the rows does not matter. Mode 0 is
// left out because read_search_line takes it to mean that nothing matched.
constexpr ModeName kSearchModes[] = {{">=", 1}, {"<=", 2}, {"<>", 3}, {"=", 4}, {"contains", 5}, {"begins", 6}};

// Works on the statement's text and not on its words, so that a value may hold blanks without
// quotes: NAME = Smith & Sons gives the field NAME, mode 4 and the value Smith & Sons. Field and
// value are resolved and compiled later, in search_format.
SearchLineDesc read_search_line(const std::string& statement, const Reader& r) {
  SearchLineDesc l;
  l.line = r.line();
  const std::string s = trim(statement);
  if (s == "and") {
    l.mode = kModeAnd;
    return l;
  }
  if (s == "or") {
    l.mode = kModeOr;
    return l;
  }
  if (s.rfind("calculation ", 0) == 0 || s == "calculation") {
    l.mode = kModeCalculation;
    // 11 is the length of the word "calculation"; what follows it is the source to compile.
    l.value = trim(s.substr(11));
    if (l.value.empty()) r.fail("calculation line without a calculation");
    return l;
  }
  const std::size_t blank = s.find_first_of(" \t");
  if (blank == std::string::npos) r.fail("search line needs a field, a comparison and a value");
  l.field = s.substr(0, blank);
  std::string rest = trim(s.substr(blank));
  const std::size_t end = rest.find_first_of(" \t");
  const std::string op = rest.substr(0, end);
  for (const ModeName& m : kSearchModes) {
    if (op == m.name) l.mode = m.mode;
  }
  if (l.mode == 0) r.fail("unknown comparison " + in_quotes(op) + " (>=, <=, <>, =, contains, begins)");
  // The value may be missing: NAME = alone yields an empty value, which is stored as no value at
  // all.
  l.value = text_argument(end == std::string::npos ? std::string() : rest.substr(end), r);
  return l;
}

// ---- Windows ----

constexpr int kMaxWindowFields = 240;
constexpr int kMaxWindowObjects = 2000;
// The usual limit for one object's stored value. Bitmaps, pictures and nothing objects get the
// larger limit below instead, chosen in window_value.
constexpr std::size_t kMaxValueBlock = 32000;
constexpr std::size_t kMaxPictureBlock = 64000;
constexpr int kMaxWindowProcedure = 240;

struct ObjectKindName {
  const char* name;
  std::uint8_t kind;
};
constexpr ObjectKindName kObjectKinds[] = {
    {"entry", window_kind::kEntry},          {"check", window_kind::kCheckBox},
    {"radio", window_kind::kRadioButton},    {"button", window_kind::kPushButton},
    {"user-button", window_kind::kUserButton}, {"list", window_kind::kListField},
    {"picture", window_kind::kPictureField}, {"text", window_kind::kText},
    {"line-or-box", window_kind::kLineOrBox}, {"bitmap", window_kind::kBitmap},
    {"nothing", window_kind::kNothing},      {"rounded-box", window_kind::kRoundedBox},
    {"oval", window_kind::kOval},            {"line", window_kind::kLine},
    {"box", window_kind::kBox},              {"picture-object", window_kind::kPicture},
};

const ObjectKindName* find_object_kind(const std::string& name) {
  for (const ObjectKindName& k : kObjectKinds) {
    if (name == k.name) return &k;
  }
  return nullptr;
}

// Rests on the numbering of the kinds, with the field kinds up to kPictureField and the background
// kinds above it. The answer decides which of the window's two lists an object joins and which
// option words it may take.
bool is_field_kind(std::uint8_t kind) { return kind <= window_kind::kPictureField; }
// Check box, radio button, push button and user button must stay neighbours in the numbering for
// this range test to hold.
bool is_button_kind(std::uint8_t kind) { return kind >= window_kind::kCheckBox && kind <= window_kind::kUserButton; }

// Accepts one leading minus and then plain digits; a second minus or a plus sign makes it no
// number.
std::optional<long> signed_number(const std::string& s) {
  if (!s.empty() && s[0] == '-') {
    const std::optional<long> n = whole_number(s.substr(1));
    if (n) return -*n;
    return std::nullopt;
  }
  return whole_number(s);
}

// The range is the same on both sides of 0, so -32768 is refused although it would fit. A quoted
// number is refused as well.
std::int16_t coordinate(const Word& w, const std::string& what, const Reader& r) {
  const std::optional<long> n = w.quoted ? std::nullopt : signed_number(w.text);
  if (!n || *n < -32767 || *n > 32767) r.fail(what + " must be a number from -32767 to 32767: " + in_quotes(w.text));
  return static_cast<std::int16_t>(*n);
}

// frame KIND [sizing] [maximise] [hscroll] [vscroll]
std::uint16_t read_frame(const std::vector<Word>& w, const Reader& r) {
  static const std::map<std::string, std::uint16_t> kinds = {{"caption", window_flag::kCaption},
                                                             {"caption-menu", window_flag::kCaptionAndSystemMenu},
                                                             {"dialog", window_flag::kDialogFrame},
                                                             {"border", window_flag::kBorder},
                                                             {"none", window_flag::kNoFrame}};
  if (w.size() < 2 || !kinds.contains(w[1].text)) r.fail("frame must be caption, caption-menu, dialog, border or none");
  std::uint16_t flags = kinds.at(w[1].text);
  static const std::map<std::string, std::uint16_t> extras = {{"sizing", window_flag::kSizing},
                                                              {"maximise", window_flag::kMaximiseBox},
                                                              {"hscroll", window_flag::kHorizontalScroll},
                                                              {"vscroll", window_flag::kVerticalScroll}};
  for (std::size_t i = 2; i < w.size(); ++i) {
    if (!extras.contains(w[i].text)) r.fail("unknown word in frame: " + in_quotes(w[i].text));
    // The low three bits hold the frame kind. Sizing, maximise box and scroll bars are refused for
    // the kinds numbered above caption-menu; the test is in the loop, so a bare "frame dialog"
    // passes.
    if ((flags & 7) > window_flag::kCaptionAndSystemMenu) r.fail(in_quotes(w[i].text) + " needs the frame caption or caption-menu");
    flags |= extras.at(w[i].text);
  }
  return flags;
}

// KIND [FIELD | LIST | "text"] at LEFT TOP WIDTH HEIGHT [words]
WindowObjectLine read_window_object(const std::vector<Word>& w, std::uint8_t kind, const Reader& r) {
  // Reads in three stages with one index i: what the kind itself needs, the place behind "at",
  // then option words in free order. A field is kept by name and a value as source, since neither
  // can be resolved before the files are bound.
  WindowObjectLine l;
  l.line = r.line();
  WindowObjectDesc& o = l.object;
  o.kind = kind;
  const std::string& what = w[0].text;
  std::size_t i = 1;
  auto quoted_next = [&]() { return i < w.size() && w[i].quoted; };
  switch (kind) {
    case window_kind::kEntry:
      // An entry may leave out its field, but then it has to be calculated; that can be judged
      // only after the option words, at the end.
      if (i < w.size() && !w[i].quoted && w[i].text != "at") l.field_name = w[i++].text;
      break;
    case window_kind::kCheckBox:
    case window_kind::kRadioButton:
      // Finding "at" in this place means that the name was left out. Without this test it would be
      // taken for the field.
      if (i >= w.size() || w[i].quoted || w[i].text == "at") r.fail(what + " needs a field");
      l.field_name = w[i++].text;
      // Check boxes and radio buttons need a caption after their field, as the push buttons do, so
      // they go on into the same code.
      [[fallthrough]];
    case window_kind::kPushButton:
    case window_kind::kUserButton:
      if (!quoted_next()) r.fail(what + " needs its caption in double quotes");
      l.form = ValueForm::short_text;
      l.value_source = w[i++].text;
      break;
    case window_kind::kListField:
      if (i >= w.size() || w[i].quoted || w[i].text == "at") r.fail("list needs its list number");
      // A list has no field, so its list number travels in the object's file byte, which limits it
      // to 255.
      o.file = static_cast<std::uint8_t>(number_in(w[i++].text, 0, 255, "list number", r));
      break;
    case window_kind::kPictureField:
      if (i >= w.size() || w[i].quoted || w[i].text == "at") r.fail("picture needs a field");
      l.field_name = w[i++].text;
      break;
    case window_kind::kText:
      if (!quoted_next()) r.fail("text needs its text in double quotes");
      l.form = ValueForm::long_text;
      l.value_source = w[i++].text;
      break;
    case window_kind::kBitmap:
    case window_kind::kPicture:
      if (!quoted_next()) r.fail(what + " needs the name of the file that holds it, in double quotes");
      l.form = ValueForm::file;
      l.value_source = w[i++].text;
      break;
    default:
      break;
  }
  // Checking that five words are left, "at" and four numbers, lets the four reads below go without
  // bounds checks.
  if (i + 5 > w.size() || w[i].quoted || w[i].text != "at") r.fail(what + " needs its place: at LEFT TOP WIDTH HEIGHT");
  o.left = coordinate(w[i + 1], "left", r);
  o.top = coordinate(w[i + 2], "top", r);
  o.width = coordinate(w[i + 3], "width", r);
  o.height = coordinate(w[i + 4], "height", r);
  i += 5;

  const bool entry = kind == window_kind::kEntry;
  const bool button = kind == window_kind::kPushButton || kind == window_kind::kUserButton;
  const bool picture = kind == window_kind::kPictureField;
  auto needs = [&](bool allowed, const std::string& word) {
    if (!allowed) r.fail(in_quotes(word) + " is not for " + what);
  };
  // Takes the quoted word behind the current one as the object's value and moves i onto it. An
  // object has room for one value block, so an entry cannot have both "calculated" and "validate",
  // and a second such word is an error.
  auto value_word = [&](const std::string& word, ValueForm form, std::uint16_t flags) {
    if (l.form != ValueForm::none) r.fail(what + " has one value block only");
    if (i + 1 >= w.size() || !w[i + 1].quoted) r.fail(word + " needs its text in double quotes");
    l.form = form;
    l.value_source = w[++i].text;
    o.flags |= flags;
  };
  auto nibble_number = [&](const std::string& word) {
    if (i + 1 >= w.size()) r.fail(word + " needs a number");
    return static_cast<std::uint8_t>(number_in(w[++i].text, 0, 15, word, r));
  };
  for (; i < w.size(); ++i) {
    const std::string& k = w[i].text;
    if (w[i].quoted) r.fail("unexpected text " + in_quotes(k));
    if (k == "left" || k == "right" || k == "centre") {
      needs(entry || is_button_kind(kind) || kind == window_kind::kText, k);
      // The low half of the style byte is the alignment: 0 left, 1 right, 2 centre. The high half
      // keeps the emphasis, so right with bold gives 0x11 in either order.
      o.style = static_cast<std::uint8_t>((o.style & 0xF0) | (k == "left" ? 0 : k == "right" ? 1 : 2));
    } else if (k == "bold" || k == "italic" || k == "underline") {
      // Emphasis bits add up in the high half of the style byte: bold 0x10, italic 0x20, underline
      // 0x40, so bold and underline together give 0x50.
      o.style |= static_cast<std::uint8_t>((k == "bold" ? 1 : k == "italic" ? 2 : 4) << 4);
    } else if (k == "colour") {
      o.colours = static_cast<std::uint8_t>((o.colours & 0xF0) | nibble_number(k));
    } else if (k == "fill") {
      // One byte holds both colours, the fill in the high half and the object's own colour in the
      // low half: colour 4 with fill 7 is 0x74.
      o.colours = static_cast<std::uint8_t>((o.colours & 0x0F) | (nibble_number(k) << 4));
    } else if (k == "line-style" || k == "mode") {
      needs(k == "mode" ? picture : !is_field_kind(kind), k);
      // Uses the same low half of the style byte as the alignment, so on a text object the later
      // of the two words wins.
      o.style = static_cast<std::uint8_t>((o.style & 0xF0) | nibble_number(k));
    } else if (k == "font") {
      if (i + 1 >= w.size()) r.fail("font needs a number");
      o.font_style = static_cast<std::uint16_t>(number_in(w[++i].text, 0, 65535, "font style", r));
    } else if (k == "hidden") {
      needs(is_field_kind(kind), k);
      o.flags |= object_flag::kHidden;
    } else if (k == "framed" || k == "scrolling") {
      needs(entry, k);
      // Bits 2 and 3 are cleared first, so the later of "framed" and "scrolling" replaces the
      // earlier one instead of adding to it.
      o.flags = static_cast<std::uint16_t>((o.flags & ~(3u << 2)) | (k == "framed" ? object_flag::kFramed : object_flag::kScrolling));
    } else if (k == "list-line") {
      needs(kind <= window_kind::kRadioButton, k);
      o.flags |= object_flag::kListLine;
    } else if (k == "unique" || k == "lookup" || k == "upper" || k == "minus" || k == "input-option") {
      needs(entry, k);
      static const std::map<std::string, std::uint16_t> bits = {{"unique", object_flag::kUniqueIndex},
                                                                {"lookup", object_flag::kLookUp},
                                                                {"upper", object_flag::kUpperCase},
                                                                {"minus", object_flag::kMinusAllowed},
                                                                {"input-option", object_flag::kInputOption}};
      o.flags |= bits.at(k);
    } else if (k == "calculated") {
      needs(entry, k);
      value_word(k, ValueForm::short_text, object_flag::kCalculated);
    } else if (k == "calculation") {
      needs(entry || kind == window_kind::kListField, k);
      value_word(k, ValueForm::calculation,
                 entry ? static_cast<std::uint16_t>(object_flag::kCalculated | object_flag::kWholeCalculation) : 0);
    } else if (k == "validate") {
      needs(entry, k);
      // Sets the whole-calculation flag without the calculated one, so an entry with "validate"
      // still needs a field to pass the check at the end.
      value_word(k, ValueForm::calculation, object_flag::kWholeCalculation);
    } else if (k == "ok" || k == "cancel") {
      needs(button, k);
      // A push button has no field, so its file byte is free to say what it does: 1 for ok, 2 for
      // cancel. window_format leaves the byte alone for objects without a field name.
      o.file = k == "ok" ? 1 : 2;
    } else if (k == "entering" || k == "displaying" || k == "needs-record" || k == "hide") {
      needs(button, k);
      static const std::map<std::string, std::uint16_t> bits = {{"entering", object_flag::kShownEnteringData},
                                                                {"displaying", object_flag::kShownDisplaying},
                                                                {"needs-record", object_flag::kOnlyWithRecord},
                                                                {"hide", object_flag::kHideNotGrey}};
      o.flags |= bits.at(k);
    } else if (k == "hscroll" || k == "vscroll" || k == "option") {
      // A list takes only "hscroll" of these three words, and has a flag bit of its own for it; a
      // picture field takes all three.
      needs(picture || (k == "hscroll" && kind == window_kind::kListField), k);
      if (kind == window_kind::kListField) o.flags |= object_flag::kListHorizontalScroll;
      else if (k == "option") o.flags |= object_flag::kPictureOption;
      else o.flags |= k == "hscroll" ? object_flag::kPictureHorizontalScroll : object_flag::kPictureVerticalScroll;
    } else {
      r.fail("unknown word in " + what + ": " + in_quotes(k));
    }
  }
  if (entry && l.field_name.empty() && (o.flags & object_flag::kCalculated) == 0) {
    r.fail("an entry without a field needs calculated or calculation");
  }
  return l;
}

// A statement inside a window block; false when it is none of the window's own (a command).
bool read_window_statement(const std::vector<Word>& w, WindowDesc& win, const Reader& r) {
  const std::string& key = w[0].text;
  // A quoted first word cannot be a keyword. False hands the statement back to the caller, which
  // keeps it as a command of the last procedure.
  if (w[0].quoted) return false;
  if (const ObjectKindName* k = find_object_kind(key)) {
    WindowObjectLine l = read_window_object(w, k->kind, r);
    auto& list = is_field_kind(k->kind) ? win.fields : win.background;
    // Both limits are tested before the object is added, so the counts can reach 240 and 2,000 but
    // not pass them.
    if (is_field_kind(k->kind) && static_cast<int>(win.fields.size()) == kMaxWindowFields) r.fail("a window has at most 240 fields");
    if (static_cast<int>(win.fields.size() + win.background.size()) == kMaxWindowObjects) r.fail("a window has at most 2000 objects");
    list.push_back(std::move(l));
    return true;
  }
  if (key == "title") {
    if (w.size() != 2 || !w[1].quoted) r.fail("title needs its text in double quotes");
    if (win.title_line != 0) r.fail("the window has a title already");
    win.title = w[1].text;
    win.title_line = r.line();
  } else if (key == "frame") {
    win.settings.flags = read_frame(w, r);
  } else if (key == "rectangle") {
    if (w.size() != 5) r.fail("rectangle needs LEFT TOP RIGHT BOTTOM");
    win.settings.left = coordinate(w[1], "left", r);
    win.settings.top = coordinate(w[2], "top", r);
    win.settings.right = coordinate(w[3], "right", r);
    win.settings.bottom = coordinate(w[4], "bottom", r);
  } else if (key == "commands-menu") {
    if (w.size() != 1) r.fail("commands-menu takes nothing more");
    win.settings.commands_menu = 1;
  } else if (key == "option") {
    if (w.size() != 3 || (w[1].text != "7" && w[1].text != "18")) r.fail("option needs 7 or 18 and a number");
    const auto v = static_cast<std::uint8_t>(number_in(w[2].text, 0, 255, "option", r));
    (w[1].text == "7" ? win.settings.option7 : win.settings.option18) = v;
  } else if (key == "procedure") {
    if (w.size() != 2) r.fail("procedure needs its number alone");
    ProcedureDesc p;
    p.line = r.line();
    p.number = static_cast<int>(number_in(w[1].text, 0, kMaxWindowProcedure, "procedure number", r));
    // The number becomes the procedure's index in the stored format, where a second one would
    // replace the first without notice.
    for (const ProcedureDesc& other : win.procedures) {
      if (other.number == p.number) r.fail("procedure " + std::to_string(p.number) + " exists already");
    }
    win.procedures.push_back(std::move(p));
  } else {
    return false;
  }
  return true;
}

// Reads line by line with the block that is open as its state. A format keyword appends an empty
// entry to its list and opens that block, and later lines go to the last entry of the list. These
// keywords are tested before the block's own statements, so an unquoted "file" or "search" at the
// start of a line begins a new format even inside a procedure.
Description read_description(std::string_view utf8, const std::string& source) {
  Description d;
  enum class Block { none, file, menu, search, window, report } block = Block::none;
  // One set for all kinds of format: a menu and a window cannot share a name either.
  std::set<std::string> names;
  // Holds only the numbers written in the description; build_application fills in the others
  // afterwards.
  std::set<int> numbers;
  int line_number = 0;
  std::size_t at = 0;
  // The last line sets at to one past the end, which stops the loop. A text that ends in a line
  // break gives one more, empty line, and that is skipped.
  while (at <= utf8.size()) {
    const std::size_t nl = utf8.find('\n', at);
    const std::string_view raw = utf8.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    at = nl == std::string_view::npos ? utf8.size() + 1 : nl + 1;
    ++line_number;
    const Reader r(source, line_number);
    const std::string text = platform::utf8_to_ansi(raw);
    // Converts there and back, so a character that has no place in the code page shows up as a
    // difference and is not silently replaced.
    if (platform::ansi_to_utf8(text) != raw) r.fail("character without a Windows-1252 form");
    const std::string statement = trim(text);
    // A semicolon starts a comment only at the beginning of a line; further on it belongs to the
    // statement.
    if (statement.empty() || statement[0] == ';') continue;
    // Commands are split as well, though they are compiled from the raw statement. A command with
    // an unclosed quote at the start of a word therefore already fails here.
    const std::vector<Word> w = split_words(statement, r);
    const std::string& key = w[0].text;
    const bool keyword = !w[0].quoted;

    // Reads the name and the optional description that the formats have in common. description_at
    // is the index of the word where a description may stand: 2, or 3 for a file with a number. A
    // word behind it is an error.
    auto new_format = [&](std::string& name, std::string& description, std::size_t description_at) {
      if (w.size() < 2 || w[1].quoted) r.fail(key + " needs a name");
      name = w[1].text;
      check_format_name(name, r);
      if (!names.insert(name).second) r.fail("a format named " + in_quotes(name) + " exists already");
      if (w.size() > description_at + 1) r.fail("unexpected " + in_quotes(w[description_at + 1].text));
      if (w.size() == description_at + 1) {
        if (!w[description_at].quoted) r.fail("description must be in double quotes");
        description = w[description_at].text;
        check_description(description, r);
      }
    };

    if (keyword && key == "stamp") {
      if (w.size() != 2) r.fail("stamp needs one number");
      d.stamp_modulus = static_cast<std::uint32_t>(number_in(w[1].text, 0, 999999999, "stamp", r));
      // Closes the open block, so a field or command right after a stamp or password line is
      // refused.
      block = Block::none;
    } else if (keyword && key == "password") {
      if (w.size() != 3 || !w[2].quoted) r.fail("password needs a user (0-8) and a text in double quotes");
      const int user = static_cast<int>(number_in(w[1].text, 0, 8, "user", r));
      // A password's place in the settings is 16 bytes, the first of them for the length, which
      // leaves 15 characters.
      if (w[2].text.empty() || w[2].text.size() > 15) r.fail("a password has 1 to 15 characters");
      d.passwords.emplace_back(user, w[2].text);
      block = Block::none;
    } else if (keyword && key == "file") {
      FileDesc f;
      f.line = line_number;
      std::size_t description_at = 2;
      // An unquoted third word can only be the number, as in: file CUSTOMERS 3 "Our customers".
      // The description then moves on by one word.
      if (w.size() > 2 && !w[2].quoted) {
        f.number = static_cast<int>(number_in(w[2].text, 1, datafile::kMaxFileNumber, "file-format number", r));
        if (!numbers.insert(f.number).second) r.fail("file-format number " + w[2].text + " is used already");
        description_at = 3;
      }
      new_format(f.name, f.description, description_at);
      d.files.push_back(std::move(f));
      block = Block::file;
    } else if (keyword && key == "menu") {
      MenuDesc m;
      m.line = line_number;
      new_format(m.name, m.description, 2);
      d.menus.push_back(std::move(m));
      block = Block::menu;
    } else if (keyword && key == "search") {
      SearchDesc s;
      s.line = line_number;
      new_format(s.name, s.description, 2);
      d.searches.push_back(std::move(s));
      block = Block::search;
    } else if (keyword && key == "window") {
      WindowDesc win;
      win.line = line_number;
      new_format(win.name, win.description, 2);
      d.windows.push_back(std::move(win));
      block = Block::window;
    } else if (keyword && key == "report") {
      ReportDesc rep;
      rep.line = line_number;
      new_format(rep.name, rep.description, 2);
      d.reports.push_back(std::move(rep));
      block = Block::report;
    } else if (block == Block::report) {
      // Reports have their own reader, which gets the words along with their quoted marks and
      // returns false for a statement it does not know.
      std::vector<ReportWord> words;
      for (const Word& word : w) words.push_back({word.text, word.quoted});
      if (!read_report_statement(words, d.reports.back(), source, line_number)) {
        r.fail("unknown statement in a report: " + in_quotes(key));
      }
    } else if (block == Block::window && read_window_statement(w, d.windows.back(), r)) {
    } else if (block == Block::window) {
      WindowDesc& win = d.windows.back();
      // Reached only when read_window_statement returned false, so the line has to be a command,
      // and a command needs a procedure to belong to.
      if (win.procedures.empty()) r.fail("command outside a procedure: " + in_quotes(statement));
      // Keeps the raw statement and not the words, since the command compiler needs the quotes,
      // commas and blanks as they were written.
      win.procedures.back().commands.push_back({line_number, statement});
    } else if (block == Block::file && keyword && key == "field") {
      FileDesc& f = d.files.back();
      if (static_cast<int>(f.fields.size()) == kMaxFields) r.fail("a file format has at most 255 fields");
      FieldDesc field = read_field(w, r);
      for (const FieldDesc& other : f.fields) {
        if (other.name == field.name) r.fail("field " + in_quotes(field.name) + " exists already in " + f.name);
      }
      f.fields.push_back(std::move(field));
    } else if (block == Block::file && keyword && key == "connect") {
      FileDesc& f = d.files.back();
      if (w.size() != 2) r.fail("connect needs one file-format name");
      if (static_cast<int>(f.connections.size()) == kMaxConnections) r.fail("a file format has at most 12 connected files");
      // Only the count is checked here. Unknown names, repeated ones and a connection to the file
      // itself are found in file_format, when the numbers are known.
      f.connections.emplace_back(line_number, w[1].text);
    } else if (block == Block::file && keyword && key == "mode") {
      static const std::map<std::string, std::uint16_t> modes = {{"read-write", datafile::kModeReadWrite},
                                                                  {"read-only", datafile::kModeReadOnly},
                                                                  {"memory-only", datafile::kModeMemoryOnly},
                                                                  {"closed", datafile::kModeClosed}};
      if (w.size() != 2 || !modes.contains(w[1].text)) r.fail("mode must be read-write, read-only, memory-only or closed");
      d.files.back().mode = modes.at(w[1].text);
    } else if (block == Block::menu && keyword &&
               (key == "title" || key == "line" || key == "separator" || key == "procedure")) {
      MenuDesc& m = d.menus.back();
      ProcedureDesc p = read_menu_entry(w, m, r);
      for (const ProcedureDesc& other : m.procedures) {
        if (other.number == p.number) r.fail("procedure " + std::to_string(p.number) + " exists already");
      }
      m.procedures.push_back(std::move(p));
    } else if (block == Block::menu) {
      MenuDesc& m = d.menus.back();
      if (m.procedures.empty()) r.fail("command before the menu's title: " + in_quotes(statement));
      ProcedureDesc& p = m.procedures.back();
      // A numbered menu line without text is a separator. The title is exempt because its number
      // is 0, so it may hold commands even when its text is empty.
      if (p.menu_line && p.text.empty() && p.number != 0) r.fail("a separator has no procedure");
      p.commands.push_back({line_number, statement});
    } else if (block == Block::search) {
      SearchDesc& s = d.searches.back();
      if (static_cast<int>(s.lines.size()) == kMaxSearchLines) r.fail("a search format has at most 50 lines");
      s.lines.push_back(read_search_line(statement, r));
    } else {
      r.fail("unknown statement " + in_quotes(key));
    }
  }
  return d;
}

// ---- Commands ----

enum class Param { text, calculation, field, field_in_text, number, number_in_text, field_list };

struct Layout {
  std::vector<Param> params;
  unsigned options = 0;  // bit n − 1: option n may be given
};

// Parameter codes keep their order, while options become bits: "F C o1 o2" gives a field, a
// calculation and options 0x3. A code that is not known here is ignored without an error, so a
// slip in the table shows only in the commands it affects.
Layout parse_layout(std::string_view spec) {
  Layout l;
  std::istringstream in{std::string(spec)};
  std::string k;
  while (in >> k) {
    if (k == "T") l.params.push_back(Param::text);
    else if (k == "C") l.params.push_back(Param::calculation);
    else if (k == "F") l.params.push_back(Param::field);
    else if (k == "Ft") l.params.push_back(Param::field_in_text);
    else if (k == "N") l.params.push_back(Param::number);
    else if (k == "Nt") l.params.push_back(Param::number_in_text);
    else if (k == "L") l.params.push_back(Param::field_list);
    else if (k.size() == 2 && k[0] == 'o') l.options |= 1u << (k[1] - '1');
  }
  return l;
}

// What each command takes, in reading order: T a text (bracket parts compiled), C a whole
// calculation, F a field, Ft a second field held in the text, N a number, Nt a second number
// held in the text, L a field-name list, o1-o4 the options.
const std::map<int, Layout>& command_layouts() {
  // Built on first use and kept. A command number that stands in no row has no layout, and
  // CommandCompiler then refuses the command, so a row is needed to make one writable.
  static const std::map<int, Layout> table = [] {
    struct Row {
      const char* layout;
      std::vector<int> commands;
    };
    const Row rows[] = {
        {"", {2, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15, 19, 20, 21, 23, 24, 26, 27, 28, 29, 30, 32, 33, 35, 36, 37, 38,
              41, 42, 43, 44, 45, 47, 48, 49, 53, 56, 57, 58, 70, 80, 81, 82, 83, 85, 87, 88, 93, 96, 98, 99, 101,
              102, 120, 121, 122, 144, 146, 166, 179, 182, 183, 186, 188, 189, 190, 191, 193, 195, 196, 198, 199,
              200, 201, 202, 205, 224, 225, 241, 243, 252, 265, 277, 284, 285, 288, 289, 292, 294, 295, 310, 320,
              321, 325, 326, 340, 341, 342, 343, 344, 346}},
        {"T", {3, 40, 46, 50, 51, 52, 54, 55, 67, 68, 69, 72, 73, 84, 86, 89, 95, 97, 100, 123, 145, 160, 161,
               162, 163, 164, 165, 180, 181, 184, 185, 187, 192, 194, 197, 208, 212, 214, 216, 218, 240, 244, 245,
               248, 249, 250, 251, 280, 281, 282, 283, 290, 291, 296, 301, 307, 322, 323, 324, 327, 345}},
        {"C", {18, 22, 25, 31, 34, 263, 264, 266, 267, 268, 278, 300, 318}},
        {"F", {242}},
        {"N", {17, 246, 247, 260}},
        {"L", {261}},
        {"o1", {9, 63, 94, 220, 262, 270, 271, 272, 273, 274, 275, 276, 279, 293, 299, 302, 311, 312, 313, 314, 315,
                316, 317}},
        {"o2", {203}},
        {"F C", {1}},
        {"F Ft", {124}},
        {"F o1", {305}},
        {"F o2", {60, 61}},
        {"N Nt", {221, 286, 287, 297, 298}},
        {"T F", {303, 304, 306}},
        {"T N", {92}},
        // Set port parameters (8): option 1 is the port's output translation.
        {"T o1", {8, 206, 207, 209, 210, 211, 213, 215, 217}},
        {"o1 o2", {223}},
        {"F Ft o2", {222}},
        {"F C o1", {64}},
        {"F o1 o2", {65, 66, 90, 269}},
        {"N o1 o2", {16}},
        {"o1 o2 o4", {309}},
        {"F C o1 o2", {62}},
        {"T o1 o2 o3", {140, 141, 142}},
        {"o1 o2 o3 o4", {308}},
        {"F o1 o2 o3 o4", {91, 204}},
        {"T o1 o2 o3 o4", {143}},
    };
    std::map<int, Layout> t;
    for (const Row& row : rows) {
      for (int n : row.commands) t[n] = parse_layout(row.layout);
    }
    return t;
  }();
  return table;
}

// The command names of the string table (texts 2001 up), longest first so that "Find first"
// is tried before "Find".
const std::vector<std::pair<std::string, int>>& command_names() {
  // Read from the resource texts once, at the first call, and numbers without a text are skipped.
  // The stable sort keeps names of equal length in the order of their numbers.
  static const std::vector<std::pair<std::string, int>> names = [] {
    std::vector<std::pair<std::string, int>> v;
    for (int n = 1; n < 512; ++n) {
      const std::string& text = support::get_resource_text(proc::kCommandNameBase + n);
      if (!text.empty()) v.emplace_back(text, n);
    }
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    return v;
  }();
  return names;
}

std::string message_text(int number) {
  const std::string& t = support::get_resource_text(number);
  return t.empty() ? "error " + std::to_string(number) : t;
}

// A compile error as the description shows it: the message, the characters it covers and
// the source they lie in.
std::string compile_failure(int error, calc::CharacterRange range, const std::string& source) {
  // The range counts characters from 0 with an open end, and both ends are clamped so that substr
  // stays inside the source. The message counts from 1: before 4 and after 7 in ABC+DEF shows
  // "DEF" as characters 5-7. An empty range names a single position.
  const std::size_t from = std::min<std::size_t>(range.before, source.size());
  const std::size_t to = std::clamp<std::size_t>(range.after, from, source.size());
  std::string where;
  if (to > from) {
    where = " at " + in_quotes(source.substr(from, to - from)) + " (characters " + std::to_string(from + 1) + "-" +
            std::to_string(to);
  } else {
    where = " (at character " + std::to_string(from + 1);
  }
  return message_text(error) + where + " of " + in_quotes(source) + ")";
}

// Splits at the commas that stand outside quotes and brackets.
std::vector<std::string> split_top_level(std::string_view s) {
  // Starts with one part, so even an empty text gives one empty part. The text A,(B,C),"x,y" gives
  // the three parts A, (B,C) and "x,y". A closing bracket too many is ignored and does not push
  // the depth below 0.
  std::vector<std::string> parts(1);
  int depth = 0;
  char quote = 0;
  for (char c : s) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(' || c == '[') {
      ++depth;
    } else if ((c == ')' || c == ']') && depth > 0) {
      --depth;
    } else if (c == ',' && depth == 0) {
      parts.emplace_back();
      continue;
    }
    parts.back() += c;
  }
  return parts;
}

// Where ":=" stands outside quotes, npos when nowhere.
std::size_t assignment_at(std::string_view s) {
  char quote = 0;
  // Written as i + 1 < size because size - 1 would wrap round for an empty text. Brackets do not
  // matter here, only quotes hide the sign.
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (quote) {
      if (s[i] == quote) quote = 0;
    } else if (s[i] == '"' || s[i] == '\'') {
      quote = s[i];
    } else if (s[i] == ':' && s[i + 1] == '=') {
      return i;
    }
  }
  return std::string_view::npos;
}

// Compiles one command statement: compile finds the command by name, reads its options and hands
// the parameters one by one to put, which stores them in line_ and notes the storage form in
// form_. The Reader carries the line of the command, so callers make a new compiler for each
// command.
class CommandCompiler {
 public:
  explicit CommandCompiler(const Reader& r) : r_(r) {}

  proc::CommandLine compile(const std::string& statement) {
    int number = 0;
    std::string rest;
    for (const auto& [name, n] : command_names()) {
      if (statement.compare(0, name.size(), name) != 0) continue;
      // The name must be followed by the end, a blank or an opening brace; otherwise a name would
      // also match the start of a longer word.
      if (statement.size() > name.size() && !is_blank(statement[name.size()]) && statement[name.size()] != '{') continue;
      number = n;
      rest = statement.substr(name.size());
      break;
    }
    if (number == 0) r_.fail("unknown command " + in_quotes(statement));
    const auto found = command_layouts().find(number);
    if (found == command_layouts().end()) r_.fail("command " + in_quotes(name_of(number)) + " cannot be written in a description");
    const Layout& layout = found->second;

    unsigned options = 0;
    rest = trim(rest);
    if (!rest.empty() && rest.front() == '{') {
      const std::size_t close = rest.find('}');
      if (close == std::string::npos) r_.fail("} missing after the options");
      std::string list = rest.substr(1, close - 1);
      // Commas turn into blanks so that the stream can split the list: {1,3} and {1 3} both give
      // the bits 0x5.
      std::replace(list.begin(), list.end(), ',', ' ');
      std::istringstream in(list);
      std::string o;
      while (in >> o) {
        const long n = number_in(o, 1, 4, "option", r_);
        // Option n is bit n - 1, so option 3 is tested as 0x4 against what the command's layout
        // permits.
        if ((layout.options & (1u << (n - 1))) == 0) r_.fail(in_quotes(name_of(number)) + " has no option " + o);
        options |= 1u << (n - 1);
      }
      rest = trim(rest.substr(close + 1));
    }

    // Both members are cleared, so that a parameter that is left out keeps no value from a command
    // compiled before.
    line_ = proc::CommandLine{};
    form_ = 0;
    const std::vector<Param>& params = layout.params;
    if (params.empty()) {
      if (!rest.empty()) r_.fail(in_quotes(name_of(number)) + " takes no parameters: " + in_quotes(rest));
    } else if (params.size() == 1) {
      // A single parameter takes the whole rest as it stands, so its commas need no quotes.
      put(params[0], rest);
    } else if (params[0] == Param::field && params[1] == Param::calculation) {
      const std::size_t assign = assignment_at(rest);
      if (assign == std::string::npos) {
        put(Param::field, rest);
        // Without := there is a field and no calculation. The form is still 1, as put sets it when
        // a calculation is present.
        form_ = 1;
      } else {
        put(Param::field, rest.substr(0, assign));
        put(Param::calculation, rest.substr(assign + 2));
      }
    } else {
      std::vector<std::string> parts = split_top_level(rest);
      // A text parameter takes the commas that are more than the other parameters need.
      const auto text_at = std::find(params.begin(), params.end(), Param::text);
      // Splitting dropped the commas, so they are put back as parts are joined. For a text and a
      // field, Hello, you, NAME splits into three parts; the first two become "Hello, you" again
      // and NAME is left for the field. Part i + 1 exists because there are more parts than
      // parameters.
      while (parts.size() > params.size() && text_at != params.end()) {
        const std::size_t i = static_cast<std::size_t>(text_at - params.begin());
        parts[i] += "," + parts[i + 1];
        parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      }
      if (parts.size() > params.size()) r_.fail(in_quotes(name_of(number)) + " takes " + std::to_string(params.size()) + " parameters");
      // Fewer parts than parameters are accepted; those left out stay empty.
      for (std::size_t i = 0; i < parts.size(); ++i) put(params[i], parts[i]);
    }
    // Comes last because put decides the form while it stores the parameters.
    line_.command_word = proc::CommandLine::make_word(number, form_, options);
    return line_;
  }

 private:
  std::string name_of(int number) const { return support::get_resource_text(proc::kCommandNameBase + number); }

  std::int16_t field_reference(const std::string& name) {
    const std::string n = upper(trim(name));
    if (n.size() > 255) r_.fail("field name too long");
    const calc::NameResolution res = calc::resolve_field_name(n);
    if (res.error != 0) r_.fail("unknown field name " + in_quotes(trim(name)));
    // File number in the high byte and field number in the low one: file 3, field 12 is 0x030C.
    return static_cast<std::int16_t>((res.file << 8) | res.field);
  }

  std::int16_t number_parameter(const std::string& text) {
    const long n = number_in(trim(text), 0, kMaxNumberParameter, "number", r_);
    // Numbers are stored below zero, so even 0 becomes -1 and 5 becomes -6. The limit of 30,000
    // keeps the result within 16 bits.
    return static_cast<std::int16_t>(-(n + 1));
  }

  // Low byte first. Going through the unsigned type gives negative numbers their two's complement:
  // -6 is 0xFFFA and is stored as FA FF.
  static std::string two_bytes(std::int16_t v) {
    const auto u = static_cast<std::uint16_t>(v);
    return std::string{static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
  }

  // Texts, calculations, lists and second numbers all go into line_.text, while a first field or
  // number goes into line_.parameter, so a layout can combine one of each. An empty field or
  // number is left unset.
  void put(Param kind, const std::string& raw) {
    const std::string value = trim(raw);
    switch (kind) {
      case Param::text: {
        const std::string source = text_argument(value, r_);
        // Limits the source text, before the bracket parts are compiled.
        if (source.size() > proc::kMaxCommandText) r_.fail("text longer than 255 characters");
        std::string compiled;
        const calc::CompileResult c = calc::compile_bracket_text(source, compiled);
        if (c.error != 0) fail_compile(c, source);
        line_.text = compiled;
        form_ = 0;
        break;
      }
      case Param::calculation: {
        // Set before the test for an empty value, so a command with its calculation left out still
        // has the calculation form.
        form_ = 1;
        if (value.empty()) break;
        std::string compiled;
        const calc::CompileResult c = calc::compile_calculation(value, compiled);
        if (c.error != 0) fail_compile(c, value);
        line_.text = compiled;
        break;
      }
      case Param::field:
        if (!value.empty()) line_.parameter = field_reference(value);
        break;
      case Param::field_in_text:
        if (!value.empty()) {
          line_.text = two_bytes(field_reference(value));
          // Set only when the second value is there, so the form also tells whether the text holds
          // one.
          form_ = proc::kSecondNumberForm;
        }
        break;
      case Param::number:
        if (!value.empty()) line_.parameter = number_parameter(value);
        break;
      case Param::number_in_text:
        if (!value.empty()) {
          line_.text = two_bytes(number_parameter(value));
          form_ = proc::kSecondNumberForm;
        }
        break;
      case Param::field_list: {
        // Blanks around the commas are for the eye; inside a name a blank would stand for "_".
        std::string list;
        for (const std::string& name : split_top_level(value)) list += (list.empty() ? "" : ",") + trim(name);
        // The list is compiled in place, so the source is kept aside for the error message, whose
        // character range refers to it.
        const std::string source = list;
        const int error = calc::compile_field_name_list(list);
        if (error != 0) {
          // This compiler returns only an error number and leaves the range in the shared working
          // value, so it is read before anything else can use that value.
          const calc::CharacterRange range = calc::working_value().error_range;
          fail_range(error, range, source);
        }
        line_.text = list;
        form_ = 3;
        break;
      }
    }
  }

  [[noreturn]] void fail_range(int error, calc::CharacterRange range, const std::string& source) const {
    r_.fail(compile_failure(error, range, source));
  }
  [[noreturn]] void fail_compile(const calc::CompileResult& c, const std::string& source) const {
    fail_range(c.error, c.range, source);
  }

  // Refers to the caller's Reader, which must live as long as this compiler.
  const Reader& r_;
  proc::CommandLine line_;
  int form_ = 0;
};

// The stored object data of a procedure: the byte that is never read, then the lines (the
// object's own data length word, in front of it, ends the lines).
std::vector<std::uint8_t> procedure_object_data(const std::vector<proc::CommandLine>& lines, const Reader& r) {
  const std::vector<std::uint8_t> body = proc::ProcedureBody::stored_data(lines);
  // Adds up what the stored data must measure, 1 byte and then a header and the text for each
  // line. A different size means that the lines did not all go in, which is reported as a
  // procedure that is too long.
  std::size_t expected = 1;
  for (const proc::CommandLine& l : lines) expected += proc::kLineHeader + l.text.size();
  if (body.size() != expected) r.fail("procedure longer than 65,535 bytes");
  return body;
}

// ---- Laying the formats out ----

void put16(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
  // Low byte first. There is no bounds check, so callers size the vector before they write into
  // it.
  v[at] = static_cast<std::uint8_t>(x & 0xFF);
  v[at + 1] = static_cast<std::uint8_t>((x >> 8) & 0xFF);
}
void put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
  // Low byte first, so 0x12345678 is written as 78 56 34 12.
  for (int i = 0; i < 4; ++i) v[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((x >> (8 * i)) & 0xFF);
}
void append_text(std::vector<std::uint8_t>& v, const std::string& s) {
  // The length has one byte, so a text may have at most 255. Callers keep to that: names stop at
  // 15 characters, and descriptions and search values at 255.
  v.push_back(static_cast<std::uint8_t>(s.size()));
  v.insert(v.end(), s.begin(), s.end());
}

// File format: field count at 24, mode at 26, the connected file numbers at 32-43; part 0
// (from 48) the 10-byte field descriptors, part 1 each field's name and description behind
// one leading byte.
BuiltFormat file_format(const FileDesc& f, const std::map<std::string, int>& numbers, const std::string& source) {
  BuiltFormat b;
  b.name = f.name;
  b.description = f.description;
  b.kind = appfile::kKindFileFormat;
  b.file_number = static_cast<std::uint8_t>(f.number);
  // Field n has its descriptor at kFmtFieldBase + n * kFmtFieldSize, counted from 1, so part 0
  // begins one descriptor size behind the base.
  b.part0_offset = datafile::kFmtFieldBase + datafile::kFmtFieldSize;
  b.header_area.assign(b.part0_offset - appfile::kHeaderSize, 0);
  // header_area begins where the common header ends, so the offsets within the format are reduced
  // by kHeaderSize.
  put16(b.header_area, datafile::kFmtFieldCount - appfile::kHeaderSize, static_cast<std::uint32_t>(f.fields.size()));
  put16(b.header_area, datafile::kFmtMode - appfile::kHeaderSize, f.mode);
  std::set<int> connected;
  for (std::size_t i = 0; i < f.connections.size(); ++i) {
    // Errors in a connection name the line of its own connect statement, not that of the file.
    const Reader r(source, f.connections[i].first);
    const auto it = numbers.find(f.connections[i].second);
    if (it == numbers.end()) r.fail("unknown file format " + in_quotes(f.connections[i].second));
    if (it->second == f.number) r.fail("a file cannot be connected to itself");
    if (!connected.insert(it->second).second) r.fail(in_quotes(f.connections[i].second) + " is connected already");
    // The place in the list follows the order of the connect statements; places that are not used
    // stay 0.
    b.header_area[datafile::kFmtConnections - appfile::kHeaderSize + i] = static_cast<std::uint8_t>(it->second);
  }
  // Texts start at offset 1 behind this byte.
  b.part1 = {0};
  for (const FieldDesc& field : f.fields) {
    std::vector<std::uint8_t> d(datafile::kFmtFieldSize, 0);
    d[0] = field.type;
    d[1] = field.decimals;
    put16(d, 2, field.length);
    d[4] = field.indexed ? 1 : 0;
    d[5] = field.key_length;
    // The offset is taken before the texts are added, so it points at the name's length byte. If
    // the first field is NAME without a description, it starts at 1 and takes 1 + 4 + 1 bytes, so
    // the second starts at 7.
    put32(d, 6, static_cast<std::uint32_t>(b.part1.size()));
    append_text(b.part1, field.name);
    append_text(b.part1, field.description);
    b.part0.insert(b.part0.end(), d.begin(), d.end());
  }
  return b;
}

std::string compiled_bracket_text(const std::string& source, const Reader& r) {
  std::string compiled;
  const calc::CompileResult c = calc::compile_bracket_text(source, compiled);
  // The characters in the error are positions in the source, so the message quotes the source and
  // not the compiled text.
  if (c.error != 0) r.fail(compile_failure(c.error, c.range, source));
  return compiled;
}

// Menu format: part 0 empty; object n is line n (0 the title) and procedure n: its name the
// line's text, its word the line's flags, its data the procedure.
BuiltFormat menu_format(const MenuDesc& m, const std::string& source) {
  BuiltFormat b;
  b.name = m.name;
  b.description = m.description;
  b.kind = appfile::kKindMenu;
  int count = 0;
  // The highest number decides the size, since a menu may have three lines and then a procedure
  // 40; the objects in between stay absent.
  for (const ProcedureDesc& p : m.procedures) count = std::max(count, p.number + 1);
  b.objects.resize(static_cast<std::size_t>(count));
  for (const ProcedureDesc& p : m.procedures) {
    const Reader at(source, p.line);
    std::vector<proc::CommandLine> lines;
    for (const CommandDesc& c : p.commands) {
      // A Reader for each command, so that an error points at the command's own line and not at
      // the procedure.
      const Reader r(source, c.line);
      lines.push_back(CommandCompiler(r).compile(c.text));
    }
    BuiltObject o;
    o.name = compiled_bracket_text(p.text, at);
    o.word = p.flags;
    o.data = procedure_object_data(lines, at);
    b.objects[static_cast<std::size_t>(p.number)] = std::move(o);
  }
  // Lines between the title and the last line that the description left out stay empty
  // lines, never absent objects.
  for (int n = 0; n < m.next_line; ++n) {
    // Runs over the lines only and not the free procedure numbers above them. The single 0 is the
    // data of a procedure without commands.
    auto& o = b.objects[static_cast<std::size_t>(n)];
    if (!o) o = BuiltObject{"", 0, {0}};
  }
  return b;
}

// A search line with its field resolved and its value compiled, ready to be sorted and stored. AND
// and OR lines keep file and field 0 and an empty value.
struct SearchLine {
  std::uint8_t file = 0, field = 0, mode = 0;
  std::string value;  // stored form
  std::size_t order = 0;
};

// Search format: line count at 24, the 8-byte lines from 26 (part 0), each value
// length-prefixed in part 1 behind one leading byte. The lines are stored in their normal
// order: each group between AND and OR lines sorted by file, field and mode, calculations last.
BuiltFormat search_format(const SearchDesc& s, const std::string& source) {
  std::vector<SearchLine> lines;
  for (const SearchLineDesc& d : s.lines) {
    const Reader r(source, d.line);
    SearchLine l;
    l.mode = d.mode;
    l.order = lines.size();
    if (d.mode == kModeCalculation) {
      const calc::CompileResult c = calc::compile_calculation(d.value, l.value);
      if (c.error != 0) r.fail(compile_failure(c.error, c.range, d.value));
    } else if (d.mode != kModeAnd && d.mode != kModeOr) {
      const calc::NameResolution res = calc::resolve_field_name(upper(d.field));
      // The field has to belong to a file format; a name that resolves to a file number outside 1
      // to kMaxFileNumber is refused.
      if (res.error != 0 || res.file < 1 || res.file > datafile::kMaxFileNumber) r.fail("unknown field name " + in_quotes(d.field));
      l.file = static_cast<std::uint8_t>(res.file);
      l.field = static_cast<std::uint8_t>(res.field);
      if (d.value.size() > 255) r.fail("value longer than 255 characters");
      l.value = compiled_bracket_text(d.value, r);
    }
    // A second check, because the compiled form can be longer than its source and the stored
    // length has one byte.
    if (l.value.size() > 255) r.fail("value longer than 255 bytes");
    lines.push_back(std::move(l));
  }
  auto key = [](const SearchLine& l) {
    const bool calc = l.mode == kModeCalculation;
    // A calculation counts as file 255 and field 255, which puts it behind the comparisons. The
    // written position comes last in the key, so equal lines keep their order although std::sort
    // is not stable.
    return std::tuple(calc ? 255 : l.file, calc ? 255 : l.field, l.mode, l.order);
  };
  // Sorts each stretch up to the next AND or OR line and then steps over that line, which never
  // moves. Fields 3, 1, OR, 2 of one file come out as 1, 3, OR, 2. An empty stretch is harmless.
  for (auto group = lines.begin(); group != lines.end();) {
    auto end = std::find_if(group, lines.end(), [](const SearchLine& l) { return l.mode == kModeAnd || l.mode == kModeOr; });
    std::sort(group, end, [&](const SearchLine& a, const SearchLine& b) { return key(a) < key(b); });
    group = end == lines.end() ? end : end + 1;
  }
  BuiltFormat b;
  b.name = s.name;
  b.description = s.description;
  b.kind = appfile::kKindSearch;
  // The two header bytes hold the line count, and the 8-byte lines follow straight behind it.
  b.part0_offset = 26;
  b.header_area.assign(2, 0);
  put16(b.header_area, 0, static_cast<std::uint32_t>(lines.size()));
  b.part1 = {0};
  for (const SearchLine& l : lines) {
    std::vector<std::uint8_t> e(8, 0);
    e[0] = l.file;
    e[1] = l.field;
    e[2] = l.mode;
    // A line without a value keeps offset 0. No value can lie there, because part 1 begins with a
    // filler byte.
    if (!l.value.empty()) {
      put32(e, 4, static_cast<std::uint32_t>(b.part1.size()));
      append_text(b.part1, l.value);
    }
    b.part0.insert(b.part0.end(), e.begin(), e.end());
  }
  return b;
}

// The stored bytes of one object's value block.
std::vector<std::uint8_t> window_value(const WindowObjectLine& l, const std::string& source, const Reader& r) {
  std::string stored;
  switch (l.form) {
    case ValueForm::none:
      return {};
    case ValueForm::short_text:
      // A short text is limited to 255 characters, while a long one may have 32,000 and is
      // compiled into a block of its own type.
      if (l.value_source.size() > 255) r.fail("text longer than 255 characters");
      stored = compiled_bracket_text(l.value_source, r);
      break;
    case ValueForm::long_text: {
      if (l.value_source.size() > kMaxValueBlock) r.fail("text longer than 32,000 characters");
      calc::BracketBlock block;
      calc::CharacterRange range;
      const int error = calc::compile_bracket_text(l.value_source, block, range);
      if (error != 0) r.fail(compile_failure(error, range, l.value_source));
      stored = block.text();
      break;
    }
    case ValueForm::calculation: {
      const calc::CompileResult c = calc::compile_calculation(l.value_source, stored);
      if (c.error != 0) r.fail(compile_failure(c.error, c.range, l.value_source));
      break;
    }
    case ValueForm::file: {
      // Taken from the folder of the description, so the result does not depend on the current
      // directory. An absolute name replaces the folder, as path's / operator does.
      const std::filesystem::path name = std::filesystem::path(source).parent_path() / l.value_source;
      std::ifstream in(name, std::ios::binary);
      if (!in) r.fail("cannot read " + in_quotes(name.string()));
      stored.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      // A picture object from a .bmp file becomes a DIB picture: the 16-byte prefix with its
      // kind byte 4, then the file's packed DIB (the file less its 14-byte file header).
      if (l.object.kind == window_kind::kPicture && stored.size() > 14 && stored.compare(0, 2, "BM") == 0) {
        std::string picture(16, '\0');
        picture[1] = 4;
        stored = picture + stored.substr(14);
      }
      break;
    }
  }
  // The limit follows the object's kind and not its value form, and it is tested on the stored
  // bytes: a .bmp turned into a picture counts two bytes more than its file.
  const bool large = l.object.kind == window_kind::kBitmap || l.object.kind == window_kind::kNothing ||
                     l.object.kind == window_kind::kPicture;
  const std::size_t limit = large ? kMaxPictureBlock : kMaxValueBlock;
  if (stored.size() > limit) r.fail("value longer than " + std::to_string(limit) + " bytes");
  return {stored.begin(), stored.end()};
}

// Window format: part 0 the settings and the objects, part 1 the title and the value blocks,
// procedure n as object n.
BuiltFormat window_format(const WindowDesc& win, const std::string& source) {
  WindowFormatDesc w;
  w.name = win.name;
  w.description = win.description;
  w.settings = win.settings;
  if (win.title_line != 0) {
    // The title is compiled only now, so errors use the line that was remembered for it.
    const Reader r(source, win.title_line);
    if (win.title.size() > 255) r.fail("title longer than 255 characters");
    w.title = compiled_bracket_text(win.title, r);
  }
  auto object_of = [&](const WindowObjectLine& l) {
    const Reader r(source, l.line);
    // Works on a copy and leaves the parsed description as it was.
    WindowObjectDesc o = l.object;
    if (!l.field_name.empty()) {
      const calc::NameResolution res = calc::resolve_field_name(upper(l.field_name));
      if (res.error != 0 || res.file > 255 || res.field > 255) r.fail("unknown field name " + in_quotes(l.field_name));
      // File and field are set only for objects with a field name; in the others the file byte may
      // hold a list number or the ok and cancel code, which must survive.
      o.file = static_cast<std::uint8_t>(res.file);
      o.field = static_cast<std::uint8_t>(res.field);
    }
    if (l.form != ValueForm::none) o.value = window_value(l, source, r);
    return o;
  };
  for (const WindowObjectLine& l : win.fields) w.fields.push_back(object_of(l));
  for (const WindowObjectLine& l : win.background) w.background.push_back(object_of(l));
  int count = 0;
  for (const ProcedureDesc& p : win.procedures) count = std::max(count, p.number + 1);
  // Numbers the description does not use stay absent objects. Unlike a menu, a window gets no
  // empty ones in their place.
  w.procedures.resize(static_cast<std::size_t>(count));
  for (const ProcedureDesc& p : win.procedures) {
    const Reader at(source, p.line);
    std::vector<proc::CommandLine> lines;
    for (const CommandDesc& c : p.commands) {
      const Reader r(source, c.line);
      lines.push_back(CommandCompiler(r).compile(c.text));
    }
    w.procedures[static_cast<std::size_t>(p.number)] = BuiltObject{"", 0, procedure_object_data(lines, at)};
  }
  return built_window_format(w);
}

// "#WFONTS" and "#RFONTS" with the default entries, laid out as the opening makes them.
BuiltFormat font_format(int table) {
  BuiltFormat b;
  b.name = appfile::font_format_name(table);
  b.kind = appfile::kKindTable;
  b.level = 3;
  b.part0_offset = appfile::kFontFormatPart0;
  const appfile::FontTable t = appfile::default_font_table(table);
  // Only the entries are copied from the default table; the rest of the table is not stored.
  b.header_area.assign(t.begin(), t.begin() + appfile::kFontEntriesSize);
  return b;
}

// Clears what the builder used of the engine's state.
void reset_builder_world() {
  // All of this is global to the engine. A cached format, a bound file or a device pointer left
  // over from one build would otherwise be met by the next.
  appfile::reset_format_cache();
  appfile::set_app_block_device(nullptr);
  appfile::reset_appfile_state();
  datafile::reset_control_block_state();
  calc::reset_special_variables_state();
  calc::reset_compiler_state();
}

// Clears the engine state on entry, whatever was there before, and again on exit. The destructor
// also runs when a DescriptionError leaves the build half way. Copying is ruled out so that the
// state is not cleared in the middle of a build.
struct WorldGuard {
  WorldGuard() { reset_builder_world(); }
  ~WorldGuard() { reset_builder_world(); }
  WorldGuard(const WorldGuard&) = delete;
  WorldGuard& operator=(const WorldGuard&) = delete;
};

}  // namespace

// Works in two passes because commands, searches and windows name fields: the first image holds
// the file formats alone and is bound in the engine, and the second is compiled against it and
// returned. The device and the engine state last only for this call, and errors in the description
// leave it as exceptions.
std::vector<std::uint8_t> build_application(std::string_view description, const std::string& source_name) {
  const Description d = read_description(description, source_name);

  // File-format numbers: the given ones, then the lowest free ones in order.
  std::vector<FileDesc> files = d.files;
  std::set<int> used;
  // Files without a number put 0 into the set, which does no harm since the search starts at 1.
  for (const FileDesc& f : files) used.insert(f.number);
  // Moves only upward, so the numbers go out in the order of the description. With the first file
  // given as 2 and two more without a number, these become 1 and 3.
  int next = 1;
  for (FileDesc& f : files) {
    if (f.number != 0) continue;
    while (used.contains(next)) ++next;
    if (next > datafile::kMaxFileNumber) Reader(source_name, f.line).fail("no file-format number is left");
    f.number = next;
    used.insert(next);
  }
  std::map<std::string, int> numbers;
  for (const FileDesc& f : files) numbers[f.name] = f.number;
  int last_number = 0;
  for (const FileDesc& f : files) last_number = std::max(last_number, f.number);

  const std::uint32_t modulus = d.stamp_modulus.value_or(kDefaultStampModulus);
  // Made before the stamp modulus is set, because its constructor resets the application-file
  // state.
  WorldGuard guard;
  appfile::set_stamp_modulus(modulus);

  // Both images get the same modulus, passwords, last number and file formats in the same order,
  // so what the engine learns from the first also fits the second.
  auto start_builder = [&](AppFileBuilder& b) {
    b.set_stamp_modulus(modulus);
    b.set_stamp_function([](std::uint16_t block) { return appfile::format_alteration_stamp(block); });
    b.set_last_file_number(static_cast<std::uint16_t>(last_number));
    // Kept in clear text, as older files keep them (the first entry that logs in hashes them).
    for (const auto& [user, text] : d.passwords) {
      // A length byte and then the text in capitals. Each user has 16 bytes from 48 on, so user 2
      // begins at 80.
      std::vector<std::uint8_t> slot{static_cast<std::uint8_t>(text.size())};
      for (char c : text) slot.push_back(static_cast<std::uint8_t>(std::toupper(static_cast<unsigned char>(c))));
      b.set_settings_bytes(48 + 16 * static_cast<std::size_t>(user), std::move(slot));
    }
    for (const FileDesc& f : files) b.add(file_format(f, numbers, source_name));
  };

  // The file formats alone, bound in the file table, so that names resolve as they will.
  AppFileBuilder first;
  start_builder(first);
  // Must stay alive while the formats below are compiled, since the engine keeps only a pointer to
  // it.
  appfile::MemoryBlockDevice device(first.bytes());
  appfile::set_app_block_device(&device);
  // The cache is emptied once the device is in place, so that load_file_slots reads the file
  // formats from this image.
  appfile::reset_format_cache();
  datafile::load_file_slots();

  AppFileBuilder b;
  start_builder(b);
  for (const MenuDesc& m : d.menus) b.add(menu_format(m, source_name));
  for (const SearchDesc& s : d.searches) b.add(search_format(s, source_name));
  for (const WindowDesc& w : d.windows) b.add(window_format(w, source_name));
  for (const ReportDesc& rep : d.reports) b.add(report_format(rep, source_name));
  // Adds the two font formats with their default entries unless the description has a format of
  // that name, so a name is never stored twice.
  for (int table = 0; table < 2; ++table) {
    const std::string name = appfile::font_format_name(table);
    if (std::none_of(d.menus.begin(), d.menus.end(), [&](const MenuDesc& m) { return m.name == name; }) &&
        std::none_of(d.searches.begin(), d.searches.end(), [&](const SearchDesc& s) { return s.name == name; }) &&
        std::none_of(d.windows.begin(), d.windows.end(), [&](const WindowDesc& w) { return w.name == name; }) &&
        std::none_of(d.reports.begin(), d.reports.end(), [&](const ReportDesc& rep) { return rep.name == name; }) &&
        !numbers.contains(name)) {
      b.add(font_format(table));
    }
  }
  return b.bytes();
}

void build_application_file(const std::filesystem::path& description, const std::filesystem::path& output) {
  // Read as binary, so the bytes arrive unchanged; a carriage return at the end of a line counts
  // as a blank and is trimmed.
  std::ifstream in(description, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + description.string());
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The path serves as the source name: errors show it, and the files of bitmaps and pictures are
  // looked up beside it.
  const std::vector<std::uint8_t> bytes = build_application(text, description.string());
  // The bytes go to a neighbouring .part file first and are renamed after the write, so a build or
  // write that throws leaves an existing output as it was. The inner block closes the stream
  // before the rename.
  const std::filesystem::path temporary = output.string() + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + temporary.string());
  }
  std::filesystem::rename(temporary, output);
}

}  // namespace z5::testing
