#include "shell/app/window_table.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "core/support/messages.h"
#include "core/support/texts.h"
#include "lang/proc/procedure_stack.h"
#include "platform/gfx/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "platform/ui/paint.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "resources/text_names.h"
#include "shell/app/fatal.h"
#include "shell/app/message_filter.h"

namespace z5::shell {

namespace pf = z5::platform;

namespace {

constexpr std::uint16_t kFieldInputMaxLength = 240;
constexpr std::uint16_t kOkButton = 254;
constexpr std::uint16_t kCancelButton = 255;
constexpr int kCascadePlaces = 24;

struct NextWindowParams {
  WindowNumber number = 0;
  std::uint16_t argument = 0;
  int owner = 0;
};

struct TableState {
  WindowTableHooks hooks;
  OpenWindowTable table;
  FieldEntryRequest request;
  FieldInputDescription input;
  NextWindowParams next;
  std::string top_name;
  int refocus = 0;
  std::array<bool, kCascadePlaces + 1> cascade{};  // [0] unused
  pf::Point click_point;
  int clicked_slot = 0;                 // the window a click elsewhere was handed past
  pf::WindowHandle clicked_child = 0;   // the control a click went to field entry for
  bool click_went_to_field_entry = false;
};

TableState& state() {
  static TableState s;
  return s;
}

OpenWindowSlot& slot_at(int s) { return state().table[s]; }

bool valid(int s) { return s >= 1 && s <= kWindowSlots; }

int event_to(int s, EventKind kind, std::uint16_t message = 0, std::uint16_t wparam = 0, pf::LParam lparam = 0,
             std::uint16_t* answer = nullptr) {
  OpenWindowSlot& w = slot_at(s);
  EventRecord rec;
  rec.window = w.window;
  rec.message = message;
  rec.wparam = wparam;
  rec.set_lparam(lparam);
  rec.slot = static_cast<std::uint16_t>(s);
  const int r = dispatch_window_event(w.number, kind, rec);
  if (answer) *answer = rec.answer;
  return r;
}

void reset_top_name() { state().top_name = std::string(16, ' '); }

std::uint16_t current_field() {
  auto& f = state().hooks.current_field;
  return f ? f() : 0;
}
void set_current_field(std::uint16_t field) {
  if (auto& f = state().hooks.set_current_field) f(field);
}
void set_focus_window(pf::WindowHandle w) {
  if (auto& f = state().hooks.set_focus_window) f(w);
}
void run_field_entry() {
  if (auto& f = state().hooks.run_field_entry) f();
}
void request(std::uint16_t event_code, std::uint16_t reason) {
  state().request.event_code = event_code;
  state().request.reason = reason;
  run_field_entry();
}

void unlink(int s) {
  auto& t = state().table;
  OpenWindowSlot& w = t[s];
  if (w.prev) t[w.prev].next = w.next; else if (t.front == s) t.front = w.next;
  if (w.next) t[w.next].prev = w.prev; else if (t.back == s) t.back = w.prev;
  w.prev = w.next = 0;
}
void link_back(int s) {
  auto& t = state().table;
  t[s].prev = static_cast<std::uint8_t>(t.back);
  t[s].next = 0;
  if (t.back) t[t.back].next = static_cast<std::uint8_t>(s); else t.front = s;
  t.back = s;
}
void link_front(int s) {
  auto& t = state().table;
  t[s].next = static_cast<std::uint8_t>(t.front);
  t[s].prev = 0;
  if (t.front) t[t.front].prev = static_cast<std::uint8_t>(s); else t.back = s;
  t.front = s;
}

std::vector<int> chain(bool from_front) {
  std::vector<int> out;
  auto& t = state().table;
  for (int s = from_front ? t.front : t.back; s != 0 && out.size() <= kWindowSlots;
       s = from_front ? t[s].next : t[s].prev)
    out.push_back(s);
  return out;
}

// Sends WM_CLOSE to the first window a walk finds, starting the walk again after each close
// (a close changes the chain). A window that stays open after its WM_CLOSE is not asked again,
// so the walk always ends.
void close_while(bool from_front, const std::function<bool(int)>& pick) {
  std::set<pf::WindowHandle> asked;
  for (;;) {
    int found = 0;
    for (int s : chain(from_front)) {
      const OpenWindowSlot& w = slot_at(s);
      if (w.window != 0 && !asked.contains(w.window) && pick(s)) {
        found = s;
        break;
      }
    }
    if (found == 0) return;
    const pf::WindowHandle hwnd = slot_at(found).window;
    asked.insert(hwnd);
    pf::send_message(hwnd, pf::WM_CLOSE, 0, 0);
  }
}

void update_main_window() {
  if (pf::WindowHandle m = main_window()) pf::update_window(m);
}

pf::Rect rect_in_main_client(pf::WindowHandle hwnd) {
  const pf::Rect r = pf::get_window_rect(hwnd);
  const pf::WindowHandle m = main_window();
  if (m == 0) return r;
  const pf::Point tl = pf::screen_to_client(m, {r.left, r.top});
  return pf::Rect::from_size(tl.x, tl.y, r.width(), r.height());
}

void move_in_main_client(pf::WindowHandle hwnd, const pf::Rect& r) {
  pf::Point p{r.left, r.top};
  const pf::WindowHandle m = main_window();
  const pf::WindowHandle parent = (pf::get_style(hwnd) & pf::WS_CHILD) ? pf::get_parent(hwnd) : 0;
  if (m != 0) {
    p = pf::client_to_screen(m, p);
    if (parent != 0) p = pf::screen_to_client(parent, p);
  }
  pf::move_window(hwnd, p.x, p.y, r.width(), r.height(), true);
}

pf::Rect main_client() {
  const pf::WindowHandle m = main_window();
  return m ? pf::get_client_rect(m) : pf::Rect{};
}

bool is_side(int s) { return s != 0 && (s == state().table.first_side || s == state().table.second_side); }

}  // namespace

WindowTableHooks& window_table_hooks() { return state().hooks; }
OpenWindowTable& window_table() { return state().table; }
FieldEntryRequest& field_entry_request() { return state().request; }
FieldInputDescription& field_input() { return state().input; }
void reset_field_input() {
  state().input = FieldInputDescription{};
  state().input.max_length = kFieldInputMaxLength;
}
std::string& top_window_name() { return state().top_name; }
int refocus_window_slot() { return state().refocus; }

void set_next_window_params(WindowNumber number, std::uint16_t argument, int owner) {
  state().next = NextWindowParams{number, argument, owner};
}

WindowNumber take_next_window_number() {
  const WindowNumber n = state().next.number;
  state().next = NextWindowParams{};
  return n;
}

bool is_user_window(int s) {
  return valid(s) && slot_at(s).window != 0 && slot_at(s).number / 100 * 100 == kUserWindowGroup;
}

int free_slot_count() {
  int n = 0;
  for (int s = 1; s <= kWindowSlots; ++s) n += slot_at(s).window == 0;
  return n;
}

int slot_of_window(pf::WindowHandle window) {
  if (window == 0) return 0;
  for (int s : chain(true))
    if (slot_at(s).window == window) return s;
  return 0;
}

int find_window_slot(WindowNumber number, std::uint16_t argument) {
  for (int s : chain(true)) {
    const OpenWindowSlot& w = slot_at(s);
    if (w.window != 0 && w.number == number && (argument == 0 || w.argument == argument)) return s;
  }
  return 0;
}

bool open_window_slot(pf::WindowHandle window, bool dialog) {
  auto& st = state();
  auto& t = st.table;
  if (st.next.number == 0) return true;  // not a program window
  const NextWindowParams next = st.next;
  st.next = NextWindowParams{};
  if (dialog && rect_in_main_client(window).top > -1) place_window(window);
  int s = 1;
  while (s <= kWindowSlots && slot_at(s).window != 0) ++s;
  if (s > kWindowSlots) {
    support::show_error(texts::kTextCloseSomeWindows);
    return false;
  }
  slot_at(s) = OpenWindowSlot{};
  add_window_system_menu(window);
  link_back(s);
  OpenWindowSlot& w = slot_at(s);
  w.argument = next.argument;
  if (valid(next.owner))
    w.owner = static_cast<std::uint8_t>(next.owner);
  else if (next.argument == 0 && t.menu_owner != 0)
    w.owner = static_cast<std::uint8_t>(t.menu_owner);
  else
    w.owner = static_cast<std::uint8_t>(s);
  w.window = window;
  w.number = next.number;
  w.opened_by_procedure = proc::run_base() > 0;
  std::uint16_t answer = 0;
  event_to(s, EventKind::created, dialog ? pf::WM_INITDIALOG : pf::WM_CREATE, 0, 0, &answer);
  if (slot_at(s).window != window) return true;  // the handler closed it meanwhile
  slot_at(s).open = !in_fatal();
  if (!slot_at(s).open) {
    pf::post_message(window, pf::WM_CLOSE, 0, 0);
    return true;
  }
  if (answer == 0 || answer == 1) {
    activate_window_slot(answer == 0 ? s : -s);
    st.request.event_code = 0;
    st.request.reason = 0;
  } else if (answer == 2) {
    pf::show_window(window, pf::SW_SHOWNORMAL);
  }
  update_main_window();
  if (answer == 0 && !is_user_window(s)) run_field_entry();
  return true;
}

void free_window_data(pf::WindowHandle window) {
  auto& st = state();
  auto& t = st.table;
  const int s = slot_of_window(window);
  if (s == 0) return;
  if (t.current == s) activate_window_slot(0);
  if (auto& f = st.hooks.free_child_list_of) f(window);
  if (slot_at(s).window_data != 0)
    if (auto& f = st.hooks.free_window_data) f(slot_at(s).window_data);
  free_cascade_place(s);
  unlink(s);
  // A window destroyed without its WM_CLOSE (its parent went) leaves no stale references.
  if (t.current == s) t.current = 0;
  if (t.menu_owner == s) {
    t.menu_owner = 0;
    t.menu_owner_changed = true;
  }
  if (t.first_side == s) t.first_side = 0;
  if (t.second_side == s) t.second_side = 0;
  if (st.refocus == s) st.refocus = 0;
  if (st.clicked_slot == s) st.clicked_slot = 0;
  slot_at(s) = OpenWindowSlot{};
}

void close_window_slot(int s) {
  auto& st = state();
  auto& t = st.table;
  if (!valid(s) || slot_at(s).window == 0) return;
  const pf::WindowHandle window = slot_at(s).window;
  if (slot_at(s).owner == s)
    close_while(true, [s](int o) { return o != s && slot_at(o).open && slot_at(o).owner == s; });
  if (slot_at(s).window != window) return;
  const bool was_open = slot_at(s).open;
  std::uint16_t answer = 0;
  if (was_open) event_to(s, EventKind::closing, pf::WM_CLOSE, 0, 0, &answer);
  if (slot_at(s).window != window) return;
  slot_at(s).open = false;
  if (t.first_side == s) t.first_side = 0;
  if (t.second_side == s) t.second_side = 0;
  if (t.menu_owner == s) {
    t.menu_owner = 0;
    t.menu_owner_changed = true;
  }
  if (t.current == s) {
    t.current = 0;
    set_focus_window(main_window());
    reset_top_name();
  }
  if (st.refocus == s) st.refocus = 0;
  if (answer == 0 && was_open) {
    pf::show_window(window, pf::SW_HIDE);
    update_main_window();
    pf::destroy_window(window);
  } else {
    slot_at(s).number = kClosingWindowNumber;
    slot_at(s).argument = 0;
  }
}

void destroy_closed_windows() {
  for (int s = 1; s <= kWindowSlots; ++s)
    if (slot_at(s).window != 0 && !slot_at(s).open) pf::destroy_window(slot_at(s).window);
}

void activate_window_slot(int a) {
  auto& st = state();
  auto& t = st.table;
  const int s = std::abs(a);
  if (s == t.current || (s != 0 && (!valid(s) || slot_at(s).window == 0))) return;
  if (const int c = t.current; c != 0) {
    if (slot_at(c).open) event_to(c, EventKind::activation, 0, 0, s);
    if (slot_at(c).window != 0) {
      slot_at(c).saved_field = current_field();
      slot_at(c).saved_input = st.input;
      pf::send_message(slot_at(c).window, pf::WM_NCACTIVATE, 0, 0);
    }
  }
  t.current = s;
  set_focus_window(main_window());
  reset_top_name();
  if (s == 0) {
    set_menu_owner(0);
    return;
  }
  unlink(s);
  link_front(s);
  const pf::WindowHandle window = slot_at(s).window;
  if (slot_at(s).open) event_to(s, EventKind::activation, 0, 1, 0);
  if (slot_at(s).window != window || t.current != s) return;  // closed meanwhile
  pf::send_message(window, pf::WM_NCACTIVATE, 1, 0);
  pf::enable_window(window, true);
  pf::bring_window_to_top(window);
  if (a > 0 && !pf::is_window_visible(window)) pf::show_window(window, pf::SW_SHOWNORMAL);
  update_main_window();
  set_current_field(slot_at(s).saved_field);
  st.input = slot_at(s).saved_input;
  if (slot_at(s).argument != 0) {
    set_menu_owner(slot_at(s).owner);
    close_while(true, [](int o) { return slot_at(o).open && slot_at(o).argument == 0; });
  }
  if (t.current != s || slot_at(s).window != window) return;
  const bool modal = slot_at(s).modal;
  const bool user = is_user_window(s);
  for (int o = 1; o <= kWindowSlots; ++o) {
    if (o == s || slot_at(o).window == 0) continue;
    pf::enable_window(slot_at(o).window, (user && is_user_window(o)) || !modal);
  }
}

void set_menu_owner(int s) {
  auto& st = state();
  auto& t = st.table;
  if (s == t.menu_owner) {
    if (t.menu_owner != 0 && !is_side(t.current)) event_to(t.menu_owner, EventKind::menu_owner, 0, 2);
    return;
  }
  if (const int old = t.menu_owner; old != 0 && slot_at(old).open) event_to(old, EventKind::menu_owner, 0, 0);
  if (valid(s) && slot_at(s).open) {
    if (slot_at(s).argument < kNoFormatArgument)
      if (auto& f = st.hooks.update_recent_formats) f(slot_at(s).argument);
    event_to(s, EventKind::menu_owner, 0, 1);
  }
  t.menu_owner = s;
  t.menu_owner_changed = true;
}

void close_window(pf::WindowHandle window) { pf::post_message(window, pf::WM_CLOSE, 0, 0); }

void close_owned_tool_windows(int o) {
  if (o == 0) o = state().table.menu_owner;
  close_while(true, [o](int s) {
    return slot_at(s).argument == 0 && slot_at(s).open && (o == 0 || slot_at(s).owner == o);
  });
}

void close_top_windows() {
  close_while(false, [](int s) { return slot_at(s).open && slot_at(s).owner == s; });
  update_main_window();
}

void close_all_windows() { stop_running_work(kStopAll); }

void close_design_windows() {
  auto& t = state().table;
  close_owned_tool_windows(0);
  close_while(true, [](int s) { return slot_at(s).number == 1250 || slot_at(s).number == 1400; });
  if (t.current != 0 && !is_user_window(t.current)) activate_window_slot(0);
  close_while(true, [](int s) { return slot_at(s).open && is_side(s); });
  proc::set_run_base(0);
}

namespace {
void place_side(int s) {
  if (!valid(s) || slot_at(s).window == 0) return;
  const pf::WindowHandle w = slot_at(s).window;
  const pf::Rect r = rect_in_main_client(w);
  const pf::Rect client = main_client();
  const int top = r.height() > client.height() ? client.height() / 2 : client.bottom - r.height();
  move_in_main_client(w, pf::Rect::from_size(0, top, r.width(), r.height()));
}
}  // namespace

void set_side_window(int s) {
  auto& t = state().table;
  for (int old : {t.first_side, t.second_side})
    if (valid(old) && slot_at(old).window != 0 && old != s) close_window(slot_at(old).window);
  t.first_side = s;
  place_side(s);
}

void set_second_side_window(int s) {
  auto& t = state().table;
  if (valid(t.second_side) && slot_at(t.second_side).window != 0 && t.second_side != s)
    close_window(slot_at(t.second_side).window);
  t.second_side = s;
  place_side(s);
}

void activate_side_windows(std::uint16_t field) {
  auto& t = state().table;
  if (t.second_side) activate_window_slot(t.second_side);
  if (t.first_side) {
    activate_window_slot(t.first_side);
    // focus_field with a negative field: posted.
    pf::post_message(slot_at(t.first_side).window, kMsgFocusField, field, 0);
  }
}

void place_window(pf::WindowHandle window) {
  pf::Rect r = rect_in_main_client(window);
  move_in_main_client(window, pf::Rect::from_size(r.left, 2, r.width(), r.height()));
}

void limit_window_size(int& height, int& width) {
  auto& f = state().hooks.character_cell;
  const pf::Point cell = f ? f() : pf::Point{8, 12};
  auto eighth = [](int v) { return ((v / 2) / 2) / 2; };
  width = std::max(width, cell.x * 100 / 4);
  height = std::max(height - eighth(cell.y * 88), eighth(cell.y * 100));
}

void place_window_at_bottom(pf::WindowHandle window) {
  const pf::Rect r = rect_in_main_client(window);
  int height = main_client().bottom - r.top;
  int width = r.width();
  limit_window_size(height, width);
  move_in_main_client(window, pf::Rect::from_size(r.left, r.top, width, height));
}

void limit_maximised_size(pf::MinMaxInfo& info) {
  const pf::Rect c = main_client();
  info.max_size = {c.width() - 2 * info.max_position.x, c.height() - 2 * info.max_position.y};
}

void show_or_update(pf::WindowHandle window, int command) {
  if (command == 0 || command == 1)
    pf::show_window(window, command);
  else
    pf::update_window(window);
}

void invalidate_client(pf::WindowHandle window) { pf::invalidate_rect(window, nullptr, false); }

void add_window_system_menu(pf::WindowHandle window) {
  // The keys of child windows are Ctrl+F4 and the like, not the Alt+F4 of top-level windows.
  const pf::MenuHandle menu = (pf::get_style(window) & pf::WS_SYSMENU) ? pf::get_system_menu(window, false) : 0;
  if (menu == 0) return;
  const std::string alt = support::get_resource_text(texts::kTextAltKeyName);
  const std::string ctrl = support::get_resource_text(texts::kTextCtrlKeyName);
  if (alt.empty()) return;
  const int count = pf::get_menu_item_count(menu);
  for (int i = 0; i < count; ++i) {
    const auto pos = static_cast<unsigned>(i);
    std::string text = pf::get_menu_string(menu, pos, pf::MF_BYPOSITION);
    const std::size_t at = text.find(alt);
    if (at == std::string::npos) continue;
    text.replace(at, alt.size(), ctrl);
    const int st = pf::get_menu_state(menu, pos, pf::MF_BYPOSITION);
    const unsigned keep = st < 0 ? 0u : static_cast<unsigned>(st) & (pf::MF_GRAYED | pf::MF_DISABLED | pf::MF_CHECKED);
    pf::modify_menu(menu, pos, pf::MF_BYPOSITION | pf::MF_STRING | keep, pf::get_menu_item_id(menu, i), text);
  }
}

void save_all_changes() {
  support::set_cursor_kind(2);
  for (int s : chain(true)) {
    const OpenWindowSlot& w = slot_at(s);
    if (w.window != 0 && w.open && w.owner == s && w.argument < kNoFormatArgument && !is_user_window(s))
      event_to(s, EventKind::menu, 0, 2);
  }
  support::set_cursor_kind(0);
}

void cycle_windows(bool forward) {
  auto& t = state().table;
  const int b = t.front ? slot_at(t.front).owner : 0;
  int found = 0;
  for (int s : chain(forward)) {
    const OpenWindowSlot& w = slot_at(s);
    if (w.owner == s && w.argument < kNoFormatArgument && w.open && !is_user_window(s) && s != b) {
      found = s;
      break;
    }
  }
  if (found == 0) return;
  if (forward && valid(b) && slot_at(b).window != 0 && t.back != b) {
    unlink(b);
    link_back(b);
  }
  activate_window_slot(found);
}

bool mark_cascade_place(int s, int place) {
  if (!valid(s) || place < 1 || place > kCascadePlaces) return false;
  state().cascade[static_cast<std::size_t>(place)] = true;
  slot_at(s).cascade_place = static_cast<std::uint8_t>(place);
  return true;
}

void free_cascade_place(int s) {
  if (!valid(s)) return;
  const int place = slot_at(s).cascade_place;
  if (place >= 1 && place <= kCascadePlaces) state().cascade[static_cast<std::size_t>(place)] = false;
  slot_at(s).cascade_place = 0;
}

bool cascade_place_in_use(int place) {
  return place >= 1 && place <= kCascadePlaces && state().cascade[static_cast<std::size_t>(place)];
}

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

void reset_window_table_state() {
  state() = TableState{};
  reset_top_name();
}

}  // namespace z5::shell
