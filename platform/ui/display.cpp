/*
 * Chooses between a headless display and an SDL one and routes presenting, pixel reads and closing
 * to whichever is open. The choice and the close handler sit in one process-wide state with no
 * lock. Until open_display succeeds with SDL the kind stays headless, where presenting does
 * nothing and pixels come from the screen surface.
 */
#include "platform/ui/display.h"

#include <algorithm>
#include <utility>

#include "platform/os/env.h"
#include "platform/ui/message.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/window.h"

namespace z5::platform {
namespace {

struct DisplayState {
  DisplayKind kind = DisplayKind::headless;
  std::function<void()> close_handler;
};

DisplayState& state() {
  static DisplayState s;
  return s;
}

// A variable set to the empty string counts as unset.
bool env_set(std::string_view name) {
  auto v = get_env(name);
  return v && !v->empty();
}

void default_close() {
  if (end_session()) post_quit_message(0);
}

}  // namespace

namespace detail {

// The order decides who wins: an explicit sdl request beats ZELPA_DISPLAY, which beats the test
// driver and CI checks. Any other ZELPA_DISPLAY value falls through to those checks.
bool sdl_wanted(DisplayRequest request) {
  if (request == DisplayRequest::headless) return false;
  // Without a desktop there is nothing to open; SDL would only fail slowly or pick a console
  // driver that takes over the terminal.
  if (!env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY")) return false;
  if (request == DisplayRequest::sdl) return true;
  if (auto forced = get_env("ZELPA_DISPLAY")) {
    if (*forced == "headless") return false;
    if (*forced == "sdl") return true;
  }
  return !test_driver_active() && !env_set("CI");
}

// The bounding box of differing pixels, right and bottom exclusive; the top byte of a pixel is
// ignored. If row 3 differs at x 10 and row 5 at x 20 to 22, the result is {10, 3, 23, 6}.
// Surfaces of different sizes give all of `a`.
Rect changed_rect(const Surface& a, const Surface& b) {
  if (a.width() != b.width() || a.height() != b.height()) return a.bounds();
  const int w = a.width();
  int top = -1, bottom = -1, left = w, right = 0;
  for (int y = 0; y < a.height(); ++y) {
    auto ra = a.row(y);
    auto rb = b.row(y);
    // Whole rows compare fast; only changed rows are searched for their ends.
    if (std::equal(ra.begin(), ra.end(), rb.begin(), [](std::uint32_t p, std::uint32_t q) {
          return ((p ^ q) & 0xFFFFFFu) == 0;
        }))
      continue;
    if (top < 0) top = y;
    bottom = y + 1;
    int l = 0;
    while (l < w && ((ra[l] ^ rb[l]) & 0xFFFFFFu) == 0) ++l;
    // The row is known to differ, so this scan stops at l + 1 at the latest.
    int r = w;
    while (r > l && ((ra[r - 1] ^ rb[r - 1]) & 0xFFFFFFu) == 0) --r;
    left = std::min(left, l);
    right = std::max(right, r);
  }
  if (top < 0) return {};
  return {left, top, right, bottom};
}

}  // namespace detail

DisplayKind open_display(const DisplayOptions& options) {
  // Closing first resets the kind, so a failed SDL open leaves the display headless.
  close_display();
  if (detail::sdl_wanted(options.request) && detail::sdl_open(options)) state().kind = DisplayKind::sdl;
  return state().kind;
}

void close_display() {
  if (state().kind == DisplayKind::sdl) detail::sdl_close();
  state().kind = DisplayKind::headless;
}

DisplayKind display_kind() { return state().kind; }

void present_display() {
  if (state().kind == DisplayKind::sdl) detail::sdl_present();
}

std::unique_ptr<Surface> read_display_pixels() {
  if (state().kind == DisplayKind::sdl) return detail::sdl_read_pixels();
  const Surface& screen = screen_surface();
  screen.flush();
  auto copy = std::make_unique<Surface>(screen.width(), screen.height());
  copy->copy_from(screen, screen.bounds(), {0, 0});
  copy->mark_dirty();
  return copy;
}

bool save_display_png(const std::string& path) {
  auto pixels = read_display_pixels();
  return pixels && pixels->save_png(path);
}

void set_display_close_handler(std::function<void()> handler) { state().close_handler = std::move(handler); }

void request_display_close() {
  // A copy: the handler may replace itself.
  auto handler = state().close_handler;
  if (handler) {
    handler();
  } else {
    default_close();
  }
}

void reset_display_state() {
  // Must precede the reset, which overwrites the kind that tells close_display to shut SDL down.
  close_display();
  state() = DisplayState{};
}

}  // namespace z5::platform
