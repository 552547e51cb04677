#include "platform/ui/platform_state.h"

#include "platform/ui/clipboard.h"
#include "platform/os/clock.h"
#include "platform/os/codepage.h"
#include "platform/ui/controls.h"
#include "platform/os/country.h"
#include "platform/ui/cursor.h"
#include "platform/ui/dialog.h"
#include "platform/ui/display.h"
#include "platform/ui/edit.h"
#include "platform/os/env.h"
#include "platform/os/files.h"
#include "platform/gfx/gdi.h"
#include "platform/ui/listbox.h"
#include "platform/os/memory.h"
#include "platform/ui/menu.h"
#include "platform/ui/msgbox.h"
#include "platform/os/paths.h"
#include "platform/ui/resource_load.h"
#include "platform/os/sound.h"
#include "platform/os/spawn.h"
#include "platform/gfx/surface.h"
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
