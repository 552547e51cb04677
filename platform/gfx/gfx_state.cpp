#include "platform/gfx/gfx_state.h"

#include "platform/gfx/gdi.h"
#include "platform/gfx/surface.h"
#include "platform/os/os_state.h"

namespace z5::platform {

void reset_gfx_state() {
  // The device contexts and objects (with the font cache and the metafiles) before the screen
  // surface they may draw on.
  reset_gdi_state();
  reset_surface_state();
  reset_os_state();
}

}  // namespace z5::platform
