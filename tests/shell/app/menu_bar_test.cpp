// The menu bar: menu lines and their keys, the installed menus of an application built by the
// application builder, and the commands they send, chosen by mouse, by Alt and a mnemonic and
// by accelerator.
#include "shell/app/menu_bar.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "tests/shell/app/startup_fixture.h"

namespace z5::shell::test {
namespace {

// The menu as text: one item a line, popups indented, "-" separators, [grey] and [check].
std::string describe_menu(pf::MenuHandle menu, int depth = 0) {
  // The text is built depth first: an item's own line comes before the lines of its popup, so a
  // whole bar and its menus can be compared as one string.
  std::ostringstream out;
  const int count = pf::get_menu_item_count(menu);
  for (int i = 0; i < count; ++i) {
    // The index is a position here, not a command number, which also makes separators and popups
    // reachable.
    const int st = pf::get_menu_state(menu, static_cast<unsigned>(i), pf::MF_BYPOSITION);
    out << std::string(static_cast<std::size_t>(depth) * 2, ' ');
    const pf::MenuHandle popup = pf::get_sub_menu(menu, i);
    // A popup's state carries its item count in the high byte, which may look like a flag.
    if (popup == 0 && (st & pf::MF_SEPARATOR)) {
      out << "-\n";
      continue;
    }
    std::string text = pf::get_menu_string(menu, static_cast<unsigned>(i), pf::MF_BYPOSITION);
    // The tab between an item's text and its key becomes a bar, so that expected texts show it:
    // "&Alpha", tab, "Ctrl+A" reads "&Alpha|Ctrl+A".
    for (char& c : text)
      if (c == '\t') c = '|';
    out << text;
    // A popup has no command of its own, so a number is written just for plain items.
    if (popup == 0) out << " " << pf::get_menu_item_id(menu, i);
    if (st & pf::MF_GRAYED) out << " [grey]";
    if (st & pf::MF_CHECKED) out << " [check]";
    out << "\n";
    if (popup != 0) out << describe_menu(popup, depth + 1);
  }
  return out.str();
}

// ---- Menu lines of the string table ----

struct LineCase {
  // The raw line: a text, an optional key after a backslash, a command number, and an optional "$"
  // with a letter that decides whether the line is kept. In the cases below "L" keeps it, while
  // "R" and "S" leave it out.
  const char* text;
  const char* shown;  // nullptr: no item
  // A line can have a command and still show no item: "-\W  49" adds nothing to the popup but
  // registers Ctrl+W for command 49.
  int command;        // -1: a separator, 0: nothing at all
  // The low byte is the key code, with 0x200 added for Shift and 0x400 for Ctrl. Shift+Ctrl+F6 is
  // thus 0x200 + 0x400 + 0x75 = 0x675, and a single character such as "\S" gets Ctrl without
  // asking: 0x453.
  int key;            // 0: no accelerator
};

// A key that can't be used costs the line its accelerator but not its item: "Far\F17 70" still
// shows "Far" with command 70. A line without a command number becomes a separator, whether it
// holds a word or just digits.
TEST(MenuLineTest, TextsCommandsAndKeys) {
  const LineCase cases[] = {
      {"Save\\S  12", "Save\tCtrl+S", 12, 0x453},
      {"&Next window\\csF6 63", "&Next window\tShift+Ctrl+F6", 63, 0x675},
      {"Print\\sF5 90", "Print\tShift+F5", 90, 0x274},
      {"Far\\F17 70", "Far", 70, 0},
      {"Digit\\7 71", "Digit\tCtrl+7", 71, 0x437},
      {"Odd\\+ 72", "Odd", 72, 0},
      {"-\\W  49", nullptr, 49, 0x457},
      {"Kept 21$L", "Kept", 21, 0},
      {"Shown\\S 24$L and not this", "Shown\tCtrl+S", 24, 0x453},
      {"Left out 22$R", nullptr, 0, 0},
      {"Also out 23$S", nullptr, 0, 0},
      {"Separator", nullptr, -1, 0},
      {"12", nullptr, -1, 0},
      {"$ only", nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Both the menus and the accelerator table outlive a loop pass. Without the two resets, a key
    // from an earlier case would break the checks on the table's size and its first entry.
    pf::reset_menu_state();
    reset_menu_bar_state();
    const pf::MenuHandle popup = pf::create_popup_menu();
    add_menu_line(3, popup, 70, c.text);
    const int count = pf::get_menu_item_count(popup);
    if (c.shown != nullptr) {
      ASSERT_EQ(count, 1);
      EXPECT_EQ(pf::get_menu_string(popup, 0, pf::MF_BYPOSITION), c.shown);
      EXPECT_EQ(pf::get_menu_item_id(popup, 0), c.command);
    } else if (c.command == -1) {
      ASSERT_EQ(count, 1);
      EXPECT_NE(pf::get_menu_state(popup, 0, pf::MF_BYPOSITION) & pf::MF_SEPARATOR, 0);
    } else {
      EXPECT_EQ(count, 0);
    }
    const auto& table = accelerator_table();
    if (c.key != 0) {
      ASSERT_EQ(table.size(), 1u);
      EXPECT_EQ(table[0].key, c.key);
      EXPECT_EQ(table[0].command, c.command);
      // The position is the first argument given to add_menu_line above, kept with the key.
      EXPECT_EQ(table[0].position, 3);
    } else {
      EXPECT_TRUE(table.empty());
    }
  }
  pf::reset_menu_state();
  reset_menu_bar_state();
}

// ---- Routing without the program ----

class MenuRoutingTest : public ::testing::Test {
 protected:
  // The installed menus, the procedure stack and the window table are shared by the whole process,
  // so they are reset on both sides of each test.
  void SetUp() override {
    reset_whole_program();
    reset_menu_bar_state();
  }
  void TearDown() override {
    reset_menu_bar_state();
    reset_whole_program();
  }
};

TEST_F(MenuRoutingTest, AnInstalledLinePushesItsProcedureAndMayEndTheRunningOnesFirst) {
  installed_menu(2).first_block = 77;
  installed_menu(2).clearing = 0;
  proc::push_procedure_level(6001, 5);
  route_menu_command(6205, 0, false);
  ASSERT_EQ(proc::stack_depth(), 2);
  EXPECT_EQ(proc::top_procedure_level().number, 6005);
  EXPECT_EQ(proc::top_procedure_level().argument, 77);

  // The set has one bit per line, so bit 5 belongs to the line that 6205 chooses. Now the stack is
  // emptied before the push, where the first call left the running level in place.
  installed_menu(2).clearing = 1u << 5;
  route_menu_command(6205, 0, false);
  ASSERT_EQ(proc::stack_depth(), 1);  // both running levels ended first
  EXPECT_EQ(proc::top_procedure_level().number, 6005);

  // Menu number 0 is the current menu; a menu that is not installed does nothing.
  current_menu_format() = 90;
  // In 6003 the hundreds digit is 0, so the argument comes from the current menu format, 90. This
  // push makes the depth 2, and the two commands after it must leave it there.
  route_menu_command(6003, 0, false);
  EXPECT_EQ(proc::top_procedure_level().argument, 90);
  route_menu_command(6301, 0, false);
  route_menu_command(7400, 0, false);
  EXPECT_EQ(proc::stack_depth(), 2);
}

TEST_F(MenuRoutingTest, WindowMenuCommandsReachTheirWindowAndCommandsMenuEndsTheStack) {
  std::vector<std::pair<int, int>> seen;  // window number, command
  // The hook holds a reference to the local list, so it may be called just while this test's body
  // runs. Other kinds of event are ignored, which keeps the list to menu commands.
  dispatcher_hooks().file_format_editor_message = [&](WindowNumber number, EventKind kind, EventRecord& r) {
    if (kind == EventKind::menu) seen.emplace_back(number, r.wparam);
    return 0;
  };
  auto& table = window_table();
  table[3].window = 4242;
  table[3].number = 300;
  table[3].open = true;
  // Slot 3 becomes both ends of the window order, so it is the one open window that routing can
  // find.
  table.front = table.back = 3;
  // The hundreds digit names the window: 2312 and 4312 both go to window 300, and 2412 would need
  // window 400. The command arrives unchanged in wparam.
  route_menu_command(2312, 0, false);
  route_menu_command(4312, 0, false);
  route_menu_command(2412, 0, false);  // no window 400 is open
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{300, 2312}, {300, 4312}}));
  // The made-up window is taken out again before the second half, which deals with the procedure
  // stack alone.
  table[3] = OpenWindowSlot{};
  table.front = table.back = 0;

  proc::push_procedure_level(6001, 5);
  route_menu_command(5007, 0, false);
  ASSERT_EQ(proc::stack_depth(), 1);
  EXPECT_EQ(proc::top_procedure_level().number, 5007);
}

// ---- The whole program ----

// The File and Edit menus from the string table, as describe_menu shows them.
constexpr const char* kStandardMenus =
    "&File\n"
    "  &Open Application... 20\n"
    "  &Close Application 24\n"
    "  -\n"
    "  Open &Data File... 50\n"
    "  &Print... 90\n"
    "  -\n"
    "  Change &Password... 30\n"
    "  -\n"
    "  &Design Menu 40\n"
    "  &Commands Menu 41\n"
    "  D&efaults Menu 43\n"
    "  &Utilities Menu 45\n"
    "  -\n"
    "  About &Zelpa 5... 10\n"
    "&Edit\n"
    "  &Undo 1\n"
    "  -\n"
    "  Cu&t 2\n"
    "  &Copy 3\n"
    "  &Paste 4\n"
    "  C&lear 5\n"
    "  -\n"
    "  Select &All 6\n"
    "  Paste from &file... 65\n";

// Each procedure stores a different number in #1, so the variable tells which one ran last. Lines
// count from 1 and the separator takes a number too: Alpha is 1, Beta 2, Gamma 4 and Delta 5,
// hence commands 6101, 6102, 6104 and 6105.
constexpr const char* kMenuApp =
    "file CUSTOMERS 1\n"
    "  field NAME character 30\n"
    "menu STARTUP \"Start\"\n"
    "  title \"&Start\"\n"
    "    Calculate #1 := 1\n"
    "  line \"&Alpha\" key Ctrl+A\n"
    "    Calculate #1 := 10\n"
    "  line \"&Beta\" key Shift+Ctrl+F6\n"
    "    Calculate #1 := 20\n"
    "  separator\n"
    "  line \"&Gamma\" disabled key F5\n"
    "    Calculate #1 := 30\n"
    "  line \"&Delta\" checked\n"
    "    Calculate #1 := 40\n";

class MenuBarProgramTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    install_menu_bar_hooks();
  }
  void run_steps(std::vector<std::function<void()>> steps, const char* description = kMenuApp) {
    StartupTest::run_steps(std::move(steps), description);
  }
  static pf::MenuHandle start_menu() { return pf::get_sub_menu(menu_bar(), 2); }
};

TEST_F(MenuBarProgramTest, TheStartupMenuIsOnTheBar) {
  std::string bar;
  double after_startup = 0;
  std::size_t keys = 0;
  std::vector<AcceleratorEntry> table;
  std::uint32_t checked = 0, effective = 0;
  // Values are copied out while the program runs and compared after it has ended.
  run_steps({[&] {
    after_startup = variable();
    bar = describe_menu(pf::get_menu(main_window()));
    table = accelerator_table();
    keys = table.size();
    checked = installed_menu(1).checked;
    effective = installed_menu(1).effective;
    // The Start menu open, for the eye.
    pf::press_key('S', pf::kAlt);
    // The rising delays keep the order: the picture is taken while the menu is open, and then the
    // two Escapes leave it.
    pf::schedule_input(10, [this] { pf::save_screen(home.file("startup-menu.png")); });
    pf::schedule_input(20, [] { pf::press_key(pf::VK_ESCAPE); });
    pf::schedule_input(30, [] { pf::press_key(pf::VK_ESCAPE); });
  }});
  EXPECT_EQ(after_startup, 1);  // the start-up procedure (line 0) ran
  EXPECT_EQ(bar,
            std::string(kStandardMenus) +
            "&Start\n"
            "  &Alpha|Ctrl+A 6101\n"
            "  &Beta|Shift+Ctrl+F6 6102\n"
            "  -\n"
            "  &Gamma|F5 6104 [grey]\n"
            "  &Delta 6105 [check]\n");
  // The five fixed Edit keys, then the menu's three.
  ASSERT_EQ(keys, 8u);
  // Ctrl (0x400) plus 'A' (0x41). The position counts from 1, so Start, after File and Edit, is 3,
  // while the mouse helper's title index for the same menu is 2.
  EXPECT_EQ(table[5].key, 0x441);
  EXPECT_EQ(table[5].command, 6101);
  EXPECT_EQ(table[5].position, 3);
  EXPECT_EQ(table[6].key, 0x675);
  EXPECT_EQ(table[7].key, 0x74);
  // A disabled line keeps its entry in the table, marked, rather than losing it.
  EXPECT_TRUE(table[7].disabled);
  // Bit 5 is Delta, the checked line; bit 4 below is Gamma, the disabled one.
  EXPECT_EQ(checked, 1u << 5);
  EXPECT_EQ(effective, 1u << 4);
}

TEST_F(MenuBarProgramTest, LinesRunTheirProceduresByMouse) {
  std::vector<double> seen;
  // A step starts a command and the next step reads its result, so each value is pushed one step
  // after the click that caused it.
  run_steps({
      [&] { click_title_then_item(2, 0); },  // Alpha
      [&] {
        seen.push_back(variable());
        click_title_then_item(2, 1);  // Beta
      },
      [&] {
        seen.push_back(variable());
        // Items are counted from 0 with the separator included, which puts Gamma at 3. Its
        // procedure would have stored 30; the second 20 in the result shows that it didn't run.
        click_title_then_item(2, 3);  // Gamma: greyed, the menu stays open
        pf::schedule_input(30, [] {
          pf::press_key(pf::VK_ESCAPE);
          pf::press_key(pf::VK_ESCAPE);
        });
      },
      [&] { seen.push_back(variable()); },
  });
  EXPECT_EQ(seen, (std::vector<double>{10, 20, 20}));
}

TEST_F(MenuBarProgramTest, LinesRunTheirProceduresByAltAndMnemonic) {
  std::vector<double> seen;
  run_steps({
      [&] {
        pf::press_key('S', pf::kAlt);
        // The letter is sent later so that it meets the open Start menu, where it picks Beta.
        pf::schedule_input(10, [] { pf::press_key('B'); });
      },
      [&] {
        seen.push_back(variable());
        pf::press_key('S', pf::kAlt);
        pf::schedule_input(10, [] { pf::press_key('D'); });
      },
      [&] { seen.push_back(variable()); },
  });
  EXPECT_EQ(seen, (std::vector<double>{20, 40}));
}

TEST_F(MenuBarProgramTest, LinesRunTheirProceduresByAccelerator) {
  std::vector<double> seen;
  run_steps({
      [&] { pf::press_key('A', pf::kCtrl); },
      [&] {
        seen.push_back(variable());
        pf::press_key(pf::VK_F6, pf::kShift | pf::kCtrl);
      },
      [&] {
        seen.push_back(variable());
        pf::press_key(pf::VK_F5);  // Gamma is disabled: the key is taken, nothing runs
      },
      [&] {
        seen.push_back(variable());
        // Beta's key needs Shift as well. The modifiers must match exactly, so #1 stays 20.
        pf::press_key(pf::VK_F6, pf::kCtrl);  // no such key
      },
      [&] { seen.push_back(variable()); },
  });
  EXPECT_EQ(seen, (std::vector<double>{10, 20, 20, 20}));
}

TEST_F(MenuBarProgramTest, WithoutAPasswordLevelTheInstalledMenusAreGreyAndTheirKeysGone) {
  // The level is set before the program starts, because the bar and its keys are built during
  // start-up.
  menu_bar_hooks().user_level = [] { return -1; };
  std::string bar;
  std::vector<AcceleratorEntry> table;
  double seen = 0;
  run_steps({
      [&] {
        bar = describe_menu(pf::get_menu(main_window()));
        table = accelerator_table();
        pf::press_key('A', pf::kCtrl);
      },
      [&] { seen = variable(); },
  });
  EXPECT_NE(bar.find("&Start [grey]\n"), std::string::npos) << bar;
  EXPECT_EQ(bar.find("&Edit [grey]"), std::string::npos) << bar;
  // Only the fixed Edit keys are left, and they work with the Edit menu off as well.
  EXPECT_EQ(table.size(), 5u);
  // The 1 comes from the start-up procedure, which still runs without a level; Ctrl+A would have
  // made it 10.
  EXPECT_EQ(seen, 1);
}

TEST_F(MenuBarProgramTest, TheBarIsBuiltAgainWhenTheMenusChange) {
  std::string before, after;
  run_steps({
      [&] {
        before = describe_menu(menu_bar());
        menu_options().edit_on = false;
        remove_menu(1);  // wants a new bar at the next idle step
        // The message itself does nothing, but it wakes the message loop, which then reaches the
        // idle step where the bar is rebuilt.
        pf::post_message(main_window(), pf::WM_NULL, 0, 0);
      },
      [&] { after = describe_menu(menu_bar()); },
  });
  EXPECT_NE(before.find("&Start"), std::string::npos);
  // Only the File menu is left.
  EXPECT_EQ(after.rfind("&File\n", 0), 0u) << after;
  EXPECT_EQ(after.find("&Edit"), std::string::npos) << after;
  EXPECT_EQ(after.find("&Start"), std::string::npos) << after;
  EXPECT_NE(after.find("  About &Zelpa 5... 10\n"), std::string::npos) << after;
  // Alpha's, Beta's and Gamma's keys went with their menu, taking the table from 8 entries to 5.
  // The fixed Edit keys stay although the Edit menu is off.
  EXPECT_EQ(accelerator_table().size(), 5u);
}

TEST_F(MenuBarProgramTest, EmptyLinesSeparateAndTwoInARowEndTheMenu) {
  constexpr const char* kApp =
      "menu STARTUP\n"
      "  title \"\"\n"
      "  line \"One\"\n"
      "    Calculate #1 := 1\n"
      "  separator\n"
      "  line \"Two\" key F3\n"
      "    Calculate #1 := 2\n"
      "  separator\n"
      "  separator\n"
      "  line \"Never\" key F4\n"
      "    Calculate #1 := 3\n";
  std::string bar;
  std::vector<AcceleratorEntry> table;
  run_steps({[&] {
              bar = describe_menu(menu_bar());
              table = accelerator_table();
            }},
            kApp);
  EXPECT_EQ(bar,
            std::string(kStandardMenus) +
            "???????\n"
            "  One 6101\n"
            "  -\n"
            "  Two|F3 6103\n");
  ASSERT_EQ(table.size(), 6u);  // F4 of the line after the end is not collected
  // F3 without modifiers, in the first place after the five fixed keys.
  EXPECT_EQ(table[5].key, 0x72);
}

}  // namespace
}  // namespace z5::shell::test
