// The common message routine of the format windows: what each message to a window of the
// table does (its slot opened and closed, painting, keys and clicks handed to the window's own
// routine, field entry asked for its events). The table itself is in window_table.cpp.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/support/messages.h"
#include "platform/gfx/gdi.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "shell/app/dispatcher.h"
#include "shell/app/message_filter.h"
#include "shell/app/window_table.h"
#include "shell/app/window_table_internal.h"

namespace z5::shell {

namespace pf = z5::platform;

using namespace table_detail;

// ---- The common message routine of the format windows ----

namespace {

std::vector<pf::WindowHandle> children_of(pf::WindowHandle window) {
  std::vector<pf::WindowHandle> out;
  for (pf::WindowHandle c = pf::get_window(window, pf::GW_CHILD); c != 0 && out.size() < kChildWindowListMax;
       c = pf::get_window(c, pf::GW_HWNDNEXT))
    out.push_back(c);
  return out;
}

bool data_entry_running() {
  auto& f = state().hooks.data_entry_running;
  return f && f();
}

std::uint16_t button_code(int s, std::uint16_t id) {
  if (!is_user_window(s)) return id;
  auto& f = state().hooks.object_button_code;
  return f ? f(s, id) : id;
}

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
  if (is_user_window(s) && !data_entry_running()) return;
  const pf::WindowHandle window = slot_at(s).window;
  if (const pf::WindowHandle b = pf::get_dlg_item(window, button)) pf::send_message(b, kMsgDefaultButton, 1, 0);
  pf::post_message(window, pf::WM_COMMAND, button, 0);
}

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
      request(3, static_cast<std::uint16_t>(4 + (shift ? 1 : 0)));
      return;
    case pf::VK_RETURN:
      if (kind == kKindMultiLineEdit && !shift) {
        pf::send_message(focus, pf::WM_CHAR, '\r', 1);
        return;
      }
      if (kind == kKindList && !shift) {
        auto& r = state().request;
        r.event_code = 5;
        r.reason = (user && data_entry_running()) ? 6 : 1;
        r.field = current_field();
        run_field_entry();
        return;
      }
      press_default(s, kOkButton);
      return;
    case pf::VK_ESCAPE:
      press_default(s, kCancelButton);
      return;
    case pf::VK_UP: case pf::VK_LEFT: case pf::VK_DOWN: case pf::VK_RIGHT:
      if (kind == kKindRadioButton) {
        const ButtonState b = button_state(window, pf::get_dlg_ctrl_id(focus));
        if (b.buttons.empty()) return;
        const auto at = std::find(b.buttons.begin(), b.buttons.end(), pf::get_dlg_ctrl_id(focus)) - b.buttons.begin();
        const auto n = static_cast<std::ptrdiff_t>(b.buttons.size());
        const bool back = key == pf::VK_UP || key == pf::VK_LEFT;
        const std::uint16_t to = b.buttons[static_cast<std::size_t>((at + (back ? n - 1 : 1)) % n)];
        pf::post_message(window, pf::WM_COMMAND, to, pf::make_lparam(pf::get_dlg_item(window, to), 0));
        return;
      }
      break;
    default:
      break;
  }
  if (focus == window && !user) pass_key_on(s, key);
}

void control_notification(int s, pf::WParam wparam, pf::LParam lparam) {
  const pf::WindowHandle window = slot_at(s).window;
  const auto control = static_cast<pf::WindowHandle>(pf::loword(lparam));
  const std::uint16_t code = pf::hiword(lparam);
  const int kind = control ? control_kind_of_window(control) : kKindOther;
  auto& r = state().request;
  auto notify = [&] {
    EventRecord rec = record_of(s, pf::WM_COMMAND, wparam, lparam);
    dispatch_window_event(slot_at(s).number, EventKind::control, rec);
  };
  if (kind == kKindList) {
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
  const std::uint16_t id = button_code(s, wparam);
  if (id == kOkButton || id == kCancelButton) {
    request(3, id == kOkButton ? 6 : 7);
    return;
  }
  if (kind == kKindRadioButton) {
    set_current_field(id);
    const ButtonState b = button_state(window, id);
    if (b.in_radio_group) pf::check_radio_button(window, b.first, b.last, id);
  } else if (kind == kKindCheckBox) {
    pf::send_message(control, pf::BM_SETCHECK, pf::send_message(control, pf::BM_GETCHECK, 0, 0) ? 0 : 1, 0);
  }
  r.field = current_field();
  request(4, 1);
}

pf::WindowHandle child_under(pf::WindowHandle window, pf::Point p) {
  pf::WindowHandle child = pf::child_window_from_point(window, p);
  if (child == 0 || child == window) return child;
  if (pf::is_window_visible(child) && pf::is_window_enabled(child)) return child;
  // Hidden and disabled children let the next visible one under the point have it.
  const pf::Point screen = pf::client_to_screen(window, p);
  for (pf::WindowHandle c : children_of(window))
    if (pf::is_window_visible(c) && pf::is_window_enabled(c) && pf::get_window_rect(c).contains(screen)) return c;
  return window;
}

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
      if (field != 0) request(3, static_cast<std::uint16_t>((message == pf::WM_LBUTTONDBLCLK ? 4000 : 3000) + field));
    } else {
      EventRecord rec = record_of(s, message, 0, pf::point_to_lparam(p));
      dispatch_window_event(slot_at(s).number, EventKind::message, rec);
    }
    return;
  }
  const std::uint16_t raw = pf::get_dlg_ctrl_id(child);
  if (!(raw < 256 || raw >= 700)) return;
  const std::uint16_t id = button_code(s, raw);
  if (id == kOkButton || id == kCancelButton) {
    if (auto& f = st.hooks.set_capture_window) f(child); else pf::set_capture(child);
    if (pf::get_key_state(pf::VK_LBUTTON) >= 0)
      pf::post_message(window, pf::WM_COMMAND, id, pf::make_lparam(child, 0));
    else
      pf::send_message(child, pf::WM_LBUTTONDOWN, 0, pf::make_lparam(5, 5));
    return;
  }
  const bool radio = control_kind_of_window(child) == kKindRadioButton;
  if (!radio || button_state(window, raw).checked != raw) {
    st.clicked_child = child;
    st.click_point = p;
    request(3, static_cast<std::uint16_t>(2000 + raw));
    return;
  }
  pf::send_message(child, pf::WM_LBUTTONDOWN, 0, pf::make_lparam(5, 5));
  pf::send_message(child, pf::WM_LBUTTONUP, 0, pf::make_lparam(5, 5));
}

void replay_click(int s) {
  auto& st = state();
  auto& t = st.table;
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
    if (pf::get_client_rect(window).contains(st.click_point))
      pf::send_message(window, pf::WM_LBUTTONDOWN, 0, pf::point_to_lparam(st.click_point));
    return;
  }
  st.refocus = s;
  st.click_went_to_field_entry = true;
  if (slot_at(s).open) request(12, static_cast<std::uint16_t>(1000 + current_field()));
}

}  // namespace

ButtonState button_state(pf::WindowHandle window, std::uint16_t id) {
  ButtonState out;
  std::vector<pf::WindowHandle> group;
  bool found = false;
  for (pf::WindowHandle c : children_of(window)) {
    if (pf::get_style(c) & pf::WS_GROUP) {
      if (found) break;
      group.clear();
    }
    group.push_back(c);
    if (pf::get_dlg_ctrl_id(c) == id) found = true;
  }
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
  pf::post_message(record.window, pf::WM_COMMAND, id, pf::make_lparam(0, lparam_high));
}


pf::LResult format_window_message(pf::WindowHandle window, std::uint16_t message, pf::WParam wparam,
                                  pf::LParam lparam) {
  auto& st = state();
  auto& t = st.table;
  if (message == pf::WM_CREATE) return open_window_slot(window, false) ? 0 : -1;
  if (message == pf::WM_INITDIALOG) {
    // A dialog that finds no slot must not stay on the screen: nothing would ever close it.
    if (!open_window_slot(window, true)) pf::destroy_window(window);
    return 0;
  }
  const int s = slot_of_window(window);
  if (s == 0) return 0;
  const bool open = slot_at(s).open;
  auto pass_on = [&](EventKind kind = EventKind::message) {
    std::uint16_t answer = 0;
    event_to(s, kind, message, wparam, lparam, &answer);
    return answer;
  };
  auto open_request = [&](std::uint16_t e, std::uint16_t r) {
    if (open) request(e, r);
  };
  switch (message) {
    case pf::WM_DESTROY:
      free_window_data(window);
      return 1;
    case pf::WM_MOVE:
    case pf::WM_ENABLE:
      if (message == pf::WM_MOVE && is_user_window(s) && slot_at(s).cascade_place != 0) {
        const pf::Rect r = rect_in_main_client(window);
        const pf::Point p = pf::lparam_to_point(lparam);
        if (std::abs((r.left - p.x) + (r.top - p.y)) >= 10) free_cascade_place(s);
      }
      if (open) pass_on();
      return 0;
    case pf::WM_SIZE:
      return open ? pass_on() != 0 : 0;
    case pf::WM_ACTIVATE:
      return 1;
    case pf::WM_SETFOCUS: case pf::WM_KILLFOCUS: case pf::WM_HSCROLL: case pf::WM_VSCROLL:
    case pf::WM_MOUSEMOVE: case pf::WM_LBUTTONUP: case pf::WM_RBUTTONDOWN: case pf::WM_CUT:
    case pf::WM_COPY: case pf::WM_PASTE: case pf::WM_CLEAR: case kMsgSelectAll: case 1042:
    case kMsgUndo: case kMsgPassOn: case 1156: case 1157: case 1158: case 1159: case 1160:
    case 1161: case kMsgControlFocus:
      if (open) pass_on();
      return 1;
    case pf::WM_PAINT: {
      pf::Painter painter(window);
      paint_values() = PaintValues{painter.dc(), painter.paint().paint};
      if (open) pass_on(EventKind::paint);
      return 1;
    }
    case pf::WM_CLOSE:
      close_window_slot(s);
      return 1;
    case pf::WM_ERASEBKGND: {
      const pf::GdiHandle brush = pf::create_solid_brush(pf::get_sys_color(pf::COLOR_WINDOW));
      pf::fill_rect(static_cast<std::uint16_t>(wparam), pf::get_client_rect(window), brush);
      pf::delete_object(brush);
      return 1;
    }
    case pf::WM_CTLCOLOR: {
      if (!open || pf::hiword(lparam) >= 5) return 0;
      const auto control = static_cast<pf::WindowHandle>(pf::loword(lparam));
      const std::uint16_t id = pf::get_dlg_ctrl_id(control);
      int colour = 2;
      if (id < 990) {
        EventRecord rec;
        rec.window = window;
        rec.message = id;
        rec.wparam = wparam;
        rec.set_lparam(lparam);
        rec.slot = static_cast<std::uint16_t>(s);
        dispatch_window_event(slot_at(s).number, EventKind::control_colour, rec);
        colour = static_cast<std::int16_t>(rec.answer);
      }
      const auto dc = static_cast<std::uint16_t>(wparam);
      auto& program_colour = dispatcher_hooks().program_colour;
      pf::set_text_color(dc, colour < 1 || !program_colour ? pf::get_sys_color(pf::COLOR_WINDOWTEXT)
                                                            : program_colour(colour));
      pf::set_bk_color(dc, pf::get_sys_color(pf::COLOR_WINDOW));
      return static_cast<pf::LResult>(pf::get_stock_object(pf::WHITE_BRUSH));
    }
    case pf::WM_SETCURSOR:
      if (wparam == window && pf::loword(lparam) == pf::HTCLIENT) {
        support::set_cursor_kind(11);
        return 1;
      }
      return 0;
    case pf::WM_GETMINMAXINFO:
      if (auto* info = pf::lparam_pointer<pf::MinMaxInfo>(lparam)) limit_maximised_size(*info);
      return 1;
    case pf::WM_KEYDOWN:
      if (open) window_key(s, wparam);
      return 1;
    case pf::WM_CHAR:
      if (open && pf::get_focus() == window) pass_on();
      return 1;
    case pf::WM_COMMAND:
      if (open) control_notification(s, wparam, lparam);
      return 1;
    case pf::WM_SYSCOMMAND:
      if ((wparam & 0xFFF0) != pf::SC_CLOSE || !open) return 0;
      if (slot_at(s).number == kReportWindow) {
        pass_on();
        return 1;
      }
      if (is_user_window(s)) {
        pf::send_message(window, kMsgUserClose, 0, 0);
        return 1;
      }
      return 0;
    case pf::WM_LBUTTONDOWN:
    case pf::WM_LBUTTONDBLCLK:
      if (open) window_click(s, message, pf::lparam_to_point(lparam));
      return 1;
    case kMsgFocusField:
      if (t.current != s) {
        slot_at(s).saved_field = wparam;
      } else if (open && wparam != current_field()) {
        st.request.field = wparam;
        request(3, static_cast<std::uint16_t>(1000 + wparam));
      }
      return 1;
    case kMsgIdle:
      if (open) pass_on(EventKind::idle);
      return 1;
    case kMsgDdeFieldEntry:
      open_request(3, 8);
      return 1;
    case kMsgStartFieldEntry:
      if (open) run_field_entry();
      return 1;
    case kMsgUserClose:
      request(3, 10);
      return 1;
    case kMsgClickElsewhere:
      st.click_point = pf::lparam_to_point(lparam);
      st.clicked_slot = lparam == 0 ? 0 : wparam;
      open_request(3, static_cast<std::uint16_t>(10000 + wparam));
      return 1;
    case kMsgReplayClick:
      replay_click(s);
      return 1;
    case kMsgForwardedCommand:
      open_request(3, static_cast<std::uint16_t>(11000 + wparam));
      return 1;
    case kMsgControlHelp:
      return open ? static_cast<std::int16_t>(pass_on()) : 0;
    case kMsgBeforeOtherCurrent:
      if (open && (slot_at(s).number == 201 || slot_at(s).number == 401 || slot_at(s).number == 501)) {
        st.request.event_code = 3;
        pass_on(EventKind::field_event);
      }
      return 1;
    case kMsgRefocusField:
      st.refocus = s;
      open_request(12, static_cast<std::uint16_t>(1000 + current_field()));
      return 1;
    default:
      return 0;
  }
}

}  // namespace z5::shell
