// The list control's state, item store, messages, painting and bulk fills. Selection,
// scrolling, the mouse, the keys and the type-ahead search are in list_select.cpp.
#include "shell/controls/list_control.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/support/messages.h"
#include "core/support/texts.h"
#include "core/support/upcalls.h"
#include "lang/proc/lists.h"
#include "platform/gfx/gdi.h"
#include "platform/ui/cursor.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "shell/controls/control_host.h"
#include "shell/controls/drawing.h"
#include "shell/controls/fonts.h"
#include "shell/controls/list_internal.h"

namespace z5::controls {

namespace p = platform;
using namespace list_detail;

// Defined in list_select.cpp: the messages of selection, scrolling, mouse and keys.
namespace list_detail {
p::LResult list_select_message(p::WindowHandle hwnd, std::uint16_t message, p::WParam wparam, p::LParam lparam,
                               bool& handled);
}

namespace {

// Added each time the store must grow, so that a run of small additions does not reallocate every
// time.
constexpr std::uint32_t kSpareStoreBytes = 500;
constexpr std::uint32_t kFirstStoreBytes = 500;
// Offsets are 24 bits wide: the string area can hold no more than this.
constexpr std::uint32_t kLargestStringArea = 0xFFFFFF;
constexpr int kListStructureDamaged = 58;  // "Unexpected error (list structure damaged)"
constexpr int kOutOfMemory = -1;
constexpr int kHeadingWidthCharacters = 80;

struct ListState {
  ControlBlocks<ListControlData, kListStateWord> blocks;
  TypeAheadBuffer type_ahead;
};

ListState& state() {
  static ListState s;
  return s;
}

// ---- The item store ----

std::uint32_t entry(const ListControlData& d, int line) {
  // Each line has four bytes in the table: the low 24 bits are the offset of its text in the
  // string area, the top 8 bits its mark. Offset 0 means that the line has no text.
  std::uint32_t e = 0;
  std::memcpy(&e, d.store.data() + 4 * static_cast<std::size_t>(line), 4);
  return e;
}
void put_entry(ListControlData& d, int line, std::uint32_t e) {
  std::memcpy(d.store.data() + 4 * static_cast<std::size_t>(line), &e, 4);
}
std::uint32_t offset_of(std::uint32_t e) { return e & 0xFFFFFF; }
// During a bulk fill the table is allocated ahead, so this can be larger than line_count.
int table_lines(const ListControlData& d) { return static_cast<int>(d.table_bytes / 4); }

enum class StoreArea { table, strings };

// Opens (positive delta) or closes (negative delta) a gap at `position` of an area: the table
// counts from the block's start, the string area from the table's end. Gaps open zero-filled.
void list_resize_store(ListControlData& d, StoreArea area, std::uint32_t position, std::int64_t delta) {
  // The block holds the table, then the strings, then spare bytes. Offsets count from the table's
  // end, so resizing the table leaves them valid, but a change inside the string area obliges the
  // caller to correct every offset behind it, as set_line_text does.
  const std::uint64_t used = std::uint64_t{d.table_bytes} + d.string_bytes;
  const std::uint64_t at = area == StoreArea::table ? position : std::uint64_t{d.table_bytes} + position;
  if (at > used) support::fatal_error(kListStructureDamaged);
  if (delta > 0) {
    if (area == StoreArea::strings && d.string_bytes + static_cast<std::uint64_t>(delta) > kLargestStringArea)
      support::fatal_error(kOutOfMemory);
    const std::uint64_t needed = used + static_cast<std::uint64_t>(delta);
    if (d.store.size() < needed) d.store.resize(static_cast<std::size_t>(needed + kSpareStoreBytes), 0);
    // Fetched only after the resize, which may have moved the block.
    std::uint8_t* base = d.store.data();
    std::memmove(base + at + delta, base + at, static_cast<std::size_t>(used - at));
    // A zeroed table entry reads as a line with neither text nor mark, which is what insert_entry
    // and list_put_line count on.
    std::memset(base + at, 0, static_cast<std::size_t>(delta));
  } else if (delta < 0) {
    const std::uint64_t removed = static_cast<std::uint64_t>(-delta);
    if (at + removed > used) support::fatal_error(kListStructureDamaged);
    std::uint8_t* base = d.store.data();
    std::memmove(base + at, base + at + removed, static_cast<std::size_t>(used - at - removed));
    std::memset(base + used - removed, 0, static_cast<std::size_t>(removed));
  }
  if (area == StoreArea::table)
    d.table_bytes = static_cast<std::uint32_t>(d.table_bytes + delta);
  else
    d.string_bytes = static_cast<std::uint32_t>(d.string_bytes + delta);
}

// The pointer is good only until the next resize: a growing store may move, and a change of the
// table shifts the string area.
std::uint8_t* string_at(ListControlData& d, std::uint32_t offset) { return d.store.data() + d.table_bytes + offset; }

std::string_view cut_text(std::string_view text) {
  return text.substr(0, std::min<std::size_t>(text.size(), kLongestListText));
}

// A slot is a length byte and the characters without a terminator, so "abc" takes 4 bytes. The
// slot must be open already and the text cut to length, since the size is stored in a single byte.
void write_text(ListControlData& d, std::uint32_t offset, std::string_view text) {
  std::uint8_t* at = string_at(d, offset);
  at[0] = static_cast<std::uint8_t>(text.size());
  std::memcpy(at + 1, text.data(), text.size());
}

// Gives a line its text; an empty text frees the line's slot and keeps only its mark.
void set_line_text(ListControlData& d, int line, std::string_view text) {
  // The text must not point into the store, because the resizing below can move or shift the bytes
  // it refers to.
  text = cut_text(text);
  const std::uint32_t e = entry(d, line);
  const std::uint32_t mark = e & 0xFF000000u;
  const std::uint32_t old = offset_of(e);
  // A line without a slot gets one at the end of the string area, where no other offset is
  // affected.
  if (old == 0) {
    if (text.empty()) return;
    const std::uint32_t offset = d.string_bytes;
    list_resize_store(d, StoreArea::strings, offset, static_cast<std::int64_t>(text.size()) + 1);
    write_text(d, offset, text);
    put_entry(d, line, mark | offset);
    return;
  }
  // The slot is resized in place by the difference: "abcd" takes 5 bytes and "ab" 3, so diff is -2
  // and two bytes go. An empty text gives up the whole slot, length byte included.
  const std::int64_t old_slot = std::int64_t{*string_at(d, old)} + 1;
  const std::int64_t diff = text.empty() ? -old_slot : static_cast<std::int64_t>(text.size()) + 1 - old_slot;
  if (diff != 0) {
    list_resize_store(d, StoreArea::strings, old, diff);
    const int lines = table_lines(d);
    // Texts stored behind this slot have moved by diff, whichever lines they belong to, since
    // slots need not lie in line order. Without this pass those lines would read from the middle
    // of other texts.
    for (int i = 0; i < lines; ++i) {
      const std::uint32_t other = entry(d, i);
      if (offset_of(other) > old)
        put_entry(d, i, (other & 0xFF000000u) | static_cast<std::uint32_t>(offset_of(other) + diff));
    }
  }
  if (text.empty()) {
    put_entry(d, line, mark);
    return;
  }
  write_text(d, old, text);
}

// A new empty line at `line` (0 ... count).
void insert_entry(ListControlData& d, int line) {
  // Moves the later entries down with their marks and offsets; line_count is left to the caller.
  list_resize_store(d, StoreArea::table, 4 * static_cast<std::uint32_t>(line), 4);
}

// The text goes first, while the entry still tells where its slot is; the other way round the slot
// would stay in the string area with no line owning it. The caller lowers line_count.
void remove_line(ListControlData& d, int line) {
  set_line_text(d, line, {});
  list_resize_store(d, StoreArea::table, 4 * static_cast<std::uint32_t>(line), -4);
}

// ---- Geometry ----

p::Rect rect_in_parent(p::WindowHandle hwnd) {
  // Window rectangles are in screen coordinates, while a child window is moved in its parent's
  // client coordinates.
  const p::Rect r = p::get_window_rect(hwnd);
  const p::WindowHandle parent = p::get_parent(hwnd);
  if (!parent) return r;
  const p::Point tl = p::screen_to_client(parent, r.top_left());
  return p::Rect::from_size(tl.x, tl.y, r.width(), r.height());
}

// A cut-off row at the bottom counts as visible and is noted in partial_line: 100 pixels with
// 16-pixel lines give 6 + 1 = 7 visible lines and partial_line 1. A line height below 1 is taken
// as 1 to keep the division valid.
void measure_rows(p::WindowHandle hwnd, ListControlData& d) {
  const int height = p::get_client_rect(hwnd).height();
  const int line = std::max<int>(d.line_height, 1);
  d.lines_visible = static_cast<std::int16_t>(height / line + (height % line ? 1 : 0));
  d.partial_line = height % line ? 1 : 0;
}

// The rows are measured first because the scroll range is worked out from lines_visible and
// partial_line.
void list_size(p::WindowHandle hwnd, ListControlData& d) {
  measure_rows(hwnd, d);
  set_vertical_bar(hwnd, d);
  move_heading(hwnd, d);
}

// ---- Painting ----

p::ColorRef complement(p::ColorRef c) { return p::rgb(255 - p::red_of(c), 255 - p::green_of(c), 255 - p::blue_of(c)); }

// Two nested frames make one of double thickness. The row spans the whole client width, so with a
// heading the widened right side falls outside the window and is not seen; the left side does the
// same once the list is scrolled sideways.
void draw_focus_frame(p::DcHandle dc, const ListControlData& d, const p::Rect& row) {
  p::Rect frame = row;
  if (d.heading) {
    frame.right += 4;
    if (d.horizontal_offset > 0) frame.left -= 4;
  }
  const p::GdiHandle gray = p::get_stock_object(p::GRAY_BRUSH);
  p::frame_rect(dc, frame, gray);
  p::frame_rect(dc, frame.inflate(-1, -1), gray);
}

// Paints rows first..last (row numbers from the top of the client area).
void paint_rows(p::WindowHandle hwnd, p::DcHandle dc, int first, int last) {
  ListControlData* d = data_of(hwnd);
  if (!d) return;
  const p::Rect client = p::get_client_rect(hwnd);
  const p::ColorRef text_colour = colour_of_number(d->colour_word);
  const p::ColorRef background = application_colour(d->colour_word);
  FontCache font;
  if (d->style_word != 0) select_font_style(false, dc, d->style_word, d->emphasis, font);
  const int saved_mode = p::set_bk_mode(dc, p::OPAQUE);
  const int focus_line = d->focus ? std::max<int>(d->current_line, 0) : -1;
  const int height = std::max<int>(d->line_height, 1);
  // Nothing reads the lines while a fill is under way: the rows are only filled.
  const bool fill_only = filling(*d);
  std::optional<BoundListScope> scope;
  if (d->bound && !fill_only && d->top_line + first < d->line_count) scope.emplace(d->list_number);
  // The search below may not dispatch, but the calculation may fail: the scope puts the
  // list's state back whichever way the painting ends.
  for (int row = first; row <= last; ++row) {
    // The state is looked up again for each row and after each text, so that a list which has lost
    // it ends the loop instead of being read through a stale pointer.
    d = data_of(hwnd);
    if (!d) break;
    const int line = d->top_line + row;
    const p::Rect r{0, row * height, client.width(), row * height + height};
    const bool exists = !fill_only && line >= 0 && line < d->line_count;
    // With multiple selection the marks in the table decide; otherwise the current line is the
    // selected one.
    const bool selected = exists && (d->multiple ? line_mark(*d, line) : line == d->current_line);
    const p::ColorRef fill = selected ? complement(background) : background;
    const p::GdiHandle brush = p::create_solid_brush(fill);
    p::fill_rect(dc, r, brush);
    p::delete_object(brush);
    if (exists) {
      const std::string text = shown_text(hwnd, *d, scope ? &*scope : nullptr, line);
      d = data_of(hwnd);
      if (!d) break;
      // The horizontal offset counts characters, not pixels: at 3, "abcdef" is drawn as "def", and
      // a text of three characters or fewer is not drawn at all.
      if (static_cast<int>(text.size()) > d->horizontal_offset) {
        p::set_text_color(dc, selected ? complement(text_colour) : text_colour);
        p::set_bk_color(dc, fill);
        p::text_out(dc, 2, r.top, std::string_view(text).substr(static_cast<std::size_t>(d->horizontal_offset)));
      }
    }
    if (!fill_only && line == focus_line) draw_focus_frame(dc, *d, r);
  }
  scope.reset();
  p::set_bk_mode(dc, saved_mode);
  // Style 0 takes the font back out of the DC and deletes it.
  select_font_style(false, dc, 0, 0, font);
}

void list_paint(p::WindowHandle hwnd) {
  p::PaintStruct ps;
  const p::DcHandle dc = p::begin_paint(hwnd, ps);
  if (dc) {
    ListControlData* d = data_of(hwnd);
    if (d) {
      const int height = std::max<int>(d->line_height, 1);
      // Turns the area to be painted into rows: from 20 to 50 with 16-pixel lines gives rows 1 to
      // 4, the lower end being rounded up and then held to the visible rows.
      const int first = std::max(ps.paint.top / height, 0);
      const int last = std::min((ps.paint.bottom + height - 1) / height, d->lines_visible - 1);
      if (first <= last) paint_rows(hwnd, dc, first, last);
    }
  }
  // Ends the paint even when no DC was given or the list has no state.
  p::end_paint(hwnd, ps);
  if (ListControlData* d = data_of(hwnd)) set_vertical_bar(hwnd, *d);
}

// ---- Creation ----

p::LResult list_create(p::WindowHandle hwnd) {
  ListState& s = state();
  const std::uint16_t block = s.blocks.make();
  ListControlData& d = s.blocks.at(block);
  d.line_height = static_cast<std::int16_t>(style_line_height(false, d.style_word));
  const std::uint32_t style = p::get_style(hwnd);
  d.sorted = (style & kListSorted) != 0;
  d.multiple = (style & kListMultiple) != 0;
  d.heading = (style & kListHeading) != 0;
  d.parent = p::get_parent(hwnd);
  d.control_id = p::get_dlg_ctrl_id(hwnd);
  if (d.heading && d.parent)
    d.heading_window = p::get_dlg_item(d.parent, static_cast<std::uint16_t>(d.control_id + kHeadingIdOffset));
  // A list in a user window is bound: it takes the program list that is current at this moment,
  // keeps its number and holds no texts of its own. Any other list gets a store.
  if (d.parent && list_binding().is_user_window(d.parent)) {
    d.bound = true;
    d.list_number = static_cast<std::int16_t>(proc::current_list());
    d.line_count = static_cast<std::int16_t>(proc::list_descriptor(d.list_number).line_count);
  } else {
    d.has_store = true;
    d.store.assign(kFirstStoreBytes, 0);
  }
  // The window grows outward by a margin around the text.
  const DisplayCell& cell = display_cell();
  const int dy = cell.height / 8 + p::get_system_metrics(p::SM_CYBORDER);
  const int dx = 2 * cell.width / 8 + p::get_system_metrics(p::SM_CXBORDER);
  const p::Rect r = rect_in_parent(hwnd);
  // The margin is split with the odd pixel at the left and top. In an 8 by 16 cell with one-pixel
  // borders dx and dy are both 3: left and top move out by 2, right and bottom by 1.
  p::move_window(hwnd, r.left - (dx - dx / 2), r.top - (dy - dy / 2), r.width() + dx, r.height() + dy, false);
  // The block is looked up by number again after the move instead of relying on the earlier
  // reference.
  ListControlData* kept = &s.blocks.at(block);
  // The block is not attached until after the move, so a size message the move causes does not
  // reach list_size. The rows therefore have to be measured here.
  measure_rows(hwnd, *kept);
  s.blocks.attach(hwnd, block);
  set_vertical_bar(hwnd, *kept);
  if (kept->heading) p::set_scroll_range(hwnd, p::SB_HORZ, 0, kLastHorizontalOffset + 1, false);
  return 0;
}

// ---- Lines ----

p::LResult list_add(p::WindowHandle hwnd, ListControlData& d, int index, std::string_view text) {
  // Answers the index the line got, -1 when the list is full, and 0 for a bound list, which takes
  // no lines. An index outside the list appends.
  if (d.bound) return 0;
  if (d.line_count >= kMostListLines) return -1;
  text = cut_text(text);
  if (index < 0 || index > d.line_count) index = d.line_count;
  // The entry is opened before the text is set; otherwise the text would replace that of the line
  // now at index.
  insert_entry(d, index);
  set_line_text(d, index, text);
  ++d.line_count;
  if (d.redraw && !filling(d)) {
    // Every line from index on has moved down by one row, so all of them are painted.
    repaint_lines(hwnd, index, d.line_count - 1);
    set_vertical_bar(hwnd, d);
  }
  return index;
}

// Finds the first line that sorts after the text, which places an equal text behind its equals:
// "b" added to a, b, c goes to index 2. The search is linear and expects the lines to be in order
// already.
int sorted_place(const ListControlData& d, std::string_view text) {
  for (int i = 0; i < d.line_count; ++i)
    if (support::compare_strings(stored_text(d, i), text) > 0) return i;
  return d.line_count;
}

p::LResult list_delete(p::WindowHandle hwnd, ListControlData& d, int index) {
  if (d.bound) return 0;
  if (index < 0 || index >= d.line_count || filling(d)) return -1;
  // Kept from before the removal: the row of the old last line must be painted too, to clear it.
  const int old_last = d.line_count - 1;
  remove_line(d, index);
  --d.line_count;
  // The current line stays on the line the user chose when a line above it goes.
  if (index < d.current_line) --d.current_line;
  if (d.redraw) repaint_lines(hwnd, index, old_last);
  if (d.current_line >= old_last) {
    // The old last line is gone: the new last line becomes current.
    list_set_current(hwnd, d.line_count - 1, true, false);
  }
  // Setting the current line may have changed the list, so the state is fetched again before it is
  // used.
  ListControlData* now = data_of(hwnd);
  if (!now) return -1;
  set_vertical_bar(hwnd, *now);
  // The top line that puts the last line whole at the bottom: 20 lines with 7 visible rows, one of
  // them partial, give 20 + 1 - 7 = 14. The list scrolls back to it only when the view now reaches
  // beyond the end.
  const int limit = std::max(now->line_count + now->partial_line - now->lines_visible, 0);
  if (now->top_line + now->lines_visible > now->line_count + now->partial_line && now->top_line != limit) {
    now->top_line = static_cast<std::int16_t>(limit);
    if (now->redraw) repaint_all(hwnd);
    set_vertical_bar(hwnd, *now);
  }
  return now->line_count;
}

void list_put_line(p::WindowHandle hwnd, ListControlData& d, int index, const char* text) {
  if (index < 0) return;
  // A bound list's text comes from the program list when it is painted, so the text given here is
  // ignored and the line only painted again.
  if (d.bound) {
    repaint_lines(hwnd, index, index);
    return;
  }
  const std::string_view t = cut_text(text ? std::string_view(text) : std::string_view());
  if (index < d.line_count) {
    // An unchanged text costs neither a move in the store nor a repaint.
    if (stored_text(d, index) == t) return;
    set_line_text(d, index, t);
    repaint_lines(hwnd, index, index);
    return;
  }
  if (index >= kMostListLines) return;
  const int first_new = d.line_count;
  list_resize_store(d, StoreArea::table, 4 * static_cast<std::uint32_t>(d.line_count),
                    4 * static_cast<std::int64_t>(index + 1 - d.line_count));
  d.line_count = static_cast<std::int16_t>(index + 1);
  set_line_text(d, index, t);
  if (!filling(d)) {
    repaint_lines(hwnd, first_new, index);
    set_vertical_bar(hwnd, d);
  }
}

// No buffer size is passed: the caller must have room for the text and its NUL, with the length
// available from list_text_length. A bound list answers 0 and leaves the buffer untouched.
p::LResult list_get_text(const ListControlData& d, int index, char* out) {
  if (d.bound) return 0;
  if (index < 0 || index >= d.line_count || filling(d)) {
    if (out) out[0] = 0;
    return 0;
  }
  const std::string text = stored_text(d, index);
  if (out) {
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = 0;
  }
  return static_cast<p::LResult>(text.size());
}

p::LResult list_text_length(const ListControlData& d, int index) {
  if (d.bound || index < 0 || index >= d.line_count || filling(d)) return 0;
  return static_cast<p::LResult>(stored_text(d, index).size());
}

void set_focus_flag(p::WindowHandle hwnd, bool focus) {
  ListControlData* d = data_of(hwnd);
  if (!d) return;
  d->focus = focus;
  if (focus) {
    TypeAheadBuffer& t = type_ahead();
    // The typed search survives a return to the same list and is emptied only when the focus goes
    // to a list that is not its owner.
    if (t.owner != hwnd) {
      t.text.clear();
      t.owner = hwnd;
    }
  }
  // The same choice of line as in paint_rows, so that the frame is drawn or removed where it
  // belongs.
  const int line = std::max<int>(d->current_line, 0);
  repaint_lines(hwnd, line, line);
}

// A bound list's line count follows its program list at every message.
void follow_program_list(p::WindowHandle hwnd, ListControlData& d) {
  if (!d.bound || d.list_number < 1 || d.list_number > proc::kListTotal) return;
  const int count = proc::list_descriptor(d.list_number).line_count;
  if (count == d.line_count) return;
  d.line_count = static_cast<std::int16_t>(std::min(count, kMostListLines));
  // A current line that the shorter program list no longer has becomes none.
  if (d.current_line >= d.line_count) d.current_line = -1;
  set_vertical_bar(hwnd, d);
}

}  // namespace

// ---- Shared with list_select.cpp ----

namespace list_detail {

// Answers null for a window that is gone or has no state, which is why callers ask again after a
// call that may have sent messages.
ListControlData* data_of(p::WindowHandle hwnd) {
  return p::is_window(hwnd) ? state().blocks.of(hwnd) : nullptr;
}

TypeAheadBuffer& type_ahead() { return state().type_ahead; }
ListBinding* binding() { return &list_binding(); }

bool line_mark(const ListControlData& d, int line) {
  if (!d.has_store || line < 0 || line >= d.line_count) return false;
  return (entry(d, line) >> 24) == 1;
}

void put_line_mark(ListControlData& d, int line, bool mark) {
  if (!d.has_store || line < 0 || line >= d.line_count) return;
  // Only the mark byte is rewritten; the offset, and with it the text, stays.
  put_entry(d, line, offset_of(entry(d, line)) | (mark ? 0x01000000u : 0u));
}

// Returns a copy, which stays valid when the store moves.
std::string stored_text(const ListControlData& d, int line) {
  if (!d.has_store || line < 0 || line >= table_lines(d)) return {};
  const std::uint32_t offset = offset_of(entry(d, line));
  if (offset == 0) return {};
  if (offset >= d.string_bytes) support::fatal_error(kListStructureDamaged);
  const std::uint8_t* at = d.store.data() + d.table_bytes + offset;
  // The whole slot must lie inside the string area: a text of 5 characters at offset 10 needs
  // string_bytes to be at least 16.
  if (offset + 1 + at[0] > d.string_bytes) support::fatal_error(kListStructureDamaged);
  return std::string(reinterpret_cast<const char*>(at + 1), at[0]);
}

// Takes line numbers, turns them into rows and holds them to the visible ones. It paints at once
// rather than invalidating, and does nothing while redrawing is off, a fill is under way or the
// window is hidden.
void repaint_lines(p::WindowHandle hwnd, int first, int last) {
  ListControlData* d = data_of(hwnd);
  if (!d || !d->redraw || filling(*d) || (p::get_style(hwnd) & p::WS_VISIBLE) == 0) return;
  const int top_row = std::max(first - d->top_line, 0);
  const int bottom_row = std::min(last - d->top_line, d->lines_visible - 1);
  if (top_row > bottom_row) return;
  const p::DcHandle dc = p::get_dc(hwnd);
  if (!dc) return;
  // Fetching a bound list's text can fail with an exception; the DC must be released on that way
  // out too.
  try {
    paint_rows(hwnd, dc, top_row, bottom_row);
  } catch (...) {
    p::release_dc(hwnd, dc);
    throw;
  }
  p::release_dc(hwnd, dc);
}

void repaint_all(p::WindowHandle hwnd) { p::invalidate_rect(hwnd, nullptr, true); }

void set_vertical_bar(p::WindowHandle hwnd, const ListControlData& d) {
  const int top = std::max<int>(d.top_line, 0);
  // The range ends at the last useful top line, 14 for 20 lines with 7 visible rows, one of them
  // partial. It is held to at least 1 because a range of nothing would hide the bar.
  const int range = std::max(d.line_count - d.lines_visible + d.partial_line, 1);
  p::set_scroll_range(hwnd, p::SB_VERT, 0, range, false);
  p::set_scroll_pos(hwnd, p::SB_VERT, top, d.redraw && !filling(d));
}

void move_heading(p::WindowHandle hwnd, const ListControlData& d) {
  if (!d.heading) return;
  p::set_scroll_pos(hwnd, p::SB_HORZ, d.horizontal_offset, d.redraw);
  if (!d.heading_window || !p::is_window(d.heading_window)) return;
  const p::WindowHandle parent = p::get_parent(d.heading_window);
  const p::Rect r = p::get_window_rect(d.heading_window);
  const p::Point at = parent ? p::screen_to_client(parent, r.top_left()) : r.top_left();
  const DisplayCell& cell = display_cell();
  // The heading slides left as the text scrolls, keeping its height on the screen: at offset 5
  // with 8-pixel cells its left edge is at 1 - 40 = -39.
  p::move_window(d.heading_window, 1 - d.horizontal_offset * cell.width, at.y, kHeadingWidthCharacters * cell.width,
                 cell.height, true);
  p::update_window(d.heading_window);
}

void notify(p::WindowHandle hwnd, std::uint16_t code) {
  const ListControlData* d = data_of(hwnd);
  if (!d || !d->parent) return;
  // The message is sent, not posted: the parent handles it before this returns and may change or
  // destroy the list, so callers should look the state up again.
  p::send_message(d->parent, p::WM_COMMAND, d->control_id, p::make_lparam(hwnd, code));
}

BoundListScope::BoundListScope(int list) : list_(list), saved_list_(proc::current_list()) {
  proc::set_current_list(list);
  proc::ListDescriptor& desc = proc::list_descriptor(list);
  saved_current_line_ = desc.current_line;
  had_store_ = desc.store != 0 || proc::list_page_count(list) > 0;
  if (had_store_) {
    saved_line0_.assign(desc.width, 0);
    if (!proc::read_list_line(list, 0, saved_line0_)) saved_line0_.clear();
  }
  proc::store_list_line(list, proc::kScratchListLine);
  fields_.assign(desc.width, 0);
  // An empty vector marks a failed read, and the destructor then skips that part.
  if (!proc::read_list_line(list, 0, fields_)) fields_.clear();
}

BoundListScope::~BoundListScope() {
  // An exception leaving a destructor would end the program, so none may get out.
  try {
    proc::ListDescriptor& desc = proc::list_descriptor(list_);
    if (!fields_.empty() && proc::write_list_line(list_, 0, fields_)) proc::load_list_line(list_, proc::kScratchListLine);
    if (!saved_line0_.empty()) proc::write_list_line(list_, 0, saved_line0_);
    desc.current_line = saved_current_line_;
    proc::set_current_list(saved_list_);
  } catch (...) {
    // Already on the fatal path: what could be put back has been.
  }
}

void BoundListScope::load(int line) {
  // The control counts lines from 0, the program list from 1. The current line is set along with
  // the fields, so that whatever works out the text sees both agree.
  proc::load_list_line(list_, line + 1);
  proc::list_descriptor(list_).current_line = static_cast<std::uint16_t>(line + 1);
}

std::string shown_text(p::WindowHandle hwnd, const ListControlData& d, BoundListScope* scope, int line) {
  if (!d.bound) return stored_text(d, line);
  ListBinding* b = binding();
  // A bound list has a text only inside a scope and in a window the binding knows; otherwise the
  // line is shown empty.
  if (!scope || !b || !d.parent || !b->has_window_slot(d.parent)) return {};
  (void)hwnd;
  scope->load(line);
  return b->line_text(d.parent, d.control_id);
}

}  // namespace list_detail

// ---- Bulk fills ----

void list_begin_bulk_fill(p::WindowHandle hwnd, int expected, bool on) {
  ListControlData* d = data_of(hwnd);
  if (!d || d->bound) return;
  d->bulk = on;
  d->bulk_capacity = std::clamp(expected, 0, kMostListLines);
  // Switching off only clears the flag; the lines stay as they are. Switching on discards them
  // all.
  if (!on) return;
  d->line_count = 0;
  d->top_line = -1;
  d->current_line = -1;
  // The table gets its expected size at once, so that adding lines need not push the string area
  // along each time.
  d->table_bytes = 4 * static_cast<std::uint32_t>(d->bulk_capacity);
  // One byte is used up at the start so that no text gets offset 0, which stands for no text.
  d->string_bytes = 1;
  d->store.assign(d->table_bytes + 200, 0);
}

void list_add_string(p::WindowHandle hwnd, int index, std::string_view text) {
  ListControlData* d = data_of(hwnd);
  if (!d || d->bound) return;
  text = cut_text(text);
  if (!d->bulk) {
    // The message carries a bare pointer, so the text needs a copy that ends in NUL.
    const std::string line(text);
    const int at = index < 0 ? d->line_count : index;
    p::send_message(hwnd, kListPutLine, static_cast<p::WParam>(at), reinterpret_cast<p::LParam>(line.c_str()));
    return;
  }
  if (index < 0) index = d->line_count;
  if (index >= kMostListLines) return;
  if (index >= d->bulk_capacity) {
    // The table grows by whole steps of 50 lines until the index fits.
    const int steps = (index - d->bulk_capacity) / 50 + 1;
    // Fifty entries of four bytes make 200. With room for 100 lines, index 160 takes (160 - 100) /
    // 50 + 1 = 2 steps and gives room for 200. The gap opens at the table's end, so the entries
    // already filled stay put.
    const std::uint32_t grow = 200 * static_cast<std::uint32_t>(steps);
    list_resize_store(*d, StoreArea::table, d->table_bytes, grow);
    d->bulk_capacity += 50 * steps;
  }
  if (index < d->line_count) {
    // A line that is there already is replaced, an empty text included.
    set_line_text(*d, index, text);
  } else if (!text.empty()) {
    // The entry of a new line is known to be zero, so its text is appended directly without the
    // pass over all lines that set_line_text may need.
    const std::uint32_t offset = d->string_bytes;
    const std::uint64_t needed = std::uint64_t{d->table_bytes} + d->string_bytes + text.size() + 1;
    if (d->store.size() < needed) d->store.resize(static_cast<std::size_t>(needed + 200), 0);
    if (d->string_bytes + text.size() + 1 > kLargestStringArea) support::fatal_error(kOutOfMemory);
    d->string_bytes += static_cast<std::uint32_t>(text.size() + 1);
    write_text(*d, offset, text);
    put_entry(*d, index, offset);
  }
  // Skipped indexes become empty lines, since their entries are still zero; an empty text likewise
  // only raises the count.
  if (index >= d->line_count) d->line_count = static_cast<std::int16_t>(index + 1);
}

void list_end_bulk_fill(p::WindowHandle hwnd, int line) {
  ListControlData* d = data_of(hwnd);
  if (!d || d->bound) return;
  if (!d->bulk) {
    if (line >= 0) p::send_message(hwnd, kListSetCurrent, static_cast<p::WParam>(line), line);
    return;
  }
  // Gives back the entries never used, so that the table ends at the last line again: room for 100
  // lines with 30 filled closes 280 bytes. The strings slide down, and their offsets stay right
  // because they count from the table's end.
  const std::uint32_t used_table = 4 * static_cast<std::uint32_t>(d->line_count);
  if (d->table_bytes > used_table)
    list_resize_store(*d, StoreArea::table, used_table, -static_cast<std::int64_t>(d->table_bytes - used_table));
  d->bulk = false;
  d->bulk_capacity = 0;
  // Holds back painting while the current line is set and the top line may still be -1; the whole
  // list is invalidated once at the end.
  d->redraw = false;
  if (line >= 0 && line < d->line_count) {
    // Not visible while the top line is -1: the current line is scrolled into view.
    list_set_current(hwnd, line, true, false);
    d = data_of(hwnd);
    if (!d) return;
  }
  // The lines are all there: painting and the selection may read them again.
  if (d->top_line < 0) d->top_line = 0;
  d->redraw = true;
  set_vertical_bar(hwnd, *d);
  p::invalidate_rect(hwnd, nullptr, true);
}

// ---- Queries ----

const ListControlData* list_data(p::WindowHandle hwnd) { return data_of(hwnd); }

std::string list_line_text(p::WindowHandle hwnd, int line) {
  const ListControlData* d = data_of(hwnd);
  if (!d || d->bound || line < 0 || line >= d->line_count || filling(*d)) return {};
  return stored_text(*d, line);
}

std::string list_type_ahead_text() { return type_ahead().text; }
// With no owner, the next list to take the focus starts with an empty search, even if it is the
// one that had it last.
void forget_last_list() { type_ahead().owner = 0; }

support::ServiceSlot<ListBinding> list_binding("controls.list_binding");

bool register_list_class() { return register_control_class(kListClassName, LBOXQ7, kListExtraBytes, p::IDC_ARROW); }

p::LResult LBOXQ7(p::WindowHandle hwnd, std::uint16_t message, p::WParam wparam, p::LParam lparam) {
  if (message == p::WM_CREATE) return create_control(hwnd, message, wparam, lparam, list_create);
  ListControlData* d = data_of(hwnd);
  // A list whose creation the event handler took has no state: it behaves as a plain window.
  if (!d) return p::def_window_proc(hwnd, message, wparam, lparam);
  // Comes before the message is handled, so that painting, counting and selection work with the
  // program list's present length.
  follow_program_list(hwnd, *d);
  // Reading the parameter as a signed word lets 0xFFFF stand for -1, which appends when it comes
  // with kListInsert.
  const auto index = static_cast<std::int16_t>(wparam);
  switch (message) {
    case p::WM_DESTROY:
      // A later window could get the same handle, so the typed search goes with the list that
      // owned it.
      if (type_ahead().owner == hwnd) type_ahead() = TypeAheadBuffer{};
      state().blocks.drop(hwnd);
      return p::def_window_proc(hwnd, message, wparam, lparam);
    case p::WM_SIZE: list_size(hwnd, *d); return 0;
    case p::WM_SETFOCUS: {
      p::Rect client = p::get_client_rect(hwnd);
      // The rectangle is a local variable, so the parent may use the pointer only during the call.
      // It hears of the focus before the frame is drawn, and set_focus_flag fetches the state
      // afresh afterwards.
      if (d->parent) p::send_message(d->parent, kListFocusNotice, hwnd, reinterpret_cast<p::LParam>(&client));
      set_focus_flag(hwnd, true);
      return 0;
    }
    case p::WM_KILLFOCUS: set_focus_flag(hwnd, false); return 0;
    case p::WM_SETREDRAW:
      if (wparam) set_vertical_bar(hwnd, *d);
      d->redraw = wparam != 0;
      return 0;
    case p::WM_PAINT: list_paint(hwnd); return 0;
    case p::WM_ERASEBKGND: {
      const p::GdiHandle brush = p::create_solid_brush(application_colour(d->colour_word));
      p::fill_rect(static_cast<p::DcHandle>(wparam), p::get_client_rect(hwnd), brush);
      p::delete_object(brush);
      return 1;
    }
    case p::WM_NCLBUTTONDOWN:
      if (wparam == p::HTGROWBOX || wparam == p::HTBOTTOMRIGHT) {
        if (d->parent) p::send_message(d->parent, message, wparam, lparam);
        return 0;
      }
      if (wparam < 10) return p::def_window_proc(hwnd, message, wparam, lparam);
      return 0;
    case kListAdd: {
      const char* text = reinterpret_cast<const char*>(lparam);
      // Cut before the place is sought, so that the comparison uses the text as it will be stored.
      const std::string_view t = cut_text(text ? std::string_view(text) : std::string_view());
      return list_add(hwnd, *d, d->sorted ? sorted_place(*d, t) : d->line_count, t);
    }
    case kListInsert: {
      const char* text = reinterpret_cast<const char*>(lparam);
      // Goes where the caller says, even in a sorted list.
      return list_add(hwnd, *d, index, text ? std::string_view(text) : std::string_view());
    }
    case kListDelete: return list_delete(hwnd, *d, index);
    case kListGetMark: return d->multiple && !filling(*d) && line_mark(*d, index) ? 1 : 0;
    case kListGetCurrent: return d->current_line;
    case kListGetText: return list_get_text(*d, index, reinterpret_cast<char*>(lparam));
    case kListGetTextLength: return list_text_length(*d, index);
    case kListGetCount: return d->line_count;
    case kListNothing: return 0;
    case kListSetFontAndColours:
      d->style_word = wparam;
      d->emphasis = p::loword(lparam);
      d->colour_word = p::hiword(lparam);
      d->line_height = static_cast<std::int16_t>(std::max(style_line_height(false, d->style_word), 1));
      // A new line height changes how many rows fit, so the rows, scroll bar and heading are
      // worked out again.
      list_size(hwnd, *d);
      return 0;
    case kListPutLine: list_put_line(hwnd, *d, index, reinterpret_cast<const char*>(lparam)); return 0;
    default: {
      bool handled = false;
      // Selection, scrolling, mouse and key messages are tried there first; what it leaves
      // unhandled gets the platform's default treatment.
      const p::LResult answer = list_select_message(hwnd, message, wparam, lparam, handled);
      if (handled) return answer;
      return p::def_window_proc(hwnd, message, wparam, lparam);
    }
  }
}

void reset_list_state() { state() = ListState{}; }

}  // namespace z5::controls
