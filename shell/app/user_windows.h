// The user windows' place in the program: the dispatcher's handlers of window number 700's
// command and created events, and the level that a format action pushes to open a window.
// The windows themselves are built by shell/windows; the open-window table lives here.
#pragma once

#include <string>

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

// What the text of Open window asks for: the window's name, the /STACK or /CENTRE option and
// up to four coordinates at its end ("NAME/left/top" or "NAME/left/top/right/bottom"), read
// from the last character backwards and scaled to pixels. A coordinate not given is
// windows::kNotGiven.
struct WindowRequest {
  std::string name;
  int left = -32767, top = -32767, right = -32767, bottom = -32767;
  int numbers = 0;  // how many coordinates the text held
  bool stack = false, centre = false;
};
WindowRequest read_window_request(std::string text);

void install_user_window_hooks();

}  // namespace z5::shell
