// The common message routine of the format windows: what each message to a window of the
// table does (its slot opened and closed, painting, keys and clicks handed to the window's own
// routine, field entry asked for its events). The table itself is in window_table.cpp.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/support/messages.h"
#include "lang/proc/menu_field_commands.h"
#include "platform/gfx/gdi.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "shell/app/dispatcher.h"
#include "shell/app/message_filter.h"
#include "shell/app/window_table.h"
#include "shell/app/window_table_internal.h"
#include "shell/windows/window_paint.h"

namespace z5::shell {

namespace pf = z5::platform;

using namespace table_detail;

// ---- The common message routine of the format windows ----

namespace {

// Collects the direct children in sibling order, topmost first. It stops at kChildWindowListMax,
// and children past that limit are not seen by button_state or child_under.
std::vector<pf::WindowHandle> children_of(pf::WindowHandle window) {
  std::vector<pf::WindowHandle> out;
  for (pf::WindowHandle c = pf::get_window(window, pf::GW_CHILD); c != 0 && out.size() < kChildWindowListMax;
       c = pf::get_window(c, pf::GW_HWNDNEXT))
    out.push_back(c);
  return out;
}

bool data_entry_running() {
  // Without the hook no data entry is taken to be running, which makes press_default do nothing in
  // user windows.
  auto& f = state().hooks.data_entry_running;
  return f && f();
}

// Buttons in user windows have identifiers of their own, which the hook translates to the codes
// compared here, such as OK and Cancel. In the program's own windows the identifier is already the
// code.
std::uint16_t button_code(int s, std::uint16_t id) {
  if (!is_user_window(s)) return id;
  auto& f = state().hooks.object_button_code;
  return f ? f(s, id) : id;
}

// Builds the record from the slot, so the handler gets the window, its slot and the message values
// together. The caller's copy is the one a handler writes its answer into.
EventRecord record_of(int s, std::uint16_t message, pf::WParam wparam, pf::LParam lparam) {
  EventRecord rec;
  rec.window = slot_at(s).window;
  rec.message = message;
  rec.wparam = wparam;
  rec.set_lparam(lparam);
  rec.slot = static_cast<std::uint16_t>(s);
  return rec;
}

void pass_key_on(int s, pf::WParam key) {
  EventRecord rec = record_of(s, pf::WM_KEYDOWN, key, 0);
  dispatch_window_event(slot_at(s).number, EventKind::message, rec);
}

// OK or Cancel as the default button, then pressed.
void press_default(int s, std::uint16_t button) {
  // In a user window OK and Cancel mean something during data entry alone, so outside it the key
  // is swallowed.
  if (is_user_window(s) && !data_entry_running()) return;
  const pf::WindowHandle window = slot_at(s).window;
  if (const pf::WindowHandle b = pf::get_dlg_item(window, button)) pf::send_message(b, kMsgDefaultButton, 1, 0);
  // The command is posted even when the window has no such button, so Enter and Escape work there
  // too. Its lparam of 0 reads as no control and code 0, which control_notification takes as a
  // press.
  pf::post_message(window, pf::WM_COMMAND, button, 0);
}

// Handles Tab, Enter, Escape and the arrows for the whole window. A user window takes the first
// three even when the focus is elsewhere; the program's own windows need the focus inside them.
void window_key(int s, pf::WParam key) {
  const pf::WindowHandle window = slot_at(s).window;
  const pf::WindowHandle focus = pf::get_focus();
  const bool inside = focus != 0 && (focus == window || pf::is_child(window, focus));
  const bool user = is_user_window(s);
  if (!inside && !user) return;
  const bool shift = pf::get_key_state(pf::VK_SHIFT) < 0;
  const int kind = (focus != 0 && focus != window) ? control_kind_of_window(focus) : kKindOther;
  switch (key) {
    case pf::VK_TAB:
      // Event 3 is asked for with reason 4 for Tab and 5 for Shift+Tab.
      request(3, static_cast<std::uint16_t>(4 + (shift ? 1 : 0)));
      return;
    case pf::VK_RETURN:
      // Enter has to make a new line here, so it is sent on as a character. With Shift it falls
      // through and presses OK.
      if (kind == kKindMultiLineEdit && !shift) {
        pf::send_message(focus, pf::WM_CHAR, '\r', 1);
        return;
      }
      // Enter on a list counts as choosing the line, like a double click. Field entry is run at
      // once with the request filled in here; reason 6, the one OK uses, ends data entry in a user
      // window, and 1 serves otherwise.
      if (kind == kKindList && !shift) {
        auto& r = state().request;
        r.event_code = 5;
        r.reason = (user && data_entry_running()) ? 6 : 1;
        r.field = current_field();
        run_field_entry();
        return;
      }
      // A procedure may have taken Enter and Escape from the user windows' OK and Cancel.
      if (!user || proc::enter_escape_keys_enabled()) press_default(s, kOkButton);
      return;
    case pf::VK_ESCAPE:
      if (!user || proc::enter_escape_keys_enabled()) press_default(s, kCancelButton);
      return;
    case pf::VK_UP: case pf::VK_LEFT: case pf::VK_DOWN: case pf::VK_RIGHT:
      if (kind == kKindRadioButton) {
        const ButtonState b = button_state(window, pf::get_dlg_ctrl_id(focus));
        if (b.buttons.empty()) return;
        const auto at = std::find(b.buttons.begin(), b.buttons.end(), pf::get_dlg_ctrl_id(focus)) - b.buttons.begin();
        const auto n = static_cast<std::ptrdiff_t>(b.buttons.size());
        const bool back = key == pf::VK_UP || key == pf::VK_LEFT;
        // Steps through the group and wraps at both ends. With three buttons, back from index 0
        // gives (0 + 2) % 3 = 2 and forward from 2 gives 3 % 3 = 0. Adding n - 1 avoids a negative
        // remainder.
        const std::uint16_t to = b.buttons[static_cast<std::size_t>((at + (back ? n - 1 : 1)) % n)];
        // Posted as a command with code 0, so the move takes the same path as a click on that
        // button.
        pf::post_message(window, pf::WM_COMMAND, to, pf::make_lparam(pf::get_dlg_item(window, to), 0));
        return;
      }
      break;
    default:
      break;
  }
  // What is left goes to the window's own routine, but not when a control has the focus, since the
  // control deals with its own keys.
  if (focus == window && !user) pass_key_on(s, key);
}

void control_notification(int s, pf::WParam wparam, pf::LParam lparam) {
  const pf::WindowHandle window = slot_at(s).window;
  // The low word of lparam is the control and the high word its notification code. A control of 0
  // means that the command was posted by the program.
  const auto control = static_cast<pf::WindowHandle>(pf::loword(lparam));
  const std::uint16_t code = pf::hiword(lparam);
  const int kind = control ? control_kind_of_window(control) : kKindOther;
  auto& r = state().request;
  auto notify = [&] {
    EventRecord rec = record_of(s, pf::WM_COMMAND, wparam, lparam);
    dispatch_window_event(slot_at(s).number, EventKind::control, rec);
  };
  if (kind == kKindList) {
    // Code 1 asks for event 4 and code 2 for event 5; the list's other codes go to the window's
    // own routine.
    if (code == 1 || code == 2) {
      r.field = current_field();
      request(code == 1 ? 4 : 5, 1);
    } else {
      notify();
    }
    return;
  }
  if (code != 0) {
    if (code == 5)
      request(5, 1);
    else
      notify();
    return;
  }
  // From here the code is 0, a press. The translated identifier is compared, so that OK and Cancel
  // in a user window are recognised too.
  const std::uint16_t id = button_code(s, wparam);
  if (id == kOkButton || id == kCancelButton) {
    request(3, id == kOkButton ? 6 : 7);
    return;
  }
  if (kind == kKindRadioButton) {
    // The current field moves to the pressed button before the request below is made. The button
    // is then checked and the rest of its group cleared.
    set_current_field(id);
    const ButtonState b = button_state(window, id);
    if (b.in_radio_group) pf::check_radio_button(window, b.first, b.last, id);
  } else if (kind == kKindCheckBox) {
    // The check is flipped before the event is asked for, so whoever handles the event finds the
    // new state.
    pf::send_message(control, pf::BM_SETCHECK, pf::send_message(control, pf::BM_GETCHECK, 0, 0) ? 0 : 1, 0);
  }
  r.field = current_field();
  request(4, 1);
}

// A group box only frames the buttons inside it: like a hidden control, it lets a click
// through to the control under it.
bool takes_clicks(pf::WindowHandle c) {
  if (!pf::is_window_visible(c) || !pf::is_window_enabled(c)) return false;
  // The class name is compared in capitals because Windows does not distinguish case in class
  // names. The low four bits of the style hold the button type.
  std::string cls = pf::get_class_name(c);
  for (char& ch : cls) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return !(cls == "BUTTON" && (pf::get_style(c) & 0x0F) == pf::BS_GROUPBOX);
}

pf::WindowHandle child_under(pf::WindowHandle window, pf::Point p) {
  pf::WindowHandle child = pf::child_window_from_point(window, p);
  // 0 means that the point is outside the window, and the window itself that no child lies there.
  // Both are final answers.
  if (child == 0 || child == window) return child;
  if (takes_clicks(child)) return child;
  // Hidden and disabled children let the next visible one under the point have it.
  const pf::Point screen = pf::client_to_screen(window, p);
  for (pf::WindowHandle c : children_of(window))
    if (takes_clicks(c) && pf::get_window_rect(c).contains(screen)) return c;
  return window;
}

// Sorts a click into one on the background, on OK or Cancel, or on another control. Most of them
// become event 3 with the target coded in the reason, so that the field being left is dealt with
// before the click takes effect.
void window_click(int s, std::uint16_t message, pf::Point p) {
  auto& st = state();
  const pf::WindowHandle window = slot_at(s).window;
  st.clicked_slot = 0;
  const pf::WindowHandle child = child_under(window, p);
  if (child == 0) return;
  if (child == window) {
    if (is_user_window(s)) {
      auto& f = st.hooks.window_at_point;
      const std::uint16_t field = f ? f(s, p) : 0;
      // Field 12 gives reason 3012 for a single click and 4012 for a double one. A point over no
      // field asks for nothing.
      if (field != 0) request(3, static_cast<std::uint16_t>((message == pf::WM_LBUTTONDBLCLK ? 4000 : 3000) + field));
    } else {
      EventRecord rec = record_of(s, message, 0, pf::point_to_lparam(p));
      dispatch_window_event(slot_at(s).number, EventKind::message, rec);
    }
    return;
  }
  const std::uint16_t raw = pf::get_dlg_ctrl_id(child);
  // Controls numbered 256 to 699 do not react to clicks here.
  if (!(raw < 256 || raw >= 700)) return;
  const std::uint16_t id = button_code(s, raw);
  if (id == kOkButton || id == kCancelButton) {
    if (auto& f = st.hooks.set_capture_window) f(child); else pf::set_capture(child);
    // If the mouse button is already up again, no release will come for the control to see, so the
    // press is posted directly. Otherwise the button gets the click and follows the mouse itself.
    if (pf::get_key_state(pf::VK_LBUTTON) >= 0)
      pf::post_message(window, pf::WM_COMMAND, id, pf::make_lparam(child, 0));
    else
      pf::send_message(child, pf::WM_LBUTTONDOWN, 0, pf::make_lparam(5, 5));
    return;
  }
  const bool radio = control_kind_of_window(child) == kKindRadioButton;
  if (!radio || button_state(window, raw).checked != raw) {
    // The control and the point are kept with the request, since the click itself is not passed to
    // the control here. Control 20 gives reason 2020.
    st.clicked_child = child;
    st.click_point = p;
    request(3, static_cast<std::uint16_t>(2000 + raw));
    return;
  }
  // A radio button that is already checked changes nothing, so it gets a complete click without a
  // request. The point (5, 5) is measured inside the button itself.
  pf::send_message(child, pf::WM_LBUTTONDOWN, 0, pf::make_lparam(5, 5));
  pf::send_message(child, pf::WM_LBUTTONUP, 0, pf::make_lparam(5, 5));
}

void replay_click(int s) {
  auto& st = state();
  auto& t = st.table;
  // A click recorded for another slot, or none at all, makes this a no-op; on_click_elsewhere and
  // window_click set or clear the slot.
  if (st.clicked_slot != s) return;
  bool replay;
  if (is_user_window(s)) {
    auto& f = st.hooks.replay_allowed;
    replay = !f || f(s);
  } else {
    replay = is_side(s) || (is_side(t.current) && is_side(s) && slot_at(s).owner == slot_at(t.current).owner);
  }
  activate_window_slot(s);
  const pf::WindowHandle window = slot_at(s).window;
  if (replay) {
    // The click comes back through the window's ordinary message path and ends in window_click.
    // The window may have changed since, so a point now outside its client area is dropped.
    if (pf::get_client_rect(window).contains(st.click_point))
      pf::send_message(window, pf::WM_LBUTTONDOWN, 0, pf::point_to_lparam(st.click_point));
    return;
  }
  // When the click is not repeated, the window takes the focus back to its current field: event
  // 12, with 1000 added to the field number.
  st.refocus = s;
  st.click_went_to_field_entry = true;
  if (slot_at(s).open) request(12, static_cast<std::uint16_t>(1000 + current_field()));
}

}  // namespace

// Finds the group around a control. A child with the group style starts a new group, so for
// children A (group), B, C (group), D, asking for B gives A and B, and asking for D gives C and D.
// Other kinds of control in the group are not listed.
ButtonState button_state(pf::WindowHandle window, std::uint16_t id) {
  ButtonState out;
  std::vector<pf::WindowHandle> group;
  bool found = false;
  for (pf::WindowHandle c : children_of(window)) {
    if (pf::get_style(c) & pf::WS_GROUP) {
      // The wanted control was in the group just finished, so the collected children are the
      // answer.
      if (found) break;
      group.clear();
    }
    group.push_back(c);
    if (pf::get_dlg_ctrl_id(c) == id) found = true;
  }
  // No child has this identifier: the result is the empty state, which callers recognise by its
  // empty button list or by in_radio_group.
  if (!found) {
    support::beep();
    return out;
  }
  for (pf::WindowHandle c : group) {
    if (control_kind_of_window(c) != kKindRadioButton) continue;
    const std::uint16_t cid = pf::get_dlg_ctrl_id(c);
    out.buttons.push_back(cid);
    if (pf::send_message(c, pf::BM_GETCHECK, 0, 0)) out.checked = cid;
  }
  out.in_radio_group = !out.buttons.empty() &&
                       std::find(out.buttons.begin(), out.buttons.end(), id) != out.buttons.end();
  if (!out.buttons.empty()) {
    out.first = out.buttons.front();
    out.last = out.buttons.back();
  }
  return out;
}

void post_window_message(std::uint16_t id, std::uint16_t lparam_high, const EventRecord& record) {
  // The low word stays 0, so the receiver sees a command without a control, and lparam_high stands
  // where the notification code goes.
  pf::post_message(record.window, pf::WM_COMMAND, id, pf::make_lparam(0, lparam_high));
}

namespace {

// One message to a window of the table, with what its handlers share.
struct WindowMessage {
  pf::WindowHandle window;
  std::uint16_t message;
  pf::WParam wparam;
  pf::LParam lparam;
  int slot;
  bool open;  // as the slot stood when the message came

  // Hands the message to the window's own routine; its answer.
  std::uint16_t pass_on(EventKind kind = EventKind::message) const {
    std::uint16_t answer = 0;
    event_to(slot, kind, message, wparam, lparam, &answer);
    return answer;
  }
  // Asks for the field-entry events, while the window is open.
  void open_request(std::uint16_t event_code, std::uint16_t reason) const {
    if (open) request(event_code, reason);
  }
};

pf::LResult on_destroy(const WindowMessage& m) {
  free_window_data(m.window);
  return 1;
}

pf::LResult on_move_or_enable(const WindowMessage& m) {
  if (m.message == pf::WM_MOVE && is_user_window(m.slot) && slot_at(m.slot).cascade_place != 0) {
    const pf::Rect r = rect_in_main_client(m.window);
    const pf::Point p = pf::lparam_to_point(m.lparam);
    if (std::abs((r.left - p.x) + (r.top - p.y)) >= 10) free_cascade_place(m.slot);
  }
  if (m.open) m.pass_on();
  return 0;
}

pf::LResult on_size(const WindowMessage& m) { return m.open ? m.pass_on() != 0 : 0; }

pf::LResult on_activate(const WindowMessage&) { return 1; }

// Focus, scrolling, the mouse's moves, the editing commands and the program's own messages
// that only the window's routine acts on.
pf::LResult on_passed_on(const WindowMessage& m) {
  if (m.open) m.pass_on();
  return 1;
}

pf::LResult on_paint(const WindowMessage& m) {
  // The painter is made even for a window that is not open, because an area left unpainted would
  // bring the message again. The shared values hold its device context, so they are of use just
  // while it exists.
  pf::Painter painter(m.window);
  paint_values() = PaintValues{painter.dc(), painter.paint().paint};
  if (m.open) m.pass_on(EventKind::paint);
  return 1;
}

pf::LResult on_close(const WindowMessage& m) {
  close_window_slot(m.slot);
  return 1;
}

pf::LResult on_erase_background(const WindowMessage& m) {
  // The brush belongs to this call and has to be deleted after the fill, or each erase would use
  // up another one.
  const pf::GdiHandle brush = pf::create_solid_brush(pf::get_sys_color(pf::COLOR_WINDOW));
  pf::fill_rect(static_cast<std::uint16_t>(m.wparam), pf::get_client_rect(m.window), brush);
  pf::delete_object(brush);
  return 1;
}

pf::LResult on_control_colour(const WindowMessage& m) {
  // The high word is the type of control. From 5 up, scroll bars and static texts, the answer is 0
  // and no colour is set.
  if (!m.open || pf::hiword(m.lparam) >= 5) return 0;
  const auto control = static_cast<pf::WindowHandle>(pf::loword(m.lparam));
  const std::uint16_t id = pf::get_dlg_ctrl_id(control);
  int colour = 2;
  if (id < 990) {
    EventRecord rec;
    rec.window = m.window;
    // The record carries the control's identifier in place of the message number, so the window's
    // routine can tell which control is asking.
    rec.message = id;
    rec.wparam = m.wparam;
    rec.set_lparam(m.lparam);
    rec.slot = static_cast<std::uint16_t>(m.slot);
    dispatch_window_event(slot_at(m.slot).number, EventKind::control_colour, rec);
    colour = static_cast<std::int16_t>(rec.answer);
  }
  const auto dc = static_cast<std::uint16_t>(m.wparam);
  auto& program_colour = dispatcher_hooks().program_colour;
  // A colour below 1 means the system's text colour, which also serves when no hook supplies the
  // program's colours. Controls numbered 990 and up are not asked about and use colour 2.
  pf::set_text_color(dc, colour < 1 || !program_colour ? pf::get_sys_color(pf::COLOR_WINDOWTEXT)
                                                        : program_colour(colour));
  pf::set_bk_color(dc, pf::get_sys_color(pf::COLOR_WINDOW));
  return static_cast<pf::LResult>(pf::get_stock_object(pf::WHITE_BRUSH));
}

pf::LResult on_set_cursor(const WindowMessage& m) {
  // Applies over the window's own client area. Over a control or the frame the answer is 0, as for
  // messages the switch does not know.
  if (m.wparam == m.window && pf::loword(m.lparam) == pf::HTCLIENT) {
    support::set_cursor_kind(11);
    return 1;
  }
  return 0;
}

pf::LResult on_min_max_info(const WindowMessage& m) {
  if (auto* info = pf::lparam_pointer<pf::MinMaxInfo>(m.lparam)) limit_maximised_size(*info);
  return 1;
}

pf::LResult on_key_down(const WindowMessage& m) {
  if (m.open) window_key(m.slot, m.wparam);
  return 1;
}

pf::LResult on_char(const WindowMessage& m) {
  // Characters are passed on when the window itself has the focus and not one of its controls.
  if (m.open && pf::get_focus() == m.window) m.pass_on();
  return 1;
}

pf::LResult on_command(const WindowMessage& m) {
  if (m.open) control_notification(m.slot, m.wparam, m.lparam);
  return 1;
}

pf::LResult on_system_command(const WindowMessage& m) {
  // The system uses the low four bits of the command itself, so they are masked off before the
  // comparison.
  if ((m.wparam & 0xFFF0) != pf::SC_CLOSE || !m.open) return 0;
  if (slot_at(m.slot).number == kReportWindow) {
    m.pass_on();
    return 1;
  }
  if (is_user_window(m.slot)) {
    // A user window is not closed directly. The message becomes event 3 with reason 10, so field
    // entry deals with the closing.
    pf::send_message(m.window, kMsgUserClose, 0, 0);
    return 1;
  }
  return 0;
}

pf::LResult on_left_button(const WindowMessage& m) {
  if (m.open) window_click(m.slot, m.message, pf::lparam_to_point(m.lparam));
  return 1;
}

pf::LResult on_focus_field(const WindowMessage& m) {
  auto& st = state();
  // A window that is not current just remembers the field in its slot. In the current one a move
  // to field 7 asks for reason 1007, and a move to the field already current does nothing.
  if (st.table.current != m.slot) {
    slot_at(m.slot).saved_field = m.wparam;
  } else if (m.open && m.wparam != current_field()) {
    st.request.field = m.wparam;
    request(3, static_cast<std::uint16_t>(1000 + m.wparam));
  }
  return 1;
}

pf::LResult on_idle(const WindowMessage& m) {
  if (m.open) m.pass_on(EventKind::idle);
  return 1;
}

pf::LResult on_dde_field_entry(const WindowMessage& m) {
  // The field is stored before the request, because the handling of reason 8 may run inside it.
  state().request.channel_field = m.wparam;
  m.open_request(3, 8);
  return 1;
}

pf::LResult on_start_field_entry(const WindowMessage& m) {
  if (!m.open) return 1;
  if (auto& f = state().hooks.start_field_entry)
    f();
  else
    run_field_entry();
  return 1;
}

pf::LResult on_user_close(const WindowMessage&) {
  request(3, 10);
  return 1;
}

pf::LResult on_click_elsewhere(const WindowMessage& m) {
  auto& st = state();
  // The point and the slot are kept for replay_click, so they have to be set before the request.
  // An lparam of 0 carries no click and clears the slot, so nothing is repeated later. Slot 3
  // gives reason 10003.
  st.click_point = pf::lparam_to_point(m.lparam);
  st.clicked_slot = m.lparam == 0 ? 0 : m.wparam;
  m.open_request(3, static_cast<std::uint16_t>(10000 + m.wparam));
  return 1;
}

pf::LResult on_replay_click(const WindowMessage& m) {
  replay_click(m.slot);
  return 1;
}

pf::LResult on_forwarded_command(const WindowMessage& m) {
  m.open_request(3, static_cast<std::uint16_t>(11000 + m.wparam));
  return 1;
}

// The answer is widened from a signed 16-bit value, so 0xFFFF is returned as -1.
pf::LResult on_control_help(const WindowMessage& m) { return m.open ? static_cast<std::int16_t>(m.pass_on()) : 0; }

pf::LResult on_before_other_current(const WindowMessage& m) {
  const WindowNumber number = slot_at(m.slot).number;
  if (m.open && (number == 201 || number == 401 || number == 501)) {
    state().request.event_code = 3;
    // The event goes straight to this window's routine instead of through a request, and just the
    // event code is set; the reason stays as it was.
    m.pass_on(EventKind::field_event);
  }
  return 1;
}

pf::LResult on_refocus_field(const WindowMessage& m) {
  state().refocus = m.slot;
  m.open_request(12, static_cast<std::uint16_t>(1000 + current_field()));
  return 1;
}

}  // namespace

pf::LResult format_window_message(pf::WindowHandle window, std::uint16_t message, pf::WParam wparam,
                                  pf::LParam lparam) {
  // These two messages come before the slot lookup because they are what gives the window its
  // slot. An answer of -1 makes Windows abandon the creation.
  if (message == pf::WM_CREATE) return open_window_slot(window, false) ? 0 : -1;
  if (message == pf::WM_INITDIALOG) {
    // A dialog that finds no slot must not stay on the screen: nothing would ever close it.
    if (!open_window_slot(window, true)) pf::destroy_window(window);
    return 0;
  }
  const int s = slot_of_window(window);
  // Windows sends some messages before the window is created in full, when it has no slot yet;
  // they get the answer 0.
  if (s == 0) return 0;
  // The open flag is copied once, so a handler that closes the window goes on with the state it
  // had when the message came.
  const WindowMessage m{window, message, wparam, lparam, s, slot_at(s).open};
  switch (message) {
    case pf::WM_DESTROY: return on_destroy(m);
    case pf::WM_MOVE:
    case pf::WM_ENABLE: return on_move_or_enable(m);
    case pf::WM_SIZE: return on_size(m);
    case pf::WM_ACTIVATE: return on_activate(m);
    case pf::WM_SETFOCUS: case pf::WM_KILLFOCUS: case pf::WM_HSCROLL: case pf::WM_VSCROLL:
    case pf::WM_MOUSEMOVE: case pf::WM_LBUTTONUP: case pf::WM_RBUTTONDOWN: case pf::WM_CUT:
    case pf::WM_COPY: case pf::WM_PASTE: case pf::WM_CLEAR: case kMsgSelectAll: case 1042:
    case kMsgUndo: case kMsgPassOn: case 1156: case 1157: case 1158: case 1159: case 1160:
    case 1161: case kMsgControlFocus: case windows::kPaintTextTooLong: return on_passed_on(m);
    case pf::WM_PAINT: return on_paint(m);
    case pf::WM_CLOSE: return on_close(m);
    case pf::WM_ERASEBKGND: return on_erase_background(m);
    case pf::WM_CTLCOLOR: return on_control_colour(m);
    case pf::WM_SETCURSOR: return on_set_cursor(m);
    case pf::WM_GETMINMAXINFO: return on_min_max_info(m);
    case pf::WM_KEYDOWN: return on_key_down(m);
    case pf::WM_CHAR: return on_char(m);
    case pf::WM_COMMAND: return on_command(m);
    case pf::WM_SYSCOMMAND: return on_system_command(m);
    case pf::WM_LBUTTONDOWN:
    case pf::WM_LBUTTONDBLCLK: return on_left_button(m);
    case kMsgFocusField: return on_focus_field(m);
    case kMsgIdle: return on_idle(m);
    case kMsgDdeFieldEntry: return on_dde_field_entry(m);
    case kMsgStartFieldEntry: return on_start_field_entry(m);
    case kMsgUserClose: return on_user_close(m);
    case kMsgClickElsewhere: return on_click_elsewhere(m);
    case kMsgReplayClick: return on_replay_click(m);
    case kMsgForwardedCommand: return on_forwarded_command(m);
    case kMsgControlHelp: return on_control_help(m);
    case kMsgBeforeOtherCurrent: return on_before_other_current(m);
    case kMsgRefocusField: return on_refocus_field(m);
    default: return 0;
  }
}

}  // namespace z5::shell
