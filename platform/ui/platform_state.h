// Puts every module of the platform layer back to its state at program start (tests call it
// between cases; a module added to the platform adds its reset here).
#pragma once

namespace z5::platform {

void reset_platform_state();

}  // namespace z5::platform
