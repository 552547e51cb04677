// The table of open windows: the slots, their chain from front to back, the current, side and
// user windows, opening and closing, the cascade places and field entry's requests. This file is
// organized into divisions, each opened by a `// ----` marker:
//
//   * the table's state and the small steps the window procedure shares (window_table_internal.h)
//   * the slots: opening, closing, activating, the chain from front to back
//   * the side windows, placing and sizing, the cascade places
//   * the reset
//
// The common message routine of the format windows, format_window_message, is in
// format_window_proc.cpp.
#include "shell/app/window_table.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "core/support/messages.h"
#include "core/support/texts.h"
#include "lang/calc/special_variables.h"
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
#include "shell/app/window_table_internal.h"

namespace z5::shell {

namespace pf = z5::platform;

// ---- The table's state and the steps the window procedure shares ----

namespace table_detail {

// One object for the whole run. The reset assigns a new value to it, so references to the table
// stay valid.
TableState& state() {
  static TableState s;
  return s;
}

// The index is not checked; slot 0 stands for no window, so callers test with valid or against 0
// first.
OpenWindowSlot& slot_at(int s) { return state().table[s]; }

bool valid(int s) { return s >= 1 && s <= kWindowSlots; }

// The handler may close the window it is told about. A caller that goes on with the slot therefore
// has to compare its handle with one noted beforehand.
int event_to(int s, EventKind kind, std::uint16_t message, std::uint16_t wparam, pf::LParam lparam,
             std::uint16_t* answer) {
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

// The front user window's name is read again after any change of the windows: both the
// table's copy and the one #TOP keeps.
void reset_top_name() {
  state().top_name = std::string(16, ' ');
  calc::forget_top_window_name();
}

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
// Both values are stored before field entry runs, because it is called at once and reads them from
// the table.
void request(std::uint16_t event_code, std::uint16_t reason) {
  state().request.event_code = event_code;
  state().request.reason = reason;
  run_field_entry();
}

// Front and back are moved only if they really name this slot, so unlinking a slot outside the
// chain leaves the others alone. In the chain 3, 1, 2, taking out 1 joins 3 to 2.
void unlink(int s) {
  auto& t = state().table;
  OpenWindowSlot& w = t[s];
  if (w.prev) t[w.prev].next = w.next; else if (t.front == s) t.front = w.next;
  if (w.next) t[w.next].prev = w.prev; else if (t.back == s) t.back = w.prev;
  w.prev = w.next = 0;
  reset_top_name();
}
// The slot must be outside the chain already. In an empty chain it becomes the front as well.
void link_back(int s) {
  auto& t = state().table;
  reset_top_name();
  t[s].prev = static_cast<std::uint8_t>(t.back);
  t[s].next = 0;
  if (t.back) t[t.back].next = static_cast<std::uint8_t>(s); else t.front = s;
  t.back = s;
}
void link_front(int s) {
  auto& t = state().table;
  reset_top_name();
  t[s].next = static_cast<std::uint8_t>(t.front);
  t[s].prev = 0;
  if (t.front) t[t.front].prev = static_cast<std::uint8_t>(s); else t.back = s;
  t.front = s;
}

// Gives a copy of the order, so a caller may send events that relink the slots while it walks. The
// size test ends the walk even if the links ever formed a ring.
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
  // Windows are remembered by handle, not by slot, so a new window that takes over a freed slot is
  // still asked.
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
  // Without a main window the rectangle stays in screen coordinates.
  if (m == 0) return r;
  const pf::Point tl = pf::screen_to_client(m, {r.left, r.top});
  return pf::Rect::from_size(tl.x, tl.y, r.width(), r.height());
}

// Goes by way of the screen: a child window is positioned in its parent's client area, other
// windows on the screen. With the main client area at 100, 80, the point 10, 20 is 110, 100 on the
// screen, and in a parent whose client area starts at 100, 110 it is 10, -10.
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

// An unused side entry is 0 too, so slot 0 has to be ruled out first.
bool is_side(int s) { return s != 0 && (s == state().table.first_side || s == state().table.second_side); }

}  // namespace table_detail

using namespace table_detail;

// ---- The slots: opening, closing, activating, the chain ----

WindowTableHooks& window_table_hooks() { return state().hooks; }
FieldClick field_entry_click() { return {state().clicked_child, state().click_point}; }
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

// Taking the number also clears the owner and argument, so the next window made counts as no
// program window unless new values are set.
WindowNumber take_next_window_number() {
  const WindowNumber n = state().next.number;
  state().next = NextWindowParams{};
  return n;
}

bool is_user_window(int s) {
  // The integer division drops the last two digits: 742 gives 700, so a whole hundred of numbers
  // belongs to one group.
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

// Argument 0 accepts any argument, and the front-most match wins. A slot waiting to be destroyed
// no longer matches its old number, because close_window_slot has changed it.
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
  // Copied and cleared at once, so that a window created during the steps below does not take the
  // same values.
  const NextWindowParams next = st.next;
  st.next = NextWindowParams{};
  // A dialog that starts at or below the top of the client area is moved to the standard height;
  // one placed above it stays.
  if (dialog && rect_in_main_client(window).top > -1) place_window(window);
  int s = 1;
  while (s <= kWindowSlots && slot_at(s).window != 0) ++s;
  if (s > kWindowSlots) {
    support::show_error(texts::kTextCloseSomeWindows);
    return false;
  }
  slot_at(s) = OpenWindowSlot{};
  add_window_system_menu(window);
  // The slot is in the chain before the created event, since slot_of_window finds only linked
  // slots.
  link_back(s);
  OpenWindowSlot& w = slot_at(s);
  w.argument = next.argument;
  // A valid owner that was asked for comes first. A window without an argument belongs to the menu
  // owner, if there is one: opened while slot 3 has the menu, it gets owner 3. Any other window
  // owns itself.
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
  // The slot counts as open only after its created event. On the fatal path it never does, and the
  // window is told to close.
  slot_at(s).open = !in_fatal();
  if (!slot_at(s).open) {
    pf::post_message(window, pf::WM_CLOSE, 0, 0);
    return true;
  }
  // Answer 0 activates and shows the window, 1 activates it without showing it, 2 shows it without
  // activating it, and a higher answer does neither.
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
  // Done while the slot is still complete, so that the window gets its last activation event and
  // the menu owner is let go.
  if (t.current == s) activate_window_slot(0);
  if (auto& f = st.hooks.free_child_list_of) f(window);
  if (slot_at(s).window_data != 0)
    if (auto& f = st.hooks.free_window_data) f(slot_at(s).window_data);
  // The cascade place and the links are stored in the slot, so both are given back before it is
  // cleared.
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
  // Comes last: a zero handle is what makes the slot free for another window.
  slot_at(s) = OpenWindowSlot{};
}

void close_window_slot(int s) {
  auto& st = state();
  auto& t = st.table;
  if (!valid(s) || slot_at(s).window == 0) return;
  const pf::WindowHandle window = slot_at(s).window;
  // A window that owns itself takes the windows it owns with it, and they close first, while their
  // owner is still there.
  if (slot_at(s).owner == s)
    close_while(true, [s](int o) { return o != s && slot_at(o).open && slot_at(o).owner == s; });
  // Those closings run other handlers, which may have closed this window too; the same holds after
  // its own closing event.
  if (slot_at(s).window != window) return;
  const bool was_open = slot_at(s).open;
  std::uint16_t answer = 0;
  if (was_open) event_to(s, EventKind::closing, pf::WM_CLOSE, 0, 0, &answer);
  if (slot_at(s).window != window) return;
  // From here on the walks that ask for open windows pass over the slot, and no second closing
  // event is sent.
  slot_at(s).open = false;
  reset_top_name();
  if (t.first_side == s) t.first_side = 0;
  if (t.second_side == s) t.second_side = 0;
  if (t.menu_owner == s) {
    t.menu_owner = 0;
    t.menu_owner_changed = true;
  }
  // The slot is put out of use directly and not through activate_window_slot, so no activation
  // event is sent and no field is saved for a window that is going.
  if (t.current == s) {
    t.current = 0;
    set_focus_window(main_window());
    reset_top_name();
  }
  if (st.refocus == s) st.refocus = 0;
  // Answer 0 destroys the window now. With another answer, or if it was never open, it keeps its
  // slot under the closing number until destroy_closed_windows removes it.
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

// A negative slot activates without showing: -4 makes slot 4 current but leaves a hidden window
// hidden. 0 leaves no window current.
void activate_window_slot(int a) {
  auto& st = state();
  auto& t = st.table;
  const int s = std::abs(a);
  if (s == t.current || (s != 0 && (!valid(s) || slot_at(s).window == 0))) return;
  if (const int c = t.current; c != 0) {
    if (slot_at(c).open) event_to(c, EventKind::activation, 0, 0, s);
    // The field and its input are saved after the event, so that what the handler changed is saved
    // with them, and only if the window still exists.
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
  // The handler already finds this slot as the current one and at the front of the chain.
  if (slot_at(s).open) event_to(s, EventKind::activation, 0, 1, 0);
  if (slot_at(s).window != window || t.current != s) return;  // closed meanwhile
  pf::send_message(window, pf::WM_NCACTIVATE, 1, 0);
  // A modal window may have disabled this one, so it is enabled before it is brought to the top.
  pf::enable_window(window, true);
  pf::bring_window_to_top(window);
  if (a > 0 && !pf::is_window_visible(window)) pf::show_window(window, pf::SW_SHOWNORMAL);
  update_main_window();
  // Loaded after the activation event on purpose: a user window's handler may just have stored
  // another saved field for a new entry mode.
  set_current_field(slot_at(s).saved_field);
  st.input = slot_at(s).saved_input;
  // A window with an argument takes over the menu, and the open windows without one are closed,
  // whoever owns them. A window without an argument leaves both alone.
  if (slot_at(s).argument != 0) {
    set_menu_owner(slot_at(s).owner);
    close_while(true, [](int o) { return slot_at(o).open && slot_at(o).argument == 0; });
  }
  if (t.current != s || slot_at(s).window != window) return;
  const bool modal = slot_at(s).modal;
  const bool user = is_user_window(s);
  // A modal window disables the others, except that a modal user window leaves the other user
  // windows enabled. Activating a window that is not modal enables them all again.
  for (int o = 1; o <= kWindowSlots; ++o) {
    if (o == s || slot_at(o).window == 0) continue;
    pf::enable_window(slot_at(o).window, (user && is_user_window(o)) || !modal);
  }
}

void set_menu_owner(int s) {
  auto& st = state();
  auto& t = st.table;
  // An owner that stays the same gets the value 2 instead of 1, unless the current window is a
  // side window, and the menu is not marked as changed.
  if (s == t.menu_owner) {
    if (t.menu_owner != 0 && !is_side(t.current)) event_to(t.menu_owner, EventKind::menu_owner, 0, 2);
    return;
  }
  // The old owner hears 0 before the new one hears 1, and the table still names the old one during
  // both events.
  if (const int old = t.menu_owner; old != 0 && slot_at(old).open) event_to(old, EventKind::menu_owner, 0, 0);
  if (valid(s) && slot_at(s).open) {
    if (slot_at(s).argument < kNoFormatArgument)
      if (auto& f = st.hooks.update_recent_formats) f(slot_at(s).argument);
    event_to(s, EventKind::menu_owner, 0, 1);
  }
  t.menu_owner = s;
  t.menu_owner_changed = true;
}

// Posted, so the window closes after the message being handled now. Callers that need it gone at
// once send WM_CLOSE instead.
void close_window(pf::WindowHandle window) { pf::post_message(window, pf::WM_CLOSE, 0, 0); }

void close_owned_tool_windows(int o) {
  // Without a menu owner the value stays 0, and the test below then takes the tool windows of
  // every owner.
  if (o == 0) o = state().table.menu_owner;
  close_while(true, [o](int s) {
    return slot_at(s).argument == 0 && slot_at(s).open && (o == 0 || slot_at(s).owner == o);
  });
}

void close_top_windows() {
  // Works from the back, and only on windows that own themselves; each closes the windows it owns
  // on its way out.
  close_while(false, [](int s) { return slot_at(s).open && slot_at(s).owner == s; });
  update_main_window();
}

void close_all_windows() { stop_running_work(kStopAll); }

void close_design_windows() {
  auto& t = state().table;
  close_owned_tool_windows(0);
  close_while(true, [](int s) { return slot_at(s).number == 1250 || slot_at(s).number == 1400; });
  // A user window may stay current. Any other is deactivated first, so the menu owner is let go
  // before the side windows close.
  if (t.current != 0 && !is_user_window(t.current)) activate_window_slot(0);
  close_while(true, [](int s) { return slot_at(s).open && is_side(s); });
  proc::set_run_base(0);
}

// ---- The side windows, placing and sizing, the cascade places ----

namespace {
void place_side(int s) {
  if (!valid(s) || slot_at(s).window == 0) return;
  const pf::WindowHandle w = slot_at(s).window;
  const pf::Rect r = rect_in_main_client(w);
  const pf::Rect client = main_client();
  // The window sits at the bottom left. In a client area 600 high, one of 200 starts at 400; one
  // of 700 does not fit and starts at half the height, 300.
  const int top = r.height() > client.height() ? client.height() / 2 : client.bottom - r.height();
  move_in_main_client(w, pf::Rect::from_size(0, top, r.width(), r.height()));
}
}  // namespace

void set_side_window(int s) {
  auto& t = state().table;
  // A new first side window sends both old ones away. Their closing is only posted, so the second
  // entry keeps its slot until that window has gone.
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
  // The second goes first, so that the first side window ends up in front and current.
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

// The width is at least 25 cells; the height gives up 11 rows but keeps at least 12.5. With a cell
// of 8 by 12, a height of 400 becomes 400 - 132 = 268, a height of 200 becomes 150, and a width of
// 120 becomes 200.
void limit_window_size(int& height, int& width) {
  auto& f = state().hooks.character_cell;
  const pf::Point cell = f ? f() : pf::Point{8, 12};
  auto eighth = [](int v) { return ((v / 2) / 2) / 2; };
  width = std::max(width, cell.x * 100 / 4);
  height = std::max(height - eighth(cell.y * 88), eighth(cell.y * 100));
}

void place_window_at_bottom(pf::WindowHandle window) {
  const pf::Rect r = rect_in_main_client(window);
  // Measured from the window's top to the bottom of the client area: top 2 in a height of 600
  // gives 598, from which limit_window_size then takes its rows.
  int height = main_client().bottom - r.top;
  int width = r.width();
  limit_window_size(height, width);
  move_in_main_client(window, pf::Rect::from_size(r.left, r.top, width, height));
}

void limit_maximised_size(pf::MinMaxInfo& info) {
  const pf::Rect c = main_client();
  // A maximised window starts at a negative position when its frame lies outside the client area:
  // at -4 in a width of 800 it may be 808 wide.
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
  // An empty search text would be found at the start of each item and put the Ctrl name in front
  // of it.
  if (alt.empty()) return;
  const int count = pf::get_menu_item_count(menu);
  for (int i = 0; i < count; ++i) {
    const auto pos = static_cast<unsigned>(i);
    std::string text = pf::get_menu_string(menu, pos, pf::MF_BYPOSITION);
    const std::size_t at = text.find(alt);
    if (at == std::string::npos) continue;
    text.replace(at, alt.size(), ctrl);
    const int st = pf::get_menu_state(menu, pos, pf::MF_BYPOSITION);
    // modify_menu sets the state anew, so the grey, disabled and check marks are carried over; a
    // state that cannot be read counts as none.
    const unsigned keep = st < 0 ? 0u : static_cast<unsigned>(st) & (pf::MF_GRAYED | pf::MF_DISABLED | pf::MF_CHECKED);
    pf::modify_menu(menu, pos, pf::MF_BYPOSITION | pf::MF_STRING | keep, pf::get_menu_item_id(menu, i), text);
  }
}

void save_all_changes() {
  support::set_cursor_kind(2);
  for (int s : chain(true)) {
    const OpenWindowSlot& w = slot_at(s);
    // Asks only open windows that own themselves and have a format; user windows are left out.
    if (w.window != 0 && w.open && w.owner == s && w.argument < kNoFormatArgument && !is_user_window(s))
      event_to(s, EventKind::menu, 0, 2);
  }
  support::set_cursor_kind(0);
}

void cycle_windows(bool forward) {
  auto& t = state().table;
  // The front window may be a tool window, so the walk passes over its owner, the window the user
  // is really in.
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
  // Going forward, the window being left goes to the back, so repeated calls reach each in turn:
  // 1, 2, 3 becomes 2, 3, 1 and then 3, 1, 2. Going backward takes the rear-most one to the front,
  // which needs no such step.
  if (forward && valid(b) && slot_at(b).window != 0 && t.back != b) {
    unlink(b);
    link_back(b);
  }
  activate_window_slot(found);
}

// A place the slot already holds is not given back here, so free_cascade_place has to come first
// for such a slot.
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
  // Cleared so that a second call cannot release a place another window has taken since.
  slot_at(s).cascade_place = 0;
}

bool cascade_place_in_use(int place) {
  return place >= 1 && place <= kCascadePlaces && state().cascade[static_cast<std::size_t>(place)];
}

// ---- The reset ----

void reset_window_table_state() {
  // The hooks go with the table, so they must be installed again before windows are used. No
  // window is destroyed here.
  state() = TableState{};
  reset_top_name();
}

}  // namespace z5::shell
