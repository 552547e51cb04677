// The terminal settings a port's control block stands for (serial.h's set_comm_state applies
// them). Apart from serial.h so that its users need no termios.
#pragma once

#include <termios.h>

#include "platform/os/serial.h"

namespace z5::platform {

// Raw mode with the block's speed, data bits, parity, stop bits and handshaking; false (t
// partly changed) for a value termios cannot express.
[[nodiscard]] bool comm_block_to_termios(const CommControlBlock& block, termios& t);

}  // namespace z5::platform
