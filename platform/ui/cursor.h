// The mouse cursor: its shape, the show/hide count, whether a mouse exists and whether the
// pointer is over one of the program's windows. Headless for now: state only, which a drawn
// screen will read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace z5::platform {

using CursorHandle = std::uint16_t;  // 0 is "none"

// The system cursors, with the Windows numbers.
inline constexpr int IDC_ARROW = 32512;
inline constexpr int IDC_IBEAM = 32513;
inline constexpr int IDC_WAIT = 32514;
inline constexpr int IDC_CROSS = 32515;
inline constexpr int IDC_UPARROW = 32516;
inline constexpr int IDC_SIZE = 32640;
inline constexpr int IDC_ICON = 32641;
inline constexpr int IDC_SIZENWSE = 32642;
inline constexpr int IDC_SIZENESW = 32643;
inline constexpr int IDC_SIZEWE = 32644;
inline constexpr int IDC_SIZENS = 32645;

enum class CursorShape { arrow, ibeam, hourglass, cross, up_arrow, size, icon, size_nwse, size_nesw, size_we, size_ns, program };

// A system cursor by IDC_ number; 0 for an unknown number. The same number gives the same handle.
CursorHandle load_system_cursor(int idc);
// A program cursor resource by name (case-insensitive), such as "LOCK"; 0 when the program has
// no such cursor, so the caller can fall back. The same name gives the same handle.
CursorHandle load_program_cursor(std::string_view name);
// The program cursors that exist: the names set here and every name the installed lookup
// knows. The names start as the program's own set ("LOCK"), until the program's cursor
// resources are installed (resource_load.h's install_program_images); setting names drops
// the lookup, so tests say exactly which cursors there are.
void set_program_cursor_names(std::vector<std::string> names);
// Adds one name to the set (a cursor resource loaded by its name).
void add_program_cursor_name(std::string_view name);
// Whether the program has a cursor of that name; empty: only the names above.
using ProgramCursorLookup = std::function<bool(std::string_view name)>;
void set_program_cursor_lookup(ProgramCursorLookup lookup);

// Makes `cursor` current (0 = no cursor shape); returns the one it replaces.
CursorHandle set_cursor(CursorHandle cursor);
CursorHandle current_cursor();
CursorShape cursor_shape(CursorHandle cursor);
// The resource name of a program cursor, empty for the others.
std::string cursor_name(CursorHandle cursor);

// Raises (true) or lowers (false) the display count and returns it; the cursor is visible
// while the count is 0 or more. With a mouse the count starts at 0, without one at -1.
int show_cursor(bool show);
int cursor_display_count();
bool cursor_visible();

bool mouse_present();
void set_mouse_present(bool present);  // resets the display count to its starting value
// Whether the pointer is over one of the program's windows (the main window or a descendant).
bool pointer_over_program();
void set_pointer_over_program(bool over);

void reset_cursor_state();

}  // namespace z5::platform
