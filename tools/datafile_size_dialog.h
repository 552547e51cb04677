// "Change data file size" (dialog 1420, from the menu of window 1400): the segments of the open
// data file with their sizes; OK grows the chosen segment to the size typed, "Add segment"
// adds the next segment beside the data file, "Delete segment" deletes the last unused one.
#pragma once

#include "shell/app/dispatcher.h"

namespace z5::tools {

// Every event of window numbers 1420-1429; `owner` is the slot of window 1400.
int data_file_size_dialog_message(shell::EventKind kind, shell::EventRecord& record, int owner);

}  // namespace z5::tools
