/*
 * Carries out what the user or a procedure asks of a stored format: edit, open, print, install as
 * a menu, choose as current, or delete. act_on_format checks access and protection, then mostly
 * pushes a procedure level that does the work later, or changes the installed menus at once.
 * Deletion first asks format_deletion_refusal, then changes the directory under the application
 * semaphore, and last lets forget_format clear the remaining references. Changes that affect the
 * menus only mark the bar for a rebuild.
 */
#include "shell/app/format_actions.h"

#include <array>
#include <string>

#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "lang/proc/format_commands.h"
#include "lang/proc/procedure_stack.h"
#include "platform/ui/window.h"
#include "resources/text_names.h"
#include "shell/app/dispatcher.h"
#include "shell/app/menu_bar.h"
#include "shell/app/passwords.h"
#include "shell/app/window_table.h"

namespace z5::shell {

namespace pf = z5::platform;
namespace ap = z5::appfile;
namespace sp = z5::support;

namespace {

constexpr int kEditAction = 1;
constexpr int kEditAfterClosingOthers = 10;
constexpr int kUserWindowNumber = 700;
constexpr int kOpenWindowLevel = 5060;
constexpr int kPrintReportLevel = 5100;
constexpr int kReportParametersLevel = 610;
constexpr int kSortFieldsLevel = 620;
// Indexed by format kind, so the 0 in front is a filler that keeps kind 1 at position 1.
constexpr std::array<int, 6> kEditorLevel{0, 300, 400, 500, 600, 200};

constexpr int kTextAccessDenied = 228;
constexpr int kTextProtected = 1551;
constexpr int kTextInstalledMenu = 1540;
constexpr int kTextCloseAllFirst = 1550;
constexpr int kTextOpenWindow = 1549;
constexpr int kTextDeleteQuestion = 1542;

struct FormatActionsState {
  // The current file format, window, report and search format (kinds 1-4); the current menu
  // is the menu bar's menu number 0.
  std::array<std::uint16_t, 5> current{};
};

FormatActionsState& state() {
  static FormatActionsState s;
  return s;
}

void mark_menu_bar() {
  if (auto& mark = dispatcher_hooks().mark_menu_bar_for_rebuild) mark();
}

bool protected_format(std::uint16_t block) {
  auto& f = menu_bar_hooks().format_protected;
  return f && f(block);
}

// The three calls share one message buffer: the text is loaded, the format's name replaces its
// dollar sign, and error number 0 shows the buffer as prepared.
void show_with_name(int text, std::uint16_t block) {
  sp::get_resource_text(text);
  sp::insert_at_dollar(ap::find_format_by_block(block).name);
  sp::show_error(0);
}

void push(int level, std::uint16_t block) { proc::push_procedure_level(level, block); }

// From the back toward the front, the first user window of the format (any format when
// `block` is 0) is sent WM_CLOSE; true when one was.
bool close_back_user_window(std::uint16_t block, bool any) {
  // The flag `any` alone switches off the comparison with `block`. True means that WM_CLOSE was
  // sent, and the slot is not read again afterwards because handling the message may have changed
  // it.
  OpenWindowTable& t = window_table();
  for (int s = t.back; s != 0; s = t[s].prev) {
    const OpenWindowSlot& w = t[s];
    if (w.window == 0 || !w.open || w.number != kUserWindowNumber) continue;
    if (!any && w.argument != block) continue;
    mark_menu_bar();
    pf::send_message(w.window, pf::WM_CLOSE, 0, 0);
    return true;
  }
  return false;
}

void close_other_format_windows(std::uint16_t block) {
  // After each WM_CLOSE the walk starts again from the back, since closing a window can change the
  // links being followed. It ends after a full pass that finds nothing to close. User windows,
  // slots owned by another slot and windows without a format argument are passed over.
  for (bool closed = true; closed;) {
    closed = false;
    OpenWindowTable& t = window_table();
    for (int s = t.back; s != 0; s = t[s].prev) {
      const OpenWindowSlot& w = t[s];
      if (w.window == 0 || !w.open || w.owner != s || w.number == kUserWindowNumber) continue;
      if (w.argument >= kNoFormatArgument || w.argument == block) continue;
      pf::send_message(w.window, pf::WM_CLOSE, 0, 0);
      closed = true;
      break;
    }
  }
}

// Free places hold first block 0, so asking for block 0 finds the first free place; a result of 0
// means no match.
int installed_entry_of(std::uint16_t block) {
  for (int m = 1; m <= kInstalledMenus; ++m)
    if (installed_menu(m).first_block == block) return m;
  return 0;
}

}  // namespace

std::uint16_t current_format(int kind) {
  if (kind == kMenuKind) return current_menu_format();
  // The search commands and the search they install read the same choice.
  if (kind == kSearchKind) return proc::current_search_format();
  if (kind < 1 || kind > kMenuKind) return 0;
  return state().current[static_cast<std::size_t>(kind)];
}

void set_current_format(int kind, std::uint16_t first_block) {
  // An unknown kind changes nothing and does not mark the menu bar; a first block of 0 clears the
  // choice.
  if (kind < 1 || kind > kMenuKind) return;
  mark_menu_bar();
  if (kind == kMenuKind)
    current_menu_format() = first_block;
  else if (kind == kSearchKind)
    proc::set_current_search_format(first_block);
  else
    state().current[static_cast<std::size_t>(kind)] = first_block;
}

int install_menu_format(std::uint16_t first_block) {
  // A menu that is already installed keeps its place instead of taking a second one; otherwise the
  // first free place is used.
  int entry = installed_entry_of(first_block);
  if (entry == 0) entry = installed_entry_of(0);
  if (entry == 0) {
    // All twelve places hold a menu: said, rather than nothing happening.
    sp::show_error(texts::kTextInstalledMenusFull);
    return 0;
  }
  MenuOptions& o = menu_options();
  // A replacement of -1 is still waiting for a menu and takes this entry; any other value is kept.
  // One install can fill both.
  if (o.file_replacement == -1) o.file_replacement = entry;
  if (o.edit_replacement == -1) o.edit_replacement = entry;
  install_menu(entry, first_block);
  o.defaults_on = false;
  o.utilities_on = false;
  mark_menu_bar();
  return entry;
}

void remove_menu_format(std::uint16_t first_block) {
  // Block 0 is turned away here because the search would otherwise match a free place and shift
  // the menus behind it.
  const int entry = first_block == 0 ? 0 : installed_entry_of(first_block);
  if (entry == 0) return;
  MenuOptions& o = menu_options();
  // The replacements are entry numbers, so they must follow the shift below. Removing entry 2
  // turns a replacement of 4 into 3 and one of 2 into 0, while a waiting -1 stays; entries 3 to 12
  // then move to 2 to 11, and 12 is emptied.
  for (int* replacement : {&o.file_replacement, &o.edit_replacement}) {
    if (*replacement > entry) --*replacement;
    else if (*replacement == entry) *replacement = 0;
  }
  for (int m = entry; m < kInstalledMenus; ++m) installed_menu(m) = installed_menu(m + 1);
  installed_menu(kInstalledMenus) = InstalledMenu{};
  mark_menu_bar();
}

void remove_final_menu() {
  // Searches down from the last place for an occupied one. Nothing installed lies behind it, so no
  // entries shift and only replacements equal to it need clearing.
  for (int m = kInstalledMenus; m >= 1; --m) {
    if (installed_menu(m).first_block == 0) continue;
    MenuOptions& o = menu_options();
    if (o.file_replacement == m) o.file_replacement = 0;
    if (o.edit_replacement == m) o.edit_replacement = 0;
    remove_menu(m);
    mark_menu_bar();
    return;
  }
}

void remove_all_menus() {
  for (int m = 1; m <= kInstalledMenus; ++m) installed_menu(m) = InstalledMenu{};
  MenuOptions& o = menu_options();
  o.defaults_on = false;
  o.utilities_on = false;
  o.file_replacement = 0;
  o.edit_replacement = 0;
  mark_menu_bar();
}

// The result is true only when an editor or a user window was pushed. `done` marks other
// successful actions, such as printing a report or installing a menu, which enter the recent list
// although the result is false.
bool act_on_format(int action, int kind, std::uint16_t first_block) {
  if (action == kEditAfterClosingOthers) {
    close_other_format_windows(first_block);
    action = kEditAction;
  }
  // A set bit in the mask denies editing: kind 3 is refused when the mask contains 1 << 3 = 8.
  // Search formats are exempt.
  if (action == kEditAction && kind != kSearchKind && (current_access_mask() & (1u << kind)) != 0) {
    show_with_name(kTextAccessDenied, first_block);
    return false;
  }
  // For reports, protection also covers the parameters and sort fields, but not printing.
  if ((action == kEditAction || (kind == kReportKind && (action == 2 || action == 3))) && protected_format(first_block)) {
    show_with_name(kTextProtected, first_block);
    return false;
  }
  bool pushed = false;
  bool done = false;
  if (action == kEditAction && kind >= kFileFormatKind && kind <= kMenuKind) {
    push(kEditorLevel[static_cast<std::size_t>(kind)], first_block);
    pushed = true;
  } else if (kind == kWindowKind) {
    if (action == 0) {
      push(kOpenWindowLevel, first_block);
      pushed = true;
    } else if (action == 2) {
      close_back_user_window(first_block, false);
    } else if (action == 3) {
      while (close_back_user_window(0, true)) {
      }
    }
  } else if (kind == kReportKind) {
    done = true;
    if (action == 0) push(kPrintReportLevel, first_block);
    if (action == 2) push(kReportParametersLevel, first_block);
    if (action == 3) push(kSortFieldsLevel, first_block);
  } else if (kind == kSearchKind) {
    if (action == 0) done = true;
    if (action == 2) set_current_format(kSearchKind, 0);
  } else if (kind == kMenuKind) {
    if (action == 0) done = install_menu_format(first_block) != 0;
    if (action == 2) remove_menu_format(first_block);
    if (action == 3) remove_final_menu();
    if (action == 4) remove_all_menus();
  }
  if ((pushed || done) && first_block != 0)
    update_recent_formats(1, recent_format_value(first_block, static_cast<std::uint8_t>(kind)));
  return pushed;
}

// Returns the number of the message that explains the refusal, or 0 when deletion may go on. Kinds
// other than menus and windows are never refused here.
int format_deletion_refusal(int kind, std::uint16_t first_block) {
  if (kind == kMenuKind) {
    if (installed_entry_of(first_block) != 0) return kTextInstalledMenu;
    if (proc::stack_depth() > 0) return kTextCloseAllFirst;
    // Menu number 0's lines would run a freed chain.
    if (current_menu_format() == first_block) return texts::kTextCurrentMenuInUse;
  }
  if (kind == kWindowKind && find_window_slot(kUserWindowNumber, first_block) != 0) return kTextOpenWindow;
  return 0;
}

void forget_format(std::uint16_t first_block) {
  // Block 0 would match every choice that is unset and clear settings that belong to no format.
  if (first_block == 0) return;
  for (int kind = kFileFormatKind; kind <= kMenuKind; ++kind)
    if (current_format(kind) == first_block) set_current_format(kind, 0);
  update_recent_formats(2, recent_format_value(first_block, 0));
  sp::TimerProcedure& timer = sp::timer_procedure();
  if (timer.format_first_block == first_block) sp::set_countdown_timer(0, 0, 0);
  // Only the low 16 bits hold the first block, so 0x2012C is compared as 0x012C.
  if ((menu_options().about_procedure & 0xFFFF) == first_block) set_about_menu_text(0, 0);
  mark_menu_bar();
}

bool delete_format(int kind, std::uint16_t first_block, bool ask) {
  if (first_block == 0) {
    sp::beep();
    return false;
  }
  if (const int refusal = format_deletion_refusal(kind, first_block); refusal != 0) {
    sp::show_error(refusal);
    return false;
  }
  if (ask) {
    sp::get_resource_text(kTextDeleteQuestion);
    sp::insert_at_dollar(ap::find_format_by_block(first_block).name);
    if (!sp::ask_yes_no(0, false)) return false;
  }
  // The semaphore is taken only after the question, so it is not held while the user thinks;
  // failing to get it leaves the format and all references to it unchanged.
  if (!ap::take_app_semaphore()) return false;
  sp::set_cursor_kind(sp::kCursorWait);
  ap::DirectoryRequest request;
  request.first_block = first_block;
  ap::format_directory(ap::kDirDelete, request);
  ap::release_app_semaphore();
  sp::set_cursor_kind(sp::kCursorIdle);
  forget_format(first_block);
  return true;
}

void reset_format_actions_state() { state() = FormatActionsState{}; }

}  // namespace z5::shell
