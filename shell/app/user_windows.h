// The user windows' place in the program: the dispatcher's handlers of window number 700's
// command and created events, and the level that a format action pushes to open a window.
// The windows themselves are built by shell/windows; the open-window table lives here.
#pragma once

#include "shell/app/dispatcher.h"

namespace z5::shell {

inline constexpr int kOpenWindowLevel = 5060;

// Command (700, argument the format's first block): the open window of that format comes to
// the front, or a window is made for it. A damaged format takes the fatal path before any
// window exists.
int open_user_window(WindowNumber number, EventKind kind, EventRecord& record);
// Created: the window is built; a failure closes it again and answers 3.
int init_user_window(WindowNumber number, EventKind kind, EventRecord& record);
// Level 5060 (its argument the format): dropped; the window of that format is activated, or
// program command 700 is pushed to open one.
void run_open_window_level();

void install_user_window_hooks();

}  // namespace z5::shell
