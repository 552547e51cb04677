// Converting version-3 applications: files made by the old-format builder are recognised,
// their calculations come out with the old left-to-right order made explicit, and a whole
// application converted in the running program opens with its formats, which pass the
// application-file checker and run.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/appfile/application.h"
#include "core/appfile/directory.h"
#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/fproc.h"
#include "lang/calc/current_search.h"
#include "lang/calc/field_names.h"
#include "lang/calc/special_variables.h"
#include "lang/proc/command_line.h"
#include "lang/proc/dispatch.h"
#include "tests/support/application_fixture.h"
#include "tests/support/shop.h"
#include "tests/support/test_services.h"
#include "core/support/blocks.h"
#include "platform/ui/window.h"
#include "shell/app/format_actions.h"
#include "shell/app/window_table.h"
#include "lang/calc/functions.h"
#include "tests/lang/calc/calc_fixture.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/appfile_checker.h"
#include "tests/support/old_application_builder.h"
#include "tests/tools/convert_fixture.h"
#include "tools/convert_application.h"
#include "tools/convert_family.h"
#include "resources/text_names.h"

namespace z5::tools {
namespace {

namespace pf = z5::platform;
using testing::tokens;

// Field references of the token form.
std::string ref(int file, int field) { return tokens({128 + file, 128 + field}); }

std::string namer(int file, int field) { return "F" + std::to_string(file) + "_" + std::to_string(field); }

// ---- Recognition ----

TEST(OldApplicationRecognition, TheFirstBlockTellsTheKindOrWhyItIsRefused) {
  testing::Zelpa3Application locked;
  locked.locked = true;
  std::vector<std::uint8_t> only_signature(350, 0);
  only_signature[348] = 1;
  std::vector<std::uint8_t> current(512, 0);
  current[0] = 3;
  current[1] = 15;
  std::vector<std::uint8_t> locked_current = current;
  locked_current[508] = 3;
  std::vector<std::uint8_t> other(1024, 0x41);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
    int kind;
    int message;
  } const cases[] = {
      {"an empty file", {}, 0, 19014},
      {"a current application", current, 0, 19016},
      {"a locked current application", locked_current, 0, 19016},
      {"a version-3 application", testing::build_zelpa3_application({}), kOldZelpa3, 0},
      {"a locked version-3 application", testing::build_zelpa3_application(locked), kOldZelpa3, 19015},
      {"a file whose word at 348 alone is 1", only_signature, kOldZelpa3, 0},
      {"any other file", other, 0, 19014},
  };
  for (const Case& c : cases) {
    const OldApplicationCheck check = recognise_old_application(c.file);
    EXPECT_EQ(check.kind, c.kind) << c.what;
    EXPECT_EQ(check.message, c.message) << c.what;
  }
}

// ---- Calculations ----

TEST(OldCalculations, LeftToRightOrderIsMadeExplicitAndTokensBecomeText) {
  const std::string a = ref(1, 1), b = ref(1, 2), c = ref(1, 3), d = ref(1, 4);
  struct Case {
    std::string tokens;
    const char* text;
  } const cases[] = {
      {a + "\x01" + b + "\x03" + c, "(F1_1+F1_2)*F1_3"},
      {a + "\x02" + b + "\x02" + c, "F1_1-F1_2-F1_3"},
      {a + "\x03" + b + "\x01" + c, "F1_1*F1_2+F1_3"},
      {a + "\x01" + b + "\x03" + c + "\x02" + d, "(F1_1+F1_2)*F1_3-F1_4"},
      {a + "\x03\x05" + b + "\x01" + c + "\x03" + d + "\x06", "F1_1*((F1_2+F1_3)*F1_4)"},
      // The mark of an operator before a bracket survives the bracket.
      {a + "\x01\x05" + b + "\x06\x03" + c, "(F1_1+(F1_2))*F1_3"},
      {a + "\x01\x10" + b + "\x06\x03" + c, "(F1_1+abs(F1_2))*F1_3"},
      // Functions of the second list open a level as well.
      {a + "\x01\x2B" + b + "\x06\x03" + c, "(F1_1+chr(F1_2))*F1_3"},
      {"\x18" + a + "\x13" + b + "\x01" + c + "\x03" + d + "\x06", "mid(F1_1,(F1_2+F1_3)*F1_4)"},
      {"\x0F" + a + "\x06", "not(F1_1)"},
      {"\x19" + a + "\x03" + b, "-F1_1*F1_2"},
      {"1.5\x01" + a, "1.5+F1_1"},
      {"'a.b'\x01" + a, "'a.b'+F1_1"},
      {a + "\x0B" + b + "\x0D" + c + "\x0A" + d, "(F1_1>=F1_2&F1_3)=F1_4"},
  };
  for (const Case& k : cases)
    EXPECT_EQ(family::calculation_to_text(k.tokens, true, namer, '.'), k.text) << k.text;
  // A decimal comma in numbers, never inside a string.
  EXPECT_EQ(family::calculation_to_text("1.5\x01'x.y'", true, namer, ','), "1,5+'x.y'");
  // Bracket texts: the text outside brackets stays, "[[" stays one literal bracket.
  EXPECT_EQ(family::calculation_to_text("Sum [" + a + "\x01" + b + "\x03" + c + "] [[x]", false, namer, '.'),
            "Sum [(F1_1+F1_2)*F1_3] [[x]");
  // Plain old texts keep a literal bracket.
  EXPECT_EQ(family::escape_brackets("a[b]"), "a[[b]");
}

// Random calculations of the old form, turned into text, compiled by the current compiler and
// evaluated, agree with the old left-to-right evaluation on random operand values.
class OldCalculationDifferential : public calc::test::CalcTest {
 protected:
  void SetUp() override {
    CalcTest::SetUp();
    calc::install_builtin_functions();
  }
};

struct Reference {
  const std::string& t;
  std::size_t i = 0;
  double operand() {
    const auto b = static_cast<std::uint8_t>(t[i]);
    if (b == 25) {
      ++i;
      return -operand();
    }
    if (b == 5 || b == 16) {
      ++i;
      const double v = level();
      ++i;  // the closing bracket
      return b == 16 ? std::fabs(v) : v;
    }
    std::size_t end = i;
    while (end < t.size() && static_cast<std::uint8_t>(t[end]) >= 46) ++end;
    const double v = std::stod(t.substr(i, end - i));
    i = end;
    return v;
  }
  double level() {
    double v = operand();
    while (i < t.size() && static_cast<std::uint8_t>(t[i]) >= 1 && static_cast<std::uint8_t>(t[i]) <= 4) {
      const auto op = static_cast<std::uint8_t>(t[i++]);
      const double w = operand();
      v = op == 1 ? v + w : op == 2 ? v - w : op == 3 ? v * w : v / w;
    }
    return v;
  }
};

std::string random_level(std::mt19937& rng, int depth);

std::string random_operand(std::mt19937& rng, int depth, bool divisor) {
  std::uniform_int_distribution<int> pick(0, 9);
  const int p = pick(rng);
  if (!divisor && depth > 0 && p < 2) return std::string(1, '\x05') + random_level(rng, depth - 1) + '\x06';
  if (!divisor && depth > 0 && p < 3) return std::string(1, '\x10') + random_level(rng, depth - 1) + '\x06';
  std::uniform_int_distribution<int> value(1, 99);
  std::string number = std::to_string(value(rng));
  if (pick(rng) < 3) number += ".5";
  if (!divisor && pick(rng) < 2) return std::string(1, '\x19') + number;
  return number;
}

std::string random_level(std::mt19937& rng, int depth) {
  std::uniform_int_distribution<int> count(0, 4);
  std::uniform_int_distribution<int> op(1, 4);
  std::string t = random_operand(rng, depth, false);
  for (int n = count(rng); n > 0; --n) {
    const int o = op(rng);
    t += static_cast<char>(o);
    t += random_operand(rng, depth, o == 4);
  }
  return t;
}

TEST_F(OldCalculationDifferential, ConvertedCalculationsKeepTheirLeftToRightValue) {
  std::mt19937 rng(4711);
  int compared = 0;
  int too_deep = 0;
  for (int n = 0; n < 400; ++n) {
    const std::string old = random_level(rng, 2);
    Reference r{old};
    const double expected = r.level();
    const std::string text = family::calculation_to_text(old, true, namer, '.');
    if (text.size() >= 240) continue;  // cut: not a whole calculation any more
    std::string compiled;
    const int error = calc::compile_calculation(text, compiled).error;
    // Brackets nested deeper than the compiler takes: such a calculation is pasted empty.
    if (error == texts::kTextTooManyBracketLevels) {
      ++too_deep;
      continue;
    }
    ASSERT_EQ(error, 0) << text;
    ++compared;
    const double got = eval_number(text);
    EXPECT_NEAR(got, expected, 1e-6 * std::max(1.0, std::fabs(expected))) << text;
  }
  EXPECT_GT(compared, 380) << too_deep << " too deeply nested";
}

// ---- Text lines ----

TEST(OldTextLines, BlankCountsLayOutAndThreeBlanksCutRuns) {
  const auto runs = family::text_runs(family::lay_out_line(std::string("Name:\x10\x0A") + "Total", 120));
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].column, 1);
  EXPECT_EQ(runs[0].text, "Name:");
  EXPECT_EQ(runs[1].column, 16);
  EXPECT_EQ(runs[1].text, "Total");
  const auto one = family::text_runs(family::lay_out_line("  two  words", 120));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].column, 3);
  EXPECT_EQ(one[0].text, "two  words");
}

// ---- Whole applications through the running program ----

testing::Zelpa3Application shop() {
  testing::Zelpa3Application app;
  app.passwords[0] = "boss";
  app.passwords[1] = "anna";
  app.user_flags[1] = 1 << 9;
  app.user_flags[2] = (1 << 7) | (1 << 11);
  app.files.push_back({"ITEMS", {{"NAME", 20, 0, 0x00}, {"PRICE", 10, 2, 0x10}, {"QTY", 5, 0, 0x10, 5}}});
  app.files.push_back({"ORDERS", {{"NUMBER", 6, 0, 0x10}}});
  testing::Zelpa3Window w;
  w.name = "CARD";
  w.connected = {"ITEMS"};
  testing::Zelpa3SubWindow one;
  one.number = 1;
  one.lines = {std::string("Name:\x10\x0A") + "Price", "[new]"};
  one.fields.push_back({1, 1, 6, 0, 20, 0, 0, 0, "", false});
  one.fields.push_back({1, 2, 30, 0, 10, 0, 0, 0, ref(1, 2) + "\x01" + "1" + "\x03" + "2", false});
  testing::Zelpa3SubWindow three;
  three.number = 3;
  three.fields.push_back({1, 5, 0, 1, 8, 0, 0, 0, "", false});
  w.subs = {one, three};
  app.windows.push_back(w);
  testing::Zelpa3Search s;
  s.name = "CHEAP";
  s.connected = {"ITEMS"};
  s.lines.push_back({1, 2, 8, ref(1, 2) + "\x08" + "10"});
  app.searches.push_back(s);
  testing::Zelpa3Report r;
  r.name = "LIST";
  r.connected = {"ITEMS"};
  r.sorts = {static_cast<std::uint16_t>(1 | (1 << 4))};
  testing::Zelpa3Section record;
  record.number = 2;
  record.b = 3;
  record.lines.push_back({"          Item", {{0, 20, 1, 1, 0, 0, ""}}});
  r.sections = {record};
  app.reports.push_back(r);
  app.menus = {"MAIN"};
  return app;
}

TEST_F(ConvertProgramTest, AVersion3ApplicationBecomesAnApplicationThatOpensAndRuns) {
  const std::string old = old_file(shop());
  const std::string converted = home.file("NEW.DAP");
  int status = -2;
  std::vector<std::string> names;
  run_steps(
      {[&] { status = convert_old_application(old, converted); },
       [&] {
         ASSERT_EQ(status, 0) << check_converted(converted).text();
         EXPECT_TRUE(appfile::application_open());
         // Names keep their case and their order; sub-windows with fields become windows of
         // their own; the menu of version 3 is not converted, and an empty STARTUP is made.
         for (const char* n : {"CARD#1", "CARD#3", "CHEAP", "ITEMS", "LIST", "ORDERS", "STARTUP"})
           EXPECT_NE(appfile::find_format_by_name(n).first_block, 0) << n;
         EXPECT_EQ(appfile::find_format_by_name("MAIN").first_block, 0);
         // Field names resolve against the converted file formats.
         EXPECT_EQ(calc::resolve_field_name("PRICE").error, 0);
         EXPECT_EQ(calc::resolve_field_name("QTY").error, 0);
         // The users' rights: only the old bits mapped, everything unknown denied; user 8 gets
         // nothing; passwords upper-cased.
         const appfile::ApplicationSettings settings = appfile::read_application_settings();
         EXPECT_EQ(settings.access_masks[0] & 0x67, 0x0020);
         EXPECT_EQ(settings.access_masks[1] & 0x67, 0x0041);
         EXPECT_EQ(settings.access_masks[0] & 0x0098, 0x0098);
         EXPECT_EQ(settings.access_masks[7], 0xFFFF);
         EXPECT_EQ(settings.passwords[0], "BOSS");
         EXPECT_EQ(settings.passwords[1], "ANNA");
         // The window opens.
         pf::clear_message_box_log();
         EXPECT_TRUE(shell::act_on_format(0, shell::kWindowKind, appfile::find_format_by_name("CARD#1").first_block));
       },
       [&] { EXPECT_TRUE(shown().empty()) << shown().front(); }},
      kStartApp);
  const testing::AppFileReport report = check_converted(converted);
  EXPECT_TRUE(report.ok()) << report.text();
  const std::string card = format_text(converted, "CARD#1");
  EXPECT_NE(card.find("Name:"), std::string::npos);
  EXPECT_NE(card.find("\x1F[new]"), std::string::npos) << "a literal bracket stays one";
}

TEST_F(ConvertProgramTest, RefusalsAndDamageLeaveNoNewFile) {
  testing::Zelpa3Application locked = shop();
  locked.locked = true;
  const std::string locked_file = old_file(locked, "LOCKED.APP");
  std::vector<std::uint8_t> damaged = testing::build_zelpa3_application(shop());
  damaged.resize(3 * 512 + 100);  // the directory names blocks the file does not hold
  {
    std::ofstream out(home.file("CUT.APP"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(damaged.data()), static_cast<std::streamsize>(damaged.size()));
  }
  const std::string good = old_file(shop());
  struct Case {
    std::string old;
    std::string target;
    int status;
    const char* message;
  } const cases[] = {
      {locked_file, home.file("A.DAP"), 19015, "Unable to convert a locked application"},
      {home.file("CUT.APP"), home.file("B.DAP"), 1056, "Application format damaged (bad information pointer)"},
      {good, good, 19018, "The new application cannot be the file that is converted"},
  };
  std::vector<std::function<void()>> steps;
  for (const Case& c : cases) {
    steps.push_back([&] {
      pf::clear_message_box_log();
      EXPECT_EQ(convert_old_application(c.old, c.target), c.status) << c.old;
      ASSERT_FALSE(shown().empty());
      EXPECT_EQ(shown().back(), c.message);
      if (c.target != c.old) {
        EXPECT_FALSE(std::filesystem::exists(c.target)) << c.target;
      }
    });
  }
  run_steps(std::move(steps), kStartApp);
  EXPECT_EQ(file_bytes("OLD3.APP"), testing::build_zelpa3_application(shop())) << "the old file is never written";
}

// ---- Marlun ----

testing::MarlunApplication marlun_shop() {
  testing::MarlunApplication app;
  app.passwords[0] = "chief";
  app.passwords[3] = "abcdefg";
  app.access[1] = 0x0012;
  app.files.push_back({"ORDERS", {{"NUMBER", "Order number", 1, 0, 6, 0}, {"AMOUNT", "", 1, 0, 10, 2}}});
  testing::MarlunWindow w;
  w.name = "CARD";
  w.connected = {"ORDERS"};
  w.procedure_format = "BUTTONS";
  testing::MarlunSubWindow one;
  one.number = 1;
  one.lines = {std::string("Name:\x10\x0A") + "Total", "a[b]"};
  one.fields.push_back({1, 1, 6, 0, 6, 0, 0, 0, ""});
  one.fields.push_back({1, 2, 20, 0, 10, 0, 1 << 12, 0, ref(1, 1) + "\x01" + "1" + "\x03" + "2"});
  one.fields.push_back({7, 0, 30, 2, 8, 2, 0, 1 << 5, ""});  // a button running procedure 7
  one.boxes.push_back({1, 2, 2, 1, 5, 0});
  one.procedure = 4;
  one.calculation = "Card";
  one.left = 10;
  one.top = 4;
  one.right = 300;
  one.bottom = 20;
  one.frame = 2;
  testing::MarlunSubWindow two;
  two.number = 2;
  two.fields.push_back({1, 2, 0, 0, 10, 0, 0, 0, ""});
  testing::MarlunSubWindow empty;
  empty.number = 5;  // no fields: no window
  w.subs = {one, two, empty};
  app.windows.push_back(w);
  testing::Zelpa3Search big;
  big.name = "BIG";
  big.connected = {"ORDERS"};
  big.lines.push_back({1, 2, 8, ref(1, 2) + "\x07" + "100"});
  app.searches.push_back(big);
  testing::MarlunMenu menu;
  menu.name = "STARTUP";
  menu.lines.push_back({0, "&Orders", 0, {{184, 0, 0, "card/2"}}});
  menu.lines.push_back({2, "&Big ones", 0, {{194, 0, 0, "big"}}});
  app.menus.push_back(menu);
  app.protected_numbers = {2};  // the window, second in the directory
  return app;
}

std::vector<std::uint8_t> marlun_file(const testing::MarlunApplication& app) {
  return testing::build_marlun_application(app, placeholder_marlun_scramble);
}

TEST(OldApplicationRecognition, MarlunFilesAreReadOnlyWithTheScrambleInForce) {
  testing::MarlunApplication locked;
  locked.locked = true;
  const auto identity = [](std::span<std::uint8_t, 512>) {};
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
    int kind;
    int message;
  } const cases[] = {
      {"scrambled this edition's way", marlun_file({}), kOldMarlun, 0},
      {"locked", marlun_file(locked), kOldMarlun, 19015},
      {"scrambled another way (here: stored plain)", testing::build_marlun_application({}, identity), 0, 19014},
  };
  for (const Case& c : cases) {
    const OldApplicationCheck check = recognise_old_application(c.file);
    EXPECT_EQ(check.kind, c.kind) << c.what;
    EXPECT_EQ(check.message, c.message) << c.what;
  }
  // Another unscramble put in force reads what it unscrambles.
  set_marlun_unscramble(identity);
  EXPECT_EQ(recognise_old_application(testing::build_marlun_application({}, identity)).kind, kOldMarlun);
  set_marlun_unscramble({});
}

TEST_F(ConvertProgramTest, AMarlunApplicationBecomesAnApplicationWithItsSubWindowsMenusAndProtection) {
  const std::vector<std::uint8_t> bytes = marlun_file(marlun_shop());
  {
    std::ofstream out(home.file("SHOP.MRL"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const std::string converted = home.file("SHOP.DAP");
  int status = -2;
  run_steps(
      {[&] { status = convert_old_application(home.file("SHOP.MRL"), converted); },
       [&] {
         ASSERT_EQ(status, 0) << check_converted(converted).text();
         for (const char* n : {"BIG", "BUTTONS", "CARD#1", "CARD#2", "ORDERS", "STARTUP"}) {
           if (std::string(n) == "BUTTONS") continue;  // named by the window, not a format here
           EXPECT_NE(appfile::find_format_by_name(n).first_block, 0) << n;
         }
         EXPECT_EQ(appfile::find_format_by_name("CARD#5").first_block, 0);
         EXPECT_EQ(calc::resolve_field_name("AMOUNT").error, 0);
         const appfile::ApplicationSettings settings = appfile::read_application_settings();
         EXPECT_EQ(settings.passwords[0], "CHIEF");
         EXPECT_EQ(settings.passwords[3], "ABCDEFG");
         EXPECT_EQ(settings.access_masks[0], 0x0012);
         EXPECT_EQ(settings.access_masks[7], 0xFFFF);
         pf::clear_message_box_log();
         EXPECT_TRUE(shell::act_on_format(0, shell::kWindowKind, appfile::find_format_by_name("CARD#2").first_block));
       },
       [&] { EXPECT_TRUE(shown().empty()) << shown().front(); }},
      kStartApp);
  const testing::AppFileReport report = check_converted(converted);
  EXPECT_TRUE(report.ok()) << report.text();
  for (const testing::AppFileEntry& e : report.entries) {
    // Protected exactly where the old bitmap said so.
    const bool card = e.name.rfind("CARD#", 0) == 0;
    EXPECT_EQ(e.stamp == 0, card) << e.name;
  }
  // The window's procedure and its button's call the procedures of BUTTONS; its text lines
  // become text objects; "Open window" names the sub-window.
  const std::string card = format_text(converted, "CARD#1");
  EXPECT_NE(card.find("BUTTONS/4"), std::string::npos);
  EXPECT_NE(card.find("BUTTONS/7"), std::string::npos);
  EXPECT_NE(card.find("Total"), std::string::npos) << card.size();
  // A literal "[" of an old text stays one (stored as the mark 31 and "[").
  EXPECT_NE(card.find("a\x1F[b]"), std::string::npos);
  EXPECT_NE(format_text(converted, "STARTUP").find("CARD#2"), std::string::npos);
}


// ---- Converted searches find records ----

// A converted application, started as a user starts it (the master's password typed in lower
// case): its data file opened, records put in, and its converted search format finds the
// records that pass, in record order. (The Macintosh edition's is run from its own menu in
// its own test.)
TEST_F(ConvertProgramTest, ConvertedSearchFormatsFindTheRecordsThatPass) {
  struct Record {
    const char* key;
    const char* value;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> old;
    const char* password;
    const char* file;
    const char* key_field;
    const char* value_field;
    const char* search;
    std::vector<Record> records;
    std::vector<std::string> found;
  } const cases[] = {
      {"version 3: PRICE < 10", testing::build_zelpa3_application(shop()), "boss", "ITEMS", "NAME", "PRICE", "CHEAP",
       {{"PEAR", "12"}, {"PLUM", "4.5"}, {"FIG", "30"}, {"KIWI", "8"}}, {"PLUM", "KIWI"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string old = write_old("OLD.APP", c.old);
    const std::string converted = home.file("NEW.DAP");
    const std::string data = home.file("NEW.ZD1");
    testing::write_empty_data_file(data);
    int status = -2;
    run_steps({[&] { status = convert_old_application(old, converted); }}, kStartApp);
    ASSERT_EQ(status, 0);
    fresh_program();
    std::vector<std::string> found;
    int file = 0;
    auto key = [&] { return testing::shop::text_of(file, calc::resolve_field_name(c.key_field).field); };
    auto run = [](std::uint16_t word, std::string text = {}) {
      proc::CommandLine line{word, 0, std::move(text)};
      proc::execute_command_line(line);
    };
    run_steps_on(
        {[&] {
           pf::type_text(c.password);
           pf::press_key(pf::VK_RETURN);
         },
         [&] {
           run(kOpenDataFiles, data);
           run(kSetMainFile, c.file);
           file = appfile::find_format_by_name(c.file).file_number;
           ASSERT_EQ(datafile::main_file(), file) << (shown().empty() ? "" : shown().back());
           const int key_field = calc::resolve_field_name(c.key_field).field;
           const int value_field = calc::resolve_field_name(c.value_field).field;
           for (const Record& r : c.records) {
             ASSERT_EQ(datafile::fproc(datafile::kRecordClear, file, 0), 0);
             testing::shop::put_text(file, key_field, r.key);
             testing::shop::put_text(file, value_field, r.value);
             datafile::file_entry(file).changed = true;
             ASSERT_EQ(datafile::fproc(datafile::kRecordInsert, file, 0), 0);
           }
           // This edition has no command that picks a search format: the choice is given here.
           testing::FakeSearchFormat& chosen = testing::test_services().search_format;
           chosen.first_block = appfile::find_format_by_name(c.search).first_block;
           calc::search_format_choice.install(&chosen);
           run(kFindFirstSearching);
           while (calc::procedure_flag() && found.size() < 10) {
             found.push_back(key());
             run(kNextSearching);
           }
         }},
        converted);
    EXPECT_TRUE(shown().empty()) << shown().front();
    EXPECT_EQ(found, c.found);
    fresh_program();
    std::filesystem::remove(converted);
  }
}

}  // namespace
}  // namespace z5::tools
