// The dialog manager. See dialog.h.
#include "platform/ui/dialog.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <memory>
#include <vector>

#include "platform/gfx/gdi.h"
#include "platform/ui/input.h"
#include "platform/os/sound.h"

namespace z5::platform {
namespace {

constexpr std::uint16_t EM_SETSEL = WM_USER + 1;  // the edit control's "select", lParam (start, end)

// Held through shared_ptr, so code that is still working on a dialog can read its record after
// WM_NCDESTROY has taken it out of the map. dialog_box depends on this to return the result.
struct DialogData {
  DialogProc proc;
  WindowHandle focus = 0;      // the control that gets the focus back on activation
  // IDOK holds until the template brings a default push button or DM_SETDEFID names another id.
  std::uint16_t default_id = IDOK;
  bool modal = false;
  bool ended = false;
  int result = 0;
  GdiHandle font = 0;          // made from the template, deleted with the dialog
  // Fixed when the dialog is made, so map_dialog_rect keeps the scale its controls were laid out
  // with, even if set_dialog_base_units is called later.
  Size base_units;
};

struct DialogState {
  std::map<WindowHandle, std::shared_ptr<DialogData>> dialogs;
  std::shared_ptr<DialogData> pending;  // the dialog being created, until its handle is known
  Size base_units{0, 0};                // {0, 0}: the System font's
  ModalMessageFilter modal_filter;
};

DialogState& state() {
  static DialogState s;
  return s;
}

std::shared_ptr<DialogData> data(WindowHandle h) {
  auto& s = state();
  auto it = s.dialogs.find(h);
  if (it != s.dialogs.end()) return it->second;
  // Messages can reach the dialog before create_window has returned its handle. The first lookup
  // for a live window without a record claims the pending one and files it under that handle.
  if (s.pending && is_window(h)) {
    auto d = std::move(s.pending);
    s.pending.reset();
    s.dialogs[h] = d;
    return d;
  }
  return nullptr;
}

Size system_font_units() {
  DcHandle dc = create_screen_info_dc();
  select_object(dc, get_stock_object(SYSTEM_FONT));
  TextMetrics tm;
  get_text_metrics(dc, tm);
  delete_dc(dc);
  // At least 1 each way, so that no unit size can scale a whole dialog down to nothing.
  return {std::max(1, tm.ave_char_width), std::max(1, tm.height)};
}

// a × b / c rounded half away from zero.
int mul_div(int a, int b, int c) {
  // The product is formed in 64 bits, so two large ints do not overflow before the division.
  const long long p = static_cast<long long>(a) * b;
  // Integer division cuts toward zero, so half of c is added with the sign of p first; c must be
  // positive. 3 × 6 / 4 gives (18 + 2) / 4 = 5, and -3 × 6 / 4 gives -5.
  const long long q = (p >= 0 ? p + c / 2 : p - c / 2) / c;
  return static_cast<int>(q);
}

// A horizontal unit is a quarter of the base width, a vertical one an eighth of the base height:
// with base 8 × 16, (4, 8, 44, 22) becomes (8, 16, 88, 44). Edges are rounded one by one, so
// rectangles that touch in units also touch in pixels.
Rect to_pixels(const Rect& u, Size base) {
  return {mul_div(u.left, base.cx, 4), mul_div(u.top, base.cy, 8), mul_div(u.right, base.cx, 4),
          mul_div(u.bottom, base.cy, 8)};
}

// Returns a copy of the child list in window order, so callers can send messages while walking it
// without depending on the live sibling chain. A handle in it may still die during the walk.
std::vector<WindowHandle> controls_of(WindowHandle dialog) {
  std::vector<WindowHandle> out;
  for (WindowHandle c = get_window(dialog, GW_CHILD); c != 0; c = get_window(c, GW_HWNDNEXT)) out.push_back(c);
  return out;
}

// Visible and enabled by the control's own style (the dialog may still be hidden).
bool usable(WindowHandle c) {
  const std::uint32_t s = get_style(c);
  return (s & WS_VISIBLE) && !(s & WS_DISABLED);
}

LResult dlg_code(WindowHandle c, const Message* msg = nullptr) {
  return send_message(c, WM_GETDLGCODE, 0, msg ? pointer_lparam(msg) : 0);
}

bool is_push_code(LResult code) { return (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0; }

// A push button with the focus is the default one while it has it; otherwise the dialog's
// own default button is.
void update_default_button(WindowHandle dialog, WindowHandle focus) {
  auto d = data(dialog);
  if (!d) return;
  // Focus outside the dialog, or none, counts as code 0, which leaves the dialog's own default
  // button as the keeper.
  const LResult focus_code = focus && is_child(dialog, focus) ? dlg_code(focus) : 0;
  const WindowHandle keeper = is_push_code(focus_code) ? focus : get_dlg_item(dialog, d->default_id);
  for (WindowHandle c : controls_of(dialog)) {
    const LResult code = dlg_code(c);
    if (c == keeper) {
      // The style is sent only where it has to change, which spares the other buttons a redraw.
      // With OK as default and the focus moving to Cancel, Cancel gains the default style and OK
      // loses it; moving on to an edit field reverses both.
      if (code & DLGC_UNDEFPUSHBUTTON) send_message(c, BM_SETSTYLE, BS_DEFPUSHBUTTON, 1);
    } else if (code & DLGC_DEFPUSHBUTTON) {
      send_message(c, BM_SETSTYLE, BS_PUSHBUTTON, 1);
    }
  }
}

// The checked radio button of `control`'s group, or `control` itself.
WindowHandle checked_in_group(WindowHandle dialog, WindowHandle control) {
  // Tab and mnemonics go through here so that entering a radio group lands on the choice already
  // made. Other kinds of control come back unchanged.
  if (!(dlg_code(control) & DLGC_RADIOBUTTON)) return control;
  const auto all = controls_of(dialog);
  auto it = std::find(all.begin(), all.end(), control);
  if (it == all.end()) return control;
  std::size_t i = static_cast<std::size_t>(it - all.begin());
  std::size_t start = i;
  while (start > 0 && !(get_style(all[start]) & WS_GROUP)) --start;
  // A group runs from a control with WS_GROUP up to the next one that has it. With WS_GROUP on
  // items 2 and 5, starting from item 4 searches items 2, 3 and 4.
  for (std::size_t j = start; j < all.size(); ++j) {
    if (j != start && (get_style(all[j]) & WS_GROUP)) break;
    if (usable(all[j]) && (dlg_code(all[j]) & DLGC_RADIOBUTTON) && send_message(all[j], BM_GETCHECK, 0, 0))
      return all[j];
  }
  return control;
}

// What a press of the space bar does to a button: click it.
void press_button(WindowHandle c) {
  send_message(c, WM_KEYDOWN, VK_SPACE, 1);
  // The key-down may already have destroyed the button, so the key-up that completes the click is
  // sent only if it still exists.
  if (is_window(c)) send_message(c, WM_KEYUP, VK_SPACE, static_cast<LParam>(0xC0000001u));
}

void command(WindowHandle dialog, std::uint16_t id) {
  const WindowHandle c = get_dlg_item(dialog, id);
  // A disabled button blocks its command even from the keyboard. If no control has the id, the
  // command is still sent, with control 0, so Escape works in a dialog without a Cancel button.
  if (c && !is_window_enabled(c)) {
    beep();
    return;
  }
  send_message(dialog, WM_COMMAND, id, make_lparam(c, BN_CLICKED));
}

bool mnemonic(WindowHandle dialog, std::uint8_t ch) {
  const std::uint8_t key = static_cast<std::uint8_t>(std::toupper(ch));
  if (key == 0) return false;
  const auto all = controls_of(dialog);
  if (all.empty()) return false;
  const WindowHandle focus = get_focus();
  auto at = std::find(all.begin(), all.end(), focus);
  // The search begins after the focused control and wraps round to it last, so pressing a letter
  // shared by several controls steps through them. With five controls and the focus on index 3 the
  // order is 4, 0, 1, 2, 3.
  const std::size_t from = at == all.end() ? 0 : static_cast<std::size_t>(at - all.begin()) + 1;
  for (std::size_t k = 0; k < all.size(); ++k) {
    const WindowHandle c = all[(from + k) % all.size()];
    if (!usable(c)) continue;
    // With SS_NOPREFIX an "&" is plain text, so it must not be taken for a mnemonic.
    if (get_class_name(c) == "Static" && (get_style(c) & SS_NOPREFIX)) continue;
    if (text_mnemonic(window_text_raw(c)) != key) continue;
    const LResult code = dlg_code(c);
    if (code & DLGC_STATIC) {
      // A label or group box hands the focus to the control after it.
      auto pos = std::find(all.begin(), all.end(), c) - all.begin();
      for (std::size_t j = static_cast<std::size_t>(pos) + 1; j < all.size(); ++j) {
        if (!usable(all[j]) || (dlg_code(all[j]) & DLGC_STATIC)) continue;
        set_dialog_focus(dialog, checked_in_group(dialog, all[j]));
        return true;
      }
      // The key counts as used even if nothing after the label can take the focus.
      return true;
    }
    set_dialog_focus(dialog, c);
    // Moving the focus sends messages that may destroy the control, hence the check before it is
    // clicked.
    if ((code & DLGC_BUTTON) && is_window(c)) press_button(c);
    return true;
  }
  return false;
}

GdiHandle template_font(const DialogTemplate& t) {
  // 0 means the template asks for no font; make_dialog then sends no WM_SETFONT and has nothing to
  // delete later.
  if (!(t.style & DS_SETFONT) || t.font_points <= 0) return 0;
  // Points become pixels at 96 to the inch: 8 points give 8 × 96 / 72 = 10.67, rounded to 11. The
  // minus sign asks GDI for a character height rather than a cell height.
  return create_font(-mul_div(t.font_points, 96, 72), 0, 0, 0, FW_NORMAL, false, false, false, ANSI_CHARSET, 0, 0, 0,
                     0, t.font_face);
}

LResult dialog_class_proc(WindowHandle h, std::uint16_t m, WParam w, LParam l) { return def_dlg_proc(h, m, w, l); }

void register_dialog_class() {
  // Runs for each dialog made, so a class that is already there is left as it is.
  if (get_class_info("Dialog")) return;
  WindowClass c;
  c.name = "Dialog";
  c.style = CS_GLOBALCLASS | CS_SAVEBITS;
  c.proc = dialog_class_proc;
  c.window_extra = DLGWINDOWEXTRA;
  c.cursor = load_system_cursor(IDC_ARROW);
  register_class(c);
}

// Whether top-level window `w` is owned, at any depth, by `owner`.
bool owned_by(WindowHandle w, WindowHandle owner) {
  // The depth limit ends the walk even if the chain of owners should loop.
  for (int depth = 0; w != 0 && depth < 64; ++depth) {
    w = get_window(w, GW_OWNER);
    if (w == owner) return true;
  }
  return false;
}

// Builds the dialog hidden: the window first, then its font and controls, then WM_INITDIALOG, and
// only then is it shown if the template says so. Returns 0 if a window cannot be created or the
// dialog is destroyed while it starts.
WindowHandle make_dialog(const DialogTemplate& t, WindowHandle owner, DialogProc proc, LParam param, bool modal) {
  register_standard_controls();
  register_dialog_class();
  auto d = std::make_shared<DialogData>();
  d->proc = std::move(proc);
  d->modal = modal;
  d->base_units = get_dialog_base_units();
  const Rect px = to_pixels({t.x, t.y, t.x + t.cx, t.y + t.cy}, d->base_units);
  Point at = px.top_left();
  const bool child = (t.style & WS_CHILD) != 0;
  // A popup's position counts from the owner's client area, so it is turned into screen
  // coordinates. A child keeps parent coordinates, and DS_ABSALIGN takes the position as it is.
  if (!child && !(t.style & DS_ABSALIGN) && owner && is_window(owner)) at = client_to_screen(owner, at);
  const std::uint32_t ex = t.ex_style | ((t.style & DS_MODALFRAME) ? WS_EX_DLGMODALFRAME : 0);
  const std::string cls = t.class_name.empty() ? std::string("Dialog") : std::string(t.class_name);
  // Must be set before create_window, since data() hands it to the first message that asks for it.
  state().pending = d;
  // WS_VISIBLE is held back so that the window does not appear before it has its controls and
  // WM_INITDIALOG has run.
  const WindowHandle h = create_window(cls, t.caption, t.style & ~WS_VISIBLE, at.x, at.y, px.width(), px.height(),
                                       owner, 0, param, ex);
  // Covers a creation during which no lookup claimed the record. Clearing pending next keeps a
  // later window from claiming it.
  if (h && !state().dialogs.count(h)) state().dialogs[h] = d;
  state().pending.reset();
  if (!h) return 0;
  // The template gives the client area; the frame comes around it.
  const Rect wr = get_window_rect(h), cr = get_client_rect(h);
  // Adds the thickness of the frame. If 200 × 100 was asked for and the client area came out as
  // 194 × 75, the window grows to 206 × 125 and the client area becomes 200 × 100.
  set_window_pos(h, 0, 0, 0, px.width() + wr.width() - cr.width(), px.height() + wr.height() - cr.height(),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
  d->font = template_font(t);
  bool have_default = false;
  for (const DialogItemTemplate& item : t.items) {
    const Rect ipx = to_pixels({item.x, item.y, item.x + item.cx, item.y + item.cy}, d->base_units);
    const WindowHandle c = create_window(item.class_name, item.text, item.style | WS_CHILD, ipx.left, ipx.top,
                                         ipx.width(), ipx.height(), h, item.id, 0, item.ex_style);
    if (!c) {
      // A dialog is made whole or not at all: one failed control destroys the window and the
      // controls made so far.
      destroy_window(h);
      return 0;
    }
    // Template order is child order: each new control goes behind the ones before it.
    set_window_pos(c, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOREDRAW);
    if (d->font) send_message(c, WM_SETFONT, d->font, 0);
    // The first default push button in template order sets the default id; later ones do not
    // replace it.
    if (!have_default && (dlg_code(c) & DLGC_DEFPUSHBUTTON)) {
      d->default_id = item.id;
      have_default = true;
    }
  }
  const WindowHandle first = get_next_dlg_tab_item(h, 0, false);
  const LResult r = send_message(h, WM_INITDIALOG, first, param);
  // WM_INITDIALOG runs the program's own procedure, which may have destroyed the dialog.
  if (!is_window(h)) return 0;
  // A nonzero answer lets the dialog manager place the focus, on the checked button if the first
  // tab stop is a radio button. With 0, whatever focus the procedure chose is kept.
  if (r != 0 && first) d->focus = checked_in_group(h, first);
  // A dialog that was ended during WM_INITDIALOG is not shown.
  if ((t.style & WS_VISIBLE) && !d->ended) {
    show_window(h, SW_SHOWNORMAL);
    if (d->focus && is_window(d->focus) && get_focus() != d->focus) set_dialog_focus(h, d->focus);
  }
  return h;
}

}  // namespace

// ---- Units ----

Size get_dialog_base_units() {
  const Size s = state().base_units;
  // Both sizes must be positive to count as set; otherwise the System font is measured on each
  // call.
  return (s.cx > 0 && s.cy > 0) ? s : system_font_units();
}

void set_dialog_base_units(Size units) { state().base_units = units; }

void map_dialog_rect(WindowHandle dialog, Rect& rect) {
  auto d = data(dialog);
  rect = to_pixels(rect, d ? d->base_units : get_dialog_base_units());
}

Rect dialog_units_to_pixels(const Rect& units) { return to_pixels(units, get_dialog_base_units()); }

// ---- Making and ending ----

WindowHandle create_dialog(const DialogTemplate& tmpl, WindowHandle owner, DialogProc proc, LParam init_param) {
  return make_dialog(tmpl, owner, std::move(proc), init_param, false);
}

// Runs the dialog in its own message loop until end_dialog is called or the window is gone. Gives
// the result passed to end_dialog, -1 if the dialog could not be made, and IDCANCEL if WM_QUIT
// arrives or the window is destroyed without a result.
int dialog_box(const DialogTemplate& tmpl, WindowHandle owner, DialogProc proc, LParam init_param) {
  // The owner is the top-level window of whatever was given.
  while (owner && (get_style(owner) & WS_CHILD)) owner = get_parent(owner);
  const WindowHandle h = make_dialog(tmpl, owner, std::move(proc), init_param, true);
  if (!h) return -1;
  auto d = data(h);
  // Whatever way the loop is left (end_dialog, WM_QUIT, an exception), the windows it
  // disabled are enabled again before the dialog goes, so that activation returns to the owner.
  // Only those it disabled: one the program had disabled itself stays so.
  struct Cleanup {
    WindowHandle dialog;
    std::vector<WindowHandle> disabled;
    ~Cleanup() {
      for (WindowHandle w : disabled)
        if (is_window(w)) enable_window(w, true);
      if (is_window(dialog)) destroy_window(dialog);
    }
  } cleanup{h, {}};
  if (get_style(h) & DS_SYSMODAL) {
    // A system-modal dialog holds every other top-level window, not only its owner; windows
    // the dialog itself owns (made while it started) stay usable.
    enum_windows([&](WindowHandle w) {
      // Windows are only collected during the enumeration and disabled after it. One that is
      // already disabled is not listed, so Cleanup will not enable it.
      if (w != h && !owned_by(w, h) && is_window_enabled(w)) cleanup.disabled.push_back(w);
      return true;
    });
  } else if (owner != 0 && is_window_enabled(owner)) {
    cleanup.disabled.push_back(owner);
  }
  for (WindowHandle w : cleanup.disabled)
    if (is_window(w)) enable_window(w, false);
  // If WM_INITDIALOG already ended the dialog, neither the showing nor the loop runs, and the
  // result is returned at once.
  if (!d->ended) {
    show_window(h, SW_SHOWNORMAL);
    if (d->focus && is_window(d->focus) && get_focus() != d->focus) set_dialog_focus(h, d->focus);
  }
  const bool idle_messages = !(get_style(h) & DS_NOIDLEMSG);
  while (!d->ended && is_window(h)) {
    Message m;
    if (!peek_message(m, 0, 0, 0, PM_REMOVE)) {
      // The owner hears of idleness each time the queue is found empty, before the wait for the
      // next message.
      if (owner && idle_messages) send_message(owner, WM_ENTERIDLE, MSGF_DIALOGBOX, h);
      // The owner's answer to WM_ENTERIDLE may have ended the dialog; without this check
      // get_message could wait for a message that never comes.
      if (d->ended || !is_window(h)) break;
      if (!get_message(m)) {
        // WM_QUIT is posted again because this loop has taken it from the queue, and the loop
        // outside must see it too.
        post_quit_message(static_cast<int>(m.wparam));
        return IDCANCEL;
      }
    } else if (m.message == WM_QUIT) {
      post_quit_message(static_cast<int>(m.wparam));
      return IDCANCEL;
    }
    // Calls a copy of the filter, so the filter may replace or clear itself while it runs.
    if (const ModalMessageFilter filter = state().modal_filter; filter && filter(h, m)) continue;
    if (!is_dialog_message(h, m)) {
      translate_message(m);
      dispatch_message(m);
    }
  }
  return d->ended ? d->result : IDCANCEL;
}

void set_modal_message_filter(ModalMessageFilter filter) { state().modal_filter = std::move(filter); }

// Only marks the dialog as ended. For a modal one the loop in dialog_box notices and destroys the
// window; a modeless one is hidden and remains until its owner destroys it. A second call replaces
// the result.
bool end_dialog(WindowHandle dialog, int result) {
  auto d = data(dialog);
  if (!d) return false;
  d->ended = true;
  d->result = result;
  if (!d->modal) show_window(dialog, SW_HIDE);
  return true;
}

std::optional<int> dialog_result(WindowHandle dialog) {
  auto d = data(dialog);
  if (!d || !d->ended) return std::nullopt;
  return d->result;
}

// Looks in the map directly, since data() could claim the pending record for the handle asked
// about.
bool is_dialog(WindowHandle hwnd) { return state().dialogs.count(hwnd) != 0; }

// The program's procedure sees a message first: a nonzero answer is final, and 0 lets the standard
// handling below run, then def_window_proc for what is left.
LResult def_dlg_proc(WindowHandle h, std::uint16_t m, WParam w, LParam l) {
  auto d = data(h);
  // WM_NCDESTROY is kept from the procedure, so no answer of its can skip the clean-up of the font
  // and the record below.
  if (d && d->proc && m != WM_NCDESTROY) {
    const DialogProc proc = d->proc;  // the procedure may destroy the dialog
    if (LResult r = proc(h, m, w, l); r != 0) return r;
    if (!is_window(h)) return 0;
  }
  switch (m) {
    case WM_ERASEBKGND: {
      const auto dc = static_cast<DcHandle>(w);
      // The reply is the brush for the background, which lets the program colour the dialog; 0
      // means white.
      LResult b = send_message(h, WM_CTLCOLOR, dc, make_lparam(h, CTLCOLOR_DLG));
      const Rect r = get_client_rect(h);
      fill_rect(dc, r, b ? static_cast<GdiHandle>(b) : get_stock_object(WHITE_BRUSH));
      return 1;
    }
    case WM_ACTIVATE:
      if (!d) break;
      // Losing activation records which control had the focus, and gaining it puts the focus back
      // there, or on the first tab stop if that control no longer exists.
      if (w == WA_INACTIVE) {
        const WindowHandle f = get_focus();
        if (f && is_child(h, f)) d->focus = f;
      } else if (hiword(l) == 0) {
        WindowHandle f = d->focus;
        if (!f || !is_window(f) || !is_child(h, f)) f = get_next_dlg_tab_item(h, 0, false);
        if (f) set_dialog_focus(h, f);
        else set_focus(h);
      }
      return 0;
    case WM_SETFOCUS:
      if (d) {
        WindowHandle f = d->focus;
        if (!f || !is_window(f) || !is_child(h, f)) f = get_next_dlg_tab_item(h, 0, false);
        if (f && is_window_visible(h)) set_dialog_focus(h, f);
      }
      return 0;
    case WM_CLOSE: {
      // Closing is cancelling, if the dialog can be cancelled.
      const WindowHandle cancel = get_dlg_item(h, IDCANCEL);
      if (cancel && !is_window_enabled(cancel)) {
        beep();
        return 0;
      }
      // The command goes out even if there is no Cancel control. What it does is up to the
      // procedure: nothing here ends the dialog.
      send_message(h, WM_COMMAND, IDCANCEL, make_lparam(cancel, BN_CLICKED));
      return 0;
    }
    case DM_GETDEFID:
      // The id is in the low word and DC_HASDEFID in the high one, so that a caller can tell an
      // answer from the plain 0 that means no default.
      if (d && d->default_id) return make_lparam(d->default_id, DC_HASDEFID);
      return 0;
    case DM_SETDEFID:
      if (!d) return 0;
      d->default_id = w;
      update_default_button(h, get_focus());
      return 1;
    case WM_NEXTDLGCTL: {
      WindowHandle target = 0;
      // With a nonzero lParam, wParam is the handle of the control to go to; otherwise it is a
      // direction, nonzero for backwards.
      if (l != 0) target = w;
      else target = get_next_dlg_tab_item(h, get_focus(), w != 0);
      if (target && is_child(h, target)) set_dialog_focus(h, target);
      return 0;
    }
    case WM_NCDESTROY: {
      if (d && d->font) delete_object(d->font);
      state().dialogs.erase(h);
      break;
    }
    default: break;
  }
  return def_window_proc(h, m, w, l);
}

// ---- Keyboard ----

WindowHandle get_next_dlg_tab_item(WindowHandle dialog, WindowHandle control, bool previous) {
  const auto all = controls_of(dialog);
  if (all.empty()) return 0;
  const auto n = static_cast<long>(all.size());
  auto it = std::find(all.begin(), all.end(), control);
  // A control not in the list, such as 0, starts the walk just outside it, so the first step lands
  // on index 0 going forward or on the last index going back.
  long i = it == all.end() ? (previous ? 0 : n - 1) : static_cast<long>(it - all.begin());
  for (long k = 1; k <= n; ++k) {
    // % can give a negative result, so n is added before a second %: from index 0 of 4 going back,
    // -1 becomes 3. As k reaches n, the starting control is tried last and is returned if it is
    // the only tab stop.
    const long j = ((i + (previous ? -k : k)) % n + n) % n;
    if (usable(all[j]) && (get_style(all[j]) & WS_TABSTOP)) return all[j];
  }
  return 0;
}

WindowHandle get_next_dlg_group_item(WindowHandle dialog, WindowHandle control, bool previous) {
  const auto all = controls_of(dialog);
  auto it = std::find(all.begin(), all.end(), control);
  if (it == all.end()) return 0;
  const std::size_t i = static_cast<std::size_t>(it - all.begin());
  std::size_t start = i;
  while (start > 0 && !(get_style(all[start]) & WS_GROUP)) --start;
  std::size_t end = i + 1;
  while (end < all.size() && !(get_style(all[end]) & WS_GROUP)) ++end;
  const auto n = static_cast<long>(end - start);
  // Stops before n, so the control itself is not tried; it is returned below when no other member
  // of its group is usable.
  for (long k = 1; k < n; ++k) {
    const long off = ((static_cast<long>(i - start) + (previous ? -k : k)) % n + n) % n;
    const WindowHandle c = all[start + static_cast<std::size_t>(off)];
    if (usable(c)) return c;
  }
  return control;
}

void set_dialog_focus(WindowHandle dialog, WindowHandle control) {
  auto d = data(dialog);
  if (d) d->focus = control;
  // The control is remembered even for a hidden dialog, but focus messages wait until the window
  // can be seen.
  if (!is_window_visible(dialog)) return;  // it gets the focus when the dialog is shown
  set_focus(control);
  if (!is_window(control)) return;
  // Selects an edit field's whole text, up to position 32767, so that typing replaces it.
  if (dlg_code(control) & DLGC_HASSETSEL) send_message(control, EM_SETSEL, 0, make_lparam(0, 0x7FFF));
  update_default_button(dialog, control);
}

// True means the message has been dealt with, by keyboard handling or by being dispatched here,
// and the caller must not dispatch it again. False is for messages to windows outside the dialog.
bool is_dialog_message(WindowHandle dialog, const Message& msg) {
  if (!is_window(dialog) || msg.hwnd == 0 || (msg.hwnd != dialog && !is_child(dialog, msg.hwnd))) return false;
  const WindowHandle before = get_focus();
  const bool shift = get_key_state(VK_SHIFT) < 0;
  switch (msg.message) {
    case WM_KEYDOWN: {
      // The control gets the message itself to look at, so it can claim this one key and not only
      // a whole class of keys.
      const LResult code = dlg_code(msg.hwnd, &msg);
      const WindowHandle ctl = msg.hwnd == dialog ? 0 : msg.hwnd;
      switch (msg.wparam) {
        case VK_TAB:
          if (code & (DLGC_WANTTAB | DLGC_WANTMESSAGE)) break;
          if (WindowHandle next = get_next_dlg_tab_item(dialog, ctl, shift))
            set_dialog_focus(dialog, checked_in_group(dialog, next));
          return true;
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN: {
          if (code & (DLGC_WANTARROWS | DLGC_WANTMESSAGE)) break;
          if (!ctl) return true;
          const bool back = msg.wparam == VK_LEFT || msg.wparam == VK_UP;
          const WindowHandle next = get_next_dlg_group_item(dialog, ctl, back);
          if (next && next != ctl) {
            set_dialog_focus(dialog, next);
            // Arrow keys move the choice in a radio group, not only the focus, so the button
            // reached is also clicked.
            if (is_window(next) && (dlg_code(next) & DLGC_RADIOBUTTON)) press_button(next);
          }
          return true;
        }
        case VK_RETURN: {
          if (code & DLGC_WANTMESSAGE) break;
          // Enter on a focused push button presses that button; on anything else it goes to the
          // dialog's default id, or IDOK if there is none.
          if (ctl && is_push_code(code)) {
            command(dialog, get_dlg_ctrl_id(ctl));
            return true;
          }
          const LResult def = send_message(dialog, DM_GETDEFID, 0, 0);
          command(dialog, hiword(def) == DC_HASDEFID ? loword(def) : static_cast<std::uint16_t>(IDOK));
          return true;
        }
        case VK_ESCAPE:
          if (code & DLGC_WANTMESSAGE) break;
          command(dialog, IDCANCEL);
          return true;
        default: break;
      }
      break;
    }
    case WM_CHAR: {
      const LResult code = dlg_code(msg.hwnd, &msg);
      // A plain letter works as a mnemonic only if the control does not want characters, so typing
      // in an edit field stays typing. Space and control characters are left out.
      if (!(code & (DLGC_WANTCHARS | DLGC_WANTMESSAGE)) && msg.wparam > 0x20 && mnemonic(dialog, static_cast<std::uint8_t>(msg.wparam)))
        return true;
      break;
    }
    case WM_SYSCHAR:
      // Asks no control for leave, so a mnemonic typed with Alt works even from a field that takes
      // characters.
      if (mnemonic(dialog, static_cast<std::uint8_t>(msg.wparam))) return true;
      break;
    default: break;
  }
  translate_message(msg);
  dispatch_message(msg);
  // A click may have moved the focus to or from a push button.
  const WindowHandle after = get_focus();
  if (after != before && is_window(dialog)) {
    // Recording the new focus here lets a later activation return to the control the user clicked.
    if (auto d = data(dialog); d && after && is_child(dialog, after)) d->focus = after;
    update_default_button(dialog, after);
  }
  return true;
}

// ---- Items ----

LResult send_dlg_item_message(WindowHandle dialog, std::uint16_t id, std::uint16_t message, WParam wparam,
                              LParam lparam) {
  const WindowHandle c = get_dlg_item(dialog, id);
  return c ? send_message(c, message, wparam, lparam) : 0;
}

bool set_dlg_item_text(WindowHandle dialog, std::uint16_t id, std::string_view text) {
  const WindowHandle c = get_dlg_item(dialog, id);
  return c && set_window_text(c, text);
}

std::string get_dlg_item_text(WindowHandle dialog, std::uint16_t id) {
  const WindowHandle c = get_dlg_item(dialog, id);
  return c ? get_window_text(c) : std::string();
}

bool set_dlg_item_int(WindowHandle dialog, std::uint16_t id, int value, bool is_signed) {
  // Values are cut to 16 bits first: 65535 written as signed shows "-1", and -1 written as
  // unsigned shows "65535".
  const long v = is_signed ? static_cast<std::int16_t>(value) : static_cast<std::uint16_t>(value);
  return set_dlg_item_text(dialog, id, std::to_string(v));
}

std::optional<int> get_dlg_item_int(WindowHandle dialog, std::uint16_t id, bool is_signed) {
  const WindowHandle c = get_dlg_item(dialog, id);
  if (!c) return std::nullopt;
  const std::string text = get_window_text(c);
  std::size_t a = text.find_first_not_of(' ');
  std::size_t b = text.find_last_not_of(' ');
  if (a == std::string::npos) return std::nullopt;
  std::string_view s(text.data() + a, b - a + 1);
  if (!is_signed && !s.empty() && s[0] == '-') return std::nullopt;
  // from_chars does not accept a leading plus sign, so it is removed here.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The number must fill the rest of the text: "12a" gives no value rather than 12.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  // Keeps to the 16-bit range that set_dlg_item_int writes, so 40000 is accepted as unsigned and
  // refused as signed.
  if (is_signed ? (v < -32768 || v > 32767) : (v < 0 || v > 65535)) return std::nullopt;
  return static_cast<int>(v);
}

bool check_dlg_button(WindowHandle dialog, std::uint16_t id, int check) {
  const WindowHandle c = get_dlg_item(dialog, id);
  if (!c) return false;
  send_message(c, BM_SETCHECK, static_cast<WParam>(check), 0);
  return true;
}

// Sets the one button and clears the others with ids from first to last. If check lies outside
// that range, all of them are cleared. False means no control had an id in the range.
bool check_radio_button(WindowHandle dialog, std::uint16_t first, std::uint16_t last, std::uint16_t check) {
  bool any = false;
  for (WindowHandle c : controls_of(dialog)) {
    const std::uint16_t id = get_dlg_ctrl_id(c);
    if (id < first || id > last) continue;
    send_message(c, BM_SETCHECK, id == check ? 1 : 0, 0);
    any = true;
  }
  return any;
}

int is_dlg_button_checked(WindowHandle dialog, std::uint16_t id) {
  // A missing control also gives 0, the same as an unchecked button.
  return static_cast<int>(send_dlg_item_message(dialog, id, BM_GETCHECK, 0, 0));
}

bool enable_dlg_item(WindowHandle dialog, std::uint16_t id, bool enable) {
  const WindowHandle c = get_dlg_item(dialog, id);
  if (!c) return false;
  enable_window(c, enable);
  return true;
}

bool show_dlg_item(WindowHandle dialog, std::uint16_t id, bool show) {
  const WindowHandle c = get_dlg_item(dialog, id);
  if (!c) return false;
  // SW_SHOWNA shows the control without activating it, so the focus stays where it is.
  show_window(c, show ? SW_SHOWNA : SW_HIDE);
  return true;
}

void reset_dialog_state() {
  // Drops the records, the base units and the filter, but destroys no window.
  state() = DialogState{};
}

}  // namespace z5::platform
