// The search-format editor: "Search $" (window 600, one for each search format open for
// change) lists the format's 50 lines; the search-line pane (601), a side window shown while
// the editor has the menus, edits the current line: its mode, the compared field, the kind of
// comparison and the value or calculation, with Undo back to the line as it was when it
// became current. The "&Modify" menu saves, reverts, inserts, deletes and clears lines, moves
// to the next line, prints the format and closes; the Edit menu's Cut, Copy, Paste and Clear
// act on whole lines through the editor's own line buffer.
//
// The format stays locked in the format cache while the editor is open. Whenever the editor
// loses the menus the cached format is normalised and cut back, then widened again, so a
// find made meanwhile sees a sound search format. Closing saves it; a line whose text does
// not compile is not dropped without the user knowing.
#pragma once

#include "shell/app/dispatcher.h"

namespace z5::tools {

inline constexpr shell::WindowNumber kSearchEditor = 600;
inline constexpr shell::WindowNumber kSearchLinePane = 601;

void install_search_editor(shell::DispatcherHooks& hooks);
void reset_search_editor_state();

}  // namespace z5::tools
