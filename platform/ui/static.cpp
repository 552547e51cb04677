// The "Static" control class, the text drawing the controls share (alignment, word breaks,
// underlined mnemonics) and the system icons.
#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "platform/ui/clipboard.h"
#include "platform/ui/controls.h"
#include "platform/ui/edit.h"
#include "platform/ui/listbox.h"
#include "platform/os/memory.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"

namespace z5::platform {

// ---- Text ----

namespace {

struct TextLine {
  std::string shown;       // without the prefix marks
  int underline = -1;      // index into shown, or -1
};

// Strips the "&" marks of one line and notes which character is underlined.
TextLine strip_prefix(std::string_view raw, bool prefix) {
  TextLine line;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (prefix && raw[i] == '&') {
      // A doubled mark shows one "&" and underlines nothing: "Save && E&xit" gives "Save & Exit"
      // with underline 8, the "x".
      if (i + 1 < raw.size() && raw[i + 1] == '&') {
        line.shown += '&';
        ++i;
      } else if (i + 1 < raw.size()) {
        // The first single mark wins; later ones are dropped without effect, as is a lone "&" at
        // the end of the line. The index is the length so far because the marked character is
        // appended next.
        if (line.underline < 0) line.underline = static_cast<int>(line.shown.size());
      }
      continue;
    }
    line.shown += raw[i];
  }
  return line;
}

// Measures what will be seen: the "&" marks must not count, or lines would break too early.
int shown_width(DcHandle dc, std::string_view raw, bool prefix) {
  return get_text_extent(dc, strip_prefix(raw, prefix).shown).cx;
}

// The raw lines of the text, broken at "\n" and, when asked, at spaces to fit `width`.
std::vector<std::string> break_lines(DcHandle dc, std::string_view text, int width, bool wordbreak, bool prefix) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The test includes start == size, so that an empty text still yields one empty line and a "\n"
  // at the very end yields an empty last line.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view para = text.substr(start, end - start);
    // Text with "\r\n" line ends leaves a "\r" here, which would otherwise be measured and drawn.
    if (!para.empty() && para.back() == '\r') para.remove_suffix(1);
    if (!wordbreak || shown_width(dc, para, prefix) <= width) {
      out.emplace_back(para);
    } else {
      // Greedy: as many words as fit; a word wider than the line stands alone.
      std::string current;
      std::size_t pos = 0;
      while (pos < para.size()) {
        std::size_t sp = para.find(' ', pos);
        if (sp == std::string_view::npos) sp = para.size();
        std::string word(para.substr(pos, sp - pos));
        // A double space gives an empty word, and joining it keeps the extra space. Spaces at the
        // start of a paragraph that is being wrapped vanish, because current is still empty then.
        std::string candidate = current.empty() ? word : current + " " + word;
        // A line is closed only when it already holds something, so that a word too wide for the
        // width is still taken and the loop moves on.
        if (!current.empty() && shown_width(dc, candidate, prefix) > width) {
          out.push_back(current);
          current = word;
        } else {
          current = std::move(candidate);
        }
        pos = sp + 1;
      }
      // The loop writes a line only when the next word overflows it, so the last one is still
      // pending here.
      out.push_back(current);
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

// Finds the character after the first single "&" by the same rules as strip_prefix, so that the
// key matches the underlined character: "Save && E&xit" gives "X". The result is in upper case,
// and 0 when the text has no mark or only a trailing one.
std::uint8_t text_mnemonic(std::string_view text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] == '&') {
      ++i;
      continue;
    }
    return static_cast<std::uint8_t>(std::toupper(static_cast<unsigned char>(text[i + 1])));
  }
  return 0;
}

// Breaks the text into lines, places each by the alignment flags and returns the box they take up.
// With TEXT_CALCRECT the same layout runs without drawing, so measured and drawn sizes agree. The
// box may be larger than rect, as nothing here cuts the text to it.
Rect draw_control_text(DcHandle dc, std::string_view text, const Rect& rect, unsigned flags) {
  const bool prefix = !(flags & TEXT_NOPREFIX);
  TextMetrics tm;
  get_text_metrics(dc, tm);
  const int line_height = tm.height + tm.external_leading;
  const auto lines = break_lines(dc, text, rect.width(), (flags & TEXT_WORDBREAK) != 0, prefix);
  const int total = static_cast<int>(lines.size()) * line_height;
  int y = rect.top;
  // Centring down the rectangle applies to a single line only; several lines start at the top. A
  // 16-pixel line in a height of 20 starts 2 pixels down.
  if ((flags & TEXT_VCENTER) && lines.size() == 1) y = rect.top + (rect.height() - line_height) / 2;
  Rect used{rect.left, y, rect.left, y + total};
  bool first = true;
  for (const auto& raw : lines) {
    const TextLine line = strip_prefix(raw, prefix);
    const int w = get_text_extent(dc, line.shown).cx;
    int x = rect.left;
    if (flags & TEXT_CENTER) x = rect.left + (rect.width() - w) / 2;
    else if (flags & TEXT_RIGHT) x = rect.right - w;
    // The first line replaces the starting edges instead of widening them, otherwise centred or
    // right-aligned text would report a box that begins at rect.left.
    if (first || x < used.left) used.left = x;
    if (first || x + w > used.right) used.right = x + w;
    first = false;
    if (!(flags & TEXT_CALCRECT)) {
      text_out(dc, x, y, line.shown);
      if (line.underline >= 0) {
        // The underline starts where the text before the marked character ends and is as wide as
        // that character alone.
        const int ux = x + get_text_extent(dc, std::string_view(line.shown).substr(0, line.underline)).cx;
        const int uw = get_text_extent(dc, std::string_view(line.shown).substr(line.underline, 1)).cx;
        GdiHandle pen = create_pen(PS_SOLID, 1, get_text_color(dc));
        GdiHandle old = select_object(dc, pen);
        move_to(dc, ux, y + tm.ascent + 1);
        line_to(dc, ux + uw, y + tm.ascent + 1);
        // The old pen goes back first, because a GDI object must not be deleted while it is
        // selected into a device context.
        select_object(dc, old);
        delete_object(pen);
      }
    }
    y += line_height;
  }
  return used;
}

// ---- System icons ----

int system_icon_from_name(std::string_view name) {
  // Brings the spellings of a resource name to one form before comparing: "IDI_Question" becomes
  // "question" and "#32514" becomes "32514". Unknown names give 0.
  std::string n;
  for (char c : name) n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!n.empty() && n[0] == '#') n.erase(0, 1);
  if (n.rfind("idi_", 0) == 0) n.erase(0, 4);
  if (n == "application" || n == "32512") return IDI_APPLICATION;
  if (n == "hand" || n == "stop" || n == "32513") return IDI_HAND;
  if (n == "question" || n == "32514") return IDI_QUESTION;
  if (n == "exclamation" || n == "32515") return IDI_EXCLAMATION;
  if (n == "asterisk" || n == "information" || n == "32516") return IDI_ASTERISK;
  return 0;
}

namespace {

// Runs draw with a brush of the given fill and a one-pixel black pen selected, then restores the
// old pair before deleting its own. The callback therefore only needs to issue the figure.
void shape(DcHandle dc, ColorRef fill, const std::function<void()>& draw) {
  GdiHandle brush = create_solid_brush(fill);
  GdiHandle pen = create_pen(PS_SOLID, 1, rgb(0, 0, 0));
  GdiHandle ob = select_object(dc, brush), op = select_object(dc, pen);
  draw();
  select_object(dc, ob);
  select_object(dc, op);
  delete_object(brush);
  delete_object(pen);
}

void glyph(DcHandle dc, int x, int y, std::string_view s, ColorRef color) {
  GdiHandle font = create_font(24, 0, 0, 0, FW_BOLD, false, false, false, ANSI_CHARSET, 0, 0, 0, 0, "Tms Rmn");
  GdiHandle old = select_object(dc, font);
  const int mode = set_bk_mode(dc, TRANSPARENT);
  const ColorRef oc = set_text_color(dc, color);
  const Size ext = get_text_extent(dc, s);
  // Centres the text in the 32-pixel icon square: a glyph 12 pixels wide starts at x + 10.
  text_out(dc, x + (32 - ext.cx) / 2, y + (32 - ext.cy) / 2, s);
  set_text_color(dc, oc);
  set_bk_mode(dc, mode);
  select_object(dc, old);
  delete_object(font);
}

}  // namespace

// Draws with GDI figures inside a square of 32 pixels whose top-left is (x, y). Later figures
// cover earlier ones, so the order within a case matters. An icon number without a case draws
// nothing and returns false.
bool draw_system_icon(DcHandle dc, int x, int y, int icon) {
  switch (icon) {
    case IDI_APPLICATION:
      shape(dc, rgb(255, 255, 255), [&] { rectangle(dc, x + 2, y + 4, x + 30, y + 28); });
      shape(dc, rgb(0, 0, 128), [&] { rectangle(dc, x + 2, y + 4, x + 30, y + 9); });
      return true;
    case IDI_HAND: {
      // A stop sign: a red octagon with a white bar.
      const Point p[] = {{x + 10, y + 1}, {x + 22, y + 1}, {x + 31, y + 10}, {x + 31, y + 22},
                         {x + 22, y + 31}, {x + 10, y + 31}, {x + 1, y + 22}, {x + 1, y + 10}};
      shape(dc, rgb(255, 0, 0), [&] { polygon(dc, p); });
      shape(dc, rgb(255, 255, 255), [&] { rectangle(dc, x + 6, y + 13, x + 27, y + 20); });
      return true;
    }
    case IDI_QUESTION:
      shape(dc, rgb(255, 255, 255), [&] { ellipse(dc, x + 1, y + 1, x + 31, y + 27); });
      shape(dc, rgb(255, 255, 255), [&] {
        const Point tail[] = {{x + 8, y + 23}, {x + 6, y + 31}, {x + 15, y + 25}};
        polygon(dc, tail);
      });
      // The balloon spans y + 1 to y + 27, so its middle is y + 14 and not y + 16; raising the
      // glyph by 2 centres it there.
      glyph(dc, x, y - 2, "?", rgb(0, 0, 255));
      return true;
    case IDI_EXCLAMATION:
      shape(dc, rgb(255, 255, 0), [&] { ellipse(dc, x + 1, y + 1, x + 31, y + 31); });
      glyph(dc, x, y, "!", rgb(0, 0, 0));
      return true;
    case IDI_ASTERISK:
      shape(dc, rgb(255, 255, 255), [&] { ellipse(dc, x + 1, y + 1, x + 31, y + 31); });
      glyph(dc, x, y, "i", rgb(0, 0, 255));
      return true;
    default: return false;
  }
}

// ---- The class ----

namespace {

// One record for the whole program, shared by every static control; an empty drawer means that
// only the system icons are available.
struct StaticState {
  ProgramIconDrawer program_icon;
};

StaticState& sstate() {
  static StaticState s;
  return s;
}

constexpr int kFontWord = 0;  // the WM_SETFONT font

// Asks the parent for the background brush with WM_CTLCOLOR, or the default procedure when there
// is no parent. The handler may also set colours on dc. The brush stays the property of whoever
// answered, so callers must not delete it; an answer of 0 falls back to the white stock brush.
GdiHandle control_brush(WindowHandle hwnd, DcHandle dc, std::uint16_t kind) {
  const WindowHandle parent = get_parent(hwnd);
  LResult b = parent ? send_message(parent, WM_CTLCOLOR, dc, make_lparam(hwnd, kind))
                     : def_window_proc(hwnd, WM_CTLCOLOR, dc, make_lparam(hwnd, kind));
  return b ? static_cast<GdiHandle>(b) : get_stock_object(WHITE_BRUSH);
}

void paint_static(WindowHandle hwnd, DcHandle dc) {
  const std::uint32_t style = get_style(hwnd);
  const Rect r = get_client_rect(hwnd);
  // Fills the client area, or with frame_only draws just its border and leaves the inside as it
  // was.
  const auto solid = [&](int color, bool frame_only) {
    GdiHandle b = create_solid_brush(get_sys_color(color));
    frame_only ? frame_rect(dc, r, b) : fill_rect(dc, r, b);
    delete_object(b);
  };
  switch (style & SS_TYPEMASK) {
    case SS_BLACKRECT: solid(COLOR_WINDOWFRAME, false); return;
    case SS_GRAYRECT: solid(COLOR_BACKGROUND, false); return;
    case SS_WHITERECT: solid(COLOR_WINDOW, false); return;
    case SS_BLACKFRAME: solid(COLOR_WINDOWFRAME, true); return;
    case SS_GRAYFRAME: solid(COLOR_BACKGROUND, true); return;
    case SS_WHITEFRAME: solid(COLOR_WINDOW, true); return;
    case SS_ICON: {
      fill_rect(dc, r, control_brush(hwnd, dc, CTLCOLOR_STATIC));
      const std::string name = window_text_raw(hwnd);
      // A copy: the drawer may be replaced while it runs.
      const ProgramIconDrawer program = sstate().program_icon;
      // The program's own icons come first, so they can replace a system icon of the same name. A
      // name known to neither leaves just the background.
      if (!program || !program(dc, 0, 0, name)) draw_system_icon(dc, 0, 0, system_icon_from_name(name));
      return;
    }
    default: break;
  }
  // This comes before the text settings below, as the parent's WM_CTLCOLOR handler may change the
  // colours of dc.
  const GdiHandle brush = control_brush(hwnd, dc, CTLCOLOR_STATIC);
  fill_rect(dc, r, brush);
  if (GdiHandle font = get_window_word(hwnd, kFontWord)) select_object(dc, font);
  set_bk_mode(dc, TRANSPARENT);
  // Set after the parent has had its say, so that a disabled control is grey whatever text colour
  // the parent chose.
  if (!is_window_enabled(hwnd)) set_text_color(dc, get_sys_color(COLOR_GRAYTEXT));
  unsigned flags = (style & SS_NOPREFIX) ? TEXT_NOPREFIX : 0;
  switch (style & SS_TYPEMASK) {
    case SS_CENTER: flags |= TEXT_CENTER | TEXT_WORDBREAK; break;
    case SS_RIGHT: flags |= TEXT_RIGHT | TEXT_WORDBREAK; break;
    case SS_SIMPLE:
    case SS_LEFTNOWORDWRAP: break;
    // Plain left-aligned text wraps at words, as do the centred and right-aligned styles;
    // SS_SIMPLE and SS_LEFTNOWORDWRAP break only at "\n".
    default: flags |= TEXT_WORDBREAK; break;
  }
  draw_control_text(dc, window_text_raw(hwnd), r, flags);
}

LResult static_proc(WindowHandle hwnd, std::uint16_t message, WParam wparam, LParam lparam) {
  switch (message) {
    case WM_CREATE:
      if ((get_style(hwnd) & SS_TYPEMASK) == SS_ICON) {
        const Rect wr = get_window_rect(hwnd);
        // The client area is to have the icon's size, so the frame's thickness is added: a window
        // 52 wide with a client width of 50 has 2 pixels of frame, and a 32-pixel icon then needs
        // 34. SWP_NOMOVE makes the zero position ignored.
        set_window_pos(hwnd, 0, 0, 0, get_system_metrics(SM_CXICON) + (wr.width() - get_client_rect(hwnd).width()),
                       get_system_metrics(SM_CYICON) + (wr.height() - get_client_rect(hwnd).height()),
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    case WM_PAINT: {
      Painter p(hwnd);
      paint_static(hwnd, p.dc());
      return 0;
    }
    // Reports the background as done, because paint_static fills it itself; erasing first would
    // only add flicker.
    case WM_ERASEBKGND: return 1;
    case WM_SETTEXT: {
      LResult r = def_window_proc(hwnd, message, wparam, lparam);
      // The default procedure does not know how this control looks, so the repaint is asked for
      // here. For SS_ICON the text is the icon's name, and a new text means a new picture.
      invalidate_rect(hwnd, nullptr, true);
      return r;
    }
    case WM_ENABLE: invalidate_rect(hwnd, nullptr, true); return 0;
    case WM_SETFONT:
      // Only the handle is kept; the font remains the sender's and must outlive its use here. A
      // nonzero lparam asks for a repaint.
      set_window_word(hwnd, kFontWord, wparam);
      if (lparam) invalidate_rect(hwnd, nullptr, true);
      return 0;
    case WM_GETFONT: return get_window_word(hwnd, kFontWord);
    case WM_GETDLGCODE: return DLGC_STATIC;
    default: return def_window_proc(hwnd, message, wparam, lparam);
  }
}

}  // namespace

void set_program_icon_drawer(ProgramIconDrawer drawer) { sstate().program_icon = std::move(drawer); }

void reset_static_state() { sstate() = StaticState{}; }

void register_static_class() {
  // A second registration is skipped, so this may be called repeatedly.
  if (get_class_info("Static")) return;
  WindowClass c;
  c.name = "Static";
  c.style = CS_GLOBALCLASS;
  c.proc = static_proc;
  // Two extra bytes hold the one 16-bit word at offset kFontWord.
  c.window_extra = 2;
  c.cursor = load_system_cursor(IDC_ARROW);
  register_class(c);
}

namespace {

// The edit controls cut, copy and paste through the program's clipboard as CF_TEXT, so their
// text reaches other windows (and, while a display runs, the desktop).
std::optional<std::string> clipboard_text() {
  if (!open_clipboard(0)) return std::nullopt;
  std::optional<std::string> text;
  if (const std::uint16_t h = get_clipboard_data(CF_TEXT)) {
    if (const std::uint8_t* p = global_lock(h)) {
      const std::uint32_t size = global_size(h);
      // The block can be larger than the text, so the copy ends at the first zero byte, or at the
      // block's end if there is none.
      std::uint32_t n = 0;
      while (n < size && p[n] != 0) ++n;
      text = std::string(reinterpret_cast<const char*>(p), n);
      global_unlock(h);
    }
  }
  close_clipboard();
  return text;
}

// Replaces the clipboard's content with text as CF_TEXT. True only when the clipboard accepted the
// block.
bool set_clipboard_text(std::string_view text) {
  if (!open_clipboard(0)) return false;
  bool done = false;
  if (empty_clipboard()) {
    // One byte more than the text for the closing zero: 5 characters take 6 bytes.
    const auto size = static_cast<std::uint32_t>(text.size() + 1);
    if (const GlobalHandle h = global_alloc(GMEM_MOVEABLE | GMEM_SHARE, size)) {
      if (std::uint8_t* p = global_lock(h)) {
        std::copy(text.begin(), text.end(), p);
        p[text.size()] = 0;
        global_unlock(h);
      }
      done = set_clipboard_data(CF_TEXT, h) != 0;
      // Once accepted, the block belongs to the clipboard and must not be freed here; after a
      // refusal it is still ours.
      if (!done) global_free(h);
    }
  }
  close_clipboard();
  return done;
}

}  // namespace

void register_standard_controls() {
  register_button_class();
  register_static_class();
  register_edit_class();
  register_listbox_class();
  register_combobox_class();
  register_scrollbar_class();
  // Gives the edit controls their reader and writer as functions, which keeps the clipboard
  // handling out of their code.
  set_edit_clipboard(clipboard_text, set_clipboard_text);
}

}  // namespace z5::platform
