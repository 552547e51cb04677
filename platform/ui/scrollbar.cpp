// The scroll-bar control. Its procedure lives with the frame's scroll bars in the window
// manager (one tracking loop and one drawing of both kinds), which registers the class with
// its built-in classes; this makes sure it is there, for symmetry with the other controls.
#include "platform/ui/listbox.h"

namespace z5::platform {

void register_scrollbar_class() {
  // get_class_info registers the window manager's built-in classes on first use.
  (void)get_class_info("ScrollBar");
}

}  // namespace z5::platform
