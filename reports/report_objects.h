// The objects of the current report format as the page buffer and the report window draw them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/gfx/gdi.h"
#include "reports/report_records.h"

namespace z5::reports {

// Object `number` (1 to the object count) of the current report format; none when there is no
// current report or the number lies outside the format.
std::optional<ReportObject> report_object(int number);
// The object's text (its calculation, look-up or translation text, or a text object's text);
// empty when it has none or its locator points outside the format.
std::string report_object_text(int number);

// Draws a picture or graphic item (kinds 6, 17, 18, 20-24) with its top left at (x, y) and
// the item's width and height; used for the printer, the screen report and the preview.
void draw_report_picture(const PageItemHeader& item, const PageSlot& slot, std::uint32_t at,
                         platform::DcHandle dc, int x, int y);

}  // namespace z5::reports
