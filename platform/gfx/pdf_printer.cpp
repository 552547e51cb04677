/*
 * Runs print jobs: a map ties each printer DC to a job that owns the page surface the DC draws on.
 * Starting a document opens a cairo PDF on a temporary file; each new frame copies the page's
 * pixels into it and whitens the page; ending finishes the PDF and renames the file into place.
 * Frames and the end need an open document, which a non-null `pdf` marks. A failed end, an abort
 * and the deletion of the DC share one cleanup.
 */
#include "platform/gfx/pdf_printer.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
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
  // Non-empty while there is a temporary file to unlink; cleared once the file has been renamed or
  // removed.
  std::string temp_path;
  int pages = 0;
  bool page_drawn = false;
};

std::map<DcHandle, std::unique_ptr<PrinterJob>>& jobs() {
  static std::map<DcHandle, std::unique_ptr<PrinterJob>> all;
  return all;
}

bool fail_end_doc = false;

// Rounds to the nearest dot: 8500 at 300 dpi gives 2550500 / 1000 = 2550, and 8269 gives 2481200 /
// 1000 = 2481.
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

// Works in any state, as each part is tested on its own: after a failed rename the PDF surface is
// already gone but the temporary file still has to be removed.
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

// Takes over the reference: cairo reports failure through an error surface, not a null pointer,
// and that surface is released here so callers need only test for null.
cairo_surface_t* checked(cairo_surface_t* s) {
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) return s;
  cairo_surface_destroy(s);
  return nullptr;
}

// RGB24 has the page's four-byte pixels but ignores the top byte, so rows copy unchanged. They go
// one at a time because the two strides need not match.
cairo_surface_t* colour_copy(const Surface& page) {
  cairo_surface_t* copy = checked(cairo_image_surface_create(CAIRO_FORMAT_RGB24, page.width(), page.height()));
  if (copy == nullptr) return nullptr;
  cairo_surface_flush(copy);
  const int stride = cairo_image_surface_get_stride(copy);
  unsigned char* data = cairo_image_surface_get_data(copy);
  for (int y = 0; y < page.height(); ++y) {
    const auto row = page.row(y);
    std::memcpy(data + static_cast<std::ptrdiff_t>(y) * stride, row.data(), row.size_bytes());
  }
  cairo_surface_mark_dirty(copy);
  return copy;
}

// The page's ink as a mask, each dot's darkness its coverage: a byte a dot when the page has
// greys, a bit a dot when it is black and white only (bits in the platform's order within
// 32-bit words). Null when the page has colour, or when there is no memory.
cairo_surface_t* ink_mask(const Surface& page, bool& colour) {
  // Tells the two null results apart: the caller makes a colour copy when this comes back true,
  // and gives up when memory ran out.
  colour = false;
  const int width = page.width(), height = page.height();
  cairo_surface_t* grey = checked(cairo_image_surface_create(CAIRO_FORMAT_A8, width, height));
  if (grey == nullptr) return nullptr;
  cairo_surface_flush(grey);
  const int stride = cairo_image_surface_get_stride(grey);
  unsigned char* data = cairo_image_surface_get_data(grey);
  bool greys = false;
  for (int y = 0; y < height; ++y) {
    unsigned char* out = data + static_cast<std::ptrdiff_t>(y) * stride;
    const auto row = page.row(y);
    // Without a branch a dot, so that the loop runs on whole vectors.
    std::uint32_t not_grey = 0;
    std::uint32_t between = 0;
    for (std::size_t x = 0; x < row.size(); ++x) {
      const std::uint32_t p = row[x] & 0xFFFFFF;
      const std::uint32_t b = p & 0xFF;
      // A grey has three equal bytes, so repeating the blue one rebuilds it: 0x808080 XOR 0x80 *
      // 0x010101 is 0, while 0xFF0000 leaves 0xFF0000.
      not_grey |= p ^ (b * 0x010101);
      // Unsigned wrap makes one test do for both ends: 0 becomes 0xFFFFFFFF and 255 becomes 254,
      // both failing, while 1 to 254 pass.
      between |= static_cast<std::uint32_t>(b - 1 < 254);
      out[x] = static_cast<unsigned char>(0xFF - b);
    }
    if (not_grey != 0) {
      colour = true;
      cairo_surface_destroy(grey);
      return nullptr;
    }
    greys |= between != 0;
  }
  cairo_surface_mark_dirty(grey);
  if (greys) return grey;
  cairo_surface_t* bits = checked(cairo_image_surface_create(CAIRO_FORMAT_A1, width, height));
  // The byte mask is already complete, so lack of memory for the smaller one costs only size.
  if (bits == nullptr) return grey;
  cairo_surface_flush(bits);
  const int bit_stride = cairo_image_surface_get_stride(bits);
  unsigned char* bit_data = cairo_image_surface_get_data(bits);
  for (int y = 0; y < height; ++y) {
    const unsigned char* in = data + static_cast<std::ptrdiff_t>(y) * stride;
    auto* words = reinterpret_cast<std::uint32_t*>(bit_data + static_cast<std::ptrdiff_t>(y) * bit_stride);
    for (int w = 0; w * 32 < width; ++w) {
      std::uint32_t word = 0;
      // The last word may be partial: at width 2550, word 79 takes 22 dots and its other bits stay
      // 0.
      const int n = std::min(32, width - w * 32);
      if constexpr (std::endian::native == std::endian::little) {
        for (int k = 0; k < n; ++k) word |= static_cast<std::uint32_t>(in[w * 32 + k] != 0) << k;
      } else {
        for (int k = 0; k < n; ++k) word |= static_cast<std::uint32_t>(in[w * 32 + k] != 0) << (31 - k);
      }
      words[w] = word;
    }
  }
  cairo_surface_mark_dirty(bits);
  cairo_surface_destroy(grey);
  return bits;
}

}  // namespace

DcHandle create_printer_dc(const PrinterSetup& setup) {
  if (!usable(setup) || setup.output_path.empty()) return 0;
  auto job = std::make_unique<PrinterJob>();
  job->setup = setup;
  const DeviceInfo device = device_of(setup);
  job->page = std::make_unique<Surface>(device.horz_res, device.vert_res, 0xFFFFFF);
  // Moving the job pointer into the map below leaves the surface at the address given here.
  const DcHandle dc = create_device_surface_dc(*job->page, device);
  if (dc == 0) return 0;
  jobs()[dc] = std::move(job);
  return dc;
}

// Not entered in the job map, so `is_printer_dc` is false for it and starting a document on it
// fails.
DcHandle create_printer_ic(const PrinterSetup& setup) {
  if (!usable(setup)) return 0;
  return create_info_dc(device_of(setup));
}

bool is_printer_dc(DcHandle dc) { return job_of(dc) != nullptr; }

int printer_start_doc(DcHandle dc, std::string_view) {
  PrinterJob* job = job_of(dc);
  if (job == nullptr || job->pdf != nullptr) return -1;
  std::string pattern = job->setup.output_path + ".XXXXXX";
  // Fills in the X's and creates the file, which reserves the name; the descriptor is not needed,
  // since cairo opens the file by name.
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
  // again for the next page while the document may still hold on to what it was given. Most
  // pages are black on white, or greys: those go in as a mask of black ink (a bit or a byte
  // a dot, not four), which is far less to copy and compress than the colour picture.
  bool colour = false;
  cairo_surface_t* copy = ink_mask(*job->page, colour);
  if (colour) copy = colour_copy(*job->page);
  if (copy == nullptr) return -1;
  cairo_t* cr = cairo_create(job->pdf);
  // At 300 dpi a dot is 0.24 points, so 2550 dots span the 612 points of letter paper.
  const double scale = 72.0 / job->setup.dpi;
  cairo_scale(cr, scale, scale);
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(copy);
  // Pixels stay pixels: a viewer enlarging the page shows the printer's dots, not a blur.
  cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
  if (colour) {
    cairo_set_source(cr, pattern);
    cairo_paint(cr);
  } else {
    // Black through the mask gives the greys back: a dot of 0x40 has coverage 0xBF, which on white
    // paper shows as 0x40 again.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_mask(cr, pattern);
  }
  cairo_pattern_destroy(pattern);
  cairo_show_page(cr);
  const cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(copy);
  // Cleared even if cairo reported an error; a failure to make the copy returns earlier and leaves
  // the drawing in place.
  job->page->fill(job->page->bounds(), 0xFFFFFF);
  job->page->mark_dirty();
  if (status != CAIRO_STATUS_SUCCESS) return -1;
  ++job->pages;
  return 1;
}

int printer_end_doc(DcHandle dc) {
  PrinterJob* job = job_of(dc);
  if (job == nullptr || job->pdf == nullptr) return -1;
  // Finishing writes out the rest of the PDF, so the status has to be read after it to cover the
  // whole file.
  cairo_surface_finish(job->pdf);
  const bool written = cairo_surface_status(job->pdf) == CAIRO_STATUS_SUCCESS && !fail_end_doc;
  fail_end_doc = false;
  cairo_surface_destroy(job->pdf);
  job->pdf = nullptr;
  if (!written || ::rename(job->temp_path.c_str(), job->setup.output_path.c_str()) != 0) {
    discard_document(*job);
    return -1;
  }
  // The file now has its final name; a temporary name left here would be unlinked by a later
  // cleanup.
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
  // The DC goes before the job, which owns the page it draws on.
  delete_dc(dc);
  jobs().erase(it);
  return true;
}

void fail_next_printer_end_doc_for_test() { fail_end_doc = true; }

}  // namespace z5::platform
