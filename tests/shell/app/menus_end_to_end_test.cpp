// The whole program with its menus and lists wired: the standard File menu from the string
// table, the application's start-up menu beside it, and its lines run by mouse, by Alt and a
// mnemonic and by accelerator.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "lang/proc/lists.h"
#include "lang/proc/reversal.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "shell/app/menu_bar.h"
#include "shell/app/program_wiring.h"
#include "tests/shell/app/startup_fixture.h"

namespace z5::shell::test {
namespace {

// One item a line: text (TAB as "|"), command, [grey]; "-" a separator.
std::string describe_popup(pf::MenuHandle menu) {
  // A separator gives "-" alone, since its text and command are not asked for; any other line
  // gives both.
  std::ostringstream out;
  const int count = pf::get_menu_item_count(menu);
  for (int i = 0; i < count; ++i) {
    // Items are addressed by position, so separators are visited too and the text keeps the menu's
    // own order.
    const int st = pf::get_menu_state(menu, static_cast<unsigned>(i), pf::MF_BYPOSITION);
    if (st & pf::MF_SEPARATOR) {
      out << "-\n";
      continue;
    }
    std::string text = pf::get_menu_string(menu, static_cast<unsigned>(i), pf::MF_BYPOSITION);
    // The TAB stands between the label and its key, so a label with F2 and command 1500 reads
    // "&Formats ...|F2 1500".
    for (char& c : text)
      if (c == '\t') c = '|';
    out << text << " " << pf::get_menu_item_id(menu, i);
    if (st & pf::MF_GRAYED) out << " [grey]";
    out << "\n";
  }
  return out.str();
}

// Titles come from left to right with their "&" kept, so an index into the result is also the
// position that get_sub_menu takes.
std::vector<std::string> bar_titles(pf::MenuHandle bar) {
  std::vector<std::string> titles;
  for (int i = 0; i < pf::get_menu_item_count(bar); ++i)
    titles.push_back(pf::get_menu_string(bar, static_cast<unsigned>(i), pf::MF_BYPOSITION));
  return titles;
}

// The line under the title is the title's own procedure and leaves #1 at 1. Count adds 100 and
// Reset stores 5, so the value of #1 tells which line ran last.
constexpr const char* kApp =
    "file PARTS 1\n"
    "  field NAME character 30\n"
    "menu STARTUP \"Start\"\n"
    "  title \"&Work\"\n"
    "    Calculate #1 := 1\n"
    "  line \"&Count\" key Ctrl+K\n"
    "    Calculate #1 := #1 + 100\n"
    "  line \"&Reset\" key F7\n"
    "    Calculate #1 := 5\n";

class MenusEndToEndTest : public StartupTest {
 protected:
  // The hooks go in after the base set-up, for every test here, including the reversal test that
  // starts no application.
  void SetUp() override {
    StartupTest::SetUp();
    install_menu_list_and_function_hooks();
  }
  // Hides the base function to make kApp the default description; a test with its own application
  // passes that as the second argument.
  void run_steps(std::vector<std::function<void()>> steps, const char* description = kApp) {
    StartupTest::run_steps(std::move(steps), description);
  }
};

TEST_F(MenusEndToEndTest, TheFileMenuShowsItsStandardLinesBesideTheStartupMenu) {
  std::vector<std::string> titles;
  std::string file;
  run_steps({[&] {
    titles = bar_titles(pf::get_menu(main_window()));
    file = describe_popup(pf::get_sub_menu(menu_bar(), 0));
    // The delays keep the order: the picture at 10 while the menu is up, then the two Escapes at
    // 20 and 30 that back out of it.
    pf::press_key('F', pf::kAlt);
    pf::schedule_input(10, [this] { pf::save_screen(home.file("file-menu.png")); });
    pf::schedule_input(20, [] { pf::press_key(pf::VK_ESCAPE); });
    pf::schedule_input(30, [] { pf::press_key(pf::VK_ESCAPE); });
  }});
  EXPECT_EQ(titles, (std::vector<std::string>{"&File", "&Edit", "&Work"}));
  EXPECT_EQ(file,
            "&Open Application... 20\n"
            "&Close Application 24\n"
            "-\n"
            "Open &Data File... 50\n"
            "&Print... 90\n"
            "-\n"
            "Change &Password... 30\n"
            "-\n"
            "&Design Menu 40\n"
            "&Commands Menu 41\n"
            "D&efaults Menu 43\n"
            "&Utilities Menu 45\n"
            "-\n"
            "About &Zelpa 5... 10\n");
}

// Each step first records what the previous step's input left in #1 and then sends its own input,
// so the list runs one step behind the keys.
TEST_F(MenusEndToEndTest, StartupMenuLinesRunByMouseMnemonicAndAccelerator) {
  std::vector<double> seen;
  run_steps({
      [&] {
        seen.push_back(variable());  // the title's procedure ran at start-up
        // Title 2 is &Work, behind File and Edit, and item 0 is Count: 1 + 100 gives the 101 seen
        // next.
        click_title_then_item(2, 0);
      },
      [&] {
        seen.push_back(variable());
        pf::press_key('W', pf::kAlt);
        // R is a mnemonic of the open popup, so it is scheduled to arrive after Alt+W has opened
        // it.
        pf::schedule_input(10, [] { pf::press_key('R'); });
      },
      [&] {
        seen.push_back(variable());
        // No menu is open here: the accelerator alone runs Count, and 5 + 100 gives 105.
        pf::press_key('K', pf::kCtrl);
      },
      [&] {
        seen.push_back(variable());
        pf::press_key(pf::VK_F7);
      },
      [&] {
        seen.push_back(variable());
        pf::press_key('W', pf::kAlt);
        pf::schedule_input(10, [this] { pf::save_screen(home.file("work-menu.png")); });
        pf::schedule_input(20, [] { pf::press_key(pf::VK_ESCAPE); });
        pf::schedule_input(30, [] { pf::press_key(pf::VK_ESCAPE); });
      },
  });
  EXPECT_EQ(seen, (std::vector<double>{1, 101, 5, 105, 5}));
}

TEST_F(MenusEndToEndTest, TheDesignAndDefaultsMenusComeFromTheStringTable) {
  std::vector<std::string> titles;
  std::string design, defaults;
  std::vector<AcceleratorEntry> keys;
  run_steps({[&] {
               // The commands are those of the File menu's Design and Defaults lines; the bar is
               // read in the next step, after both have been handled.
               route_menu_command(40, 0, false);
               route_menu_command(43, 0, false);
             },
             [&] {
               titles = bar_titles(menu_bar());
               design = describe_popup(pf::get_sub_menu(menu_bar(), 2));
               defaults = describe_popup(pf::get_sub_menu(menu_bar(), 3));
               keys = accelerator_table();
             }});
  // An assertion rather than an expectation, because titles[2] and titles[3] are read next.
  ASSERT_GE(titles.size(), 4u);
  EXPECT_EQ(titles[2], "&Design");
  EXPECT_EQ(titles[3], "&Defaults");
  // The $S lines are left out and the "-" lines with a number only give their keys.
  EXPECT_EQ(design,
            "&Formats ...|F2 1500\n"
            "-\n"
            "&List Field Names|F9 60\n"
            "&Next Window|Ctrl+F6 62\n"
            "Close &Top Window 42\n"
            "Close &Other Windows 47\n"
            "Close &All Windows 48\n"
            "-\n"
            "&Save All Changes 61\n"
            "-\n"
            "Design &Current Window 49\n");
  EXPECT_NE(defaults.find("&Colors Table... 70\n"), std::string::npos) << defaults;
  EXPECT_NE(defaults.find("Use &expanded memory 51 [grey]\n"), std::string::npos) << defaults;
  // A key holds the virtual key in its low byte and the modifiers above it: 0x457 is W (0x57) with
  // Ctrl (0x400), and 0x675 adds Shift (0x200).
  const auto has_key = [&](std::uint16_t key, std::uint16_t command) {
    for (const auto& e : keys)
      if (e.key == key && e.command == command) return true;
    return false;
  };
  EXPECT_TRUE(has_key(0x675, 63));  // Shift+Ctrl+F6 of the hidden line 150
  EXPECT_TRUE(has_key(0x457, 49));  // Ctrl+W of the hidden line 158
  EXPECT_TRUE(has_key(0x71, 1500));
}

// The list functions of a calculation read the lines the list commands stored.
TEST_F(MenusEndToEndTest, ListTotalsReadTheLinesAProcedureAdded) {
  constexpr const char* kLists =
      "file PARTS 1\n"
      "  field NAME character 30\n"
      "menu STARTUP \"Start\"\n"
      "  title \"&Work\"\n"
      "    Define list #1\n"
      "    Calculate #1 := 2.5\n"
      "    Add line to list\n"
      "    Calculate #1 := 4\n"
      "    Add line to list\n"
      "    Calculate #2 := TOT(#1) * 10 + LST(1, 1, #1)\n";
  // Read while the application runs: closing it gives the lines back.
  int lines = -1;
  run_steps({[&] { lines = proc::list_descriptor(1).line_count; }}, kLists);
  EXPECT_EQ(lines, 2);
  // The numbers are stored from index 0, so index 1 is #2.
  EXPECT_DOUBLE_EQ(calc::special_variables_state().numbers[1], 67.5);
}

TEST_F(MenusEndToEndTest, ListRecordsOfTheReversalAreUndoneByTheLists) {
  // The current list differs from the 7 in the record, so reading 7 afterwards shows that the
  // record was applied.
  proc::set_current_list(3);
  proc::reverse_recorded_state({proc::kReverseCurrentList, 7, 0, {}});
  EXPECT_EQ(proc::current_list(), 7);
}

}  // namespace
}  // namespace z5::shell::test
