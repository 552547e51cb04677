#include "shell/windows/window_scroll.h"

#include <algorithm>

#include "platform/ui/window.h"

namespace z5::windows {

namespace p = platform;

int scroll_bar_origin(int code, int thumb, int origin, int extent, int client) {
  if (client >= extent) return 0;
  // The bar's range is extent - client; an origin one pixel further would show a strip past
  // the objects that the bar itself cannot reach.
  const int range = scroll_range(extent, client);
  int wanted = origin;
  switch (static_cast<p::WParam>(code)) {
    case p::SB_LINEUP: wanted = origin - kScrollLine; break;
    case p::SB_LINEDOWN: wanted = origin + kScrollLine; break;
    case p::SB_PAGEUP: wanted = origin - client; break;
    case p::SB_PAGEDOWN: wanted = origin + client; break;
    case p::SB_THUMBPOSITION: wanted = thumb; break;
    case p::SB_TOP: wanted = 0; break;
    case p::SB_BOTTOM: wanted = range; break;
    default: break;
  }
  return std::clamp(wanted, 0, range);
}

int scrolled_origin(int origin, int amount, int range) {
  return std::clamp(origin - amount, 0, std::max(range, 0));
}

int origin_bringing_into_view(int origin, int low, int high, int client, int range) {
  if (low >= kViewMargin && high <= client - kViewMargin) return origin;
  const int free = client - (high - low);
  if (free < 0) return origin;
  return scrolled_origin(origin, free / 2 - low, range);
}

}  // namespace z5::windows
