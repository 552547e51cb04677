// The font-table editor as a user meets it in the running program: the Defaults menu's
// "Window Font Table..." asks first, lists the table's entries and the screen's faces; a face
// clicked while an entry is chosen goes into that entry, and Ok puts the edited table in
// place of the application's. Cancel, or No to the question, changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/appfile/application.h"
#include "core/appfile/tools_services.h"
#include "platform/gfx/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "shell/app/dispatcher.h"
#include "shell/app/window_table.h"
#include "shell/controls/list_control.h"
#include "tests/shell/app/startup_fixture.h"
#include "tools/font_editor.h"

namespace z5::shell::test {
namespace {

constexpr const char* kApp =
    "window CARD \"A card\"\n"
    "  rectangle 10 10 200 80\n"
    "  text \"Wide Mm\" at 4 4 150 30 font 276\n"  // 20 points of entry 4
    "menu STARTUP \"Start\"\n"
    "  title \"&Start\"\n"
    "    Open window CARD\n";

// The dots of the card's text, as a sum that any change of face moves.
std::uint64_t card_text_dots() {
  const int s = find_window_slot(kUserWindowGroup, appfile::find_format_by_name("CARD").first_block);
  if (s == 0) return 0;
  pf::pump_until_idle();
  pf::WindowDc dc(window_table()[s].window);
  std::uint64_t sum = 0;
  for (int y = 4; y < 34; ++y)
    for (int x = 4; x < 154; ++x) sum = sum * 31 + pf::get_pixel(dc.dc(), x, y);
  return sum;
}

pf::WindowHandle editor_window() {
  for (const WindowNumber n : {tools::kReportFontTableEditor, tools::kWindowFontTableEditor})
    if (const int s = find_window_slot(n, 0)) return window_table()[s].window;
  return 0;
}

std::vector<std::string> lines_of(std::uint16_t list) {
  std::vector<std::string> out;
  const pf::WindowHandle l = pf::get_dlg_item(editor_window(), list);
  const controls::ListControlData* d = l != 0 ? controls::list_data(l) : nullptr;
  for (int n = 0; d != nullptr && n < d->line_count; ++n) out.push_back(controls::list_line_text(l, n));
  return out;
}

void click_line(std::uint16_t list, const std::string& text) {
  const pf::WindowHandle l = pf::get_dlg_item(editor_window(), list);
  ASSERT_NE(l, 0);
  const std::vector<std::string> lines = lines_of(list);
  const auto at = std::find(lines.begin(), lines.end(), text);
  ASSERT_NE(at, lines.end()) << text;
  // The list shows the line: move to it first, as the keyboard would.
  pf::send_message(l, controls::kListSetCurrent, static_cast<pf::WParam>(at - lines.begin()), 0);
  const controls::ListControlData* d = controls::list_data(l);
  const int row = static_cast<int>(at - lines.begin()) - d->top_line;
  pf::click(l, {10, row * d->line_height + d->line_height / 2});
}

void click_button(std::uint16_t id) {
  const pf::WindowHandle b = pf::get_dlg_item(editor_window(), id);
  ASSERT_NE(b, 0) << id;
  const pf::Rect r = pf::get_client_rect(b);
  pf::click(b, {r.right / 2, r.bottom / 2});
}

std::vector<std::string> faces(int table) {
  std::vector<std::string> out;
  for (int e = 0; e < appfile::kFontEntries; ++e) out.push_back(appfile::font_table_entry(appfile::font_table(table), e).face);
  return out;
}

// The buttons of the program's questions.
constexpr int kYes = 1;
constexpr int kNo = 2;

class FontEditorTest : public StartupTest {};

TEST_F(FontEditorTest, AFaceChosenForAnEntryIsKeptByOk) {
  std::vector<std::string> table_lines, before, after, report_before, report_after;
  bool listed_face = false, closed = false;
  std::string caption;
  int pitch = -1;
  std::uint64_t dots_before = 0, dots_after = 0;
  run_steps({[&] {
               dots_before = card_text_dots();
               report_before = faces(appfile::kReportFontTable);
               before = faces(appfile::kWindowFontTable);
               pf::queue_message_box_answer(pf::MessageBoxAnswer::press(kYes));
               dispatcher_hooks().route_menu_command(631, 0, false);
             },
             [&] {
               ASSERT_NE(editor_window(), 0);
               caption = pf::get_window_text(editor_window());
               table_lines = lines_of(1);
               const std::vector<std::string> f = lines_of(2);
               listed_face = std::find(f.begin(), f.end(), "DejaVu Sans Mono") != f.end();
               EXPECT_TRUE(pf::save_screen(testing::keep_image(home, "font-table-editor.png")));
               click_line(1, "4  ");
             },
             // An empty entry passed over keeps no face.
             [] { click_line(1, "5  "); },
             [] { click_line(2, "DejaVu Sans Mono"); },
             [] { click_button(254); },
             [&] {
               closed = editor_window() == 0;
               after = faces(appfile::kWindowFontTable);
               report_after = faces(appfile::kReportFontTable);
               pitch = appfile::font_table_entry(appfile::font_table(appfile::kWindowFontTable), 4).pitch_and_family;
               dots_after = card_text_dots();
             }},
            kApp);
  EXPECT_EQ(caption, "Change window font table");
  ASSERT_EQ(table_lines.size(), 16u);
  EXPECT_EQ(table_lines[0], "1  System");
  EXPECT_EQ(table_lines[2], "3  Helv");
  EXPECT_EQ(table_lines[8], "9  ");
  EXPECT_EQ(table_lines[9], "10 ");
  EXPECT_EQ(table_lines[15], "16 ");
  EXPECT_TRUE(listed_face) << "the screen's faces are offered";
  EXPECT_TRUE(closed);
  std::vector<std::string> expected = before;
  expected[4] = "DejaVu Sans Mono";
  EXPECT_EQ(after, expected);
  EXPECT_EQ(pitch & 3, pf::FIXED_PITCH);
  EXPECT_EQ(report_after, report_before) << "the other table is left alone";
  EXPECT_NE(dots_before, 0u);
  EXPECT_NE(dots_after, dots_before) << "the open window's text is drawn again in the new face";
}

// The ways out that change nothing: No to the question, and Cancel after a face was chosen.
struct WayOut {
  const char* name;
  int answer;   // to the question
  bool cancel;  // a face chosen, then Cancel
};

class FontEditorWayOutTest : public StartupTest, public ::testing::WithParamInterface<WayOut> {};

TEST_P(FontEditorWayOutTest, LeavesTheTableAsItWas) {
  std::vector<std::string> before, after;
  bool closed = false;
  std::uint64_t dots_before = 0, dots_after = 0;
  std::vector<std::function<void()>> steps = {[&] {
    dots_before = card_text_dots();
    before = faces(appfile::kReportFontTable);
    pf::queue_message_box_answer(pf::MessageBoxAnswer::press(GetParam().answer));
    dispatcher_hooks().route_menu_command(630, 0, false);
  }};
  if (GetParam().cancel) {
    steps.push_back([] { click_line(1, "2  Helv"); });
    steps.push_back([] { click_line(2, "DejaVu Serif"); });
    steps.push_back([] { click_button(255); });
  }
  steps.push_back([&] {
    closed = editor_window() == 0;
    after = faces(appfile::kReportFontTable);
    dots_after = card_text_dots();
  });
  run_steps(std::move(steps), kApp);
  EXPECT_TRUE(closed);
  EXPECT_EQ(after, before);
  EXPECT_EQ(dots_after, dots_before) << "the open window's text is as it was";
}

INSTANTIATE_TEST_SUITE_P(WaysOut, FontEditorWayOutTest,
                         ::testing::Values(WayOut{"No", kNo, false}, WayOut{"Cancel", kYes, true}),
                         [](const ::testing::TestParamInfo<WayOut>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace z5::shell::test
