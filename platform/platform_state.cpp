#include "platform/platform_state.h"

#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/controls.h"
#include "platform/country.h"
#include "platform/cursor.h"
#include "platform/dialog.h"
#include "platform/display.h"
#include "platform/edit.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/gdi.h"
#include "platform/listbox.h"
#include "platform/memory.h"
#include "platform/menu.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/resource_load.h"
#include "platform/sound.h"
#include "platform/spawn.h"
#include "platform/surface.h"
#include "platform/window.h"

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
  reset_gdi_state();
  reset_surface_state();
  reset_spawn_state();
  reset_files_state();
  reset_paths_state();
  reset_env_state();
  reset_msgbox_state();
  // The loaded icons and cursor pictures before the cursors their handles name.
  reset_resource_load_state();
  reset_cursor_state();
  reset_sound_state();
  reset_country_state();
  reset_clock_state();
  reset_memory_state();
  set_oem_code_page(OemCodePage::cp850);
}

}  // namespace z5::platform
