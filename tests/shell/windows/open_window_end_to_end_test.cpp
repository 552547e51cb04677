// The whole program, headless: an application whose menu line runs Open window shows the
// window format as a window with its controls, at the place the line's text asks for.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/appfile/format_parts.h"
#include "core/appfile/layout.h"
#include "platform/ui/test_driver.h"
#include "shell/controls/fonts.h"
#include "shell/windows/user_window.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/shell/windows/window_bytes.h"

namespace z5::shell::test {
namespace {

namespace win = z5::windows;
namespace wt = z5::windows::test;

// Adds the window to the open application as the program adds a format: through the format
// directory, its parts written into the new format and saved. Its first block.
std::uint16_t add_window(const std::string& name, const wt::WindowBytes& w) {
  // The request also carries the answer: format_directory leaves the new format's first block in
  // it, and 0 would mean that nothing was added.
  appfile::DirectoryRequest add;
  add.name = name;
  add.kind = appfile::kKindWindow;
  appfile::format_directory(appfile::kDirAdd, add);
  EXPECT_NE(add.first_block, 0);
  const auto [part0, part1] = wt::window_parts(w);
  {
    // The inner braces end this use of the format before the block is returned. The slot and the
    // image are touched only while it lasts.
    appfile::FormatUse use(add.first_block);
    const int slot = use.slot();
    const std::size_t at0 = appfile::format_part_pointer(slot, 0, 0, static_cast<std::int32_t>(part0.size())).offset;
    std::copy(part0.begin(), part0.end(), appfile::format_image(slot).begin() + static_cast<std::ptrdiff_t>(at0));
    // The offset returned here is not used. The copy begins at the start of part 1 as the header
    // gives it, and the header is read after this call so that it reflects the image as the call
    // leaves it.
    appfile::format_part_pointer(slot, 1, 1, static_cast<std::int32_t>(part1.size()) - 1);
    const std::size_t at1 = appfile::FormatHeader::read(appfile::format_image(slot)).part_start(1);
    std::copy(part1.begin(), part1.end(), appfile::format_image(slot).begin() + static_cast<std::ptrdiff_t>(at1));
    EXPECT_EQ(appfile::save_format(slot), 0);
  }
  return add.first_block;
}

wt::WindowBytes order_form() {
  wt::WindowBytes w;
  w.title = "Order";
  w.left = 8, w.top = 12, w.right = 328, w.bottom = 132;
  // The three fields come first and get the control identifiers 1 to 3, which the first test reads
  // back. The text object after them has no place in that count.
  w.objects = {wt::object(win::kEntryField, 8, 12, 160, 0, 1, 1, 0, 1u << 2),
               wt::with_value(wt::object(win::kCheckBox, 8, 36, 160, 0, 1, 2), "&Paid"),
               wt::with_value(wt::object(win::kPushButton, 8, 60, 80, 0, 1), "OK"),
               wt::with_value(wt::object(win::kTextObject, 180, 12, 80, 0), "Customer")};
  return w;
}

// The tests pick these lines by position from 0: Order is item 0, Placed 1, Missing 2 and Close 3,
// under title 2. Adding or moving a line changes what every click_title_then_item call runs.
constexpr const char* kApp =
    "file CUSTOMERS 1\n"
    "  field NAME character 20\n"
    "  field PAID boolean\n"
    "menu STARTUP \"Start\"\n"
    "  title \"&Work\"\n"
    "  line \"&Order\"\n"
    "    Open window ORDER\n"
    "  line \"&Placed\"\n"
    "    Open window ORDER/40/30\n"
    "  line \"&Missing\"\n"
    "    Open window NOSUCH\n"
    "  line \"&Close\"\n"
    "    Close top window\n";

class OpenWindowEndToEndTest : public StartupTest {};

TEST_F(OpenWindowEndToEndTest, TheMenuOpensTheWindowWithItsControlsWhereTheFormatPutsIt) {
  // Declared outside the steps because one step fills them and later steps or the checks after the
  // run read them.
  std::uint16_t block = 0;
  std::string texts;
  pf::Point corner;
  run_steps({[&] {
               block = add_window("ORDER", order_form());
               click_title_then_item(2, 0);
             },
             [&] {
               const int slot = find_window_slot(win::kUserWindowNumber, block);
               // ASSERT leaves only this lambda. The checks after run_steps still run and then
               // fail on the empty text.
               ASSERT_NE(slot, 0);
               const pf::WindowHandle w = window_table()[slot].window;
               texts = pf::get_window_text(w);
               // The entry field has no text yet, which gives the two bars in a row in
               // "Order||&Paid|OK".
               for (int id = 1; id <= 3; ++id) texts += "|" + pf::get_window_text(pf::get_dlg_item(w, id));
               const pf::Rect r = pf::get_window_rect(w);
               // The window rectangle is in screen coordinates, so it is converted to the main
               // window's client area, the area the format's place refers to.
               corner = pf::screen_to_client(main_window(), {r.left, r.top});
               EXPECT_TRUE(pf::is_window_visible(w));
               // Leaves a picture of the screen in the test's home directory; no check depends on
               // it.
               pf::save_screen(home.file("order-window.png"));
             }},
            kApp);
  EXPECT_EQ(texts, "Order||&Paid|OK");
  // The window's client area is where the format puts it: its frame lies outside.
  EXPECT_EQ(corner, (pf::Point{controls::scale_horizontal(8) + pf::get_system_metrics(pf::SM_CXFRAME) -
                                   pf::get_system_metrics(pf::SM_CXBORDER),
                               controls::scale_vertical(12) + pf::get_system_metrics(pf::SM_CYFRAME) -
                                   pf::get_system_metrics(pf::SM_CYBORDER)}));
}

TEST_F(OpenWindowEndToEndTest, AMissingWindowIsReportedAndAPlaceInTheTextIsTakenByTheWindowOpened) {
  std::uint16_t block = 0;
  pf::Point corner;
  run_steps({[&] {
               block = add_window("ORDER", order_form());
               // The missing format is tried first, so the next step also shows that a failed
               // opening does not keep a later one from working.
               click_title_then_item(2, 2);
             },
             [&] { click_title_then_item(2, 1); },
             [&] {
               const int slot = find_window_slot(win::kUserWindowNumber, block);
               ASSERT_NE(slot, 0);
               const pf::Rect r = pf::get_window_rect(window_table()[slot].window);
               corner = pf::screen_to_client(main_window(), {r.left, r.top});
             }},
            kApp);
  // The message counts procedure lines from 1, so menu item 2 is reported as STARTUP/3.
  EXPECT_EQ(shown(), std::vector<std::string>{"Error when executing procedure STARTUP/3\nUnable to find format NOSUCH"});
  // A requested place is where the outer corner goes, so no frame width is added here, unlike the
  // place taken from the format.
  EXPECT_EQ(corner, (pf::Point{controls::scale_horizontal(40), controls::scale_vertical(30)}));
}

TEST_F(OpenWindowEndToEndTest, WhileTheWindowIsCurrentTheMenuMovesItAndClosesIt) {
  std::uint16_t block = 0;
  int slot = 0;
  pf::Point moved;
  // Starts as true so that the test fails if the last step never runs.
  bool open_after_close = true;
  run_steps({[&] {
               block = add_window("ORDER", order_form());
               click_title_then_item(2, 0);
             },
             [&] {
               slot = find_window_slot(win::kUserWindowNumber, block);
               ASSERT_NE(slot, 0);
               EXPECT_EQ(window_table().current, slot);
               click_title_then_item(2, 1);  // asks for 40, 30: the open window moves there
             },
             [&] {
               const pf::Rect r = pf::get_window_rect(window_table()[slot].window);
               moved = pf::screen_to_client(main_window(), {r.left, r.top});
               click_title_then_item(2, 0);  // open already: the same window, nothing more
             },
             [&] {
               // One slot in use after three openings: asking again for an open format moved or
               // raised its window and took no second slot.
               EXPECT_EQ(free_slot_count(), kWindowSlots - 1);
               click_title_then_item(2, 3);
             },
             [&] { open_after_close = find_window_slot(win::kUserWindowNumber, block) != 0; }},
            kApp);
  EXPECT_EQ(moved, (pf::Point{controls::scale_horizontal(40), controls::scale_vertical(30)}));
  EXPECT_FALSE(open_after_close);
  // No message was shown at any step, so neither opening again nor closing counted as an error.
  EXPECT_TRUE(shown().empty());
}

}  // namespace
}  // namespace z5::shell::test
