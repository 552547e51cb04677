// The demo's windows through the whole program, as a user meets them: the Orders line of the
// start-up menu opens the order form on the first order of the demo's data file, with a
// control for each of its fields showing the order, its customer and its product, and the
// screen is saved as the user sees it.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "builder/app_description.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "shell/controls/list_control.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/datafile_checker.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace z5::shell::test {
namespace {

constexpr int kOrdersTitle = 2;  // after File and Edit
constexpr int kOrdersLine = 2;

// The order form's fields by their control identifiers (demo/demo.app, in the order written).
constexpr int kFieldCount = 22;
constexpr std::uint16_t kOrderLinesField = 16;

class DemoWindowsTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    testing::build_application_file(Z5_DEMO_DESCRIPTION, home.file("DEMO.DAP"));
    const testing::ProgramRun made = testing::run_program_headless(Z5_DEMO_DATA, tool_, {home.file("DEMO.DAP"), home.file("DEMO.ZD1")});
    ASSERT_EQ(made.exit_code, 0) << made.errors;
    started_in_ = std::filesystem::current_path();
    std::filesystem::current_path(home.path());
  }
  void TearDown() override {
    std::filesystem::current_path(started_in_);
    StartupTest::TearDown();
  }
  // Runs the demo; each time it settles with no input waiting the next step runs, and after
  // the last one it is closed.
  void run_demo_steps(const std::vector<std::function<void()>>& steps) {
    std::size_t next = 0;
    bool closing = false;
    main_loop_hooks().settled = [&] {
      if (pf::queued_input_count() > 0 || pf::scheduled_input_count() > 0) return;
      if (next < steps.size()) {
        steps[next++]();
        if (main_window() != 0) pf::post_message(main_window(), pf::WM_NULL, 0, 0);
      } else if (!closing && main_window() != 0) {
        closing = true;
        pf::post_message(main_window(), pf::WM_CLOSE, 0, 0);
      }
    };
    ProgramOptions options;
    options.arguments = {"DEMO.DAP"};
    EXPECT_EQ(z5::program::run_program(options), 0);
    EXPECT_EQ(next, steps.size());
  }

  testing::TempDir tool_;
  std::filesystem::path started_in_;
};

// The open top-level windows whose caption begins with `caption`.
std::vector<pf::WindowHandle> windows_captioned(const std::string& caption) {
  std::vector<pf::WindowHandle> found;
  pf::enum_child_windows(main_window(), [&](pf::WindowHandle w) {
    if (pf::get_window_text(w).rfind(caption, 0) == 0 && pf::get_dlg_item(w, 1) != 0) found.push_back(w);
    return true;
  });
  return found;
}

TEST_F(DemoWindowsTest, TheOrdersLineOpensTheOrderFormOnTheFirstOrder) {
  std::map<int, std::string> texts;
  std::map<int, std::string> classes;
  std::vector<pf::WindowHandle> forms;
  std::string caption;
  int line_count = -1;
  std::vector<std::function<void()>> steps = {
      [&] { click_title_then_item(kOrdersTitle, kOrdersLine); },
      [&] {
        forms = windows_captioned("Order");
        if (forms.size() != 1) return;
        caption = pf::get_window_text(forms[0]);
        for (int id = 1; id <= kFieldCount; ++id) {
          const pf::WindowHandle c = pf::get_dlg_item(forms[0], static_cast<std::uint16_t>(id));
          if (c == 0) continue;
          classes[id] = pf::get_class_name(c);
          texts[id] = pf::get_window_text(c);
        }
        if (const pf::WindowHandle list = pf::get_dlg_item(forms[0], kOrderLinesField); list != 0) {
          if (const controls::ListControlData* data = controls::list_data(list)) line_count = data->line_count;
        }
        EXPECT_TRUE(pf::save_screen(home.file("order-form.png")));
      },
  };
  std::size_t next = 0;
  bool closing = false;
  main_loop_hooks().settled = [&] {
    if (pf::queued_input_count() > 0 || pf::scheduled_input_count() > 0) return;
    if (next < steps.size()) {
      steps[next++]();
      if (main_window() != 0) pf::post_message(main_window(), pf::WM_NULL, 0, 0);
    } else if (!closing && main_window() != 0) {
      closing = true;
      pf::post_message(main_window(), pf::WM_CLOSE, 0, 0);
    }
  };
  ProgramOptions options;
  options.arguments = {"DEMO.DAP"};
  EXPECT_EQ(z5::program::run_program(options), 0);
  EXPECT_EQ(next, steps.size());
  EXPECT_EQ(shown(), std::vector<std::string>{});
  ASSERT_EQ(forms.size(), 1u) << "one order form";
  EXPECT_EQ(caption, "Order 1");
  EXPECT_EQ(classes.size(), static_cast<std::size_t>(kFieldCount)) << "a control for every field";
  // The fields in the order written: nine entry fields, two check boxes, three radio buttons,
  // the product's picture, the order lines with the three fields of the chosen line, and the
  // three buttons.
  std::string kinds;
  for (const auto& [id, name] : classes) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    kinds += lower == "editq7" ? 'e' : lower == "buttq7" ? 'b' : lower == "pictq7" ? 'p' : lower == "lboxq7" ? 'l' : '?';
  }
  EXPECT_EQ(kinds, "eeeeeeeeebbbbbpleeebbb");
  EXPECT_EQ(texts[10], "&Paid");
  EXPECT_EQ(texts[14], "Car&d");
  EXPECT_EQ(texts[20], "&OK");
  EXPECT_EQ(texts[22], "New &line");
  // The first order's values from the demo's data file, its customer's and product's through
  // the order's connections.
  const std::map<int, std::string> shown_values = {{1, "1"},        {2, "MAR 2 26"}, {3, "Carla Rossi"},
                                                   {4, "Torino"},   {5, "Office chair"}, {6, "189.00"},
                                                   {7, "2"},        {8, "378.00"},   {9, "Carla Rossi of Torino owes 1200.00"}};
  for (const auto& [id, value] : shown_values) EXPECT_EQ(texts[id], value) << "field " << id;
  // The window's procedure builds the order's lines into list 1 and redraws the list fields.
  EXPECT_EQ(line_count, 3);
}

// The Customers line of the start-up menu goes to the first customer and puts its name and
// city into the main window's title, as the saved screen shows.
TEST_F(DemoWindowsTest, TheCustomersLineNamesTheCurrentCustomerInTheTitle) {
  constexpr int kCustomersLine = 0;
  std::string before;
  std::string after;
  run_demo_steps({
      [&] {
        before = pf::get_window_text(main_window());
        click_title_then_item(kOrdersTitle, kCustomersLine);
      },
      [&] { pf::update_window(main_window()); },  // the menu closed and drawn over
      [&] {
        after = pf::get_window_text(main_window());
        EXPECT_TRUE(pf::save_screen(home.file("customer-title.png")));
      },
  });
  EXPECT_EQ(shown(), std::vector<std::string>{});
  EXPECT_NE(before, after);
  EXPECT_EQ(after, "Zelpa 5 orders: Anna Berg of Uppsala");
  EXPECT_TRUE(std::filesystem::file_size(home.file("customer-title.png")) > 0);
}

// The start-up menu's F8 line opens the order form in the middle of the main window and the
// customer's card stacked beside it from its procedure, then says what the order comes to.
TEST_F(DemoWindowsTest, TheOrderAndCustomerLineOpensBothWindowsAndSaysWhatTheOrderComesTo) {
  std::vector<pf::WindowHandle> forms, cards;
  pf::Rect form_rect, client;
  run_demo_steps({
      [&] { pf::press_key(pf::VK_F8); },
      [&] {
        forms = windows_captioned("Order");
        cards = windows_captioned("Carla");
        if (forms.size() == 1) form_rect = pf::get_window_rect(forms[0]);
        client = pf::get_client_rect(main_window());
        EXPECT_TRUE(pf::save_screen(home.file("order-and-customer.png")));
      },
  });
  ASSERT_EQ(forms.size(), 1u) << "one order form";
  ASSERT_EQ(cards.size(), 1u) << "one customer card";
  const pf::Point corner = pf::screen_to_client(main_window(), {form_rect.left, form_rect.top});
  EXPECT_EQ(corner.x, client.right / 2 - form_rect.width() / 2);
  EXPECT_GT(corner.y, 0);
  EXPECT_LE(corner.y + form_rect.height(), client.bottom);
  EXPECT_EQ(shown(), std::vector<std::string>{"Order 1 of Carla Rossi comes to 378.00."});
}

}  // namespace
}  // namespace z5::shell::test
