// The program's own text box: single-line and multi-line entry fields of user windows and the
// edit boxes of the program's dialogs, in the program's fonts and colours, of up to 32,000
// characters. The shell (EDITQ7) keeps the state, tells the parent and paints an inactive
// centred or right-aligned field; the text engine (edit_engine_message) does the text work on
// a TextLayout.
//
// Mended against the old control:
// - every line holds a character, however narrow the field (TextLayout);
// - the caret never stands between a CR and its LF, and only the style codes 14 and 15 take
//   the byte after them along;
// - the caret's point is worked out afresh after every change of the text or the selection;
// - dragging beyond the field scrolls one line per timer tick, not per poll;
// - the undo copy belongs to the control that took it: any other answers that nothing can be
//   undone, and the copy goes when its owner does; taking it at creation or restyling only
//   happens for the focused control, so opening a window does not take another field's undo;
// - a paste inserts only what the reserved room holds;
// - WM_GETTEXT takes the buffer's size in wParam, as every window of the platform does;
// - a password field (ES_PASSWORD) shows a mask character for each character, and Copy and Cut
//   from it do nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/gfx/gdi.h"
#include "platform/ui/message.h"
#include "shell/controls/fonts.h"
#include "shell/controls/text_engine.h"

namespace z5::controls {

inline constexpr char kEditClassName[] = "editq7";

// The messages the engine answers beyond the window messages (WM_USER + n).
inline constexpr std::uint16_t EM_GETSEL = 0x0400 + 0;
inline constexpr std::uint16_t EM_SETSEL = 0x0400 + 1;       // start low word, end high word
inline constexpr std::uint16_t kEditSetEditable = 0x0400 + 9;  // wParam 0 read-only
inline constexpr std::uint16_t EM_REPLACESEL = 0x0400 + 18;    // lParam a NUL-terminated text
inline constexpr std::uint16_t kEditSetFontAndColours = 0x0400 + 19;
inline constexpr std::uint16_t EM_CANUNDO = 0x0400 + 22;
inline constexpr std::uint16_t EM_UNDO = 0x0400 + 23;
inline constexpr std::uint16_t kEditSetMaximumLength = 0x0400 + 141;
// To the parent before the caret shows: wParam the control, lParam the caret's rectangle (or
// the formatting rectangle when the control takes the focus).
inline constexpr std::uint16_t kEditCaretNotice = 0x0400 + 144;
// The whole text as EM_SETSEL's lParam: start 0, end 0x7FFF.
inline constexpr std::intptr_t kEditSelectAll = 0x7FFF0000;

inline constexpr std::uint16_t kEditNotifySetFocus = 0x100;
inline constexpr std::uint16_t kEditNotifyKillFocus = 0x200;
inline constexpr std::uint16_t kEditNotifyChange = 0x300;

inline constexpr int kEditStateWord = 0;
inline constexpr int kEditExtraBytes = 2;
// The pointer beyond the field scrolls one line this often while the button is held.
inline constexpr std::uint32_t kEditAutoScrollMs = 60;
inline constexpr char kEditPasswordMask = '*';

struct EditControlData {
  TextLayout layout;
  std::uint16_t style_word = 1;
  std::uint8_t colour_number = 0;
  std::uint8_t emphasis = 0;
  platform::Rect format_rect;
  int visible_lines = 1;
  int top_line = 0;
  int line_estimate = 1;
  int maximum_length = kEditLargestText;
  int maximum_lines = 1;
  int caret_x = 0;
  int caret_line = 0;
  int selection_start = 0;
  int selection_end = 0;
  int horizontal_offset = 0;
  int line_height = 16;
  bool selection_kept = false;
  bool multi_line = false;
  bool auto_hscroll = false;
  bool auto_vscroll = false;
  bool vertical_bar = false;
  bool no_hide_selection = false;
  bool password = false;
  bool shown = false;
  bool caret_exists = false;
  bool redraw = true;
  bool read_only = false;
  bool focus = false;
  bool dragging = false;
  bool word_mode = false;
  platform::DcHandle measure_dc = 0;
  FontCache measure_font;
};

bool register_edit_class();
platform::LResult EDITQ7(platform::WindowHandle hwnd, std::uint16_t message, platform::WParam wparam,
                         platform::LParam lparam);

// The event-handler routine is offered WM_CREATE first (control_host.h); when it consumes
// the message the control gets no state. Taking the focus ends the list's typed search.

// Cut and copied text goes to the program's clipboard stream (clipboard_stream.h) behind the
// emphasis and colour of the selection's start; pasted text comes from it.

// The state of a control, or null for a window that has none.
const EditControlData* edit_data(platform::WindowHandle hwnd);
// The control whose undo copy exists (0 when none).
platform::WindowHandle edit_undo_owner();

// What a paste keeps of a text: TAB and LF go, CR and characters from 32 up stay, and any
// other control byte goes with the byte after it; at most 32,000 characters.
std::string filter_pasted_text(std::string_view text);

void reset_edit_control_state();

}  // namespace z5::controls
