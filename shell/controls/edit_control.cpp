/*
 * Runs the program's text field as a window class: EDITQ7 finds the window's state block and hands
 * the message to a helper. Typing, deleting and the clipboard commands meet in replace_text, which
 * changes the layout, repaints the rows touched, puts the caret behind the change and refreshes
 * the window's own copy of the text. Selection changes go through set_selection or
 * extend_selection, which scroll and then let update_selection show a caret or inverted rows. All
 * fields share one undo copy. Messages to the parent and focus changes may destroy the field, so
 * several places look its state up again afterwards.
 */
#include "shell/controls/edit_control.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/os/memory.h"
#include "platform/os/sound.h"
#include "platform/ui/cursor.h"
#include "platform/ui/edit.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"
#include "shell/controls/clipboard_stream.h"
#include "shell/controls/control_host.h"
#include "shell/controls/entry_mode.h"
#include "shell/controls/drawing.h"
#include "shell/controls/list_control.h"
#include "shell/controls/styled_text.h"

namespace z5::controls {

namespace p = platform;

namespace {

constexpr std::uint16_t kAutoScrollTimer = 0x7E01;
// The length, old text plus inserted text, from which a clipboard edit shows the wait cursor.
constexpr int kHourglassLength = 2001;

// One copy serves all fields: whichever field saved last owns it, and undo in another field does
// nothing. The text is kept whole, with the selection that belonged to it.
struct UndoCopy {
  p::WindowHandle owner = 0;
  std::string text;
  int start = 0;
  int end = 0;
};

struct EditState {
  ControlBlocks<EditControlData, kEditStateWord> blocks;
  p::WindowHandle current = 0;
  UndoCopy undo;
};

EditState& state() {
  static EditState s;
  return s;
}

EditControlData* data_of(p::WindowHandle hwnd) { return state().blocks.of(hwnd); }

void notify(p::WindowHandle hwnd, std::uint16_t code) {
  // The parent gets the control's id in wParam, the window in lParam's low word and the code in
  // its high word. Its handler runs before this returns and may destroy the control, so callers
  // notify last.
  if (const p::WindowHandle parent = p::get_parent(hwnd))
    p::send_message(parent, p::WM_COMMAND, p::get_dlg_ctrl_id(hwnd), p::make_lparam(hwnd, code));
}

// ---- Text through the program's clipboard stream ----

// The style item first, so that a paste into a styled text can take the emphasis and colour
// the copied text began with.
void put_stream_text(const std::string& text, int emphasis, int colour) {
  ClipboardStream& stream = clipboard_stream();
  const std::uint8_t style[2] = {static_cast<std::uint8_t>(emphasis), static_cast<std::uint8_t>(colour)};
  stream.write_clipboard_stream(kStreamBegin, {});
  stream.write_clipboard_stream(kStreamTextStyleItem, style);
  stream.write_clipboard_stream(kStreamTextItem,
                                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  stream.write_clipboard_stream(kStreamEnd, {});
}

std::optional<std::string> get_stream_text() {
  ClipboardStream& stream = clipboard_stream();
  std::span<const std::uint8_t> item;
  stream.read_clipboard_stream(kStreamOpen, item);
  // Stays without a value when the stream holds no text, which the paste tells apart from an empty
  // text.
  std::optional<std::string> text;
  for (;;) {
    // A request for text may be answered with the style item that comes with it, so the loop reads
    // on until the text itself or 0. The bytes are copied before the close, as the next read ends
    // their life.
    const int tag = stream.read_clipboard_stream(kStreamTextItem, item);
    if (tag == 0) break;
    if (tag == kStreamTextItem) {
      text = std::string(reinterpret_cast<const char*>(item.data()), item.size());
      break;
    }
  }
  stream.read_clipboard_stream(kStreamClose, item);
  return text;
}

// ---- Measuring and layout ----

std::string masked(const EditControlData& d, std::string_view run) {
  // One mask character stands for each byte, so positions and lengths are the same in the masked
  // and the real text.
  return d.password ? std::string(run.size(), kEditPasswordMask) : std::string(run);
}

void set_up_measuring(EditControlData& d) {
  // The DC is made once and lives until edit_destroy, because the measuring function given to the
  // layout keeps using its handle after this returns.
  if (d.measure_dc == 0) d.measure_dc = p::create_screen_info_dc();
  select_font_style(false, d.measure_dc, d.style_word, d.emphasis, d.measure_font);
  const p::DcHandle dc = d.measure_dc;
  const bool password = d.password;
  TextLayout::Extent extent;
  if (password) {
    const int mask = p::get_text_extent(dc, std::string_view(&kEditPasswordMask, 1)).cx;
    // A masked run needs no measuring: five characters with a mask 8 pixels wide take 40 pixels.
    extent = [mask](std::string_view run) { return mask * static_cast<int>(run.size()); };
  } else {
    extent = [dc](std::string_view run) { return p::get_text_extent(dc, run).cx; };
  }
  // A single-line field is never wrapped: it scrolls, or refuses what does not fit.
  const int width = d.multi_line ? d.format_rect.width() : (1 << 29);
  // Takes the format rectangle and the line limit as they are now, so lay_out sets both before it
  // calls this.
  d.layout.set_metrics(std::move(extent), width, d.maximum_lines);
}

void update_estimate(p::WindowHandle hwnd, EditControlData& d) {
  const auto& table = d.layout.table();
  // The table holds the line starts found so far, and a last entry beyond the text marks the end.
  // With starts 0, 12 and 25 in a text of 24 bytes the count is a complete 2; with ten starts and
  // no end yet the guess is 60.
  int known = static_cast<int>(table.size());
  bool complete = !table.empty() && table.back() > d.layout.length();
  if (complete) --known;
  const int estimate = std::max(1, complete ? known : known + 50);
  if (estimate != d.line_estimate) {
    d.line_estimate = estimate;
    if (d.vertical_bar) {
      // The range is at least 1 because Windows hides a standard scroll bar whose two ends are
      // equal.
      p::set_scroll_range(hwnd, p::SB_VERT, 0, std::max(d.line_estimate - d.visible_lines, 1), false);
      p::set_scroll_pos(hwnd, p::SB_VERT, d.top_line, true);
    }
  }
}

int text_lines(EditControlData& d) {
  // Counts by asking for one line start after another until one lies beyond the text, so a long
  // text is laid out down to its end. The answer is at least 1, also for an empty text, and at
  // most maximum_lines.
  int n = 0;
  while (n + 1 < d.maximum_lines && d.layout.line_start(n + 1) <= d.layout.length()) ++n;
  return n + 1;
}

void set_scroll_position(p::WindowHandle hwnd, EditControlData& d) {
  if (d.vertical_bar) p::set_scroll_pos(hwnd, p::SB_VERT, d.top_line, true);
}

p::Rect row_rect(const EditControlData& d, int line) {
  const int top = d.format_rect.top + (line - d.top_line) * d.line_height;
  // The last row may be only partly visible, as visible_lines is rounded up, so its rectangle is
  // cut at the field's bottom.
  return {d.format_rect.left, top, d.format_rect.right, std::min(d.format_rect.bottom, top + d.line_height)};
}

bool line_visible(const EditControlData& d, int line) {
  return line >= d.top_line && line < d.top_line + d.visible_lines;
}

void invalidate_text(p::WindowHandle hwnd, const EditControlData& d) {
  p::invalidate_rect(hwnd, &d.format_rect, false);
}

// ---- The caret and the selection on the screen ----

void hide_caret(EditControlData& d) {
  // Windows has a single caret to share, so the field destroys it only when it made it itself.
  if (d.caret_exists) {
    p::destroy_caret();
    d.caret_exists = false;
  }
}

void show_caret(p::WindowHandle hwnd, EditControlData& d) {
  // The caret is made anew at each call, which also covers a changed line height or a switch to
  // read-only.
  hide_caret(d);
  if ((p::get_style(hwnd) & p::WS_DISABLED) != 0) return;
  p::Rect caret;
  int width = 0, height = d.line_height;
  // A read-only field shows an 8 by 8 block in its top left corner, whatever the selection is.
  if (d.read_only) {
    width = height = 8;
    caret = {d.format_rect.left, d.format_rect.top, d.format_rect.left + 8, d.format_rect.top + 8};
  } else {
    // A caret on a line that is scrolled out of view is not created.
    if (!line_visible(d, d.caret_line)) return;
    const int x = d.format_rect.left + std::max(0, d.caret_x) - d.horizontal_offset;
    const int y = d.format_rect.top + (d.caret_line - d.top_line) * d.line_height;
    caret = {x, y, x + 1, y + d.line_height};
  }
  if (const p::WindowHandle parent = p::get_parent(hwnd))
    p::send_message(parent, kEditCaretNotice, hwnd, reinterpret_cast<p::LParam>(&caret));
  // The parent's handler may have destroyed the control, and `d` with it; nothing of `d` may be
  // touched before this check.
  if (!data_of(hwnd)) return;
  if (p::create_caret(hwnd, 0, width, height)) {
    d.caret_exists = true;
    p::set_caret_pos(caret.left, caret.top);
    p::show_caret(hwnd);
  }
}

bool selection_empty(const EditControlData& d) { return d.selection_start == d.selection_end; }

// Whether the selection or caret should be on the screen now.
bool wanted_shown(const EditControlData& d) {
  if (d.focus) return true;
  // Without the focus a selection stays visible only if EM_SETSEL marked it as kept.
  return d.selection_kept && !selection_empty(d) && !d.read_only;
}

// Brings the screen in line with the selection: a caret for an empty one (or a read-only
// control with the focus), the selected rows painted inverted for another.
void update_selection(p::WindowHandle hwnd, EditControlData& d, bool selection_changed) {
  const bool wanted = wanted_shown(d);
  // With redraw off paint draws no text and no selection, so the rows count as not inverted.
  const bool inverted_before = d.shown && d.redraw;
  d.shown = wanted;
  if (wanted && d.focus && (selection_empty(d) || d.read_only))
    show_caret(hwnd, d);
  else
    hide_caret(d);
  // The whole text area is repainted when the selection changed or when it goes from shown to
  // hidden or back.
  if (selection_changed || inverted_before != d.shown) invalidate_text(hwnd, d);
}

void compute_caret(EditControlData& d) {
  // The caret belongs to selection_start, the end that stays put while the selection is stretched,
  // not to the moving end.
  d.caret_line = d.layout.line_of(d.selection_start);
  d.caret_x = d.layout.x_of_position(d.selection_start);
}

// Sets the selection and scrolls its start into view.
void set_selection(p::WindowHandle hwnd, EditControlData& d, int start, int end) {
  const bool had = !selection_empty(d);
  // Callers may pass positions outside the text: 0 and 0x7FFF select all of a 20-byte text as 0 to
  // 20. The layout then settles each end on a position it accepts.
  start = d.layout.settle(std::clamp(start, 0, d.layout.length()));
  end = d.layout.settle(std::clamp(end, 0, d.layout.length()));
  d.selection_start = start;
  d.selection_end = end;
  compute_caret(d);
  bool moved = false;
  if (d.multi_line) {
    int top = d.top_line;
    if (d.caret_line < d.top_line) {
      top = std::max(0, d.caret_line - d.visible_lines / 2);
    } else if (d.caret_line > d.top_line + d.visible_lines - 1) {
      d.layout.line_start(d.caret_line + d.visible_lines / 2);
      top = std::max(0, d.caret_line - d.visible_lines + 1);
    }
    if (top != d.top_line) {
      d.top_line = top;
      moved = true;
      set_scroll_position(hwnd, d);
    }
  }
  if (d.auto_hscroll) {
    const int width = d.format_rect.width();
    if (d.caret_x < d.horizontal_offset || d.caret_x > d.horizontal_offset + width - 1) {
      // A caret outside the field is brought to its middle: at x 130 in a field 100 wide the
      // offset becomes 80.
      d.horizontal_offset = std::max(0, d.caret_x - width / 2);
      moved = true;
    }
  }
  // A selection set by keys, mouse or edits is not a kept one; EM_SETSEL sets the flag again after
  // this call.
  d.selection_kept = false;
  update_estimate(hwnd, d);
  // An empty selection replacing an empty one without scrolling only moves the caret, and the text
  // is not repainted.
  update_selection(hwnd, d, moved || had || !selection_empty(d));
}

// Moves the selection's moving end and brings that end, not the fixed start, into view: the
// lines follow the end while the user stretches the selection with the keys or the mouse.
void extend_selection(p::WindowHandle hwnd, EditControlData& d, int end) {
  end = d.layout.settle(std::clamp(end, 0, d.layout.length()));
  d.selection_end = end;
  bool moved = false;
  if (d.multi_line) {
    const int line = d.layout.line_of(end);
    int top = d.top_line;
    if (line < d.top_line) top = line;
    else if (line > d.top_line + d.visible_lines - 1) top = line - d.visible_lines + 1;
    if (top != d.top_line) {
      d.top_line = std::max(0, top);
      moved = true;
      set_scroll_position(hwnd, d);
    }
  }
  if (d.auto_hscroll) {
    const int x = d.layout.x_of_position(end), width = d.format_rect.width();
    if (x < d.horizontal_offset || x > d.horizontal_offset + width - 1) {
      d.horizontal_offset = std::max(0, x - width / 2);
      moved = true;
    }
  }
  (void)moved;
  d.selection_kept = false;
  update_estimate(hwnd, d);
  update_selection(hwnd, d, true);
}

// ---- Undo ----

void save_undo(const EditControlData& d, p::WindowHandle hwnd) {
  // Runs when the field gets the focus and before clipboard edits, the Delete key, a new layout or
  // a new text, but not for typed characters. Undo after typing therefore goes back to the last of
  // those moments, not by one character.
  UndoCopy& u = state().undo;
  u.owner = hwnd;
  u.text = d.layout.text();
  u.start = d.selection_start;
  u.end = d.selection_end;
}

void undo(p::WindowHandle hwnd, EditControlData& d) {
  UndoCopy& u = state().undo;
  // The copy may belong to another field that saved after this one, and its text must not land
  // here.
  if (d.read_only || u.owner != hwnd) return;
  std::string text = d.layout.text();
  const int start = d.selection_start, end = d.selection_end;
  // Text and selection change places with the copy, so a second undo brings back what the first
  // one removed.
  d.layout.set_text(std::move(u.text));
  u.text = std::move(text);
  const int new_start = u.start, new_end = u.end;
  u.start = start;
  u.end = end;
  set_selection(hwnd, d, new_start, new_end);
  invalidate_text(hwnd, d);
}

// ---- Editing ----

void sync_window_text(p::WindowHandle hwnd, const EditControlData& d) {
  // The window keeps a copy for listings; a password field's is the mask.
  const std::string text = masked(d, d.layout.text());
  // Goes straight to the default procedure: a WM_SETTEXT sent to the window would come back to
  // set_text.
  p::def_window_proc(hwnd, p::WM_SETTEXT, 0, reinterpret_cast<p::LParam>(text.c_str()));
}

// Room for a text of `length`: beyond the maximum length a beep, and the length is cut.
int reserve_text(const EditControlData& d, int length) {
  // Returns the length allowed, not the room left: a length of 115 with a maximum of 100 beeps and
  // gives 100.
  if (length > d.maximum_length) {
    p::beep();
    return d.maximum_length;
  }
  return length;
}

bool fits_fixed_field(EditControlData& d) {
  // Width limits only a single-line field that cannot scroll sideways; the others wrap or scroll.
  if (d.multi_line || d.auto_hscroll) return true;
  return d.layout.extent(0, d.layout.length()) <= d.format_rect.width();
}

// Repaints what an edit changed: the part of a line from `x`, or whole rows.
void repaint_lines(p::WindowHandle hwnd, const EditControlData& d, int first, int last, int x_from) {
  if (!d.redraw) return;
  // Rows outside the view are cut away first. A change within one row is repainted from x_from on,
  // several rows over their full width.
  first = std::max(first, d.top_line);
  last = std::min(last, d.top_line + d.visible_lines - 1);
  if (first > last) return;
  p::Rect r = row_rect(d, first);
  r.bottom = row_rect(d, last).bottom;
  if (first == last) r.left = std::max(r.left, d.format_rect.left + x_from - d.horizontal_offset);
  p::invalidate_rect(hwnd, &r, false);
}

// Replaces from..to by `inserted` and reflows; the selection becomes empty behind it.
void replace_text(p::WindowHandle hwnd, EditControlData& d, int from, int to, std::string_view inserted) {
  // Measured before the replacement, while the layout still describes the old text.
  const int old_x = d.layout.x_of_position(from);
  const TextLayout::Reflow r = d.layout.replace(from, to, inserted, d.top_line + d.visible_lines);
  // When the change stays in one line and no later line start moved, only that row is repainted,
  // from one line height left of the change: with x 60 and a line height of 16, from 44. Otherwise
  // the repaint runs down to the last visible row.
  const bool one_line = r.first_changed == r.last_changed && !r.line_starts_moved;
  repaint_lines(hwnd, d, r.first_changed, one_line ? r.first_changed : std::max(r.last_changed, d.top_line + d.visible_lines - 1),
                one_line ? std::max(0, old_x - d.line_height) : 0);
  const int at = d.layout.settle(from + static_cast<int>(inserted.size()));
  // Two equal values make the old selection count as empty, so set_selection does not repaint the
  // whole field on top of the rows already marked.
  d.selection_start = d.selection_end = -1;
  set_selection(hwnd, d, at, at);
  sync_window_text(hwnd, d);
}

void type_char(p::WindowHandle hwnd, EditControlData& d, char c) {
  if (d.read_only) return;
  const std::string& text = d.layout.text();
  if (c == '\b' && selection_empty(d)) {
    int q = d.selection_start;
    if (q == 0) return;
    // step_back takes a pair such as CR LF as one character, so Backspace never leaves half of it
    // behind.
    int prev = d.layout.step_back(q);
    // Control pairs passed over stay: only the character before them goes.
    while (prev > 0 && static_cast<unsigned char>(text[static_cast<std::size_t>(prev)]) < 32 &&
           text[static_cast<std::size_t>(prev)] != '\r') {
      q = prev;
      prev = d.layout.step_back(prev);
    }
    replace_text(hwnd, d, prev, q, {});
    return;
  }
  // The moving end may lie before the start, so the two are put in order before text is replaced.
  const int from = std::min(d.selection_start, d.selection_end);
  const int to = std::max(d.selection_start, d.selection_end);
  if (c == '\b') {
    replace_text(hwnd, d, from, to, {});
    return;
  }
  const int length = d.layout.length() - (to - from);
  // The selected characters go first, so their room counts: a full field of 100 with 3 selected
  // has a length of 97 and takes the character. With nothing selected the field beeps and inserts
  // nothing.
  const bool room = reserve_text(d, length + 1) > length;
  const std::string inserted = room ? std::string(1, c) : std::string();
  replace_text(hwnd, d, from, to, inserted);
  // The width is known only after the character is in the layout, so it goes in first and is taken
  // out again when the line became too wide.
  if (room && !fits_fixed_field(d)) {
    p::beep();
    replace_text(hwnd, d, from, from + 1, {});
    return;
  }
  // Only a warning that the last line is full; the character stays.
  if (d.multi_line && d.caret_line >= d.maximum_lines - 1 && d.caret_x >= d.format_rect.width()) p::beep();
}

void put_on_clipboard(EditControlData& d) {
  const int from = std::min(d.selection_start, d.selection_end);
  const int to = std::max(d.selection_start, d.selection_end);
  const std::string text = d.layout.text().substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  // Only the text colour, the low four bits, goes along: 0x2C is written as 12.
  put_stream_text(text, d.emphasis, d.colour_number & 0x0F);
}

void clipboard_message(p::WindowHandle hwnd, EditControlData& d, std::uint16_t message, p::LParam lparam) {
  if (d.read_only) return;
  const int from = std::min(d.selection_start, d.selection_end);
  const int to = std::max(d.selection_start, d.selection_end);
  if (message == p::WM_COPY || message == p::WM_CUT) {
    // A password never leaves its field.
    if (d.password || from == to) return;
    put_on_clipboard(d);
    // A cut is a copy followed by a deletion: it goes on below with nothing to insert, as WM_CLEAR
    // does from the start.
    if (message == p::WM_COPY) return;
  }
  std::string inserted;
  if (message == p::WM_PASTE) {
    const std::optional<std::string> text = get_stream_text();
    // Without text on the clipboard the field, its selection and the undo copy stay as they are.
    if (!text) return;
    inserted = filter_pasted_text(*text);
  } else if (message == EM_REPLACESEL) {
    const char* t = p::lparam_pointer<const char>(lparam);
    inserted = t ? std::string(t) : std::string();
    // Cut before the size is turned into an int and added to the text's length.
    if (inserted.size() > static_cast<std::size_t>(kEditLargestText)) inserted.resize(kEditLargestText);
  }
  save_undo(d, hwnd);
  std::uint16_t old_cursor = 0;
  const bool long_text = d.layout.length() + static_cast<int>(inserted.size()) >= kHourglassLength;
  if (long_text) old_cursor = p::set_cursor(p::load_system_cursor(p::IDC_WAIT));
  // Only what the reserved room holds goes in.
  const int length = d.layout.length() - (to - from);
  // With a maximum of 100, a text of 90 and 5 selected, 85 remain and a paste of 30 gets room for
  // 15. The maximum can have been set below the present length, which would make the difference
  // negative, hence the 0.
  const int room = std::max(0, reserve_text(d, length + static_cast<int>(inserted.size())) - length);
  if (static_cast<int>(inserted.size()) > room) inserted.resize(static_cast<std::size_t>(room));
  replace_text(hwnd, d, from, to, inserted);
  // After a clipboard edit the lines are worked out afresh, so the caret's place has to be
  // computed again and the whole field repainted.
  d.layout.invalidate();
  compute_caret(d);
  invalidate_text(hwnd, d);
  // A paste too wide for a fixed field is undone. The undo leaves the refused text in the copy, so
  // the copy is saved again; otherwise the next undo would bring that text in.
  if (message == p::WM_PASTE && !fits_fixed_field(d)) {
    undo(hwnd, d);
    save_undo(d, hwnd);
    p::beep();
  }
  if (long_text) p::set_cursor(old_cursor);
}

// ---- Keys ----

bool key_held(int vk) { return p::get_key_state(vk) < 0; }

int word_start_before(const EditControlData& d, int pos) {
  // First passes over what lies between words, then over the word: from the end of "one two"
  // followed by two spaces, position 9, it goes to 7 and then to 4.
  const std::string& t = d.layout.text();
  auto at = [&](int i) { return t[static_cast<std::size_t>(i)]; };
  while (pos > 0 && !is_word_character(at(pos - 1))) --pos;
  while (pos > 0 && is_word_character(at(pos - 1))) --pos;
  return pos;
}

int word_end_after(const EditControlData& d, int pos) {
  // The mirror of word_start_before: in "one two" position 3 moves over the space to 4 and then to
  // the word's end at 7.
  const std::string& t = d.layout.text();
  const int len = d.layout.length();
  auto at = [&](int i) { return t[static_cast<std::size_t>(i)]; };
  while (pos < len && !is_word_character(at(pos))) ++pos;
  while (pos < len && is_word_character(at(pos))) ++pos;
  return pos;
}

// Word boundaries. A CR LF pair or a style-code pair is one character, as in stepping: the
// character before a position is the one stepping back from it passes over, so a word at a
// line's start begins after its CR LF.
enum class WordWay { back, forward };

bool word_boundary(EditControlData& d, int pos, WordWay way) {
  const std::string& t = d.layout.text();
  const int len = d.layout.length();
  auto at = [&](int i) { return t[static_cast<std::size_t>(i)]; };
  // Going back, a boundary is where a word begins, in "one two" 0 and 4; going forward it is where
  // a word ends, such as 7. Position 0 is one only going back, unless the text is empty.
  if (way == WordWay::back) {
    if (pos <= 0) return true;
    return pos < len && is_word_character(at(pos)) && !is_word_character(at(d.layout.step_back(pos)));
  }
  if (pos >= len) return true;
  if (pos == 0 || !is_word_character(at(d.layout.step_back(pos)))) return false;
  // Style codes, tabs and stray line feeds between a word and what follows it do not count.
  int q = pos;
  while (q < len && static_cast<unsigned char>(at(q)) < 32 && at(q) != '\r') q = d.layout.step_forward(q);
  return q == len || is_break_character(at(q)) || at(q) == '\r';
}

// The nearest word boundary in that direction; a position on one stays.
int move_to_word(EditControlData& d, int pos, WordWay way) {
  // The loop ends because position 0 is always a boundary going back and the text's end always one
  // going forward.
  pos = d.layout.settle(std::clamp(pos, 0, d.layout.length()));
  while (!word_boundary(d, pos, way)) pos = way == WordWay::back ? d.layout.step_back(pos) : d.layout.step_forward(pos);
  return pos;
}

// Both ends anew: the start (where the caret stands) first, then the moving end.
void reselect(p::WindowHandle hwnd, EditControlData& d, int start, int end) {
  start = d.layout.settle(std::clamp(start, 0, d.layout.length()));
  // extend_selection does not recompute the caret, so a moved start needs it done here.
  if (start != d.selection_start) {
    d.selection_start = start;
    compute_caret(d);
  }
  extend_selection(hwnd, d, end);
}

// Ctrl+Shift+Left and Right select by words. The moving end steps once, then the cases
// follow where it landed against the start. Going back: with the end after the start, the
// start goes back to its word's start and the end back to a word start, never before the
// start; with the end before the start, the start (the stepped end, when nothing was
// selected) goes on to its word's end and the end back to a word start, so the word the
// caret stood in is taken whole; where the two meet, both go back to a word start. Going
// forward is the mirror.
void select_by_words(p::WindowHandle hwnd, EditControlData& d, WordWay way) {
  const bool was_empty = d.selection_start == d.selection_end;
  const WordWay other = way == WordWay::back ? WordWay::forward : WordWay::back;
  const int end = way == WordWay::back ? d.layout.step_back(d.selection_end) : d.layout.step_forward(d.selection_end);
  int start = d.selection_start;
  if (end == start) {
    const int both = move_to_word(d, start, way);
    reselect(hwnd, d, both, both);
    return;
  }
  const bool shrinking = way == WordWay::back ? end > start : end < start;
  // With "one two" selected from 0 to 7, Ctrl+Shift+Left steps the end to 6 and then back to 4,
  // while the start stays at 0.
  if (shrinking) {
    start = move_to_word(d, start, way);
    const int moved = move_to_word(d, end, way);
    reselect(hwnd, d, start, way == WordWay::back ? std::max(moved, start) : std::min(moved, start));
    return;
  }
  // With the caret at 5 in "one two" and nothing selected, Ctrl+Shift+Left steps the end to 4; the
  // start then goes from 4 on to 7 and the end stays at 4, which selects "two" with its moving end
  // in front.
  if (was_empty) start = end;
  reselect(hwnd, d, move_to_word(d, start, other), move_to_word(d, end, way));
}

void move_vertically(p::WindowHandle hwnd, EditControlData& d, int lines, bool shift) {
  const int from = shift ? d.selection_end : d.selection_start;
  const int line = d.layout.line_of(from);
  // The horizontal place is measured from the present position each time; no column is remembered
  // across shorter lines.
  const int x = d.layout.x_of_position(from);
  const int last = std::max(0, text_lines(d) - 1);
  const int target = std::clamp(line + lines, 0, std::min(last, d.maximum_lines - 1));
  if (target == line) return;
  const int pos = d.layout.position_of_x(target, x);
  if (shift)
    extend_selection(hwnd, d, pos);
  else
    set_selection(hwnd, d, pos, pos);
}

void key_down(p::WindowHandle hwnd, EditControlData& d, std::uint16_t vk) {
  const bool shift = key_held(p::VK_SHIFT);
  const bool ctrl = key_held(p::VK_CONTROL);
  // `start` is the fixed end, where the caret stands, and `end` the moving one; `low` and `high`
  // are the same two in text order.
  const int start = d.selection_start, end = d.selection_end;
  const int low = std::min(start, end), high = std::max(start, end);
  switch (vk) {
    case p::VK_BACK: type_char(hwnd, d, '\b'); return;
    case p::VK_PRIOR:
    case p::VK_NEXT:
      if (d.multi_line) {
        move_vertically(hwnd, d, vk == p::VK_PRIOR ? -d.visible_lines : d.visible_lines, shift);
      } else {
        // A single-line field has no pages, so the page keys move by the width of the field to the
        // left or right.
        const int from = shift ? end : start;
        const int x = d.layout.x_of_position(from);
        const int nx = std::max(0, x + (vk == p::VK_PRIOR ? -1 : 1) * d.format_rect.width());
        const int pos = d.layout.position_of_x(0, nx);
        if (pos != from) {
          if (shift)
            extend_selection(hwnd, d, pos);
          else
            set_selection(hwnd, d, pos, pos);
        }
      }
      return;
    case p::VK_UP:
    case p::VK_DOWN:
      if (d.multi_line) move_vertically(hwnd, d, vk == p::VK_UP ? -1 : 1, shift);
      return;
    case p::VK_END:
      if (shift)
        extend_selection(hwnd, d, d.layout.length());
      else
        set_selection(hwnd, d, d.layout.length(), d.layout.length());
      return;
    case p::VK_HOME:
      // Shift+Home moves the start and leaves the end: 5 to 9 becomes 0 to 9. Shift+End does the
      // opposite and moves the end. Both keys go to the ends of the whole text, not of the line.
      if (shift)
        set_selection(hwnd, d, 0, end);
      else
        set_selection(hwnd, d, 0, 0);
      return;
    case p::VK_LEFT:
    case p::VK_RIGHT: {
      const WordWay way = vk == p::VK_LEFT ? WordWay::back : WordWay::forward;
      if (shift && ctrl) {
        select_by_words(hwnd, d, way);
      } else if (shift) {
        extend_selection(hwnd, d, way == WordWay::back ? d.layout.step_back(end) : d.layout.step_forward(end));
      } else {
        // With a selection, an arrow key without Shift goes to its near edge instead of stepping:
        // 3 to 8 ends at 3 with Left and at 8 with Right.
        int pos = start != end ? (way == WordWay::back ? low : high)
                               : (way == WordWay::back ? d.layout.step_back(start) : d.layout.step_forward(start));
        if (ctrl) pos = move_to_word(d, pos, way);
        set_selection(hwnd, d, pos, pos);
      }
      return;
    }
    // The Edit menu's keys, which the control also takes itself when it has the focus.
    case p::VK_DELETE:
      if (shift) {
        clipboard_message(hwnd, d, p::WM_CUT, 0);
      } else if (!d.read_only) {
        if (start == end) {
          const int next = d.layout.step_forward(start);
          // At the end of the text there is nothing to delete, and the undo copy is left alone.
          if (next != start) {
            save_undo(d, hwnd);
            replace_text(hwnd, d, start, next, {});
          }
        } else {
          clipboard_message(hwnd, d, p::WM_CLEAR, 0);
        }
      }
      return;
    case p::VK_INSERT:
      if (ctrl)
        clipboard_message(hwnd, d, p::WM_COPY, 0);
      else if (shift)
        clipboard_message(hwnd, d, p::WM_PASTE, 0);
      return;
    default: return;
  }
}

void char_typed(p::WindowHandle hwnd, EditControlData& d, std::uint8_t c) {
  switch (c) {
    case 3: clipboard_message(hwnd, d, p::WM_COPY, 0); return;     // Ctrl+C
    case 22: clipboard_message(hwnd, d, p::WM_PASTE, 0); return;   // Ctrl+V
    case 24: clipboard_message(hwnd, d, p::WM_CUT, 0); return;     // Ctrl+X
    case 26: undo(hwnd, d); return;                                  // Ctrl+Z
    default: break;
  }
  // The control codes above come before this check because clipboard_message and undo refuse a
  // read-only field themselves.
  if (d.read_only) return;
  if (c == '\r') {
    // Enter needs a line to go to: a single-line field has none, nor has a caret on the last line
    // allowed.
    if (!d.multi_line || d.caret_line >= d.maximum_lines - 1) {
      p::beep();
      return;
    }
    type_char(hwnd, d, '\r');
    return;
  }
  // Backspace arrives here too, as code 8, and is dropped: key_down has already handled it, and
  // taking it again would delete twice.
  if (c < 32 || c == 127) return;
  type_char(hwnd, d, static_cast<char>(c));
}

// ---- Mouse ----

int position_at(EditControlData& d, p::Point client, bool clamp_rows) {
  int x = std::clamp(client.x - d.format_rect.left, 0, d.format_rect.width());
  int row = (client.y - d.format_rect.top) / std::max(1, d.line_height);
  // Division rounds towards zero, so 3 pixels above a field with 16-pixel lines would count as row
  // 0 rather than -1.
  if (client.y < d.format_rect.top) row = -1;
  if (clamp_rows) row = std::clamp(row, 0, d.visible_lines - 1);
  return d.layout.position_of_x(std::max(0, d.top_line + row), d.horizontal_offset + x);
}

void select_words(p::WindowHandle hwnd, EditControlData& d, int anchor_low, int anchor_high, int pos) {
  const bool backwards = pos < anchor_low;
  const int start = backwards ? word_end_after(d, anchor_high) : word_start_before(d, anchor_low);
  const int end = backwards ? word_start_before(d, pos) : word_end_after(d, std::max(pos, anchor_high));
  reselect(hwnd, d, start, end);
}

// One record is enough for all fields, as only the one holding the mouse capture is dragging. The
// anchors are read only in word mode.
struct Drag {
  int anchor_low = 0;
  int anchor_high = 0;
};

Drag& drag() {
  static Drag g;
  return g;
}

void mouse_down(p::WindowHandle hwnd, EditControlData& d, p::Point client, bool double_click) {
  p::set_cursor(p::load_system_cursor(p::IDC_IBEAM));
  // A click puts the caret here: the field takes the focus first.
  if (p::get_focus() != hwnd) {
    p::set_focus(hwnd);
    // Taking the focus sends messages to this and other windows, and one of their handlers may
    // have destroyed the control.
    if (!data_of(hwnd)) return;
  }
  const int pos = position_at(d, client, true);
  d.word_mode = double_click && !d.read_only;
  if (key_held(p::VK_SHIFT))
    extend_selection(hwnd, d, pos);
  else
    set_selection(hwnd, d, pos, pos);
  drag() = {d.selection_start, d.selection_start};
  if (d.word_mode) {
    // word_start_before looks at what lies before its position, so a click on a word's character
    // passes the position after it. In "one two" a double click at 4 starts from 5 and finds 4;
    // starting from 4 it would find 0.
    const int ws = word_start_before(d, std::min(d.layout.length(), pos + 1) > pos && pos < d.layout.length() && is_word_character(d.layout.text()[static_cast<std::size_t>(pos)]) ? pos + 1 : pos);
    const int we = word_end_after(d, ws);
    drag() = {ws, we};
    set_selection(hwnd, d, ws, we);
  }
  d.dragging = true;
  // With the capture, moves and the release reach this window even when the pointer has left it.
  p::set_capture(hwnd);
}

void drag_to(p::WindowHandle hwnd, EditControlData& d, p::Point client) {
  const bool above = client.y < d.format_rect.top;
  const bool below = client.y >= d.format_rect.top + d.visible_lines * d.line_height;
  // The row is held inside the field, so a pointer above or below selects up to the first or last
  // visible row while the timer does the scrolling.
  const int pos = position_at(d, client, true);
  if (d.word_mode)
    select_words(hwnd, d, drag().anchor_low, drag().anchor_high, pos);
  else
    extend_selection(hwnd, d, pos);
  // Beyond the field the lines scroll, one a tick, while the button is held.
  if ((above || below) && d.auto_vscroll)
    p::set_timer(hwnd, kAutoScrollTimer, kEditAutoScrollMs);
  else
    p::kill_timer(hwnd, kAutoScrollTimer);
}

void scroll_to(p::WindowHandle hwnd, EditControlData& d, int top) {
  // Has the layout reach the end of the wanted page before the last line is looked for.
  d.layout.line_start(top + d.visible_lines);
  const int last = text_lines(d) - 1;
  // The last line does not rise above the bottom row: 30 lines in 10 rows allow a top line of 20
  // at most. Callers can therefore pass kEditMostLines for the end and a negative number for the
  // beginning.
  top = std::min(top, std::max(0, last - d.visible_lines + 1));
  top = std::max(0, top);
  if (top == d.top_line) return;
  d.top_line = top;
  update_estimate(hwnd, d);
  set_scroll_position(hwnd, d);
  update_selection(hwnd, d, true);
}

void auto_scroll_tick(p::WindowHandle hwnd, EditControlData& d) {
  // A tick already queued when the drag ended must not scroll or select.
  if (!d.dragging) {
    p::kill_timer(hwnd, kAutoScrollTimer);
    return;
  }
  // A timer message carries no mouse position, so the pointer's is asked for.
  const p::Point pt = p::screen_to_client(hwnd, p::get_cursor_pos());
  if (pt.y < d.format_rect.top)
    scroll_to(hwnd, d, d.top_line - 1);
  else if (pt.y >= d.format_rect.top + d.visible_lines * d.line_height)
    scroll_to(hwnd, d, d.top_line + 1);
  // After the scroll the selection is taken to the row at the edge, so it grows with each tick
  // even when the mouse does not move.
  const int row = pt.y < d.format_rect.top ? 0 : d.visible_lines - 1;
  const int x = std::clamp(pt.x - d.format_rect.left, 0, d.format_rect.width());
  const int pos = d.layout.position_of_x(d.top_line + row, d.horizontal_offset + x);
  if (d.word_mode)
    select_words(hwnd, d, drag().anchor_low, drag().anchor_high, pos);
  else
    extend_selection(hwnd, d, pos);
}

void end_drag(p::WindowHandle hwnd, EditControlData& d) {
  d.dragging = false;
  p::kill_timer(hwnd, kAutoScrollTimer);
  // Released only when this window holds it, because this also runs on losing the focus and on
  // destruction, when another window may have the capture.
  if (p::get_capture() == hwnd) p::release_capture();
}

// ---- Scrolling ----

void vscroll(p::WindowHandle hwnd, EditControlData& d, std::uint16_t code, int position) {
  if (!d.auto_vscroll) return;
  switch (code) {
    case p::SB_LINEUP: scroll_to(hwnd, d, d.top_line - 1); break;
    case p::SB_LINEDOWN: scroll_to(hwnd, d, d.top_line + 1); break;
    case p::SB_PAGEUP: scroll_to(hwnd, d, d.top_line - d.visible_lines); break;
    case p::SB_PAGEDOWN: scroll_to(hwnd, d, d.top_line + d.visible_lines); break;
    case p::SB_THUMBPOSITION:
      // The range is only an estimate while part of the text is not laid out. A thumb at its end,
      // 50 or more with an estimate of 60 and 10 rows, therefore means the real last line.
      scroll_to(hwnd, d, position >= d.line_estimate - d.visible_lines ? kEditMostLines : position);
      break;
    case p::SB_TOP: scroll_to(hwnd, d, 0); break;
    case p::SB_BOTTOM: scroll_to(hwnd, d, kEditMostLines); break;
    default: break;
  }
}

// ---- Painting ----

void draw_run(p::DcHandle dc, const EditControlData& d, int& x, int y, std::string_view run) {
  if (run.empty()) return;
  const std::string shown = masked(d, run);
  p::text_out(dc, x, y, shown);
  x += p::get_text_extent(dc, shown).cx;
}

// Draws the characters from..to at (x, y), leaving out the style-code pairs as measuring does.
void draw_characters(p::DcHandle dc, const EditControlData& d, int from, int to, int x, int y) {
  const std::string& t = d.layout.text();
  int run = from;
  int i = from;
  while (i < to) {
    const char c = t[static_cast<std::size_t>(i)];
    // A style code and the byte after it are skipped together, except when the code ends the text
    // or a carriage return follows. The run before the pair is drawn first, and the next begins
    // behind it.
    if ((c == kStyleCodeOn || c == kStyleCodeOff) && i + 1 < d.layout.length() && t[static_cast<std::size_t>(i) + 1] != '\r') {
      draw_run(dc, d, x, y, std::string_view(t).substr(static_cast<std::size_t>(run), static_cast<std::size_t>(i - run)));
      i += 2;
      // A pair may reach past `to`; the limit keeps the last run from starting behind its own end.
      run = std::min(i, to);
      continue;
    }
    ++i;
  }
  if (to > run) draw_run(dc, d, x, y, std::string_view(t).substr(static_cast<std::size_t>(run), static_cast<std::size_t>(to - run)));
}

void paint(p::WindowHandle hwnd, EditControlData& d, p::DcHandle dc, const p::Rect& paint_rect) {
  const p::GdiHandle background = p::create_solid_brush(application_colour(d.colour_number));
  p::fill_rect(dc, paint_rect, background);
  p::delete_object(background);
  // With redraw off the field shows its bare background.
  if (!d.redraw) return;
  FontCache cache;
  select_font_style(false, dc, d.style_word, d.emphasis, cache);
  p::set_bk_mode(dc, p::TRANSPARENT);
  p::set_text_color(dc, colour_of_number(d.colour_number));
  const int saved = p::save_dc(dc);
  p::intersect_clip_rect(dc, d.format_rect.left, d.format_rect.top, d.format_rect.right, d.format_rect.bottom);
  const int alignment = static_cast<int>(p::get_style(hwnd) & 3);
  // Alignment applies only while neither caret nor selection is shown. An active field is drawn
  // from the left, which is how the caret and the mouse positions are computed.
  const bool aligned_inactive = !d.multi_line && alignment != 0 && !d.shown;
  if (d.multi_line && alignment != 0 && !d.shown) {
    // An inactive centred or right-aligned field is drawn as the field's text is elsewhere.
    FieldTextLayout field;
    field.style = d.style_word;
    field.colour = d.colour_number;
    field.emphasis = d.emphasis;
    field.rectangle = d.format_rect;
    field.top_line = d.top_line;
    field.horizontal_offset = d.horizontal_offset;
    field.line_height = d.line_height;
    field.auto_vscroll = d.auto_vscroll;
    draw_field_text(field, alignment == 1 ? kJustifyCentre : kJustifyRight, dc, masked(d, d.layout.text()));
    p::restore_dc(dc, saved);
    select_font_style(false, dc, 0, 0, cache);
    return;
  }
  const int first = std::max(0, (paint_rect.top - d.format_rect.top) / std::max(1, d.line_height));
  // Rounded up so that a row the paint rectangle only touches is drawn: with 16-pixel lines, 20 to
  // 50 gives rows 1 to 4, of which the last lies just outside.
  const int last = std::min(d.visible_lines - 1, (paint_rect.bottom - d.format_rect.top + d.line_height - 1) / std::max(1, d.line_height));
  for (int row = first; row <= last; ++row) {
    const int line = d.top_line + row;
    const int s = d.layout.line_start(line);
    if (s > d.layout.length()) break;
    const int e = d.layout.line_end(line);
    int x = d.format_rect.left - d.horizontal_offset;
    if (aligned_inactive) {
      const int width = d.layout.extent(s, e);
      // In a field 100 wide a text of 60 leaves 40: centred it moves by 20, right-aligned by 40.
      const int spare = std::max(0, d.format_rect.right - x - width);
      x += alignment == 1 ? spare / 2 : spare;
    }
    draw_characters(dc, d, s, e, x, d.format_rect.top + row * d.line_height);
  }
  // The selection, inverted over the text.
  if (d.shown && !selection_empty(d) && !d.read_only) {
    const int from = std::min(d.selection_start, d.selection_end);
    const int to = std::max(d.selection_start, d.selection_end);
    const int first_line = d.layout.line_of(from), last_line = d.layout.line_of(to);
    for (int line = std::max(first_line, d.top_line); line <= std::min(last_line, d.top_line + d.visible_lines - 1); ++line) {
      // Rows between the first and the last selected line are inverted over their full width;
      // those two are cut at the selection's ends.
      p::Rect r = row_rect(d, line);
      if (line == first_line) r.left = d.format_rect.left + d.layout.x_of_position(from) - d.horizontal_offset;
      if (line == last_line) r.right = d.format_rect.left + d.layout.x_of_position(to) - d.horizontal_offset;
      r.left = std::max(r.left, d.format_rect.left);
      r.right = std::min(r.right, d.format_rect.right);
      if (r.right > r.left) p::invert_rect(dc, r);
    }
  }
  p::restore_dc(dc, saved);
  // The font comes off the DC before the local cache that holds it goes out of scope.
  select_font_style(false, dc, 0, 0, cache);
  // Drawing may have had more lines laid out, so the scroll range is brought up to date last.
  update_estimate(hwnd, d);
}

// ---- Creation and layout ----

void lay_out(p::WindowHandle hwnd, EditControlData& d) {
  d.line_height = std::max(1, style_line_height(false, d.style_word));
  if (d.multi_line) {
    // Rounded up: a height of 50 with 16-pixel lines gives 4 rows, the last partly hidden.
    d.visible_lines = std::max(1, (d.format_rect.height() + d.line_height - 1) / d.line_height);
    // A field that cannot scroll holds only as many lines as it shows.
    d.maximum_lines = d.auto_vscroll ? kEditMostLines : d.visible_lines;
  } else {
    d.visible_lines = d.maximum_lines = 1;
    // A single-line field lower than its font has its text area stretched to one full line.
    if (d.format_rect.height() < d.line_height) d.format_rect.bottom = d.format_rect.top + d.line_height;
  }
  set_up_measuring(d);
  if (d.focus) save_undo(d, hwnd);
  const int start = d.selection_start, end = d.selection_end;
  // The positions stay the same, but the lines they fall on may have changed, so the selection is
  // set again to recompute the caret and the scrolling.
  set_selection(hwnd, d, start, end);
  invalidate_text(hwnd, d);
}

p::LResult edit_create(p::WindowHandle hwnd) {
  // The block is attached to the window only after its rectangle and flags are set; until then the
  // window counts as having no state and its messages take the default path.
  const std::uint16_t block = state().blocks.make();
  EditControlData& d = state().blocks.at(block);
  const std::uint32_t style = p::get_style(hwnd);
  d.format_rect = p::get_client_rect(hwnd);
  d.multi_line = (style & p::ES_MULTILINE) != 0;
  if (d.multi_line) {
    if (style & p::WS_VSCROLL) {
      d.vertical_bar = d.auto_vscroll = true;
      d.format_rect.left += 1;
    } else {
      d.auto_vscroll = (style & p::ES_AUTOVSCROLL) != 0;
    }
  } else {
    d.auto_hscroll = (style & p::ES_AUTOHSCROLL) != 0;
  }
  d.no_hide_selection = (style & p::ES_NOHIDESEL) != 0;
  d.password = (style & p::ES_PASSWORD) != 0;
  if ((style & p::WS_BORDER) && !d.auto_vscroll) {
    const int side = scale_vertical(3) - 1;
    d.format_rect = {d.format_rect.left + side, d.format_rect.top + 1, d.format_rect.right - side, d.format_rect.bottom - 1};
  }
  state().blocks.attach(hwnd, block);
  std::string initial = p::window_text_raw(hwnd);
  if (initial.size() > static_cast<std::size_t>(kEditLargestText)) initial.resize(kEditLargestText);
  d.layout.set_text(std::move(initial));
  lay_out(hwnd, d);
  // Replaces the text the window was created with by the control's copy, which for a password
  // field is the mask.
  sync_window_text(hwnd, d);
  return 0;
}

void edit_destroy(p::WindowHandle hwnd) {
  EditControlData* d = data_of(hwnd);
  if (!d) return;
  end_drag(hwnd, *d);
  hide_caret(*d);
  if (d->measure_dc) {
    // The font has to leave the measuring DC before the DC is deleted.
    select_font_style(false, d->measure_dc, 0, 0, d->measure_font);
    p::delete_dc(d->measure_dc);
  }
  // Clears the copy so that a later window given the same handle cannot undo into this one's text.
  if (state().undo.owner == hwnd) state().undo = UndoCopy{};
  if (state().current == hwnd) state().current = 0;
  // Goes last, since it erases the block `d` points to.
  state().blocks.drop(hwnd);
}

void set_text(p::WindowHandle hwnd, EditControlData& d, const char* text) {
  std::string t = text ? std::string(text) : std::string();
  if (t.size() > static_cast<std::size_t>(d.maximum_length)) {
    p::beep();
    t.resize(static_cast<std::size_t>(d.maximum_length));
  }
  // Setting the text already there changes nothing: the selection, the scroll position and the
  // undo copy stay.
  if (t == d.layout.text()) return;
  if (d.focus) save_undo(d, hwnd);
  d.layout.set_text(std::move(t));
  d.top_line = std::min(d.top_line, 0);
  const int len = d.layout.length();
  // Fields that scroll sideways, have several lines or keep their selection hold on to the old
  // one, cut to the new length; a plain fixed field gets its whole text selected.
  if (d.multi_line || d.auto_hscroll || d.no_hide_selection)
    set_selection(hwnd, d, std::min(d.selection_start, len), std::min(d.selection_end, len));
  else
    set_selection(hwnd, d, 0, len);
  invalidate_text(hwnd, d);
  sync_window_text(hwnd, d);
}

}  // namespace

std::string filter_pasted_text(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(kEditLargestText)) text = text.substr(0, kEditLargestText);
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Dropping line feeds turns CR LF into the bare CR that Enter types: "a", CR, LF, "b", tab,
    // "c" becomes "a", CR, "bc".
    if (c == '\t' || c == '\n') continue;
    if (c == '\r' || c >= 32) {
      kept.push_back(static_cast<char>(c));
      continue;
    }
    ++i;  // any other control byte goes with the byte after it
  }
  return kept;
}

const EditControlData* edit_data(p::WindowHandle hwnd) { return data_of(hwnd); }
p::WindowHandle edit_undo_owner() { return state().undo.owner; }

bool register_edit_class() { return register_control_class(kEditClassName, EDITQ7, kEditExtraBytes, p::IDC_IBEAM); }

p::LResult EDITQ7(p::WindowHandle hwnd, std::uint16_t message, p::WParam wparam, p::LParam lparam) {
  if (message == p::WM_CREATE) return create_control(hwnd, message, wparam, lparam, edit_create);
  EditControlData* d = data_of(hwnd);
  // A window has no state before its creation is finished, after its destruction, or when the host
  // consumed WM_CREATE.
  if (!d) return p::def_window_proc(hwnd, message, wparam, lparam);
  state().current = hwnd;
  switch (message) {
    case p::WM_DESTROY:
      edit_destroy(hwnd);
      return p::def_window_proc(hwnd, message, wparam, lparam);
    case p::WM_SETFOCUS: {
      save_undo(*d, hwnd);
      d->focus = true;
      update_selection(hwnd, *d, !selection_empty(*d));
      // Gives the parent the field's whole text area, where show_caret gives the caret's own
      // rectangle.
      if (const p::WindowHandle parent = p::get_parent(hwnd))
        p::send_message(parent, kEditCaretNotice, hwnd, reinterpret_cast<p::LParam>(&d->format_rect));
      forget_last_list();
      notify(hwnd, kEditNotifySetFocus);
      return 0;
    }
    case p::WM_KILLFOCUS:
      end_drag(hwnd, *d);
      d->focus = false;
      update_selection(hwnd, *d, !selection_empty(*d));
      notify(hwnd, kEditNotifyKillFocus);
      return 0;
    case p::WM_SETREDRAW:
      d->redraw = wparam != 0;
      return 0;
    case p::WM_SETTEXT: set_text(hwnd, *d, p::lparam_pointer<const char>(lparam)); return 1;
    case p::WM_GETTEXT: {
      // wParam is the buffer's size: the text up to one byte less, and a NUL.
      char* buf = p::lparam_pointer<char>(lparam);
      if (!buf || wparam == 0) return 0;
      const std::size_t n = std::min<std::size_t>(d->layout.text().size(), wparam - 1u);
      std::memcpy(buf, d->layout.text().data(), n);
      buf[n] = '\0';
      return static_cast<p::LResult>(n);
    }
    case p::WM_GETTEXTLENGTH: return d->layout.length();
    case p::WM_PAINT: {
      p::PaintStruct ps;
      const p::DcHandle dc = p::begin_paint(hwnd, ps);
      if (dc) paint(hwnd, *d, dc, ps.paint);
      p::end_paint(hwnd, ps);
      return 0;
    }
    // paint fills the background itself, so a separate erase would only flicker.
    case p::WM_ERASEBKGND: return 1;
    case p::WM_KEYDOWN: key_down(hwnd, *d, wparam); return 0;
    case p::WM_SYSKEYDOWN:
      // Alt+Backspace undoes, as the Edit menu's Undo does.
      if (wparam == p::VK_BACK) {
        undo(hwnd, *d);
        return 0;
      }
      return p::def_window_proc(hwnd, message, wparam, lparam);
    case p::WM_CHAR:
      char_typed(hwnd, *d, static_cast<std::uint8_t>(wparam));
      // The notice follows a character even when the field refused it; editing keys that arrive as
      // WM_KEYDOWN send none. The lookup guards against a control destroyed while the character
      // was handled.
      if (data_of(hwnd)) notify(hwnd, kEditNotifyChange);
      return 0;
    case p::WM_VSCROLL: vscroll(hwnd, *d, wparam, static_cast<std::int16_t>(p::loword(lparam))); return 0;
    case p::WM_MOUSEWHEEL: {
      // Each notch (120) scrolls three lines, as the desktop's text boxes do.
      const int notches = static_cast<std::int16_t>(wparam) / 120;
      for (int i = 0; i < std::abs(notches) * 3 && data_of(hwnd); ++i)
        vscroll(hwnd, *d, notches > 0 ? p::SB_LINEUP : p::SB_LINEDOWN, 0);
      return 0;
    }
    case p::WM_LBUTTONDOWN:
    case p::WM_LBUTTONDBLCLK:
      mouse_down(hwnd, *d, p::lparam_to_point(lparam), message == p::WM_LBUTTONDBLCLK);
      return 0;
    case p::WM_MOUSEMOVE:
      if (d->dragging) drag_to(hwnd, *d, p::lparam_to_point(lparam));
      return 0;
    case p::WM_LBUTTONUP:
      if (d->dragging) {
        end_drag(hwnd, *d);
      } else {
        const int pos = position_at(*d, p::lparam_to_point(lparam), true);
        set_selection(hwnd, *d, pos, pos);
      }
      return 0;
    case p::WM_TIMER:
      if (wparam == kAutoScrollTimer) {
        auto_scroll_tick(hwnd, *d);
        return 0;
      }
      return p::def_window_proc(hwnd, message, wparam, lparam);
    case p::WM_CUT:
    case p::WM_COPY:
    case p::WM_PASTE:
    case p::WM_CLEAR:
    case EM_REPLACESEL: clipboard_message(hwnd, *d, message, lparam); return 0;
    case EM_GETSEL: return p::make_lparam(static_cast<std::uint16_t>(d->selection_start), static_cast<std::uint16_t>(d->selection_end));
    case EM_SETSEL: {
      const int start = p::loword(lparam), end = p::hiword(lparam);
      set_selection(hwnd, *d, start, end);
      // Has to follow set_selection, which clears the flag; the second update then shows the kept
      // selection in a field without the focus.
      d->selection_kept = d->no_hide_selection && end != 0x7FFF;
      update_selection(hwnd, *d, false);
      return 0;
    }
    case kEditSetEditable: {
      d->read_only = wparam == 0;
      // A field that cannot scroll is disabled as well as read-only; one that can stays enabled,
      // so its text can still be scrolled through. Changing the enabled state sends messages, so
      // the block is looked up again.
      if (!d->auto_hscroll && !d->auto_vscroll) {
        p::enable_window(hwnd, wparam != 0);
        if (!(d = data_of(hwnd))) return 0;
      }
      update_selection(hwnd, *d, true);
      return 0;
    }
    case kEditSetFontAndColours:
      d->style_word = wparam;
      d->emphasis = static_cast<std::uint8_t>(lparam & 0xFF);
      d->colour_number = static_cast<std::uint8_t>((lparam >> 16) & 0xFF);
      lay_out(hwnd, *d);
      return 0;
    case EM_CANUNDO: return state().undo.owner == hwnd ? 1 : 0;
    case EM_UNDO: undo(hwnd, *d); return 0;
    // Applies to later input only: a text that is already longer is not cut.
    case kEditSetMaximumLength: d->maximum_length = std::clamp<int>(wparam, 1, kEditLargestText); return 0;
    case p::WM_SETCURSOR:
      // Outside data entry the pointer keeps the shape it has, so that a display-only field
      // does not invite typing.
      if (!edit_shows_text_cursor(entry_mode_source().current_entry_mode())) return 0;
      return p::def_window_proc(hwnd, message, wparam, lparam);
    default:
      if ((message >= 0x0400 + 2 && message <= 0x0400 + 6) || (message >= 0x0400 + 10 && message <= 0x0400 + 13) ||
          message == 0x0400 + 17 || message == 0x0400 + 20 || message == 0x0400 + 21 || message == 0x0400 + 24)
        return 0;
      return p::def_window_proc(hwnd, message, wparam, lparam);
  }
}

// Block numbers start again at 1, so no edit window should be open: it would keep an old number
// that a new control may be given.
void reset_edit_control_state() { state() = EditState{}; }

}  // namespace z5::controls
