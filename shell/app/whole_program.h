// Puts the whole program back to its state at start: every module of the shell, then every
// layer beneath it, each through its own reset (proc_layer.h down to platform_state.h). Every
// test fixture that runs more than one layer starts and ends with it; a module added to
// shell/app adds its reset here.
#pragma once

namespace z5::shell {

void reset_whole_program();

}  // namespace z5::shell
