// Puts every module of the support library, and the operating-system layer beneath it, back to
// its state at program start (tests call it between cases). The window system is no part of
// core: the whole program's reset, and a test that opens windows, put it back themselves.
#pragma once

namespace z5::support {

void reset_support_state();

}  // namespace z5::support
