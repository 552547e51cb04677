// How far a user window scrolls: by its scroll bars, by the program, and to bring the field
// that got the focus into view. All in pixels along one direction; the origin is how far the
// contents are scrolled, and it stays within 0 and the bar's range.
#pragma once

namespace z5::windows {

// A line step of a scroll bar.
inline constexpr int kScrollLine = 8;
// A control that comes this close to an edge of the client area is brought into view.
inline constexpr int kViewMargin = 2;

// The bar's range: how far the objects' extent passes the client size (0 when they fit).
constexpr int scroll_range(int extent, int client) { return client >= extent ? 0 : extent - client; }

// The origin after scroll-bar code `code` (SB_ codes; `thumb` the position of the thumb codes).
// Once the client holds the whole extent the origin is 0.
int scroll_bar_origin(int code, int thumb, int origin, int extent, int client);

// The origin after the contents are scrolled by `amount` pixels (positive moves the contents
// towards the right or the bottom, so the origin decreases).
int scrolled_origin(int origin, int amount, int range);

// The origin that centres a control reaching from `low` to `high` (client coordinates, the
// contents as scrolled now) in a client area of `client` pixels, or `origin` when the control
// stands clear of both edges or is wider than the client area.
int origin_bringing_into_view(int origin, int low, int high, int client, int range);

}  // namespace z5::windows
