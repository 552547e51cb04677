// The SDL half of the display: one desktop window showing the screen surface, and the
// desktop's keyboard and mouse turned into the input queue's keys and clicks.
//
// SDL is not linked: its library is loaded the first time a desktop window is wanted. Linked,
// it and the fifty libraries it needs (sound, Wayland, X, D-Bus, ...) were loaded and relocated
// by every start, the headless ones too, and took most of the start-up's time.

#include <dlfcn.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "platform/ui/clipboard.h"
#include "platform/os/codepage.h"
#include "platform/ui/cursor.h"
#include "platform/ui/display.h"
#include "platform/ui/input.h"
#include "platform/ui/message.h"
#include "platform/gfx/surface.h"

#include <SDL.h>

namespace z5::platform {
namespace {

// Every SDL call this file makes. Each is a pointer of the call's own type named as the call,
// so the code below reads as plain SDL, and one missing from the list fails the link.
#define Z5_SDL_CALLS(X)                                                                               \
  X(SDL_CreateRenderer) X(SDL_CreateSystemCursor) X(SDL_CreateTexture) X(SDL_CreateWindow)            \
  X(SDL_DestroyRenderer) X(SDL_DestroyTexture) X(SDL_DestroyWindow) X(SDL_FreeCursor)                 \
  X(SDL_GetClipboardText) X(SDL_GetModState) X(SDL_GetRendererOutputSize) X(SDL_HasClipboardText)     \
  X(SDL_InitSubSystem) X(SDL_PeepEvents) X(SDL_PumpEvents) X(SDL_QuitSubSystem) X(SDL_RenderClear)    \
  X(SDL_RenderCopy) X(SDL_RenderPresent) X(SDL_RenderReadPixels) X(SDL_RenderSetLogicalSize)          \
  X(SDL_SetClipboardText) X(SDL_SetCursor) X(SDL_SetHint) X(SDL_SetRenderDrawColor)                   \
  X(SDL_SetWindowSize) X(SDL_ShowCursor) X(SDL_StartTextInput) X(SDL_UpdateTexture) X(SDL_free)

#define Z5_SDL_POINTER(name) decltype(&::name) name = nullptr;
Z5_SDL_CALLS(Z5_SDL_POINTER)
#undef Z5_SDL_POINTER

// The library, loaded once and kept for the rest of the process (it may have threads and exit
// handlers of its own); nullptr when it cannot be loaded or lacks a call, and SDL counts as
// unable to start.
void* sdl_library() {
  static void* const library = [] {
    void* lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return lib;
    bool complete = true;
#define Z5_SDL_RESOLVE(name)                                                        \
  name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name));                    \
  complete = complete && name != nullptr;
    Z5_SDL_CALLS(Z5_SDL_RESOLVE)
#undef Z5_SDL_RESOLVE
    return complete ? lib : nullptr;
  }();
  return library;
}

using Clock = std::chrono::steady_clock;
// About 60 frames a second: painting faster than that only costs time nobody sees.
constexpr auto frame_interval = std::chrono::milliseconds(16);

struct SdlState {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  Size texture_size;
  // What the window shows: the screen as of the last frame, to find what changed since.
  std::unique_ptr<Surface> shown;
  bool redraw = false;  // the desktop lost the window's pixels (expose)
  Clock::time_point last_frame{};
  int pumps_since_frame = 0;
  bool timer_frame = false;  // the last frame was the timer's
  int connection_source = 0;
  int timer_fd = -1;
  int timer_source = 0;
  bool timer_armed = false;
  // The virtual key each pressed key went down as, so its release matches (Pause becomes
  // VK_CANCEL with Ctrl and must come up as VK_CANCEL even when Ctrl was let go first).
  std::array<std::uint8_t, SDL_NUM_SCANCODES> down_vk{};
  // A key whose text may follow in the next event.
  bool key_pending = false;
  std::uint8_t pending_vk = 0;
  std::array<SDL_Cursor*, SDL_NUM_SYSTEM_CURSORS> cursors{};
  int shown_cursor = -2;  // SDL_SystemCursor shown, -1 hidden, -2 not yet set
};

SdlState*& sdl() {
  static SdlState* s = nullptr;
  return s;
}

// ---- Keys ----

std::uint8_t keypad_vk(SDL_Scancode sc, bool numlock) {
  static constexpr std::uint8_t off[] = {VK_END,  VK_DOWN, VK_NEXT, VK_LEFT,  VK_CLEAR,
                                         VK_RIGHT, VK_HOME, VK_UP,   VK_PRIOR, VK_INSERT};
  switch (sc) {
    case SDL_SCANCODE_KP_1: case SDL_SCANCODE_KP_2: case SDL_SCANCODE_KP_3: case SDL_SCANCODE_KP_4:
    case SDL_SCANCODE_KP_5: case SDL_SCANCODE_KP_6: case SDL_SCANCODE_KP_7: case SDL_SCANCODE_KP_8:
    case SDL_SCANCODE_KP_9: {
      const int n = sc - SDL_SCANCODE_KP_1 + 1;
      return numlock ? static_cast<std::uint8_t>(VK_NUMPAD0 + n) : off[n - 1];
    }
    case SDL_SCANCODE_KP_0: return numlock ? VK_NUMPAD0 : VK_INSERT;
    case SDL_SCANCODE_KP_PERIOD: return numlock ? VK_DECIMAL : VK_DELETE;
    case SDL_SCANCODE_KP_DIVIDE: return VK_DIVIDE;
    case SDL_SCANCODE_KP_MULTIPLY: return VK_MULTIPLY;
    case SDL_SCANCODE_KP_MINUS: return VK_SUBTRACT;
    case SDL_SCANCODE_KP_PLUS: return VK_ADD;
    case SDL_SCANCODE_KP_ENTER: return VK_RETURN;
    default: return 0;
  }
}

// The virtual key of a desktop key; 0 for a key Windows has no key for.
std::uint8_t vk_for(const SDL_Keysym& k) {
  const SDL_Scancode sc = k.scancode;
  // Letters follow the layout, as Windows' virtual keys do; keys the layout gives no Latin
  // letter keep the letter of their place on a US keyboard.
  if (k.sym >= SDLK_a && k.sym <= SDLK_z) return static_cast<std::uint8_t>('A' + (k.sym - SDLK_a));
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return static_cast<std::uint8_t>('A' + (sc - SDL_SCANCODE_A));
  // Digits by place: on layouts whose number row types symbols they are still '1'...'0'.
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return static_cast<std::uint8_t>('1' + (sc - SDL_SCANCODE_1));
  if (sc == SDL_SCANCODE_0) return '0';
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return static_cast<std::uint8_t>(VK_F1 + (sc - SDL_SCANCODE_F1));
  if (auto kp = keypad_vk(sc, k.mod & KMOD_NUM)) return kp;
  switch (sc) {
    case SDL_SCANCODE_LEFT: return VK_LEFT;
    case SDL_SCANCODE_RIGHT: return VK_RIGHT;
    case SDL_SCANCODE_UP: return VK_UP;
    case SDL_SCANCODE_DOWN: return VK_DOWN;
    case SDL_SCANCODE_HOME: return VK_HOME;
    case SDL_SCANCODE_END: return VK_END;
    case SDL_SCANCODE_PAGEUP: return VK_PRIOR;
    case SDL_SCANCODE_PAGEDOWN: return VK_NEXT;
    case SDL_SCANCODE_INSERT: return VK_INSERT;
    case SDL_SCANCODE_DELETE: return VK_DELETE;
    case SDL_SCANCODE_BACKSPACE: return VK_BACK;
    case SDL_SCANCODE_TAB: return VK_TAB;
    case SDL_SCANCODE_RETURN: return VK_RETURN;
    case SDL_SCANCODE_ESCAPE: return VK_ESCAPE;
    case SDL_SCANCODE_SPACE: return VK_SPACE;
    case SDL_SCANCODE_LSHIFT: case SDL_SCANCODE_RSHIFT: return VK_SHIFT;
    case SDL_SCANCODE_LCTRL: case SDL_SCANCODE_RCTRL: return VK_CONTROL;
    case SDL_SCANCODE_LALT: return VK_MENU;
    // AltGr is a shift of the layout, not Alt: its characters arrive as text.
    case SDL_SCANCODE_RALT: return k.sym == SDLK_MODE ? 0 : VK_MENU;
    // Ctrl+Break: keyboards without Break have Ctrl+Pause.
    case SDL_SCANCODE_PAUSE: return (k.mod & KMOD_CTRL) ? VK_CANCEL : VK_PAUSE;
    case SDL_SCANCODE_CANCEL: return VK_CANCEL;
    case SDL_SCANCODE_CAPSLOCK: return VK_CAPITAL;
    case SDL_SCANCODE_NUMLOCKCLEAR: return VK_NUMLOCK;
    case SDL_SCANCODE_SCROLLLOCK: return VK_SCROLL;
    case SDL_SCANCODE_PRINTSCREEN: return VK_SNAPSHOT;
    case SDL_SCANCODE_HELP: return VK_HELP;
    case SDL_SCANCODE_SEMICOLON: return VK_OEM_1;
    case SDL_SCANCODE_EQUALS: return VK_OEM_PLUS;
    case SDL_SCANCODE_COMMA: return VK_OEM_COMMA;
    case SDL_SCANCODE_MINUS: return VK_OEM_MINUS;
    case SDL_SCANCODE_PERIOD: return VK_OEM_PERIOD;
    case SDL_SCANCODE_SLASH: return VK_OEM_2;
    case SDL_SCANCODE_GRAVE: return VK_OEM_3;
    case SDL_SCANCODE_LEFTBRACKET: return VK_OEM_4;
    case SDL_SCANCODE_BACKSLASH: return VK_OEM_5;
    case SDL_SCANCODE_RIGHTBRACKET: return VK_OEM_6;
    case SDL_SCANCODE_APOSTROPHE: return VK_OEM_7;
    case SDL_SCANCODE_NONUSBACKSLASH: return 0xE2;  // the 102nd key, < > on European keyboards
    default: return 0;
  }
}

void sync_lock_keys() {
  const SDL_Keymod mod = SDL_GetModState();
  set_key_toggled(VK_CAPITAL, mod & KMOD_CAPS);
  set_key_toggled(VK_NUMLOCK, mod & KMOD_NUM);
}

// A key down waits for the text the desktop may send right after it, so WM_CHAR carries the
// layout's character rather than the US one.
void flush_pending_key(std::uint8_t character = 0) {
  auto& s = *sdl();
  if (!s.key_pending) return;
  s.key_pending = false;
  if (s.pending_vk != 0) {
    queue_key(s.pending_vk, true, character);
  } else if (character != 0) {
    queue_typed_character(character);
  }
}

void on_text(const char* utf8) {
  auto& s = *sdl();
  // A code point Windows-1252 lacks arrives as '?', as Windows converts it.
  const std::string ansi = utf8_to_ansi(utf8);
  std::size_t i = 0;
  if (s.key_pending && !ansi.empty()) flush_pending_key(static_cast<std::uint8_t>(ansi[i++]));
  for (; i < ansi.size(); ++i) queue_typed_character(static_cast<std::uint8_t>(ansi[i]));
}

void on_key(const SDL_KeyboardEvent& e) {
  auto& s = *sdl();
  flush_pending_key();
  const auto sc = static_cast<std::size_t>(e.keysym.scancode);
  if (sc >= s.down_vk.size()) return;
  if (e.state == SDL_PRESSED) {
    const std::uint8_t vk = e.repeat && s.down_vk[sc] ? s.down_vk[sc] : vk_for(e.keysym);
    s.down_vk[sc] = vk;
    s.key_pending = true;
    s.pending_vk = vk;
  } else {
    const std::uint8_t vk = s.down_vk[sc];
    s.down_vk[sc] = 0;
    if (vk != 0) queue_key(vk, false);
  }
}

// The window lost the keyboard: keys let go elsewhere never come back up here.
void forget_held_keys() {
  auto& s = *sdl();
  flush_pending_key();
  for (auto& vk : s.down_vk) {
    if (vk != 0) set_key_held(vk, false);
    vk = 0;
  }
}

// ---- Mouse ----

Point to_screen(int x, int y) {
  const Size size = screen_size();
  return {std::clamp(x, 0, size.cx - 1), std::clamp(y, 0, size.cy - 1)};
}

void on_button(const SDL_MouseButtonEvent& e) {
  MouseButton b;
  switch (e.button) {
    case SDL_BUTTON_LEFT: b = MouseButton::left; break;
    case SDL_BUTTON_RIGHT: b = MouseButton::right; break;
    case SDL_BUTTON_MIDDLE: b = MouseButton::middle; break;
    default: return;
  }
  // Double clicks are the input queue's to find, with its own time and distance.
  queue_mouse_button(b, e.state == SDL_PRESSED, to_screen(e.x, e.y));
}

int system_cursor_for(CursorShape shape) {
  switch (shape) {
    case CursorShape::ibeam: return SDL_SYSTEM_CURSOR_IBEAM;
    case CursorShape::hourglass: return SDL_SYSTEM_CURSOR_WAIT;
    case CursorShape::cross: return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case CursorShape::size: return SDL_SYSTEM_CURSOR_SIZEALL;
    case CursorShape::size_nwse: return SDL_SYSTEM_CURSOR_SIZENWSE;
    case CursorShape::size_nesw: return SDL_SYSTEM_CURSOR_SIZENESW;
    case CursorShape::size_we: return SDL_SYSTEM_CURSOR_SIZEWE;
    case CursorShape::size_ns: return SDL_SYSTEM_CURSOR_SIZENS;
    default: return SDL_SYSTEM_CURSOR_ARROW;
  }
}

void update_cursor() {
  auto& s = *sdl();
  const CursorHandle c = current_cursor();
  const int want = (c == 0 || !cursor_visible()) ? -1 : system_cursor_for(cursor_shape(c));
  if (want == s.shown_cursor) return;
  s.shown_cursor = want;
  if (want < 0) {
    SDL_ShowCursor(SDL_DISABLE);
    return;
  }
  auto& cur = s.cursors[static_cast<std::size_t>(want)];
  if (cur == nullptr) cur = SDL_CreateSystemCursor(static_cast<SDL_SystemCursor>(want));
  if (cur != nullptr) SDL_SetCursor(cur);
  SDL_ShowCursor(SDL_ENABLE);
}

// ---- Events ----

void handle(const SDL_Event& e) {
  auto& s = *sdl();
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      on_key(e.key);
      return;
    case SDL_TEXTINPUT:
      on_text(e.text.text);
      return;
    default:
      break;
  }
  flush_pending_key();
  switch (e.type) {
    case SDL_MOUSEMOTION:
      queue_mouse_move(to_screen(e.motion.x, e.motion.y));
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      on_button(e.button);
      break;
    case SDL_MOUSEWHEEL: {
      // The pointer is where the last motion left it.
      const int notches = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
      queue_mouse_wheel(notches * 120, get_cursor_pos());
      break;
    }
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESTORED:
          s.redraw = true;
          break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          sync_lock_keys();
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          forget_held_keys();
          break;
        case SDL_WINDOWEVENT_CLOSE:
          request_display_close();
          break;
        default:
          break;
      }
      break;
    default:
      // SDL_QUIT follows the close of the last window, which was handled above.
      break;
  }
}

void drain_events() {
  if (sdl() == nullptr) return;
  SDL_PumpEvents();
  std::array<SDL_Event, 64> batch;
  int n;
  while (sdl() != nullptr &&
         (n = SDL_PeepEvents(batch.data(), static_cast<int>(batch.size()), SDL_GETEVENT, SDL_FIRSTEVENT,
                             SDL_LASTEVENT)) > 0) {
    for (int i = 0; i < n && sdl() != nullptr; ++i) handle(batch[static_cast<std::size_t>(i)]);
  }
  // Text comes in the same batch as its key; a key still waiting has none.
  if (sdl() != nullptr) flush_pending_key();
}

// ---- Frames ----

bool make_texture(Size size) {
  auto& s = *sdl();
  if (s.texture) SDL_DestroyTexture(s.texture);
  s.texture = SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, size.cx, size.cy);
  if (s.texture == nullptr) return false;
  s.texture_size = size;
  s.shown = std::make_unique<Surface>(size.cx, size.cy);
  SDL_RenderSetLogicalSize(s.renderer, size.cx, size.cy);
  return true;
}

void render() {
  auto& s = *sdl();
  SDL_SetRenderDrawColor(s.renderer, 0, 0, 0, 255);
  SDL_RenderClear(s.renderer);
  SDL_RenderCopy(s.renderer, s.texture, nullptr, nullptr);
}

// Uploads what changed since the last frame; true when the texture differs from what the
// window shows (or the window lost its pixels).
bool upload_changes() {
  auto& s = *sdl();
  Surface& screen = screen_surface();
  screen.flush();
  Rect r;
  const Size size{screen.width(), screen.height()};
  if (!(size == s.texture_size)) {
    if (!make_texture(size)) return false;
    SDL_SetWindowSize(s.window, size.cx, size.cy);
    r = screen.bounds();
  } else {
    r = detail::changed_rect(screen, *s.shown);
  }
  if (r.empty()) return s.redraw;
  s.shown->copy_from(screen, r, r.top_left());
  const SDL_Rect sr{r.left, r.top, r.width(), r.height()};
  const auto* first = screen.row(r.top).data() + r.left;
  SDL_UpdateTexture(s.texture, &sr, first, screen.stride());
  return true;
}

void frame() {
  auto& s = *sdl();
  s.last_frame = Clock::now();
  s.pumps_since_frame = 0;
  s.timer_frame = false;
  if (!upload_changes() || s.texture == nullptr) return;
  render();
  SDL_RenderPresent(s.renderer);
  s.redraw = false;
  // Waiting for the server's answers can leave events in the client library's buffer, where
  // poll() on the connection cannot see them.
  drain_events();
}

void arm_timer(Clock::time_point when) {
  auto& s = *sdl();
  if (s.timer_fd < 0 || s.timer_armed) return;
  const auto wait = std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(when - Clock::now()),
                             std::chrono::nanoseconds(1000));
  itimerspec spec{};
  spec.it_value.tv_sec = static_cast<time_t>(wait.count() / 1000000000);
  spec.it_value.tv_nsec = static_cast<long>(wait.count() % 1000000000);
  if (timerfd_settime(s.timer_fd, 0, &spec, nullptr) == 0) s.timer_armed = true;
}

bool screen_changed() {
  const Surface& screen = screen_surface();
  screen.flush();
  return !detail::changed_rect(screen, *sdl()->shown).empty();
}

// Before every look into the queue: input in, and a frame when one is due. A change that
// comes too soon after the last frame is shown by the timer when the frame is due, so the
// last painting before the program waits is never left unshown; a program that waits with
// nothing changed is not woken again.
void pump() {
  if (sdl() == nullptr) return;
  update_cursor();
  drain_events();
  auto* s = sdl();
  if (s == nullptr) return;
  if (Clock::now() - s->last_frame >= frame_interval) {
    frame();
    return;
  }
  ++s->pumps_since_frame;
  if (s->timer_armed) return;
  // Right after a frame of the timer's only a look at the pixels tells whether anything
  // changed (the timer wakes a program that may have been idle); later calls mean the
  // program has been at work since.
  if (!s->timer_frame || s->pumps_since_frame > 1 || screen_changed())
    arm_timer(s->last_frame + frame_interval);
}

void on_timer(short) {
  if (sdl() == nullptr) return;
  std::uint64_t expirations;
  while (::read(sdl()->timer_fd, &expirations, sizeof expirations) > 0) {
  }
  sdl()->timer_armed = false;
  frame();
  if (sdl() != nullptr) sdl()->timer_frame = true;
}

void on_connection(short) { drain_events(); }

// The descriptor of the desktop connection (end of this file: it needs Xlib's macros).
int connection_fd(SDL_Window* window);

void destroy(SdlState& s) {
  if (s.connection_source) remove_wait_source(s.connection_source);
  if (s.timer_source) remove_wait_source(s.timer_source);
  if (s.timer_fd >= 0) ::close(s.timer_fd);
  for (auto* c : s.cursors)
    if (c) SDL_FreeCursor(c);
  if (s.texture) SDL_DestroyTexture(s.texture);
  if (s.renderer) SDL_DestroyRenderer(s.renderer);
  if (s.window) SDL_DestroyWindow(s.window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// The desktop's clipboard carries text only; the program's clipboard bridges CF_TEXT to it.
detail::DesktopClipboard desktop_clipboard() {
  detail::DesktopClipboard d;
  d.set_text = [](const std::string& utf8) { return SDL_SetClipboardText(utf8.c_str()) == 0; };
  d.get_text = []() -> std::string {
    if (!SDL_HasClipboardText()) return {};
    char* t = SDL_GetClipboardText();
    if (t == nullptr) return {};
    std::string out(t);
    SDL_free(t);
    return out;
  };
  return d;
}

}  // namespace

namespace detail {

bool sdl_open(const DisplayOptions& options) {
  if (sdl() != nullptr) sdl_close();
  if (sdl_library() == nullptr) return false;
  // The program decides what SIGINT and SIGTERM do, not the video library.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Pixels stay pixels when the desktop scales the window.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // A click that brings the window forward is a click, as on Windows.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;

  auto owned = std::make_unique<SdlState>();
  auto& s = *owned;
  sdl() = owned.get();
  auto fail = [&] {
    destroy(s);
    sdl() = nullptr;
    return false;
  };
  const Size size = screen_size();
  s.window = SDL_CreateWindow(ansi_to_utf8(options.title).c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              size.cx, size.cy, SDL_WINDOW_SHOWN);
  if (s.window == nullptr) return fail();
  s.renderer = SDL_CreateRenderer(s.window, -1, 0);
  if (s.renderer == nullptr) s.renderer = SDL_CreateRenderer(s.window, -1, SDL_RENDERER_SOFTWARE);
  if (s.renderer == nullptr || !make_texture(size)) return fail();

  if (int fd = connection_fd(s.window); fd >= 0)
    s.connection_source = add_wait_source(fd, POLLIN, on_connection);
  s.timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (s.timer_fd >= 0) s.timer_source = add_wait_source(s.timer_fd, POLLIN, on_timer);
  set_event_pump(pump);

  SDL_StartTextInput();
  sync_lock_keys();
  set_desktop_clipboard(desktop_clipboard());
  owned.release();
  s.redraw = true;
  frame();
  return true;
}

void sdl_close() {
  SdlState* s = sdl();
  if (s == nullptr) return;
  forget_held_keys();
  set_event_pump(nullptr);
  set_desktop_clipboard({});
  sdl() = nullptr;
  destroy(*s);
  delete s;
}

void sdl_present() {
  if (sdl() == nullptr) return;
  sdl()->redraw = true;
  frame();
}

std::unique_ptr<Surface> sdl_read_pixels() {
  if (sdl() == nullptr) return nullptr;
  auto& s = *sdl();
  upload_changes();
  int w = 0, h = 0;
  if (SDL_GetRendererOutputSize(s.renderer, &w, &h) != 0 || w <= 0 || h <= 0) return nullptr;
  render();
  auto out = std::make_unique<Surface>(w, h);
  out->flush();
  const bool ok =
      SDL_RenderReadPixels(s.renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, out->row(0).data(), out->stride()) == 0;
  SDL_RenderPresent(s.renderer);
  s.redraw = false;
  s.last_frame = Clock::now();
  if (!ok) return nullptr;
  // Some renderers leave alpha 0; the screen is opaque.
  for (int y = 0; y < h; ++y)
    for (auto& p : out->row(y)) p |= 0xFF000000u;
  out->mark_dirty();
  return out;
}

}  // namespace detail

}  // namespace z5::platform

// Xlib's header defines macros (CursorShape, None, Status...) that would clash with names above.
#include <SDL_syswm.h>

namespace z5::platform {
namespace {

// -1 when SDL runs on a desktop whose connection cannot be polled (then the pump alone wakes
// the queue).
int connection_fd(SDL_Window* window) {
  static const auto get_window_info =
      reinterpret_cast<decltype(&::SDL_GetWindowWMInfo)>(dlsym(sdl_library(), "SDL_GetWindowWMInfo"));
  if (get_window_info == nullptr) return -1;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!get_window_info(window, &info)) return -1;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (info.subsystem == SDL_SYSWM_X11 && info.info.x11.display != nullptr) return ConnectionNumber(info.info.x11.display);
#endif
  return -1;
}

}  // namespace
}  // namespace z5::platform
