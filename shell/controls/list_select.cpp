// The list control's current line and marks, its vertical and horizontal scrolling, the
// mouse selection loop, the keys, the space key and the type-ahead search.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/support/messages.h"
#include "core/support/texts.h"
#include "platform/gfx/gdi.h"
#include "platform/os/clock.h"
#include "platform/ui/input.h"
#include "platform/ui/message.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "shell/controls/fonts.h"
#include "shell/controls/list_control.h"
#include "shell/controls/list_internal.h"

namespace z5::controls {

namespace p = platform;
using namespace list_detail;

namespace {

// The horizontal offset moves by this many characters for an arrow click, and also for each scroll
// step while the pointer is dragged past a side.
constexpr int kLineScrollCharacters = 4;
// Typed text is cut at its stars into at most this many pieces. With "A*B*C*D*E" the pieces are A,
// B, C and D, and E takes no part in the search.
constexpr int kSearchPieces = 4;
// Counted after the leading spaces are gone, so a match further along in a long line is not found.
constexpr std::size_t kSearchedCharacters = 80;
constexpr int kLinesBetweenInterruptionChecks = 20;
// While the pointer is held outside the rows, the list scrolls at most one line this often.
constexpr std::uint32_t kAutoScrollMs = 50;

int scroll_limit(const ListControlData& d) { return std::max(d.line_count + d.partial_line - d.lines_visible, 0); }

// A line step moves the pixels and paints just the uncovered row, while the other codes jump and
// repaint the whole list. The position counts for SB_THUMBPOSITION alone. Nothing scrolls while
// the list is empty or being filled.
void list_vscroll(p::WindowHandle hwnd, p::WParam code, int position) {
  ListControlData* d = data_of(hwnd);
  if (!d || d->line_count == 0 || filling(*d)) return;
  const int height = std::max<int>(d->line_height, 1);
  const int limit = scroll_limit(*d);
  int top = d->top_line;
  if (code == p::SB_LINEUP || code == p::SB_LINEDOWN) {
    const int step = code == p::SB_LINEUP ? -1 : 1;
    // A step past either end leaves before any pixels move, so the top line and the picture on
    // screen stay in agreement.
    if (top + step < 0 || top + step > limit) return;
    // The new top line is stored before the pixels move, because update_window paints the
    // uncovered row at once from the list's data.
    d->top_line = static_cast<std::int16_t>(top + step);
    if (d->redraw) {
      // The pixels move; the row they uncover joins the update region and is painted now.
      p::scroll_window(hwnd, 0, -step * height, nullptr, nullptr);
      p::update_window(hwnd);
    }
    // Painting has run inside update_window, so the data is looked up again and the bar is set
    // only if the list still exists.
    if ((d = data_of(hwnd))) set_vertical_bar(hwnd, *d);
    return;
  }
  switch (code) {
    case p::SB_PAGEUP: top -= d->lines_visible; break;
    case p::SB_PAGEDOWN: top += d->lines_visible; break;
    case p::SB_THUMBPOSITION: top = position; break;
    case p::SB_TOP: top = 0; break;
    // This may be one line too far when no row is partial; the clamp below settles it. With 10
    // lines and 4 visible it gives 7, which stays 7 with a partial row and becomes 6 without one.
    case p::SB_BOTTOM: top = d->line_count - d->lines_visible + 1; break;
    default: return;  // thumb tracking and the end of scrolling
  }
  top = std::clamp(top, 0, limit);
  if (top == d->top_line) return;
  d->top_line = static_cast<std::int16_t>(top);
  if (d->redraw) repaint_all(hwnd);
  set_vertical_bar(hwnd, *d);
}

// Sideways scrolling exists only for a list with a heading. The offset is kept in characters, from
// 0 to kLastHorizontalOffset, whatever the width of the texts.
void list_hscroll(p::WindowHandle hwnd, p::WParam code, int position) {
  ListControlData* d = data_of(hwnd);
  if (!d || !d->heading) return;
  const int width = std::max(display_cell().width, 1);
  int offset = d->horizontal_offset;
  switch (code) {
    case p::SB_LINEUP: offset -= kLineScrollCharacters; break;
    case p::SB_LINEDOWN: offset += kLineScrollCharacters; break;
    // A page is the client width less two pixels, in display cells: 322 pixels with cells of 8
    // make 40 characters. The width is at least 1, so the division cannot fail.
    case p::SB_PAGEUP: offset -= (p::get_client_rect(hwnd).width() - 2) / width; break;
    case p::SB_PAGEDOWN: offset += (p::get_client_rect(hwnd).width() - 2) / width; break;
    case p::SB_THUMBPOSITION: offset = position; break;
    case p::SB_TOP: offset = 0; break;
    case p::SB_BOTTOM: offset = kLastHorizontalOffset; break;
    default: return;
  }
  offset = std::clamp(offset, 0, kLastHorizontalOffset);
  if (offset == d->horizontal_offset) return;
  d->horizontal_offset = static_cast<std::int16_t>(offset);
  // The offset counts characters of the list's own font, whose widths differ from line to
  // line: moving pixels by a fixed width would not match the texts, so the rows are painted
  // again whatever the step.
  if (d->redraw) repaint_all(hwnd);
  // The heading follows the offset even while redraw is off, when the rows themselves are not
  // repainted.
  move_heading(hwnd, *d);
}

// Gives every line from..to (either order) the mark; changed rows are painted again.
void mark_range(p::WindowHandle hwnd, int from, int to, bool mark) {
  ListControlData* d = data_of(hwnd);
  if (!d) return;
  for (int i = std::min(from, to); i <= std::max(from, to); ++i) {
    // Lines that already have the mark are skipped, so a drag that passes over them again causes
    // no repainting.
    if (line_mark(*d, i) == mark) continue;
    put_line_mark(*d, i, mark);
    repaint_lines(hwnd, i, i);
    // The list may be gone after a repaint, so the pointer is renewed before the next line is
    // looked at.
    if (!(d = data_of(hwnd))) return;
  }
}

// A list whose line height is not set yet still gets 1, since callers divide by the result.
int row_height(const ListControlData& d) { return std::max<int>(d.line_height, 1); }

// Runs its own loop from the press until the button goes up. Each pass selects the line at the
// current row, reads the pointer, scrolls if a step is due, works out the next row and then
// sleeps. The parent is told once, at the end, and not for the lines passed on the way.
void list_mouse_select(p::WindowHandle hwnd, p::Point click) {
  ListControlData* d = data_of(hwnd);
  if (!d || d->line_count == 0 || filling(*d)) return;
  // A press above the rows, below the visible ones or under the last line selects nothing.
  if (click.y < 0 || click.y / row_height(*d) >= d->lines_visible ||
      d->top_line + click.y / row_height(*d) >= d->line_count)
    return;
  const bool shift = p::get_key_state(p::VK_SHIFT) < 0;
  int row = click.y / row_height(*d);
  // In a multiple list the anchor is the line first pressed, -1 until it is known. The swept
  // bounds enclose every line the drag has reached and never shrink.
  int anchor = -1, swept_low = 0, swept_high = 0;
  bool drag_mark = true;
  bool taken = false;
  std::uint32_t last_scroll = platform::tick_count();
  // Selects the line now at a row. The line is worked out from the present top line, so the same
  // row gives a new line after a scroll. It answers false once the list is empty or gone, and the
  // caller then leaves without notifying.
  const auto take = [&](int at_row) {
    d = data_of(hwnd);
    if (!d || d->line_count == 0) return false;
    const int line = std::min(d->top_line + at_row, d->line_count - 1);
    if (d->multiple) {
      if (anchor < 0) {
        anchor = swept_low = swept_high = line;
        // With Shift the other marks stay and the drag spreads the opposite of the anchor's mark.
        // Without it, list_set_current first clears every mark but the anchor's.
        if (shift) {
          drag_mark = !line_mark(*d, anchor);
        } else {
          drag_mark = true;
          list_set_current(hwnd, anchor, true, true);
        }
      }
      swept_low = std::min(swept_low, line);
      swept_high = std::max(swept_high, line);
      for (int i = swept_low; i <= swept_high; ++i) {
        const bool inside = i >= std::min(anchor, line) && i <= std::max(anchor, line);
        mark_range(hwnd, i, i, inside ? drag_mark : !drag_mark);
      }
    } else if (line != d->current_line) {
      list_set_current(hwnd, line, true, true);
    }
    taken = true;
    return data_of(hwnd) != nullptr;
  };
  bool first = true;
  int taken_row = -1;
  do {
    if (!take(row)) return;
    taken_row = row;
    d = data_of(hwnd);
    const p::Point at = p::screen_to_client(hwnd, p::get_cursor_pos());
    const p::Rect client = p::get_client_rect(hwnd);
    const int last_row = std::max(d->lines_visible - 1, 0);
    const std::uint32_t now = platform::tick_count();
    // The click itself never scrolls; holding the pointer outside the rows scrolls at a
    // steady pace rather than as fast as the loop runs.
    const bool may_scroll = !first && now - last_scroll >= kAutoScrollMs;
    first = false;
    if (d->heading && may_scroll && (at.x < 0 || at.x >= client.width())) {
      list_hscroll(hwnd, at.x < 0 ? p::SB_LINEUP : p::SB_LINEDOWN, 0);
      last_scroll = now;
    }
    // A pointer beside the list counts as outside only with a heading, because otherwise there is
    // nothing to scroll sideways and no reason to wake early.
    const bool outside_rows = at.y < 0 || at.y >= client.height() || (d->heading && (at.x < 0 || at.x >= client.width()));
    if (at.y < 0) {
      if (may_scroll) {
        list_vscroll(hwnd, p::SB_LINEUP, 0);
        last_scroll = now;
      }
      row = 0;
    } else if (at.y / row_height(*d) >= last_row) {
      // The last row is taken for any position at or below it, but scrolling down needs the
      // pointer to have left the client area.
      if (may_scroll && at.y >= client.height()) {
        list_vscroll(hwnd, p::SB_LINEDOWN, 0);
        last_scroll = now;
      }
      row = last_row;
    } else {
      row = at.y / row_height(*d);
    }
    // The release is tested after the row is worked out, so the final position is known when the
    // loop ends.
    if (support::left_button_released()) break;
    // Rather than spinning, the loop sleeps until the pointer moves, the button goes up or,
    // while the pointer is held outside the rows, the next line is due to scroll in. The
    // moves it has read the pointer for are spent.
    p::Message move;
    while (p::peek_message(move, 0, p::WM_MOUSEMOVE, p::WM_MOUSEMOVE, p::PM_REMOVE)) {
    }
    // Left empty, this sets no time limit on the wait. Outside the rows it is the moment of the
    // next step: 30 ms after the last scroll, the loop wakes in 20 ms.
    std::optional<std::uint64_t> wake;
    if (outside_rows) {
      const std::uint32_t waited = platform::tick_count() - last_scroll;
      wake = platform::monotonic_ms() + (waited >= kAutoScrollMs ? 0 : kAutoScrollMs - waited);
    }
    if (!p::wait_for_input(wake)) break;
  } while (true);
  // Where the button went up counts too.
  if (row != taken_row && !take(row)) return;
  if (taken) {
    // A selection by mouse ends the search being typed, so the next character starts a new one.
    type_ahead().text.clear();
    notify(hwnd, kListSelectionChanged);
  }
}

// The first of the trailing empty lines of a plain list, or its last line.
int end_line(const ListControlData& d) {
  // A bound list is not searched for empty lines; its End key goes straight to the last line.
  if (d.bound) return d.line_count - 1;
  int line = d.line_count - 1;
  while (line > 0 && stored_text(d, line).empty() && stored_text(d, line - 1).empty()) --line;
  return line;
}

// Works out a target line, clamps it to the list and does nothing if it is the current one. The
// current line may be -1, meaning none.
void list_key_down(p::WindowHandle hwnd, p::WParam vk) {
  ListControlData* d = data_of(hwnd);
  if (!d || d->line_count == 0 || filling(*d)) return;
  const int current = d->current_line;
  int line = current;
  switch (vk) {
    case p::VK_BACK: type_ahead().text.clear(); return;
    // A modifier held for the next key (Shift for a capital letter or a "*") is no key of
    // its own: it neither moves nor gives a list without a current line its first line.
    case p::VK_SHIFT:
    case p::VK_CONTROL:
    case p::VK_MENU:
    case p::VK_CAPITAL: return;
    case p::VK_PRIOR: line = current - d->lines_visible; break;
    case p::VK_NEXT: line = current + d->lines_visible; break;
    case p::VK_END: line = end_line(*d); break;
    case p::VK_HOME: line = 0; break;
    case p::VK_LEFT:
    case p::VK_UP: line = current - 1; break;
    case p::VK_RIGHT:
    case p::VK_DOWN: line = current + 1; break;
    // Other keys leave the target at the current line. If that is -1, the clamp below turns it
    // into 0, so such a key gives the list its first line.
    default: break;
  }
  line = std::clamp(line, 0, d->line_count - 1);
  if (line == current) return;
  if (d->multiple && p::get_key_state(p::VK_SHIFT) < 0) {
    list_set_current(hwnd, line, false, false);
    mark_range(hwnd, std::max(current, 0), line, true);
  } else {
    list_set_current(hwnd, line, true, false);
  }
  type_ahead().text.clear();
  notify(hwnd, kListSelectionChanged);
}

// With no current line, the first line is selected. In a multiple list the current line becomes
// the only marked one; in a single list that has a current line the key does nothing.
void list_space(p::WindowHandle hwnd) {
  ListControlData* d = data_of(hwnd);
  if (!d || d->line_count == 0 || filling(*d)) return;
  int line = -1;
  if (d->current_line < 0)
    line = 0;
  else if (d->multiple)
    line = d->current_line;
  if (line < 0) return;
  list_set_current(hwnd, line, true, false);
  notify(hwnd, kListSelectionChanged);
}

// Brings a line's text to the form typed text is kept in, upper case, so the search ignores case.
// A text of spaces alone becomes empty and matches nothing.
std::string search_form(std::string text) {
  const std::size_t start = text.find_first_not_of(' ');
  text.erase(0, start == std::string::npos ? text.size() : start);
  if (text.size() > kSearchedCharacters) text.resize(kSearchedCharacters);
  // The cast to an unsigned byte keeps characters above 127 from being passed on as negative
  // numbers.
  for (char& c : text) c = static_cast<char>(support::char_upper(static_cast<std::uint8_t>(c)));
  return text;
}

// The first piece must begin the text, the others may stand anywhere in it: "AB*CD" finds "ABXCD".
// A leading star leaves the first piece empty and so lifts the rule about the beginning. The
// caller supplies at least one piece.
bool matches(const std::string& text, const std::vector<std::string>& pieces) {
  if (text.empty()) return false;
  if (!pieces[0].empty() && text.compare(0, pieces[0].size(), pieces[0]) != 0) return false;
  for (const std::string& piece : pieces)
    if (!piece.empty() && text.find(piece) == std::string::npos) return false;
  return true;
}

// Adds the character to the typed text, offers the search to the binding, and otherwise walks the
// lines for the first match. "+" and "-" add nothing; they look for the next or previous match of
// the text already typed.
void list_type_ahead(p::WindowHandle hwnd, std::uint8_t ch) {
  ListControlData* d = data_of(hwnd);
  if (!d || ch < 32 || filling(*d)) return;
  TypeAheadBuffer& buffer = type_ahead();
  // All lists share one buffer, so text typed in another window is dropped before this list uses
  // it.
  if (buffer.owner != hwnd) {
    buffer.text.clear();
    buffer.owner = hwnd;
  }
  if (buffer.text.size() >= static_cast<std::size_t>(kLongestTypeAhead)) return;
  const bool next = ch == '+', previous = ch == '-';
  if (next || previous) {
    // Without typed text there is nothing to look for again.
    if (buffer.text.empty()) {
      support::beep();
      return;
    }
  } else {
    buffer.text += static_cast<char>(support::char_upper(ch));
  }
  // The binding may do the search itself. A leading byte tells it the direction, 1 for next and 2
  // for previous; if it accepts, the walk below is skipped.
  if (ListBinding* b = binding(); b && d->parent) {
    std::string handed = buffer.text;
    if (next) handed.insert(handed.begin(), '\x01');
    if (previous) handed.insert(handed.begin(), '\x02');
    if (b->take_type_ahead(d->parent, d->control_id, handed)) return;
  }
  std::vector<std::string> pieces;
  std::size_t from = 0;
  while (static_cast<int>(pieces.size()) < kSearchPieces) {
    const std::size_t star = buffer.text.find('*', from);
    pieces.push_back(buffer.text.substr(from, star == std::string::npos ? std::string::npos : star - from));
    if (star == std::string::npos) break;
    from = star + 1;
  }
  // Stars alone select nothing yet, but they stay in the buffer for the characters that follow.
  if (std::all_of(pieces.begin(), pieces.end(), [](const std::string& s) { return s.empty(); })) return;
  const int step = previous ? -1 : 1;
  // A typed character searches from the top again, since the longer text may match a line above
  // the current one. "+" and "-" start beside the current line, so they do not find it again.
  int line = next ? d->current_line + 1 : previous ? d->current_line - 1 : 0;
  const bool bound = d->bound;
  // Copied out because the loop needs the parent after messages have run, when the list's data may
  // no longer exist.
  const p::WindowHandle parent = d->parent;
  int found = -1;
  {
    // The scope lasts for the walk alone and is closed before the selection changes and the parent
    // is told.
    std::optional<BoundListScope> scope;
    if (bound) scope.emplace(d->list_number);
    for (int walked = 0; line >= 0 && line < d->line_count; line += step, ++walked) {
      if (bound && walked > 0 && walked % kLinesBetweenInterruptionChecks == 0) {
        ListBinding* b = binding();
        if (!b || b->interrupted()) break;
        // The check dispatches messages: the list, or its window, may be gone now.
        d = data_of(hwnd);
        if (!d || !b->has_window_slot(parent)) break;
        // The list may have become shorter while messages were dispatched.
        if (line >= d->line_count) break;
      }
      if (matches(search_form(shown_text(hwnd, *d, scope ? &*scope : nullptr, line)), pieces)) {
        found = line;
        break;
      }
      if (!(d = data_of(hwnd))) break;
    }
  }
  d = data_of(hwnd);
  if (!d) return;
  if (found < 0) {
    // The character that led to no match is taken back, so the buffer returns to what it was
    // before the key. "+" and "-" added nothing and remove nothing.
    if (!next && !previous && !type_ahead().text.empty()) type_ahead().text.pop_back();
    support::beep();
    return;
  }
  if (found != d->current_line) {
    list_set_current(hwnd, found, true, false);
    notify(hwnd, kListSelectionChanged);
  }
}

// Gives -1 above the rows, below the visible ones and under the last line, so callers need only
// test the sign.
int line_under(const ListControlData& d, p::Point at) {
  if (at.y < 0) return -1;
  const int line = d.top_line + at.y / row_height(d);
  return line < d.line_count && at.y / row_height(d) < d.lines_visible ? line : -1;
}

}  // namespace

// Makes a line current, or none with -1. With select, a multiple list keeps this line as its only
// mark. Unless keep_scroll is set, a line not fully in view is scrolled to. The parent is not
// notified; callers do that.
void list_set_current(p::WindowHandle hwnd, int line, bool select, bool keep_scroll) {
  ListControlData* d = data_of(hwnd);
  if (!d) return;
  bool visible = true;
  // A partly shown last row does not count as visible, so moving onto it scrolls the list.
  if (!keep_scroll) {
    visible = d->top_line >= 0 && ((line < 0 && d->top_line <= d->line_count) ||
                                   (line >= d->top_line && line < d->top_line + d->lines_visible - d->partial_line));
  }
  const bool redraw = d->redraw;
  // Redraw is held off while the marks change, because the whole list is repainted after the
  // scroll anyway.
  if (!visible) d->redraw = false;
  const int old = d->current_line;
  const int old_focus = std::max(old, 0);
  d->current_line = static_cast<std::int16_t>(line);
  if (select && d->multiple) {
    for (int i = 0; i < d->line_count; ++i) {
      const bool want = i == line;
      if (line_mark(*d, i) == want) continue;
      put_line_mark(*d, i, want);
      // The new and old lines are left out here, as both are repainted after the loop whether or
      // not their marks changed.
      if (i != line && i != old_focus) repaint_lines(hwnd, i, i);
      if (!(d = data_of(hwnd))) return;
    }
    repaint_lines(hwnd, line, line);
    repaint_lines(hwnd, old_focus, old_focus);
  } else if (line != old) {
    // The selection (single) or the focus frame (any) moves from the old line to the new.
    repaint_lines(hwnd, old_focus, old_focus);
    if (old >= 0 || d->focus) repaint_lines(hwnd, old, old);
    repaint_lines(hwnd, line, line);
  }
  if (!(d = data_of(hwnd))) return;
  if (!visible) {
    d->redraw = redraw;
    int top = line - d->lines_visible / 3;
    top = std::min(top, d->line_count + d->partial_line - d->lines_visible);
    d->top_line = static_cast<std::int16_t>(std::max(top, 0));
    if (d->redraw) repaint_all(hwnd);
    set_vertical_bar(hwnd, *d);
  }
}

// A negative line stands for all lines. The current line does not move and nobody is notified; a
// single-selection list ignores the call.
void list_set_mark(p::WindowHandle hwnd, int line, bool mark, bool repaint) {
  ListControlData* d = data_of(hwnd);
  if (!d || !d->multiple || line >= d->line_count) return;
  const int first = line < 0 ? 0 : line;
  const int last = line < 0 ? d->line_count - 1 : line;
  for (int i = first; i <= last; ++i) {
    if (line_mark(*d, i) == mark) continue;
    put_line_mark(*d, i, mark);
    (void)repaint;
    repaint_lines(hwnd, i, i);
    if (!(d = data_of(hwnd))) return;
  }
}

namespace list_detail {

p::LResult list_select_message(p::WindowHandle hwnd, std::uint16_t message, p::WParam wparam, p::LParam lparam,
                               bool& handled) {
  handled = true;
  ListControlData* d = data_of(hwnd);
  switch (message) {
    case p::WM_KEYDOWN: list_key_down(hwnd, wparam); return 0;
    case p::WM_CHAR:
      // A space acts as a key only while no search is under way; after other characters it is part
      // of the searched text.
      if (wparam == ' ' && type_ahead().text.empty())
        list_space(hwnd);
      else
        list_type_ahead(hwnd, static_cast<std::uint8_t>(wparam));
      return 0;
    case p::WM_HSCROLL: list_hscroll(hwnd, wparam, static_cast<std::int16_t>(p::loword(lparam))); return 0;
    case p::WM_VSCROLL: list_vscroll(hwnd, wparam, static_cast<std::int16_t>(p::loword(lparam))); return 0;
    case p::WM_MOUSEWHEEL: {
      // Each notch (120) scrolls three lines, as the desktop's lists do.
      const int notches = static_cast<std::int16_t>(wparam) / 120;
      for (int i = 0; i < std::abs(notches) * 3; ++i) list_vscroll(hwnd, notches > 0 ? p::SB_LINEUP : p::SB_LINEDOWN, 0);
      return 0;
    }
    case p::WM_LBUTTONDOWN: list_mouse_select(hwnd, p::lparam_to_point(lparam)); return 0;
    case p::WM_LBUTTONUP: {
      if (filling(*d)) return 0;
      const int line = line_under(*d, p::lparam_to_point(lparam));
      // If the line is already current, as after a finished drag, the parent is not told a second
      // time.
      if (line >= 0 && line != d->current_line) {
        type_ahead().text.clear();
        list_set_current(hwnd, line, true, true);
        notify(hwnd, kListSelectionChanged);
      }
      return 0;
    }
    case p::WM_LBUTTONDBLCLK:
      while (!support::left_button_released()) {
      }
      type_ahead().text.clear();
      notify(hwnd, kListDoubleClicked);
      return 0;
    case kListSetMark:
      if (!filling(*d)) list_set_mark(hwnd, static_cast<int>(lparam), wparam != 0, false);
      return 0;
    case kListSetCurrent:
      if (filling(*d)) return 0;
      // A negative lparam clears the current line. The 32-bit test also catches a -1 that arrived
      // in a wider lparam without its sign.
      if (lparam < 0 || static_cast<std::int32_t>(lparam) < 0) {
        list_set_current(hwnd, -1, true, false);
      } else if (static_cast<std::int16_t>(wparam) >= 0 && static_cast<std::int16_t>(wparam) < d->line_count) {
        list_set_current(hwnd, static_cast<std::int16_t>(wparam), true, false);
      }
      return 0;
    default: handled = false; return 0;
  }
}

}  // namespace list_detail

}  // namespace z5::controls
