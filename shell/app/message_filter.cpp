/*
 * Decides for one message at a time which window gets it, or whether it is dropped.
 * pretranslate_message runs the steps in a fixed order: message hook, accelerators and help,
 * system keys, translation, then the mouse rules and the steering of control input, and last the
 * dispatch. The steps share one message copy, and a redirect simply changes its window and, for
 * the mouse, its point. Window order and the current window come from the window table;
 * FilterState keeps the hooks, the click flags and the child window list between messages.
 */
#include "shell/app/message_filter.h"

#include <cctype>
#include <string>

#include "core/support/messages.h"
#include "core/support/texts.h"
#include "platform/ui/edit.h"
#include "platform/ui/input.h"
#include "platform/ui/window.h"
#include "shell/app/dispatcher.h"
#include "shell/app/main_loop.h"
#include "shell/app/program_main.h"
#include "shell/app/window_table.h"

namespace z5::shell {

namespace pf = z5::platform;

namespace {

struct FilterState {
  MessageFilterHooks hooks;
  // A click went to a user window in front instead of the one behind it: the double click
  // that follows is dropped unless field entry took the click on.
  bool double_click_pending = false;
  // Cleared just before kMsgClickElsewhere is sent and set by note_click_handed_on; the following
  // double click reads it.
  bool click_handed_on = false;
  // The list belongs to children_owner. Owner 0 leaves the entries in place but makes the next
  // fill for a window read them again.
  std::vector<ChildWindowEntry> children;
  pf::WindowHandle children_owner = 0;
};

FilterState& state() {
  static FilterState s;
  return s;
}

constexpr std::uint32_t kButtonTypeMask = 0x000F;
constexpr std::uint32_t kGroupBoxStyle = 7;
constexpr std::uint16_t kFirstProgramWindow = 700;
constexpr std::uint16_t kLastProgramWindow = 999;
constexpr std::uint16_t kFirstForeignId = 2000;
constexpr std::uint16_t kChildIdLimit = 256;

bool is_design_window(WindowNumber n) { return n == 201 || n == 401 || n == 501; }

bool is_numeric_type(int type) { return type == 1 || type == 4 || type == 9 || type == 10 || type == 12; }

// Gives 0 for slot 0 and for numbers out of range, so callers can pass the table's empty links
// without a test.
pf::WindowHandle slot_window(int slot) {
  if (slot <= 0 || slot > kWindowSlots) return 0;
  return window_table()[slot].window;
}

// The window Ctrl+F-keys and Alt+"-" address: the current window, or the one behind the
// front when the current window is a side window.
pf::WindowHandle addressed_window() {
  auto& table = window_table();
  const int current = table.current;
  if (current == 0) return 0;
  if (current == table.first_side || current == table.second_side) {
    const int front = table.front;
    // With front slot 3 whose next is 5, a current side window leads to the window of slot 5.
    return front == 0 ? 0 : slot_window(table[front].next);
  }
  return slot_window(current);
}

// The constant true lets callers join it to a condition with && and return the result as "key
// taken".
bool send_system_command(pf::WindowHandle window, pf::WParam command) {
  pf::send_message(window, pf::WM_SYSCOMMAND, command, 0);
  return true;
}

bool ctrl_function_key(std::uint8_t vk) {
  const pf::WindowHandle window = addressed_window();
  if (window == 0) return false;
  const std::uint32_t style = pf::get_style(window);
  if ((style & pf::WS_SYSMENU) == 0) return false;
  const bool maximised = pf::is_zoomed(window);
  // False means the key was not taken and goes on as ordinary input, as with Ctrl+F7 on a
  // maximised window, which cannot be moved.
  switch (vk) {
    case pf::VK_F4:
      return send_system_command(window, pf::SC_CLOSE);
    case pf::VK_F5:
      return maximised && send_system_command(window, pf::SC_RESTORE);
    case pf::VK_F7:
      return !maximised && send_system_command(window, pf::SC_MOVE);
    case pf::VK_F8:
      return !maximised && send_system_command(window, pf::SC_SIZE);
    case pf::VK_F10:
      return (style & pf::WS_MAXIMIZEBOX) != 0 && send_system_command(window, pf::SC_MAXIMIZE);
    default:
      return false;
  }
}

// The letter after the first single "&" of a label; 0 when none ("&&" stands for itself).
std::uint8_t mnemonic_of(const std::string& text) {
  // Stopping one short of the end keeps a trailing "&" from reading past the text.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] == '&') {
      // Skips the second "&" of the pair, which would otherwise count as a mark of its own.
      // "A&&B&c" therefore gives C, not B.
      ++i;
      continue;
    }
    return support::char_upper(static_cast<std::uint8_t>(text[i + 1]));
  }
  return 0;
}

bool is_button_kind(int kind) { return kind == kKindPushButton || kind == kKindRadioButton || kind == kKindCheckBox; }

// The message of a control goes to its parent; with `with_point` the mouse position is
// converted to the parent's client coordinates.
void redirect(pf::Message& msg, pf::WindowHandle parent, bool with_point) {
  if (with_point) {
    // The halves are signed: a captured mouse left of or above the window has negative
    // coordinates, which would turn into values near 65535.
    pf::Point p{static_cast<std::int16_t>(pf::loword(msg.lparam)), static_cast<std::int16_t>(pf::hiword(msg.lparam))};
    // Must come before msg.hwnd changes, since that window's client area is the source. Points of
    // non-client messages are screen coordinates and must not come through here.
    pf::map_window_points(msg.hwnd, parent, std::span<pf::Point>(&p, 1));
    msg.lparam = pf::make_lparam(static_cast<std::uint16_t>(p.x), static_cast<std::uint16_t>(p.y));
  }
  msg.hwnd = parent;
}

// Marks the main loop as waiting while the window procedure runs. Messages sent directly, such as
// an accelerator's WM_COMMAND, do not pass through here.
void dispatch_waiting(const pf::Message& msg) {
  set_main_loop_waiting(true);
  pf::dispatch_message(msg);
  set_main_loop_waiting(false);
}

}  // namespace

MessageFilterHooks& message_filter_hooks() { return state().hooks; }

int control_kind_of_window(pf::WindowHandle window) {
  if (window == 0 || !pf::is_window(window)) return kKindOther;
  const std::string cls = pf::get_class_name(window);
  // The first letter of the class name decides, in either case. The unsigned cast is needed
  // because toupper is undefined for negative characters; an empty name falls to the default
  // branch.
  const char first = cls.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(cls[0])));
  const std::uint32_t style = pf::get_style(window);
  switch (first) {
    case 'B':
      // The button styles as values: 4 and up the radio buttons, 2 and 3 the check boxes.
      if ((style & kButtonTypeMask) == kGroupBoxStyle) return kKindOther;
      // A group box, value 7, has both tested bits set and so had to be ruled out above. Value 3
      // fails this test and passes the next one, giving a check box.
      if ((style & 4) != 0) return kKindRadioButton;
      if ((style & 2) != 0) return kKindCheckBox;
      return kKindPushButton;
    case 'E':
      return (style & pf::ES_MULTILINE) != 0 ? kKindMultiLineEdit : kKindEdit;
    case 'L':
      return kKindList;
    case 'P':
      return kKindPicture;
    case 'S':
      return kKindStatic;
    default: {
      // Other classes are told apart by control id: 700 to 999 are the program's own windows.
      const std::uint16_t id = pf::get_dlg_ctrl_id(window);
      return id >= kFirstProgramWindow && id <= kLastProgramWindow ? kKindProgramWindow : kKindOther;
    }
  }
}

// May change c, so on accept the caller must write it back to the message. Redirect means the
// character is for the parent, drop that it is lost after a beep.
FilterResult filter_field_character(std::uint8_t& c, const FieldFilterInput& field, char thousands_char,
                                    char decimal_char) {
  constexpr std::uint8_t kBackspace = 8;
  constexpr std::uint8_t kReturn = 13;
  // Tab, Escape and the Ctrl+letter codes lie below 32 and leave the field here; Backspace goes on
  // to the tests below.
  if (c < 32 && c != kBackspace) {
    if (c == kReturn && field.accepts_return) return FilterResult::accept;
    return FilterResult::redirect;
  }
  if (is_numeric_type(field.value_type)) {
    const auto ch = static_cast<char>(c);
    bool allowed = (ch >= '0' && ch <= '9') || ch == ' ' || c == kBackspace || ch == thousands_char;
    // The point counts beside the set decimal character: with "," set and 2 decimals both pass.
    // With 0 decimals neither passes here, though a point that is the thousands character was
    // already allowed above.
    if (field.decimals > 0 && (ch == decimal_char || ch == '.')) allowed = true;
    if (field.minus_allowed && ch == '-') allowed = true;
    if (field.exponent_allowed && (ch == '-' || ch == 'E' || ch == 'e')) allowed = true;
    if (!allowed) {
      support::beep();
      return FilterResult::drop;
    }
    return FilterResult::accept;
  }
  if (field.upper_case) c = support::char_upper(c);
  return FilterResult::accept;
}

// Builds the key in the form of the accelerator table, so the bits must match kAccelShift,
// kAccelCtrl and kAccelAlt. Ctrl+Shift+S gives 0x53 + 0x200 + 0x400 = 0x653. Alt is read from bit
// 29 of the message itself, the others from the key state.
std::uint16_t accelerator_key(const pf::Message& msg) {
  std::uint16_t key = msg.wparam & 0xFF;
  if (pf::get_key_state(pf::VK_SHIFT) < 0) key |= 0x200;
  if (pf::get_key_state(pf::VK_CONTROL) < 0) key |= 0x400;
  if ((static_cast<std::uintptr_t>(msg.lparam) & (1u << 29)) != 0) key |= 0x800;
  return key;
}

bool find_accelerator(const pf::Message& msg) {
  const std::uint16_t key = accelerator_key(msg);
  if (state().hooks.find_accelerator_entry) {
    if (const auto entry = state().hooks.find_accelerator_entry(key)) {
      // A disabled line takes the key: it must not reach the field either.
      if (entry->enabled) pf::send_message(main_window(), pf::WM_COMMAND, entry->command, pf::make_lparam(0, 1));
      return true;
    }
  }
  // Reached only without a menu entry, so a menu line with Ctrl+F4 wins over closing the window.
  // Shift or Alt held as well makes the comparison fail.
  if ((key & 0xF00) == 0x400) return ctrl_function_key(static_cast<std::uint8_t>(key & 0xFF));
  return false;
}

// True lets the message go on, perhaps rewritten; false means the button has already been clicked
// here.
bool press_mnemonic(pf::Message& msg) {
  auto& table = window_table();
  if (table.current == 0) return true;
  if (msg.wparam == '-') {
    const pf::WindowHandle window = addressed_window();
    if (window != 0 && (pf::get_style(window) & pf::WS_SYSMENU) != 0) {
      msg.hwnd = window;
      // Alt+Space opens the system menu of the window it reaches, so Alt+"-" is turned into it.
      msg.wparam = ' ';
    }
    return true;
  }
  const std::uint8_t typed = support::char_upper(static_cast<std::uint8_t>(msg.wparam));
  // The current window comes first, so a letter used in both windows presses its button there and
  // not in the side window.
  std::vector<pf::WindowHandle> parents{slot_window(table.current)};
  if (table.current != table.first_side && table.current != table.second_side && table.first_side != 0)
    parents.push_back(slot_window(table.first_side));
  for (const pf::WindowHandle parent : parents) {
    if (parent == 0) continue;
    pf::WindowHandle hit = 0;
    pf::enum_child_windows(parent, [&](pf::WindowHandle child) {
      // The enumeration also visits children of children; the parent test keeps to direct ones.
      // Returning true continues the search, false ends it.
      if (pf::get_parent(child) != parent || !is_button_kind(control_kind_of_window(child))) return true;
      if (mnemonic_of(pf::get_window_text(child)) != typed) return true;
      hit = child;
      return false;
    });
    if (hit == 0) continue;
    // A point just inside the button, in its client coordinates.
    const pf::LParam point = pf::make_lparam(5, 5);
    if (pf::get_focus() == hit) {
      pf::send_message(hit, pf::WM_LBUTTONDOWN, 1, point);
      pf::send_message(hit, pf::WM_LBUTTONUP, 0, point);
      return false;
    }
    // The key becomes a mouse press on the button and runs through the later click steps of
    // pretranslate_message, which can still make its window current or drop it.
    msg.hwnd = hit;
    msg.message = pf::WM_LBUTTONDOWN;
    msg.wparam = 1;
    msg.lparam = point;
    return true;
  }
  return true;
}

namespace {

// Where a message goes: the window, its control kind, its parent and the window that owns it.
struct Target {
  pf::WindowHandle window = 0;
  int kind = 0;
  pf::WindowHandle parent = 0;
  pf::WindowHandle owner = 0;
};

// 1. Accelerators and help; true when the key was taken.
bool take_accelerator_or_help(const pf::Message& msg) {
  auto& hooks = state().hooks;
  if (find_accelerator(msg)) return true;
  // Accelerators were searched first, so a menu line on F1 replaces help. Once help is available
  // the key is taken even if the help hook itself is empty.
  if ((msg.wparam & 0xFF) == pf::VK_F1 && hooks.help_available && hooks.help_available()) {
    if (pf::get_key_state(pf::VK_SHIFT) < 0) {
      if (hooks.help_on_focused_control) hooks.help_on_focused_control();
    } else if (hooks.help_index) {
      hooks.help_index();
    }
    return true;
  }
  return false;
}

// 5. The right button brings the side windows, then the front ones, to the top; true when it
// brought one.
bool raise_on_right_button() {
  auto& table = window_table();
  const pf::WindowHandle top = pf::get_top_window(main_window());
  const pf::WindowHandle first = slot_window(table.first_side);
  const pf::WindowHandle second = slot_window(table.second_side);
  if (top != first && top != second) {
    // The second side window is raised before the first, so the first ends on top.
    if (second != 0) pf::bring_window_to_top(second);
    if (first != 0) pf::bring_window_to_top(first);
    return true;
  }
  const pf::WindowHandle front = slot_window(table.front);
  if (front != 0 && top != front) {
    pf::bring_window_to_top(front);
    return true;
  }
  const pf::WindowHandle behind = table.front != 0 ? slot_window(table[table.front].next) : 0;
  if (behind != 0 && top != behind) {
    pf::bring_window_to_top(behind);
    return true;
  }
  return false;
}

// 6. A click on a window that is not current makes it current, unless a modal or a user
// window in front has the say; true when the click goes no further.
bool click_makes_current(pf::Message& msg, const Target& to) {
  auto& hooks = state().hooks;
  auto& table = window_table();
  const int slot = slot_of_window(to.owner);
  const pf::WindowHandle top = main_window() != 0 ? pf::get_top_window(main_window()) : 0;
  // A foreign window, such as a dialog, lies on top: the click may activate the slot behind it but
  // goes no further.
  if (top != 0 && pf::get_dlg_ctrl_id(top) >= kFirstForeignId) {
    if (slot != 0) activate_window_slot(slot);
    return true;
  }
  if (slot != 0 && table[slot].open && slot != table.current) {
    if (table.current != 0 && table[table.current].modal) return true;
    int first_user = 0;
    // Walks from the front towards the clicked slot and stops at the nearest user window. With the
    // order 2, 4 and a click on 4, both user windows, slot 2 is found and gets kMsgClickElsewhere
    // with 4.
    for (int s = table.front; s != 0 && s != slot; s = table[s].next)
      if (is_user_window(s)) {
        first_user = s;
        break;
      }
    if (is_user_window(slot) && first_user != 0) {
      state().double_click_pending = true;
      // Must precede the send, because the receiving window may set the flag while it handles the
      // message.
      state().click_handed_on = false;
      if (msg.message == pf::WM_LBUTTONDOWN && hooks.user_window_takes_clicks &&
          hooks.user_window_takes_clicks(first_user)) {
        // A copy, converted to the clicked window's client coordinates. Non-client presses are
        // left out above, as their point is in screen coordinates.
        pf::Message at = msg;
        redirect(at, to.owner, true);
        pf::send_message(table[first_user].window, kMsgClickElsewhere, static_cast<pf::WParam>(slot), at.lparam);
      }
      return true;
    }
    const bool side = slot == table.first_side || slot == table.second_side;
    if (!side) {
      const int front = table.front;
      if (front != 0 && front != slot && is_design_window(table[front].number)) {
        const pf::LResult answer = pf::send_message(table[front].window, kMsgBeforeOtherCurrent, 0, 0);
        // Bit 0 of the design window's answer refuses the change, and the click is dropped.
        if ((answer & 1) != 0) return true;
      }
      activate_window_slot(slot);
    }
  }
  if (msg.message == pf::WM_LBUTTONDOWN && to.kind != kKindOther && to.kind != kKindProgramWindow)
    redirect(msg, to.parent, true);
  return false;
}

// 6-7. Input of controls is steered to the window that owns them, one message kind at a time;
// false when the message is dropped.
bool steer_key_down(pf::Message& msg, const Target& to) {
  const auto vk = static_cast<std::uint8_t>(msg.wparam & 0xFF);
  // Arrows move the caret or selection in other controls, so only those of radio buttons go to the
  // parent.
  const bool arrow = vk == pf::VK_LEFT || vk == pf::VK_RIGHT || vk == pf::VK_UP || vk == pf::VK_DOWN;
  if (vk == pf::VK_TAB || vk == pf::VK_RETURN || vk == pf::VK_ESCAPE || (arrow && to.kind == kKindRadioButton))
    redirect(msg, to.parent, false);
  return true;
}

bool steer_character(pf::Message& msg, const Target& to) {
  auto& hooks = state().hooks;
  if (to.kind >= 1 && hooks.field_input) {
    if (const auto field = hooks.field_input()) {
      auto c = static_cast<std::uint8_t>(msg.wparam);
      const ProgramValues& values = program_values();
      switch (filter_field_character(c, *field, values.thousands_char, values.decimal_char)) {
        case FilterResult::drop:
          return false;
        case FilterResult::redirect:
          redirect(msg, to.parent, false);
          break;
        case FilterResult::accept:
          // Carries an upper-cased character back into the message.
          msg.wparam = c;
          break;
      }
    }
  }
  return true;
}

bool steer_control_input(pf::Message& msg, const Target& to) {
  switch (msg.message) {
    case pf::WM_KEYDOWN: return steer_key_down(msg, to);
    case pf::WM_CHAR: return steer_character(msg, to);
    case pf::WM_MOUSEMOVE:
      // A field that is not focused never sees the mouse pass over it (the external
      // routine has had it above).
      return to.window == focus_window() || to.window == capture_window();
    case pf::WM_LBUTTONUP:
      // The press on an unfocused control went to the parent, so its release must go there too
      // unless the control has the focus or the capture.
      if (to.window != focus_window() && to.window != capture_window()) redirect(msg, to.parent, true);
      return true;
    case pf::WM_LBUTTONDBLCLK:
      if (to.window != focus_window()) redirect(msg, to.parent, true);
      return true;
    case pf::WM_CUT:
    case pf::WM_COPY:
    case pf::WM_PASTE:
    case pf::WM_CLEAR:
      if (to.kind == kKindList) redirect(msg, to.parent, false);
      return true;
    default:
      if (msg.message == kMsgSelectAll && to.kind == kKindList) redirect(msg, to.parent, false);
      if (msg.message == kMsgUndo && to.kind != kKindEdit && to.kind != kKindMultiLineEdit) redirect(msg, to.parent, false);
      return true;
  }
}

}  // namespace

// The message is passed by value, so the redirects below do not reach the caller's copy.
void pretranslate_message(pf::Message msg) {
  auto& hooks = state().hooks;
  if (msg.message == pf::WM_QUIT) return;
  if (hooks.call_message_hook) {
    bool consumed = false;
    hooks.call_message_hook(msg, consumed);
    if (consumed) return;
  }
  // 1. Accelerators and help.
  if ((msg.message == pf::WM_KEYDOWN || msg.message == pf::WM_SYSKEYDOWN) && take_accelerator_or_help(msg)) return;
  // 2. System keys belong to the main window (its menu bar); Alt+letter to the buttons.
  if ((msg.message == pf::WM_SYSKEYDOWN || msg.message == pf::WM_SYSKEYUP) && main_window() != 0)
    msg.hwnd = main_window();
  if (msg.message == pf::WM_SYSCHAR && !press_mnemonic(msg)) return;

  // 3. The window's kind, its parent and the window that owns it.
  pf::translate_message(msg);
  Target to;
  to.window = msg.hwnd;
  to.kind = control_kind_of_window(to.window);
  to.parent = to.window == 0 ? 0 : pf::get_parent(to.window);
  // A window directly under the main window owns itself; a control deeper down is owned by its
  // parent, one level up.
  to.owner = (to.parent == 0 || to.parent == main_window()) ? to.window : to.parent;

  // 4. Windows that are not the program's own (dialog controls, menus) go straight through.
  if (to.owner != 0 && pf::get_dlg_ctrl_id(to.owner) >= kFirstForeignId) {
    dispatch_waiting(msg);
    return;
  }

  // Makes the next fill_child_window_list read the child windows again.
  if (to.kind == kKindProgramWindow && to.parent != main_window()) state().children_owner = 0;

  // 5. The right button.
  if (msg.message == pf::WM_RBUTTONDOWN && window_table().first_side != 0 && main_window() != 0 &&
      raise_on_right_button())
    return;

  // 6. A click on a window that is not current.
  if (to.parent != 0 && (msg.message == pf::WM_LBUTTONDOWN || msg.message == pf::WM_NCLBUTTONDOWN) &&
      to.window != focus_window() && click_makes_current(msg, to))
    return;
  if (msg.message == pf::WM_LBUTTONDBLCLK && state().double_click_pending) {
    state().double_click_pending = false;
    if (!state().click_handed_on) return;
  }

  // 6-7. Input of controls.
  if (to.parent != 0 && to.kind != kKindOther && to.kind != kKindProgramWindow && !steer_control_input(msg, to)) return;
  // 8.
  dispatch_waiting(msg);
}

void note_click_handed_on() { state().click_handed_on = true; }

void fill_child_window_list(pf::WindowHandle window, bool force) {
  auto& s = state();
  // Controls added or removed since the last fill go unnoticed unless the caller forces it or
  // clears the owner first.
  if (!force && s.children_owner == window) return;
  s.children = list_child_windows(window, kChildIdLimit);
  s.children_owner = window;
}

const std::vector<ChildWindowEntry>& child_window_list() { return state().children; }
pf::WindowHandle child_window_list_owner() { return state().children_owner; }
void clear_child_window_list_owner() { state().children_owner = 0; }

// Searches the list as last filled, so it must have been filled for this same window. Where
// children overlap, the first in the list wins.
pf::WindowHandle child_window_at(pf::WindowHandle window, pf::Point point) {
  const pf::Point screen = pf::client_to_screen(window, point);
  for (const auto& c : state().children) {
    const pf::Rect r = pf::get_window_rect(c.window);
    // Right and bottom edges are outside: a control from 10 to 50 holds 49 but not 50.
    if (screen.x >= r.left && screen.x < r.right && screen.y >= r.top && screen.y < r.bottom) return c.window;
  }
  const pf::Rect client = pf::get_client_rect(window);
  if (point.x >= client.left && point.x < client.right && point.y >= client.top && point.y < client.bottom)
    return window;
  return 0;
}

// The sign picks the way: 5 sends field 5 at once, -5 posts field 5 for later, and 0 is posted as
// 0.
void focus_field(pf::WindowHandle window, int field) {
  const bool send = field > 0;
  int number = field < 0 ? -field : field;
  if (number != 0) {
    const pf::WindowHandle control = pf::get_dlg_item(window, static_cast<std::uint16_t>(number));
    // A missing or hidden control cannot take the focus, so 0 goes out in its place; the message
    // is still sent or posted.
    if (control == 0 || !pf::is_window_visible(control)) number = 0;
  }
  if (send)
    pf::send_message(window, kMsgFocusField, static_cast<pf::WParam>(number), 0);
  else
    pf::post_message(window, kMsgFocusField, static_cast<pf::WParam>(number), 0);
}

// Empties the hooks along with the click flags and the child list, so they must be filled again
// afterwards.
void reset_message_filter_state() { state() = FilterState{}; }

}  // namespace z5::shell
