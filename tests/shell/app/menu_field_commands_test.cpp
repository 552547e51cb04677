// The test, menu-line, field, title and switch commands run by the whole program: each case is
// the start-up procedure of an application made by the builder, and what the program holds
// once it has settled (the procedure flag, the menu's line sets, the switches, the titles, the
// card window's fields, the message shown) is compared with what it holds without the
// commands. Every change is run a second time inside a reversible block, whose end must give
// everything back.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/appfile/directory.h"
#include "lang/proc/dispatch.h"
#include "lang/proc/flow.h"
#include "lang/proc/menu_field_commands.h"
#include "platform/ui/window.h"
#include "shell/app/menu_bar.h"
#include "shell/app/window_table.h"
#include "shell/windows/user_window.h"
#include "tests/shell/app/startup_fixture.h"

namespace z5::shell::test {
namespace {

// What a case can change, read once the program has settled.
struct Seen {
  std::uint16_t startup = 0;  // the start-up menu's first block
  int flag = 0;  // #1: 1 the flag was true after the commands, 2 false, 0 not reached
  std::uint32_t disabled = 0;  // the start-up menu's line sets
  std::uint32_t checked = 0;
  bool all_disabled = false;
  bool enter_escape = true;
  bool cancel_test = true;
  bool design = false;
  bool commands = false;
  bool ems = false;
  bool translate = false;
  std::uint32_t about = 0;
  std::string main_title;
  std::string card_title;  // "-" no card open
  std::string fields;      // per card field: '.' as made, 'h' hidden, 'd' disabled, 'b' both
  std::string message;     // the last message shown

  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << "{flag " << s.flag << ", disabled " << std::hex << s.disabled << ", checked " << s.checked << std::dec
             << ", all-disabled " << s.all_disabled << ", enter/escape " << s.enter_escape << ", cancel test "
             << s.cancel_test << ", design " << s.design << ", commands " << s.commands << ", ems " << s.ems
             << ", translate " << s.translate << ", about " << std::hex << s.about << std::dec << ", main title \""
             << s.main_title << "\", card \"" << s.card_title << "\", fields " << s.fields << ", message \"" << s.message
             << "\"}";
}

std::uint16_t first_block_of(const std::string& name) { return appfile::find_format_by_name(name).first_block; }

Seen seen_now() {
  Seen s;
  s.flag = static_cast<int>(calc::special_variables_state().numbers[0]);
  const std::uint16_t startup = first_block_of("STARTUP");
  s.startup = startup;
  for (int n = 1; n <= kInstalledMenus; ++n) {
    if (installed_menu(n).first_block != startup) continue;
    s.disabled = installed_menu(n).disabled;
    s.checked = installed_menu(n).checked;
  }
  const MenuOptions& o = menu_options();
  s.all_disabled = o.all_disabled;
  s.enter_escape = proc::enter_escape_keys_enabled();
  s.cancel_test = proc::cancel_test_at_loops();
  s.design = o.design_on;
  s.commands = o.commands_on;
  s.ems = o.use_ems;
  s.translate = o.translate_io;
  s.about = o.about_procedure;
  s.main_title = pf::get_window_text(main_window());
  s.card_title = "-";
  if (const int slot = find_window_slot(kUserWindowGroup, first_block_of("CARD"))) {
    s.card_title = pf::get_window_text(window_table()[slot].window);
    if (const windows::WindowData* data = windows::user_window_data(slot)) {
      for (int f = 1; f <= data->field_count; ++f) {
        const bool hidden = data->state(f) & windows::kStateHidden;
        const bool disabled = data->state(f) & windows::kStateDisabled;
        s.fields += hidden && disabled ? 'b' : hidden ? 'h' : disabled ? 'd' : '.';
      }
    }
  }
  const auto& log = pf::message_box_log();
  if (!log.empty()) s.message = log.back().text;
  return s;
}

constexpr const char* kFlagTrue = "    Test for menu installed STARTUP\n";
constexpr const char* kFlagFalse = "    Test for field enabled 0\n";

// The procedure flag into #1 (1 true, 2 false).
constexpr const char* kFlagIntoVariable =
    "    If flag true\n"
    "      Calculate #1 := 1\n"
    "    Else\n"
    "      Calculate #1 := 2\n"
    "    End If\n";

enum class Window { kOpen, kNone };

class MenuFieldCommandsTest : public StartupTest {
 protected:
  // The application: a memory-only file, a card window with four fields, the start-up menu
  // (line 2 disabled, line 3 checked) whose start-up procedure opens the card (unless told
  // not to) and runs `commands`, and a second menu that is never installed.
  std::string description(const std::string& commands, Window window) const {
    return "file NOTES 1\n"
           "  mode memory-only\n"
           "  field NAME character 20\n"
           "  field CITY character 20\n"
           "  field DONE number 1 0\n"
           "window CARD \"A card\"\n"
           "  title \"Card\"\n"
           "  rectangle 10 10 300 140\n"
           "  entry NAME at 8 8 200 0\n"
           "  entry CITY at 8 28 200 0\n"
           "  check DONE \"&Done\" at 8 48 200 0\n"
           "  button \"&OK\" at 8 68 60 20 ok\n"
           "window OTHER \"Another window\"\n"
           "  rectangle 10 10 100 100\n"
           "menu STARTUP \"Start\"\n"
           "  title \"&Start\"\n" +
           std::string(window == Window::kOpen ? "    Open window CARD\n" : "") + commands +
           "  line \"&One\"\n"
           "    Calculate #2 := 1\n"
           "  line \"&Two\" disabled\n"
           "    Calculate #2 := 2\n"
           "  line \"T&hree\" checked\n"
           "    Calculate #2 := 3\n"
           "menu SECOND \"Never installed\"\n"
           "  title \"&Second\"\n"
           "  line \"&A\"\n"
           "    Calculate #2 := 4\n";
  }

  // Runs the program on the application until it has settled; what it then holds.
  Seen run_case(const std::string& commands, Window window) {
    const std::string app = application(description(commands, window));
    Seen s;
    const int code = run({app}, [&] { s = seen_now(); });
    EXPECT_EQ(code, 0);
    return s;
  }

  // Each case in a program of its own.
  void restart() {
    pf::stop_test_driver();
    reset_whole_program();
    pf::set_zelpa_home_override(home.path().string());
    pf::start_test_driver();
  }
};

// ---- The tests ----

struct TestCase {
  std::string commands;  // the preset of the flag and the command
  int flag;              // 1 true, 2 false; 0: a message and no flag
  const char* message = "";
  Window window = Window::kOpen;
};

TEST_F(MenuFieldCommandsTest, EachTestAnswersInTheFlag) {
  const std::string app_path = home.file("TEST.DAP");
  const std::string this_program = [] {
    std::ifstream in("/proc/self/comm");
    std::string name;
    std::getline(in, name);
    return name;
  }();
  std::string upper_program = this_program;
  for (char& c : upper_program) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string exists = "    Test if DOS file exists " + app_path + "\n";
  const std::string program_open = "    Test for program open " + upper_program + ".EXE\n";
  const std::vector<TestCase> cases = {
      // No main file; a memory-only file has no current record; the names are exact.
      {"    Test for a current record\n", 2},
      {"    Test for a current record NOTES\n", 2},
      {"    Test for a current record notes\n", 0, "Test for current record command with an invalid file name"},
      {"    Test for a current record NOPE\n", 0, "Test for current record command with an invalid file name"},
      // Without a search format every record passes.
      {kFlagFalse + std::string("    Test data with search format\n"), 1},
      // A memory-only file cannot hold a duplicate; a field without an index has none to test.
      {kFlagFalse + std::string("    Test for a unique index value NAME\n"), 1},
      {"    Test for a unique index value #1\n", 0, "Test for unique index command with no indexed field specified"},
      // Single-user: true, and no lock taken.
      {kFlagFalse + std::string("    Test for only one user\n"), 1},
      // Menu lines: line 2 is disabled, line 3 checked; a line above 31 or a menu not
      // installed is false; a missing line number is an error.
      {"    Test for menu line enabled STARTUP/1\n", 1},
      {"    Test for menu line enabled /2\n", 2},
      {"    Test for menu line enabled STARTUP2\n", 2},
      {"    Test for menu line checked /3\n", 1},
      {"    Test for menu line checked /1\n", 2},
      {kFlagTrue + std::string("    Test for menu line enabled /32\n"), 2},
      {kFlagTrue + std::string("    Test for menu line enabled SECOND/1\n"), 2},
      {"    Test for menu line enabled STARTUP\n", 0, "Menu line command with no line number specified"},
      {"    Test for menu line enabled CARD/1\n", 0, "Format CARD/1 has the wrong type"},
      // A disabled line is found so before the bar has been built again.
      {"    Disable menu line /1\n    Test for menu line enabled /1\n", 2},
      {"    Check menu line /1\n    Test for menu line checked /1\n", 1},
      // The card's fields; field 0, one above the count and no window at all are false.
      {"    Test for field enabled 1\n", 1},
      {"    Test for field visible 4\n", 1},
      {"    Hide fields 2\n    Test for field visible 2\n", 2},
      {"    Hide fields 2\n    Test for field enabled 2\n", 1},
      {"    Disable fields 3\n    Test for field enabled 3\n", 2},
      {kFlagTrue + std::string("    Test for field visible 0\n"), 2},
      {kFlagTrue + std::string("    Test for field visible 5\n"), 2},
      {kFlagTrue + std::string("    Test for field enabled 1\n"), 2, "", Window::kNone},
      // Menus: installed menu formats, and the standard menus by title after "*".
      {"    Test for menu installed STARTUP\n", 1},
      {"    Test for menu installed SECOND\n", 2},
      {"    Test for menu installed *File\n", 1},
      {"    Test for menu installed *Design\n", 2},
      {"    Test for menu installed *Nothing\n", 0, "Test menu command with no menu specified"},
      {"    Test for menu installed NOPE\n", 0, "Unable to find format NOPE"},
      // An empty text does nothing: the flag stays as it was, either way.
      {kFlagTrue + std::string("    Test for menu installed\n"), 1},
      {kFlagFalse + std::string("    Test for menu installed\n"), 2},
      {kFlagTrue + std::string("    Test for window open\n"), 1},
      {kFlagFalse + std::string("    Test for window open\n"), 2},
      // Windows.
      {"    Test for window open CARD\n", 1},
      {"    Test for window open OTHER\n", 2},
      {kFlagTrue + std::string("    Test for window open CARD\n"), 2, "", Window::kNone},
      {"    Test for window open STARTUP\n", 0, "Format STARTUP has the wrong type"},
      // Files: by their whole name, and along the path for a bare one.
      {kFlagFalse + exists, 1},
      {kFlagTrue + std::string("    Test if DOS file exists ") + home.file("NOPE.DAP") + "\n", 2},
      {"    Test if DOS file exists\n", 0, "Test for file exists command with no name specified"},
      // Programs: this user's, in any case, the extension dropped.
      {kFlagFalse + program_open, 1},
      {kFlagTrue + std::string("    Test for program open NO_SUCH_PROGRAM_RUNS\n"), 2},
      {kFlagTrue + std::string("    Test for program open\n"), 2},
      // Headless, the main window stays the active one.
      {kFlagTrue + std::string("    Test if running in background\n"), 2},
  };
  ASSERT_FALSE(this_program.empty());
  for (const TestCase& c : cases) {
    SCOPED_TRACE(c.commands);
    restart();
    const Seen s = run_case(c.commands + kFlagIntoVariable, c.window);
    EXPECT_EQ(s.flag, c.flag);
    if (*c.message == 0) {
      EXPECT_EQ(s.message, "");
    } else {
      EXPECT_NE(s.message.find(c.message), std::string::npos) << s.message;
    }
  }
}

// ---- Menu lines, fields, titles and switches ----

// A procedure error ends every procedure, and the windows they opened close with them.
void card_closed(Seen& s) {
  s.card_title = "-";
  s.fields.clear();
}

struct ChangeCase {
  const char* commands;
  std::function<void(Seen&)> change;  // what the commands make of what the program holds
  const char* message = "";           // a failure, which changes nothing
  Window window = Window::kOpen;
};

TEST_F(MenuFieldCommandsTest, EachCommandChangesItsStateAndTheReversalGivesItBack) {
  const std::uint32_t startup_about = 0;  // the program's own About until a procedure sets one
  const std::vector<ChangeCase> cases = {
      {"    Disable menu line /1\n", [](Seen& s) { s.disabled |= 1u << 1; }},
      {"    Disable menu line STARTUP/2\n", [](Seen&) {}},  // disabled already: nothing recorded
      {"    Enable menu line /2\n", [](Seen& s) { s.disabled &= ~(1u << 2); }},
      {"    Check menu line STARTUP1\n", [](Seen& s) { s.checked |= 1u << 1; }},
      {"    Uncheck menu line /3\n", [](Seen& s) { s.checked &= ~(1u << 3); }},
      {"    Check menu line /31\n", [](Seen& s) { s.checked |= 1u << 31; }},
      {"    Disable menu line /32\n", [](Seen&) {}},
      {"    Disable menu line STARTUP\n", card_closed, "Menu line command with no line number specified"},
      {"    Disable menu line SECOND/1\n", card_closed, "Menu line command with no installed menu specified"},
      {"    Disable all menus\n", [](Seen& s) { s.all_disabled = true; }},
      {"    Enable all menus\n", [](Seen&) {}},
      {"    Hide fields 2\n", [](Seen& s) { s.fields[1] = 'h'; }},
      {"    Hide fields 2, 3\n", [](Seen& s) { s.fields[1] = s.fields[2] = 'h'; }},
      {"    Hide fields 3, 1\n", [](Seen&) {}},
      {"    Hide fields 3, 9\n", [](Seen& s) { s.fields[2] = s.fields[3] = 'h'; }},
      {"    Hide fields 0\n", [](Seen& s) { s.fields[0] = 'h'; }},
      {"    Hide fields 1, 4\n    Show fields 2, 3\n", [](Seen& s) { s.fields[0] = s.fields[3] = 'h'; }},
      {"    Disable fields 1, 2\n", [](Seen& s) { s.fields[0] = s.fields[1] = 'd'; }},
      {"    Disable fields 4\n    Hide fields 4\n", [](Seen& s) { s.fields[3] = 'b'; }},
      {"    Disable fields 1, 4\n    Enable fields 4\n", [](Seen& s) { s.fields[0] = s.fields[1] = s.fields[2] = 'd'; }},
      {"    Hide fields 1\n", [](Seen&) {}, "Fields command with no window open", Window::kNone},
      {"    Disable enter & escape keys\n", [](Seen& s) { s.enter_escape = false; }},
      {"    Enable enter & escape keys\n", [](Seen&) {}},
      {"    Disable cancel test at loops\n", [](Seen& s) { s.cancel_test = false; }},
      {"    Enable cancel test at loops\n", [](Seen&) {}},
      {"    Set 'About ...' procedure /1\n",
       [](Seen& s) { s.about = s.startup | (1u << 16); }},
      {"    Set 'About ...' procedure STARTUP3\n",
       [](Seen& s) { s.about = s.startup | (3u << 16); }},
      {"    Set 'About ...' procedure STARTUP\n", card_closed, "Menu line command with no line number specified"},
      {"    Calculate NAME := \"Rex\"\n    Set Zelpa 5 window title Orders of [NAME]\n",
       [](Seen& s) { s.main_title = "Orders of Rex"; }},
      {"    Calculate CITY := \"Oslo\"\n    Set top window title Card from [CITY]\n",
       [](Seen& s) { s.card_title = "Card from Oslo"; }},
      {"    Set top window title Nobody\n", [](Seen&) {}, "Set title command with no window open", Window::kNone},
      {"    Hide design & commands menus\n", [](Seen& s) { s.design = s.commands = false; }},
      // No expanded memory on this machine: the switch stays off even when asked for.
      {"    Set Access to EMS {1}\n", [](Seen& s) { s.ems = false; }},
      {"    Translate input/output\n", [](Seen& s) { s.translate = false; }},
      {"    Translate input/output {1}\n", [](Seen& s) { s.translate = true; }},
  };
  restart();
  const Seen with_card = run_case("", Window::kOpen);
  restart();
  const Seen without_card = run_case("", Window::kNone);
  ASSERT_EQ(with_card.fields, "....");
  ASSERT_EQ(with_card.card_title, "Card");
  ASSERT_EQ(with_card.disabled, 1u << 2);
  ASSERT_EQ(with_card.checked, 1u << 3);
  ASSERT_EQ(with_card.about, startup_about);
  ASSERT_EQ(without_card.card_title, "-");

  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.commands);
    const Seen& before = c.window == Window::kOpen ? with_card : without_card;
    Seen expected = before;
    c.change(expected);
    restart();
    Seen s = run_case(c.commands, c.window);
    if (*c.message == 0) {
      EXPECT_EQ(s, expected);
    } else {
      EXPECT_NE(s.message.find(c.message), std::string::npos) << s.message;
      s.message = "";
      EXPECT_EQ(s, expected);
    }
    // The same inside a reversible block: the start-up procedure's end undoes it all.
    restart();
    Seen undone = run_case("    Begin reversible block\n" + std::string(c.commands), c.window);
    undone.message = "";
    // (A failure has nothing to give back: what it ended stays ended.)
    EXPECT_EQ(undone, *c.message == 0 ? before : expected) << "not given back at the end of the block's level";
  }
}

// ---- What each change records ----

struct Recorded {
  int kind = 0;
  std::int32_t a = 0;
  std::int32_t b = 0;
  std::string data;
  bool operator==(const Recorded&) const = default;
};

Recorded rec(int kind, std::int32_t a = 0, std::int32_t b = 0, std::string data = {}) { return {kind, a, b, std::move(data)}; }

std::ostream& operator<<(std::ostream& out, const Recorded& r) {
  return out << "{" << r.kind << ", " << r.a << ", " << r.b << ", \"" << r.data << "\"}";
}

// A number parameter as a line stores it (-(n + 1)); `second` goes into the text (form 2).
proc::CommandLine line_of(int number, std::string text = {}, int first = -1, int second = -1, unsigned options = 0) {
  proc::CommandLine line{proc::CommandLine::make_word(number, second >= 0 ? proc::kSecondNumberForm : 0, options),
                         static_cast<std::int16_t>(first >= 0 ? -(first + 1) : 0), std::move(text)};
  if (second >= 0) {
    const auto v = static_cast<std::uint16_t>(-(second + 1));
    line.text = std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
  }
  return line;
}

// Each change is recorded once, before it is made, with what its undo needs; a command that
// changes nothing records nothing. The commands run one after the other in the program, each
// in a reversible level of its own that is then dropped without its undo.
TEST_F(MenuFieldCommandsTest, EachChangeIsRecordedOnceWithWhatItsUndoNeeds) {
  struct Case {
    proc::CommandLine line;
    std::function<std::vector<Recorded>(std::int32_t startup, std::int32_t card)> records;
  };
  const auto none = [](std::int32_t, std::int32_t) { return std::vector<Recorded>{}; };
  const std::vector<Case> cases = {
      {line_of(280, "STARTUP/1"), [](std::int32_t m, std::int32_t) { return std::vector<Recorded>{rec(280, m, 1)}; }},
      {line_of(280, "/1"), none},  // disabled already
      {line_of(280, "/2"), none},  // disabled in the menu format
      {line_of(281, "/2"), [](std::int32_t m, std::int32_t) { return std::vector<Recorded>{rec(281, m, 2)}; }},
      {line_of(282, "/3"), none},
      {line_of(283, "/3"), [](std::int32_t m, std::int32_t) { return std::vector<Recorded>{rec(283, m, 3)}; }},
      {line_of(285), none},
      {line_of(284), [](std::int32_t, std::int32_t) { return std::vector<Recorded>{rec(284)}; }},
      {line_of(284), none},
      {line_of(289), none},
      {line_of(288), [](std::int32_t, std::int32_t) { return std::vector<Recorded>{rec(288)}; }},
      {line_of(295), none},
      {line_of(294), [](std::int32_t, std::int32_t) { return std::vector<Recorded>{rec(294)}; }},
      {line_of(286, {}, 2, 3),
       [](std::int32_t, std::int32_t w) { return std::vector<Recorded>{rec(286, w, 2 + 256 * 3, std::string(2, '\0'))}; }},
      {line_of(297, {}, 3, 0),
       [](std::int32_t, std::int32_t w) {
         return std::vector<Recorded>{rec(297, w, 3 + 256 * 3, std::string(1, static_cast<char>(windows::kStateHidden)))};
       }},
      {line_of(286, {}, 3, 1), none},  // first above last
      {line_of(290, "/1"), [](std::int32_t, std::int32_t) { return std::vector<Recorded>{rec(290, 0, 0)}; }},
      {line_of(290, "STARTUP2"),
       [](std::int32_t m, std::int32_t) { return std::vector<Recorded>{rec(290, m | (1 << 16), 0)}; }},
      {line_of(291, "First"), [](std::int32_t, std::int32_t) { return std::vector<Recorded>{rec(291, 0, 0, "Zelpa 5")}; }},
      {line_of(291, "Second"), [](std::int32_t, std::int32_t) { return std::vector<Recorded>{rec(291, 0, 0, "First")}; }},
      {line_of(296, "Top"), [](std::int32_t, std::int32_t w) { return std::vector<Recorded>{rec(296, w, 0, "Card")}; }},
      {line_of(293, {}, -1, -1, 1), [](std::int32_t, std::int32_t) { return std::vector<Recorded>{rec(293, 0, 0)}; }},
      {line_of(299), [](std::int32_t, std::int32_t) { return std::vector<Recorded>{rec(299, 1, 0)}; }},
      {line_of(299), [](std::int32_t, std::int32_t) { return std::vector<Recorded>{rec(299, 0, 0)}; }},
      {line_of(243), none},  // single-user: nothing held
      {line_of(292), none},  // no Design or Commands menu to hide
  };
  const std::string app = application(description("", Window::kOpen));
  bool settled = false;
  const int code = run({app}, [&] {
    settled = true;
    const std::int32_t startup = first_block_of("STARTUP");
    const std::int32_t card = first_block_of("CARD");
    ASSERT_NE(find_window_slot(kUserWindowGroup, static_cast<std::uint16_t>(card)), 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.line.number()) + " " + c.line.text);
      proc::push_procedure_level(proc::kFirstProcedureLevel + 30, static_cast<std::uint16_t>(startup));
      proc::top_procedure_level().reversible = true;
      proc::CommandLine line = c.line;
      proc::execute_command_line(line);
      std::vector<Recorded> got;
      if (const proc::ReversalStore* store = proc::top_procedure_level().reversal.get()) {
        for (const proc::ReversalRecord& r : store->records())
          got.push_back({r.kind, r.value_a, r.value_b, std::string(r.data.begin(), r.data.end())});
      }
      EXPECT_EQ(got, c.records(startup, card));
      proc::drop_top_level();
    }
    EXPECT_TRUE(shown().empty()) << shown().back();
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(settled);
}

}  // namespace
}  // namespace z5::shell::test
