// The screen report and the page preview in the report window, driven as a user drives them:
// pages written to the temporary files and read back, painting, scrolling by line, page and
// thumb, printing from the window, and closing it while the report still runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/gfx/png.h"
#include "platform/gfx/surface.h"
#include "platform/ui/message.h"
#include "platform/ui/paint.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/window.h"
#include "shell/app/dispatcher.h"
#include "shell/app/whole_program.h"
#include "shell/app/working_message.h"
#include "tests/reports/report_test_support.h"
#include "tests/support/test_services.h"

namespace z5::reports::test {
namespace {

namespace pf = platform;

class ScreenReportTest : public ReportTest {
 protected:
  void SetUp() override {
    shell::reset_whole_program();
    ReportTest::SetUp();
    pf::start_test_driver();
    ASSERT_TRUE(shell::register_window_classes());
    main_ = pf::create_window(shell::kMainWindowClass, "Zelpa", pf::WS_OVERLAPPEDWINDOW | pf::WS_VISIBLE, 0, 0, 800,
                              600, 0, 0);
    ASSERT_NE(main_, 0);
    shell::set_main_window(main_);
    shell::working_message_hooks().main_window = [this] { return main_; };
    shell::dispatcher_hooks().report_window_event = report_window_event;
    pdf_ = home_.file("report.pdf");
    win_ini("[ZELPA5]\npdffile=" + pdf_ + "\n");
    pf::pump_until_idle();
  }
  void TearDown() override {
    ReportTest::TearDown();
    pf::stop_test_driver();
    shell::reset_whole_program();
  }
  // A report of `pages` pages, each a heading line and a numbered line a third down, on the
  // screen (or the preview); the report ends as the report run ends it, with a fresh page.
  void screen_report(int pages, bool preview) {
    set_report_destination(preview ? 5 : 1);
    start(300, 300, 300);  // the printer's units: an inch each
    ASSERT_TRUE(open_report_device());
    ScreenReport& sr = *report_state()->screen;
    for (int p = 0; p < pages; ++p) {
      ReportState& s = *report_state();
      s.vertical_position &= 0xFFFF0000u;  // the top of the current page
      ASSERT_TRUE(add_page_item(0, 0, 0, 1, 0, 0, "Heading of page " + std::to_string(p + 1)));
      ASSERT_TRUE(add_page_item(0, s.page_height / 3, 40, 1, 1, 0, "Line " + std::to_string(p + 1)));
      s.fresh_page = false;
      new_report_page();
      write_screen_lines();
    }
    report_state()->report_ended = true;
    write_screen_lines();
    pf::show_window(sr.window, pf::SW_SHOW);
    pf::pump_until_idle();
  }
  ScreenReport& view() { return *report_state()->screen; }
  void scroll(int code, int thumb = 0) {
    pf::send_message(view().window, report_globals().preview ? pf::WM_VSCROLL : pf::WM_VSCROLL, code,
                     pf::make_lparam(static_cast<std::uint16_t>(thumb), view().vertical_bar));
    pf::pump_until_idle();
  }
  // Dark pixels in a part of the screen.
  static int ink(pf::Rect r) {
    const pf::Surface& screen = pf::screen_surface();
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if ((screen.pixel(x, y) & 0xFF) < 100) ++n;
    return n;
  }
  pf::WindowHandle main_ = 0;
  std::string pdf_;
};

TEST_F(ScreenReportTest, AThreePageReportWritesFourPagesAndShowsThree) {
  screen_report(3, false);
  ScreenReport& sr = view();
  EXPECT_EQ(sr.pages_written, 4u);  // the fresh page behind the last is written too
  ASSERT_TRUE(read_screen_lines(true));
  EXPECT_EQ(sr.last_loaded_page, 2u);
  EXPECT_TRUE(sr.read_back[2].has_items());
  EXPECT_FALSE(sr.read_back[3].has_items());
  EXPECT_TRUE(pf::is_window_visible(sr.window));
  EXPECT_EQ(pf::get_window_text(sr.window), "Screen Report");
  // Both temporary files live in the program's private folder and go with the report.
  const std::string slot_path = sr.slot_file.path(), item_path = sr.item_file.path();
  EXPECT_EQ(std::filesystem::path(slot_path).parent_path(), std::filesystem::path(report_temporary_folder()));
  EXPECT_EQ(std::filesystem::status(report_temporary_folder()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::path(slot_path).filename().string().rfind("pah", 0), 0u);
  EXPECT_EQ(std::filesystem::path(item_path).filename().string().rfind("ity", 0), 0u);
  pf::save_screen(keep_image(home_, "screen_report.png"));
  EXPECT_GT(ink(pf::get_window_rect(sr.window)), 100);
  pf::send_message(sr.window, pf::WM_CLOSE, 0, 0);
  pf::pump_until_idle();
  EXPECT_EQ(report_state(), nullptr);
  EXPECT_FALSE(report_globals().in_progress);
  EXPECT_FALSE(std::filesystem::exists(slot_path));
  EXPECT_FALSE(std::filesystem::exists(item_path));
}

TEST_F(ScreenReportTest, ScrollingByLinePageAndThumbStaysWithinTheReport) {
  screen_report(30, false);
  ScreenReport& sr = view();
  const long long pitch = sr.full_page_height + 1;
  const long long max = (static_cast<long long>(sr.pages_written) - 1) * pitch - sr.view_height - 1;
  auto position = [&] { return static_cast<long long>(sr.first_visible_page) * pitch + sr.first_visible_offset; };
  scroll(pf::SB_LINEDOWN);
  EXPECT_EQ(position(), 16);
  scroll(pf::SB_PAGEDOWN);
  EXPECT_EQ(position(), 16 + sr.full_page_height / 2 + 1);
  scroll(pf::SB_LINEUP);
  scroll(pf::SB_TOP);
  EXPECT_EQ(position(), 0);
  scroll(pf::SB_LINEUP);
  EXPECT_EQ(position(), 0);
  scroll(pf::SB_BOTTOM);
  EXPECT_EQ(position(), max);
  EXPECT_GE(sr.first_visible_page, 25u);
  int low = 0, high = 0;
  pf::get_scroll_range(sr.vertical_bar, pf::SB_CTL, low, high);
  EXPECT_EQ(high, static_cast<int>(max / sr.scroll_step));
  // A thumb dropped within a step of the end snaps to it.
  scroll(pf::SB_TOP);
  scroll(pf::SB_THUMBPOSITION, high);
  EXPECT_EQ(position(), max);
  scroll(pf::SB_THUMBPOSITION, 3);
  EXPECT_EQ(position(), 3 * sr.scroll_step);
  // Painting after the jump reads the pages around the view back from the files.
  pf::invalidate_rect(sr.window, nullptr, true);
  pf::pump_until_idle();
  EXPECT_LE(sr.first_loaded_page, sr.first_visible_page);
  EXPECT_GE(sr.last_loaded_page, sr.first_visible_page);
}

TEST_F(ScreenReportTest, ALongReportScrollsToItsEnd) {
  // 600 pages of a printer page's height: far beyond 16-bit scroll positions.
  screen_report(600, false);
  ScreenReport& sr = view();
  scroll(pf::SB_BOTTOM);
  // The view's bottom is the last page's end, 600 pages down.
  const long long pitch = sr.full_page_height + 1;
  EXPECT_EQ(static_cast<long long>(sr.first_visible_page) * pitch + sr.first_visible_offset + sr.view_height + 1,
            static_cast<long long>(sr.pages_written - 1) * pitch);
  EXPECT_GE(sr.first_visible_page, 597u);
  int low = 0, high = 0;
  pf::get_scroll_range(sr.vertical_bar, pf::SB_CTL, low, high);
  EXPECT_GT(static_cast<long long>(high) * sr.scroll_step, 32767LL * 8);
}

TEST_F(ScreenReportTest, ThePreviewShowsOnePageScaledAndScrollsByPages) {
  screen_report(3, true);
  ScreenReport& sr = view();
  EXPECT_EQ(pf::get_window_text(sr.window), "Page Preview");
  EXPECT_LT(sr.preview_scale, 1.0);
  EXPECT_NEAR(static_cast<double>(sr.view_width) / sr.view_height,
              static_cast<double>(sr.full_page_width) / sr.full_page_height, 0.02);
  const pf::Rect client = pf::get_client_rect(sr.window);
  EXPECT_LE(client.right, 800);
  pf::save_screen(keep_image(home_, "preview.png"));
  const pf::Rect on_screen = pf::get_window_rect(sr.window);
  EXPECT_GT(ink(on_screen), 20);
  scroll(pf::SB_PAGEDOWN);
  EXPECT_EQ(sr.first_visible_page, 1u);
  scroll(pf::SB_BOTTOM);
  EXPECT_EQ(sr.first_visible_page, 2u);  // pages written - 2: the fresh page is never shown
  scroll(pf::SB_LINEDOWN);
  EXPECT_EQ(sr.first_visible_page, 2u);
  scroll(pf::SB_TOP);
  EXPECT_EQ(sr.first_visible_page, 0u);
}

TEST_F(ScreenReportTest, TheWindowFollowsTheMainWindowsSize) {
  // The user sizes the program's window: the report window and its bars follow, the view of
  // the screen report keeps its place in the report, the preview is fitted to the page again.
  const int vbar = pf::get_system_metrics(pf::SM_CXVSCROLL);
  const int hbar = pf::get_system_metrics(pf::SM_CYHSCROLL);
  struct Size {
    int width, height;  // of the main window
  };
  const Size sizes[] = {{640, 480}, {1000, 740}, {800, 600}};
  for (const bool preview : {false, true}) {
    screen_report(30, preview);
    ScreenReport& sr = view();
    scroll(pf::SB_LINEDOWN);
    scroll(pf::SB_LINEDOWN);
    const int thumb = pf::get_scroll_pos(sr.vertical_bar, pf::SB_CTL);
    const std::uint32_t first_page = sr.first_visible_page;
    for (const Size& size : sizes) {
      const std::string name = std::string(preview ? "preview " : "screen ") + std::to_string(size.width);
      pf::move_window(main_, 0, 0, size.width, size.height, true);
      pf::pump_until_idle();
      const pf::Rect area = pf::get_client_rect(main_);
      const pf::Point origin = pf::client_to_screen(main_, {0, 0});
      pf::Rect placed = pf::get_window_rect(sr.window);
      placed = {placed.left - origin.x, placed.top - origin.y, placed.right - origin.x, placed.bottom - origin.y};
      const pf::Rect client = pf::get_client_rect(sr.window);
      if (!preview) {
        EXPECT_EQ(placed, (pf::Rect{2, 1, area.right - 2, area.bottom - 1})) << name;
        EXPECT_EQ(sr.view_width, client.right - vbar + 1) << name;
        EXPECT_EQ(sr.view_height, client.bottom - hbar + 1) << name;
        EXPECT_EQ(sr.pages_in_view, static_cast<std::uint32_t>(sr.view_height / (sr.full_page_height + 1) + 1)) << name;
        int low = 0, high = 0;
        pf::get_scroll_range(sr.vertical_bar, pf::SB_CTL, low, high);
        const long long pitch = sr.full_page_height + 1;
        EXPECT_EQ(high, static_cast<int>(((sr.pages_written - 1) * pitch - sr.view_height - 1) / sr.scroll_step)) << name;
        EXPECT_EQ(pf::get_scroll_pos(sr.vertical_bar, pf::SB_CTL), thumb) << name << ": the view keeps its place";
        EXPECT_EQ(sr.first_visible_page, first_page) << name;
        const pf::Point inside = pf::client_to_screen(sr.window, {0, 0});
        pf::Rect bar = pf::get_window_rect(sr.horizontal_bar);
        EXPECT_EQ(bar.top - inside.y, client.bottom + 1 - hbar) << name;
        EXPECT_EQ(bar.width(), sr.view_width + 2) << name;
      } else {
        // The page fits the main window's client area, centred both ways.
        EXPECT_LE(placed.right, area.right) << name;
        EXPECT_LE(placed.bottom, area.bottom) << name;
        EXPECT_NEAR(placed.left, area.right - placed.right, 1) << name;
        EXPECT_NEAR(placed.top, area.bottom - placed.bottom, 1) << name;
        EXPECT_NEAR(static_cast<double>(sr.view_width) / sr.view_height,
                    static_cast<double>(sr.full_page_width) / sr.full_page_height, 0.02)
            << name;
        EXPECT_NEAR(sr.preview_scale * sr.full_page_height, sr.view_height, 1.0) << name;
        EXPECT_EQ(sr.first_visible_page, first_page) << name;
      }
      const pf::Point inside = pf::client_to_screen(sr.window, {0, 0});
      const pf::Rect bar = pf::get_window_rect(sr.vertical_bar);
      EXPECT_EQ(bar.left - inside.x, client.right + 1 - vbar) << name;
      EXPECT_EQ(bar.height(), sr.view_height + 2) << name;
    }
    // Minimised, the main window leaves the report window as it was.
    const pf::Rect before = pf::get_window_rect(sr.window);
    pf::send_message(main_, pf::WM_SIZE, pf::SIZE_MINIMIZED, 0);
    pf::pump_until_idle();
    EXPECT_EQ(pf::get_window_rect(sr.window), before);
    pf::send_message(sr.window, pf::WM_CLOSE, 0, 0);
    pf::pump_until_idle();
    ASSERT_EQ(report_state(), nullptr);
  }
}

TEST_F(ScreenReportTest, FittingThePreviewTable) {
  struct Case {
    int w, h, page_w, page_h;
    bool by_width;
  };
  for (const Case c : std::vector<Case>{{800, 600, 816, 1056, false}, {300, 600, 1600, 1000, true}}) {
    const PreviewFit fit = fit_preview_window(c.w, c.h, c.h - 15, c.h - 40, c.page_w, c.page_h);
    EXPECT_LE(fit.window.right - fit.window.left, c.w) << c.w;
    EXPECT_NEAR(fit.window.left, c.w - fit.window.right, 1) << "centred across";
    if (c.by_width) {
      EXPECT_NEAR(fit.view_width, c.w - pf::get_system_metrics(pf::SM_CXVSCROLL) - 22, 0);
      EXPECT_NEAR(fit.window.top, c.h - fit.window.bottom, 1) << "centred down";
    } else {
      EXPECT_EQ(fit.view_height, c.h - 40);
    }
    EXPECT_NEAR(fit.scale * c.page_w, fit.view_width, 1.0);
  }
}

TEST_F(ScreenReportTest, PrintPageFromTheScreenReportKeepsTheReportsMargins) {
  screen_report(3, false);
  ASSERT_TRUE(print_preview_page());
  ASSERT_TRUE(std::filesystem::exists(pdf_));
  EXPECT_FALSE(report_globals().cancelled);
  EXPECT_EQ(report_state()->page_width, view().saved_page_width);
  const std::string prefix = keep_image(home_, "printed");
  run_command("pdftoppm -r 100 -png '" + pdf_ + "' '" + prefix + "'");
  const auto page = pf::read_png(prefix + "-1.png");
  ASSERT_TRUE(page);
  int left = 1 << 30, top = 1 << 30;
  for (int y = 0; y < page->height(); ++y)
    for (int x = 0; x < page->width(); ++x)
      if ((page->pixel(x, y) & 0xFF) < 100) {
        left = std::min(left, x);
        top = std::min(top, y);
      }
  EXPECT_NEAR(left, 100, 4);  // the one-inch margins of the report, at 100 dpi
  EXPECT_NEAR(top, 100, 10);
  // Print report prints every complete page.
  ASSERT_TRUE(print_screen_report());
  EXPECT_EQ(pdf_pages(pdf_), 3);

}

TEST_F(ScreenReportTest, MovingOrMinimisingTheWindowLeavesTheReportRunningCloseEndsIt) {
  screen_report(2, false);
  const pf::WindowHandle window = view().window;
  for (pf::WParam command : {pf::WParam{0xF010}, pf::WParam{0xF020}}) {  // SC_MOVE, SC_MINIMIZE
    shell::EventRecord record;
    record.window = window;
    record.message = pf::WM_SYSCOMMAND;
    record.wparam = static_cast<std::uint16_t>(command);
    report_window_event(kReportWindowNumber, shell::EventKind::message, record);
    EXPECT_FALSE(report_globals().cancelled) << command;
  }
  pf::send_message(window, pf::WM_SYSCOMMAND, pf::SC_CLOSE, 0);
  pf::pump_until_idle();
  EXPECT_EQ(report_state(), nullptr);
  EXPECT_FALSE(pf::is_window(window));
}

TEST_F(ScreenReportTest, ClosingTheWindowWhileTheReportRunsEndsItCleanly) {
  set_report_destination(1);
  start(0, 0, 0);
  ASSERT_TRUE(open_report_device());
  const pf::WindowHandle window = report_state()->screen->window;
  const std::string slot_path = report_state()->screen->slot_file.path();
  // The user closes the window while the report pumps messages between pages.
  int page = 0;
  for (; page < 200 && report_state() != nullptr; ++page) {
    ReportState& s = *report_state();
    s.vertical_position = 0;
    ASSERT_TRUE(add_page_item(0, 0, 0, 1, 0, 0, "page " + std::to_string(page)));
    s.vertical_position = 3u << 16;
    write_screen_lines();
    if (page == 5) pf::post_message(window, pf::WM_CLOSE, 0, 0);
    emit_report_page();
  }
  EXPECT_LT(page, 200);
  EXPECT_EQ(report_state(), nullptr);
  EXPECT_FALSE(report_globals().in_progress);
  EXPECT_TRUE(report_globals().cancelled);
  EXPECT_FALSE(pf::is_window(window));
  EXPECT_FALSE(std::filesystem::exists(slot_path));
  // What runs on after the close finds no report and writes nowhere.
  EXPECT_FALSE(add_page_item(0, 0, 0, 1, 0, 0, "after the close"));
  write_screen_lines();
  emit_report_page();
}

TEST_F(ScreenReportTest, AFullDiskKeepsThePagesWrittenViewable) {
  set_report_destination(1);
  start(300, 300, 300);
  ASSERT_TRUE(open_report_device());
  for (int p = 0; p < 6; ++p) {
    if (p == 4) fail_screen_writes_for_test(true);
    ReportState& s = *report_state();
    s.vertical_position = 0;
    ASSERT_TRUE(add_page_item(0, 0, 0, 1, 0, 0, "page " + std::to_string(p)));
    s.vertical_position = 1u << 16;
    if (p == 0) s.vertical_position = 1u << 16;
    view().pages_in_view = 0;  // write every page as it completes
    write_screen_lines();
  }
  fail_screen_writes_for_test(false);
  EXPECT_GE(view().pages_written, 3u);
  EXPECT_LE(view().pages_written, 5u);
  ASSERT_TRUE(read_screen_lines(true));
  EXPECT_TRUE(view().read_back[0].has_items());
}

}  // namespace
}  // namespace z5::reports::test
