// The font-table editor: "Change report font table" (window 630) and "Change window font
// table" (631) edit a copy of the table, an entry at a time, from the faces that the table's
// device offers; Ok puts the copy in place of the application's table and the open windows
// draw again. The application file receives the tables when the application closes.
#pragma once

#include "shell/app/dispatcher.h"

namespace z5::tools {

inline constexpr shell::WindowNumber kReportFontTableEditor = 630;
inline constexpr shell::WindowNumber kWindowFontTableEditor = 631;

void install_font_editor(shell::DispatcherHooks& hooks);

}  // namespace z5::tools
