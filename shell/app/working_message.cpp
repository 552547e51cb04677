/*
 * Shows a small window while long work runs and lets that work ask whether the user wants to stop
 * it. open_working_message builds the window, its text and the optional Cancel button and count
 * box; the running work then calls check_interruption again and again. Each check blinks the
 * indicator, empties the message queue and reports a stop. One static state ties these together,
 * and the text travels through the shared resource text buffer. The window takes a slot in the
 * open-window table, so closing goes through that table.
 */
#include "shell/app/working_message.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "core/support/dos_files.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "core/support/upcalls.h"
#include "lang/proc/procedure_stack.h"
#include "platform/gfx/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "resources/text_names.h"
#include "shell/app/dispatcher.h"
#include "shell/app/fatal.h"
#include "shell/app/window_table.h"

namespace z5::shell {
namespace {

namespace pf = z5::platform;

constexpr std::string_view kWindowClass = "Z5WorkingMessage";
// Stands in for the standard "Static", "Button" and "Edit" classes while the window layer has
// none: a child that shows its text.
constexpr std::string_view kItemClass = "Z5WorkingItem";
constexpr std::uint32_t kCentred = 0x0001;  // ES_CENTER
constexpr int kBlinkHundredths = 50;
constexpr std::uint16_t kFirstBusyDde = 1134;

// One record serves the whole program, so at most one working message is tracked. Zero in a window
// handle means the window is absent; cancel and count_box stay zero when they were not asked for.
struct WorkingState {
  WorkingMessageHooks hooks;
  pf::WindowHandle hwnd = 0;
  pf::WindowHandle cancel = 0;
  pf::WindowHandle count_box = 0;
  std::int32_t count = 0;
  std::uint32_t tag = 0;
  int phase = 0;
  std::int32_t last_blink = 0;
  // A break key seen by a check where it did not count; it waits here for a check called with
  // kBreakCounts.
  bool pending_break = false;
  bool cancel_default = false;
  // The window layer keeps mouse messages away from a disabled window and only asks it for
  // the cursor (HTERROR, with the mouse message): a release over Cancel is noted from there.
  bool cancel_released = false;
  int cell_width = 8;
  int cell_height = 12;
};

WorkingState& state() {
  static WorkingState s;
  return s;
}

// Gives 0 when no hook is installed; the message then has no owner and is placed in screen
// coordinates.
pf::WindowHandle owner_window() {
  const auto& h = state().hooks.main_window;
  return h ? h() : 0;
}

// With the 8 by 12 cell this is a 16 by 12 rectangle at (4, 3). Painting and inverting both use
// it, so they cover the same pixels.
pf::Rect indicator_rect() {
  const WorkingState& s = state();
  return pf::Rect::from_size(s.cell_width / 2, s.cell_height / 4, 2 * s.cell_width, s.cell_height);
}

// Eighths of a character, divided as three truncating halvings.
int eighths(int value, int unit) { return value * unit / 2 / 2 / 2; }

// Draws the window's text line by line, split at the CR LF pairs that set_working_message_text
// puts in.
pf::LResult item_proc(pf::WindowHandle h, std::uint16_t message, pf::WParam w, pf::LParam l) {
  if (message == pf::WM_PAINT) {
    pf::Painter p(h);
    const pf::Rect client = pf::get_client_rect(h);
    pf::fill_rect(p.dc(), client, pf::get_stock_object(pf::WHITE_BRUSH));
    std::string_view text = pf::window_text_raw(h);
    const bool centred = (pf::get_style(h) & kCentred) != 0;
    int y = 0;
    while (true) {
      const std::size_t end = text.find("\r\n");
      std::string_view line = text.substr(0, end);
      int x = 0;
      if (centred) x = (client.width() - static_cast<int>(line.size()) * state().cell_width) / 2;
      // A centred line wider than the window would start left of it; it starts at 0 instead, so
      // its beginning stays visible.
      pf::text_out(p.dc(), x < 0 ? 0 : x, y, line);
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 2);
      y += state().cell_height;
    }
    return 0;
  }
  return pf::def_window_proc(h, message, w, l);
}

pf::LResult window_proc(pf::WindowHandle h, std::uint16_t message, pf::WParam w, pf::LParam l) {
  switch (message) {
    case pf::WM_PAINT: {
      pf::Painter p(h);
      paint_working_message(p.dc());
      return 0;
    }
    case pf::WM_SETCURSOR: {
      WorkingState& s = state();
      // Only a flag is set here, because this runs inside the message loop of check_interruption,
      // which reads the flag once the queue is empty.
      if (static_cast<std::int16_t>(pf::loword(l)) == pf::HTERROR && s.hwnd == h) {
        const std::uint16_t mouse = pf::hiword(l);
        if (mouse == pf::WM_LBUTTONUP && s.cancel != 0 && pf::is_window(s.cancel) &&
            pf::get_window_rect(s.cancel).contains(pf::get_cursor_pos()))
          s.cancel_released = true;
      }
      break;
    }
    case pf::WM_CREATE:
      // Window 800 of the open-window table: whatever closes the windows closes it.
      return open_window_slot(h, false) ? 0 : -1;
    case pf::WM_CLOSE:
      // The table closes owned windows first; a window without a slot is destroyed directly.
      if (const int slot = slot_of_window(h); slot != 0) {
        close_window_slot(slot);
      } else {
        pf::destroy_window(h);
      }
      return 0;
    case pf::WM_DESTROY: {
      free_window_data(h);
      WorkingState& s = state();
      // The handles are cleared only for the tracked window. One that is refused during creation
      // is not yet in the state and leaves it alone.
      if (s.hwnd == h) {
        s.hwnd = s.cancel = s.count_box = 0;
        s.cancel_default = false;
      }
      break;
    }
    default: break;
  }
  return pf::def_window_proc(h, message, w, l);
}

// The classes go with the window layer's state, so they are looked for on every opening.
void register_classes() {
  if (!pf::get_class_info(kWindowClass)) {
    pf::WindowClass c;
    c.name = std::string(kWindowClass);
    c.proc = window_proc;
    c.background_color = pf::COLOR_WINDOW;
    pf::register_class(c);
  }
  if (!pf::get_class_info(kItemClass)) {
    pf::WindowClass c;
    c.name = std::string(kItemClass);
    // No background colour is set, since item_proc fills the whole client area white itself.
    c.proc = item_proc;
    pf::register_class(c);
  }
}

// Prefers the standard class as soon as the window layer has registered it.
std::string item_class(std::string_view standard) {
  return pf::get_class_info(standard) ? std::string(standard) : std::string(kItemClass);
}

bool is_dde(std::uint16_t m) { return m >= pf::WM_DDE_FIRST && m <= pf::WM_DDE_LAST; }

bool release_on_cancel(const pf::Message& msg, pf::WindowHandle cancel) {
  return cancel != 0 && pf::is_window(cancel) && pf::get_window_rect(cancel).contains(msg.pt);
}

}  // namespace

WorkingMessageHooks& working_message_hooks() { return state().hooks; }

// Closes an earlier message first, then creates window, items and state. The work must call
// check_interruption afterwards to keep the indicator blinking and to notice Cancel.
void open_working_message(WorkingSize size, WorkingPlace where, CancelButton cancel, RecordCount count,
                          std::uint16_t tag_high, std::uint16_t tag_low, int text_id) {
  const bool small = size == WorkingSize::small;
  const bool stay_in_place = where == WorkingPlace::template_place;
  const bool with_cancel = cancel == CancelButton::yes;
  const bool with_count = count == RecordCount::yes;
  if (text_id != 0) support::get_resource_text(text_id);
  // A copy is needed because the shared buffer is overwritten below by the Cancel caption. With
  // text_id 0 the text already in the buffer is used.
  const std::string text = support::resource_text_buffer();
  close_working_message();
  const pf::WindowHandle main = owner_window();
  if (main != 0) pf::update_window(main);
  WorkingState& s = state();
  s.pending_break = false;

  register_classes();
  const int cw = s.cell_width;
  const int ch = s.cell_height;
  // Templates 5-8: size and place in dialog units (a quarter character wide, an eighth high),
  // the place from the main window's client corner.
  const int du_w = small ? 220 : 300;
  const int du_h = small ? 30 : 50;
  const int du_y = small ? (stay_in_place ? 0 : 105) : (stay_in_place ? -10 : 85);
  const int width = du_w * cw / 4;
  const int height = du_h * ch / 8;
  pf::Point place{15 * cw / 4, du_y * ch / 8};
  if (main != 0) place = pf::client_to_screen(main, place);
  // Must come directly before create_window: the next program window created takes these values,
  // and it does so during its WM_CREATE.
  set_next_window_params(kWorkingMessageWindow, 0, 0);
  const pf::WindowHandle hwnd = pf::create_window(kWindowClass, "", pf::WS_POPUP | pf::WS_BORDER, place.x, place.y,
                                                  width, height, main, 0);
  if (hwnd == 0) report_out_of_memory();
  s.hwnd = hwnd;

  // Moves the window so that its lower edge lies 10 pixels above the bottom of the main client
  // area, or of the screen without a main window. With the bottom at 600 and a height of 45 the
  // top becomes 545; the left edge stays.
  if (!stay_in_place) {
    int bottom = pf::get_system_metrics(pf::SM_CYSCREEN);
    if (main != 0) {
      const pf::Rect c = pf::get_client_rect(main);
      bottom = pf::client_to_screen(main, {0, c.bottom}).y;
    }
    const pf::Rect r = pf::get_window_rect(hwnd);
    pf::move_window(hwnd, r.left, bottom - 10 - r.height(), r.width(), r.height(), false);
  }
  pf::bring_window_to_top(hwnd);

  // Place of the right-hand items in eighths of a character cell. With the 8 by 12 cell, Cancel in
  // the small window lands at (360, 24) and in the large one at (518, 54).
  int column = small ? 360 : 518;
  int row = small ? 16 : 36;
  const pf::Rect client = pf::get_client_rect(hwnd);
  const int text_x = 3 * cw;
  pf::create_window(item_class("Static"), "", pf::WS_CHILD | pf::WS_VISIBLE, text_x, ch / 4,
                    eighths(column, cw) - text_x - cw / 2, client.height() - ch / 4, hwnd, kWorkingTextItem);
  // set_working_message_text reads the shared buffer, so the text goes back there first.
  support::string_to_text_buffer(text);
  set_working_message_text(hwnd);

  if (with_cancel) {
    support::get_resource_text(texts::kTextCancel);
    s.cancel = pf::create_window(item_class("Button"), support::resource_text_buffer(),
                                 pf::WS_CHILD | pf::WS_VISIBLE | pf::WS_BORDER, eighths(column, cw), eighths(row, ch),
                                 10 * cw, 7 * ch / 4, hwnd, kWorkingCancelItem);
    // Puts the message text back in place of the Cancel caption.
    support::string_to_text_buffer(text);
    // Makes room for the count box beside Cancel: above it in the small window (row 16 becomes 1),
    // to its left in the large one (column 518 becomes 434).
    if (small) {
      row -= 15;
    } else {
      column -= 84;
    }
  }
  if (with_count) {
    s.count_box = pf::create_window(item_class("Edit"), "",
                                    pf::WS_CHILD | pf::WS_VISIBLE | pf::WS_DISABLED | pf::WS_BORDER | kCentred,
                                    eighths(column, cw), eighths(row, ch) + 1, 10 * cw, 3 * ch / 2, hwnd,
                                    kWorkingCountItem);
  }

  s.count = 0;
  // The high half fills the upper 16 bits: high 1 and low 2 give 0x00010002.
  s.tag = (static_cast<std::uint32_t>(tag_high) << 16) | tag_low;
  s.phase = 0;
  // Starting from now delays the first blink by half a second.
  s.last_blink = support::time_hundredths();
  s.cancel_default = false;

  pf::show_window(hwnd, pf::SW_SHOWNA);
  // The current window, yet it takes no input: clicks and keys reach the check through the
  // queue only.
  if (const int slot = slot_of_window(hwnd); slot != 0) activate_window_slot(slot);
  pf::enable_window(hwnd, false);
  if (with_cancel) support::set_cursor_kind(10);
}

// Also runs when nothing is open, and then still makes the front window current again.
// open_working_message relies on this to clear an earlier message.
void close_working_message() {
  WorkingState& s = state();
  if (s.hwnd != 0 && pf::is_window(s.hwnd)) pf::send_message(s.hwnd, pf::WM_CLOSE, 0, 0);
  s.hwnd = s.cancel = s.count_box = 0;
  if (s.hooks.activate_front_window) {
    s.hooks.activate_front_window();
  } else if (const int front = window_table().front; front != 0) {
    // The negative slot makes the window current without showing it.
    activate_window_slot(-front);
  }
}

// The dispatcher's handler for this window; events other than its creation are left unanswered.
int working_message_event(WindowNumber, EventKind kind, EventRecord& record) {
  // Opening shows it and makes it current itself; the slot is modal meanwhile.
  if (kind == EventKind::created) {
    if (record.slot != 0) window_table()[record.slot].modal = true;
    record.answer = 3;
  }
  return 0;
}

bool working_message_open() { return state().hwnd != 0 && pf::is_window(state().hwnd); }
pf::WindowHandle working_message_window() { return working_message_open() ? state().hwnd : 0; }
std::uint32_t working_message_tag() { return state().tag; }

// Turns each "//" in the shared buffer into a line break. "a//b" becomes two lines, a single slash
// stays, and "a///b" gives "a" and "/b", since pairs are taken from the left.
void set_working_message_text(pf::WindowHandle dialog) {
  const std::string& buffer = support::resource_text_buffer();
  std::string text;
  text.reserve(buffer.size() + 8);
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    if (buffer[i] == '/' && i + 1 < buffer.size() && buffer[i + 1] == '/') {
      text += "\r\n";
      ++i;
    } else {
      text.push_back(buffer[i]);
    }
  }
  pf::set_window_text(pf::get_dlg_item(dialog, kWorkingTextItem), text);
}

// Right-aligns the count in seven characters: 42 becomes five spaces and "42". Zero gives an empty
// text, so the box stays blank until something is counted.
std::string format_working_count(std::int32_t count) {
  if (count == 0) return {};
  std::string digits = std::to_string(count);
  // Without this cut the unsigned 7 - size below would wrap to a huge length.
  if (digits.size() > 7) digits.resize(7);
  return std::string(7 - digits.size(), ' ') + digits;
}

// Without a count box nothing is added, so working_count stays at 0 for such a message.
void show_working_count(std::int32_t increment) {
  WorkingState& s = state();
  if (s.count_box == 0 || !pf::is_window(s.count_box)) return;
  // Wraps as the 32-bit count it is.
  s.count = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.count) + static_cast<std::uint32_t>(increment));
  pf::set_window_text(s.count_box, format_working_count(s.count));
}

std::int32_t working_count() { return state().count; }

// Paints a two by two checkerboard whose black squares depend on the phase. Inverting it gives
// exactly the other phase's picture, so a blink needs no full repaint.
void paint_working_message(std::uint16_t dc) {
  const pf::Rect r = indicator_rect();
  const int hw = r.width() / 2;
  const int hh = r.height() / 2;
  pf::fill_rect(dc, r, pf::get_stock_object(pf::WHITE_BRUSH));
  const pf::GdiHandle black = pf::get_stock_object(pf::BLACK_BRUSH);
  const pf::Rect top_left{r.left, r.top, r.left + hw, r.top + hh};
  const pf::Rect top_right{r.left + hw, r.top, r.right, r.top + hh};
  const pf::Rect bottom_left{r.left, r.top + hh, r.left + hw, r.bottom};
  const pf::Rect bottom_right{r.left + hw, r.top + hh, r.right, r.bottom};
  if (state().phase == 1) {
    pf::fill_rect(dc, top_left, black);
    pf::fill_rect(dc, bottom_right, black);
  } else {
    pf::fill_rect(dc, top_right, black);
    pf::fill_rect(dc, bottom_left, black);
  }
}

void invert_working_indicator(std::uint16_t dc) { pf::invert_rect(dc, indicator_rect()); }

int working_indicator_phase() { return state().phase; }

// Keeps the message's distance from WM_DDE_INITIATE: that one becomes 1134, the next 1135. Other
// messages pass unchanged.
std::uint16_t recode_busy_dde_message(std::uint16_t message) {
  if (!is_dde(message)) return message;
  return static_cast<std::uint16_t>(kFirstBusyDde + (message - pf::WM_DDE_INITIATE));
}

// Returns true when the work should stop. It takes every waiting message from the queue, even
// after a stop is found, and the flags say whether Break and Escape count without a Cancel button.
bool check_interruption(unsigned flags) {
  WorkingState& s = state();
  const bool break_counts = (flags & kBreakCounts) != 0;
  const bool escape_counts = (flags & kEscapeCounts) != 0;
  const WorkingMessageHooks& h = s.hooks;

  // While the report window is current its own hook handles the messages. The printing state is
  // asked after that, so a change made by those messages already counts.
  if (h.report_window_current && h.report_window_current()) {
    s.pending_break = false;
    if (h.pump_report_messages) h.pump_report_messages();
    return break_counts && !(h.report_printing && h.report_printing());
  }

  // Stays 0 unless a current working message has a Cancel button; the key and mouse tests below
  // depend on it. Without a hook the open message counts as current.
  pf::WindowHandle cancel = 0;
  if (working_message_open() && (!h.working_message_current || h.working_message_current())) {
    cancel = s.cancel;
    const std::int32_t now = support::time_hundredths();
    // A difference of 49 does nothing, 50 blinks. The absolute value lets a clock that jumped back
    // trigger a blink too.
    if (std::abs(now - s.last_blink) >= kBlinkHundredths) {
      s.last_blink = now;
      // The phase changes along with the inversion, so a later WM_PAINT draws the same picture.
      s.phase ^= 1;
      pf::WindowDc dc(s.hwnd);
      if (dc.dc() != 0) invert_working_indicator(dc.dc());
    }
  }

  bool interrupted = false;
  bool button_down = false;
  // Only releases noted during this call count.
  s.cancel_released = false;
  pf::Message msg;
  // With nothing queued this is the whole cost of a check: one look into the queue.
  while (pf::peek_message(msg, 0, 0, 0, pf::PM_REMOVE)) {
    switch (msg.message) {
      case pf::WM_LBUTTONDOWN:
      case pf::WM_LBUTTONDBLCLK:
      case pf::WM_NCLBUTTONDOWN:
      case pf::WM_NCLBUTTONDBLCLK:
        // Presses are dropped, and the flag makes the matching release in this call drop as well.
        button_down = true;
        break;
      case pf::WM_NCLBUTTONUP:
        // Over the disabled working message the release arrives as a frame message.
        if (release_on_cancel(msg, cancel)) interrupted = true;
        break;
      case pf::WM_SYSKEYDOWN:
        // Alt combinations go to their window. Without Alt, as when no window has the keyboard
        // focus, the key is treated like an ordinary one.
        if (msg.lparam & pf::KF_ALTDOWN_BIT) {
          pf::dispatch_message(msg);
          break;
        }
        [[fallthrough]];
      case pf::WM_KEYDOWN:
        if (msg.wparam == pf::VK_ESCAPE) {
          if (cancel != 0 || escape_counts) interrupted = true;
        } else if (msg.wparam == pf::VK_CANCEL) {
          if (cancel != 0 || break_counts) {
            interrupted = true;
          } else {
            // Break does not count in this check, so it is kept for a later one.
            s.pending_break = true;
          }
        }
        break;
      case pf::WM_SYSCHAR:
        // Alt+Space opens the system menu; characters other than space and tab are dropped.
        if (msg.wparam == ' ' || msg.wparam == '\t') pf::dispatch_message(msg);
        break;
      case pf::WM_LBUTTONUP:
        if (release_on_cancel(msg, cancel)) interrupted = true;
        // With no press seen in this call, the release may end a press a window already received,
        // so it is passed on.
        if (!interrupted && !button_down) pf::dispatch_message(msg);
        break;
      default:
        if (is_dde(msg.message)) {
          // The window receives the private number, so its normal DDE handling does not start
          // while work is running.
          msg.message = recode_busy_dde_message(msg.message);
          pf::dispatch_message(msg);
        } else {
          pf::translate_message(msg);
          pf::dispatch_message(msg);
        }
        break;
    }
  }

  if (cancel != 0 && s.cancel_released) interrupted = true;
  s.cancel_released = false;
  if (break_counts && s.pending_break) interrupted = true;
  if (interrupted) {
    // One stop uses up the remembered break, so the next check does not report it again.
    s.pending_break = false;
    // Dispatched messages may have destroyed the button since its handle was read.
    if (cancel != 0 && pf::is_window(cancel)) {
      s.cancel_default = true;
      pf::invalidate_rect(cancel, nullptr, true);
    }
  }
  return interrupted;
}

bool pending_break() { return state().pending_break; }
void clear_pending_break() { state().pending_break = false; }
bool working_cancel_is_default() { return state().cancel_default; }

bool working_message_cancellable() { return working_message_open() && state().cancel != 0; }

void install_working_message_hooks() {
  auto& d = dispatcher_hooks();
  // A handler installed earlier is kept.
  if (!d.working_message_event) d.working_message_event = working_message_event;
}

void set_working_character_cell(int width, int height) {
  state().cell_width = width;
  state().cell_height = height;
}

// Also drops the hooks and the character cell. It closes no window, so an open message must be
// closed first or its handle is lost.
void reset_working_message_state() { state() = WorkingState{}; }

}  // namespace z5::shell
