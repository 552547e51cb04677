// The application-file window in the running program, used as a user would: "Examine
// application file" on the Utilities menu opens it on the open file, a click picks a format in
// its list, Rename asks for the new name, and the file holds the format under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/edit.h"
#include "platform/ui/input.h"
#include "platform/ui/listbox.h"
#include "platform/ui/message.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/window.h"
#include "shell/app/window_table.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/tools/app_file_support.h"

namespace z5::tools::test {
namespace {

namespace pf = z5::platform;
using shell::test::StartupTest;

constexpr int kToolWindow = 1300;

pf::WindowHandle tool_window() {
  const int slot = shell::find_window_slot(kToolWindow, 0);
  return slot == 0 ? 0 : shell::window_table()[slot].window;
}

pf::WindowHandle window_numbered(int number) {
  const int slot = shell::find_window_slot(number, 0);
  return slot == 0 ? 0 : shell::window_table()[slot].window;
}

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

void click_control(pf::WindowHandle dialog, int id) {
  const pf::WindowHandle control = pf::get_dlg_item(dialog, static_cast<std::uint16_t>(id));
  const pf::Rect r = pf::get_client_rect(control);
  pf::click(control, {r.width() / 2, r.height() / 2});
}

class AppFileWindowTest : public StartupTest {};

TEST_F(AppFileWindowTest, AUserRenamesAFormatInTheApplicationFileWindow) {
  std::vector<std::string> lines;
  std::vector<std::function<void()>> steps = {
      [] { shell::dispatcher_hooks().route_menu_command(1300, 0, false); },
      [&] {
        const pf::WindowHandle window = tool_window();
        ASSERT_NE(window, 0) << "the window opens on the open application";
        EXPECT_EQ(pf::get_window_text(window), "Application file TEST");
        EXPECT_EQ(pf::get_dlg_item_text(window, 850), "  NAME             TYPE              BLOCKS");
        lines = list_lines(pf::get_dlg_item(window, 1));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().substr(0, 22), "  ITEMS            fil");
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
  EXPECT_EQ(entry_named(after, "CARD").kind, 0);
}

}  // namespace
}  // namespace z5::tools::test
