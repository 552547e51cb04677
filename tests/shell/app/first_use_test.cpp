// What a new user meets first, through the whole program on applications made by the builder:
// the command line's paths and very long words, comments and the
// commands whose work is not built yet, a Find on a variable, the undo of the event context and
// of a record that is gone, bracket texts without "]", and message boxes that must refuse
// rather than agree when nobody can answer them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "core/appfile/application.h"
#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/fproc.h"
#include "lang/calc/services.h"
#include "lang/calc/working_value.h"
#include "platform/ui/dialog.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "platform/ui/window.h"
#include "shell/app/dispatcher.h"
#include "shell/app/menu_bar.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/application_fixture.h"

namespace z5::shell::test {
namespace {

namespace df = z5::datafile;

constexpr int kCustomers = 1;
constexpr int kName = 1;

bool any_contains(const std::vector<std::string>& texts, const std::string& part) {
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

double number(int n) { return calc::special_variables_state().numbers[static_cast<std::size_t>(n - 1)]; }

std::string name_of_current() {
  calc::field_value(calc::kAsText, kCustomers, kName);
  return calc::working_value().full_text();
}

std::size_t record_count() {
  std::size_t n = 0;
  for (int r = df::fproc(df::kRecordFirst, kCustomers, 2); r == 0; r = df::fproc(df::kRecordNext, kCustomers, 2)) ++n;
  return n;
}

bool same_name(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

class FirstUseTest : public StartupTest {
 protected:
  // The shop's description: the start-up procedure opens the data file and sets the main
  // file, then runs `startup`; `more` adds lines and procedures to the STARTUP menu.
  std::string shop(const std::string& startup, const std::string& more = {}) {
    return "file CUSTOMERS 1\n"
           "  field NAME character 20 index key 10\n"
           "menu STARTUP \"Start\"\n"
           "  title \"&Start\"\n"
           "    Open data files \"" + data_ + "\"\n"
           "    Set main file CUSTOMERS\n" + startup + more;
  }
  // The data file with these customers, put in by a run of the program of its own.
  void seed(const std::vector<std::string>& names) {
    data_ = home.file("SHOP.ZD1");
    testing::write_empty_data_file(data_);
    const std::string app = application(shop(""), "SEED.DAP");
    bool seeded = false;
    ASSERT_EQ(run({app}, [&] {
                ASSERT_EQ(df::main_file(), kCustomers);
                for (const std::string& n : names) {
                  ASSERT_EQ(df::fproc(df::kRecordClear, kCustomers, 0), 0);
                  calc::working_value().set_text(n);
                  calc::field_value(-calc::kAsText, kCustomers, kName);
                  df::file_entry(kCustomers).changed = true;
                  ASSERT_EQ(df::fproc(df::kRecordInsert, kCustomers, 0), 0);
                }
                seeded = true;
              }),
              0);
    ASSERT_TRUE(seeded);
    fresh_program();
  }
  // The program's state made new, as for another run of it.
  void fresh_program() {
    pf::stop_test_driver();
    reset_whole_program();
    pf::set_zelpa_home_override(home.path().string());
    pf::start_test_driver();
  }
  std::string data_;
};

// ---- The command line ----

TEST_F(FirstUseTest, AnApplicationInAFolderThatDoesNotExistIsReportedNotTakenForASwitch) {
  const std::string missing = home.file("no-such-folder") + "/Orders.dap";
  EXPECT_EQ(run({missing}), 1);
  EXPECT_TRUE(any_contains(shown(), "Unable to find " + missing)) << (shown().empty() ? "" : shown().front());
}

TEST_F(FirstUseTest, AVeryLongWordIsReadInTimeProportionalToItsLength) {
  // A million folder levels: reading them again for every level never ends.
  std::string levels;
  for (int i = 0; i < 1'000'000; ++i) levels += "/a";
  struct Case {
    std::string word;
    int code;
  };
  const Case cases[] = {
      {levels, 0},                                      // "/a" names no folder: switches
      {home.path().string() + levels + "/APP.DAP", 1},  // a path: it cannot be found
      {std::string(2'000'000, 'b'), 1},                 // one name, no such file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word.substr(0, 40));
    EXPECT_EQ(run({c.word}), c.code);
    EXPECT_EQ(c.code == 0, shown().empty());
    fresh_program();
  }
}

// ---- Comments and commands whose work is not built yet ----

TEST_F(FirstUseTest, ACommentDoesNothingAndTheProcedureGoesOn) {
  const std::string app = application(
      "menu STARTUP \"Start\"\n"
      "  title \"&Start\"\n"
      "    Comment the first line [#1 + 1] of the start\n"
      "    Calculate #1 := 42\n"
      "    Comment and the last\n");
  double seen = 0;
  EXPECT_EQ(run({app}, [&] { seen = number(1); }), 0);
  EXPECT_EQ(seen, 42);
  EXPECT_EQ(shown(), std::vector<std::string>{});
}

TEST_F(FirstUseTest, PromptForDataFilesAsksAndACancelledPromptEndsTheProcedure) {
  ASSERT_NO_FATAL_FAILURE(seed({"ANNA"}));
  const std::string app = application(shop("    Prompt for data files\n    Calculate #1 := 1\n"));
  bool asked = false;
  EXPECT_EQ(run({app}, [&] {
              for (const auto& w : pf::list_windows()) asked = asked || (w.depth == 0 && w.text == "Change data files");
            }),
            0);
  EXPECT_TRUE(asked);
  EXPECT_EQ(number(1), 0);  // nobody chose a data file: the procedure did not go on
}

TEST_F(FirstUseTest, SetMainFileWithoutADataFileAsksForOne) {
  const std::string app = application(
      "file CUSTOMERS 1\n"
      "  field NAME character 20\n"
      "menu STARTUP \"Start\"\n"
      "  title \"&Start\"\n"
      "    Set main file CUSTOMERS\n"
      "    Calculate #1 := 1\n");
  bool asked = false;
  EXPECT_EQ(run({app}, [&] {
              for (const auto& w : pf::list_windows()) asked = asked || (w.depth == 0 && w.text == "Change data files");
            }),
            0);
  EXPECT_TRUE(asked);
  EXPECT_EQ(number(1), 0);
}

TEST_F(FirstUseTest, AMenuCommandWithoutItsWindowSaysSoAndChangesNothing) {
  constexpr int kDesignTitle = 2;
  struct Case {
    const char* line;  // in the Design menu
    const char* message;
  };
  const Case cases[] = {
      {"&List Field Names\tF9", "Command List Field Names is not available"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    bool open_after = false;
    int item = -1;
    // The names window is part of the program now: an edition without it is made by taking
    // its handler away, so that the line still leads to no window.
    run_steps({[] {
                 dispatcher_hooks().name_list_window_message = nullptr;
                 route_menu_command(40, 0, false);
               },
               [&] {
                 const pf::MenuHandle design = pf::get_sub_menu(menu_bar(), kDesignTitle);
                 for (int i = 0; i < pf::get_menu_item_count(design); ++i)
                   if (pf::get_menu_string(design, static_cast<unsigned>(i), pf::MF_BYPOSITION) == c.line) item = i;
                 ASSERT_GE(item, 0);
                 pf::click_frame(main_window(), center(pf::menu_bar_item_rect(main_window(), kDesignTitle)));
                 pf::schedule_input(10, [&] {
                   const pf::Point p = center(pf::popup_item_rect(pf::get_sub_menu(menu_bar(), kDesignTitle), item));
                   pf::queue_mouse_button(pf::MouseButton::left, true, p);
                   pf::queue_mouse_button(pf::MouseButton::left, false, p);
                 });
               },
               [&] {
                 open_after = appfile::application_open();
                 pf::post_message(main_window(), pf::WM_CLOSE, 0, 0);
               }},
              "menu STARTUP \"Start\"\n  title \"&Start\"\n    Calculate #1 := 1\n");
    EXPECT_TRUE(any_contains(shown(), c.message)) << (shown().empty() ? "" : shown().back());
    EXPECT_TRUE(open_after);
    fresh_program();
  }
}

// ---- Find on a variable ----

TEST_F(FirstUseTest, AFindOnAVariableIsRefusedAsAFindWithoutAnIndexedField) {
  ASSERT_NO_FATAL_FAILURE(seed({"ANNA", "BERT"}));
  const char* const lines[] = {"Find #1 := 5", "Find first #2", "Next #S1"};
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    const std::string app = application(shop("    Find first NAME\n    Next\n    " + std::string(line) +
                                             "\n    Calculate #9 := 1\n"));
    double after = -1;
    std::string current;
    EXPECT_EQ(run({app}, [&] {
                after = number(9);
                current = name_of_current();
              }),
              0);
    EXPECT_TRUE(any_contains(shown(), "Find/next command without an indexed field"))
        << (shown().empty() ? "" : shown().front());
    EXPECT_EQ(after, 0);
    EXPECT_EQ(current, "BERT");  // no find ran
    fresh_program();
  }
}

// ---- The undo of a level ----

TEST_F(FirstUseTest, APromptGivesTheProcedureItsEventVariablesBack) {
  ASSERT_NO_FATAL_FAILURE(seed({"ANNA"}));
  // The data-file dialog, as a user works it: its fields' events set the event variables.
  int prompts = 0;
  dispatcher_hooks().select_data_file_window_message = [&](WindowNumber number, EventKind kind, EventRecord&) {
    if (number == 53 && kind == EventKind::command) {
      ++prompts;
      calc::set_field_event(7, 6, 3);
      calc::exchange_services().set_channel_event_item_name("DIALOG");
    }
    return 0;
  };
  const std::string app = application(shop(
      "    Calculate #EM := 12\n"
      "    Calculate #EF := 5\n"
      "    Calculate #ER := 4\n"
      "    Calculate #EN := \"MINE\"\n"
      "    Prompt for data files\n"
      "    Calculate #1 := #EM\n"
      "    Calculate #2 := #EF\n"
      "    Calculate #3 := #ER\n"
      "    Calculate #S1 := #EN\n"));
  std::vector<double> seen;
  std::string name;
  EXPECT_EQ(run({app}, [&] {
              seen = {number(1), number(2), number(3)};
              calc::field_value(calc::kAsText, calc::kSpecialFile, calc::kFirstStringVariable);
              name = calc::working_value().full_text();
            }),
            0);
  EXPECT_EQ(prompts, 1);
  EXPECT_EQ(seen, (std::vector<double>{12, 5, 4}));
  EXPECT_EQ(name, "MINE");
  EXPECT_EQ(shown(), std::vector<std::string>{});
}

TEST_F(FirstUseTest, UndoingToARecordThatIsGoneSaysSo) {
  ASSERT_NO_FATAL_FAILURE(seed({"ANNA", "BERT", "CARL"}));
  // Procedure 30 moves off ANNA and back inside a block, then deletes her: when it ends, the
  // undo goes back to BERT and then to ANNA, who is gone.
  const std::string app = application(shop("    Find first NAME\n    Call procedure 30\n",
                                           "  procedure 30\n"
                                           "    Begin reversible block\n"
                                           "    Next\n"
                                           "    Previous\n"
                                           "    Delete\n"));
  bool has_record = true;
  std::size_t left = 0;
  EXPECT_EQ(run({app}, [&] {
              has_record = df::file_entry(kCustomers).current.segment != 0;
              left = record_count();
            }),
            0);
  EXPECT_TRUE(any_contains(shown(), "The record of CUSTOMERS to go back to no longer exists"))
      << (shown().empty() ? "" : shown().front());
  EXPECT_FALSE(has_record);
  EXPECT_EQ(left, 2u);
}

// ---- Bracket texts ----

TEST_F(FirstUseTest, ABracketWithoutItsClosingMarkEndsBeforeTheLastCharacter) {
  std::string line;
  run_steps({[&] {
              const pf::MenuHandle work = pf::get_sub_menu(menu_bar(), 2);
              line = pf::get_menu_string(work, 0, pf::MF_BYPOSITION);
              pf::post_message(main_window(), pf::WM_CLOSE, 0, 0);
            }},
            "menu STARTUP \"Start\"\n"
            "  title \"&Work\"\n"
            "  line \"&Total [20 + 223\"\n"
            "    Calculate #1 := 1\n");
  EXPECT_EQ(line, "&Total 42");
}

// ---- Message boxes nobody can answer ----

constexpr const char* kDeleteOnCtrlK =
    "  line \"&Remove\" key Ctrl+K\n"
    "    Find first NAME\n"
    "    Delete with confirmation\n";

TEST_F(FirstUseTest, AQuestionTypedAheadOfIsNotAnsweredByThoseKeys) {
  ASSERT_NO_FATAL_FAILURE(seed({"ANNA"}));
  pf::use_drawn_message_boxes(true);
  std::size_t left = 0;
  run_steps({[&] {
               // Enter, typed before the question comes up, would take its default (Yes).
               pf::press_key('K', pf::kCtrl);
               pf::press_key(pf::VK_RETURN);
               pf::schedule_input(500, [] { pf::press_key(pf::VK_ESCAPE); });
             },
             [&] {
               left = record_count();
               pf::post_message(main_window(), pf::WM_CLOSE, 0, 0);
             }},
            shop("", kDeleteOnCtrlK));
  pf::use_drawn_message_boxes(false);
  EXPECT_TRUE(any_contains(shown(), "Delete current record. Are you sure ?"));
  EXPECT_EQ(left, 1u);
}

TEST_F(FirstUseTest, AQuestionThatCannotBeShownAnswersNo) {
  ASSERT_NO_FATAL_FAILURE(seed({"ANNA"}));
  pf::use_drawn_message_boxes(true);
  std::optional<pf::WindowClass> dialogs;
  std::size_t left = 0;
  run_steps({[&] {
               // No dialog window can be made: the box cannot come up.
               dialogs = pf::get_class_info("Dialog");
               if (dialogs) { ASSERT_TRUE(pf::unregister_class("Dialog")); }
               pf::WindowClass refusing;
               refusing.name = "Dialog";
               refusing.proc = [](pf::WindowHandle h, std::uint16_t m, pf::WParam w, pf::LParam l) -> pf::LResult {
                 return m == pf::WM_NCCREATE ? 0 : pf::def_window_proc(h, m, w, l);
               };
               ASSERT_TRUE(pf::register_class(refusing));
               pf::press_key('K', pf::kCtrl);
             },
             [&] {
               pf::unregister_class("Dialog");
               if (dialogs) pf::register_class(*dialogs);
               left = record_count();
               pf::post_message(main_window(), pf::WM_CLOSE, 0, 0);
             }},
            shop("", kDeleteOnCtrlK));
  pf::use_drawn_message_boxes(false);
  EXPECT_TRUE(any_contains(shown(), "Delete current record. Are you sure ?"));
  EXPECT_EQ(left, 1u);
}

// ---- The numbered message dialogs' box ----

// A question and an error message, as the program draws them: the text in control 900, the
// buttons with their answers' ids at the right of it, in a row in the large box, the large
// box 300 by 50 units, and its bottom 10 pixels above the bottom of the main window.
TEST_F(FirstUseTest, AMessageBoxIsLaidOutAboveTheBottomOfTheMainWindow) {
  struct Case {
    const char* name;
    std::string line;
    std::string text;
    std::vector<std::pair<int, std::string>> buttons;  // id and label, in the order shown
    int default_id;
  };
  const Case cases[] = {
      {"question", kDeleteOnCtrlK, "Delete current record. Are you sure ?", {{1, "YES"}, {2, "NO"}}, 1},
      {"error", "  line \"&Look\" key Ctrl+K\n    Prompted find\n", "", {{1, "Ok"}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(seed({"ANNA"}));
    pf::use_drawn_message_boxes(true);
    std::vector<pf::WindowListing> windows;
    std::vector<std::pair<pf::WindowHandle, pf::Rect>> clients;
    pf::Rect main_rect;
    bool saved = false;
    const std::string png = home.file(std::string(c.name) + "-box.png");
    run_steps({[&] {
                 pf::press_key('K', pf::kCtrl);
                 pf::schedule_input(500, [&] {
                   windows = pf::list_windows();
                   for (const pf::WindowListing& w : windows)
                     if (w.depth == 0) clients.emplace_back(w.hwnd, pf::get_client_rect(w.hwnd));
                   main_rect = pf::get_window_rect(main_window());
                   saved = pf::save_screen(png);
                   pf::press_key(pf::VK_ESCAPE);
                 });
               },
               [&] { pf::post_message(main_window(), pf::WM_CLOSE, 0, 0); }},
              shop("", c.line));
    pf::use_drawn_message_boxes(false);
    EXPECT_TRUE(saved);

    const auto text = std::find_if(windows.begin(), windows.end(), [](const pf::WindowListing& w) {
      return w.depth == 1 && w.id == 900;
    });
    ASSERT_NE(text, windows.end());
    EXPECT_TRUE(same_name(text->class_name, "Static"));
    if (!c.text.empty()) {
      EXPECT_EQ(text->text, c.text);
    }
    const auto box = std::find_if(windows.begin(), windows.end(),
                                  [&](const pf::WindowListing& w) { return w.hwnd == text->parent; });
    ASSERT_NE(box, windows.end());
    EXPECT_EQ(box->depth, 0);

    std::vector<pf::WindowListing> buttons;
    for (const pf::WindowListing& w : windows)
      if (w.parent == box->hwnd && same_name(w.class_name, "Button")) buttons.push_back(w);
    ASSERT_EQ(buttons.size(), c.buttons.size());
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(buttons[i].id, c.buttons[i].first);
      EXPECT_EQ(buttons[i].text, c.buttons[i].second);
      EXPECT_EQ((buttons[i].style & 0x0F) == pf::BS_DEFPUSHBUTTON, buttons[i].id == c.default_id);
      EXPECT_EQ((buttons[i].style & pf::WS_GROUP) != 0, i == 0);
      // At the right of the text, in one row, inside the box.
      EXPECT_GE(buttons[i].rect.left, text->rect.right);
      EXPECT_EQ(buttons[i].rect.top, buttons[0].rect.top);
      if (i > 0) {
        EXPECT_GT(buttons[i].rect.left, buttons[i - 1].rect.right);
      }
      EXPECT_LE(buttons[i].rect.right, box->rect.right);
      EXPECT_GT(buttons[i].rect.top, box->rect.top);
      EXPECT_LT(buttons[i].rect.bottom, box->rect.bottom);
    }
    // The large box: 300 by 50 units of client area at least.
    const pf::Size base = pf::get_dialog_base_units();
    const auto client_of_box = std::find_if(clients.begin(), clients.end(), [&](const auto& w) { return w.first == box->hwnd; });
    ASSERT_NE(client_of_box, clients.end());
    const pf::Rect client = client_of_box->second;
    EXPECT_EQ(client.width(), 300 * base.cx / 4);
    EXPECT_GE(client.height(), 50 * base.cy / 8);
    EXPECT_EQ(box->rect.bottom, main_rect.bottom - 10);
    EXPECT_EQ(box->rect.left - main_rect.left, main_rect.right - box->rect.right);
    fresh_program();
  }
}

}  // namespace
}  // namespace z5::shell::test
