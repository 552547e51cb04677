// The format lists, their choosers and name dialogs, and the "Set main file" dialog, through
// the whole program on builder-made applications, as a user meets them: a prompt command
// opens a chooser, the user picks a line with the keyboard or the mouse and presses a button.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/appfile/application.h"
#include "core/appfile/directory.h"
#include "core/appfile/layout.h"
#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "lang/proc/format_commands.h"
#include "platform/ui/dialog.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/test_driver.h"
#include "shell/app/format_actions.h"
#include "shell/app/format_lists.h"
#include "shell/controls/list_control.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/application_fixture.h"
#include "tests/support/shop.h"

namespace z5::shell::test {
namespace {

namespace df = z5::datafile;

constexpr std::uint16_t kList = 20;
constexpr std::uint16_t kOk = 254;

std::string formats() {
  return std::string(z5::testing::shop::kCustomersFile) +
         "report BETA \"Second\"\n  main CUSTOMERS\n  section record\n    row\n      field NAME at 0 2000\n"
         "report ALPHA \"First\"\n  main CUSTOMERS\n  section record\n    row\n      field CITY at 0 2000\n"
         "search ROME \"In Rome\"\n  CITY = ROME\n"
         "search CHEAP \"Small balance\"\n  BALANCE <= 10\n"
         "window PLAIN \"A window\"\n  title \"Plain\"\n  rectangle 20 16 300 200\n"
         "window OTHER \"Another\"\n  title \"Other\"\n  rectangle 40 40 300 200\n"
         "menu EXTRA \"Extra\"\n  title \"E&xtra\"\n    Calculate #3 := 3\n"
         "menu STARTUP \"Start\"\n  title \"&Start\"\n"
         "  line \"&Report\" key F5\n    Calculate #1 := 5\n    Prompt for report\n    Calculate #1 := #F\n"
         "  line \"&Search\" key F6\n    Calculate #1 := 5\n    Prompt for search format\n    Calculate #1 := #F\n";
}

std::uint16_t block_of(const std::string& name) { return appfile::find_format_by_name(name).first_block; }

int slot_of(WindowNumber n) {
  const int s = find_window_slot(n, 0);
  return s != 0 && window_table()[s].open ? s : 0;
}
pf::WindowHandle window_of(WindowNumber n) {
  const int s = slot_of(n);
  return s == 0 ? 0 : window_table()[s].window;
}

std::vector<std::string> lines_of(pf::WindowHandle list) {
  std::vector<std::string> out;
  const int n = static_cast<int>(pf::send_message(list, controls::kListGetCount, 0, 0));
  for (int i = 0; i < n; ++i) out.push_back(controls::list_line_text(list, i));
  return out;
}
std::string current_line(pf::WindowHandle list) {
  const auto line = static_cast<std::int16_t>(pf::send_message(list, controls::kListGetCurrent, 0, 0));
  return line < 0 ? std::string("<none>") : controls::list_line_text(list, line);
}

// The buttons of a window in their order: identifier and text.
std::vector<std::string> buttons_of(pf::WindowHandle window) {
  std::vector<std::string> out;
  for (pf::WindowHandle c = pf::get_window(window, pf::GW_CHILD); c != 0; c = pf::get_window(c, pf::GW_HWNDNEXT))
    if (pf::get_dlg_ctrl_id(c) != kList) out.push_back(std::to_string(pf::get_dlg_ctrl_id(c)) + " " + pf::get_window_text(c));
  return out;
}

void click_button(pf::WindowHandle window, std::uint16_t id) {
  const pf::WindowHandle b = pf::get_dlg_item(window, id);
  ASSERT_NE(b, 0) << "no button " << id;
  pf::click(b, {5, 5});
}

class FormatListsTest : public StartupTest {
 protected:
  void fresh_program() {
    pf::stop_test_driver();
    reset_whole_program();
    pf::set_zelpa_home_override(home.path().string());
    pf::start_test_driver();
  }
};

TEST(FormatListButtons, LayoutByKindAndMode) {
  struct Row {
    const char* name;
    int kind;
    bool restricted, multi_user, chooser;
    std::vector<std::vector<int>> buttons;  // id, text, top in eighths of a cell
  } rows[] = {
      {"file formats", kFileFormatKind, false, false, false, {{2, 1520, 4}, {254, 1524, 26}}},
      {"file formats restricted", kFileFormatKind, true, false, false, {}},
      {"windows", kWindowKind, false, false, false,
       {{2, 1520, 4}, {3, 1521, 20}, {4, 1522, 36}, {254, 1528, 58}, {6, 1524, 74}, {7, 1537, 90}, {8, 1538, 106}}},
      {"windows restricted", kWindowKind, true, false, false, {{254, 1528, 5}, {7, 1537, 21}, {8, 1538, 37}}},
      {"report chooser", kReportKind, true, false, true, {{254, 1530, 5}, {7, 1525, 21}, {8, 1526, 37}}},
      {"reports", kReportKind, false, false, false,
       {{2, 1520, 4}, {3, 1521, 20}, {4, 1522, 36}, {254, 1529, 58}, {6, 1524, 74}, {7, 1525, 90}, {8, 1526, 106}}},
      {"search formats multi-user", kSearchKind, false, true, false,
       {{2, 1520, 4}, {3, 1521, 20}, {254, 1530, 42}, {6, 1524, 58}, {7, 1539, 74}}},
      {"menus multi-user", kMenuKind, false, true, false,
       {{2, 1520, 4}, {3, 1521, 20}, {254, 1531, 42}, {6, 1524, 58}, {7, 1534, 74}, {8, 1535, 90}, {9, 1536, 106}}},
      {"menus restricted", kMenuKind, true, false, false, {{254, 1531, 5}, {7, 1534, 21}, {8, 1535, 37}, {9, 1536, 53}}},
  };
  for (const Row& row : rows) {
    std::vector<std::vector<int>> got;
    for (const FormatListButton& b : format_list_buttons(row.kind, row.restricted, row.multi_user, row.chooser))
      got.push_back({b.id, b.text, b.top_eighths});
    EXPECT_EQ(got, row.buttons) << row.name;
  }
}

// Prompt for report opens the chooser (Accept, Parameters, Sort fields in the run-time
// edition), the current report first selected; Accept makes the chosen report current
// without printing and the procedure goes on with its flag true; Esc leaves it false.
TEST_F(FormatListsTest, TheReportChooserMakesTheChosenReportCurrent) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> keys;  // after the chooser opened
    double flag;
    const char* current;
  } rows[] = {
      {"Down, Enter", {pf::VK_DOWN, pf::VK_RETURN}, 1, "BETA"},
      {"Enter on the first", {pf::VK_RETURN}, 1, "ALPHA"},
      {"Escape", {pf::VK_DOWN, pf::VK_ESCAPE}, 0, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fresh_program();
    std::vector<std::string> lines, buttons;
    std::string caption;
    bool open_after = true;
    std::string current;
    run_steps({[&] { pf::press_key(pf::VK_F5); },
               [&] {
                 const pf::WindowHandle chooser = window_of(134);
                 ASSERT_NE(chooser, 0);
                 caption = pf::get_window_text(chooser);
                 lines = lines_of(pf::get_dlg_item(chooser, kList));
                 buttons = buttons_of(chooser);
                 for (const std::uint8_t key : row.keys) pf::press_key(key);
               },
               [&] {
                 open_after = window_of(134) != 0;
                 const std::uint16_t b = current_format(kReportKind);
                 current = b == 0 ? "" : appfile::find_format_by_block(b).name;
               }},
              formats());
    EXPECT_EQ(caption, "Reports");
    EXPECT_EQ(lines, (std::vector<std::string>{"ALPHA", "BETA"}));
    EXPECT_EQ(buttons, (std::vector<std::string>{"254 Acce&pt", "7 Para&meters", "8 Sor&t fields"}));
    EXPECT_FALSE(open_after);
    EXPECT_EQ(variable(), row.flag);
    EXPECT_EQ(current, row.current);
    EXPECT_TRUE(shown().empty()) << shown().front();
  }
}

// The search-format chooser offers every button; Accept (a click on the button or a double
// click on the line) makes the search the current one; Clear search leaves none and the flag
// false.
TEST_F(FormatListsTest, TheSearchChooserAcceptsOrClears) {
  const struct {
    const char* name;
    bool double_click;
    std::uint16_t button;
    double flag;
    const char* current;
  } rows[] = {
      {"Accept clicked", false, kOk, 1, "ROME"},
      {"line double-clicked", true, 0, 1, "ROME"},
      {"Clear search", false, 7, 0, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fresh_program();
    std::vector<std::string> buttons;
    std::string current = "?";
    bool open_after = true;
    run_steps({[&] { pf::press_key(pf::VK_F6); },
               [&] {
                 const pf::WindowHandle chooser = window_of(144);
                 ASSERT_NE(chooser, 0);
                 buttons = buttons_of(chooser);
                 pf::press_key(pf::VK_DOWN);
               },
               [&] {
                 const pf::WindowHandle chooser = window_of(144);
                 ASSERT_NE(chooser, 0);
                 if (row.double_click)
                   pf::double_click(pf::get_dlg_item(chooser, kList), {10, 20});
                 else
                   click_button(chooser, row.button);
               },
               [&] {
                 open_after = window_of(144) != 0;
                 const std::uint16_t b = proc::current_search_format();
                 current = b == 0 ? "" : appfile::find_format_by_block(b).name;
               }},
              formats());
    EXPECT_EQ(buttons, (std::vector<std::string>{"2 &New", "3 &Rename", "4 &Delete", "254 Acce&pt", "6 &Modify",
                                                 "7 Clear searc&h"}));
    EXPECT_FALSE(open_after);
    EXPECT_EQ(variable(), row.flag);
    EXPECT_EQ(current, row.current);
  }
}

// Rename through the search chooser: the dialog shows the old name; a new name renames the
// format and the list selects it; the same name changes nothing; a name in use by a format of
// any kind is refused and the dialog stays; an empty name beeps and stays.
TEST_F(FormatListsTest, RenamingAFormatFromItsList) {
  const struct {
    const char* name;
    const char* typed;
    bool dialog_stays;
    std::vector<std::string> lines;
    const char* message;
  } rows[] = {
      {"new name", "TOWN", false, {"ROME", "TOWN"}, ""},
      {"same name", "CHEAP", false, {"CHEAP", "ROME"}, ""},
      {"a report's name", "ALPHA", true, {"CHEAP", "ROME"}, "That name is already in use"},
      {"empty", "", true, {"CHEAP", "ROME"}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fresh_program();
    std::string caption, shown_name;
    bool dialog_after = false;
    std::vector<std::string> lines;
    std::string selected;
    run_steps({[&] { pf::press_key(pf::VK_F6); },
               [&] { click_button(window_of(144), 3); },
               [&] {
                 const pf::WindowHandle dialog = window_of(142);
                 ASSERT_NE(dialog, 0);
                 caption = pf::get_window_text(dialog);
                 shown_name = pf::get_dlg_item_text(dialog, 3);
                 pf::set_dlg_item_text(dialog, 3, row.typed);
                 click_button(dialog, kOk);
               },
               [&] {
                 dialog_after = window_of(142) != 0;
                 const pf::WindowHandle chooser = window_of(144);
                 ASSERT_NE(chooser, 0);
                 lines = lines_of(pf::get_dlg_item(chooser, kList));
                 selected = current_line(pf::get_dlg_item(chooser, kList));
                 if (dialog_after) click_button(window_of(142), 255);
               },
               [&] {
                 EXPECT_EQ(window_of(142), 0) << "Cancel closes the dialog";
                 pf::press_key(pf::VK_ESCAPE);
               }},
              formats());
    EXPECT_EQ(caption, "Rename CHEAP");
    EXPECT_EQ(shown_name, "CHEAP");
    EXPECT_EQ(dialog_after, row.dialog_stays);
    EXPECT_EQ(lines, row.lines);
    if (!row.dialog_stays) {
      EXPECT_EQ(selected, row.typed);
    }
    const std::vector<std::string> messages = shown();
    if (*row.message == 0) {
      EXPECT_TRUE(messages.empty()) << messages.front();
    } else {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0], row.message);
    }
  }
}

// New in the search chooser: the dialog asks for the name; the new search format is added,
// made current and handed to its editor, and the dialog and the list close. Delete asks first
// and on Yes the format goes, the next line selected; No keeps it.
TEST_F(FormatListsTest, CreatingAndDeletingAFormatFromItsList) {
  std::string caption;
  bool dialog_after = true, list_after = true;
  std::uint16_t made = 0;
  int made_kind = 0;
  run_steps({[&] { pf::press_key(pf::VK_F6); },
             [&] { click_button(window_of(144), 2); },
             [&] {
               const pf::WindowHandle dialog = window_of(141);
               ASSERT_NE(dialog, 0);
               caption = pf::get_window_text(dialog);
               pf::set_dlg_item_text(dialog, 3, "NEWONE");
               click_button(dialog, kOk);
             },
             [&] {
               dialog_after = window_of(141) != 0;
               list_after = window_of(144) != 0;
               const appfile::DirectoryRequest r = appfile::find_format_by_name("NEWONE");
               made = r.first_block;
               made_kind = r.kind;
             }},
            formats());
  EXPECT_EQ(caption, "Create a new search format");
  EXPECT_FALSE(dialog_after);
  EXPECT_FALSE(list_after);
  EXPECT_NE(made, 0);
  EXPECT_EQ(made_kind, kSearchKind);

  const struct {
    const char* name;
    int answer;  // the box's button: 1 Yes, 2 No
    std::vector<std::string> lines;
    const char* selected;
  } rows[] = {
      {"Yes", 1, {"ROME"}, "ROME"},
      {"No", 2, {"CHEAP", "ROME"}, "CHEAP"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fresh_program();
    std::vector<std::string> lines;
    std::string selected;
    run_steps({[&] { pf::press_key(pf::VK_F6); },
               [&] {
                 pf::queue_message_box_answer(pf::MessageBoxAnswer::press(row.answer));
                 click_button(window_of(144), 4);
               },
               [&] {
                 const pf::WindowHandle chooser = window_of(144);
                 ASSERT_NE(chooser, 0);
                 lines = lines_of(pf::get_dlg_item(chooser, kList));
                 selected = current_line(pf::get_dlg_item(chooser, kList));
                 pf::press_key(pf::VK_ESCAPE);
               }},
              formats());
    ASSERT_FALSE(shown().empty());
    EXPECT_EQ(shown().front(), "Delete CHEAP. Are you sure ?");
    EXPECT_EQ(lines, row.lines);
    EXPECT_EQ(selected, row.selected);
  }
}

// The window list (what the design menu's line opens): Open opens the chosen window and the
// list closes; Close all closes every user window.
TEST_F(FormatListsTest, TheWindowListOpensAndClosesWindows) {
  std::vector<std::string> buttons;
  bool list_after_open = true;
  int plain_open = 0, other_open = 0, after_close_all = -1;
  run_steps({[&] { proc::push_procedure_level(120, 0); },
             [&] {
               const pf::WindowHandle list = window_of(120);
               ASSERT_NE(list, 0);
               buttons = buttons_of(list);
               // OTHER, then PLAIN: the second line.
               pf::press_key(pf::VK_DOWN);
               pf::press_key(pf::VK_RETURN);
             },
             [&] {
               list_after_open = window_of(120) != 0;
               plain_open = find_window_slot(700, block_of("PLAIN")) != 0;
               act_on_format(0, kWindowKind, block_of("OTHER"));
             },
             [&] {
               other_open = find_window_slot(700, block_of("OTHER")) != 0;
               proc::push_procedure_level(120, 0);
             },
             [&] {
               const pf::WindowHandle list = window_of(120);
               ASSERT_NE(list, 0);
               click_button(list, 8);
             },
             [&] {
               after_close_all = (find_window_slot(700, block_of("PLAIN")) != 0) + (find_window_slot(700, block_of("OTHER")) != 0);
               if (window_of(120) != 0) pf::press_key(pf::VK_ESCAPE);
             }},
            formats());
  EXPECT_EQ(buttons, (std::vector<std::string>{"254 O&pen", "7 Clo&se", "8 Clos&e all"}));
  EXPECT_FALSE(list_after_open);
  EXPECT_TRUE(plain_open);
  EXPECT_TRUE(other_open);
  EXPECT_EQ(after_close_all, 0);
}

// The menu list: Install puts the chosen menu on the menu bar; Remove final takes the last
// installed one off whichever line is chosen.
TEST_F(FormatListsTest, TheMenuListInstallsAndRemoves) {
  std::vector<std::string> lines;
  std::string installed_after, installed_after_final;
  run_steps({[&] { proc::push_procedure_level(150, 0); },
             [&] {
               const pf::WindowHandle list = window_of(150);
               ASSERT_NE(list, 0);
               lines = lines_of(pf::get_dlg_item(list, kList));
               // The current menu is the start-up menu, last; EXTRA is the first line.
               pf::press_key(pf::VK_HOME);
               click_button(list, kOk);
             },
             [&] {
               for (int m = 1; m <= kInstalledMenus; ++m)
                 if (installed_menu(m).first_block == block_of("EXTRA")) installed_after = "EXTRA";
               proc::push_procedure_level(150, 0);
             },
             [&] {
               const pf::WindowHandle list = window_of(150);
               ASSERT_NE(list, 0);
               click_button(list, 8);
             },
             [&] {
               for (int m = 1; m <= kInstalledMenus; ++m)
                 if (installed_menu(m).first_block == block_of("EXTRA")) installed_after_final = "EXTRA";
               if (window_of(150) != 0) pf::press_key(pf::VK_ESCAPE);
             }},
            formats());
  EXPECT_EQ(lines, (std::vector<std::string>{"EXTRA", "STARTUP"}));
  EXPECT_EQ(installed_after, "EXTRA");
  EXPECT_EQ(installed_after_final, "");
}

// "Set main file" (the Commands menu's line): the other read-write and read-only files, then
// the main file, selected; the choice taken by Enter, the Ok button or a double click, nothing
// by Escape; a memory-only file is not offered.
TEST_F(FormatListsTest, SetMainFileOffersTheOpenFilesAndTakesTheChoice) {
  const std::string data = home.file("SHOP.ZD1");
  const std::string app = std::string(z5::testing::shop::kCustomersFile) +
                          "file ORDERS 2\n  field NUMBER integer\n"
                          "file NOTES 3\n  mode read-only\n  field TEXT character 20\n"
                          "file SCRATCH 4\n  mode memory-only\n  field TEXT character 20\n"
                          "menu STARTUP \"Start\"\n  title \"&Start\"\n    Open data files \"" + data +
                          "\"\n    Set main file CUSTOMERS\n";
  const struct {
    const char* name;
    bool double_click_second;
    std::vector<std::uint8_t> keys;
    std::uint16_t button;  // 0 none
    const char* main;
  } rows[] = {
      {"Down, Enter", false, {pf::VK_DOWN, pf::VK_RETURN}, 0, "NOTES"},
      {"Down, Ok", false, {pf::VK_DOWN}, kOk, "NOTES"},
      {"Down, Down, Cancel", false, {pf::VK_DOWN, pf::VK_DOWN}, 255, "CUSTOMERS"},
      {"Down, Escape", false, {pf::VK_DOWN, pf::VK_ESCAPE}, 0, "CUSTOMERS"},
      {"double click", true, {}, 0, "NOTES"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fresh_program();
    testing::write_empty_data_file(data);
    std::vector<std::string> lines, buttons;
    std::string selected, caption, main;
    bool open_after = true;
    run_steps({[&] { proc::push_procedure_level(kSetMainFileDialog, 0); },
               [&] {
                 const pf::WindowHandle dialog = window_of(kSetMainFileDialog);
                 ASSERT_NE(dialog, 0);
                 caption = pf::get_window_text(dialog);
                 const pf::WindowHandle list = pf::get_dlg_item(dialog, 1);
                 lines = lines_of(list);
                 selected = current_line(list);
                 buttons = {pf::get_dlg_item_text(dialog, 255), pf::get_dlg_item_text(dialog, kOk)};
                 for (const std::uint8_t key : row.keys) pf::press_key(key);
                 if (row.double_click_second) {
                   const pf::Rect r = pf::get_client_rect(list);
                   const int line_height = controls::list_data(list)->line_height;
                   pf::double_click(list, {r.right / 2, line_height + line_height / 2});
                 }
               },
               [&] {
                 if (row.button != 0) click_button(window_of(kSetMainFileDialog), row.button);
               },
               [&] {
                 open_after = window_of(kSetMainFileDialog) != 0;
                 main = df::main_file() == 0 ? "" : df::file_entry(df::main_file()).name;
               }},
              app);
    EXPECT_EQ(caption, "Set main file");
    EXPECT_EQ(lines, (std::vector<std::string>{"CUSTOMERS", "NOTES", "ORDERS"}));
    EXPECT_EQ(selected, "CUSTOMERS");
    EXPECT_EQ(buttons, (std::vector<std::string>{"Cancel", "Ok"}));
    EXPECT_FALSE(open_after);
    EXPECT_EQ(main, row.main);
    EXPECT_TRUE(shown().empty()) << shown().front();
  }
}

// Modify refuses a format protected from alteration (one this application did not make: its
// stored stamp is not the one the application's stamp modulus gives) and says so; a format of
// the application's own goes to its editor. A search-format list closes after either.
TEST_F(FormatListsTest, ModifyRefusesAProtectedFormat) {
  const struct {
    const char* name;
    bool other_modulus;
    bool protected_message;
  } rows[] = {
      {"made here", false, false},
      {"made elsewhere", true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fresh_program();
    bool open_after = false, changed = false;
    const std::string app = application("stamp 4711\n" + formats());
    if (row.other_modulus) {
      // The application's stamp modulus changed after its formats were made, as in an
      // application whose formats came from a distributor's.
      std::vector<std::uint8_t> bytes = file_bytes("TEST.DAP");
      bytes.at(appfile::kBlockSize * appfile::kSettingsFirstBlock + appfile::kSetStampModulus) ^= 0x5A;
      std::ofstream(app, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    run_steps_on({[&] {
                 changed = format_number_changed(block_of("CHEAP"));
                 pf::press_key(pf::VK_F6);
               },
               [&] { click_button(window_of(144), 6); },
               [&] {
                 open_after = window_of(144) != 0;
                 if (open_after) pf::press_key(pf::VK_ESCAPE);
               }},
              app);
    EXPECT_EQ(changed, row.other_modulus);
    EXPECT_FALSE(open_after);
    const std::vector<std::string> messages = shown();
    const bool said = !messages.empty() && messages.front() == "CHEAP is protected and cannot be modified";
    EXPECT_EQ(said, row.protected_message) << (messages.empty() ? "" : messages.front());
  }
  EXPECT_FALSE(format_number_changed(0)) << "no format starts at block 0's entry";
}

}  // namespace
}  // namespace z5::shell::test
