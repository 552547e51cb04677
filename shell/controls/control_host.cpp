/*
 * Registers the controls' window classes and lets the installed host see each WM_CREATE before a
 * control builds its state.
 */
#include "shell/controls/control_host.h"

#include <string>
#include <utility>

#include "platform/ui/cursor.h"

namespace z5::controls {

namespace p = platform;

support::ServiceSlot<ControlHost> control_host("controls.control_host");

bool register_control_class(std::string_view name, p::WindowProc proc, int window_extra, int cursor) {
  p::WindowClass cls;
  cls.name = std::string(name);
  cls.style = p::CS_DBLCLKS;
  cls.proc = std::move(proc);
  cls.window_extra = window_extra;
  cls.cursor = p::load_system_cursor(cursor);
  return p::register_class(cls);
}

p::LResult create_control(p::WindowHandle hwnd, std::uint16_t message, p::WParam wparam, p::LParam lparam,
                          p::LResult (*create)(p::WindowHandle)) {
  p::LResult answer = 0;
  // A true return ends the creation here: `create` does not run, so later messages find no state
  // block.
  if (control_host().offer_creation(hwnd, message, wparam, lparam, answer)) return answer;
  return create(hwnd);
}

}  // namespace z5::controls
