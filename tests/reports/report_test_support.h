// Shared by the report tests: a clean report engine in a home folder of its own, and a report
// laid out item by item on the page buffer as the report run lays it out.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/support/dos_files.h"
#include "platform/os/env.h"
#include "platform/gfx/surface.h"
#include "platform/os/profile.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/msgbox.h"
#include "reports/page_buffer.h"
#include "reports/printer.h"
#include "reports/report_records.h"
#include "reports/screen_report.h"
#include "tests/support/pdf_pages.h"
#include "tests/support/temp_dir.h"

namespace z5::reports::test {

struct TextItem {
  int page = 0;
  int y = 0;
  int x = 0;
  std::string text;
  std::uint16_t style = 1;
  int emphasis = 0;
};

inline void reset_reports() {
  ReportGlobals& g = report_globals();
  if (g.state) {
    g.in_progress = false;
    close_report_destination();
  }
  reset_report_globals();
  reset_printer_state();
  fail_screen_writes_for_test(false);
}

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_zelpa_home_override(home_.path().string());
    platform::reset_profile_state();
    platform::reset_clipboard_state();
    platform::reset_msgbox_state();
    reset_reports();
  }
  void TearDown() override {
    reset_reports();
    support::close_file_slot(support::kOutputSlot);
    support::close_file_slot(support::kCommSlot);
    platform::reset_clipboard_state();
    platform::reset_profile_state();
    platform::set_zelpa_home_override(std::nullopt);
  }
  void win_ini(const std::string& text) {
    std::ofstream(home_.file("WIN.INI"), std::ios::binary) << text;
    platform::reset_profile_state();
  }
  // A state with margins in device units, as the report's start converts them.
  ReportState& start(int left, int top, int bottom) {
    ReportState& s = create_report_state();
    s.left_margin = left;
    s.top_margin = top;
    s.bottom_margin = bottom;
    return s;
  }
  // Lays the items out page by page, emits every page and closes the destination.
  bool lay_out(const std::vector<TextItem>& items, int pages) {
    for (const TextItem& item : items) {
      ReportState* s = report_state();
      if (s == nullptr) return false;
      s->vertical_position = static_cast<std::uint32_t>(item.page) << 16;
      if (!add_page_item(0, item.y, item.x, item.style, item.emphasis, 0, item.text)) return false;
    }
    if (ReportState* s = report_state()) s->vertical_position = static_cast<std::uint32_t>(pages) << 16;
    emit_report_page();
    return close_report_destination();
  }
  static std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  testing::TempDir home_;
};

using testing::keep_image;

using testing::pdf_pages;
using testing::run_command;

// Compares with tests/reports/golden/<name>; Z5_UPDATE_GOLDEN=1 writes it anew.
inline void expect_golden(const std::string& name, const std::string& text) {
  const std::string path = std::string(Z5_GOLDEN_DIR) + "/" + name;
  if (std::getenv("Z5_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << "no golden file " << path;
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(text, ss.str()) << "differs from " << path;
}

// The box of the pixels inside `area` of a page image that `pick` (red, green, blue) chooses.
struct PixelBox {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  bool empty() const { return right < 0; }
};
template <typename Pick>
PixelBox pixel_box(const platform::Surface& page, platform::Rect area, Pick pick) {
  PixelBox box;
  for (int y = std::max(area.top, 0); y < std::min(area.bottom, page.height()); ++y) {
    for (int x = std::max(area.left, 0); x < std::min(area.right, page.width()); ++x) {
      const platform::Rgb p = page.pixel(x, y);
      if (!pick(static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF))) continue;
      box.left = std::min(box.left, x);
      box.top = std::min(box.top, y);
      box.right = std::max(box.right, x);
      box.bottom = std::max(box.bottom, y);
    }
  }
  return box;
}
// The dark pixels: ink on a page.
inline PixelBox ink_in(const platform::Surface& page, platform::Rect area) {
  return pixel_box(page, area, [](int r, int g, int b) { return r + g + b < 3 * 128; });
}

}  // namespace z5::reports::test
