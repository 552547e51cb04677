#include "platform/ui/platform_state.h"

#include "platform/gfx/gfx_state.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/controls.h"
#include "platform/ui/cursor.h"
#include "platform/ui/dialog.h"
#include "platform/ui/display.h"
#include "platform/ui/edit.h"
#include "platform/ui/listbox.h"
#include "platform/ui/menu.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/resource_load.h"
#include "platform/ui/window.h"

namespace z5::platform {

void reset_platform_state() {
  // The display first (it holds wait sources), then windows: destroying them releases their
  // DCs, timers and queued messages.
  reset_display_state();
  reset_window_state();
  // What the windows' modules kept beside them: menus, dialogs, the controls' data.
  reset_menu_state();
  reset_dialog_state();
  reset_edit_state();
  reset_listbox_state();  // and the combo boxes'
  reset_static_state();
  reset_clipboard_state();
  reset_msgbox_state();
  // The loaded icons and cursor pictures before the cursors their handles name.
  reset_resource_load_state();
  reset_cursor_state();
  // Then the layers beneath: the drawing objects the windows used, and the system.
  reset_gfx_state();
}

}  // namespace z5::platform
