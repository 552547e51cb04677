// The application-file window (1300) and the dialogs it owns: the names dialog (1310 Rename,
// 1311 Duplicate, 1312 Copy), the size dialog (1320), the copy dialog (1330) and the master
// password question (1340). The window lists the open file's formats and acts on the chosen
// ones; its "Application file" menu holds the commands on the whole file.
#pragma once

#include "shell/app/dispatcher.h"

namespace z5::tools {

void install_application_file_window(shell::DispatcherHooks& hooks);

// The handler of the window numbers 1300-1399.
int application_file_window_message(shell::WindowNumber number, shell::EventKind kind, shell::EventRecord& record);

void reset_application_file_window_state();

}  // namespace z5::tools
