// The About box, the start-up box, the Run dialog and Exchanging Data Options, through the whole
// program on the virtual clock as a user meets them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lang/calc/channel_settings.h"
#include "platform/ui/dialog.h"
#include "platform/ui/test_driver.h"
#include "platform/os/clock.h"
#include "platform/ui/edit.h"
#include "shell/app/system_dialogs.h"
#include "shell/controls/picture_control.h"
#include "shell/controls/pictures.h"
#include "tests/shell/app/startup_fixture.h"

namespace z5::shell::test {
namespace {

// Plays a user at the dialogs: run_steps runs one step each time the program settles, so one step
// opens a dialog and the next finds it by its number. Steps copy what they see into locals, which
// are mostly checked after the program has closed, when the windows are gone. Tests that run the
// program more than once call fresh_program in between, so that no state from one run reaches the
// next, while the files in the temporary home stay.
constexpr const char* kApp =
    "menu STARTUP \"Start\"\n"
    "  title \"&Start\"\n"
    "    Calculate #1 := 1\n";

// Zero-based place of the File title on the menu bar, used both to fetch its popup and to click
// it.
constexpr int kFileTitle = 0;

// The dialog of a window number that is open now, 0 when none.
pf::WindowHandle open_dialog(WindowNumber number) {
  // Only visible top-level windows count, so a dialog that is hidden but not destroyed reads as
  // closed.
  for (const auto& w : pf::list_windows())
    if (w.depth == 0 && w.visible && dialog_number(w.hwnd) == number) return w.hwnd;
  return 0;
}

int menu_line_count(pf::MenuHandle popup) { return pf::get_menu_item_count(popup); }

std::string menu_line_text(pf::MenuHandle popup, int position) {
  return pf::get_menu_string(popup, static_cast<unsigned>(position), pf::MF_BYPOSITION);
}

// The match is exact, so the caller must give the ampersand and the dots too, as in "&Run...". The
// first match wins, and -1 means there is no such line.
int position_of(pf::MenuHandle popup, const std::string& text) {
  for (int i = 0; i < menu_line_count(popup); ++i)
    if (menu_line_text(popup, i) == text) return i;
  return -1;
}

class SystemDialogsTest : public StartupTest {
 protected:
  // Repeats the fixture's TearDown and SetUp in the same order, but does not write an empty
  // settings file again: the one in `home` stays as the last run left it.
  void fresh_program() {
    pf::stop_test_driver();
    reset_whole_program();
    pf::set_zelpa_home_override(home.path().string());
    pf::start_test_driver();
  }
  // Replaces the whole file. Binary mode keeps the \r\n of the text as written.
  void write_win_ini(const std::string& text) { std::ofstream(home.file("WIN.INI"), std::ios::binary) << text; }
  void screenshot(const std::string& name) { EXPECT_TRUE(pf::save_screen(home.file(name))) << name; }
  // A click on the line of the File menu that reads `text`.
  void click_file_line(const std::string& text) {
    // The menu exists only while the program runs, so this must be called from a step. It merely
    // queues the clicks, the one on the item 10 ms after the one on the title, so the dialog is
    // there for the next step and not for the rest of this one.
    const int line = position_of(pf::get_sub_menu(menu_bar(), kFileTitle), text);
    ASSERT_GE(line, 0) << text;
    click_title_then_item(kFileTitle, line);
  }
};

TEST_F(SystemDialogsTest, TheAboutBoxShowsTheVersionAndThePictureAndClosesOnAClick) {
  std::string version;
  std::vector<std::uint8_t> picture;
  // Starts at the value the check below rejects, so a step that never ran cannot pass for a closed
  // box. The other tests choose their starting values the same way.
  bool open_after_click = true;
  run_steps({[&] { click_file_line("About &Zelpa 5..."); },
             [&] {
               const pf::WindowHandle box = open_dialog(10);
               // A failed ASSERT leaves only this step; the later steps still run and the program
               // still gets closed.
               ASSERT_NE(box, 0);
               version = pf::get_dlg_item_text(box, 121);
               // A control without a picture gives an empty vector, which the size check after the
               // run turns into a failure before byte 1 is read.
               picture = controls::picture_control_bytes(pf::get_dlg_item(box, 100)).value_or(std::vector<std::uint8_t>{});
               screenshot("about-box.png");
               pf::click(box, {2, 2});
             },
             [&] { open_after_click = open_dialog(10) != 0; }},
            kApp);
  // The program always runs as the run-time edition.
  EXPECT_EQ(version, "Version 1.20R");
  ASSERT_GE(picture.size(), controls::kShortestPicture);
  EXPECT_EQ(picture[1], controls::kDibPicture);
  EXPECT_EQ(controls::check_picture(picture).state, controls::PictureState::drawable);
  EXPECT_EQ(controls::picture_size(picture), (std::optional<pf::Size>{pf::Size{72, 48}}));
  EXPECT_FALSE(open_after_click);
}

TEST_F(SystemDialogsTest, TheAboutBoxClosesByItselfAfterEightSeconds) {
  bool open_before = false, open_after = true;
  run_steps({[&] { click_file_line("About &Zelpa 5..."); },
             [&] {
               ASSERT_NE(open_dialog(10), 0);
               // Each look wakes the loop, or it would wait for ever with nothing to come.
               pf::schedule_input(7900, [&] {
                 open_before = open_dialog(10) != 0;
                 pf::post_message(main_window(), pf::WM_NULL, 0, 0);
               });
               // The two looks lie 100 ms on either side of the eight seconds. While one is still
               // scheduled, run_steps holds back both its next step and the close, so the program
               // cannot end before the second look.
               pf::schedule_input(8100, [&] {
                 open_after = open_dialog(10) != 0;
                 pf::post_message(main_window(), pf::WM_NULL, 0, 0);
               });
             },
             [] {}},
            kApp);
  EXPECT_TRUE(open_before);
  EXPECT_FALSE(open_after);
}

// The start-up box comes before the start-up procedure and holds it until it closes: after
// eight seconds, or at once on a click; a program that nobody watches does not wait for it.
TEST_F(SystemDialogsTest, TheStartupBoxHoldsTheStartupUntilItClosesOrIsClicked) {
  // The time of settling must be at least settles_from and less than settles_before. For the
  // clicked row the click comes at 1000 ms, so settling at 1099 passes and at 1100 fails.
  struct Row {
    const char* name;
    bool click_at_one_second;
    bool end_when_settled;
    std::uint64_t settles_from;  // virtual ms since the start
    std::uint64_t settles_before;
  } rows[] = {
      {"left alone", false, false, 8000, 8100},
      {"clicked", true, false, 1000, 1100},
      {"nobody watches", false, true, 0, 100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The row before left #1 at 1, and this row needs it back at 0 to show that the procedure has
    // not run yet.
    fresh_program();
    const std::string app = application(kApp);
    std::vector<std::string> versions;
    // Neither 0 nor 1, so a box that was never created is told apart from one created before or
    // after the procedure.
    double procedure_ran_with_box_open = -1;
    auto& hooks = dispatcher_hooks();
    // Wraps the program's own handler and returns its answer unchanged, so the box behaves as
    // usual. The handler goes first, so the version is read after the created event has been dealt
    // with. If #1 is still 0 at that moment, the box came before the procedure.
    hooks.system_dialog_window_message = [&](WindowNumber n, EventKind kind, EventRecord& r) {
      const int answer = system_dialog_window_message(n, kind, r);
      if (n == 11 && kind == EventKind::created) {
        versions.push_back(pf::get_dlg_item_text(static_cast<pf::WindowHandle>(r.window), 121));
        procedure_ran_with_box_open = variable();
      }
      return answer;
    };
    const std::uint64_t start = pf::monotonic_ms();
    // Scheduled before the program starts, because the box holds up the start and no step could
    // run in time to click it.
    if (row.click_at_one_second)
      pf::schedule_input(1000, [] {
        const pf::WindowHandle box = open_dialog(11);
        ASSERT_NE(box, 0);
        pf::click(box, {2, 2});
      });
    std::uint64_t settled_at = 0;
    double seen = 0;
    bool box_at_settle = true;
    auto at_settle = [&] {
      settled_at = pf::monotonic_ms() - start;
      seen = variable();
      box_at_settle = open_dialog(11) != 0;
    };
    // run sets end_when_settled, which stands for a program nobody watches. run_steps leaves it at
    // its default, so there the box waits for its time or a click; its single step is at_settle,
    // and the close follows.
    if (row.end_when_settled) {
      EXPECT_EQ(run({app}, at_settle), 0);
    } else {
      run_steps({at_settle}, kApp);
    }
    // One entry means the box was created exactly once, and that holds for the unwatched row too.
    EXPECT_EQ(versions, std::vector<std::string>{"Version 1.20R"});
    EXPECT_EQ(procedure_ran_with_box_open, 0);
    EXPECT_EQ(seen, 1);
    EXPECT_FALSE(box_at_settle);
    EXPECT_GE(settled_at, row.settles_from);
    EXPECT_LT(settled_at, row.settles_before);
  }
}

// ---- Run ----

TEST_F(SystemDialogsTest, RunOffersOnlyTheProgramsWinIniMapsAndStaysOpenAfterStartingOne) {
  // The script takes the place of the clipboard program. It appends to its record, so being
  // started twice would leave two lines instead of one.
  const std::string script = home.file("clipboard.sh");
  const std::string record = home.file("started.txt");
  std::ofstream(script) << "#!/bin/sh\necho started >> " << record << "\n";
  ::chmod(script.c_str(), 0755);

  // No program mapped: no Run line.
  std::string file_menu_without;
  run_steps({[&] {
              const pf::MenuHandle file = pf::get_sub_menu(menu_bar(), kFileTitle);
              for (int i = 0; i < menu_line_count(file); ++i) file_menu_without += menu_line_text(file, i) + "\n";
            }},
            kApp);
  EXPECT_EQ(file_menu_without.find("&Run..."), std::string::npos) << file_menu_without;

  fresh_program();
  // Must be on disk before run_steps starts the program. Only CLIPBRD is mapped, so of the three
  // program buttons 774 alone should be visible, with 773 and 775 hidden.
  write_win_ini("[ZELPA5 programs]\r\nCLIPBRD=" + script + "\r\n");
  bool control_shown = true, clipboard_shown = false, spooler_shown = true;
  int clipboard_checked = -1, normal_checked = -1;
  bool open_after_ok = false, open_after_cancel = true;
  int minimized_checked = -1;
  run_steps({[&] { click_file_line("&Run..."); },
             [&] {
               const pf::WindowHandle d = open_dialog(15);
               ASSERT_NE(d, 0);
               control_shown = pf::is_window_visible(pf::get_dlg_item(d, 773));
               clipboard_shown = pf::is_window_visible(pf::get_dlg_item(d, 774));
               spooler_shown = pf::is_window_visible(pf::get_dlg_item(d, 775));
               // The only program on offer is already selected, as is Normal (button 1), so the
               // user can press Return without choosing anything.
               clipboard_checked = pf::is_dlg_button_checked(d, 774);
               normal_checked = pf::is_dlg_button_checked(d, 1);
               screenshot("run-dialog.png");
               // Alt+M: Minimized.
               pf::press_key('M', pf::kAlt);
             },
             [&] {
               const pf::WindowHandle d = open_dialog(15);
               ASSERT_NE(d, 0);
               minimized_checked = pf::is_dlg_button_checked(d, 2);
               // Return acts as OK: it starts the script and leaves the dialog up, so the next
               // step can find it again and close it with Cancel, control 7.
               pf::press_key(pf::VK_RETURN);
             },
             [&] {
               open_after_ok = open_dialog(15) != 0;
               const pf::WindowHandle d = open_dialog(15);
               ASSERT_NE(d, 0);
               pf::click(pf::get_dlg_item(d, 7), {5, 5});
             },
             [&] { open_after_cancel = open_dialog(15) != 0; }},
            kApp);
  EXPECT_FALSE(control_shown);
  EXPECT_TRUE(clipboard_shown);
  EXPECT_FALSE(spooler_shown);
  EXPECT_EQ(clipboard_checked, 1);
  EXPECT_EQ(normal_checked, 1);
  EXPECT_EQ(minimized_checked, 1);
  EXPECT_TRUE(open_after_ok);
  EXPECT_FALSE(open_after_cancel);
  // The script may have made its file and not yet written into it: read it again after each
  // child that ends, until none is left.
  const auto recorded = [&] {
    std::ifstream in(record);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  int status = 0;
  // The record is read before each wait, so a child that has already finished costs nothing.
  // waitpid returns -1 when no child is left, so the loop also ends if the script never ran, and
  // the check after it then fails.
  while (recorded() != "started\n" && ::waitpid(-1, &status, 0) > 0) {
  }
  EXPECT_EQ(recorded(), "started\n");
}

// ---- Exchanging Data Options ----

TEST_F(SystemDialogsTest, ExchangingDataOptionsTakesATimeoutOfZeroTo30000AndTheSwitches) {
  // Both ends of the range are tried with their neighbours: 0 and 30000 are taken, -1 and 30001
  // refused. Blanks around a number are allowed, and the last row is too large for a 32-bit
  // integer.
  struct Row {
    const char* typed;
    bool taken;
  } rows[] = {
      {"30000", true}, {"0", true}, {" 45 ", true}, {"30001", false}, {"", false}, {"abc", false}, {"-1", false}, {"99999999999", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.typed);
    // A taken row stores its values. Without a new start the row for "0" would open showing 30000
    // and a ticked box instead of 30 and an unticked one.
    fresh_program();
    std::string shown_timeout;
    int commands_checked_at_open = -1;
    bool open_after_ok = true;
    std::string selected;
    // The command goes straight to the router, with no click on a menu line.
    run_steps({[&] { route_menu_command(35, 0, false); },
               [&] {
                 const pf::WindowHandle d = open_dialog(35);
                 ASSERT_NE(d, 0);
                 shown_timeout = pf::get_dlg_item_text(d, 318);
                 commands_checked_at_open = pf::is_dlg_button_checked(d, 314);
                 // Two switches are ticked and the one for field values is left alone, so the
                 // checks below would notice a box stored under the wrong setting.
                 pf::check_dlg_button(d, 314, 1);  // Accept commands
                 pf::check_dlg_button(d, 316, 1);  // Advise on find/next/previous
                 pf::set_dlg_item_text(d, 318, row.typed);
                 if (row.taken) screenshot("exchange-options.png");
                 pf::click(pf::get_dlg_item(d, 6), {5, 5});
               },
               [&] {
                 const pf::WindowHandle d = open_dialog(35);
                 open_after_ok = d != 0;
                 // An accepted timeout has closed the dialog, so there is no field left to look
                 // at.
                 if (d == 0) return;
                 const pf::WindowHandle field = pf::get_dlg_item(d, 318);
                 selected = pf::get_focus() == field ? "focus" : "elsewhere";
                 // The low word is the start of the selection and the high word its end. A refused
                 // "30001" must give "focus 0-5": the whole text is selected, ready to be typed
                 // over. The empty text gives 0-0.
                 const auto sel = pf::send_message(field, pf::EM_GETSEL, 0, 0);
                 selected += " " + std::to_string(pf::loword(sel)) + "-" + std::to_string(pf::hiword(sel));
                 pf::press_key(pf::VK_ESCAPE);
               }},
              kApp);
    EXPECT_EQ(shown_timeout, "30");
    EXPECT_EQ(commands_checked_at_open, 0);
    const calc::ChannelSettings& c = calc::channel_settings();
    if (row.taken) {
      EXPECT_FALSE(open_after_ok);
      // stoi skips the leading blank and stops at the trailing one, so " 45 " is compared as 45.
      EXPECT_EQ(c.message_timeout_seconds, std::stoi(row.typed));
      EXPECT_TRUE(c.accept_commands);
      EXPECT_TRUE(c.advise_on_find);
      EXPECT_FALSE(c.accept_field_values);
      EXPECT_TRUE(shown().empty());
    } else {
      EXPECT_TRUE(open_after_ok);
      EXPECT_EQ(selected, "focus 0-" + std::to_string(std::string(row.typed).size()));
      EXPECT_EQ(shown(), std::vector<std::string>{"Timeout interval must be 0 to 30000."});
      // Nothing is stored, and Esc left it so.
      EXPECT_EQ(c.message_timeout_seconds, 30);
      // The box was ticked before OK, so this shows that a bad timeout holds back the valid
      // switches as well.
      EXPECT_FALSE(c.accept_commands);
    }
  }
}

}  // namespace
}  // namespace z5::shell::test
