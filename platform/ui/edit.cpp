// The standard edit control (class "Edit"). See edit.h.
//
// The text lives in one std::string; a table of display lines is rebuilt whenever the text,
// the width or the font changes, and everything that maps between positions and points (the
// caret, the mouse, painting) goes through the same measuring, so they always agree.
#include "platform/ui/edit.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/os/codepage.h"
#include "platform/ui/controls.h"
#include "platform/ui/cursor.h"
#include "platform/gfx/font.h"
#include "platform/gfx/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/os/sound.h"
#include "platform/ui/window.h"

namespace z5::platform {
namespace {

// The space a bordered control keeps between its frame and the text.
constexpr int kBorderMargin = 2;

// A display line as byte offsets into a text: `start` is its first byte, and the next line starts
// at `start + length`, or two bytes later when a CR LF lies between them.
struct Line {
  std::size_t start = 0;
  std::size_t length = 0;  // without the CR LF that may end it
};

// All that one control remembers between messages. Positions are byte offsets into `text`, from 0
// to its size. Code that changes the text, the width or the font must clear `lines_valid`, or
// carets, clicks and painting work from the old line table.
struct Edit {
  std::string text;
  std::size_t anchor = 0;  // the fixed end of the selection
  std::size_t caret = 0;   // the end that moves; the caret stands here
  // Counts the whole text in bytes, CR LF pairs included. Only replace_selection enforces it, so
  // text set through set_text may be longer.
  std::size_t limit = kEditDefaultLimit;
  bool modified = false;
  bool focus = false;
  bool read_only = false;
  bool tracking = false;  // the left button went down here and has not come up
  std::uint8_t password_char = 0;
  GdiHandle font = 0;  // 0: the System font
  // The realized form of `font`, made by font_of at the first measurement and dropped when
  // WM_SETFONT brings another.
  std::shared_ptr<const RealFont> real;
  std::vector<Line> lines;
  bool lines_valid = false;
  int top_line = 0;
  int x_offset = 0;   // pixels scrolled to the left
  // A client x, or -1 for none. vertical_target fills it from the caret, so moving down through a
  // short line and on to a long one returns to the first column.
  int goal_x = -1;    // where Up and Down aim, kept while they repeat
  bool has_undo = false;
  // While this is set, replace_selection leaves the undo copy alone, so one undo takes back the
  // whole run and not just its last character.
  bool typing_run = false;  // the undo copy already holds the text before this run of typing
  std::string undo_text;
  std::size_t undo_anchor = 0, undo_caret = 0;
};

// Shared by all edit controls. The map holds shared pointers so that a message in progress can
// keep its control's state after WM_NCDESTROY has removed the entry.
struct EditState {
  std::map<WindowHandle, std::shared_ptr<Edit>> edits;
  EditClipboardGet clip_get;
  EditClipboardSet clip_set;
  // Stands in for the clipboard functions when none are installed; empty until something has been
  // copied.
  std::optional<std::string> own_clipboard;
};

EditState& state() {
  static EditState s;
  return s;
}

// The first message for a window creates its state, whichever message that is, so callers need no
// check for null. WM_NCDESTROY removes the entry.
std::shared_ptr<Edit> edit_of(WindowHandle h) {
  auto& m = state().edits;
  auto it = m.find(h);
  if (it != m.end()) return it->second;
  auto e = std::make_shared<Edit>();
  m.emplace(h, e);
  return e;
}

// ---- Style questions ----

std::uint32_t style_of(WindowHandle h) { return get_style(h); }
bool multi_line(WindowHandle h) { return (style_of(h) & ES_MULTILINE) != 0; }
bool auto_hscroll(WindowHandle h) { return (style_of(h) & ES_AUTOHSCROLL) != 0; }
// A multi-line control wraps exactly when it may not scroll sideways by itself; a single-line
// control has one line whatever its length.
bool wraps(WindowHandle h) { return multi_line(h) && !auto_hscroll(h); }
bool auto_vscroll(WindowHandle h) { return (style_of(h) & (ES_AUTOVSCROLL | WS_VSCROLL)) != 0; }
// Password display applies to single-line controls only, so build_lines can measure the real
// characters when it wraps.
bool masked(WindowHandle h, const Edit& e) { return e.password_char != 0 && !multi_line(h); }

// ---- Measuring ----

const RealFont& font_of(Edit& e) {
  if (!e.real) {
    GdiHandle f = e.font != 0 ? e.font : get_stock_object(SYSTEM_FONT);
    std::optional<LogFont> lf = get_font_info(f);
    if (!lf) lf = get_font_info(get_stock_object(SYSTEM_FONT));
    e.real = realize_font(lf.value_or(LogFont{}), 96);
  }
  return *e.real;
}

// At least 1, because pos_from_point and visible_lines divide by it; tab_width has the same floor
// for the division in advance_at.
int line_height(Edit& e) { return std::max(1, font_of(e).metrics().height); }
int tab_width(Edit& e) { return std::max(1, 8 * font_of(e).metrics().ave_char_width); }

// The advance of one byte drawn at x (relative to the line's start): tabs go to the next stop.
int advance_at(Edit& e, bool mask, std::uint8_t c, int x) {
  if (mask) return font_of(e).advance(e.password_char);
  if (c == '\t') {
    const int t = tab_width(e);
    // With stops every 64 pixels, a tab at x = 10 advances (0 + 1) * 64 - 10 = 54; one exactly on
    // a stop at x = 64 advances a full 64.
    return (x / t + 1) * t - x;
  }
  return font_of(e).advance(c);
}

int width_of(Edit& e, bool mask, std::string_view s) {
  int x = 0;
  // The running x goes back into advance_at because a tab's width depends on where it starts. A
  // string must therefore be measured from its line's start, not from the middle.
  for (unsigned char c : s) x += advance_at(e, mask, c, x);
  return x;
}

// The rectangle the text is laid out in, in client coordinates. Its width decides wrapping and its
// top is the y of `top_line`. The right and bottom edges are pulled up to the left and top when
// the control is too small, so width and height are never negative.
Rect format_rect(WindowHandle h, Edit& e) {
  Rect r = get_client_rect(h);
  const bool border = (style_of(h) & WS_BORDER) != 0;
  if (border) {
    r.left += kBorderMargin;
    r.right -= kBorderMargin;
  }
  if (r.right < r.left) r.right = r.left;
  const int lh = line_height(e);
  if (multi_line(h)) {
    if (border) r.top += 1;
  } else {
    // One line, in the middle of the control when it is taller than that.
    const int spare = r.height() - lh;
    // In a client 24 pixels high with lines of 16, spare is 8 and the text starts 4 down. A
    // control lower than its line gives a negative spare, which leaves the text at the top.
    r.top += std::max(0, spare / 2);
    r.bottom = r.top + lh;
  }
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

int visible_lines(WindowHandle h, Edit& e) {
  if (!multi_line(h)) return 1;
  // Whole lines only, but at least one, so a control lower than a line still has something to
  // scroll to and page by.
  return std::max(1, format_rect(h, e).height() / line_height(e));
}

bool is_break(std::string_view t, std::size_t i) { return i + 1 < t.size() && t[i] == '\r' && t[i + 1] == '\n'; }

// The display lines of `t`: paragraphs end at CR LF; a wrapping control breaks a paragraph
// after the last space that fits (spaces may hang past the edge), or inside a word too long
// for a line of its own.
std::vector<Line> build_lines(WindowHandle h, Edit& e, std::string_view t) {
  std::vector<Line> out;
  if (!multi_line(h)) {
    out.push_back({0, t.size()});
    return out;
  }
  const bool wrap = wraps(h);
  const int width = format_rect(h, e).width();
  std::size_t p = 0;
  for (;;) {
    std::size_t end = p;
    while (end < t.size() && !is_break(t, end)) ++end;
    std::size_t s = p;
    // With no width at all wrapping is skipped, as every character would otherwise get a line of
    // its own.
    if (wrap && width > 0) {
      while (s < end) {
        int x = 0;
        std::size_t i = s;
        std::size_t last_space_end = 0;  // position after the last space seen on this line
        for (; i < end; ++i) {
          const auto c = static_cast<std::uint8_t>(t[i]);
          const int w = advance_at(e, false, c, x);
          // Spaces are added without a check against the width, so they stay on the line they
          // follow, and the next line starts with a word.
          if (c == ' ') {
            x += w;
            last_space_end = i + 1;
            continue;
          }
          // The test `i > s` lets a line take its first character even when that alone is too
          // wide; without it the loop would cut empty lines for ever.
          if (x + w > width && i > s) break;
          x += w;
        }
        if (i >= end) break;
        // With characters 10 wide and a width of 50, "aaa bbb" overflows at index 5; the last
        // space ended at 4, so the lines are "aaa " and "bbb". "aaaaaaa" has no space and is cut
        // at 5.
        std::size_t cut = last_space_end > s ? last_space_end : i;
        out.push_back({s, cut - s});
        s = cut;
      }
    }
    out.push_back({s, end - s});
    if (end >= t.size()) break;
    // Steps over the CR LF. When the pair was the last thing in the text, the next round finds an
    // empty paragraph and adds its line.
    p = end + 2;
  }
  return out;
}

// Rebuilds the table only when it was marked stale. The reference is into `e.lines`, so it must
// not be used after a change that leads to another rebuild.
const std::vector<Line>& lines_of(WindowHandle h, Edit& e) {
  if (!e.lines_valid) {
    e.lines = build_lines(h, e, e.text);
    e.lines_valid = true;
  }
  return e.lines;
}

int line_of(WindowHandle h, Edit& e, std::size_t pos) {
  const auto& ls = lines_of(h, e);
  auto it = std::upper_bound(ls.begin(), ls.end(), pos, [](std::size_t p, const Line& l) { return p < l.start; });
  return std::max(0, static_cast<int>(it - ls.begin()) - 1);
}

// Where a line's first character is drawn (client x).
int line_x0(WindowHandle h, Edit& e, int line) {
  const Rect f = format_rect(h, e);
  const Line& l = lines_of(h, e)[static_cast<std::size_t>(line)];
  const int w = width_of(e, masked(h, e), std::string_view(e.text).substr(l.start, l.length));
  int x = f.left;
  const std::uint32_t align = style_of(h) & (ES_CENTER | ES_RIGHT);
  // Centre and right alignment hold only while the line fits. A longer line starts at the left
  // edge, so that scrolling can reach its beginning.
  if (w <= f.width()) {
    if (align == ES_CENTER) x = f.left + (f.width() - w) / 2;
    else if (align == ES_RIGHT) x = f.right - w;
  }
  return x - e.x_offset;
}

// x of a position within its line, from the line's first character.
int x_in_line(WindowHandle h, Edit& e, int line, std::size_t pos) {
  const Line& l = lines_of(h, e)[static_cast<std::size_t>(line)];
  // Positions outside the line are pulled to its ends, so a position in the CR LF measures as the
  // end of the visible text.
  pos = std::clamp(pos, l.start, l.start + l.length);
  return width_of(e, masked(h, e), std::string_view(e.text).substr(l.start, pos - l.start));
}

// The client point of a position's top left corner. It may lie outside the control when the
// position is scrolled out of view.
Point point_of(WindowHandle h, Edit& e, std::size_t pos) {
  const int line = line_of(h, e, pos);
  const Rect f = format_rect(h, e);
  return {line_x0(h, e, line) + x_in_line(h, e, line, pos), f.top + (line - e.top_line) * line_height(e)};
}

// The position in `line` nearest to client x.
std::size_t pos_in_line(WindowHandle h, Edit& e, int line, int x) {
  const Line& l = lines_of(h, e)[static_cast<std::size_t>(line)];
  const bool mask = masked(h, e);
  int cx = line_x0(h, e, line);
  int rel = 0;
  for (std::size_t i = l.start; i < l.start + l.length; ++i) {
    const int w = advance_at(e, mask, static_cast<std::uint8_t>(e.text[i]), rel);
    // The boundary is the character's middle, rounded up: for a width of 7, offsets 0 to 3 give
    // the position before it and 4 to 6 the one after.
    if (x < cx + w / 2 + (w % 2)) return i;
    cx += w;
    rel += w;
  }
  return l.start + l.length;
}

std::size_t pos_from_point(WindowHandle h, Edit& e, Point p) {
  const Rect f = format_rect(h, e);
  const int lh = line_height(e);
  int line = e.top_line;
  if (multi_line(h)) {
    const int dy = p.y - f.top;
    // Rounds down for points above the text, where plain division would round towards zero. With
    // lines of 16, dy = -1 and dy = -16 both give one line above, dy = -17 two. Dragging above the
    // control thus selects lines that are scrolled out.
    line = e.top_line + (dy >= 0 ? dy / lh : -1 - (-dy - 1) / lh);
  }
  const int n = static_cast<int>(lines_of(h, e).size());
  line = std::clamp(line, 0, n - 1);
  return pos_in_line(h, e, line, p.x);
}

// Positions never fall between CR and LF.
std::size_t fix_pos(const Edit& e, std::size_t pos) {
  pos = std::min(pos, e.text.size());
  if (pos > 0 && pos < e.text.size() && e.text[pos - 1] == '\r' && e.text[pos] == '\n') --pos;
  return pos;
}

std::size_t sel_min(const Edit& e) { return std::min(e.anchor, e.caret); }
std::size_t sel_max(const Edit& e) { return std::max(e.anchor, e.caret); }
bool shows_selection(WindowHandle h, const Edit& e) { return e.focus || (style_of(h) & ES_NOHIDESEL); }

// ---- Scrolling and the caret ----

int max_line_width(WindowHandle h, Edit& e) {
  int m = 0;
  for (const Line& l : lines_of(h, e))
    m = std::max(m, width_of(e, masked(h, e), std::string_view(e.text).substr(l.start, l.length)));
  return m;
}

// The ranges end where the last page or the widest line is just in full view, the same limits the
// scroll messages clamp to.
void update_scroll_bars(WindowHandle h, Edit& e) {
  const std::uint32_t st = style_of(h);
  if (st & WS_VSCROLL) {
    const int n = static_cast<int>(lines_of(h, e).size());
    set_scroll_range(h, SB_VERT, 0, std::max(0, n - visible_lines(h, e)), false);
    set_scroll_pos(h, SB_VERT, e.top_line, true);
  }
  if (st & WS_HSCROLL) {
    set_scroll_range(h, SB_HORZ, 0, std::max(0, max_line_width(h, e) - format_rect(h, e).width()), false);
    set_scroll_pos(h, SB_HORZ, e.x_offset, true);
  }
}

// Without the focus the caret may belong to another window, so it is left where it is.
void place_caret(WindowHandle h, Edit& e) {
  if (!e.focus) return;
  Point p = point_of(h, e, e.caret);
  set_caret_pos(p.x, p.y);
}

// Scrolls so that the caret shows; true when anything moved.
bool scroll_to_caret(WindowHandle h, Edit& e) {
  const int old_top = e.top_line, old_x = e.x_offset;
  const int line = line_of(h, e, e.caret);
  const int n = static_cast<int>(lines_of(h, e).size());
  if (multi_line(h)) {
    const int vis = visible_lines(h, e);
    if (line < e.top_line) e.top_line = line;
    if (line >= e.top_line + vis) e.top_line = line - vis + 1;
    e.top_line = std::clamp(e.top_line, 0, std::max(0, n - vis));
  } else {
    e.top_line = 0;
  }
  if (auto_hscroll(h) || (style_of(h) & WS_HSCROLL)) {
    const int fw = format_rect(h, e).width();
    const int saved = e.x_offset;
    // line_x0 subtracts the scroll offset, so it is set to 0 for a moment to get the caret's x in
    // the unscrolled line, then put back for the comparison.
    e.x_offset = 0;
    const int cx = line_x0(h, e, line) - format_rect(h, e).left + x_in_line(h, e, line, e.caret);
    e.x_offset = saved;
    // Jumps by a third of the width so that typing does not scroll at each character. With a width
    // of 90 and the caret at 100, the offset becomes 100 - 60 = 40, and the caret stands 60 pixels
    // in with 30 free.
    if (cx < e.x_offset) e.x_offset = std::max(0, cx - fw / 3);
    else if (cx >= e.x_offset + fw) e.x_offset = std::max(0, cx - fw * 2 / 3);
  } else {
    e.x_offset = 0;
  }
  return e.top_line != old_top || e.x_offset != old_x;
}

// The follow-up to a change of text or layout. Scrolling comes first because the scroll bars, the
// painting and the caret's place all depend on the offsets it settles.
void refresh(WindowHandle h, Edit& e) {
  scroll_to_caret(h, e);
  update_scroll_bars(h, e);
  invalidate_rect(h, nullptr, false);
  place_caret(h, e);
}

// Sent, not posted: the parent's handler runs before this returns and may change or destroy the
// control. Callers therefore finish their own changes first.
void notify(WindowHandle h, std::uint16_t code) {
  WindowHandle parent = get_parent(h);
  if (parent == 0) return;
  send_message(parent, WM_COMMAND, get_dlg_ctrl_id(h), make_lparam(h, code));
}

// Keeps the text the window manager holds for the window (listings, frames) the same.
void sync_window_text(WindowHandle h, const Edit& e) {
  // Calls the default procedure directly. Sending WM_SETTEXT would come back to on_settext, which
  // resets the caret and the undo copy.
  def_window_proc(h, WM_SETTEXT, 0, pointer_lparam(e.text.c_str()));
}

// ---- Changing the text ----

void save_undo(Edit& e) {
  e.undo_text = e.text;
  e.undo_anchor = e.anchor;
  e.undo_caret = e.caret;
  e.has_undo = true;
}

// Whether `t` can stand in the control without scrolling it cannot do.
bool fits(WindowHandle h, Edit& e, std::string_view t) {
  if (!multi_line(h)) {
    if (auto_hscroll(h)) return true;
    return width_of(e, masked(h, e), t) <= format_rect(h, e).width();
  }
  if (auto_vscroll(h)) return true;
  return static_cast<int>(build_lines(h, e, t).size()) <= visible_lines(h, e);
}

// Brings inserted text into the form the control can hold: a single-line control keeps what comes
// before the first CR or LF, a NUL ends the text, and the case styles are applied byte by byte.
// Upper case wins if both styles are set.
std::string converted(WindowHandle h, std::string_view in) {
  std::string s(in);
  const std::uint32_t st = style_of(h);
  if (!multi_line(h)) {
    const std::size_t cut = s.find_first_of("\r\n");
    if (cut != std::string::npos) s.resize(cut);
  }
  if (const std::size_t nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
  for (char& c : s) {
    const auto b = static_cast<std::uint8_t>(c);
    if (st & ES_UPPERCASE) c = static_cast<char>(ansi_upper(b));
    else if (st & ES_LOWERCASE) c = static_cast<char>(ansi_lower(b));
  }
  return s;
}

enum class Undo { save, keep_run };

// Replaces the selection with `insert` as far as the limit and the control's room allow.
// Sends EN_UPDATE and EN_CHANGE when the text changed, then EN_MAXTEXT when part (or all) of
// `insert` had to stay out.
void replace_selection(WindowHandle h, const std::shared_ptr<Edit>& ep, std::string_view raw, Undo undo) {
  Edit& e = *ep;
  std::string ins = converted(h, raw);
  const std::size_t s = sel_min(e), x = sel_max(e);
  // What stays once the selection is gone; only this counts against the limit. With 10 bytes of
  // text, 3 selected and a limit of 9, keep is 7, so an insert of 5 is cut to 2.
  const std::size_t keep = e.text.size() - (x - s);
  bool maxed = false;
  if (keep >= e.limit) {
    maxed = !ins.empty();
    ins.clear();
  } else if (ins.size() > e.limit - keep) {
    ins.resize(e.limit - keep);
    maxed = true;
  }
  // The whole text as it would be with the first `k` bytes inserted. It reads `e.text`, so it must
  // be called before that is replaced.
  auto candidate = [&](std::size_t k) {
    std::string t;
    t.reserve(keep + k);
    t.append(e.text, 0, s);
    t.append(ins, 0, k);
    t.append(e.text, x, std::string::npos);
    return t;
  };
  std::size_t k = ins.size();
  if (!fits(h, e, candidate(k))) {
    // The longest prefix that still fits.
    std::size_t lo = 0, hi = k;
    while (lo < hi) {
      // Rounding up makes `lo = mid` advance when lo and hi are neighbours. If 3 of 5 bytes fit:
      // mid 3 fits, mid 4 does not, and lo and hi meet at 3. A length of 0 is taken without a
      // test.
      const std::size_t mid = (lo + hi + 1) / 2;
      if (fits(h, e, candidate(mid))) lo = mid;
      else hi = mid - 1;
    }
    k = lo;
    maxed = true;
  }
  // Never keep half of a CR LF pair.
  if (k > 0 && k < ins.size() && ins[k - 1] == '\r' && ins[k] == '\n') --k;
  // Nothing to insert and nothing selected: the text stays, so there is no new undo copy and no
  // EN_CHANGE.
  if (k == 0 && s == x) {
    if (maxed) notify(h, EN_MAXTEXT);
    return;
  }
  std::string next = candidate(k);
  // A run of typing saves only at its first change. A cut, a paste or a replace message saves each
  // time and also ends the run, as the next line records.
  if (undo == Undo::save || !e.typing_run || !e.has_undo) save_undo(e);
  e.typing_run = undo == Undo::keep_run;
  e.text = std::move(next);
  e.caret = e.anchor = s + k;
  e.modified = true;
  e.lines_valid = false;
  e.goal_x = -1;
  // Window text, scrolling and repaint request come before the notifications, so a parent that
  // reads the control from its EN_CHANGE handler finds the new state.
  sync_window_text(h, e);
  refresh(h, e);
  notify(h, EN_UPDATE);
  notify(h, EN_CHANGE);
  if (maxed) notify(h, EN_MAXTEXT);
}

// Replaces everything and starts afresh: caret at 0, unmodified, nothing to undo. It sends no
// notifications; on_settext adds them, while creation uses it silently.
void set_text(WindowHandle h, Edit& e, std::string_view t) {
  e.text.assign(t);
  if (const std::size_t nul = e.text.find('\0'); nul != std::string::npos) e.text.resize(nul);
  e.anchor = e.caret = 0;
  e.modified = false;
  e.has_undo = false;
  e.typing_run = false;
  e.lines_valid = false;
  e.top_line = 0;
  e.x_offset = 0;
  e.goal_x = -1;
  sync_window_text(h, e);
  refresh(h, e);
}

// Moves both ends of the selection and scrolls to the caret. It ends the run of typing, so text
// typed at the new place gets its own undo copy.
void set_selection(WindowHandle h, Edit& e, std::size_t anchor, std::size_t caret) {
  const std::size_t a = fix_pos(e, anchor), c = fix_pos(e, caret);
  const bool had = e.anchor != e.caret, has = a != c;
  const bool moved = a != e.anchor || c != e.caret;
  e.anchor = a;
  e.caret = c;
  e.typing_run = false;
  const bool scrolled = scroll_to_caret(h, e);
  // A plain caret move needs no repaint. One is asked for only when the text scrolled or when a
  // selection existed before or exists now.
  if (scrolled || (moved && (had || has))) {
    update_scroll_bars(h, e);
    invalidate_rect(h, nullptr, false);
  }
  place_caret(h, e);
}

// ---- The clipboard ----

std::optional<std::string> clipboard_text() {
  auto& s = state();
  if (s.clip_get) return s.clip_get();
  return s.own_clipboard;
}

bool set_clipboard_text(std::string_view t) {
  auto& s = state();
  if (s.clip_set) return s.clip_set(t);
  s.own_clipboard = std::string(t);
  return true;
}

// The result tells cut and Shift+Delete whether the text reached the clipboard; they delete only
// on true, so a failed copy loses nothing.
bool copy_selection(WindowHandle h, Edit& e) {
  // A password never leaves its control.
  if (masked(h, e) || e.anchor == e.caret) return false;
  return set_clipboard_text(std::string_view(e.text).substr(sel_min(e), sel_max(e) - sel_min(e)));
}

// Swaps the current state with the saved one instead of discarding it, so a second undo brings the
// undone change back. It counts as a modification and notifies the parent like any other.
bool undo(WindowHandle h, Edit& e) {
  if (!e.has_undo) return false;
  std::swap(e.text, e.undo_text);
  std::swap(e.anchor, e.undo_anchor);
  std::swap(e.caret, e.undo_caret);
  e.anchor = fix_pos(e, e.anchor);
  e.caret = fix_pos(e, e.caret);
  e.typing_run = false;
  e.modified = true;
  e.lines_valid = false;
  sync_window_text(h, e);
  refresh(h, e);
  notify(h, EN_UPDATE);
  notify(h, EN_CHANGE);
  return true;
}

// ---- Moving ----

std::size_t prev_pos(const Edit& e, std::size_t p) {
  if (p == 0) return 0;
  if (p >= 2 && is_break(e.text, p - 2)) return p - 2;
  return p - 1;
}

std::size_t next_pos(const Edit& e, std::size_t p) {
  if (p >= e.text.size()) return e.text.size();
  if (is_break(e.text, p)) return p + 2;
  return p + 1;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The start of the next word: over the rest of this one, then over the spaces after it.
std::size_t word_right(const Edit& e, std::size_t p) {
  const std::size_t n = e.text.size();
  if (p < n && is_break(e.text, p)) return p + 2;
  while (p < n && !is_space(e.text[p])) ++p;
  while (p < n && (e.text[p] == ' ' || e.text[p] == '\t')) ++p;
  return p;
}

// The start of this word, or of the one before when already at a start.
std::size_t word_left(const Edit& e, std::size_t p) {
  if (p >= 2 && is_break(e.text, p - 2)) return p - 2;
  while (p > 0 && (e.text[p - 1] == ' ' || e.text[p - 1] == '\t')) --p;
  while (p > 0 && !is_space(e.text[p - 1])) --p;
  return p;
}

// Extending keeps the anchor where it is; otherwise both ends go to `pos` and the selection
// collapses.
void move_to(WindowHandle h, Edit& e, std::size_t pos, bool extend) {
  set_selection(h, e, extend ? e.anchor : pos, pos);
}

// Maps the goal x onto the line `delta` away, limited to the first and last line. Already there,
// it returns the caret unchanged and not the column of the goal.
std::size_t vertical_target(WindowHandle h, Edit& e, int delta) {
  const int n = static_cast<int>(lines_of(h, e).size());
  const int line = line_of(h, e, e.caret);
  if (e.goal_x < 0) e.goal_x = point_of(h, e, e.caret).x;
  const int target = std::clamp(line + delta, 0, n - 1);
  if (target == line) return e.caret;
  return pos_in_line(h, e, target, e.goal_x);
}

LResult key_down(WindowHandle h, const std::shared_ptr<Edit>& ep, WParam vk) {
  Edit& e = *ep;
  const bool shift = get_key_state(VK_SHIFT) < 0;
  const bool ctrl = get_key_state(VK_CONTROL) < 0;
  const bool ml = multi_line(h);
  // Each key drops the goal at first, and only the vertical keys of a multi-line control put it
  // back. Any other key so makes the next Up or Down aim from the caret's new place.
  const int keep_goal = e.goal_x;
  e.goal_x = -1;
  switch (vk) {
    case VK_LEFT:
      // A plain Left with a selection only collapses it to its start; Right collapses it to the
      // end.
      if (!shift && e.anchor != e.caret && !ctrl) move_to(h, e, sel_min(e), false);
      else move_to(h, e, ctrl ? word_left(e, e.caret) : prev_pos(e, e.caret), shift);
      break;
    case VK_RIGHT:
      if (!shift && e.anchor != e.caret && !ctrl) move_to(h, e, sel_max(e), false);
      else move_to(h, e, ctrl ? word_right(e, e.caret) : next_pos(e, e.caret), shift);
      break;
    case VK_HOME: {
      const Line& l = lines_of(h, e)[static_cast<std::size_t>(line_of(h, e, e.caret))];
      move_to(h, e, ctrl ? 0 : l.start, shift);
      break;
    }
    case VK_END: {
      const Line& l = lines_of(h, e)[static_cast<std::size_t>(line_of(h, e, e.caret))];
      move_to(h, e, ctrl ? e.text.size() : l.start + l.length, shift);
      break;
    }
    case VK_UP:
    case VK_DOWN:
    case VK_PRIOR:
    case VK_NEXT: {
      if (!ml) {  // one line: Up and Down are Left and Right
        if (vk == VK_UP || vk == VK_DOWN) return key_down(h, ep, vk == VK_UP ? VK_LEFT : VK_RIGHT);
        break;
      }
      e.goal_x = keep_goal;
      // One line less than fits, so a line of the old page stays in view: 10 visible lines page by
      // 9.
      const int page = std::max(1, visible_lines(h, e) - 1);
      const int delta = vk == VK_UP ? -1 : vk == VK_DOWN ? 1 : vk == VK_PRIOR ? -page : page;
      std::size_t target = vertical_target(h, e, delta);
      const int goal = e.goal_x;
      move_to(h, e, target, shift);
      e.goal_x = goal;
      break;
    }
    case VK_DELETE:
      if (e.read_only) break;
      if (shift) {
        if (copy_selection(h, e)) replace_selection(h, ep, "", Undo::save);
      } else {
        if (e.anchor == e.caret) {
          if (e.caret >= e.text.size()) break;
          // Selects the next character, or a whole CR LF, and lets replace_selection delete it
          // like any selection. The undo copy is taken after this, so undoing shows the character
          // selected.
          e.anchor = next_pos(e, e.caret);
        }
        replace_selection(h, ep, "", Undo::save);
      }
      break;
    case VK_INSERT:
      if (ctrl) copy_selection(h, e);
      else if (shift) send_message(h, WM_PASTE, 0, 0);
      break;
    default: return 0;
  }
  return 0;
}

LResult char_typed(WindowHandle h, const std::shared_ptr<Edit>& ep, WParam ch) {
  Edit& e = *ep;
  if (e.read_only) return 0;
  const bool ml = multi_line(h);
  if (ch == VK_BACK) {
    if (e.anchor == e.caret) {
      if (e.caret == 0) return 0;
      e.anchor = prev_pos(e, e.caret);
    }
    // Backspace continues the run of typing: letters typed and then partly deleted are undone
    // together.
    replace_selection(h, ep, "", Undo::keep_run);
    return 0;
  }
  if (ch == '\r' || ch == '\n') {
    // Either character becomes a full CR LF, the only line break that is_break knows. A
    // single-line control ignores the key.
    if (ml) replace_selection(h, ep, "\r\n", Undo::keep_run);
    return 0;
  }
  if (ch == '\t') {
    if (ml) replace_selection(h, ep, "\t", Undo::keep_run);
    return 0;
  }
  // Control characters insert nothing, such as the 0x03 that Ctrl+C produces. Values above 0xFF
  // are no single byte of the text.
  if (ch < 0x20 || ch == 0x7F || ch > 0xFF) return 0;
  const char c = static_cast<char>(ch);
  replace_selection(h, ep, std::string_view(&c, 1), Undo::keep_run);
  return 0;
}

// ---- Painting ----

void paint(WindowHandle h, Edit& e) {
  Painter painter(h);
  const DcHandle dc = painter.dc();
  if (dc == 0) return;
  const Rect client = get_client_rect(h);
  select_object(dc, e.font != 0 ? e.font : get_stock_object(SYSTEM_FONT));
  const WindowHandle parent = get_parent(h);
  const LParam kind = make_lparam(h, CTLCOLOR_EDIT);
  // The parent chooses the background brush and may set colours in the DC; without a parent, or
  // when it answers 0, the default procedure does. The whole client area is filled, since
  // WM_ERASEBKGND leaves it untouched.
  LResult brush = parent != 0 ? send_message(parent, WM_CTLCOLOR, dc, kind) : def_window_proc(h, WM_CTLCOLOR, dc, kind);
  if (brush == 0) brush = def_window_proc(h, WM_CTLCOLOR, dc, kind);
  fill_rect(dc, client, static_cast<GdiHandle>(brush));
  // Comes after the colour message so that a disabled control is grey whatever text colour the
  // parent set.
  if (!is_window_enabled(h)) set_text_color(dc, get_sys_color(COLOR_GRAYTEXT));
  set_bk_mode(dc, TRANSPARENT);
  set_text_align(dc, TA_LEFT | TA_TOP);
  const Rect f = format_rect(h, e);
  const int saved = save_dc(dc);
  // A multi-line control cuts its text at the format rectangle. For a single line the clip spans
  // the client's full height and only the sides are tight.
  intersect_clip_rect(dc, f.left, multi_line(h) ? f.top : client.top, f.right, multi_line(h) ? f.bottom : client.bottom);
  const auto& ls = lines_of(h, e);
  const int lh = line_height(e);
  const bool mask = masked(h, e);
  // One more than the whole lines that fit, so a line partly visible at the bottom is painted too.
  const int last = std::min(static_cast<int>(ls.size()), e.top_line + visible_lines(h, e) + 1);
  const bool sel = shows_selection(h, e) && e.anchor != e.caret;
  for (int i = e.top_line; i < last; ++i) {
    const Line& l = ls[static_cast<std::size_t>(i)];
    const int y = f.top + (i - e.top_line) * lh;
    const int x0 = line_x0(h, e, i);
    // Runs without tabs, each at its own x.
    int rel = 0;
    std::size_t run = l.start;
    // Draws the bytes from `run` up to `to`, at the x measured from the line's start. In "ab\tcd"
    // it draws "ab", the run restarts after the tab, and "cd" lands on the tab stop, where the
    // caret is placed as well.
    auto flush = [&](std::size_t to) {
      if (to <= run) return;
      std::string piece = mask ? std::string(to - run, static_cast<char>(e.password_char)) : e.text.substr(run, to - run);
      text_out(dc, x0 + width_of(e, mask, std::string_view(e.text).substr(l.start, run - l.start)), y, piece);
    };
    for (std::size_t p = l.start; p < l.start + l.length; ++p) {
      if (!mask && e.text[p] == '\t') {
        flush(p);
        run = p + 1;
      }
      rel += advance_at(e, mask, static_cast<std::uint8_t>(e.text[p]), rel);
    }
    flush(l.start + l.length);
    if (sel) {
      // The part of the selection on this line. It is inverted over the finished text; a selected
      // CR LF has no width and shows nothing.
      const std::size_t a = std::max(sel_min(e), l.start), b = std::min(sel_max(e), l.start + l.length);
      if (a < b) {
        const int xa = x0 + x_in_line(h, e, i, a), xb = x0 + x_in_line(h, e, i, b);
        invert_rect(dc, {xa, y, xb, y + lh});
      }
    }
  }
  restore_dc(dc, saved);
}

// ---- Mouse ----

void select_word_at(WindowHandle h, Edit& e, std::size_t p) {
  std::size_t a = p, b = p;
  const std::size_t n = e.text.size();
  while (a > 0 && !is_space(e.text[a - 1])) --a;
  while (b < n && !is_space(e.text[b])) ++b;
  while (b < n && (e.text[b] == ' ' || e.text[b] == '\t')) ++b;
  set_selection(h, e, a, b);
}

// ---- The window procedure ----

LResult on_nccreate(WindowHandle h, Edit& e, std::uint16_t msg, WParam wp, LParam lp) {
  const LResult r = def_window_proc(h, msg, wp, lp);
  const std::uint32_t st = style_of(h);
  e.read_only = (st & ES_READONLY) != 0;
  // Set before the text, because set_text measures the line to scroll and place the caret, and a
  // masked line has other widths.
  e.password_char = (st & ES_PASSWORD) ? '*' : 0;
  if (const auto* cs = lparam_pointer<CreateStruct>(lp)) set_text(h, e, cs->name);
  return r;
}

LResult on_ncdestroy(WindowHandle h, std::uint16_t msg, WParam wp, LParam lp) {
  state().edits.erase(h);
  return def_window_proc(h, msg, wp, lp);
}

// The width decides where lines wrap, so the table is stale after any change of size.
LResult on_size(WindowHandle h, Edit& e) {
  e.lines_valid = false;
  refresh(h, e);
  return 0;
}

LResult on_settext(WindowHandle h, Edit& e, LParam lp) {
  set_text(h, e, lp != 0 ? std::string_view(lparam_pointer<const char>(lp)) : std::string_view());
  notify(h, EN_UPDATE);
  notify(h, EN_CHANGE);
  return 1;
}

LResult on_gettext(Edit& e, WParam wp, LParam lp) {
  char* buf = lparam_pointer<char>(lp);
  if (buf == nullptr || wp == 0) return 0;
  // `wp` is the buffer's size with room for the NUL: a size of 5 takes 4 characters of "abcdef"
  // and returns 4.
  const std::size_t n = std::min<std::size_t>(e.text.size(), wp - 1u);
  std::memcpy(buf, e.text.data(), n);
  buf[n] = '\0';
  return static_cast<LResult>(n);
}

LResult on_setfont(WindowHandle h, Edit& e, WParam wp, LParam lp) {
  e.font = static_cast<GdiHandle>(wp);
  e.real.reset();
  e.lines_valid = false;
  // The caret's height is fixed when it is created, so a new font needs a new caret. Only the
  // control's own is replaced.
  if (e.focus && caret_info().hwnd == h) {
    destroy_caret();
    create_caret(h, 0, 1, line_height(e));
    show_caret(h);
  }
  scroll_to_caret(h, e);
  update_scroll_bars(h, e);
  place_caret(h, e);
  // The sender decides about the repaint through the low word, which is why refresh, which always
  // asks for one, is not used here.
  if (loword(lp) != 0) invalidate_rect(h, nullptr, true);
  return 0;
}

// Tells a dialog which keys to leave to the control. A multi-line control claims all except Esc,
// plain Tab and, without ES_WANTRETURN, plain Return; Ctrl+Tab and Ctrl+Return do reach it. With
// no message in `lp` the general answer is to want all keys.
LResult on_getdlgcode(WindowHandle h, LParam lp) {
  LResult code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
  if (!multi_line(h)) return code;
  const auto* m = lparam_pointer<const Message>(lp);
  if (m != nullptr && (m->message == WM_KEYDOWN || m->message == WM_CHAR)) {
    const bool ctrl = get_key_state(VK_CONTROL) < 0;
    const WParam k = m->wparam;
    // Return, Tab and Esc belong to the dialog unless the control asked for them.
    if (k == VK_ESCAPE) return code;
    if (k == VK_TAB && !ctrl) return code;
    if (k == VK_RETURN && !ctrl && !(style_of(h) & ES_WANTRETURN)) return code;
  }
  return code | DLGC_WANTALLKEYS;
}

LResult on_setfocus(WindowHandle h, Edit& e) {
  // Must precede place_caret, which does nothing without the focus. The caret is shown last, once
  // it stands in its place.
  e.focus = true;
  create_caret(h, 0, 1, line_height(e));
  place_caret(h, e);
  show_caret(h);
  if (e.anchor != e.caret) invalidate_rect(h, nullptr, false);
  notify(h, EN_SETFOCUS);
  return 0;
}

LResult on_killfocus(WindowHandle h, Edit& e) {
  e.focus = false;
  e.tracking = false;
  // Another window may have created its own caret by now, and that one must stay.
  if (caret_info().hwnd == h) destroy_caret();
  if (e.anchor != e.caret && !(style_of(h) & ES_NOHIDESEL)) invalidate_rect(h, nullptr, false);
  notify(h, EN_KILLFOCUS);
  return 0;
}

LResult on_enable(WindowHandle h) {
  invalidate_rect(h, nullptr, true);
  return 0;
}

LResult on_paint(WindowHandle h, Edit& e) {
  paint(h, e);
  return 0;
}

LResult on_syskeydown(WindowHandle h, Edit& e, std::uint16_t msg, WParam wp, LParam lp) {
  if (wp == VK_BACK && (lp & KF_ALTDOWN_BIT)) {  // Alt+Backspace: undo
    if (!e.read_only) undo(h, e);
    return 0;
  }
  return def_window_proc(h, msg, wp, lp);
}

LResult on_syschar(WindowHandle h, std::uint16_t msg, WParam wp, LParam lp) {
  // Swallows the character that follows Alt+Backspace, which on_syskeydown has already handled as
  // undo.
  if (wp == VK_BACK) return 0;
  return def_window_proc(h, msg, wp, lp);
}

LResult on_lbuttondown(WindowHandle h, Edit& e, WParam wp, LParam lp) {
  if (get_focus() != h) set_focus(h);
  // Taking the focus runs other handlers, and one may have moved it elsewhere; then the click
  // selects nothing and captures nothing.
  if (get_focus() != h) return 0;
  const std::size_t p = fix_pos(e, pos_from_point(h, e, lparam_to_point(lp)));
  set_selection(h, e, (wp & MK_SHIFT) ? e.anchor : p, p);
  e.goal_x = -1;
  e.tracking = true;
  // With the capture, moves and the button's release arrive even when the pointer has left the
  // control, so a drag can go on past its edges.
  set_capture(h);
  return 0;
}

LResult on_mousemove(WindowHandle h, Edit& e, LParam lp) {
  if (e.tracking && get_capture() == h) {
    const std::size_t p = fix_pos(e, pos_from_point(h, e, lparam_to_point(lp)));
    // Runs only when the position changed. set_selection scrolls to the caret, so dragging past an
    // edge scrolls the text.
    if (p != e.caret) set_selection(h, e, e.anchor, p);
  }
  return 0;
}

LResult on_lbuttonup(WindowHandle h, Edit& e) {
  if (e.tracking) {
    e.tracking = false;
    // The capture may have gone to another window during the drag; only the control's own is
    // released.
    if (get_capture() == h) release_capture();
  }
  return 0;
}

LResult on_lbuttondblclk(WindowHandle h, Edit& e, LParam lp) {
  if (get_focus() != h) set_focus(h);
  select_word_at(h, e, fix_pos(e, pos_from_point(h, e, lparam_to_point(lp))));
  return 0;
}

LResult on_cancelmode(WindowHandle h, Edit& e) {
  if (e.tracking) {
    e.tracking = false;
    if (get_capture() == h) release_capture();
  }
  return 0;
}

// Serves both directions with one set of rules: pick step, page and limit, move, clamp. The caret
// keeps its text position and may scroll out of view.
LResult on_vscroll_or_hscroll(WindowHandle h, Edit& e, std::uint16_t msg, WParam wp, LParam lp) {
  const bool vert = msg == WM_VSCROLL;
  const int n = static_cast<int>(lines_of(h, e).size());
  const int vis = visible_lines(h, e);
  const int step = vert ? 1 : std::max(1, font_of(e).metrics().ave_char_width);
  const int page = vert ? std::max(1, vis - 1) : std::max(1, format_rect(h, e).width() * 2 / 3);
  const int maxv = vert ? std::max(0, n - vis) : std::max(0, max_line_width(h, e) - format_rect(h, e).width());
  int cur = vert ? e.top_line : e.x_offset;
  switch (wp) {
    case SB_LINEUP: cur -= step; break;
    case SB_LINEDOWN: cur += step; break;
    case SB_PAGEUP: cur -= page; break;
    case SB_PAGEDOWN: cur += page; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: cur = static_cast<std::int16_t>(loword(lp)); break;
    case SB_TOP: cur = 0; break;
    case SB_BOTTOM: cur = maxv; break;
    default: return 0;
  }
  cur = std::clamp(cur, 0, maxv);
  // At either end nothing moves, so there is no repaint and the parent gets no EN_VSCROLL or
  // EN_HSCROLL.
  if (cur != (vert ? e.top_line : e.x_offset)) {
    (vert ? e.top_line : e.x_offset) = cur;
    update_scroll_bars(h, e);
    invalidate_rect(h, nullptr, false);
    place_caret(h, e);
    notify(h, vert ? EN_VSCROLL : EN_HSCROLL);
  }
  return 0;
}

LResult on_cut(WindowHandle h, const std::shared_ptr<Edit>& ep, Edit& e) {
  if (!e.read_only && copy_selection(h, e)) replace_selection(h, ep, "", Undo::save);
  return 0;
}

LResult on_copy(WindowHandle h, Edit& e) {
  copy_selection(h, e);
  return 0;
}

LResult on_paste(WindowHandle h, const std::shared_ptr<Edit>& ep, Edit& e) {
  if (!e.read_only)
    if (std::optional<std::string> t = clipboard_text()) replace_selection(h, ep, *t, Undo::save);
  return 0;
}

LResult on_clear(WindowHandle h, const std::shared_ptr<Edit>& ep, Edit& e) {
  if (!e.read_only && e.anchor != e.caret) replace_selection(h, ep, "", Undo::save);
  return 0;
}

LResult on_em_emptyundobuffer(Edit& e) {
  e.has_undo = false;
  e.typing_run = false;
  e.undo_text.clear();
  return 0;
}

LResult on_em_setsel(WindowHandle h, Edit& e, LParam lp) {
  // The low word is the anchor and the high word the caret. fix_pos limits both, so 0 and 0xFFFF
  // select a whole text of up to 65535 bytes.
  set_selection(h, e, loword(lp), hiword(lp));
  e.goal_x = -1;
  return 0;
}

// Does not look at `read_only`: that stops the user's editing, while the program can still replace
// text. The limit and the control's room apply as for typing.
LResult on_em_replacesel(WindowHandle h, const std::shared_ptr<Edit>& ep, LParam lp) {
  replace_selection(h, ep, lp != 0 ? std::string_view(lparam_pointer<const char>(lp)) : std::string_view(), Undo::save);
  return 0;
}

LResult on_em_getrect(WindowHandle h, Edit& e, LParam lp) {
  if (auto* r = lparam_pointer<Rect>(lp)) *r = format_rect(h, e);
  return 0;
}

LResult on_em_linescroll(WindowHandle h, Edit& e, LParam lp) {
  if (multi_line(h)) {
    const int n = static_cast<int>(lines_of(h, e).size());
    e.top_line = std::clamp(e.top_line + static_cast<std::int16_t>(loword(lp)), 0, std::max(0, n - 1));
    update_scroll_bars(h, e);
    invalidate_rect(h, nullptr, false);
    place_caret(h, e);
  }
  return 1;
}

LResult on_em_setmodify(Edit& e, WParam wp) {
  e.modified = wp != 0;
  return 0;
}

// Gives the position where a line starts, with 0xFFFF for the caret's line and -1 as the answer
// for a line past the end.
LResult on_em_lineindex(WindowHandle h, Edit& e, WParam wp) {
  const auto& ls = lines_of(h, e);
  const int line = wp == 0xFFFF ? line_of(h, e, e.caret) : static_cast<int>(wp);
  if (line >= static_cast<int>(ls.size())) return -1;
  return static_cast<LResult>(ls[static_cast<std::size_t>(line)].start);
}

LResult on_em_linefromchar(WindowHandle h, Edit& e, WParam wp) {
  return line_of(h, e, wp == 0xFFFF ? sel_min(e) : std::min<std::size_t>(wp, e.text.size()));
}

// `wp` is a character position, not a line number; the answer is the length of the line it is on.
LResult on_em_linelength(WindowHandle h, Edit& e, WParam wp) {
  const auto& ls = lines_of(h, e);
  if (wp == 0xFFFF) {
    // The characters on the selection's lines that the selection leaves out.
    const Line& first = ls[static_cast<std::size_t>(line_of(h, e, sel_min(e)))];
    const Line& last = ls[static_cast<std::size_t>(line_of(h, e, sel_max(e)))];
    // In the single line "hello world" with 2 to 5 selected, lead is 2 and tail is 11 - 5 = 6, so
    // the answer is 8.
    const std::size_t lead = sel_min(e) - first.start;
    const std::size_t tail = last.start + last.length - std::min(sel_max(e), last.start + last.length);
    return static_cast<LResult>(lead + tail);
  }
  return static_cast<LResult>(ls[static_cast<std::size_t>(line_of(h, e, std::min<std::size_t>(wp, e.text.size())))].length);
}

LResult on_em_getline(WindowHandle h, Edit& e, WParam wp, LParam lp) {
  auto* buf = lparam_pointer<char>(lp);
  const auto& ls = lines_of(h, e);
  if (buf == nullptr || wp >= ls.size()) return 0;
  std::uint16_t room = 0;
  // The caller puts the buffer's size in its first 16 bits, so it must be read before the text is
  // copied over it. No NUL is added; the return value is the only sign of where the line ends.
  std::memcpy(&room, buf, sizeof room);
  const Line& l = ls[wp];
  const std::size_t n = std::min<std::size_t>(l.length, room);
  std::memcpy(buf, e.text.data() + l.start, n);
  return static_cast<LResult>(n);
}

LResult on_em_limittext(Edit& e, WParam wp) {
  // Zero asks for the largest limit. A text already longer is not cut, but takes no insertion
  // until enough of it is deleted.
  e.limit = wp == 0 ? kEditLargestLimit : wp;
  return 0;
}

LResult on_em_setpasswordchar(WindowHandle h, Edit& e, WParam wp) {
  // Zero turns the masking off.
  e.password_char = static_cast<std::uint8_t>(wp);
  e.lines_valid = false;
  refresh(h, e);
  return 0;
}

LResult on_em_setreadonly(WindowHandle h, Edit& e, WParam wp) {
  e.read_only = wp != 0;
  // The style bit follows the flag, so code that reads the window's style sees the same state the
  // control acts on.
  set_style(h, e.read_only ? (style_of(h) | ES_READONLY) : (style_of(h) & ~ES_READONLY));
  return 1;
}

// Entry point for all messages. Handlers that may replace text get the shared pointer, the others
// a reference to the same state.
LResult edit_proc(WindowHandle h, std::uint16_t msg, WParam wp, LParam lp) {
  std::shared_ptr<Edit> ep = edit_of(h);  // keeps the state alive while a notification runs
  Edit& e = *ep;
  switch (msg) {
    case WM_NCCREATE: return on_nccreate(h, e, msg, wp, lp);
    case WM_NCDESTROY: return on_ncdestroy(h, msg, wp, lp);
    case WM_SIZE: return on_size(h, e);
    case WM_SETTEXT: return on_settext(h, e, lp);
    case WM_GETTEXT: return on_gettext(e, wp, lp);
    case WM_GETTEXTLENGTH: return static_cast<LResult>(e.text.size());
    case WM_SETFONT: return on_setfont(h, e, wp, lp);
    case WM_GETFONT: return e.font;
    case WM_GETDLGCODE: return on_getdlgcode(h, lp);
    case WM_SETFOCUS: return on_setfocus(h, e);
    case WM_KILLFOCUS: return on_killfocus(h, e);
    case WM_ENABLE: return on_enable(h);
    case WM_ERASEBKGND: return 1;  // painting fills the whole client area itself
    case WM_PAINT: return on_paint(h, e);
    case WM_KEYDOWN: return key_down(h, ep, wp);
    case WM_CHAR: return char_typed(h, ep, wp);
    case WM_SYSKEYDOWN: return on_syskeydown(h, e, msg, wp, lp);
    case WM_SYSCHAR: return on_syschar(h, msg, wp, lp);
    case WM_LBUTTONDOWN: return on_lbuttondown(h, e, wp, lp);
    case WM_MOUSEMOVE: return on_mousemove(h, e, lp);
    case WM_LBUTTONUP: return on_lbuttonup(h, e);
    case WM_LBUTTONDBLCLK: return on_lbuttondblclk(h, e, lp);
    case WM_CANCELMODE: return on_cancelmode(h, e);
    case WM_VSCROLL:
    case WM_HSCROLL: return on_vscroll_or_hscroll(h, e, msg, wp, lp);
    case WM_CUT: return on_cut(h, ep, e);
    case WM_COPY: return on_copy(h, e);
    case WM_PASTE: return on_paste(h, ep, e);
    case WM_CLEAR: return on_clear(h, ep, e);
    case WM_UNDO:
    // The read-only check stands here and in on_syskeydown, because undo itself does not make it.
    case EM_UNDO: return !e.read_only && undo(h, e) ? 1 : 0;
    case EM_CANUNDO: return e.has_undo ? 1 : 0;
    case EM_EMPTYUNDOBUFFER: return on_em_emptyundobuffer(e);
    // Both ends are packed into 16 bits each, start in the low word; the order is by position,
    // whichever end the caret is at.
    case EM_GETSEL: return make_lparam(static_cast<std::uint16_t>(sel_min(e)), static_cast<std::uint16_t>(sel_max(e)));
    case EM_SETSEL: return on_em_setsel(h, e, lp);
    case EM_REPLACESEL: return on_em_replacesel(h, ep, lp);
    case EM_GETRECT: return on_em_getrect(h, e, lp);
    case EM_LINESCROLL: return on_em_linescroll(h, e, lp);
    case EM_GETMODIFY: return e.modified ? 1 : 0;
    case EM_SETMODIFY: return on_em_setmodify(e, wp);
    case EM_GETLINECOUNT: return static_cast<LResult>(lines_of(h, e).size());
    case EM_LINEINDEX: return on_em_lineindex(h, e, wp);
    case EM_LINEFROMCHAR: return on_em_linefromchar(h, e, wp);
    case EM_LINELENGTH: return on_em_linelength(h, e, wp);
    case EM_GETLINE: return on_em_getline(h, e, wp, lp);
    case EM_LIMITTEXT: return on_em_limittext(e, wp);
    case EM_SETPASSWORDCHAR: return on_em_setpasswordchar(h, e, wp);
    case EM_GETFIRSTVISIBLELINE: return e.top_line;
    case EM_SETREADONLY: return on_em_setreadonly(h, e, wp);
    default: return def_window_proc(h, msg, wp, lp);
  }
}

}  // namespace

void register_edit_class() {
  // A second call finds the class and does nothing, so callers need not track whether it was
  // registered.
  if (get_class_info("Edit")) return;
  WindowClass c;
  c.name = "Edit";
  // Needed for WM_LBUTTONDBLCLK; without it a double click arrives as two plain clicks and selects
  // no word.
  c.style = CS_DBLCLKS;
  c.proc = edit_proc;
  c.cursor = load_system_cursor(IDC_IBEAM);
  c.background_color = COLOR_WINDOW;
  register_class(c);
}

// Replaces the built-in clipboard for all edit controls. An empty function brings the built-in
// text back for its direction, so the two should be set or cleared together.
void set_edit_clipboard(EditClipboardGet get, EditClipboardSet set) {
  auto& s = state();
  s.clip_get = std::move(get);
  s.clip_set = std::move(set);
}

// Drops the controls' states, the clipboard functions and the copied text, but not the registered
// class. A window still open would start again with an empty state at its next message.
void reset_edit_state() { state() = EditState{}; }

}  // namespace z5::platform
