// The runner: called by the main loop when its run request is 1 or 3, it runs the top level
// of the procedure stack, pass after pass, until the depth is not above the run base.
#pragma once

namespace z5::proc {

// Runs the stack. A command line runs to its end before the next pass looks at the stack
// again, so the levels a command pushes run before the rest of its procedure.
void run_procedure_stack();

}  // namespace z5::proc
