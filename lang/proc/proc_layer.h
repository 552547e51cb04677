// Puts every module of the procedure language (the stack, the runner's dispatch, control
// flow, reversible blocks, the data commands, the lists and their sort), and every layer
// beneath it, back to its state at program start (tests call it between cases; a module added
// to lang/proc adds its reset here).
#pragma once

namespace z5::proc {

void reset_proc_layer();

}  // namespace z5::proc
