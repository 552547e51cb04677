// The dialogs that choose where reports go: the destination (window 90), the print file (91)
// and the import file (92), the page size of text output (94) and the printer (99). Each
// confirmed choice sets the procedure flag, so that the procedure that asked can tell whether
// the user went on; Cancel leaves it false.
//
// The destination dialog opens the print file, port and printer dialogs on its Ok and closes
// once they succeed; the port dialog (93) is the serial ports' own.
#pragma once

#include "shell/app/dispatcher.h"

namespace z5::reports {

int report_destination_dialog_event(shell::WindowNumber number, shell::EventKind kind, shell::EventRecord& record);

}  // namespace z5::reports
