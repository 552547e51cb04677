// The application-file window in the running program, used as a user would: "Examine
// application file" on the Utilities menu opens it on the open file, a click picks a format in
// its list, Rename asks for the new name, and the file holds the format under it; the window's
// own menu, its size and copy dialogs, its layout when resized, and what opening and closing
// it do to the running application and its data file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/appfile/directory.h"
#include "core/support/dos_files.h"
#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/fproc.h"
#include "core/datafile/record_buffer.h"
#include "lang/calc/current_search.h"
#include "lang/calc/services.h"
#include "lang/proc/lists.h"
#include "lang/proc/procedure_stack.h"
#include "platform/ui/dialog.h"
#include "platform/ui/edit.h"
#include "platform/ui/input.h"
#include "platform/ui/listbox.h"
#include "platform/ui/menu.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/paint.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/window.h"
#include "reports/report_records.h"
#include "shell/app/format_actions.h"
#include "shell/app/menu_bar.h"
#include "shell/app/window_table.h"
#include "shell/controls/fonts.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/application_fixture.h"
#include "tests/tools/app_file_support.h"

namespace z5::tools::test {
namespace {

namespace pf = z5::platform;
using shell::test::StartupTest;

// Each test is a script of closures: it hands them to run_steps with an application's text, or to
// run_steps_on with the path of an application built beforehand, and then judges the bytes left on
// disk with check_appfile. A step usually acts last, and the next step looks at what came of it.
// Windows are looked up again by number instead of being kept between steps, so a closed window
// shows up as handle 0. Values shared between steps are locals of the test captured by reference.
// The order of the steps matters, because each starts from the windows, selection and message log
// the one before left.
constexpr int kToolWindow = 1300;

// The lookup gives slot 0 when the window is not in the table, and that becomes handle 0. The
// tests rely on this both ways: nonzero proves the window opened, zero proves it closed.
pf::WindowHandle tool_window() {
  const int slot = shell::find_window_slot(kToolWindow, 0);
  return slot == 0 ? 0 : shell::window_table()[slot].window;
}

// Finds the dialogs the window opens: 1310 asks for new names, 1311 belongs to Duplicate, 1312
// names copies, 1320 sets the size and 1330 picks a copy's destination. As in tool_window, 0 means
// that no such window is open.
pf::WindowHandle window_numbered(int number) {
  const int slot = shell::find_window_slot(number, 0);
  return slot == 0 ? 0 : shell::window_table()[slot].window;
}

// The lines come back in list order, so a position in the result is also the line index that
// click_line needs. An empty list gives an empty result.
std::vector<std::string> list_lines(pf::WindowHandle list) {
  std::vector<std::string> out;
  const auto n = static_cast<int>(pf::send_message(list, pf::LB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) out.push_back(pf::list_box_text(list, i));
  return out;
}

// A click on line `index` of a list.
void click_line(pf::WindowHandle list, int index) {
  const int height = pf::detail::item_height_for_font(static_cast<std::uint16_t>(pf::send_message(list, pf::WM_GETFONT, 0, 0)));
  pf::click(list, {6, index * height + height / 2});
}

// Clicks the middle of the control in the control's own coordinates, so an 80 by 20 button is hit
// at (40, 10). The tests also use it on edits, to give them the focus before typing.
void click_control(pf::WindowHandle dialog, int id) {
  const pf::WindowHandle control = pf::get_dlg_item(dialog, static_cast<std::uint16_t>(id));
  const pf::Rect r = pf::get_client_rect(control);
  pf::click(control, {r.width() / 2, r.height() / 2});
}

// Adds nothing to StartupTest; the subclass gives these tests a suite name of their own.
class AppFileWindowTest : public StartupTest {};

// Follows one rename from the click in the list to the bytes on disk. The dialog and the refilled
// list are checked while the program runs, the directory entries after it has ended.
TEST_F(AppFileWindowTest, AUserRenamesAFormatInTheApplicationFileWindow) {
  std::vector<std::string> lines;
  std::vector<std::function<void()>> steps = {
      [] { shell::dispatcher_hooks().route_menu_command(1300, 0, false); },
      [&] {
        const pf::WindowHandle window = tool_window();
        // A failed ASSERT returns from this closure alone, not from the test body, so it guards
        // the rest of the step against a zero handle.
        ASSERT_NE(window, 0) << "the window opens on the open application";
        EXPECT_EQ(pf::get_window_text(window), "Application file TEST");
        // The heading fixes the columns the tests cut lines by: two characters for the protection
        // mark, the name from column 2, the type from column 19.
        EXPECT_EQ(pf::get_dlg_item_text(window, 850), "  NAME             TYPE              BLOCKS");
        lines = list_lines(pf::get_dlg_item(window, 1));
        ASSERT_FALSE(lines.empty());
        // 22 characters take in the mark (2), the name padded to 17 and the first three letters of
        // the type: 2 + 17 + 3.
        EXPECT_EQ(lines.front().substr(0, 22), "  ITEMS            fil");
        // The space after the name makes this a match of the whole name; a format called CARDS
        // would not be taken for CARD.
        const auto card = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.substr(2, 5) == "CARD "; });
        ASSERT_NE(card, lines.end());
        click_line(pf::get_dlg_item(window, 1), static_cast<int>(card - lines.begin()));
      },
      [&] {
        const pf::WindowHandle list = pf::get_dlg_item(tool_window(), 1);
        EXPECT_EQ(pf::send_message(list, pf::LB_GETSELCOUNT, 0, 0), 1) << "the click chose one format";
        click_control(tool_window(), 20);
      },
      [&] {
        const pf::WindowHandle names = window_numbered(1310);
        ASSERT_NE(names, 0) << "Rename asks for the new name";
        EXPECT_EQ(pf::get_window_text(names), "Rename formats");
        EXPECT_EQ(pf::get_dlg_item_text(names, 901), "New name for CARD:");
        EXPECT_EQ(pf::get_dlg_item_text(names, 1), "CARD");
        // Selecting from 0 to 0x7FFF covers the whole proposed name, so the typed text replaces
        // CARD instead of being added to it.
        pf::send_message(pf::get_dlg_item(names, 1), pf::EM_SETSEL, 0, pf::make_lparam(0, 0x7FFF));
        pf::type_text("ItemCard");
        pf::press_key(pf::VK_RETURN);
      },
      [&] {
        EXPECT_EQ(window_numbered(1310), 0) << "the dialog closes after the last chosen format";
        const std::vector<std::string> now = list_lines(pf::get_dlg_item(tool_window(), 1));
        EXPECT_NE(std::find_if(now.begin(), now.end(), [](const std::string& l) { return l.substr(2, 9) == "ItemCard "; }),
                  now.end())
            << ::testing::PrintToString(now);
        EXPECT_EQ(shown(), std::vector<std::string>{});
      },
  };
  run_steps(std::move(steps), tool_application());
  const Bytes after = read_bytes(home.file("TEST.DAP"));
  const testing::AppFileReport report = testing::check_appfile(after);
  EXPECT_TRUE(report.ok()) << report.text();
  EXPECT_EQ(entry_named(after, "ItemCard").kind, appfile::kKindWindow);
  // entry_named gives an empty entry for a name it does not find, so kind 0 means the old name is
  // gone from the directory.
  EXPECT_EQ(entry_named(after, "CARD").kind, 0);
}

namespace df = z5::datafile;

// The lookup names no file: it goes by the application open at that moment, so call this from
// inside a step. The first block is the number by which the shell calls below identify a format.
std::uint16_t block_of(const std::string& name) { return appfile::find_format_by_name(name).first_block; }

// The bar position of the menu titled `title`; -1 when the bar has none.
int bar_position(const std::string& title) {
  // The bar is asked for afresh at each call because it changes while the program runs: the tool
  // window brings a menu of its own. Titles are compared with their "&", so callers must include
  // it.
  const pf::MenuHandle bar = shell::menu_bar();
  for (int i = 0; i < pf::get_menu_item_count(bar); ++i)
    if (pf::get_menu_string(bar, static_cast<unsigned>(i), pf::MF_BYPOSITION) == title) return i;
  return -1;
}

// The equality lets a whole popup be compared in one EXPECT_EQ, and the output operator below
// makes a mismatch readable. The operator has to stay in the same namespace as the type for the
// test library to find it.
struct MenuItem {
  std::string text;
  int command = 0;
  bool operator==(const MenuItem&) const = default;
};
std::ostream& operator<<(std::ostream& out, const MenuItem& m) { return out << m.text << " " << m.command; }

// Takes the position that bar_position returns, which must have been checked against -1 first. The
// items keep their order in the menu, so an index here is also the item number for
// click_title_then_item.
std::vector<MenuItem> popup_items(int position) {
  std::vector<MenuItem> out;
  const pf::MenuHandle popup = pf::get_sub_menu(shell::menu_bar(), position);
  for (int i = 0; i < pf::get_menu_item_count(popup); ++i)
    out.push_back({pf::get_menu_string(popup, static_cast<unsigned>(i), pf::MF_BYPOSITION), pf::get_menu_item_id(popup, i)});
  return out;
}

// The edit's whole text replaced by typing (the edit has the focus already).
void replace_edit_text(pf::WindowHandle dialog, int id, const std::string& text) {
  pf::send_message(pf::get_dlg_item(dialog, static_cast<std::uint16_t>(id)), pf::EM_SETSEL, 0, pf::make_lparam(0, 0x7FFF));
  pf::type_text(text);
}

// A control's place in its dialog's client coordinates.
pf::Rect place_in(pf::WindowHandle dialog, int id) {
  // The window rectangle is in screen coordinates. Only its corner is converted; the size is
  // carried over unchanged. A control at screen x 130 in a dialog whose client area starts at 100
  // is at 30.
  const pf::Rect r = pf::get_window_rect(pf::get_dlg_item(dialog, static_cast<std::uint16_t>(id)));
  const pf::Point at = pf::screen_to_client(dialog, {r.left, r.top});
  return pf::Rect::from_size(at.x, at.y, r.width(), r.height());
}

// The average character width of a control's font.
int average_width(pf::WindowHandle control) {
  pf::WindowDc dc(control);
  const auto font = static_cast<pf::GdiHandle>(pf::send_message(control, pf::WM_GETFONT, 0, 0));
  // Text metrics describe the font selected into the device context, so the control's font must go
  // in before measuring. A control that reports font 0 uses the system font, which a fresh context
  // already holds.
  const pf::GdiHandle old = font != 0 ? pf::select_object(dc.dc(), font) : 0;
  pf::TextMetrics metrics;
  pf::get_text_metrics(dc.dc(), metrics);
  // The former font goes back before the context is released at the end of the function, so the
  // control's font is not left selected in it.
  if (old != 0) pf::select_object(dc.dc(), old);
  return metrics.ave_char_width;
}

// The prompt is sized for a text of `characters`, and its field starts half a character after
// it, inside the dialog.
void expect_prompt_fits(pf::WindowHandle dialog, int field, int characters) {
  // A prompt's id is its field's id plus 900: field 10 has prompt 910, field 1 has prompt 901.
  const pf::Rect prompt = place_in(dialog, field + 900);
  const pf::Rect edit = place_in(dialog, field);
  const int w = average_width(pf::get_dlg_item(dialog, static_cast<std::uint16_t>(field + 900)));
  ASSERT_GT(w, 0);
  // With an average width of 8, a prompt of 26 characters must be 26 * 8 + 2 = 210 wide, and the
  // field must start 4 further on. The halving is in whole numbers, so a width of 7 gives a gap of
  // 3.
  EXPECT_EQ(prompt.width(), characters * w + 2) << field;
  EXPECT_EQ(edit.left, prompt.right + w / 2) << field;
  EXPECT_LE(edit.right, pf::get_client_rect(dialog).right) << field;
}

// Slots count from 1 up to and including kWindowSlots, 0 being the lookup's answer for "not
// found". The tool window does not count as a user window: the test below expects false here while
// it is open.
bool user_window_open() {
  for (int slot = 1; slot <= shell::kWindowSlots; ++slot)
    if (shell::is_user_window(slot) && shell::window_table()[slot].open) return true;
  return false;
}

// STARTUP opens the data file, so it is already open when the first step of a test runs. The path
// is placed between quotes in the application's text and must therefore hold no quote itself.
// OTHER, CARD and CODES are there to be installed or made current by the test.
std::string goods_application(const std::string& data_file) {
  return "file GOODS 1\n"
         "  field CODE character 12 index\n"
         "window CARD \"A good\"\n"
         "  entry CODE at 8 8 120 0\n"
         "search CODES \"Codes\"\n"
         "  CODE begins \"G\"\n"
         "menu OTHER \"Other\"\n"
         "  title \"&Other\"\n"
         "    Calculate #1 := 1\n"
         "menu STARTUP \"Start\"\n"
         "  title \"&Work\"\n"
         "    Open data files \"" + data_file + "\"\n";
}

void insert_good(const std::string& code) {
  // Starts from an empty record so that nothing of the good inserted before is carried into this
  // one. The control block is then used between its lock and unlock, and the insert comes after
  // the unlock.
  df::clear_current_record(1);
  df::FileControlBlock* cb = df::lock_file_control_block(1, false);
  ASSERT_NE(cb, nullptr);
  df::store_record_field(*cb, 1, std::vector<std::uint8_t>(code.begin(), code.end()));
  df::unlock_file_control_block(1);
  df::file_entry(1).changed = true;
  // A failure here leaves insert_good but not the step that called it; the comparison of
  // stored_codes after the inserts then shows which code is missing.
  ASSERT_EQ(df::fproc(df::kRecordInsert, 1, df::kAllIndexes), df::kRecordDone);
}

// The codes of file 1 in the order of its code index, as the data file gives them now.
std::vector<std::string> stored_codes() {
  std::vector<std::string> out;
  df::clear_current_record(1);
  // The first pass asks for the first record and later passes for the next, until the file
  // procedure no longer answers "done". The limit of 100 ends the loop even if a damaged index
  // kept leading back to the same records.
  for (int op = df::kRecordFirst; df::fproc(op, 1, 2) == df::kRecordDone && out.size() < 100; op = df::kRecordNext) {
    df::FileControlBlock* cb = df::lock_file_control_block(1, false);
    if (cb == nullptr) break;
    const auto data = df::locate_record_field(*cb, 1).data;
    std::string code(data.begin(), data.end());
    // The code is cut at its first zero byte, so "G1" followed by zeros compares equal to "G1". A
    // code with no zero byte is kept whole, since the search then gives the end and nothing is
    // erased.
    code.erase(std::find(code.begin(), code.end(), '\0'), code.end());
    out.push_back(code);
    df::unlock_file_control_block(1);
  }
  return out;
}

// Builds up running state, checks that it is there, opens the window and checks that it is gone.
// Without the checks beforehand, the zeros found afterwards would prove nothing. Closing is judged
// by reading the records through file 1 again.
TEST_F(AppFileWindowTest, OpeningTheWindowResetsTheRunningApplicationAndClosingItBindsTheDataFileAgain) {
  const std::string data = home.file("GOODS.ZD1");
  z5::testing::write_empty_data_file(data);
  std::vector<std::function<void()>> steps = {
      [] {
        ASSERT_TRUE(df::data_files_open());
        // The codes go in out of order, so reading them back as G1, G2, G3 shows that the order
        // comes from the index and not from the order of insertion.
        for (const char* code : {"G2", "G1", "G3"}) insert_good(code);
        ASSERT_EQ(stored_codes(), (std::vector<std::string>{"G1", "G2", "G3"}));
        // Opens CARD as a user window, so that there is one for the tool window to close.
        ASSERT_TRUE(shell::act_on_format(0, shell::kWindowKind, block_of("CARD")));
      },
      [] {
        ASSERT_TRUE(user_window_open());
        // What a running application leaves behind: a list with lines, another list current,
        // an installed menu, a search and chosen formats, a main file with its current record.
        proc::set_current_list(3);
        ASSERT_TRUE(proc::append_list_line());
        ASSERT_TRUE(proc::append_list_line());
        ASSERT_EQ(proc::list_descriptor(3).line_count, 2);
        ASSERT_NE(shell::install_menu_format(block_of("OTHER")), 0);
        // The search must be the current format before set_current_search can take it up. CARD is
        // made current afterwards, so that formats of more than one kind are chosen when the reset
        // comes.
        shell::set_current_format(shell::kSearchKind, block_of("CODES"));
        ASSERT_TRUE(calc::set_current_search());
        shell::set_current_format(shell::kWindowKind, block_of("CARD"));
        df::set_main_file(1);
        ASSERT_EQ(df::fproc(df::kRecordFirst, 1, 2), df::kRecordDone);
        shell::dispatcher_hooks().route_menu_command(1300, 0, false);
      },
      [] {
        ASSERT_NE(tool_window(), 0);
        EXPECT_FALSE(user_window_open());
        EXPECT_EQ(proc::stack_depth(), 0);
        for (int list = 1; list <= proc::kListTotal; ++list) EXPECT_EQ(proc::list_descriptor(list).line_count, 0) << list;
        // The current list was set to 3 before, so 1 here is the result of the reset.
        EXPECT_EQ(proc::current_list(), 1);
        for (int m = 1; m <= shell::kInstalledMenus; ++m) EXPECT_EQ(shell::installed_menu(m).first_block, 0) << m;
        // Walks the kinds as a run of numbers, so it depends on the constants from kFileFormatKind
        // to kMenuKind being consecutive and in that order.
        for (int kind = shell::kFileFormatKind; kind <= shell::kMenuKind; ++kind) EXPECT_EQ(shell::current_format(kind), 0) << kind;
        EXPECT_FALSE(calc::current_search_installed());
        EXPECT_EQ(df::main_file(), 0);
        EXPECT_EQ(df::file_entry(1).data_file_slot, 0) << "the file is no longer bound to the data file";
        EXPECT_EQ(df::file_entry(1).control_block, nullptr);
        EXPECT_TRUE(df::data_files_open()) << "the data file stays open";
        // Posted, not sent: the close waits in the message queue until this step has returned, and
        // the next step sees its effect.
        pf::post_message(tool_window(), pf::WM_CLOSE, 0, 0);
      },
      [] {
        EXPECT_EQ(tool_window(), 0);
        EXPECT_NE(df::file_entry(1).data_file_slot, 0) << "closing the window binds the data file again";
        // The records are read through file 1, which had no data file slot while the window was
        // open, so the full list shows that the binding works again and that no record was lost.
        EXPECT_EQ(stored_codes(), (std::vector<std::string>{"G1", "G2", "G3"}));
        EXPECT_EQ(shown(), std::vector<std::string>{});
      },
  };
  run_steps(std::move(steps), goods_application(data));
}

// Dialog 1320 through the window's menu: its field takes digits only, a size outside the range
// is refused with the dialog kept open, and a size inside it grows the file and closes it.
TEST_F(AppFileWindowTest, TheSizeDialogTakesANumberInRangeAndGrowsTheFile) {
  // The application is built before the steps are written, because its present size is the lower
  // limit named in the refusal and the base of two of the typed cases.
  const std::string app = application(tool_application());
  const std::uint16_t before = testing::check_appfile(read_bytes(app)).total_blocks;
  const std::string refused = "Valid sizes are between " + std::to_string(before) + " and 64000 blocks";
  struct Typed {
    std::string keys;
    std::string field_after;  // what the field shows once typed
    bool refused;
  };
  // The cases sit right at the limits: 64001 is one above the largest size and before - 1 one
  // below the smallest. For a file of 80 blocks they would be 79, refused, and 100, accepted. The
  // accepted case must stay last, since it closes the dialog the other cases type into.
  const std::vector<Typed> typed = {
      {"12ab", "12", true},  // letters never reach the field; 12 is below the present size
      {"64001", "64001", true},
      {std::to_string(before - 1), std::to_string(before - 1), true},
      {std::to_string(before + 20), std::to_string(before + 20), false},
  };
  std::size_t next = 0;
  std::vector<std::function<void()>> steps = {
      [] { shell::dispatcher_hooks().route_menu_command(1300, 0, false); },
      [&] {
        const int position = bar_position("&Application file");
        ASSERT_GE(position, 0);
        // Item 1 is the second command of the menu, the change of size.
        click_title_then_item(position, 1);
      },
  };
  for (std::size_t k = 0; k < typed.size(); ++k) {
    // Four steps are added for each case: focus, type, confirm, check. The case number is captured
    // by value because the loop has ended by the time the steps run; the other locals are captured
    // by reference and outlive the run.
    steps.push_back([&, k] {
      const pf::WindowHandle dialog = window_numbered(1320);
      ASSERT_NE(dialog, 0) << "case " << k;
      // The opening state can be seen in the first case alone. After that the field holds what the
      // refused case before it typed.
      if (k == 0) {
        EXPECT_EQ(pf::get_window_text(dialog), "Change application file size");
        EXPECT_EQ(pf::get_dlg_item_text(dialog, 10), std::to_string(before));
        EXPECT_EQ(pf::get_dlg_item_text(dialog, 910), "Application size (blocks):");
        expect_prompt_fits(dialog, 10, static_cast<int>(std::string("Application size (blocks):").size()));
      }
      click_control(dialog, 10);
    });
    steps.push_back([&, k] { replace_edit_text(window_numbered(1320), 10, typed[k].keys); });
    steps.push_back([&, k] {
      EXPECT_EQ(pf::get_dlg_item_text(window_numbered(1320), 10), typed[k].field_after) << typed[k].keys;
      // Remembers how many messages there were before Ok, so that the next step can look at the
      // new ones by themselves.
      next = pf::message_box_log().size();
      // Ok by Enter and, the last time, by a click on its button.
      if (k + 1 < typed.size())
        pf::press_key(pf::VK_RETURN);
      else
        click_control(window_numbered(1320), 254);
    });
    steps.push_back([&, k] {
      const std::vector<std::string> now = shown();
      // Keeps the messages added since the count was taken. In the second case one message is
      // already there, so the copy starts at index 1 and holds just the new refusal. The minimum
      // keeps the start within the list should it be shorter than the remembered count.
      const std::vector<std::string> told(now.begin() + static_cast<std::ptrdiff_t>(std::min(next, now.size())), now.end());
      if (typed[k].refused) {
        EXPECT_EQ(told, std::vector<std::string>{refused}) << typed[k].keys;
        EXPECT_NE(window_numbered(1320), 0) << "the dialog stays after " << typed[k].keys;
      } else {
        EXPECT_EQ(told, std::vector<std::string>{}) << typed[k].keys;
        EXPECT_EQ(window_numbered(1320), 0) << "the dialog closes after " << typed[k].keys;
      }
    });
  }
  run_steps_on(std::move(steps), app);
  const Bytes after = read_bytes(app);
  const testing::AppFileReport report = testing::check_appfile(after);
  EXPECT_TRUE(report.ok()) << report.text();
  EXPECT_EQ(report.total_blocks, before + 20);
  // The checker's block count and the length on disk must agree, so the added blocks are really in
  // the file and no part of a block trails behind them.
  EXPECT_EQ(after.size(), std::size_t{report.total_blocks} * appfile::kBlockSize);
}

// The window's own menu: its four commands in order, the free-block check telling the count
// the checker finds, the lock refused at its question, and the printed list.
TEST_F(AppFileWindowTest, TheWindowsMenuChecksTheFileAsksBeforeLockingAndPrintsTheList) {
  const std::string app = application(tool_application());
  // Taken before the run, so the free count the program reports, and later prints, is compared
  // with one found by the checker and not by the program itself.
  const testing::AppFileReport sound = testing::check_appfile(read_bytes(app));
  const std::string listing = home.file("LISTING.PRN");
  // Set in the second step and read by later ones through the reference, which is why it lives
  // outside the closures.
  int position = -1;
  std::vector<std::function<void()>> steps = {
      [] { shell::dispatcher_hooks().route_menu_command(1300, 0, false); },
      [&] {
        position = bar_position("&Application file");
        ASSERT_GE(position, 0) << "the window brings its own menu";
        // The popup's order is not the order of the command numbers: 3304 stands before 3303. The
        // clicks below go by position, so 0 checks the blocks, 2 locks and 3 prints.
        const std::vector<MenuItem> expected = {{"&Check free blocks", 3301},
                                                {"Change &application file size", 3302},
                                                {"&Lock application file", 3304},
                                                {"&Print format list", 3303}};
        EXPECT_EQ(popup_items(position), expected);
        // The answer has to be waiting before the click, because the click brings up the question
        // that takes it.
        pf::queue_message_box_answer(pf::MessageBoxAnswer::press(kYes));
        click_title_then_item(position, 0);
      },
      [&] {
        const std::vector<std::string> expected = {"Check the application file free blocks ?",
                                                   "Checking complete. There are " + std::to_string(sound.free_count) + " free blocks"};
        EXPECT_EQ(shown(), expected);
        // Emptied so that the next step finds in the log only what the lock command shows.
        pf::clear_message_box_log();
        pf::queue_message_box_answer(pf::MessageBoxAnswer::press(kNo));
        click_title_then_item(position, 2);
      },
      [&] {
        ASSERT_EQ(shown().size(), 1u);
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // message begins with these words.
        EXPECT_EQ(shown()[0].rfind("A locked application cannot be unlocked", 0), 0u) << shown()[0];
        // Read from block 1 of the file on disk, not from the program's memory, so it shows that
        // nothing was written after the answer No.
        EXPECT_EQ(settings_block(read_bytes(home.file("TEST.DAP")))[appfile::kSetRuntime], 0) << "No locks nothing";
        EXPECT_NE(tool_window(), 0);
        pf::clear_message_box_log();
        // The output file, the page size and the destination must all be set before the print
        // command is chosen, since the listing goes to whatever is in force at that moment.
        ASSERT_TRUE(support::open_file_slot(support::kOutputSlot, listing, support::SlotOpen::kCreate, support::DosAccess::kReadWrite));
        reports::report_globals().file_page_size = reports::TextPageSize::make(66, false, 80);
        reports::set_report_destination(calc::kDestinationFile);
        click_title_then_item(position, 3);
      },
      [&] {
        // The listing is closed here, before the test reads it back from disk after the run.
        support::close_file_slot(support::kOutputSlot);
        EXPECT_EQ(shown(), std::vector<std::string>{});
      },
  };
  run_steps_on(std::move(steps), app);
  const Bytes after = read_bytes(app);
  const testing::AppFileReport report = testing::check_appfile(after);
  EXPECT_TRUE(report.ok()) << report.text();
  // Checking, a refused lock and printing must leave the use of blocks as it was.
  EXPECT_EQ(report.free_count, sound.free_count);
  const Bytes printed = read_bytes(listing);
  const std::string text(printed.begin(), printed.end());
  EXPECT_NE(text.find("APPLICATION FILE TEST AS AT "), std::string::npos) << text;
  EXPECT_NE(text.find("  CARD             window"), std::string::npos) << text;
  EXPECT_NE(text.find("Total disk blocks available          = " + std::to_string(sound.free_count)), std::string::npos) << text;
}

// Dialog 1330: the open file itself refused, an overwriting copy, then a copy under a new
// name through the names dialog, both into a second application file.
TEST_F(AppFileWindowTest, TheCopyDialogCopiesIntoAnotherApplicationOverwritingOrUnderANewName) {
  // The second application has neither CARD nor LIST, so finding either in it afterwards can only
  // come from the copies made here.
  const std::string dest = application(
      "file ITEMS 1\n"
      "  field NAME character 20\n"
      "menu STARTUP \"Start\"\n"
      "  title \"&Work\"\n"
      "    Calculate #1 := 1\n",
      "DEST.DAP");
  auto choose = [](const std::string& name) {
    const pf::WindowHandle list = pf::get_dlg_item(tool_window(), 1);
    const std::vector<std::string> lines = list_lines(list);
    // Index -1 addresses all lines, so this clears the selection. It is needed because a click
    // adds to what is already chosen; without it the format of the earlier copy could be copied
    // again.
    pf::send_message(list, pf::LB_SETSEL, 0, -1);
    const auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.substr(2, name.size() + 1) == name + " "; });
    ASSERT_NE(at, lines.end()) << name;
    click_line(list, static_cast<int>(at - lines.begin()));
  };
  std::vector<std::function<void()>> steps = {
      [] { shell::dispatcher_hooks().route_menu_command(1300, 0, false); },
      [&] { choose("CARD"); },
      [] { click_control(tool_window(), 23); },
      [&] {
        const pf::WindowHandle dialog = window_numbered(1330);
        ASSERT_NE(dialog, 0);
        EXPECT_EQ(pf::get_window_text(dialog), "Select copy mode and destination");
        EXPECT_EQ(pf::get_dlg_item_text(dialog, 910), "Name:");
        expect_prompt_fits(dialog, 10, 5);
        // Button 30 is the mode that asks for a name, 31 the one that overwrites. Asking is what
        // the dialog starts with.
        EXPECT_TRUE(pf::is_dlg_button_checked(dialog, 30));
        EXPECT_FALSE(pf::is_dlg_button_checked(dialog, 31));
        EXPECT_EQ(pf::get_dlg_item_text(dialog, 10), "");
        click_control(dialog, 10);
      },
      [&] {
        // A pattern lists the matching files of its folder and empties the edit.
        replace_edit_text(window_numbered(1330), 10, home.path().string() + "/*.DAP");
        pf::press_key(pf::VK_RETURN);
      },
      [&] {
        const pf::WindowHandle dialog = window_numbered(1330);
        ASSERT_NE(dialog, 0);
        EXPECT_EQ(pf::get_dlg_item_text(dialog, 10), "");
        const std::vector<std::string> files = list_lines(pf::get_dlg_item(dialog, 20));
        EXPECT_NE(std::find(files.begin(), files.end(), "DEST.DAP"), files.end()) << ::testing::PrintToString(files);
        EXPECT_NE(std::find(files.begin(), files.end(), "TEST.DAP"), files.end()) << ::testing::PrintToString(files);
        replace_edit_text(dialog, 10, "TEST.DAP");
        pf::press_key(pf::VK_RETURN);
      },
      [&] {
        EXPECT_EQ(shown(), std::vector<std::string>{"Use Duplicate to copy to the current application"});
        pf::clear_message_box_log();
        const pf::WindowHandle dialog = window_numbered(1330);
        ASSERT_NE(dialog, 0) << "the dialog stays after a refusal";
        // Overwriting is chosen after the refusal, in the same dialog, so this also shows that the
        // dialog can still be used once it has refused a file.
        click_control(dialog, 31);
        const pf::WindowHandle list = pf::get_dlg_item(dialog, 20);
        const std::vector<std::string> files = list_lines(list);
        const auto at = std::find(files.begin(), files.end(), "DEST.DAP");
        ASSERT_NE(at, files.end());
        // A single click just fills the edit; the dialog waits for Enter in the next step.
        click_line(list, static_cast<int>(at - files.begin()));
      },
      [&] {
        EXPECT_EQ(pf::get_dlg_item_text(window_numbered(1330), 10), "DEST.DAP") << "a file chosen in the list goes into the edit";
        pf::press_key(pf::VK_RETURN);
      },
      [&] {
        EXPECT_EQ(window_numbered(1330), 0) << "an overwriting copy closes the dialog";
        EXPECT_EQ(shown(), std::vector<std::string>{});
        choose("LIST");
      },
      [] { click_control(tool_window(), 23); },
      [&] {
        const pf::WindowHandle dialog = window_numbered(1330);
        ASSERT_NE(dialog, 0);
        // The dialog was closed and opened again in between, so both the mode and the destination
        // outlast it.
        EXPECT_TRUE(pf::is_dlg_button_checked(dialog, 31)) << "the copy mode stays as it was chosen";
        EXPECT_NE(pf::get_dlg_item_text(dialog, 10).find("DEST.DAP"), std::string::npos) << "the destination stays chosen";
        click_control(dialog, 30);
      },
      [] {
        EXPECT_TRUE(pf::is_dlg_button_checked(window_numbered(1330), 30));
        click_control(window_numbered(1330), 254);
      },
      [&] {
        const pf::WindowHandle names = window_numbered(1312);
        ASSERT_NE(names, 0) << "prompt mode asks for the new name";
        EXPECT_EQ(pf::get_window_text(names), "Copy formats");
        // This text takes 17 + 4 + 1 = 22 characters, yet the prompt is expected to be 33 wide,
        // because its size does not follow the name being shown.
        EXPECT_EQ(pf::get_dlg_item_text(names, 901), "Name for copy of LIST:");
        // Sized once for the longest name: "Name for copy of " and 15 characters and ":".
        expect_prompt_fits(names, 1, 17 + 15 + 1);
        pf::send_message(pf::get_dlg_item(names, 1), pf::EM_SETSEL, 0, pf::make_lparam(0, 0x7FFF));
        pf::type_text("LIST2");
        pf::press_key(pf::VK_RETURN);
      },
      [&] {
        EXPECT_EQ(window_numbered(1312), 0);
        EXPECT_EQ(window_numbered(1330), 0) << "the copy dialog closes with the names dialog";
        EXPECT_EQ(shown(), std::vector<std::string>{});
      },
  };
  run_steps(std::move(steps), tool_application());
  const Bytes copied = read_bytes(dest);
  const testing::AppFileReport report = testing::check_appfile(copied);
  EXPECT_TRUE(report.ok()) << report.text();
  EXPECT_EQ(entry_named(copied, "CARD").kind, appfile::kKindWindow);
  EXPECT_EQ(entry_named(copied, "LIST2").kind, appfile::kKindReport);
  // The report arrived under the typed name alone; the destination has no entry under its name in
  // the source.
  EXPECT_EQ(entry_named(copied, "LIST").kind, 0);
  EXPECT_APPFILE_VALID(read_bytes(home.file("TEST.DAP")));
}

// Resized, the window keeps the list and heading ending 90 units and the buttons starting 84
// units before its right edge, the list ending 12 and the note starting 10 units above its
// bottom (a unit a quarter of the character width across, an eighth of its height down).
TEST_F(AppFileWindowTest, TheWindowLaysItsControlsOutAgainWhenResized) {
  struct Size {
    int width, height;
  };
  // The sizes go down and then up again, so a layout that merely shifted controls, or that could
  // grow but not shrink, would miss the expected edges.
  const std::vector<Size> sizes = {{700, 500}, {420, 260}, {900, 640}};
  std::vector<std::function<void()>> steps = {[] { shell::dispatcher_hooks().route_menu_command(1300, 0, false); }};
  for (const Size size : sizes) {
    steps.push_back([size] {
      const pf::WindowHandle window = tool_window();
      ASSERT_NE(window, 0);
      const pf::Rect outer = pf::get_window_rect(window);
      // The window's corner is turned into its parent's client coordinates and handed back to
      // move_window, so that only the size changes and the window stays where it was.
      const pf::Point at = pf::screen_to_client(pf::get_parent(window), {outer.left, outer.top});
      pf::move_window(window, at.x, at.y, size.width, size.height, true);
    });
    steps.push_back([size] {
      const pf::WindowHandle window = tool_window();
      const pf::Rect client = pf::get_client_rect(window);
      // For a cell 8 wide and 16 high, 90 units across are 8 * 90 / 4 = 180 pixels, 84 are 168,
      // and 12 and 10 units down are 24 and 20. Multiplying comes first: for a width of 7, 7 * 90
      // / 4 is 157, while 7 / 4 * 90 would give 90.
      const int w = controls::display_cell().width, h = controls::display_cell().height;
      auto place = [&](int id) {
        const pf::Rect r = pf::get_window_rect(pf::get_dlg_item(window, static_cast<std::uint16_t>(id)));
        const pf::Point p = pf::screen_to_client(window, {r.left, r.top});
        return pf::Rect::from_size(p.x, p.y, r.width(), r.height());
      };
      const std::string where = std::to_string(size.width) + "x" + std::to_string(size.height);
      EXPECT_EQ(place(1).right, client.width() - w * 90 / 4) << where;
      EXPECT_EQ(place(1).bottom, client.height() - h * 12 / 8) << where;
      EXPECT_EQ(place(850).right, client.width() - w * 90 / 4) << where;
      EXPECT_EQ(place(901).top, client.height() - h * 10 / 8) << where;
      // The ids from 20 to 24 are the window's buttons, which share one left edge: Rename, Delete,
      // Duplicate, Copy and Protect.
      for (int id = 20; id <= 24; ++id) EXPECT_EQ(place(id).left, client.width() - w * 84 / 4) << where << " button " << id;
      // Matters most at the smallest height, 260, where the last button comes closest to the note
      // below.
      EXPECT_LT(place(24).bottom, place(901).top) << where;
    });
  }
  run_steps(std::move(steps), tool_application());
}

// The names dialog walks the chosen formats in list order: Cancel skips one, a name in use
// keeps it on the format with a message, a name holding "#" is refused when its turn comes.
TEST_F(AppFileWindowTest, TheRenameDialogWalksTheChosenFormatsSkippingOnCancel) {
  std::vector<std::string> chosen;
  std::vector<std::function<void()>> steps = {
      [] { shell::dispatcher_hooks().route_menu_command(1300, 0, false); },
      [&] {
        const pf::WindowHandle list = pf::get_dlg_item(tool_window(), 1);
        const std::vector<std::string> lines = list_lines(list);
        // The font table is clicked first but sits last in the list. That the dialog begins with
        // CARD shows that the formats are taken in list order, not in the order of the clicks.
        for (const std::string name : {"#WFONTS", "CARD", "LIST"}) {
          const auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.substr(2, name.size() + 1) == name + " "; });
          ASSERT_NE(at, lines.end()) << name;
          click_line(list, static_cast<int>(at - lines.begin()));
        }
      },
      [] {
        EXPECT_EQ(pf::send_message(pf::get_dlg_item(tool_window(), 1), pf::LB_GETSELCOUNT, 0, 0), 3);
        click_control(tool_window(), 20);
      },
      [] {
        const pf::WindowHandle names = window_numbered(1310);
        ASSERT_NE(names, 0);
        EXPECT_EQ(pf::get_dlg_item_text(names, 1), "CARD");
        // Control 255 is Cancel and 254 is Ok in this dialog. CARD must come out of the run under
        // its old name.
        click_control(names, 255);
      },
      [] {
        const pf::WindowHandle names = window_numbered(1310);
        ASSERT_NE(names, 0) << "Cancel skips one format and goes on";
        EXPECT_EQ(pf::get_dlg_item_text(names, 901), "New name for LIST:");
        // NAMED belongs to the search in the same application, so the refusal shows that a name
        // must be free among formats of other kinds too.
        replace_edit_text(names, 1, "NAMED");
        click_control(names, 254);
      },
      [] {
        EXPECT_EQ(shown(), std::vector<std::string>{"That name is already in use"});
        pf::clear_message_box_log();
        const pf::WindowHandle names = window_numbered(1310);
        ASSERT_NE(names, 0) << "the dialog stays on the format";
        EXPECT_EQ(pf::get_dlg_item_text(names, 901), "New name for LIST:");
        replace_edit_text(names, 1, "Listing");
        click_control(names, 254);
      },
      [] {
        // The font table comes last in the list, and its name holds "#".
        EXPECT_EQ(shown(), std::vector<std::string>{"#WFONTS cannot be renamed"});
        EXPECT_EQ(window_numbered(1310), 0) << "the dialog closes after the last chosen format";
      },
  };
  run_steps(std::move(steps), tool_application());
  const Bytes after = read_bytes(home.file("TEST.DAP"));
  EXPECT_APPFILE_VALID(after);
  EXPECT_EQ(entry_named(after, "CARD").kind, appfile::kKindWindow) << "skipped";
  EXPECT_EQ(entry_named(after, "Listing").kind, appfile::kKindReport);
  EXPECT_EQ(entry_named(after, "LIST").kind, 0);
  // The refused name still belongs to the search: the attempt to give it to the report changed
  // nothing.
  EXPECT_EQ(entry_named(after, "NAMED").kind, appfile::kKindSearch);
}

// The copy dialog's list moves through folders: a folder chosen puts its pattern into the edit,
// Ok lists what it holds, and a double click on a file acts as Ok.
TEST_F(AppFileWindowTest, TheCopyDialogsListOpensAFolderAndADoubleClickChoosesTheFile) {
  // The folder must exist before the application is built inside it, and it is also what the
  // dialog's list later shows as [APPS].
  std::filesystem::create_directory(home.path() / "APPS");
  const std::string dest = application(
      "file ITEMS 1\n"
      "  field NAME character 20\n"
      "menu STARTUP \"Start\"\n"
      "  title \"&Work\"\n"
      "    Calculate #1 := 1\n",
      "APPS/OTHER.DAP");
  // Compares whole lines, as this list holds bare file names and bracketed folders without mark or
  // type columns. The answer -1 for a missing line is used below to prove that a file is not
  // listed.
  auto line_of = [](pf::WindowHandle list, const std::string& text) {
    const std::vector<std::string> lines = list_lines(list);
    const auto at = std::find(lines.begin(), lines.end(), text);
    return at == lines.end() ? -1 : static_cast<int>(at - lines.begin());
  };
  std::vector<std::function<void()>> steps = {
      [] { shell::dispatcher_hooks().route_menu_command(1300, 0, false); },
      [] {
        const pf::WindowHandle list = pf::get_dlg_item(tool_window(), 1);
        const std::vector<std::string> lines = list_lines(list);
        const auto at = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.substr(2, 5) == "CARD "; });
        ASSERT_NE(at, lines.end());
        click_line(list, static_cast<int>(at - lines.begin()));
      },
      [] { click_control(tool_window(), 23); },
      [] { click_control(window_numbered(1330), 10); },
      [&] {
        replace_edit_text(window_numbered(1330), 10, home.path().string() + "/*.DAP");
        pf::press_key(pf::VK_RETURN);
      },
      [&] {
        const pf::WindowHandle list = pf::get_dlg_item(window_numbered(1330), 20);
        const int folder = line_of(list, "[APPS]");
        ASSERT_GE(folder, 0) << ::testing::PrintToString(list_lines(list));
        click_line(list, folder);
      },
      [&] {
        const std::string pattern = pf::get_dlg_item_text(window_numbered(1330), 10);
        EXPECT_NE(pattern.find("APPS"), std::string::npos) << pattern;
        // Compares the last five characters, the length of "*.DAP". The size is tested first
        // because subtracting 5 from a smaller unsigned length would wrap round to a huge
        // position, and substr would throw.
        EXPECT_EQ(pattern.substr(pattern.size() >= 5 ? pattern.size() - 5 : 0), "*.DAP") << pattern;
        pf::press_key(pf::VK_RETURN);
      },
      [&] {
        const pf::WindowHandle dialog = window_numbered(1330);
        EXPECT_EQ(pf::get_dlg_item_text(dialog, 10), "");
        const pf::WindowHandle list = pf::get_dlg_item(dialog, 20);
        // TEST.DAP lies in the folder above, so its absence shows that the list was filled anew
        // and not added to.
        EXPECT_LT(line_of(list, "TEST.DAP"), 0) << "the list shows the folder's own files";
        const int file = line_of(list, "OTHER.DAP");
        ASSERT_GE(file, 0) << ::testing::PrintToString(list_lines(list));
        const int height = pf::detail::item_height_for_font(static_cast<std::uint16_t>(pf::send_message(list, pf::WM_GETFONT, 0, 0)));
        // Aimed at the middle of the line, as click_line does, but as a double click, which has to
        // stand in for both choosing the file and pressing Ok.
        pf::double_click(list, {6, file * height + height / 2});
      },
      [] {
        const pf::WindowHandle names = window_numbered(1312);
        ASSERT_NE(names, 0) << "the double click chose the destination";
        // The name proposed is the format's own. The destination has no CARD, so Enter can accept
        // it unchanged.
        EXPECT_EQ(pf::get_dlg_item_text(names, 1), "CARD");
        pf::press_key(pf::VK_RETURN);
      },
      [] {
        EXPECT_EQ(window_numbered(1312), 0);
        EXPECT_EQ(window_numbered(1330), 0);
        EXPECT_EQ(shown(), std::vector<std::string>{});
      },
  };
  run_steps(std::move(steps), tool_application());
  const Bytes copied = read_bytes(dest);
  EXPECT_APPFILE_VALID(copied);
  EXPECT_EQ(entry_named(copied, "CARD").kind, appfile::kKindWindow);
}

// Protect and Delete through the window's buttons, each after its question: protected formats
// show their mark, Duplicate leaves them out with a message, Delete refuses them and takes the
// others.
TEST_F(AppFileWindowTest, TheButtonsProtectAndDeleteAfterTheirQuestions) {
  // Makes the named formats the whole selection: it clears what was chosen, then clicks the lines
  // one by one, each click adding its line.
  auto choose = [](std::vector<std::string> names) {
    const pf::WindowHandle list = pf::get_dlg_item(tool_window(), 1);
    pf::send_message(list, pf::LB_SETSEL, 0, -1);
    const std::vector<std::string> lines = list_lines(list);
    for (const std::string& name : names) {
      const auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.substr(2, name.size() + 1) == name + " "; });
      ASSERT_NE(at, lines.end()) << name;
      click_line(list, static_cast<int>(at - lines.begin()));
    }
  };
  // Gives an empty string when no line has the name. Cutting the mark from that gives an empty
  // string too, so a missing format fails the comparison instead of throwing.
  auto line_named = [](const std::string& name) {
    for (const std::string& l : list_lines(pf::get_dlg_item(tool_window(), 1)))
      if (l.substr(2, name.size() + 1) == name + " ") return l;
    return std::string();
  };
  std::vector<std::function<void()>> steps = {
      [] { shell::dispatcher_hooks().route_menu_command(1300, 0, false); },
      [&] { choose({"LONGMENU", "NAMED"}); },
      [] {
        pf::queue_message_box_answer(pf::MessageBoxAnswer::press(kNo));
        click_control(tool_window(), 24);
      },
      [&] {
        EXPECT_EQ(shown(), std::vector<std::string>{"Protection cannot be reversed\nProtect 2 format(s) ?"});
        // Two blanks in the mark columns mean unprotected; a protected format shows a blank and a
        // star there.
        EXPECT_EQ(line_named("NAMED").substr(0, 2), "  ") << "No protects nothing";
        pf::clear_message_box_log();
        pf::queue_message_box_answer(pf::MessageBoxAnswer::press(kYes));
        // Nothing is chosen anew before this click, so it relies on the two formats still being
        // selected after the answer No.
        click_control(tool_window(), 24);
      },
      [&] {
        EXPECT_EQ(line_named("LONGMENU").substr(0, 2), " *");
        EXPECT_EQ(line_named("NAMED").substr(0, 2), " *");
        EXPECT_EQ(line_named("CARD").substr(0, 2), "  ");
        pf::clear_message_box_log();
        choose({"NAMED"});
      },
      [] { click_control(tool_window(), 22); },
      [] {
        EXPECT_EQ(shown(), std::vector<std::string>{"Protected formats cannot be included"});
        EXPECT_EQ(window_numbered(1311), 0) << "nothing is left to duplicate";
        EXPECT_EQ(pf::send_message(pf::get_dlg_item(tool_window(), 1), pf::LB_GETSELCOUNT, 0, 0), 0) << "the protected line is deselected";
        pf::clear_message_box_log();
      },
      [&] { choose({"LONGMENU", "CARD"}); },
      [] {
        pf::queue_message_box_answer(pf::MessageBoxAnswer::press(kYes));
        click_control(tool_window(), 21);
      },
      [&] {
        // The question counts both chosen formats; the protected one is reported afterwards, once
        // the answer is Yes.
        const std::vector<std::string> expected = {"Delete 2 format(s). Are you sure ?", "LONGMENU is protected from alteration"};
        EXPECT_EQ(shown(), expected);
        EXPECT_EQ(line_named("CARD"), "") << "the list is filled again without it";
        EXPECT_NE(line_named("LONGMENU"), "") << "a protected format is never deleted";
      },
  };
  run_steps(std::move(steps), tool_application());
  const Bytes after = read_bytes(home.file("TEST.DAP"));
  const testing::AppFileReport report = testing::check_appfile(after);
  EXPECT_TRUE(report.ok()) << report.text();
  EXPECT_EQ(entry_named(after, "CARD").kind, 0);
  EXPECT_EQ(entry_named(after, "LONGMENU").kind, appfile::kKindMenu);
  // The stamp in the directory entry is what the test goes by on disk: a protected format is
  // expected to have 0 there.
  EXPECT_EQ(entry_named(after, "NAMED").stamp, 0) << "protected for good";
}

}  // namespace
}  // namespace z5::tools::test
