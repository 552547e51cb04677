/*
 * Passes the support layer's pointer questions and requests on to the platform's cursor calls. A
 * shape becomes a cursor handle loaded at the moment it is shown, and the object keeps no state
 * between calls.
 */
#include "shell/controls/window_pointer.h"

#include "platform/ui/cursor.h"

namespace z5::controls {

namespace p = platform;

bool WindowPointer::mouse_present() { return p::mouse_present(); }

bool WindowPointer::pointer_over_program() { return p::pointer_over_program(); }

void WindowPointer::show_shape(support::PointerShape shape) {
  switch (shape) {
    case support::PointerShape::text: p::set_cursor(p::load_system_cursor(p::IDC_IBEAM)); break;
    case support::PointerShape::wait: p::set_cursor(p::load_system_cursor(p::IDC_WAIT)); break;
    case support::PointerShape::lock: {
      // The program's own lock cursor; the cross when the resources have none.
      const p::CursorHandle lock = p::load_program_cursor("LOCK");
      p::set_cursor(lock != 0 ? lock : p::load_system_cursor(p::IDC_CROSS));
      break;
    }
    // `none` sets the arrow as well, so it replaces whatever cursor was set before.
    case support::PointerShape::none:
    case support::PointerShape::arrow: p::set_cursor(p::load_system_cursor(p::IDC_ARROW)); break;
  }
}

void WindowPointer::show_pointer(bool show) { p::show_cursor(show); }

}  // namespace z5::controls
