// Puts every module of the drawing layer, and the operating-system layer beneath it, back to
// its state at program start; a module added to platform/gfx adds its reset here.
#pragma once

namespace z5::platform {

void reset_gfx_state();

}  // namespace z5::platform
