/*
 * Opens, moves and closes user windows for the procedures and for program command 700, and ties
 * their building into the dispatcher. Open window reads its text into a WindowRequest; a format
 * already on the screen is moved and activated, otherwise level 5060 is pushed and leads to
 * open_user_window. That creates a dialog, whose created event reaches init_user_window, where the
 * window is built from its format. The format is passed between these two by format_being_opened,
 * and the wanted place by windows::set_window_open_place.
 */
#include "shell/app/user_windows.h"

#include <cctype>
#include <string>

#include "core/appfile/directory.h"
#include "core/appfile/layout.h"
#include "core/support/texts.h"
#include "lang/proc/command_line.h"
#include "lang/proc/dispatch.h"
#include "lang/proc/format_commands.h"
#include "lang/proc/procedure_errors.h"
#include "lang/proc/procedure_stack.h"
#include "lang/proc/reversal.h"
#include "platform/ui/dialog.h"
#include "platform/ui/paint.h"
#include "resources/text_names.h"
#include "shell/controls/fonts.h"
#include "shell/app/data_entry.h"
#include "shell/app/fatal.h"
#include "shell/app/menu_bar.h"
#include "shell/app/procedure_commands.h"
#include "shell/app/user_window_events.h"
#include "shell/app/window_table.h"
#include "shell/windows/list_binding.h"
#include "shell/windows/user_window.h"

namespace z5::shell {

namespace pf = z5::platform;

namespace {

// The format whose window open_user_window is creating: only that window is built from a
// format. Other program windows numbered 700 (made directly, not from a window format) are
// left as they are made.
std::uint16_t& format_being_opened() {
  static std::uint16_t block = 0;
  return block;
}

}  // namespace

int open_user_window(WindowNumber number, EventKind, EventRecord& record) {
  const std::uint16_t first_block = record.wparam;
  // find_window_slot takes argument 0 as a match for any user window, so a hit counts only when a
  // real format was asked for.
  if (const int s = find_window_slot(number, first_block); s != 0 && first_block != 0) {
    activate_window_slot(s);
    return 0;
  }
  // Read once before any window exists, so that a damaged format leaves nothing half made.
  windows::load_window_format(first_block);
  // Must come before create_dialog: open_window_slot takes these values for the next window made
  // and gives a window without them no slot.
  set_next_window_params(number, first_block, 0);
  // Forgotten however the creation ends, the fatal path's throw included.
  struct Opening {
    explicit Opening(std::uint16_t block) { format_being_opened() = block; }
    ~Opening() { format_being_opened() = 0; }
  } opening(first_block);
  const pf::WindowHandle window = pf::create_dialog(windows::user_window_template(), main_window(), format_dialog_proc);
  if (window == 0) report_out_of_memory();
  return 0;
}

int init_user_window(WindowNumber, EventKind, EventRecord& record) {
  const int s = record.slot;
  OpenWindowSlot& slot = window_table()[s];
  // The answer is left untouched for a window that is not the one being opened.
  if (format_being_opened() == 0 || slot.argument != format_being_opened()) return 0;
  // Cleared before the building starts, so that a window created in the course of it is not built
  // from this format too.
  format_being_opened() = 0;
  free_cascade_place(s);
  windows::UserWindowSetup setup;
  setup.slot = s;
  setup.window = slot.window;
  setup.first_block = slot.argument;
  setup.parent = main_window();
  setup.cascade_place_in_use = [](int place) { return cascade_place_in_use(place); };
  // Tells the builder whether the commands menu is already on, so that it can report back if this
  // window was the one to switch it on.
  setup.commands_menu_shown = menu_options().commands_on;
  // The table frees the WindowData through its word when the window goes, even when the
  // fatal path takes the window away in the middle of building it.
  slot.window_data = static_cast<std::uint16_t>(s);
  const windows::UserWindowBuilt built = windows::init_user_window(setup);
  if (!built.ok) {
    // The word is cleared together with the data, since the table frees whatever a non-zero word
    // stands for when the window is destroyed.
    windows::free_user_window_data(s);
    window_table()[s].window_data = 0;
    // The close is only posted, so the window lasts until its creation is over. With answer 3
    // open_window_slot neither activates nor shows it in the meantime.
    close_window(window_table()[s].window);
    record.answer = 3;
    return 0;
  }
  if (built.cascade_place != 0) mark_cascade_place(s, built.cascade_place);
  if (built.commands_menu_switched_on) {
    menu_options().commands_on = true;
    menu_options().rebuild_wanted = true;
  }
  // Answer 0 makes open_window_slot activate the window and show it.
  record.answer = 0;
  return 0;
}

void run_open_window_level() {
  // The argument has to be read before the level is dropped, because it goes with the level.
  const std::uint16_t first_block = proc::top_procedure_level().argument;
  proc::drop_top_level();
  if (const int s = find_window_slot(windows::kUserWindowNumber, first_block); s != 0 && first_block != 0)
    activate_window_slot(s);
  else
    proc::push_procedure_level(windows::kUserWindowNumber, first_block);
}

// ---- The window commands of the procedures ----

namespace {

constexpr int kCloseAllWindowsCommand = 12;
constexpr int kCloseOtherWindowsCommand = 15;
constexpr int kOpenWindowCommand = 184;
constexpr int kCloseWindowCommand = 185;
constexpr int kCloseTopWindowCommand = 186;
constexpr std::size_t kMaxOpenWindowText = 79;
constexpr std::size_t kMaxWindowName = 15;
constexpr int kTextNoFormatName = 8114;
constexpr int kTextStackOption = 8210;
constexpr int kTextCentreOption = 8211;
constexpr int kTextCloseWithoutWindow = 8126;
constexpr int kLargestCoordinate = 3000;

// The steps depend on each other: the text is fetched, the name is put in at its dollar sign, and
// error number 0 then reports the text as prepared.
void report_with_name(int message, const std::string& name) {
  support::get_resource_text(message);
  support::insert_at_dollar(name);
  proc::report_procedure_error(0);
}

// Deletes "/" + the option's text from `text` when its upper-cased copy holds it.
bool take_option(std::string& text, int option_text) {
  std::string name;
  support::copy_resource_text(option_text, name);
  std::string option(1, '/');
  option += name;
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The upper-cased copy has the same length as the text, so a position found in it also fits the
  // original, which keeps its own case: "Orders/stack/10/20" becomes "Orders/10/20".
  const std::size_t at = upper.find(option);
  if (at == std::string::npos) return false;
  text.erase(at, option.size());
  return true;
}

}  // namespace

WindowRequest read_window_request(std::string text) {
  WindowRequest r;
  // The options are taken out first, because their letters would stop the backward reading of the
  // numbers. Stacking goes before centring: the second is looked for only when the first is
  // absent.
  if (text.find('/') != std::string::npos) {
    r.stack = take_option(text, kTextStackOption);
    if (!r.stack) r.centre = take_option(text, kTextCentreOption);
  }
  std::vector<int> found;  // right to left
  std::size_t end = text.size();  // the part still to be read is [0, end)
  std::size_t cut = std::string::npos;
  // Walks back over digits, blanks and hyphens, and takes a number at each slash. "SALES/10/20"
  // yields 20, then 10, and stops at the S; the text is cut at the first slash, leaving the name
  // "SALES" with left 10 and top 20.
  for (std::size_t i = text.size(); i-- > 0;) {
    const char c = text[i];
    if (c != '/') {
      if (c == ' ' || c == '-' || std::isdigit(static_cast<unsigned char>(c))) continue;
      break;
    }
    // Nothing stands between this slash and the part already read, as in "A//5" or "A/", so the
    // reading ends here.
    if (i + 1 == end) break;
    int value = 0;
    bool negative = false;
    // A hyphen anywhere in the part makes the number negative. Digits are dropped once the value
    // has reached 3000, which keeps it below 30000 however many are typed: 123456 is read as
    // 12345.
    for (std::size_t j = i + 1; j < end; ++j) {
      if (text[j] == '-') negative = true;
      else if (std::isdigit(static_cast<unsigned char>(text[j])) && value < kLargestCoordinate)
        value = value * 10 + (text[j] - '0');
    }
    found.push_back(negative ? -value : value);
    end = i;
    // The text is cut only after two or four numbers. One number stays in the name, and of three
    // the first does: "A/1/2/3" gives the name "A/1" with left 2 and top 3.
    if (found.size() == 2) cut = i;
    if (found.size() == 4) {
      cut = i;
      break;
    }
  }
  if (cut != std::string::npos) text.erase(cut);
  r.numbers = static_cast<int>(found.size());
  if (found.size() == 2 || found.size() == 3) {
    r.left = controls::scale_horizontal(found[1]);
    r.top = controls::scale_vertical(found[0]);
  } else if (found.size() == 4) {
    r.left = controls::scale_horizontal(found[3]);
    r.top = controls::scale_vertical(found[2]);
    r.right = controls::scale_horizontal(found[1]);
    r.bottom = controls::scale_vertical(found[0]);
  }
  r.name = std::move(text);
  return r;
}

namespace {

pf::Rect rect_in_main_client(pf::WindowHandle window) {
  const pf::Rect outer = pf::get_window_rect(window);
  const pf::Point p = pf::screen_to_client(main_window(), {outer.left, outer.top});
  // Only the corner is converted; width and height are the same in both coordinate systems.
  return {p.x, p.y, p.x + outer.right - outer.left, p.y + outer.bottom - outer.top};
}

// An open window asked for again: moved as the request says and brought to the front.
void move_open_window(int s, const WindowRequest& r) {
  OpenWindowSlot& slot = window_table()[s];
  pf::Rect rect = rect_in_main_client(slot.window);
  int width = rect.right - rect.left, height = rect.bottom - rect.top;
  if (r.centre) {
    // With four numbers centring uses only the size they span, and a side that is not positive
    // keeps its present size.
    if (r.numbers == 4) {
      if (r.right > r.left) width = r.right - r.left;
      if (r.bottom > r.top) height = r.bottom - r.top;
    }
    // A client rectangle starts at 0, so right and bottom are its size. In a client area of 800 by
    // 600, a window of 300 by 200 goes to 250, 200.
    const pf::Rect client = pf::get_client_rect(main_window());
    const int left = client.right / 2 - width / 2;
    const int top = client.bottom / 2 - height / 2;
    rect = {left, top, left + width, top + height};
  } else if (r.stack) {
    // A window that already holds a cascade place stays where it is; asking again must not use up
    // a second place.
    if (slot.cascade_place == 0) {
      const int place = windows::default_window_place(rect, r.left, r.top, r.right, r.bottom,
                                                      windows::stacking_metrics(main_window()),
                                                      [](int p) { return cascade_place_in_use(p); });
      pf::move_window(slot.window, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, true);
      mark_cascade_place(s, place);
    }
  } else if (r.numbers == 2) {
    // Two numbers move the window and keep its size.
    rect = {r.left, r.top, r.left + width, r.top + height};
  } else if (r.numbers == 4 && r.right > r.left && r.bottom > r.top) {
    rect = {r.left, r.top, r.right, r.bottom};
  }
  // Stacking has done its own move above, or wanted none. Every other request ends here, if need
  // be with the old rectangle.
  if (!r.stack || r.centre) pf::move_window(slot.window, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, true);
  activate_window_slot(s);
}

void open_window_command(const proc::CommandLine& line) {
  const WindowRequest r = read_window_request(proc::load_command_text(line).substr(0, kMaxOpenWindowText));
  // A longer name is answered like an unknown one, without searching the directory.
  if (r.name.size() > kMaxWindowName) return report_with_name(texts::kTextFormatNotFound, r.name);
  if (r.name.empty()) {
    support::get_resource_text(kTextNoFormatName);
    proc::report_procedure_error(0);
    return;
  }
  const appfile::DirectoryRequest found = appfile::find_format_by_name(r.name);
  if (found.first_block == 0) return report_with_name(texts::kTextFormatNotFound, r.name);
  if (found.kind != appfile::kKindWindow) return report_with_name(texts::kTextFormatWrongType, r.name);
  if (const int s = find_window_slot(windows::kUserWindowNumber, found.first_block); s != 0) {
    move_open_window(s, r);
    return;
  }
  proc::record_reversible_state(kOpenWindowCommand, found.first_block, 0);
  // The window is not made here: the level does it when the procedures run it, and by then the
  // place set below is waiting for the builder.
  proc::push_procedure_level(kOpenWindowLevel, found.first_block);
  windows::set_window_open_place(r.left, r.numbers >= 2 ? r.top : windows::kNotGiven, r.right,
                                 r.numbers == 4 ? r.bottom : windows::kNotGiven, r.stack, r.centre);
}

void close_user_window(int s) {
  if (s == 0) return;
  // The message is sent, not posted, so the window has dealt with it before the main window is
  // repainted.
  pf::send_message(window_table()[s].window, pf::WM_CLOSE, 0, 0);
  pf::update_window(main_window());
}

// The front user window that is open, 0 none.
int front_user_window() {
  OpenWindowTable& t = window_table();
  for (int s = t.front; s != 0; s = t[s].next)
    if (t[s].open && t[s].number == windows::kUserWindowNumber) return s;
  return 0;
}

// Close all windows and Close other windows: the user windows get WM_CLOSE one by one, from
// the front, the walk starting again after each; Close other windows passes over the first
// one met. A window that stays open ends the walk, so that one refusing to close cannot hold
// the procedure for ever.
void close_user_windows(bool keep_front) {
  close_owned_tool_windows(0);
  for (int closed = 0; closed < kWindowSlots; ++closed) {
    OpenWindowTable& t = window_table();
    int target = 0;
    // Started afresh in each round, because the walk begins at the front again and has to pass
    // over the same window.
    bool passed = false;
    for (int s = t.front; s != 0; s = t[s].next) {
      if (!t[s].open || t[s].number != windows::kUserWindowNumber) continue;
      if (keep_front && !passed) {
        passed = true;
        continue;
      }
      target = s;
      break;
    }
    if (target == 0) break;
    // The handle is kept because the slot may be empty, or hold another window, after the message.
    const pf::WindowHandle window = t[target].window;
    pf::send_message(window, pf::WM_CLOSE, 0, 0);
    if (window_table()[target].window == window && window_table()[target].open) break;
  }
  pf::update_window(main_window());
}

void run_window_command(proc::CommandLine& line) {
  switch (line.number()) {
    case kCloseAllWindowsCommand:
    case kCloseOtherWindowsCommand:
      close_user_windows(line.number() == kCloseOtherWindowsCommand);
      return;
    case kOpenWindowCommand:
      open_window_command(line);
      return;
    case kCloseWindowCommand: {
      const proc::FormatReference ref = proc::parse_format_reference(line, appfile::kKindWindow, 0);
      // A reference that was given but led to no format ends without a message from here; a
      // command with no text goes on to message 8126.
      if (!ref.ok && ref.first_block == 0 && !proc::load_command_text(line).empty()) return;
      // Block 0 must not reach find_window_slot, which would return the front-most user window
      // whatever its format.
      const int s = ref.first_block != 0 ? find_window_slot(windows::kUserWindowNumber, ref.first_block) : 0;
      if (s == 0 || !window_table()[s].open) {
        support::get_resource_text(kTextCloseWithoutWindow);
        proc::report_procedure_error(0);
        return;
      }
      close_user_window(s);
      return;
    }
    case kCloseTopWindowCommand:
      close_user_window(front_user_window());
      return;
    default:
      if (is_menu_command(line.number())) run_menu_command(line);
      else proc::run_format_command(line);
      return;
  }
}

}  // namespace

void install_user_window_hooks() {
  proc::install_command_handler(proc::CommandHandlerId::kFormatWindow,
                                [](proc::CommandLine& line, const proc::ProcedureBody*, std::uint16_t) {
                                  run_window_command(line);
                                });
  auto& d = dispatcher_hooks();
  d.open_user_window = open_user_window;
  d.init_user_window = init_user_window;
  d.user_window_event = user_window_event;
  proc::install_command_handler(proc::CommandHandlerId::kRedraw,
                                [](proc::CommandLine& line, const proc::ProcedureBody*, std::uint16_t) {
                                  run_redraw_command(line);
                                });
  auto& t = window_table_hooks();
  // The hook found here is kept and called after the user windows' own, so both get the word of
  // each slot that is freed.
  const auto previous = t.free_window_data;
  t.free_window_data = [previous](std::uint16_t block) {
    windows::free_user_window_data(block);
    if (previous) previous(block);
  };
  // Field entry and the field events of the user windows, on the dispatcher's handlers above.
  install_data_entry();
}

}  // namespace z5::shell
