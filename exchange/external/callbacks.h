// The callback entry the external routines reach the running application through: fields,
// variables and list cells, the procedure flag, procedure commands run at once, the working
// message and the interruption test (numbers and arguments in public/zelpa5_ext.h).
//
// A failure inside a callback (the fatal path, or any other exception) never crosses the
// library's C frames: the callback keeps it and returns 0, further callbacks return 0 at
// once, and the routine's caller raises it again when the routine has returned
// (raise_pending_callback_failure).
#pragma once

#include <cstdint>

#include "exchange/external/public/zelpa5_ext.h"

namespace z5::exchange {

// The entry every routine receives.
extern "C" z5_word z5_callback_entry(z5_word w1, z5_word w2, z5_word w3, z5_word w4, z5_word w5, z5_word w6,
                                     z5_word w7, int number);

// Whether a failure is kept, waiting for the routine to return.
bool callback_failure_pending();
// Raises the kept failure (and forgets it); nothing when there is none.
void raise_pending_callback_failure();
void reset_callback_state();

}  // namespace z5::exchange
