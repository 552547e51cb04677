// A user window's background (its text, line, box, bitmap and picture objects and the frames
// of framed fields), its scrolling, and the window events that are neither commands nor field
// entry and exit.
#pragma once

#include "platform/gfx/gdi.h"
#include "platform/ui/message.h"
#include "shell/windows/user_window.h"

namespace z5::windows {

// Paints the background into `dc`, whose origin the caller has moved by the scroll origin.
// The field controls are clipped out, but for push and user buttons, which are drawn over
// the background. False when a text object's expansion passed its limit: the caller reports
// it once the paint is over, never from inside it.
bool paint_user_window(const WindowData& data, platform::DcHandle dc);

// Posted to a user window whose paint met a text object over its limit: the window reports
// it (out of memory) once the paint is over, so no message box opens inside WM_PAINT.
inline constexpr std::uint16_t kPaintTextTooLong = platform::WM_USER + 199;

// The window's paint event into the paint's `dc`: default text colour, the scroll origin as
// the window origin, the background; a text over its limit posts kPaintTextTooLong.
void paint_user_window_event(const WindowData& data, platform::DcHandle dc);

// Scrolls the contents by dx, dy pixels, each scroll bar's origin kept within its range.
void scroll_user_window(WindowData& data, int dx, int dy);
// WM_HSCROLL (horizontal) and WM_VSCROLL.
void scroll_bar_event(WindowData& data, bool horizontal, int code, int thumb);
// WM_SIZE: the new client size, the ranges set again and the window scrolled back to 0, 0.
void user_window_resized(WindowData& data, int width, int height);
// The control that got the focus, centred in a direction in which it comes within 2 pixels
// of an edge (and the window has that scroll bar).
void scroll_field_into_view(WindowData& data, platform::WindowHandle control);

}  // namespace z5::windows
