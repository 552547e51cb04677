/*
 * Paints a user window's contents and keeps its scroll position. Painting works in contents
 * coordinates: the event routine shifts the device context by the scroll origin, then field
 * controls are clipped out, background objects drawn and entry frames added. The scrolling
 * routines share data.scroll_origin with painting, so they store the new origin before moving the
 * window's pixels, which repaints at once. Distances passed between them are old origin minus new,
 * so a positive one moves the contents right or down.
 */
#include "shell/windows/window_paint.h"

#include <algorithm>

#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "shell/controls/drawing.h"
#include "shell/controls/fonts.h"
#include "shell/controls/pictures.h"
#include "shell/controls/styled_text.h"
#include "shell/windows/field_values.h"
#include "shell/windows/window_scroll.h"

namespace z5::windows {

namespace p = platform;

namespace {

std::span<const std::uint8_t> bytes_of(const WindowObject& o) { return o.value; }

// field_rectangle yields two rectangles; background objects have no control, so the second is
// dropped.
p::Rect own_rectangle(const WindowObject& o) {
  p::Rect own, control;
  controls::field_rectangle({o.left, o.top, o.width, o.height, o.kind, o.style, o.flags}, own, control);
  return own;
}

// A control 30 pixels from the client area's left edge in a window scrolled by 100 gets left =
// 130.
p::Rect control_rectangle_in_window(const WindowData& data, p::WindowHandle control) {
  p::Rect r = p::get_window_rect(control);
  const p::Point top_left = p::screen_to_client(data.window, {r.left, r.top});
  const p::Point bottom_right = p::screen_to_client(data.window, {r.right, r.bottom});
  // Painting works in the contents' own coordinates (the origin moved by the scroll origin).
  return {top_left.x + data.scroll_origin.x, top_left.y + data.scroll_origin.y,
          bottom_right.x + data.scroll_origin.x, bottom_right.y + data.scroll_origin.y};
}

void fill(p::DcHandle dc, const p::Rect& r, p::ColorRef colour) {
  const p::GdiHandle brush = p::create_solid_brush(colour);
  p::fill_rect(dc, r, brush);
  p::delete_object(brush);
}

// Returns false when the text passed its limit.
bool draw_object(const WindowObject& o, const p::Rect& r, p::DcHandle dc) {
  switch (o.kind) {
    case kTextObject: {
      fill(dc, r, controls::application_colour(o.colours));
      // A text over its limit is still drawn as far as the expansion gave it; only the return
      // value reports it.
      const ExpandedText text = expand_text_object(std::string_view(reinterpret_cast<const char*>(o.value.data()), o.value.size()));
      controls::FieldTextLayout layout;
      layout.style = o.style;
      layout.colour = o.colours;
      layout.emphasis = o.emphasis();
      layout.rectangle = r;
      controls::draw_field_text(layout, o.justification(), dc, text.text);
      return !text.too_long;
    }
    case kLineOrBox:
      // For this kind the low nibble of `look` is the line style, not a justification, and the
      // stored width and height, not the pixel rectangle, decide the shape.
      controls::draw_line_or_box(dc, r, o.justification(), controls::line_shape_of(o.width, o.height), o.colours);
      return true;
    case kBitmapObject: controls::draw_bitmap_stretched(dc, r, bytes_of(o)); return true;
    case kRoundedBox:
    case kOvalObject:
    case kLineObject:
    case kBoxObject:
      // The style word is no font style here but two separate bytes: 0x0301 passes 1 and then 3.
      controls::draw_window_object(dc, r, o.kind, o.style & 0xFF, o.style >> 8, o.look, o.colours);
      return true;
    case kPictureObject: controls::draw_picture(dc, r, bytes_of(o), o.colours, 0, 0, 0, 0); return true;
    default: return true;  // kind 19 and unknown kinds are not painted
  }
}

void scroll_contents(WindowData& data, int dx, int dy) {
  if (dx == 0 && dy == 0) return;
  // Null rectangles scroll the whole client area and carry the child controls along. update_window
  // then paints the uncovered strip immediately, using the origin already stored in `data`.
  p::scroll_window(data.window, dx, dy, nullptr, nullptr);
  p::update_window(data.window);
}

}  // namespace

// Expects the window origin of `dc` to be set to the scroll origin already, since clipping and
// drawing both take contents coordinates. The exclusions stay in the clip region of `dc` on
// return. The result is false when some drawn text passed its limit.
bool paint_user_window(const WindowData& data, p::DcHandle dc) {
  const WindowFormat& f = *data.format;
  for (int n = 1; n <= data.field_count; ++n) {
    if (data.state(n) & kStateHidden) continue;
    const WindowObject& o = f.object(n);
    // Buttons are left in the clip region, so background objects are painted under them as well.
    if (o.kind == kPushButton || o.kind == kUserButton) continue;
    // Each field's control has the field number as its dialog item id.
    const p::WindowHandle c = p::get_dlg_item(data.window, static_cast<std::uint16_t>(n));
    if (!c) continue;
    const p::Rect r = control_rectangle_in_window(data, c);
    p::exclude_clip_rect(dc, r.left, r.top, r.right, r.bottom);
  }
  bool fits = true;
  // Objects are drawn in stored order, so a later one covers an earlier one where they overlap.
  for (int n = data.field_count + 1; n <= static_cast<int>(f.objects.size()); ++n) {
    const WindowObject& o = f.object(n);
    const p::Rect r = own_rectangle(o);
    // An object wholly clipped away is not expanded either, so its text cannot be reported as too
    // long in this painting.
    if (!p::rect_visible(dc, r)) continue;
    // draw_object stands first on purpose: with `fits` in front, the short circuit would stop
    // drawing every object after the first text that is too long.
    fits = draw_object(o, r, dc) && fits;
  }
  // The frames go round the controls, outside the clipped-out rectangles.
  for (int n = 1; n <= data.field_count; ++n) {
    // Wants framed and not hidden: 0x20 alone passes, 0x24 (framed and hidden) does not.
    if ((data.state(n) & (kStateFramed | kStateHidden)) != kStateFramed) continue;
    const WindowObject& o = f.object(n);
    const p::WindowHandle c = p::get_dlg_item(data.window, static_cast<std::uint16_t>(n));
    if (!c || o.kind != kEntryField) continue;
    const p::Rect r = control_rectangle_in_window(data, c);
    const p::GdiHandle pen = p::create_pen(p::PS_SOLID, 1, controls::colour_of_number(-2));
    const p::GdiHandle brush = p::create_solid_brush(controls::application_colour(o.colours));
    const p::GdiHandle old_pen = p::select_object(dc, pen);
    const p::GdiHandle old_brush = p::select_object(dc, brush);
    // Rectangle leaves out its right and bottom edge. For a control from 10 to 50 it runs from 9
    // to 51, so the lines fall at 9 and 50, just outside the control's pixels 10-49. The brush's
    // interior is held back by the exclusion above.
    p::rectangle(dc, r.left - 1, r.top - 1, r.right + 1, r.bottom + 1);
    // The old objects go back first, because a pen or brush still selected into a device context
    // must not be deleted.
    p::select_object(dc, old_brush);
    p::select_object(dc, old_pen);
    p::delete_object(brush);
    p::delete_object(pen);
  }
  controls::set_default_text_colour(dc);
  return fits;
}

void paint_user_window_event(const WindowData& data, p::DcHandle dc) {
  controls::set_default_text_colour(dc);
  // With a scroll origin of 40, contents at y = 100 appear at client y = 60.
  const p::Point origin = p::set_window_org(dc, data.scroll_origin.x, data.scroll_origin.y);
  const bool fits = paint_user_window(data, dc);
  p::set_window_org(dc, origin.x, origin.y);
  // Posted rather than sent, so that this painting finishes before the message is handled.
  if (!fits) p::post_message(data.window, kPaintTextTooLong, 0, 0);
}

// An axis without a scroll bar ignores its distance and keeps its origin.
void scroll_user_window(WindowData& data, int dx, int dy) {
  int moved_x = 0, moved_y = 0;
  if (data.horizontal_bar) {
    const int origin = scrolled_origin(data.scroll_origin.x, dx, scroll_range(data.extent.x, data.client.x));
    // Taken from the origin actually reached, not from `dx`, so that a scroll cut short at the end
    // of the range moves the pixels by the same amount as the origin.
    moved_x = data.scroll_origin.x - origin;
    data.scroll_origin.x = origin;
    p::set_scroll_pos(data.window, p::SB_HORZ, origin, true);
  }
  if (data.vertical_bar) {
    const int origin = scrolled_origin(data.scroll_origin.y, dy, scroll_range(data.extent.y, data.client.y));
    moved_y = data.scroll_origin.y - origin;
    data.scroll_origin.y = origin;
    p::set_scroll_pos(data.window, p::SB_VERT, origin, true);
  }
  scroll_contents(data, moved_x, moved_y);
}

void scroll_bar_event(WindowData& data, bool horizontal, int code, int thumb) {
  // A reference into data.scroll_origin: the assignment below changes the window's state, which is
  // why the old value is saved first.
  int& origin = horizontal ? data.scroll_origin.x : data.scroll_origin.y;
  const int extent = horizontal ? data.extent.x : data.extent.y;
  const int client = horizontal ? data.client.x : data.client.y;
  const int old = origin;
  origin = scroll_bar_origin(code, thumb, old, extent, client);
  p::set_scroll_pos(data.window, horizontal ? p::SB_HORZ : p::SB_VERT, origin, true);
  if (horizontal) scroll_contents(data, old - origin, 0);
  else scroll_contents(data, 0, old - origin);
}

void user_window_resized(WindowData& data, int width, int height) {
  if (!data.horizontal_bar && !data.vertical_bar) return;
  // Stored before anything else, since the ranges here and in scroll_user_window are worked out
  // from it.
  data.client = {width, height};
  if (data.horizontal_bar)
    p::set_scroll_range(data.window, p::SB_HORZ, 0, scroll_range(data.extent.x, data.client.x), false);
  if (data.vertical_bar)
    p::set_scroll_range(data.window, p::SB_VERT, 0, scroll_range(data.extent.y, data.client.y), false);
  // Scrolling by the whole origin asks for origin 0, so a resize returns the contents to their top
  // left corner. The ranges were set without redrawing because setting the positions here redraws
  // the bars.
  scroll_user_window(data, data.scroll_origin.x, data.scroll_origin.y);
}

// Works in client coordinates, where the visible part runs from 0 to the client width and height,
// unlike the painting helpers, which add the scroll origin.
void scroll_field_into_view(WindowData& data, p::WindowHandle control) {
  const p::Rect r = p::get_window_rect(control);
  const p::Point a = p::screen_to_client(data.window, {r.left, r.top});
  const p::Point b = p::screen_to_client(data.window, {r.right, r.bottom});
  const p::Rect client = p::get_client_rect(data.window);
  int dx = 0, dy = 0;
  if (data.horizontal_bar) {
    const int origin = origin_bringing_into_view(data.scroll_origin.x, a.x, b.x, client.width(),
                                                 scroll_range(data.extent.x, data.client.x));
    dx = data.scroll_origin.x - origin;
  }
  if (data.vertical_bar) {
    const int origin = origin_bringing_into_view(data.scroll_origin.y, a.y, b.y, client.height(),
                                                 scroll_range(data.extent.y, data.client.y));
    dy = data.scroll_origin.y - origin;
  }
  // Both axes go in one call, so a diagonal move scrolls and repaints once; a field needing no
  // move causes no scrolling.
  if (dx != 0 || dy != 0) scroll_user_window(data, dx, dy);
}

}  // namespace z5::windows
