// The dialog of "Prompt for port name" (window number 93): the user picks a port of WIN.INI's
// [ports] and its line's rate, format, parity and flow control; Ok opens the port into slot 13
// with those settings and keeps them in the settings record.
#pragma once

#include "shell/app/dispatcher.h"

namespace z5::exchange {

// The dispatcher's handler of window 93: a command opens the modal dialog, the creation sets it
// up, a control event handles Ok, Cancel, the port list and the radio groups. The procedure
// flag is true only once a port is open with the chosen settings.
int port_settings_dialog_event(shell::WindowNumber number, shell::EventKind kind, shell::EventRecord& record);

}  // namespace z5::exchange
