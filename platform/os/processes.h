// The programs running on this machine as a procedure may ask about them: "Test for program
// open" answers from the processes of the user who runs this program.
#pragma once

#include <string_view>

namespace z5::platform {

// Whether a process of this user (the same real user id) runs a program named `name`,
// compared without regard to case: the process's command name, or the last part of the file
// its first argument names with its extension dropped ("notepad" finds "/usr/bin/NOTEPAD.EXE"
// and "notepad"). This program's own process counts. False for an empty name.
bool program_running(std::string_view name);

}  // namespace z5::platform
