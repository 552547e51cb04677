// Converting applications of the Macintosh edition: files made by the old-format builder from
// the edition's layout (numbers high byte first, parts in the order 0, 2, 3, 1, texts in the
// Macintosh character set) are recognised, each format comes out as the stream items of this
// edition with its numbers turned around, and damaged files are refused without a read past
// their end.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/appfile/charmap.h"
#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/fproc.h"
#include "core/datafile/state.h"
#include "core/support/blocks.h"
#include "core/support/texts.h"
#include "lang/calc/current_search.h"
#include "lang/calc/field_names.h"
#include "lang/calc/special_variables.h"
#include "shell/app/format_actions.h"
#include "tests/support/application_fixture.h"
#include "tests/support/old_application_builder.h"
#include "tests/support/shop.h"
#include "tests/support/test_services.h"
#include "tests/tools/convert_fixture.h"
#include "tools/convert_application.h"
#include "tools/convert_family.h"

namespace z5::tools {
namespace {

namespace pf = z5::platform;
using testing::MacApplication;
using testing::MacBuild;

void scramble(std::span<std::uint8_t, 512> block) { support::scramble_settings_block(block); }

MacBuild build(const MacApplication& app) { return testing::build_macintosh_application(app, scramble); }

struct Item {
  std::uint16_t tag = 0;
  std::string data;
};

std::vector<Item> items_of(const std::vector<std::uint8_t>& stream) {
  std::vector<Item> items;
  for (std::size_t at = 4; at + 4 <= stream.size();) {
    const auto tag = static_cast<std::uint16_t>(stream[at] | stream[at + 1] << 8);
    const std::size_t length = stream[at + 2] | stream[at + 3] << 8;
    items.push_back({tag, std::string(stream.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                      stream.begin() + static_cast<std::ptrdiff_t>(at + 4 + length))});
    at += 4 + length;
  }
  return items;
}

std::vector<Item> only(const std::vector<Item>& items, std::uint16_t tag) {
  std::vector<Item> out;
  for (const Item& i : items)
    if (i.tag == tag) out.push_back(i);
  return out;
}

int word(const std::string& b, std::size_t at) {
  return static_cast<std::uint8_t>(b.at(at)) | static_cast<std::uint8_t>(b.at(at + 1)) << 8;
}

// The Macintosh code 0x8E shows an e with an acute accent, 0xA5 a bullet.
ReaderHost host(char decimal = '.') {
  ReaderHost h;
  h.field_name = [](int file, int field) { return "F" + std::to_string(file) + "_" + std::to_string(field); };
  h.decimal = decimal;
  h.mac_map[0x8E] = 0xE9;
  h.mac_map[0xE9] = 0x8E;
  h.mac_map[0xA5] = 0x95;
  h.mac_map[0x95] = 0xA5;
  return h;
}

struct Walk {
  std::vector<OldFormatEntry> entries;
  OldAccessBlock access{};
  int status = 0;
};

Walk walk(const std::vector<std::uint8_t>& file, const ReaderHost& h = host()) {
  Walk w;
  const auto reader = make_application_reader(kOldMacintosh, file, h);
  if (reader->recognise() == kReaderNotThisKind) {
    w.status = kReaderNotThisKind;
    return w;
  }
  if ((w.status = reader->start(w.access)) != 0) return w;
  for (;;) {
    OldFormatEntry e;
    w.status = reader->next_format(e);
    if (w.status != kReaderOk) break;
    w.entries.push_back(e);
  }
  if (w.status == kReaderNoMore) w.status = 0;
  return w;
}

// The items of format `name` (as the walk hands it out); `status` gets the reader's answer.
std::vector<Item> convert(const std::vector<std::uint8_t>& file, const std::string& name, int* status = nullptr,
                          const ReaderHost& h = host()) {
  const auto reader = make_application_reader(kOldMacintosh, file, h);
  OldAccessBlock access{};
  reader->recognise();
  reader->start(access);
  std::vector<std::uint8_t> stream;
  const int s = reader->convert(name, stream);
  if (status != nullptr) *status = s;
  return s == kReaderOk ? items_of(stream) : std::vector<Item>{};
}

MacApplication small() {
  MacApplication app;
  app.passwords = {"Boss", "caf\x8E", "", "", "", "", "", "", "eight"};
  app.access = {0x0001, 0x0002, 0, 0, 0, 0, 0, 0x8000};
  testing::MacFileFormat items;
  items.name = "ITEMS";
  items.description = "Caf\x8E items";
  items.number = 7;
  items.connected = {3};
  items.fields = {{"NAME", "Its name", 0, 0, 20, 1, 10}, {"PRICE", "", 1, 2, 11, 0, 0}, {"", "", 1, 0, 5, 0, 0}};
  app.files.push_back(items);
  testing::MacFileFormat other;
  other.name = "CAF\x8E";
  other.number = 3;
  other.fields = {{"X", "", 0, 0, 2, 0, 0}};
  app.files.push_back(other);
  app.tables.push_back({"#COLORS", 13, {0x00FF0000, 0x0000FF00}});
  app.tables.push_back({"#WFONTS", 13, {1}});
  app.tables.push_back({"#MACMAP", 12, {}});
  app.tables.push_back({"#OTHER", 13, {}});
  app.check_words = {{"CAF\x8E", 0}};
  return app;
}

// ---- Recognition ----

TEST(MacintoshRecognition, TheSignatureAndTheLockByteTellTheKind) {
  MacApplication locked = small();
  locked.lock = 1;
  std::vector<std::uint8_t> cut = build(small()).bytes;
  cut.resize(512);  // the access format's block is missing
  std::vector<std::uint8_t> near(1024, 0);
  near[0] = 0x43;
  near[1] = 0x0E;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
    int kind;
    int message;
  } const cases[] = {
      {"a Macintosh application", build(small()).bytes, kOldMacintosh, 0},
      {"a locked one", build(locked).bytes, kOldMacintosh, 19015},
      {"one whose access format is missing (refused as damaged when converted)", cut, kOldMacintosh, 0},
      {"another kind of format first", near, 0, 19014},
  };
  for (const Case& c : cases) {
    const OldApplicationCheck check = recognise_old_application(c.file);
    EXPECT_EQ(check.kind, c.kind) << c.what;
    EXPECT_EQ(check.message, c.message) << c.what;
  }
}

// ---- The walk ----

TEST(MacintoshReader, TheWalkHandsOutFormatsWithTheirNumbersNamesAndProtection) {
  const Walk w = walk(build(small()).bytes);
  ASSERT_EQ(w.status, 0);
  // "#WFONTS", "#MACMAP" and other tables are passed over; only "#COLORS" is taken.
  ASSERT_EQ(w.entries.size(), 3u);
  EXPECT_EQ(w.entries[0].name, "ITEMS");
  EXPECT_EQ(w.entries[0].kind_word, 256 + 7);
  EXPECT_EQ(w.entries[0].description, "Caf\xE9 items");
  EXPECT_FALSE(w.entries[0].is_protected);
  EXPECT_EQ(w.entries[1].name, "CAF\xE9");
  EXPECT_EQ(w.entries[1].kind_word, 256 + 3);
  EXPECT_TRUE(w.entries[1].is_protected) << "check word 0";
  EXPECT_EQ(w.entries[2].name, "#COLORS");
  EXPECT_EQ(w.entries[2].kind_word, 13);
  // Access words turned around; passwords translated (the master's as well).
  EXPECT_EQ(word(std::string(w.access.begin(), w.access.end()), kOldAccessWords), 0x0001);
  EXPECT_EQ(word(std::string(w.access.begin(), w.access.end()), kOldAccessWords + 14), 0x8000);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&w.access[kOldPasswords + 1]), 4), "Boss");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&w.access[kOldPasswords + 17]), 4), "caf\xE9");
  EXPECT_EQ(w.access[kOldPasswords + 16 * 8], 5);
}

TEST(MacintoshReader, AFileFormatKeepsItsFieldsAndNamesItsConnectedFiles) {
  const std::vector<Item> items = convert(build(small()).bytes, "ITEMS");
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items[0].tag, 0x0100);
  ASSERT_EQ(items[0].data.size(), 52u);
  EXPECT_EQ(items[0].data[0], 3) << "the level's low bits";
  EXPECT_EQ(word(items[0].data, 6), 48);
  EXPECT_EQ(word(items[0].data, 24), 3);
  EXPECT_EQ(only(items, 0x0806).at(0).data, "CAF\xE9") << "connected file 3 by its new name";
  const std::vector<Item> fields = only(items, 0x0102);
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(word(fields[0].data, 2), 20);
  EXPECT_EQ(word(fields[1].data, 2), 11);
  EXPECT_EQ(fields[0].data[4], 1);
  const std::vector<Item> texts = only(items, 0x0807);
  ASSERT_EQ(texts.size(), 2u) << "the third field has no texts";
  EXPECT_EQ(texts[0].data, std::string("\x04NAME\x08Its name"));
  EXPECT_EQ(items.back().tag, 1);
  // "#COLORS": the count and the colours turned around.
  const std::vector<Item> colours = convert(build(small()).bytes, "#COLORS");
  ASSERT_FALSE(colours.empty());
  EXPECT_EQ(colours[0].tag, 0x0D00);
  ASSERT_EQ(colours[0].data.size(), 24u + 10 + 4);
  EXPECT_EQ(word(colours[0].data, 24), 2);
  EXPECT_EQ(word(colours[0].data, 26), 0x0000);
  EXPECT_EQ(word(colours[0].data, 28), 0x00FF);
}

// ---- Calculations ----

TEST(MacintoshReader, CalculationsAndTextsComeOutAsSource) {
  struct Case {
    std::string stored;
    std::uint8_t mode;  // 8 a whole calculation, else a bracket text
    const char* text;
    char decimal = '.';
  } const cases[] = {
      {"\x81\x02\x03" "2", 8, "F1_2*2"},
      {"'ab''c'", 8, "'ab'c'"},
      {"'\x01" "ab'\x01'x'", 8, "\"ab\"+'x'"},
      {"'caf\x8E'", 8, "'caf\xE9'"},
      {"1.5\x01\x81\x01", 8, "1,5+F1_1", ','},
      {"'1.5'", 8, "'1.5'", ','},
      {"\x18\x81\x01\x13" "2\x13" "3\x06", 8, "mid(F1_1,2,3)"},
      {"\x0F\x81\x01\x06", 8, "not(F1_1)"},
      {"\x19\x81\x01\x04\x81\x02", 8, "-F1_1/F1_2"},
      {"\x81\x01\x09\x81\x02\x0D\x81\x01\x0B" "1\x0E\x81\x01\x0C" "2", 8, "F1_1<>F1_2&F1_1>=1|F1_1<=2"},
      {"\x3A" "2\x06\x01\x4F\x06\x01\x2D\x06", 8, "exp(2)+totc()+exp()"},
      {"\x81\x01]\x81\x02", 8, "F1_1"},
      {"Sum [\x81\x01\x01" "1] of [\x82\x03]", 4, "Sum [F1_1+1] of [F2_3]"},
      {"a[[b", 4, "a[[b"},
      {"caf\x8E", 4, "caf\xE9"},
  };
  MacApplication app;
  testing::MacSearch s;
  s.name = "FIND";
  for (const Case& c : cases) s.lines.push_back({1, 1, c.mode, true, c.stored});
  app.searches.push_back(s);
  const std::vector<std::uint8_t> file = build(app).bytes;
  const std::vector<Item> dot = convert(file, "FIND");
  const std::vector<Item> comma = convert(file, "FIND", nullptr, host(','));
  std::vector<Item> dot_values, comma_values;
  for (const Item& i : dot)
    if (i.tag == 0x0801 || i.tag == 0x0802) dot_values.push_back(i);
  for (const Item& i : comma)
    if (i.tag == 0x0801 || i.tag == 0x0802) comma_values.push_back(i);
  ASSERT_EQ(dot_values.size(), std::size(cases));
  ASSERT_EQ(comma_values.size(), std::size(cases));
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    const Item& got = cases[n].decimal == ',' ? comma_values[n] : dot_values[n];
    EXPECT_EQ(got.tag, cases[n].mode == 8 ? 0x0802 : 0x0801) << cases[n].text;
    EXPECT_EQ(got.data, cases[n].text);
  }
  const std::vector<Item> lines = only(dot, 0x0402);
  ASSERT_EQ(lines.size(), std::size(cases));
  EXPECT_EQ(word(lines[0].data, 4), 1) << "the line's offset turned around";
  EXPECT_EQ(only(dot, 0x0800).size(), std::size(cases)) << "each line's field by name";
}

// ---- Windows ----

testing::MacObject object(std::uint8_t kind, const std::string& data, std::uint16_t flags = 0) {
  testing::MacObject o;
  o.place = {10, 20, 110, 40};
  o.kind = kind;
  o.flags = flags;
  o.has_data = !data.empty();
  o.data = data;
  return o;
}

TEST(MacintoshReader, AWindowGetsItsFrameItsPlaceBelowTheMenuBarAndItsTextsDrawnLast) {
  MacApplication app;
  struct Frame {
    std::uint16_t stored, converted;
  } const frames[] = {{0x0100, 0x0100}, {0x0101, 0x0102}, {0x0102, 0x0103}, {0x0104, 0x0101},
                      {0x0103, 0x0104}, {0x0105, 0x0104}, {0x0106, 0x0104}, {0x00FF, 0x00FC}};
  for (std::size_t n = 0; n < std::size(frames); ++n) {
    testing::MacWindow w;
    w.name = "W" + std::to_string(n);
    w.frame = frames[n].stored;
    app.windows.push_back(w);
  }
  testing::MacWindow card;
  card.name = "CARD";
  card.calculation = "Card [\x81\x01]";
  card.field_objects = 1;
  testing::MacObject field = object(0, "\x81\x02\x03" "2", 0x10);
  field.file = 1;
  field.field = 2;
  card.objects = {field, object(16, "Hi\x8E \x1F\x81\x01]!\x1F[x]"), object(20, ""), object(16, "second"),
                  object(18, std::string("\x00\x01\x02", 3))};
  testing::MacProcedure start;
  start.name = "Go";
  start.word = 0x0102;
  start.lines = {{0x0010, 0x0103, "n\x8E [\x81\x01]"},
                 {0x0210, 0, "\x81\x01\x01" "1"},
                 {0x0410, 0, std::string("\x01\x02", 2)},
                 {0x0610, 0, "+\x81\x01,+\x81\x02"},
                 {0x0010, 0, ""}};
  card.procedures = {start, std::nullopt, testing::MacProcedure{"", 7, {}}};
  app.windows.push_back(card);
  const std::vector<std::uint8_t> file = build(app).bytes;

  for (std::size_t n = 0; n < std::size(frames); ++n) {
    const std::vector<Item> items = convert(file, "W" + std::to_string(n));
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(word(items[0].data, 28), frames[n].converted) << std::hex << frames[n].stored;
  }

  const std::vector<Item> items = convert(file, "CARD");
  ASSERT_FALSE(items.empty());
  const std::string& head = items[0].data;
  // Top 40, left 10, bottom 240, right 310 on the Macintosh: left, top, right, bottom here,
  // 20 pixels higher.
  EXPECT_EQ(word(head, 32), 10);
  EXPECT_EQ(word(head, 34), 20);
  EXPECT_EQ(word(head, 36), 310);
  EXPECT_EQ(word(head, 38), 220);
  EXPECT_EQ(word(head, 24), 5);
  EXPECT_EQ(word(head, 26), 1);
  EXPECT_EQ(items[1].tag, 0x0801);
  EXPECT_EQ(items[1].data, "Card [F1_1]");

  // The procedures by number, an absent one as the empty placeholder, then the objects.
  std::vector<std::uint16_t> tags;
  for (const Item& i : items) tags.push_back(i.tag);
  const std::vector<std::uint16_t> expected = {
      0x0200, 0x0801,                                  // head, window text
      0x0502, 0x0801,                                  // procedure 0 and its name
      0x0504, 0x0800, 0x0801,                          // a bracket text, the parameter's field
      0x0504, 0x0802,                                  // a calculation
      0x0504, 0x0800,                                  // a field reference
      0x0504, 0x0803,                                  // a list of fields
      0x0504,                                          // no text
      0x0502,                                          // procedure 1: absent
      0x0502,                                          // procedure 2: no name, no lines
      0x0202, 0x0800, 0x0802,                          // the field object
      0x0202,                                          // the box
      0x0202, 0x0805,                                  // data 18
      0x0202, 0x0804, 0x0202, 0x0804,                  // the texts, last
      0x0001};
  EXPECT_EQ(tags, expected);
  const std::vector<Item> procedures = only(items, 0x0502);
  EXPECT_EQ(procedures[0].data, std::string("\x02\x01\x2E\x00", 4)) << "header word and line area turned";
  EXPECT_EQ(procedures[1].data, std::string(2, '\0'));
  const std::vector<Item> lines = only(items, 0x0504);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].data, std::string("\x10\x00\x03\x01", 4));
  EXPECT_EQ(lines[2].data, std::string("\x10\x04\x00\x00\x02\x02\x01", 7)) << "the reference in the text turned";
  const std::vector<Item> names = only(items, 0x0800);
  EXPECT_EQ(names[0].data, "F1_3");
  EXPECT_EQ(names[1].data, "F1_2");
  EXPECT_EQ(only(items, 0x0803)[0].data, "F1_1,F1_2");
  EXPECT_EQ(only(items, 0x0802)[0].data, "F1_1+1");
  EXPECT_EQ(only(items, 0x0802)[1].data, "F1_2*2");
  const std::vector<Item> objects = only(items, 0x0202);
  EXPECT_EQ(word(objects[0].data, 0), 10);
  EXPECT_EQ(word(objects[0].data, 4), 110);
  EXPECT_EQ(word(objects[0].data, 16), 0x10);
  EXPECT_EQ(objects[1].data[10], 20);
  EXPECT_EQ(objects[3].data[10], 16);
  const std::vector<Item> texts = only(items, 0x0804);
  EXPECT_EQ(texts[0].data, "Hi\xE9 [F1_1]![[x]");
  EXPECT_EQ(texts[1].data, "second");
  EXPECT_EQ(only(items, 0x0805)[0].data, std::string("\x00\x01\x02", 3));
}

TEST(MacintoshReader, AReportAndAMenuAndHeadsShorterThanTheirKindsFixedPart) {
  MacApplication app;
  testing::MacReport r;
  r.name = "LIST";
  r.main_file = 3;
  r.sorts = {{1, 2, {1, 0, 0, 0}}, {0, 0, {}}, {1, 1, {0, 1, 0, 0}}};
  testing::MacObject total = object(0, "\x81\x02", 0x04);
  total.file = 1;
  total.field = 2;
  r.objects = {total, object(16, "Page")};
  app.reports.push_back(r);
  testing::MacFileFormat f3;
  f3.name = "THREE";
  f3.number = 3;
  app.files.push_back(f3);
  testing::MacMenu m;
  m.name = "STARTUP";
  m.procedures = {testing::MacProcedure{"&Work", 0, {{0x0210, 0, "1"}}}, std::nullopt};
  app.menus.push_back(m);
  struct Short {
    const char* name;
    std::uint16_t header;
  } const shorts[] = {{"SW", 40}, {"SR", 100}, {"SS", 24}};
  testing::MacWindow sw;
  sw.name = "SW";
  sw.header = 40;
  sw.calculation = "x";
  app.windows.push_back(sw);
  testing::MacReport sr;
  sr.name = "SR";
  sr.header = 100;
  app.reports.push_back(sr);
  testing::MacSearch ss;
  ss.name = "SS";
  ss.header = 24;
  ss.lines = {{1, 1, 4, true, "x"}};
  app.searches.push_back(ss);
  const std::vector<std::uint8_t> file = build(app).bytes;

  const std::vector<Item> report = convert(file, "LIST");
  std::vector<std::uint16_t> tags;
  for (const Item& i : report) tags.push_back(i.tag);
  EXPECT_EQ(tags, (std::vector<std::uint16_t>{0x0300, 0x0806, 0x0303, 0x0800, 0x0303, 0x0800, 0x0302, 0x0800, 0x0802,
                                              0x0302, 0x0804, 0x0001}));
  EXPECT_EQ(report[1].data, "THREE");
  EXPECT_EQ(report[3].data, "F1_2");
  EXPECT_EQ(report[5].data, "F1_1");
  EXPECT_EQ(report[2].data, std::string("\x01\x02\x01\x00\x00\x00", 6));

  const std::vector<Item> menu = convert(file, "STARTUP");
  ASSERT_EQ(menu.size(), 7u);
  EXPECT_EQ(menu[0].tag, 0x0500);
  EXPECT_EQ(menu[2].data, "&Work");
  EXPECT_EQ(menu[4].data, "1");
  EXPECT_EQ(menu[5].data, std::string(2, '\0'));

  for (const Short& s : shorts) {
    const std::vector<Item> items = convert(file, s.name);
    ASSERT_EQ(items.size(), 2u) << s.name << ": the head alone";
    EXPECT_EQ(items[0].data.size(), s.header + 4u) << s.name;
  }
}

// ---- Damage ----

void put32be(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b.at(at + static_cast<std::size_t>(k)) = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}

TEST(MacintoshReader, DamagedFilesAreRefusedWithoutAReadPastTheirEnd) {
  MacApplication app = small();
  testing::MacWindow w;
  w.name = "CARD";
  w.objects = {object(16, "text")};
  w.procedures = {testing::MacProcedure{"P", 0, {{0x0010, 0, "abc"}}}};
  app.windows.push_back(w);
  const MacBuild good = build(app);
  const std::size_t items_at = 512 * static_cast<std::size_t>(good.first_block("ITEMS"));
  const std::size_t card_at = 512 * static_cast<std::size_t>(good.first_block("CARD"));
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    const char* name;  // the format that cannot be converted; empty: the walk fails
  } const cases[] = {
      {"the file ends inside a format", [&](auto& b) { b.resize(card_at + 100); }, "CARD"},
      {"a part size beyond the file", [&](auto& b) { put32be(b, items_at + 12, 0xFFFFFFF0u); }, "ITEMS"},
      {"parts that add up past 32 bits", [&](auto& b) {
         for (std::size_t p = 0; p < 4; ++p) put32be(b, items_at + 8 + 4 * p, 0x40000001u);
       }, "ITEMS"},
      {"a field's texts beyond part 1", [&](auto& b) { put32be(b, items_at + 48 + 6, 0x7000); }, "ITEMS"},
      {"more fields than part 0 holds", [&](auto& b) { b[items_at + 25] = 200; }, "ITEMS"},
      {"an object's data beyond part 1", [&](auto& b) { put32be(b, card_at + 48 + 18, 0x10000); }, "CARD"},
      {"a procedure beyond part 3", [&](auto& b) { put32be(b, card_at + 48 + 22, 0x4000); }, "CARD"},
      {"a command line longer than its procedure", [&](auto& b) {
         // Part 3 follows part 0's object and part 2's entry: a pad byte, the name "P", the
         // two words, the line area's first byte, then the first line's text length.
         b[card_at + 48 + 22 + 4 + 12] = 250;
       }, "CARD"},
      {"a first block beyond the file", [&](auto& b) {
         // Entry 1 of the directory (block 0, at 128): its first block.
         b[128 + 2] = 0x7F;
       }, "ITEMS"},
      {"more directory entries than the directory holds", [&](auto& b) { b[32] = 0x40; }, ""},
      {"a name beyond the directory", [&](auto& b) { put32be(b, 128 + 6, 0x100000); }, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = good.bytes;
    c.damage(bytes);
    // Exactly the bytes of the file, so that the sanitizer sees a read beyond them.
    bytes.shrink_to_fit();
    const Walk w = walk(bytes);
    if (std::string(c.name).empty()) {
      EXPECT_EQ(w.status, kReaderDamaged) << c.what;
      continue;
    }
    ASSERT_EQ(w.status, 0) << c.what;
    int status = 0;
    convert(bytes, c.name, &status);
    EXPECT_EQ(status, kReaderDamaged) << c.what;
  }
  // Untouched, every format converts.
  for (const char* name : {"ITEMS", "CARD", "#COLORS"}) {
    int status = -1;
    convert(good.bytes, name, &status);
    EXPECT_EQ(status, kReaderOk) << name;
  }
  int status = -1;
  convert(good.bytes, "NOSUCH", &status);
  EXPECT_EQ(status, kReaderNotThisKind);
}

// ---- Through the running program ----

constexpr int kItems = 7;

// A shop of the Macintosh edition: ITEMS (file format 7) with a card, a search for the cheap
// ones, and a start-up menu that opens `data`, finds with the search and calculates from the
// record found.
MacApplication mac_shop(const std::string& data) {
  MacApplication app;
  app.passwords[0] = "Chef";
  app.passwords[1] = "caf\x8E";
  app.access[0] = 0x0012;
  app.access[7] = 0x0003;
  testing::MacFileFormat items;
  items.name = "ITEMS";
  items.description = "What we sell";
  items.number = kItems;
  items.fields = {{"NAME", "", 0, 0, 20, 0, 0}, {"PRICE", "", 1, 2, 11, 0, 0}};
  app.files.push_back(items);
  testing::MacWindow card;
  card.name = "CARD";
  card.frame = 4;
  card.field_objects = 1;
  testing::MacObject name = object(0, "");
  name.file = kItems;
  name.field = 1;
  card.objects = {name, object(16, "Caf\x8E \x1F\x87\x01]")};
  app.windows.push_back(card);
  testing::MacSearch cheap;
  cheap.name = "CHEAP";
  cheap.lines = {{kItems, 2, 2, true, "10"}};
  app.searches.push_back(cheap);
  testing::MacMenu startup;
  startup.name = "STARTUP";
  startup.procedures = {
      testing::MacProcedure{"&Shop", 0, {{kOpenDataFiles, 0, data}, {kSetMainFile, 0, "ITEMS"}}},
      testing::MacProcedure{"&Find\\F5", 0, {{kFindFirstSearching, 0, ""}, {kCalculate, 0x6401, "\x87\x02\x03" "2"}}},
      testing::MacProcedure{"&Next\\F6", 0, {{kNextSearching, 0, ""}, {kCalculate, 0x6402, "\x87\x02"}}}};
  app.menus.push_back(startup);
  app.tables.push_back({"#MACMAP", 12, {}});
  app.check_words = {{"CARD", 0}};
  return app;
}

using MacintoshProgramTest = ConvertProgramTest;

TEST_F(MacintoshProgramTest, AConvertedApplicationOpensItsSearchFindsRecordsAndItsProceduresRun) {
  const std::string data = home.file("SHOP.ZD1");
  testing::write_empty_data_file(data);
  const std::string old = write_old("SHOP.MAC", build(mac_shop(data)).bytes);
  const std::string converted = home.file("SHOP.DAP");
  int status = -2;
  run_steps(
      {[&] { status = convert_old_application(old, converted); },
       [&] {
         ASSERT_EQ(status, 0) << check_converted(converted).text();
         for (const char* n : {"ITEMS", "CARD", "CHEAP", "STARTUP"})
           EXPECT_NE(appfile::find_format_by_name(n).first_block, 0) << n;
         EXPECT_EQ(appfile::find_format_by_name("ITEMS").file_number, kItems);
         // The application carries the Macintosh map, and it is in force.
         EXPECT_EQ(appfile::find_format_by_name("#MACMAP").kind, appfile::kKindMacMap);
         EXPECT_TRUE(appfile::charmap_state().app_uses_own_mac_map);
         // Passwords translated and upper-cased; the access words as the old file had them.
         const appfile::ApplicationSettings settings = appfile::read_application_settings();
         std::string user1 = "caf";
         user1 += static_cast<char>(appfile::charmap_state().current_map[0x8E]);
         support::string_upper(user1);
         EXPECT_EQ(settings.passwords[0], "CHEF");
         EXPECT_EQ(settings.passwords[1], user1);
         EXPECT_EQ(settings.access_masks[0], 0x0012);
         EXPECT_EQ(settings.access_masks[7], 0x0003);
         pf::clear_message_box_log();
         EXPECT_TRUE(shell::act_on_format(0, shell::kWindowKind, appfile::find_format_by_name("CARD").first_block));
       },
       [&] { EXPECT_TRUE(shown().empty()) << shown().front(); }},
      kStartApp);
  const testing::AppFileReport report = check_converted(converted);
  EXPECT_TRUE(report.ok()) << report.text();
  for (const testing::AppFileEntry& e : report.entries)
    if (e.kind >= 1 && e.kind <= 5) {
      EXPECT_EQ(e.stamp == 0, e.name == "CARD") << e.name << ": protected by check word 0";
    }
  // The window's frame and place, its text with its calculation.
  const std::string card = format_text(converted, "CARD");
  ASSERT_GE(card.size(), 48u);
  EXPECT_EQ(card[28] & 7, 1);
  EXPECT_EQ(word(card, 34), 20);

  // The converted application, started as a user starts it: the master's password, typed in
  // lower case, logs in; its start-up procedure opens the data file; the records are put in; F5 finds with the converted search and calculates
  // from the record found, F6 goes on to the next one that passes.
  fresh_program();
  auto number = [](int n) { return calc::special_variables_state().numbers[static_cast<std::size_t>(n - 1)]; };
  auto name = [] { return testing::shop::text_of(kItems, 1); };
  run_steps_on(
      {[&] {
         pf::type_text("chef");
         pf::press_key(pf::VK_RETURN);
       },
       [&] {
         ASSERT_EQ(datafile::main_file(), kItems) << (shown().empty() ? "" : shown().back());
         for (const auto& [n, price] : {std::pair{"PEAR", "12"}, {"PLUM", "4.5"}, {"FIG", "30"}, {"KIWI", "8"}}) {
           ASSERT_EQ(datafile::fproc(datafile::kRecordClear, kItems, 0), 0);
           testing::shop::put_text(kItems, 1, n);
           testing::shop::put_text(kItems, 2, price);
           datafile::file_entry(kItems).changed = true;
           ASSERT_EQ(datafile::fproc(datafile::kRecordInsert, kItems, 0), 0);
         }
         // This edition has no command that picks a search format: the choice is given here.
         testing::FakeSearchFormat& chosen = testing::test_services().search_format;
         chosen.first_block = appfile::find_format_by_name("CHEAP").first_block;
         calc::search_format_choice.install(&chosen);
         pf::press_key(pf::VK_F5);
       },
       [&] {
         EXPECT_TRUE(shown().empty()) << shown().front();
         EXPECT_EQ(name(), "PLUM");
         EXPECT_DOUBLE_EQ(number(1), 9);
         pf::press_key(pf::VK_F6);
       },
       [&] {
         EXPECT_EQ(name(), "KIWI");
         EXPECT_DOUBLE_EQ(number(2), 8);
       }},
      converted);
}

}  // namespace
}  // namespace z5::tools
