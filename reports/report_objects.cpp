/*
 * Looks up objects of the current report's format by number and draws the graphic items of a
 * laid-out page. An item carries its size and object number; its colour and style are read from
 * the format at drawing time through report_object, so that format must still be the current one.
 * Field pictures are drawn from data stored in the page item itself, while bitmaps and fixed
 * pictures come from the format through report_object_text.
 */
#include "reports/report_objects.h"

#include "core/appfile/format_cache.h"
#include "shell/controls/drawing.h"
#include "shell/controls/pictures.h"
#include "shell/controls/styled_text.h"

namespace z5::reports {

namespace pf = platform;

// Numbers start at 1, and the object's number is also its slot, slot 0 being passed over. A number
// outside the image gives no object.
std::optional<ReportObject> report_object(int number) {
  const ReportGlobals& g = report_globals();
  if (g.current_report == 0 || number < 1) return std::nullopt;
  appfile::FormatUse use(g.current_report);
  const std::vector<std::uint8_t>& image = use.image();
  const std::size_t at = kFirstObjectOffset + kObjectSize * static_cast<std::size_t>(number);
  if (at + kObjectSize > image.size()) return std::nullopt;
  return ReportObject::decode(std::span<const std::uint8_t, kObjectSize>(image.data() + at, kObjectSize));
}

// Returns a copy, since the image is only held while use exists. No object, no text or a length
// running past the image all give an empty string.
std::string report_object_text(int number) {
  const std::optional<ReportObject> object = report_object(number);
  if (!object || object->text_locator == 0) return {};
  appfile::FormatUse use(report_globals().current_report);
  const std::vector<std::uint8_t>& image = use.image();
  const std::size_t at = object->text_locator;
  if (at + 2 > image.size()) return {};
  const std::size_t length = image[at] | (image[at + 1] << 8);
  if (at + 2 + length > image.size()) return {};
  return std::string(reinterpret_cast<const char*>(image.data()) + at + 2, length);
}

void draw_report_picture(const PageItemHeader& item, const PageSlot& slot, std::uint32_t at, pf::DcHandle dc, int x,
                         int y) {
  const pf::Rect rect{x, y, x + item.w1, y + item.w2};
  // The top bit is a layout mark, so it is removed to get the number: 0x8008 is object 8.
  const std::optional<ReportObject> object = report_object(item.order & 0x7FFF);
  const int colour = object ? object->colour : 0;
  switch (item.kind) {
    case kObjectPictureField: {
      // The value was stored at layout time, so the picture belongs to the record printed then,
      // whatever record is current now.
      const std::span<const std::uint8_t> data(slot.block.data() + at + kItemHeader, item.length);
      controls::draw_picture(dc, rect, data, static_cast<std::uint16_t>(colour), object ? (object->style & 0x0F) : 0, 0, 0,
                             object && (object->attributes & 2) != 0 ? 3 : 0);
      break;
    }
    case kObjectLine: {
      // The line style is the high byte of the object's word 14, as for the other graphic
      // objects; the shape comes from the item's size.
      const int line_style = object ? (object->font_style >> 8) & 0x0F : 0;
      controls::draw_line_or_box(dc, rect, line_style, controls::line_shape_of(item.w1, item.w2), colour);
      break;
    }
    case 20:
    case 21:
    case 22:
    case 23:
      // Nothing is drawn without the object, since its style word is needed: 0x0203 is passed on
      // as 2 and 3.
      if (object) {
        controls::draw_window_object(dc, rect, item.kind, object->font_style >> 8, object->font_style & 0xFF,
                                     object->style, colour);
      }
      break;
    case kObjectBitmap: {
      const std::string data = report_object_text(item.order & 0x7FFF);
      // A monochrome bitmap takes the object's colours: its set bits the background's.
      const pf::ColorRef text = pf::set_text_color(dc, controls::colour_of_number(colour));
      const pf::ColorRef back = pf::set_bk_color(dc, controls::application_colour(colour));
      controls::draw_bitmap_stretched(dc, rect, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
      // The context is shared with the items drawn after this one, so its earlier colours are put
      // back.
      pf::set_text_color(dc, text);
      pf::set_bk_color(dc, back);
      break;
    }
    case kObjectPicture: {
      const std::string data = report_object_text(item.order & 0x7FFF);
      controls::draw_picture(dc, rect, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
                             static_cast<std::uint16_t>(colour), 0, 0, 0, 0);
      break;
    }
    default:
      break;
  }
}

}  // namespace z5::reports
