#include "platform/gfx/pdf_printer.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>

#include "platform/gfx/surface.h"

namespace z5::platform {

namespace {

struct PrinterJob {
  PrinterSetup setup;
  std::unique_ptr<Surface> page;
  cairo_surface_t* pdf = nullptr;
  std::string temp_path;
  int pages = 0;
  bool page_drawn = false;
};

std::map<DcHandle, std::unique_ptr<PrinterJob>>& jobs() {
  static std::map<DcHandle, std::unique_ptr<PrinterJob>> all;
  return all;
}

bool fail_end_doc = false;

int pixels(int thousandths, int dpi) { return static_cast<int>((static_cast<long long>(thousandths) * dpi + 500) / 1000); }

DeviceInfo device_of(const PrinterSetup& setup) {
  DeviceInfo d;
  d.technology = DT_RASPRINTER;
  d.horz_res = pixels(setup.paper_width, setup.dpi);
  d.vert_res = pixels(setup.paper_height, setup.dpi);
  d.logpixels_x = setup.dpi;
  d.logpixels_y = setup.dpi;
  d.bits_pixel = 24;
  d.planes = 1;
  return d;
}

bool usable(const PrinterSetup& setup) {
  return setup.dpi >= 72 && setup.dpi <= 1200 && setup.paper_width >= 1000 && setup.paper_height >= 1000 &&
         setup.paper_width <= 50000 && setup.paper_height <= 50000;
}

PrinterJob* job_of(DcHandle dc) {
  auto it = jobs().find(dc);
  return it == jobs().end() ? nullptr : it->second.get();
}

void discard_document(PrinterJob& job) {
  if (job.pdf != nullptr) {
    cairo_surface_destroy(job.pdf);
    job.pdf = nullptr;
  }
  if (!job.temp_path.empty()) {
    ::unlink(job.temp_path.c_str());
    job.temp_path.clear();
  }
  job.pages = 0;
}

}  // namespace

DcHandle create_printer_dc(const PrinterSetup& setup) {
  if (!usable(setup) || setup.output_path.empty()) return 0;
  auto job = std::make_unique<PrinterJob>();
  job->setup = setup;
  const DeviceInfo device = device_of(setup);
  job->page = std::make_unique<Surface>(device.horz_res, device.vert_res, 0xFFFFFF);
  const DcHandle dc = create_device_surface_dc(*job->page, device);
  if (dc == 0) return 0;
  jobs()[dc] = std::move(job);
  return dc;
}

DcHandle create_printer_ic(const PrinterSetup& setup) {
  if (!usable(setup)) return 0;
  return create_info_dc(device_of(setup));
}

bool is_printer_dc(DcHandle dc) { return job_of(dc) != nullptr; }

int printer_start_doc(DcHandle dc, std::string_view) {
  PrinterJob* job = job_of(dc);
  if (job == nullptr || job->pdf != nullptr) return -1;
  std::string pattern = job->setup.output_path + ".XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return -1;
  ::close(fd);
  job->temp_path = pattern;
  const double width_points = job->setup.paper_width * 72.0 / 1000.0;
  const double height_points = job->setup.paper_height * 72.0 / 1000.0;
  job->pdf = cairo_pdf_surface_create(job->temp_path.c_str(), width_points, height_points);
  if (cairo_surface_status(job->pdf) != CAIRO_STATUS_SUCCESS) {
    discard_document(*job);
    return -1;
  }
  job->page->fill(job->page->bounds(), 0xFFFFFF);
  job->page->mark_dirty();
  return 1;
}

int printer_new_frame(DcHandle dc) {
  PrinterJob* job = job_of(dc);
  if (job == nullptr || job->pdf == nullptr) return -1;
  job->page->flush();
  // The document gets a copy of the page's pixels: the page itself is cleared and drawn
  // again for the next page while the document may still hold on to what it was given.
  const int width = job->page->width(), height = job->page->height();
  cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  if (cairo_surface_status(copy) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(copy);
    return -1;
  }
  cairo_surface_flush(copy);
  const int copy_stride = cairo_image_surface_get_stride(copy);
  unsigned char* copy_data = cairo_image_surface_get_data(copy);
  for (int y = 0; y < height; ++y) {
    const auto row = job->page->row(y);
    std::memcpy(copy_data + static_cast<std::ptrdiff_t>(y) * copy_stride, row.data(), row.size_bytes());
  }
  cairo_surface_mark_dirty(copy);
  cairo_t* cr = cairo_create(job->pdf);
  const double scale = 72.0 / job->setup.dpi;
  cairo_scale(cr, scale, scale);
  cairo_set_source_surface(cr, copy, 0, 0);
  // Pixels stay pixels: a viewer enlarging the page shows the printer's dots, not a blur.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_show_page(cr);
  const cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(copy);
  job->page->fill(job->page->bounds(), 0xFFFFFF);
  job->page->mark_dirty();
  if (status != CAIRO_STATUS_SUCCESS) return -1;
  ++job->pages;
  return 1;
}

int printer_end_doc(DcHandle dc) {
  PrinterJob* job = job_of(dc);
  if (job == nullptr || job->pdf == nullptr) return -1;
  cairo_surface_finish(job->pdf);
  const bool written = cairo_surface_status(job->pdf) == CAIRO_STATUS_SUCCESS && !fail_end_doc;
  fail_end_doc = false;
  cairo_surface_destroy(job->pdf);
  job->pdf = nullptr;
  if (!written || ::rename(job->temp_path.c_str(), job->setup.output_path.c_str()) != 0) {
    discard_document(*job);
    return -1;
  }
  job->temp_path.clear();
  job->pages = 0;
  return 1;
}

int printer_abort_doc(DcHandle dc) {
  PrinterJob* job = job_of(dc);
  if (job == nullptr) return -1;
  discard_document(*job);
  return 1;
}

int printer_pages_done(DcHandle dc) {
  PrinterJob* job = job_of(dc);
  return job == nullptr ? 0 : job->pages;
}

bool delete_printer_dc(DcHandle dc) {
  auto it = jobs().find(dc);
  if (it == jobs().end()) return false;
  discard_document(*it->second);
  delete_dc(dc);
  jobs().erase(it);
  return true;
}

void fail_next_printer_end_doc_for_test() { fail_end_doc = true; }

}  // namespace z5::platform
