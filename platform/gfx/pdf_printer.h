// The printer: a PDF printer that always exists. A printer DC draws on the pixels of one page
// at the printer's resolution; each finished page (NEWFRAME) goes into a PDF document made
// with cairo's PDF surface, and the end of the document (ENDDOC) puts the file in its place.
// Until then the document is written under a unique temporary name beside its final name, so
// an aborted or failed job leaves no PDF behind and the previous file stands.
#pragma once

#include <string>
#include <string_view>

#include "platform/gfx/gdi.h"

namespace z5::platform {

struct PrinterSetup {
  std::string output_path;  // where the finished PDF goes
  int dpi = 300;
  // The paper in thousandths of an inch (US letter unless set otherwise).
  int paper_width = 8500;
  int paper_height = 11000;
};

// A printer DC: GetDeviceCaps answers DT_RASPRINTER, the page's pixels and the resolution;
// its clip box is the whole page. 0 when the setup is unusable (no path, no size).
DcHandle create_printer_dc(const PrinterSetup& setup);
// An information DC of the same printer: it measures text as the printer does.
DcHandle create_printer_ic(const PrinterSetup& setup);
bool is_printer_dc(DcHandle dc);

// The printer escapes; each gives 1 or more on success and a negative number on failure.
int printer_start_doc(DcHandle dc, std::string_view document_name);  // STARTDOC
int printer_new_frame(DcHandle dc);                                   // NEWFRAME
int printer_end_doc(DcHandle dc);                                     // ENDDOC
int printer_abort_doc(DcHandle dc);                                   // ABORTDOC
// Pages sent to the open document so far.
int printer_pages_done(DcHandle dc);
// Deletes a printer DC; an open document is aborted first.
bool delete_printer_dc(DcHandle dc);

// The next ENDDOC fails as a full disk would (tests).
void fail_next_printer_end_doc_for_test();

}  // namespace z5::platform
