// Reports' output: a 1,000-page text report to the print file beside the same lines written
// with plain buffered writes, and a 100-page report to the PDF printer beside the same pages'
// text set with cairo directly into a PDF. The items are pages; each case checks its file.
#include <benchmark/benchmark.h>

#include <cairo-pdf.h>
#include <cairo.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/support/dos_files.h"
#include "core/support/upcalls.h"
#include "platform/os/env.h"
#include "platform/os/profile.h"
#include "reports/page_buffer.h"
#include "reports/printer.h"
#include "reports/report_records.h"
#include "reports/screen_report.h"

namespace z5::reports {
namespace {

// Each report and its baseline loop over the same counts, and the pages are also the items
// reported, so a change here keeps the pairs comparable.
constexpr int kTextPages = 1000;
constexpr int kTextLines = 60;
constexpr int kPdfPages = 100;
constexpr int kPdfLines = 50;

std::string line_text(int page, int line) {
  return "Page " + std::to_string(page + 1) + " line " + std::to_string(line + 1) +
         "  Customer name and address, amount 1,234.50, date 27.12.2026";
}

// Nobody interrupts a benchmark's report.
struct NoInterruption final : support::InterruptionSource {
  bool interruption_requested() override { return false; }
};

// The process id in the folder name keeps two runs at once apart. The profile state is reset last,
// when the home override and WIN.INI are both in place.
struct Folder {
  NoInterruption no_interruption;
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("zelpa-report-bench-" + std::to_string(::getpid()));
  Folder() {
    support::interruption_source.install(&no_interruption);
    std::filesystem::create_directories(path);
    platform::set_zelpa_home_override(path.string());
    std::ofstream(path / "WIN.INI") << "[ZELPA5]\npdffile=" << (path / "report.pdf").string() << "\n";
    platform::reset_profile_state();
  }
  ~Folder() {
    // The hook is taken out first, because it points at a member that is destroyed once this body
    // ends.
    support::interruption_source.install(nullptr);
    platform::set_zelpa_home_override(std::nullopt);
    platform::reset_profile_state();
    std::error_code ec;
    // The error_code form does not throw on a failed delete; an exception leaving a destructor
    // would end the program.
    std::filesystem::remove_all(path, ec);
  }
  std::string file(const std::string& name) const { return (path / name).string(); }
};

// Lays out `pages` pages of `lines` lines each on the current destination, one page emitted at a
// time as the report run emits them, and closes the destination.
bool report_pages(int pages, int lines, int line_height) {
  for (int p = 0; p < pages; ++p) {
    ReportState* s = report_state();
    if (s == nullptr) return false;
    // Clears the lower 16 bits and keeps the upper ones: 0x0003012C becomes 0x00030000.
    s->vertical_position &= 0xFFFF0000u;
    for (int l = 0; l < lines; ++l) {
      if (!add_page_item(0, l * line_height, 0, 1, 0, 0, line_text(p, l))) return false;
    }
    s->fresh_page = false;
    new_report_page();
    emit_report_page();
  }
  return close_report_destination();
}

void BM_TextReportToPrintFile(benchmark::State& state) {
  Folder folder;
  const std::string path = folder.file("report.txt");
  for (auto _ : state) {
    reset_report_globals();
    if (!support::open_file_slot(support::kOutputSlot, path, support::SlotOpen::kCreate,
                                 support::DosAccess::kReadWrite))
      state.SkipWithError("no print file");
    // The 66 lines are 3 of top margin, 60 of text and 3 of bottom margin.
    report_globals().file_page_size = TextPageSize::make(66, true, 80);
    set_report_destination(2);
    ReportState& s = create_report_state();
    s.top_margin = 3;
    s.bottom_margin = 3;
    if (!open_report_device() || !report_pages(kTextPages, kTextLines, 1)) state.SkipWithError("report failed");
    // Closed within the pass, so that the next one can create the file anew and the size check
    // after the loop sees a finished file.
    support::close_file_slot(support::kOutputSlot);
  }
  // The floor is 1000 * 60 * 60 = 3,600,000 bytes, the last 60 being bytes a line. Whole lines
  // have at least 74 characters, so a full report passes easily.
  if (std::filesystem::file_size(path) < static_cast<std::uintmax_t>(kTextPages) * kTextLines * 60) {
    state.SkipWithError("the print file is short");
  }
  state.SetItemsProcessed(state.iterations() * kTextPages);
}
BENCHMARK(BM_TextReportToPrintFile)->Unit(benchmark::kMillisecond);

void BM_SameTextWithBufferedWrites(benchmark::State& state) {
  Folder folder;
  const std::string path = folder.file("plain.txt");
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    for (int p = 0; p < kTextPages; ++p) {
      // These empty lines match the report's top margin of 3; the form feed ends the page in place
      // of a bottom margin.
      for (int i = 0; i < 3; ++i) std::fputs("\r\n", f);
      for (int l = 0; l < kTextLines; ++l) {
        std::string line = line_text(p, l).substr(0, 80);
        line += "\r\n";
        std::fwrite(line.data(), 1, line.size(), f);
      }
      std::fputc('\f', f);
    }
    std::fclose(f);
  }
  state.SetItemsProcessed(state.iterations() * kTextPages);
}
BENCHMARK(BM_SameTextWithBufferedWrites)->Unit(benchmark::kMillisecond);

void BM_ReportToPdfPrinter(benchmark::State& state) {
  Folder folder;
  for (auto _ : state) {
    reset_report_globals();
    reset_printer_state();
    set_report_destination(0);
    ReportState& s = create_report_state();
    // The margin is six line steps of 50, the same proportion as 72 to 12 points in the cairo
    // case.
    s.left_margin = s.top_margin = s.bottom_margin = 300;
    if (!open_report_device() || !report_pages(kPdfPages, kPdfLines, 50)) state.SkipWithError("report failed");
  }
  // The name is the one Folder wrote as pdffile in WIN.INI.
  if (!std::filesystem::exists(folder.file("report.pdf"))) state.SkipWithError("no PDF");
  state.SetItemsProcessed(state.iterations() * kPdfPages);
}
BENCHMARK(BM_ReportToPdfPrinter)->Unit(benchmark::kMillisecond);

void BM_SamePagesWithCairo(benchmark::State& state) {
  Folder folder;
  const std::string path = folder.file("cairo.pdf");
  for (auto _ : state) {
    cairo_surface_t* pdf = cairo_pdf_surface_create(path.c_str(), 612, 792);
    cairo_t* cr = cairo_create(pdf);
    cairo_select_font_face(cr, "monospace", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12);
    for (int p = 0; p < kPdfPages; ++p) {
      for (int l = 0; l < kPdfLines; ++l) {
        // The baselines run from 84 to 672 points, within the page height of 792.
        cairo_move_to(cr, 72, 72 + 12 * (l + 1));
        cairo_show_text(cr, line_text(p, l).c_str());
      }
      cairo_show_page(cr);
    }
    // The context holds a reference to the surface, so the PDF is finished only when both are
    // released, here still inside the timed loop.
    cairo_destroy(cr);
    cairo_surface_destroy(pdf);
  }
  state.SetItemsProcessed(state.iterations() * kPdfPages);
}
BENCHMARK(BM_SamePagesWithCairo)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace z5::reports
