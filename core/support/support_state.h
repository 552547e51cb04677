// Puts every module of the support library, and the platform layer beneath it, back to its
// state at program start (tests call it between cases).
#pragma once

namespace z5::support {

void reset_support_state();

}  // namespace z5::support
