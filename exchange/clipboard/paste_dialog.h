// The dialog of "Paste from file" (window number 65): the user names a file, or picks it from
// the folder's list; a text, bitmap or metafile file is read onto the clipboard, the dialog
// ends and the window that had the focus is sent the Paste command, so that the file's content
// is pasted where the user is.
#pragma once

#include "shell/app/dispatcher.h"

namespace z5::exchange {

// The dispatcher's handler of window 65: a command opens the modal dialog, the creation sets it
// up, a control event handles Ok, Cancel and the list.
int paste_file_dialog_event(shell::WindowNumber number, shell::EventKind kind, shell::EventRecord& record);

}  // namespace z5::exchange
