// Opening a report's output device, and the report window (window 900) that shows a report
// on the screen or as a page preview.
//
// Finished pages of a screen report go to two temporary files (slot records and item blocks),
// made with mkstemp in the program's own folder; the window reads ten pages at a time back
// from them to paint. The screen report shows the pages one below the other at screen
// resolution; the preview shows one page scaled to the window, drawn as the printer would.
// Scroll positions are 32-bit, so a long report scrolls to its end.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/ui/window.h"
#include "reports/report_records.h"
#include "shell/app/dispatcher.h"

namespace z5::reports {

inline constexpr int kReportWindowNumber = 900;
inline constexpr int kReadBackPages = 10;
inline constexpr std::uint16_t kNoPageLoaded = 3000;
inline constexpr std::size_t kPageRecordSize = 26;

// A temporary file of the screen report: created empty and unique, read and written through
// its descriptor, removed when the report's destination closes.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  bool create(std::string_view prefix);
  void remove();
  bool write_at(std::uint64_t offset, const void* data, std::size_t size);
  bool read_at(std::uint64_t offset, void* data, std::size_t size) const;
  bool open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

struct ScreenReport {
  int saved_page_height = 0, saved_page_width = 0;
  int full_page_height = 0, full_page_width = 0;
  int first_visible_index = 0;
  int first_visible_offset = 0;
  platform::WindowHandle window = 0;
  platform::WindowHandle vertical_bar = 0;
  platform::WindowHandle horizontal_bar = 0;
  int scroll_step = 8;
  double preview_scale = 1.0;
  TemporaryFile slot_file;
  TemporaryFile item_file;
  std::uint32_t first_visible_page = 0;
  std::uint32_t first_loaded_page = kNoPageLoaded;
  std::uint32_t pages_written = 0;
  std::uint32_t pages_in_view = 1;
  int view_height = 0, view_width = 0;
  std::uint32_t last_loaded_page = 0;
  std::uint64_t item_file_length = 0;
  std::uint32_t last_item_block_size = 0;
  std::array<PageSlot, kReadBackPages> read_back;
  bool shown = false;
  bool closing = false;
  bool write_enabled = true;  // cleared by a failed write: the pages written stay viewable
  // The report's margins in screen units: a screen report lays its pages out without them,
  // and printing from its window puts them back.
  int print_left_margin = 0, print_top_margin = 0, print_bottom_margin = 0;
};

// Opens the current destination's output for the report whose state was just made; sets the
// in-progress flag. False when it cannot (the caller ends the report).
bool open_report_device();
bool open_report_window();
void write_screen_lines();
bool read_screen_lines(bool force);
// The part of emitting pages the screen destination does: shows the window once more pages are
// written than it shows, and lets the window react once.
void screen_pages_emitted();
// The same, once the report has ended: the window shows whatever the count of pages.
void show_screen_pages(bool finished);
// Whether the report window is open.
bool report_window_open();
// Closes the report window and drops its files (the destination's closing).
void close_screen_report();

// The report window's handler in the dispatcher (window 900).
int report_window_event(shell::WindowNumber number, shell::EventKind kind, shell::EventRecord& record);
void paint_report_window(bool in_paint);
void scroll_screen_report_vertically(int code, int thumb);
void scroll_screen_report_horizontally(int code, int thumb);
void scroll_preview_pages(int code, int thumb);
// The window laid out again in a main window whose client area is now width × height: the
// screen report fills it, the preview is fitted to it again; the bars follow.
void size_report_window(int width, int height);
// While the report window owns the menu bar: every other menu greyed, the Print menu added
// (Print page and Print report).
inline constexpr int kReportPrintMenu = 9200;
void install_report_print_menu();
bool print_preview_page();
bool print_screen_report();

// Sizes and centres the preview window in an area of w × h: the view is fitted by height,
// or by width when the page would be wider than the area.
struct PreviewFit {
  platform::Rect window;
  int view_width = 0, view_height = 0;
  double scale = 1.0;
};
PreviewFit fit_preview_window(int available_width, int available_height, int window_height, int client_height,
                              int full_page_width, int full_page_height);

// The folder the temporary files go to (the program's own, made private on first use).
std::string report_temporary_folder();
// The next write to the temporary files fails, as on a full disk (tests).
void fail_screen_writes_for_test(bool fail);

}  // namespace z5::reports
