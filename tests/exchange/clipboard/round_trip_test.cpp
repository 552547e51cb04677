// Every kind of format and object copied out of one application and pasted into another whose
// files have other numbers: A -> B -> A gives byte for byte what A -> A gives, names land on
// the second application's numbers, and both application files pass the checker.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "lang/calc/field_names.h"
#include "lang/proc/command_line.h"
#include "tests/exchange/clipboard/clipboard_fixture.h"
#include "tests/support/appfile_checker.h"

namespace z5::testing {
namespace {

// The name is looked up in whichever application is open at the call, so the same name gives
// different numbers after another open(). Everything built from it must therefore be built after
// the application it is meant for is opened.
std::uint16_t ref_of(const std::string& name) {
  const calc::NameResolution r = calc::resolve_field_name(name);
  EXPECT_EQ(r.error, 0) << name;
  // The file number goes in the high byte and the field number in the low byte: file 100, field
  // 240 gives 100 * 256 + 240 = 25840.
  return static_cast<std::uint16_t>(r.file << 8 | r.field);
}

// Builds one 22-byte object record: position at 0 and 2, a fixed 40 by 12 size at 4 and 6, file
// and field at 8 and 9, kind at 10, flags at 16, and at 18 the offset of its data in part 1. The
// remaining bytes stay zero.
Bytes object(int x, int y, int kind, const std::string& field, std::uint16_t flags, std::uint32_t data_offset) {
  Bytes o(22, 0);
  put16(o, 0, x);
  put16(o, 2, y);
  put16(o, 4, 40);
  put16(o, 6, 12);
  // An object without a field keeps zero in both bytes; looking up an empty name would also trip
  // the expectation in ref_of.
  if (!field.empty()) {
    const std::uint16_t r = ref_of(field);
    o[8] = static_cast<std::uint8_t>(r >> 8);
    o[9] = static_cast<std::uint8_t>(r);
  }
  o[10] = static_cast<std::uint8_t>(kind);
  put16(o, 16, flags);
  put32(o, 18, data_offset);
  return o;
}

// Appends a 16-bit length and the data to part 1; returns their offset.
std::uint32_t add_data(Bytes& part1, const Bytes& data) {
  // The offset is taken before anything is appended, so it points at the length bytes and not at
  // the data behind them.
  const auto at = static_cast<std::uint32_t>(part1.size());
  // Low byte first: the 20-byte picture is stored behind 20, 0. Two bytes count up to 65535, so
  // longer data would get a wrong length.
  part1.push_back(static_cast<std::uint8_t>(data.size()));
  part1.push_back(static_cast<std::uint8_t>(data.size() >> 8));
  part1.insert(part1.end(), data.begin(), data.end());
  return at;
}

// Lays out a stored procedure: a length byte and the name, two fixed bytes, the 16-bit size of the
// line area with its low byte first, then the area. "Check [TOTAL]" has 13 characters, so its area
// starts at byte 1 + 13 + 2 + 2 = 18. An empty name leaves just the zero length byte.
Bytes procedure(const std::string& name, const std::vector<proc::CommandLine>& lines) {
  const Bytes area = proc::ProcedureBody::stored_data(lines);
  Bytes o{static_cast<std::uint8_t>(name.size())};
  for (const char c : name) o.push_back(static_cast<std::uint8_t>(c));
  o.push_back(0x34);
  o.push_back(0x12);
  o.push_back(static_cast<std::uint8_t>(area.size()));
  o.push_back(static_cast<std::uint8_t>(area.size() >> 8));
  o.insert(o.end(), area.begin(), area.end());
  return o;
}

// Gives one line for each way an argument can be carried: text with a name in brackets, a whole
// expression with a field reference beside it, a bare reference, a list of names, and nothing.
// References are resolved here, so the application must already be open.
std::vector<proc::CommandLine> every_line_form() {
  const Bytes bracket = compiled("Order [ORDER_NO]", false);
  const Bytes whole = compiled("TOTAL>5", true);
  std::string list = "NAME,TOTAL";
  EXPECT_EQ(calc::compile_field_name_list(list), 0);
  const std::uint16_t quantity = ref_of("QUANTITY");
  // The bare reference in the third line is stored with the field byte first, while object records
  // have the file byte first. A copy has to renumber both orders correctly.
  return {
      {proc::CommandLine::make_word(5, 0), 0, std::string(bracket.begin(), bracket.end())},
      {proc::CommandLine::make_word(6, 1, 2), static_cast<std::int16_t>(ref_of("TOTAL")), std::string(whole.begin(), whole.end())},
      {proc::CommandLine::make_word(7, 2), 0, std::string{static_cast<char>(quantity & 0xFF), static_cast<char>(quantity >> 8)}},
      {proc::CommandLine::make_word(8, 3), 0, list},
      {proc::CommandLine::make_word(9, 0), 0, ""},
  };
}

// A window of every object kind: two field objects (one with a calculation and a procedure),
// a text, the two kinds of data, a picture; its own procedure and one after the field objects.
Bytes window_of_every_kind() {
  // The leading byte keeps offset 0 from being the place of real data, so an object with data
  // offset 0, like the NAME field below, has none.
  Bytes p1{0};
  const Bytes calc = compiled("QUANTITY*PRICE", true);
  // This calculation has a one-byte length, unlike the entries of add_data, and starts at offset
  // 1, ahead of the objects' data.
  p1.push_back(static_cast<std::uint8_t>(calc.size()));
  p1.insert(p1.end(), calc.begin(), calc.end());
  Bytes p0;
  auto add = [&p0](const Bytes& o) { p0.insert(p0.end(), o.begin(), o.end()); };
  add(object(10, 10, 1, "TOTAL", 0x10, add_data(p1, compiled("QUANTITY*PRICE", true))));
  add(object(10, 30, 2, "NAME", 0, 0));
  add(object(60, 10, 16, "", 0, add_data(p1, compiled("Total: [TOTAL] for [NAME]", false))));
  add(object(60, 30, 18, "", 0, add_data(p1, Bytes{1, 2, 3})));
  add(object(60, 50, 19, "", 0, add_data(p1, Bytes{9, 8})));
  Bytes picture(20, 0);
  picture[1] = 1;
  add(object(60, 70, 24, "", 0, add_data(p1, picture)));
  Bytes p3{0};
  // Four slots of four bytes: slot 0 for the window's own procedure, 1 and 2 for the two field
  // objects, 3 for the one after them. Slot 2 is left at zero because NAME has no procedure.
  Bytes p2(4 * 4, 0);
  const auto put_procedure = [&](int n, const Bytes& body) {
    // The slot gets the size of part 3 before the body is appended. Part 3 begins with one filler
    // byte, so the first procedure lands at 1 and zero can stand for an empty slot.
    put32(p2, 4 * static_cast<std::size_t>(n), static_cast<std::uint32_t>(p3.size()));
    p3.insert(p3.end(), body.begin(), body.end());
  };
  put_procedure(0, procedure("", every_line_form()));
  put_procedure(1, procedure("Check [TOTAL]", every_line_form()));
  put_procedure(3, procedure("", {every_line_form()[0]}));
  Bytes fields(24, 0);
  // Six objects, two of them field objects. These counts are written by hand and must change
  // together with the add() calls above.
  put16(fields, 0, 6);
  put16(fields, 2, 2);
  return format_image(appfile::kKindWindow, 48, fields, p0, p1, p2, p3);
}

// A report with a main file, two sort fields, objects stored out of order.
Bytes report_of_every_kind() {
  Bytes p1{0};
  Bytes p0;
  auto add = [&p0](const Bytes& o) { p0.insert(p0.end(), o.begin(), o.end()); };
  // The objects' y values run 5, 1, 5, 0 in stored order, so a copy that relied on sorted objects
  // would show up here.
  add(object(10, 5, 0, "TOTAL", 0x04, add_data(p1, compiled("QUANTITY*PRICE", true))));
  add(object(0, 1, 16, "", 0, add_data(p1, compiled("Page of [NAME]", false))));
  add(object(3, 5, 0, "QUANTITY", 0, add_data(p1, compiled("[QUANTITY] pieces", false))));
  add(object(0, 0, 19, "", 0, add_data(p1, Bytes{7})));
  // This holds the head without its first 24 bytes, so each position below is the place in the
  // head minus 24.
  Bytes fields(112 - 24, 0);
  put16(fields, 0, 4);
  const std::uint16_t orders = ref_of("ORDER_NO");
  // The main file is given by the file byte of one of its fields, which spares the test a fixed
  // file number.
  fields[44 - 24] = static_cast<std::uint8_t>(orders >> 8);
  const std::uint16_t sorts[2] = {ref_of("TOTAL"), ref_of("NAME")};
  for (int s = 0; s < 2; ++s) {
    // Sort entries are six bytes apart from head position 46: the first fills bytes 22 to 24 of
    // this block, the second bytes 28 to 30.
    fields[46 - 24 + 6 * s] = static_cast<std::uint8_t>(sorts[s] >> 8);
    fields[46 - 24 + 6 * s + 1] = static_cast<std::uint8_t>(sorts[s]);
    fields[46 - 24 + 6 * s + 2] = static_cast<std::uint8_t>(s + 1);
  }
  return format_image(appfile::kKindReport, 112, fields, p0, p1, {}, {0});
}

// The streams of the first application are the fuzz target's seeds and pin the stream's bytes:
// Z5_UPDATE_SEEDS=1 writes them anew.
void compare_with_seed(const std::string& name, const Bytes& stream) {
  const std::string path = std::string(Z5_CLIPBOARD_SEEDS) + "/" + name + ".zcs";
  // Only the presence of the variable counts, so even a value of 0 rewrites the seed. Nothing is
  // compared in such a run.
  if (std::getenv("Z5_UPDATE_SEEDS")) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    return;
  }
  std::ifstream in(path, std::ios::binary);
  // A failed ASSERT returns from this helper only; the calling test goes on with its next format.
  ASSERT_TRUE(in) << path << " is missing (Z5_UPDATE_SEEDS=1 writes it)";
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), stream) << name;
}

struct Case {
  const char* name;
  int code;
  std::uint8_t kind;
};

// FIRST copies each format and pastes it at home as the yardstick. SECOND pastes the same streams,
// stores the results and copies them again. FIRST then pastes those second streams, which must
// match the yardstick.
TEST_F(ClipboardStreamTest, EveryKindGoesToAnotherApplicationAndBackUnchanged) {
  // The position in this table becomes part of the stored name in SECOND, so reordering the rows
  // breaks the lookups of ORDERS_0 and ENTRY_3 below.
  const Case cases[] = {
      {"ORDERS", exchange::kTagFileFormat, appfile::kKindFileFormat},
      {"STARTUP", exchange::kTagMenuFormat, appfile::kKindMenu},
      {"BIGORDERS", exchange::kTagSearchFormat, appfile::kKindSearch},
      {"ENTRY", exchange::kTagWindowFormat, appfile::kKindWindow},
      {"LISTING", exchange::kTagReportFormat, appfile::kKindReport},
      {"TABLE", exchange::kTagWholeFormat, appfile::kKindTable},
  };
  open("FIRST", kFirstApplication);
  store_format("ENTRY", appfile::kKindWindow, window_of_every_kind());
  store_format("LISTING", appfile::kKindReport, report_of_every_kind());
  store_format("TABLE", appfile::kKindTable, format_image(appfile::kKindTable, 24, {}, Bytes{5, 6, 7, 8}, {0}, {}, {0}));
  std::vector<Bytes> streams, at_home;
  for (const Case& c : cases) {
    streams.push_back(copy_format(c.name, c.code));
    compare_with_seed(std::string(c.name) + "_" + std::to_string(c.code), streams.back());
    at_home.push_back(paste(streams.back(), c.code).first);
    // Stops the test on an empty image, since the last phase copies bytes 2 to 5 out of the TABLE
    // image.
    ASSERT_FALSE(at_home.back().empty()) << c.name;
    // What was rebuilt is copied as it was.
    EXPECT_EQ(paste(copy_image(at_home.back(), c.code), c.code).first, at_home.back()) << c.name;
  }
  close();
  EXPECT_APPFILE_VALID(std::filesystem::path(path("FIRST")));

  open("SECOND", kSecondApplication);
  std::vector<Bytes> back;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = std::string(cases[i].name) + "_" + std::to_string(i);
    store_format(name, cases[i].kind, paste(streams[i], cases[i].code).first);
    back.push_back(copy_format(name, cases[i].code));
  }
  // Names land on this application's numbers.
  const Bytes file = stored_image("ORDERS_0");
  EXPECT_EQ(file[32], 6);  // CUSTOMERS
  EXPECT_EQ(file[33], 4);  // PRODUCTS
  const Bytes window = stored_image("ENTRY_3");
  // Resolved while SECOND is open, so this is its own number for TOTAL. The window's head takes 48
  // bytes and TOTAL is the first object, hence its reference at 48 + 8 and 48 + 9.
  const std::uint16_t total = ref_of("TOTAL");
  EXPECT_EQ(window[48 + 8], total >> 8);
  EXPECT_EQ(window[48 + 9], total & 0xFF);
  EXPECT_TRUE(exchange::last_paste_losses().names.empty());
  close();
  EXPECT_APPFILE_VALID(std::filesystem::path(path("SECOND")));

  open("FIRST", kFirstApplication);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Bytes pasted = paste(back[i], cases[i].code).first;
    // A format carried whole keeps the chain words of the file it was stored in.
    if (cases[i].code == exchange::kTagWholeFormat) std::copy_n(at_home[i].begin() + 2, 4, pasted.begin() + 2);
    EXPECT_EQ(pasted, at_home[i]) << cases[i].name;
  }
  close();
}

// THIRD knows ORDERS with QUANTITY alone, so TOTAL in the pasted window has nothing to land on.
// The paste must still give a window, with a placeholder reference, and must report the lost name.
TEST_F(ClipboardStreamTest, WhatTheOtherApplicationLacksIsNamed) {
  open("FIRST", kFirstApplication);
  store_format("ENTRY", appfile::kKindWindow, window_of_every_kind());
  const Bytes stream = copy_format("ENTRY", exchange::kTagWindowFormat);
  close();
  open("THIRD", R"(
file ORDERS 2
  field QUANTITY short-number 5
menu STARTUP
  title "&Start"
    Quit Zelpa 5
)");
  // Cleared just before the paste, so that a message found below can only come from it.
  platform::clear_message_box_log();
  const Bytes pasted = paste(stream, exchange::kTagWindowFormat).first;
  // The field object of TOTAL became #??? (file 100, field 240).
  EXPECT_EQ(pasted[48 + 8], 100);
  EXPECT_EQ(pasted[48 + 9], 240);
  const auto& names = exchange::last_paste_losses().names;
  EXPECT_NE(std::find(names.begin(), names.end(), "TOTAL"), names.end());
  bool told = false;
  // The placeholder and the lost name must appear in the same message; two messages with one each
  // do not count.
  for (const auto& m : platform::message_box_log()) told = told || (m.text.find("#???") != std::string::npos && m.text.find("TOTAL") != std::string::npos);
  EXPECT_TRUE(told);
  close();
}

}  // namespace
}  // namespace z5::testing
