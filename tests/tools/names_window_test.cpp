// The field and function names window as a user meets it in the running program: F9 while a
// field is typed opens it at the top right, its categories are the open files and the three
// fixed lines, a click on a category lists its names, a double click pastes the name into the
// field that was being typed and closes the window.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/input.h"
#include "platform/ui/window.h"
#include "shell/app/dispatcher.h"
#include "shell/app/window_table.h"
#include "shell/controls/list_control.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/application_fixture.h"
#include "tools/names_window.h"

namespace z5::shell::test {
namespace {

std::string names_application(const std::string& data_file) {
  return "file ORDERS 1\n"
         "  field ORDERNO number 6 0 index\n"
         "  field NOTE character 30\n"
         "  field QTY number 6 0\n"
         "file CUSTOMERS 2\n"
         "  field CUSTNO number 6 0 index\n"
         "  field CNAME character 20\n"
         "file #TOTALS 3\n"
         "  field SUM number 8 0\n"
         "file \xC3\xBFLAST 4\n"
         "  field LAST number 2 0\n"
         "window CARD \"An order\"\n"
         "  rectangle 10 10 300 120\n"
         "  entry NOTE at 80 8 160 0\n"
         "  entry QTY at 80 24 80 0\n"
         "menu STARTUP \"Start\"\n"
         "  title \"&Start\"\n"
         "    Open data files \"" + data_file + "\"\n"
         "    Set main file ORDERS\n"
         "    Open window CARD\n"
         "    Insert\n"
         "    Enter data\n";
}

pf::WindowHandle names_window() {
  const int s = find_window_slot(tools::kNamesWindow, 0);
  return s == 0 ? 0 : window_table()[s].window;
}

std::vector<std::string> lines_of(std::uint16_t list) {
  std::vector<std::string> out;
  const pf::WindowHandle l = pf::get_dlg_item(names_window(), list);
  if (l == 0) return out;
  const controls::ListControlData* d = controls::list_data(l);
  for (int n = 0; d != nullptr && n < d->line_count; ++n) out.push_back(controls::list_line_text(l, n));
  return out;
}

// A click (or a double click) on line `line` of the list, as the user's mouse makes it.
void click_line(std::uint16_t list, int line, bool twice) {
  const pf::WindowHandle l = pf::get_dlg_item(names_window(), list);
  ASSERT_NE(l, 0);
  const controls::ListControlData* d = controls::list_data(l);
  ASSERT_NE(d, nullptr);
  ASSERT_GT(d->line_height, 0);
  const pf::Point at{10, (line - d->top_line) * d->line_height + d->line_height / 2};
  if (twice)
    pf::double_click(l, at);
  else
    pf::click(l, at);
}

int line_of(std::uint16_t list, const std::string& text) {
  const std::vector<std::string> lines = lines_of(list);
  for (std::size_t n = 0; n < lines.size(); ++n)
    if (lines[n] == text) return static_cast<int>(n);
  ADD_FAILURE() << text << " is not in list " << list;
  return 0;
}

pf::WindowHandle card_field(int n) {
  pf::WindowHandle card = 0;
  for (int s = 1; s <= kWindowSlots; ++s)
    if (window_table()[s].number == 700) card = window_table()[s].window;
  return card == 0 ? 0 : pf::get_dlg_item(card, static_cast<std::uint16_t>(n));
}

class NamesWindowTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    tools::reset_names_window_state();
    data_ = home.file("ORDERS.ZD1");
    testing::write_empty_data_file(data_);
  }
  std::string data_;
};

// F9 in the first field of the card opens the names window at the top right of the main
// window; the files come sorted, then the three fixed lines, whatever the file names sort as;
// the remembered first line shows the first file's fields; a click on another file lists its
// fields; a double click on a field pastes its name into the field being typed.
TEST_F(NamesWindowTest, F9ListsTheFilesAndADoubleClickPastesAFieldNameIntoTheFieldBeingTyped) {
  std::vector<std::string> categories, first_names, order_names, after_text;
  bool closed = false;
  pf::Rect place, main_area;
  // The Design menu, which holds "List Field Names" and its F9, shows once design is on.
  run_steps({[] { dispatcher_hooks().route_menu_command(40, 0, false); }, [] { pf::press_key(pf::VK_F9); },
             [&] {
               ASSERT_NE(names_window(), 0) << "F9 opens the names window";
               place = pf::get_window_rect(names_window());
               main_area = pf::get_window_rect(main_window());
               categories = lines_of(1);
               first_names = lines_of(2);
               EXPECT_TRUE(pf::save_screen(testing::keep_image(home, "names-window.png")));
               click_line(1, line_of(1, "ORDERS"), false);
             },
             [&] {
               order_names = lines_of(2);
               click_line(2, line_of(2, "NOTE"), true);
             },
             [&] {
               closed = names_window() == 0;
               after_text.push_back(pf::get_window_text(card_field(1)));
             }},
            names_application(data_));
  EXPECT_EQ(categories, (std::vector<std::string>{"#TOTALS", "CUSTOMERS", "ORDERS", "\xFFLAST", "#", "Functions", "Keywords"}));
  EXPECT_EQ(first_names, (std::vector<std::string>{"SUM"}));
  EXPECT_EQ(order_names, (std::vector<std::string>{"ORDERNO", "NOTE", "QTY"}));
  EXPECT_TRUE(closed) << "the paste closes the window";
  EXPECT_EQ(after_text, (std::vector<std::string>{"NOTE"}));
  EXPECT_EQ(shown(), std::vector<std::string>{});
}


// Each category line of the first list, clicked, shows its names in the second list: the
// fields of a file in field order, the "#" variables (61-120 first, none with "?"), the
// functions in lower case with "(", the channel keywords as written (the NAMES ones without
// ">"). The line chosen last is chosen again when the window opens again.
TEST_F(NamesWindowTest, EachCategoryListsItsNamesAndTheLastChosenComesBackOnReopening) {
  const std::vector<std::string> functions = {
      "not(", "abs(", "int(", "rnd(", "jst(", "chk(", "len(", "pos(", "con(", "mid(", "upp(", "low(", "cap(",
      "chr(", "asc(", "dat(", "dtd(", "dtm(", "dty(", "dtcy(", "dtw(", "dim(", "tim(", "sqr(", "pwr(", "cmp(",
      "exp(", "ln(", "log(", "sin(", "cos(", "tan(", "asin(", "acos(", "atan(", "atan2(", "mod(", "fact(", "ann(",
      "anna(", "min(", "max(", "pick(", "fld(", "nam(", "lst(", "tot(", "totc(", "sys("};
  const std::vector<std::string> keywords = {
      "<CHANNEL>", "<GROUPCHANNEL>", "<HOSTNAME>", "<USERNAME>", "<PASSWORD>", "<START>", "<LOGON>",
      "<BEGIN>", "<SELECTNAMES", "<INSERTNAMES", "<UPDATENAMES", "<CREATENAMES", "<GETTEXT>", "<SETTEXT>",
      "<END>", "<EXECUTE>", "<GETCHANNELS>", "<GETTABLES>", "<GETCOLUMNS>", "<COMMIT>", "<ROLLBACK>",
      "<AUTOCOMMIT>", "<DEFINE>", "<FETCH>", "<BUILDLIST>", "<RETRIEVE>", "<BUILDFILE>", "<RESET>", "<LOGOFF>",
      "<QUIT>", "<FILENAME>", "<DELETE>", "<OPEN>", "<CLOSE>"};
  struct Case {
    const char* line;
    std::vector<std::string> names;  // the whole list; empty: checked below
    int chosen;                      // the second list's chosen line
  } const cases[] = {
      {"CUSTOMERS", {"CUSTNO", "CNAME"}, 0},
      {"ORDERS", {"ORDERNO", "NOTE", "QTY"}, 0},
      {"Functions", functions, 0},
      {"Keywords", keywords, -1},
      {"#", {}, 0},
  };
  std::vector<std::vector<std::string>> seen;
  std::vector<int> chosen;
  std::string reopened_with;
  std::vector<std::function<void()>> steps = {[] { dispatcher_hooks().route_menu_command(60, 0, false); }};
  for (const Case& c : cases) {
    steps.push_back([&c] { click_line(1, line_of(1, c.line), false); });
    steps.push_back([&] {
      seen.push_back(lines_of(2));
      chosen.push_back(static_cast<std::int16_t>(
          pf::send_message(pf::get_dlg_item(names_window(), 2), controls::kListGetCurrent, 0, 0)));
    });
  }
  steps.push_back([] { pf::press_key(pf::VK_ESCAPE); });
  steps.push_back([] {
    ASSERT_EQ(names_window(), 0) << "Esc closes the window";
    dispatcher_hooks().route_menu_command(60, 0, false);
  });
  steps.push_back([&] {
    const pf::WindowHandle l = pf::get_dlg_item(names_window(), 1);
    const int line = static_cast<std::int16_t>(pf::send_message(l, controls::kListGetCurrent, 0, 0));
    reopened_with = controls::list_line_text(l, line);
  });
  run_steps(std::move(steps), names_application(data_));
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t n = 0; n < seen.size(); ++n) {
    SCOPED_TRACE(cases[n].line);
    if (!cases[n].names.empty()) {
      EXPECT_EQ(seen[n], cases[n].names);
    }
    EXPECT_EQ(chosen[n], cases[n].chosen);
  }
  const std::vector<std::string>& variables = seen.back();
  ASSERT_GE(variables.size(), 61u);
  EXPECT_EQ(std::vector<std::string>(variables.begin(), variables.begin() + 4),
            (std::vector<std::string>{"#P", "#R", "#D", "#S1"}));
  EXPECT_EQ(std::vector<std::string>(variables.end() - 2, variables.end()), (std::vector<std::string>{"#59", "#60"}));
  for (const std::string& v : variables) EXPECT_EQ(v.find('?'), std::string::npos) << v;
  EXPECT_EQ(reopened_with, "#");
  EXPECT_EQ(shown(), std::vector<std::string>{});
}

// A double click on a category line pastes the line itself; a double click with the second
// list's line chosen pastes that name. Either way the window closes.
TEST_F(NamesWindowTest, ADoubleClickOnACategoryPastesTheCategoryLine) {
  std::string typed;
  bool closed = false;
  run_steps({[] { dispatcher_hooks().route_menu_command(60, 0, false); },
             [] { click_line(1, line_of(1, "CUSTOMERS"), true); },
             [&] {
               closed = names_window() == 0;
               typed = pf::get_window_text(card_field(1));
             }},
            names_application(data_));
  EXPECT_TRUE(closed);
  EXPECT_EQ(typed, "CUSTOMERS");
}


// The automatic names window is queued on the procedure stack as level 60: it opens when the
// stack runs next, over the window being typed in, and pastes there like the one F9 opens.
TEST_F(NamesWindowTest, TheNamesWindowQueuedOnTheProcedureStackOpensAndPastes) {
  std::string typed;
  bool opened = false;
  run_steps({[] { proc::push_procedure_level(tools::kNamesWindow, 0); },
             [&] {
               opened = names_window() != 0;
               click_line(1, line_of(1, "Functions"), false);
             },
             [] { click_line(2, line_of(2, "mid("), true); },
             [&] { typed = pf::get_window_text(card_field(1)); }},
            names_application(data_));
  EXPECT_TRUE(opened);
  EXPECT_EQ(typed, "mid(");
}

}  // namespace
}  // namespace z5::shell::test
