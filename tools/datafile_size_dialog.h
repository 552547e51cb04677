// "Change data file size" (dialog 1420, from the menu of window 1400): the segments of the open
// data file with their sizes; OK grows the chosen segment to the size typed, "Add segment"
// asks for the folder of the next segment (dialog 1430: the data file's own folder first, the
// current folder, and the folders the ZELPA5 variable names) and adds it there, "Delete
// segment" deletes the last unused one.
#pragma once

#include "shell/app/dispatcher.h"

namespace z5::tools {

// Every event of window numbers 1420-1429; `owner` is the slot of window 1400.
int data_file_size_dialog_message(shell::EventKind kind, shell::EventRecord& record, int owner);
// Every event of window numbers 1430 and above (dialog 1430); `owner` is the slot of dialog 1420.
int new_segment_dialog_message(shell::EventKind kind, shell::EventRecord& record, int owner);

}  // namespace z5::tools
