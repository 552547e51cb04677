// Puts every module of the operating-system layer back to its state at program start. Tests
// call it between cases through the layers above (platform_state.h resets the whole platform);
// a module added to platform/os adds its reset here.
#pragma once

namespace z5::platform {

void reset_os_state();

}  // namespace z5::platform
