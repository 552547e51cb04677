// Puts every module of the user-interface layer, and the drawing and operating-system layers
// beneath it (gfx_state.h, os_state.h), back to its state at program start: the whole
// platform. Tests call it between cases; a module added to platform/ui adds its reset here.
#pragma once

namespace z5::platform {

void reset_platform_state();

}  // namespace z5::platform
