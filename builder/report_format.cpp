/*
 * Turns the statements of a report description into a BuiltFormat in two stages.
 * read_report_statement checks words and ranges and collects them in a ReportDesc, keeping field
 * names and texts as written along with their line numbers. report_format then resolves the names,
 * compiles the texts, loads the picture files and lays out the bytes, so the engine's file table
 * must be in place by that stage. The statements depend on their order: next_row and row_open
 * carry the layout position from one to the next, and an object joins the row opened last. Errors
 * in both stages are thrown with the source and line of the statement.
 */
#include "builder/report_format.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include "builder/app_description.h"
#include "core/appfile/layout.h"
#include "core/datafile/control_block.h"
#include "core/support/texts.h"
#include "lang/calc/bracket_text.h"
#include "lang/calc/compiler.h"
#include "lang/calc/field_names.h"
#include "platform/os/codepage.h"
#include "reports/report_records.h"

namespace z5::testing {
namespace {

// The highest row index, not the count: rows run from 0 to 239, so next_row may reach 240 once the
// last row is taken.
constexpr int kMaxRow = 239;
constexpr std::size_t kMaxObjects = 2000;
// Together with the 24 bytes before the header area this gives 24 + 88 = 112, which must stay
// equal to kFirstObjectAt.
constexpr std::size_t kSettingsArea = 88;  // the settings and the twelve bytes behind them
constexpr std::size_t kObjectSize = 22;
constexpr std::size_t kFirstObjectAt = 112;
// Stays below 65,535, the most that the 16-bit length in front of each stored text can count.
constexpr std::size_t kMaxPictureBytes = 64000;

constexpr std::uint16_t kThinLine = 2;

// The place an error is reported for. It holds a reference to the source name, so it must not
// outlive that string. Code after a call of fail relies on it not returning, for instance before
// indexing a word that may be absent.
struct At {
  const std::string& source;
  int line;
  [[noreturn]] void fail(const std::string& message) const { throw DescriptionError(source, line, message); }
};

// Words are held in the ANSI code page, so they are converted to UTF-8 before they go into a
// message.
std::string in_quotes(std::string_view s) { return "\"" + platform::ansi_to_utf8(s) + "\""; }

// Parses a whole word as a decimal number with an optional leading minus and checks it against low
// and high, both inclusive. An empty word, a lone minus, a quoted word, a plus sign or a trailing
// letter is an error, so callers can cast the result to the field's width when their range fits
// it.
long number(const ReportWord& w, long low, long high, const std::string& what, const At& at) {
  long v = 0;
  std::size_t i = 0;
  const bool minus = !w.text.empty() && w.text[0] == '-';
  if (minus) i = 1;
  if (w.quoted || i == w.text.size()) at.fail(what + " must be a number from " + std::to_string(low) + " to " + std::to_string(high));
  for (; i < w.text.size(); ++i) {
    if (w.text[i] < '0' || w.text[i] > '9' || v > 1000000000L) {
      at.fail(what + " must be a number from " + std::to_string(low) + " to " + std::to_string(high) + ": " + in_quotes(w.text));
    }
    v = v * 10 + (w.text[i] - '0');
  }
  // The sign is applied before the range check, so with a low bound of 0 the word -5 is refused
  // while -0 passes as 0.
  if (minus) v = -v;
  if (v < low || v > high) {
    at.fail(what + " must be a number from " + std::to_string(low) + " to " + std::to_string(high) + ": " + in_quotes(w.text));
  }
  return v;
}

// Falls back to the bare number when the resource text is empty, so error 12 without a text reads
// as error 12 followed by the source in quotes.
std::string compile_message(int error, const std::string& source) {
  const std::string& t = support::get_resource_text(error);
  return (t.empty() ? "error " + std::to_string(error) : t) + " in " + in_quotes(source);
}

// The style value of each section with a fixed number. Subtotal is left out because its value
// depends on the sort field; read_marker gives it 3 to 11, the gap between record and totals.
const std::map<std::string, int>& section_numbers() {
  static const std::map<std::string, int> m = {{"page-heading", 1}, {"record", 2}, {"totals", 12},
                                              {"subtotal-heading", 13}, {"end", 14}, {"position", 15}};
  return m;
}

// section NAME [K] [words]
ReportObjectDesc read_marker(const std::vector<ReportWord>& w, ReportDesc& r, const At& at) {
  // Builds a marker from the section's name and its words, and takes a layout row for it. Markers
  // use the object's fields in their own way: style holds the section, word14 the break height and
  // attributes the positioning distance.
  if (w.size() < 2) at.fail("section needs its name");
  ReportObjectDesc o;
  o.line = at.line;
  o.kind = reports::kObjectMarker;
  // Replaces the defaults 1 and -1, which suit fields and texts, where they are the font word and
  // a height of one line.
  o.word14 = 0;
  o.height = 0;
  std::size_t i = 2;
  if (w[1].text == "subtotal") {
    if (w.size() < 3) at.fail("subtotal needs the number of its sort field (1-9)");
    // The numbering runs backwards: sort field 1, the most significant, gets 12 - 1 = 11 and sort
    // field 9 gets 3.
    o.style = static_cast<std::uint8_t>(12 - number(w[2], 1, 9, "sort field", at));
    i = 3;
  } else {
    const auto it = section_numbers().find(w[1].text);
    if (it == section_numbers().end() || w[1].quoted) at.fail("unknown section " + in_quotes(w[1].text));
    o.style = static_cast<std::uint8_t>(it->second);
  }
  int breaking = 0, positioning = 0;
  for (; i < w.size(); ++i) {
    const std::string& k = w[i].text;
    // Takes the word after the current one as its number and moves i on to it, so the loop does
    // not read the number as a word of its own.
    auto value = [&](const char* what) {
      if (i + 1 >= w.size()) at.fail(k + " needs " + what);
      return static_cast<std::uint16_t>(number(w[++i], 0, 32767, k, at));
    };
    if (k == "new-page") {
      breaking = 1;
    } else if (k == "break-below") {
      breaking = 2;
      o.word14 = value("a height");
    } else if (k == "follow") {
      positioning = 0;
    } else if (k == "from-top-of-previous" || k == "from-end-of-previous" || k == "from-top" || k == "from-bottom") {
      positioning = k == "from-top-of-previous" ? 1 : k == "from-end-of-previous" ? 2 : k == "from-top" ? 3 : 4;
      o.attributes = value("a distance");
    } else if (k == "spacing") {
      // The style was settled before the loop, so this test for the record section works wherever
      // the word stands in the statement.
      if (o.style != 2) at.fail("spacing belongs to the record section");
      o.byte8 |= 0x80;
    } else {
      at.fail("unknown word in section: " + in_quotes(k));
    }
  }
  // Packs the break into the low bits and the positioning from bit 4 up, beside the spacing bit
  // 0x80. For example new-page with from-top 500 gives 1 | (3 << 4) = 0x31, and the 500 goes to
  // attributes. Positioning is at most 4, so it cannot reach the spacing bit.
  o.byte8 |= static_cast<std::uint8_t>(breaking | (positioning << 4));
  if (r.next_row > kMaxRow) at.fail("a report has at most 240 rows");
  o.row = static_cast<std::uint16_t>(r.next_row++);
  // The marker has used up its row, so an object after it must first open another with a row
  // statement.
  r.row_open = false;
  return o;
}

// KIND [what] at X WIDTH [HEIGHT] [words]
ReportObjectDesc read_object(const std::vector<ReportWord>& w, ReportDesc& r, const At& at) {
  // Reads in three steps: the part that differs by kind, then the position and size, then the
  // optional words. The caller has already matched the first word, so the last branch below can
  // only be a line or a box.
  if (!r.row_open) at.fail("an object needs a row statement before it");
  ReportObjectDesc o;
  o.line = at.line;
  // next_row already points past the open row, so the object belongs to the row before it.
  o.row = static_cast<std::uint16_t>(r.next_row - 1);
  const std::string& kind = w[0].text;
  std::size_t i = 1;
  const bool stored_picture = kind == "bitmap" || kind == "picture";
  const bool graphic = kind == "line" || kind == "box";
  const bool sized = graphic || stored_picture;
  if (kind == "field") {
    o.kind = reports::kObjectField;
    if (i >= w.size() || w[i].quoted || w[i].text == "at") at.fail("field needs a field name or -");
    // A lone - leaves field_name empty; the check at the end then insists on a text or find.
    if (w[i].text != "-") o.field_name = w[i].text;
    ++i;
  } else if (kind == "text") {
    o.kind = reports::kObjectText;
    if (i >= w.size() || !w[i].quoted) at.fail("text needs its text in double quotes");
    o.form = ReportTextForm::long_text;
    o.text_source = w[i++].text;
  } else if (stored_picture) {
    o.kind = kind == "bitmap" ? reports::kObjectBitmap : reports::kObjectPicture;
    if (i >= w.size() || !w[i].quoted) at.fail(kind + " needs the name of the file that holds it, in double quotes");
    o.form = ReportTextForm::file;
    o.text_source = w[i++].text;
  } else {
    o.kind = kind == "line" ? reports::kObjectLine : reports::kObjectBox;
    o.word14 = kThinLine << 8;  // the line style is the high byte
  }
  if (i >= w.size() || w[i].text != "at") at.fail(kind + " needs at X WIDTH" + (sized ? " HEIGHT" : ""));
  ++i;
  // Makes sure the two or three numbers exist before they are read, since the reads below index w
  // without a check of their own.
  if (i + (sized ? 3 : 2) > w.size()) at.fail(kind + " needs at X WIDTH" + (sized ? " HEIGHT" : ""));
  o.x = static_cast<std::int16_t>(number(w[i++], 0, 32767, "x", at));
  o.width = static_cast<std::int16_t>(number(w[i++], 0, 32767, "width", at));
  if (sized) o.height = static_cast<std::int16_t>(number(w[i++], 0, 32767, "height", at));
  // Words that only set attribute bits, accepted for fields alone. skip-if-empty sets the
  // no-line-if-empty bit as well.
  static const std::map<std::string, std::uint16_t> attribute_words = {
      {"total", reports::kAttributeTotaled}, {"invisible", reports::kAttributeInvisible}, {"duplicates-blank", reports::kAttributeDuplicatesBlank},
      {"no-line-if-empty", reports::kAttributeNoLineIfEmpty}, {"skip-if-empty", reports::kAttributeSkipIfEmpty | reports::kAttributeNoLineIfEmpty},
      {"zero-empty", reports::kAttributeZeroEmpty}, {"parentheses", reports::kAttributeParentheses}, {"commas", reports::kAttributeCommas}, {"find-index", reports::kAttributeFindThroughIndex}};
  for (; i < w.size(); ++i) {
    const std::string& k = w[i].text;
    auto next_word = [&]() -> const ReportWord& {
      if (i + 1 >= w.size()) at.fail(k + " needs a value");
      return w[++i];
    };
    // Quoted text is valid only as the value of a word before it, which next_word has then already
    // consumed.
    if (w[i].quoted) at.fail("unexpected text " + in_quotes(k));
    if (k == "left" || k == "right" || k == "centre" || k == "grow") {
      // Justification replaces the low four bits while the emphasis words add bits above them, so
      // they combine in either order: centre bold gives 0x12, and a later left turns that into
      // 0x10.
      o.style = static_cast<std::uint8_t>((o.style & 0xF0) | (k == "left" ? 0 : k == "right" ? 1 : k == "centre" ? 2 : 3));
    } else if (k == "bold" || k == "italic" || k == "underline") {
      o.style |= static_cast<std::uint8_t>(k == "bold" ? 0x10 : k == "italic" ? 0x20 : 0x40);
    } else if (k == "colour") {
      o.colour = static_cast<std::uint8_t>(number(next_word(), 0, 15, "colour", at));
    } else if (k == "font") {
      o.word14 = static_cast<std::uint16_t>(number(next_word(), 0, 65535, "font", at));
    } else if (k == "offset") {
      o.offset = static_cast<std::uint8_t>(number(next_word(), 0, 255, "offset", at));
    } else if (k == "line-style" && graphic) {
      o.word14 = static_cast<std::uint16_t>(number(next_word(), 0, 9, "line style", at) << 8);
    } else if (k == "lines" && !sized) {
      o.height = static_cast<std::int16_t>(-number(next_word(), 1, 32767, "lines", at));
    } else if (k == "no-height" && !sized) {
      o.attributes |= reports::kAttributeNoRowHeight;
    } else if (o.kind == reports::kObjectField && attribute_words.contains(k)) {
      o.attributes |= attribute_words.at(k);
    } else if (o.kind == reports::kObjectField && (k == "text" || k == "find")) {
      const ReportWord& v = next_word();
      if (!v.quoted) at.fail(k + " needs its text in double quotes");
      // An object has room for one text locator, so a second text or find is refused rather than
      // replacing the first.
      if (o.form != ReportTextForm::none) at.fail("a field has one text or find");
      o.form = k == "text" ? ReportTextForm::short_text : ReportTextForm::calculation;
      if (k == "find") o.attributes |= reports::kAttributeAutomaticFind;
      o.text_source = v.text;
    } else {
      at.fail("unknown word in " + kind + ": " + in_quotes(k));
    }
  }
  // Checked after the loop so that find-index may stand before or after find.
  if ((o.attributes & reports::kAttributeFindThroughIndex) != 0 && (o.attributes & reports::kAttributeAutomaticFind) == 0) at.fail("find-index needs find");
  if (o.kind == reports::kObjectField && o.field_name.empty() && o.form == ReportTextForm::none) {
    at.fail("a field without a field needs text or find");
  }
  return o;
}

// Writes the low 16 bits with the low byte first: 300 is 0x012C and is stored as 2C 01. The vector
// must already reach at + 1.
void put16(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
  v[at] = static_cast<std::uint8_t>(x & 0xFF);
  v[at + 1] = static_cast<std::uint8_t>((x >> 8) & 0xFF);
}

// A field as the format stores it, in two bytes. The zeros stand for no field, which works because
// resolve refuses file 0.
struct Resolved {
  std::uint8_t file = 0, field = 0;
};

// Looks the name up in the engine and refuses numbers that do not fit in one byte, so the casts
// lose nothing.
Resolved resolve(const std::string& name, const At& at) {
  const calc::NameResolution res = calc::resolve_field_name(name);
  if (res.error != 0 || res.file < 1 || res.file > 255 || res.field > 255) at.fail("unknown field name " + in_quotes(name));
  return {static_cast<std::uint8_t>(res.file), static_cast<std::uint8_t>(res.field)};
}

}  // namespace

bool read_report_statement(const std::vector<ReportWord>& w, ReportDesc& r, const std::string& source, int line) {
  const At at{source, line};
  if (w.empty() || w[0].quoted) return false;
  const std::string& key = w[0].text;
  if (key == "main") {
    if (w.size() != 2) at.fail("main needs one file-format name");
    r.main_file = w[1].text;
    r.main_line = line;
  } else if (key == "margins") {
    if (w.size() != 4) at.fail("margins needs LEFT TOP BOTTOM");
    r.left = static_cast<std::uint16_t>(number(w[1], 0, 32767, "left margin", at));
    r.top = static_cast<std::uint16_t>(number(w[2], 0, 32767, "top margin", at));
    r.bottom = static_cast<std::uint16_t>(number(w[3], 0, 32767, "bottom margin", at));
  } else if (key == "record-spacing") {
    if (w.size() != 2) at.fail("record-spacing needs one number");
    r.spacing = static_cast<std::uint16_t>(number(w[1], 0, 32767, "record spacing", at));
  } else if (key == "repeat") {
    if (w.size() != 2) at.fail("repeat needs one number");
    r.repeat = static_cast<std::uint16_t>(number(w[1], 0, 100, "repeat factor", at));
  } else if (key == "labels") {
    if (w.size() != 3) at.fail("labels needs ACROSS WIDTH");
    r.label = 1;
    r.across = static_cast<std::uint8_t>(number(w[1], 1, 255, "labels across", at));
    r.label_width = static_cast<std::uint16_t>(number(w[2], 0, 32767, "label width", at));
  } else if (key == "export") {
    if (w.size() != 2) at.fail("export needs the format number");
    r.export_flag = 1;
    r.export_format = static_cast<std::uint8_t>(number(w[1], 1, 8, "export format", at));
  } else if (key == "sort") {
    if (w.size() < 2 || w[1].quoted) at.fail("sort needs a field name");
    // Nine is what the settings have room for: the ninth entry starts at 22 + 6 × 8 = 70 and ends
    // with byte 75, the last of the 76.
    if (r.sort.size() == 9) at.fail("a report has at most nine sort fields");
    ReportSortDesc s;
    s.line = line;
    s.field_name = w[1].text;
    for (std::size_t i = 2; i < w.size(); ++i) {
      const std::string& k = w[i].text;
      if (k == "descending") s.descending = 1;
      else if (k == "upper") s.upper_case = 1;
      else if (k == "new-page") s.new_page = 1;
      else if (k == "subtotals") s.subtotals = 1;
      else at.fail("unknown word in sort: " + in_quotes(k));
    }
    // The order of the statements is the order of significance, and subtotal K counts in this list
    // from 1.
    r.sort.push_back(std::move(s));
  } else if (key == "section") {
    if (r.objects.size() == kMaxObjects) at.fail("a report has at most 2000 objects");
    r.objects.push_back(read_marker(w, r, at));
  } else if (key == "row") {
    if (w.size() != 1) at.fail("row takes nothing more");
    // Tested before the increment, so row 239 is still granted and the statement after it fails.
    if (r.next_row > kMaxRow) at.fail("a report has at most 240 rows");
    ++r.next_row;
    r.row_open = true;
  } else if (key == "field" || key == "text" || key == "line" || key == "box" || key == "bitmap" || key == "picture") {
    if (r.objects.size() == kMaxObjects) at.fail("a report has at most 2000 objects");
    r.objects.push_back(read_object(w, r, at));
  } else {
    return false;
  }
  return true;
}

// Works on a copy of the description, since it may add an end marker. Everything that depends on
// the number of objects is computed after that addition.
BuiltFormat report_format(const ReportDesc& described, const std::string& source) {
  // The layout ends at the end-of-report marker; without one the last section would run on
  // through every empty row to the last, so the builder closes the layout as the designer does.
  ReportDesc r = described;
  // The kind must be tested too, because style names a section only for markers; for other objects
  // it holds justification and emphasis.
  const bool has_end = std::any_of(r.objects.begin(), r.objects.end(),
                                   [](const ReportObjectDesc& o) { return o.kind == reports::kObjectMarker && o.style == 14; });
  if (!has_end && r.next_row <= kMaxRow && r.objects.size() < kMaxObjects) {
    ReportObjectDesc end;
    end.line = r.line;
    end.kind = reports::kObjectMarker;
    end.style = 14;
    end.word14 = 0;
    end.height = 0;
    end.row = static_cast<std::uint16_t>(r.next_row);
    r.objects.push_back(end);
  }
  BuiltFormat b;
  b.name = r.name;
  b.description = r.description;
  b.kind = appfile::kKindReport;
  b.part0_offset = static_cast<std::uint16_t>(kFirstObjectAt);
  // Offsets into s are 24 less than offsets into the format, so s[22], the first sort entry, is
  // byte 46 of the format. Bytes that are not set below stay zero.
  b.header_area.assign(kSettingsArea, 0);
  std::vector<std::uint8_t>& s = b.header_area;
  // The count includes markers, among them an end marker added above.
  put16(s, 0, static_cast<std::uint32_t>(r.objects.size()));
  put16(s, 2, r.left);
  put16(s, 4, r.top);
  put16(s, 6, r.bottom);
  put16(s, 8, r.spacing);
  put16(s, 12, r.repeat);
  s[14] = r.label;
  s[15] = r.across;
  put16(s, 16, r.label_width);
  s[18] = r.export_flag;
  s[19] = r.export_format;
  if (!r.main_file.empty()) {
    const At at{source, r.main_line};
    int number = 0;
    // Entries without a format block are passed over, and the name must match exactly. File
    // numbers start at 1, so 0 can mean that nothing was found.
    for (int f = 1; f <= datafile::highest_file_number(); ++f) {
      if (datafile::file_entry(f).format_block != 0 && datafile::file_entry(f).name == r.main_file) number = f;
    }
    if (number == 0) at.fail("unknown file format " + in_quotes(r.main_file));
    put16(s, 20, static_cast<std::uint32_t>(number));
  }
  for (std::size_t k = 0; k < r.sort.size(); ++k) {
    const ReportSortDesc& f = r.sort[k];
    const Resolved field = resolve(f.field_name, At{source, f.line});
    const std::size_t at = 22 + 6 * k;
    s[at] = field.file;
    s[at + 1] = field.field;
    s[at + 2] = f.descending;
    s[at + 3] = f.upper_case;
    s[at + 4] = f.new_page;
    s[at + 5] = f.subtotals;
  }
  // The texts follow the objects; each locator counts from the format's first byte.
  const std::size_t texts_at = kFirstObjectAt + kObjectSize * r.objects.size();
  // Gathered apart from the objects so that each locator can be worked out before the text is
  // placed. With two objects the texts start at 112 + 44 = 156; a first text of ten bytes takes 12
  // with its length, so the next locator is 168.
  std::vector<std::uint8_t> texts;
  for (const ReportObjectDesc& o : r.objects) {
    const At at{source, o.line};
    std::vector<std::uint8_t> e(kObjectSize, 0);
    Resolved field;
    if (!o.field_name.empty()) field = resolve(o.field_name, at);
    put16(e, 0, static_cast<std::uint16_t>(o.x));
    put16(e, 2, o.row);
    put16(e, 4, static_cast<std::uint16_t>(o.width));
    // The cast keeps the bit pattern of a negative height: -1 is stored as FF FF.
    put16(e, 6, static_cast<std::uint16_t>(o.height));
    // Markers and other objects share this byte: a marker keeps its break and positioning bits
    // here, anything else the file number of its field, or 0 without one.
    e[8] = o.kind == reports::kObjectMarker ? o.byte8 : field.file;
    e[9] = field.field;
    e[10] = o.kind;
    e[11] = o.style;
    e[12] = o.colour;
    e[13] = o.offset;
    put16(e, 14, o.word14);
    put16(e, 16, o.attributes);
    std::string stored;
    switch (o.form) {
      case ReportTextForm::none:
        break;
      case ReportTextForm::short_text: {
        // This limit applies to the text as written, before compiling, whereas a calculation is
        // measured below in its compiled form.
        if (o.text_source.size() > 240) at.fail("text longer than 240 characters");
        const calc::CompileResult c = calc::compile_bracket_text(o.text_source, stored);
        if (c.error != 0) at.fail(compile_message(c.error, o.text_source));
        break;
      }
      case ReportTextForm::calculation: {
        const calc::CompileResult c = calc::compile_calculation(o.text_source, stored);
        if (c.error != 0) at.fail(compile_message(c.error, o.text_source));
        if (stored.size() > 240) at.fail("calculation longer than 240 bytes");
        break;
      }
      case ReportTextForm::long_text: {
        if (o.text_source.size() > calc::kMaxLongBracketText) at.fail("text longer than 32,000 characters");
        calc::BracketBlock block;
        calc::CharacterRange range;
        const int error = calc::compile_bracket_text(o.text_source, block, range);
        if (error != 0) at.fail(compile_message(error, o.text_source));
        stored = block.text();
        break;
      }
      case ReportTextForm::file: {
        // The path is taken relative to the description's folder, not the working directory.
        const std::filesystem::path name = std::filesystem::path(source).parent_path() / o.text_source;
        std::ifstream in(name, std::ios::binary);
        if (!in) at.fail("cannot read " + in_quotes(name.string()));
        stored.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // A picture from a .bmp file: the 16-byte prefix with its kind byte 4, then the packed
        // device-independent bitmap (the file less its 14-byte file header).
        if (o.kind == reports::kObjectPicture && stored.size() > 14 && stored.compare(0, 2, "BM") == 0) {
          // A .bmp file of 1,014 bytes thus becomes 16 + 1,000 = 1,016 bytes. Bitmap objects, and
          // picture files that do not begin with BM, are stored byte for byte. The size limit
          // below applies to the result of this step.
          std::string picture(16, '\0');
          picture[1] = 4;
          stored = picture + stored.substr(14);
        }
        if (stored.size() > kMaxPictureBytes) at.fail("picture longer than 64,000 bytes");
        break;
      }
    }
    // Depends on the form and not on the length, so an empty text still gets a locator and a
    // length of 0. Without a text the four locator bytes stay zero.
    if (o.form != ReportTextForm::none) {
      const std::size_t locator = texts_at + texts.size();
      e[18] = static_cast<std::uint8_t>(locator);
      e[19] = static_cast<std::uint8_t>(locator >> 8);
      e[20] = static_cast<std::uint8_t>(locator >> 16);
      e[21] = static_cast<std::uint8_t>(locator >> 24);
      texts.push_back(static_cast<std::uint8_t>(stored.size() & 0xFF));
      texts.push_back(static_cast<std::uint8_t>(stored.size() >> 8));
      texts.insert(texts.end(), stored.begin(), stored.end());
    }
    b.part0.insert(b.part0.end(), e.begin(), e.end());
  }
  // Appended only after the last object, which keeps the objects in unbroken 22-byte steps and
  // makes the locators computed from texts_at come out right.
  b.part0.insert(b.part0.end(), texts.begin(), texts.end());
  return b;
}

}  // namespace z5::testing
