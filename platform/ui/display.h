// The display: where the screen surface is shown and where keys and the mouse come from.
//
// Headless is the default: the screen lives only in memory (save it with save_screen_png) and
// input comes from the test driver. That is what a program gets when there is no desktop
// (neither DISPLAY nor WAYLAND_DISPLAY), when the video system cannot start, under the test
// driver and under CI. The SDL display opens one desktop window of the screen's size, shows
// the screen in it after painting (at most about 60 frames a second, only the part that
// changed), and turns the desktop's keys, text and mouse into the input the message queue
// hands out as Windows messages. It registers its connection with get_message, so a session
// that waits for input sleeps in poll().
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/gfx/rect.h"
#include "platform/gfx/surface.h"

namespace z5::platform {

enum class DisplayKind { headless, sdl };

// What the program asks for. `automatic` takes SDL only where a desktop is present and
// nothing says otherwise (the test driver, CI, ZELPA_DISPLAY=headless); `sdl` tries SDL
// whenever a desktop is present; `headless` never touches the desktop.
enum class DisplayRequest { automatic, headless, sdl };

struct DisplayOptions {
  DisplayRequest request = DisplayRequest::automatic;
  std::string title = "Zelpa 5";
};

// Opens the display (closing one that is open) and returns what it got: headless when SDL was
// not wanted or could not start.
DisplayKind open_display(const DisplayOptions& options = {});
// Back to headless: the desktop window goes, the queue no longer waits on it.
void close_display();
DisplayKind display_kind();

// Shows what changed on the screen at once, without waiting for the next frame.
void present_display();
// The pixels the display shows right now: read back from the desktop window for SDL (after
// presenting), a copy of the screen when headless. nullptr when they cannot be read.
std::unique_ptr<Surface> read_display_pixels();
// Those pixels as a PNG file.
bool save_display_png(const std::string& path);

// What closing the desktop window does. The default ends the session (end_session) and,
// when every window agrees, posts WM_QUIT with code 0; a refusal leaves everything open.
void set_display_close_handler(std::function<void()> handler);
// Runs the close handler, as closing the desktop window does.
void request_display_close();

// Closes the display and forgets the handler.
void reset_display_state();

namespace detail {

// Whether the request should try SDL, from the environment (get_env, so tests can set it).
bool sdl_wanted(DisplayRequest request);

// The bounding box of the pixels in which two surfaces of the same size differ (alpha
// ignored); empty when they are equal. A size mismatch answers the whole of `a`.
Rect changed_rect(const Surface& a, const Surface& b);

// The SDL half (display_sdl.cpp).
bool sdl_open(const DisplayOptions& options);
void sdl_close();
void sdl_present();
std::unique_ptr<Surface> sdl_read_pixels();

}  // namespace detail

}  // namespace z5::platform
