// Change user password (30, and 32 as 30), Change passwords & access (31) and the switch
// between long and short menus (34). The passwords themselves are passwords.h's.
#include <array>

#include "core/appfile/application.h"
#include "core/appfile/format_cache.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "lang/proc/procedure_stack.h"
#include "platform/ui/dialog.h"
#include "platform/ui/edit.h"
#include "platform/ui/listbox.h"
#include "resources/text_names.h"
#include "shell/app/file_dialogs.h"
#include "shell/app/file_dialogs_internal.h"
#include "shell/app/menu_bar.h"
#include "shell/app/passwords.h"

namespace z5::shell {

namespace pf = z5::platform;
namespace ap = z5::appfile;
namespace sp = z5::support;

using namespace file_dialogs;

namespace {

// password_window_message matches these numbers both as menu commands and, for 30 to 32, as the
// dialog whose events arrive. Command 32 runs dialog 30, and 34 opens no dialog.
constexpr WindowNumber kUserPassword = 30;
constexpr WindowNumber kPasswordsAndAccess = 31;
constexpr WindowNumber kUserPasswordAgain = 32;
constexpr WindowNumber kLongShortMenus = 34;

// Window 30.
constexpr std::uint16_t kPasswordField = 10;
constexpr std::uint16_t kCurrentUserText = 911;
constexpr std::uint16_t kChangePasswordsButton = 20;

// Window 31.
constexpr std::uint16_t kUserList = 20;
constexpr std::uint16_t kNewPasswordField = 1;
constexpr std::uint16_t kEmptyEntryBox = 9;
constexpr std::uint16_t kRemovePasswordButton = 11;
constexpr std::uint16_t kPasswordStateText = 912;
constexpr std::uint16_t kAccessGroup = 990;

// The access check boxes and the bit each one clears (a set bit denies).
struct AccessBox {
  std::uint16_t control;
  int bit;
};
// Showing and storing a mask both loop over this table, so the two directions cannot drift apart.
// Bits 4 and 8 to 15 have no row here and pass through a store unchanged.
constexpr std::array<AccessBox, 7> kAccessBoxes{{
    {2, 0},  // Design menu
    {3, 7},  // Defaults menu
    {4, 6},  // Utilities menu
    {5, 1},  // Modify files
    {6, 5},  // Modify menus
    {7, 2},  // Modify windows
    {8, 3},  // Modify reports
}};

// What no user may do while nobody has logged in.
constexpr std::uint16_t kNobodysMask = 0xFFFF;

// Offset into the settings record. Zero means short menus and any other value long ones, which is
// how both command 34 and the long_menus hook read it.
constexpr std::size_t kLongMenusByte = 131;

// Dialog events arrive as separate calls, so what one event must leave for a later one is kept
// here.
struct PasswordDialogState {
  int selected = 0;               // window 31: the user whose settings are shown
  bool open_access_after = false; // window 30 ended by "Change passwords"
};

PasswordDialogState& state() {
  static PasswordDialogState s;
  return s;
}

// The menu bar reads the access mask and the long-menus byte through hooks, so a change to either
// has to be followed by this mark. Without an installed hook it does nothing.
void mark_menu_bar() {
  if (auto& mark = dispatcher_hooks().mark_menu_bar_for_rebuild) mark();
}

// Copies the table out while the settings block is in use. The inner scope ends that use before
// discard_format gets the slot, which is why the slot number is kept outside the scope.
PasswordTable load_table() {
  int slot = 0;
  PasswordTable table;
  {
    ap::FormatUse use(ap::kSettingsFirstBlock);
    slot = use.slot();
    table = read_password_table(use.image());
  }
  ap::discard_format(slot);
  return table;
}

// Writes the whole table, so callers pass one they got from load_table and then changed. The save
// happens while the block is still in use and the discard only afterwards; a failed save beeps and
// is not reported to the caller.
void save_table(const PasswordTable& table) {
  int slot = 0;
  {
    ap::FormatUse use(ap::kSettingsFirstBlock);
    slot = use.slot();
    store_password_table(use.image(), table);
    if (ap::save_format(slot) != 0) sp::beep();
  }
  ap::discard_format(slot);
}

// ---- Change user password ----

void show_current_user(pf::WindowHandle dialog) {
  const int user = current_user();
  std::string text;
  if (user == kMasterUser) {
    text = sp::get_resource_text(texts::kTextCurrentUserMaster);
  } else if (user >= 1) {
    text = sp::get_resource_text(texts::kTextCurrentUserNumber);
    if (const auto at = text.find('$'); at != std::string::npos) text.replace(at, 1, std::to_string(user));
  }
  pf::set_dlg_item_text(dialog, kCurrentUserText, text);
  pf::show_dlg_item(dialog, kChangePasswordsButton, user == kMasterUser);
}

// The typed password decides who is current; false (a beep, the field emptied) when it
// matches nobody.
bool check_entry(pf::WindowHandle dialog) {
  const std::string typed = pf::get_dlg_item_text(dialog, kPasswordField);
  PasswordTable table = load_table();
  bool rewritten = false;
  const int user = user_for_entry(table, typed, rewritten);
  // Saved only when slots really changed, so an ordinary login against hashed slots writes nothing
  // to the file.
  if (rewritten) save_table(table);
  // A failed attempt also sets the current user, to nobody with every bit denied. mask_of is asked
  // only for a real user or the master, for whom it gives 0.
  set_current_user(user, user == kNoUser ? kNobodysMask : table.mask_of(user));
  show_current_user(dialog);
  pf::set_dlg_item_text(dialog, kPasswordField, "");
  if (user != kNoUser) return true;
  sp::beep();
  pf::set_focus(pf::get_dlg_item(dialog, kPasswordField));
  return false;
}

// Returns 1 for the events it handles and 0 for the rest. OK closes the dialog only after a
// matching password, so a wrong one leaves it open for another try.
int user_password_event(EventKind kind, EventRecord& record) {
  const pf::WindowHandle dialog = dialog_of(record);
  switch (kind) {
    case EventKind::created:
      pf::set_dlg_item_text(dialog, kPrompt, sp::get_resource_text(texts::kTextUserPasswordPrompt));
      pf::set_dlg_item_text(dialog, kOk, sp::get_resource_text(texts::kTextOk));
      // The display comes before the logout on the next line, so the dialog still names the user
      // who was current when it opened. Reversed, the text would be blank.
      show_current_user(dialog);
      // Opening the dialog already logs the user out, so cancelling leaves nobody current and
      // run_user_password then ends the running procedures.
      set_current_user(kNoUser, kNobodysMask);
      mark_menu_bar();
      pf::set_focus(pf::get_dlg_item(dialog, kPasswordField));
      return 1;
    case EventKind::control: {
      const std::uint16_t control = control_of(record);
      if (is_ok(control)) {
        if (check_entry(dialog)) end(record, kOk);
      } else if (is_cancel(control)) {
        end(record, kCancel);
      } else if (control == kChangePasswordsButton && current_user() == kMasterUser) {
        state().open_access_after = true;
        end(record, kOk);
      }
      return 1;
    }
    default:
      return 0;
  }
}

void run_user_password() {
  state().open_access_after = false;
  const bool shown = run_dialog(kUserPassword, 0);
  // The bar was marked at the logout when the dialog opened; the login has changed the mask since,
  // so it is marked again.
  mark_menu_bar();
  // Nobody logged in: nothing the procedures had in hand may go on.
  if (!shown || current_user() == kNoUser) {
    // Passing the full depth pops the entire procedure stack. The depth test keeps an empty stack
    // from being popped.
    if (proc::stack_depth() > 0) proc::pop_procedure_stack(proc::stack_depth());
    return;
  }
  if (state().open_access_after) run_dialog(kPasswordsAndAccess, 0);
}

// ---- Change passwords & access ----

int selected_user(pf::WindowHandle dialog) {
  const auto line = static_cast<int>(pf::send_dlg_item_message(dialog, kUserList, pf::LB_GETCURSEL, 0, 0));
  return line >= 0 && line <= kLastUser ? line : 0;
}

// True only for a slot whose password is the empty text; an unset slot gives false. For a hashed
// slot the answer costs a full password hash.
bool holds_empty_entry(const PasswordTable& table, int user) {
  return slot_holds(table.slots[static_cast<std::size_t>(user)], "", table.stamp_modulus, user);
}

// Fills the dialog from the stored table instead of from what was typed, so anything not yet
// stored is lost. The new-password field is emptied each time and never shows an existing
// password. The master has no mask, so the access boxes and their group are hidden for that entry.
void show_user_access(pf::WindowHandle dialog) {
  const int user = state().selected;
  const PasswordTable table = load_table();
  const bool empty_entry = holds_empty_entry(table, user);
  int state_text = texts::kTextPasswordSet;
  if (password_slot_state(table.slots[static_cast<std::size_t>(user)]) == PasswordSlotState::empty)
    state_text = user == kMasterUser ? texts::kTextMasterPasswordNotSet : texts::kTextPasswordNotSet;
  else if (empty_entry)
    state_text = texts::kTextPasswordEmptyEntry;
  pf::set_dlg_item_text(dialog, kPasswordStateText, sp::get_resource_text(state_text));
  pf::set_dlg_item_text(dialog, kNewPasswordField, "");
  pf::check_dlg_button(dialog, kEmptyEntryBox, empty_entry ? 1 : 0);
  const std::uint16_t mask = table.mask_of(user);
  for (const AccessBox& box : kAccessBoxes) {
    // A set bit denies, so the box is ticked when the bit is clear. With a mask of 0x0082, bits 1
    // and 7 are set: controls 5 and 3 are unticked and the other five ticked.
    pf::check_dlg_button(dialog, box.control, (mask & (1u << box.bit)) == 0 ? 1 : 0);
    pf::show_dlg_item(dialog, box.control, user != kMasterUser);
  }
  pf::show_dlg_item(dialog, kAccessGroup, user != kMasterUser);
}

// Writes the dialog's settings for state().selected, the user on display, not for the line the
// list box now marks. The password slot is settled first, then the mask, and both go out in one
// save. A hash that cannot be made beeps and keeps the old slot, while the mask is still stored.
void store_user_access(pf::WindowHandle dialog, bool remove_password) {
  const int user = state().selected;
  PasswordTable table = load_table();
  PasswordSlot& slot = table.slots[static_cast<std::size_t>(user)];
  const std::string typed = pf::get_dlg_item_text(dialog, kNewPasswordField);
  const bool empty_entry = pf::is_dlg_button_checked(dialog, kEmptyEntryBox) != 0;
  // Compared with the box below to detect a change. A ticked box over a slot that already holds
  // the empty text, with nothing typed, leaves the slot as it is.
  const bool held_empty_entry = holds_empty_entry(table, user);
  if (remove_password) {
    slot = PasswordSlot{};
  } else if (!typed.empty() || (empty_entry && !held_empty_entry)) {
    PasswordSlot hash{};
    if (hash_password(typed, table.stamp_modulus, user, hash))
      slot = hash;
    else
      sp::beep();
  } else if (!empty_entry && held_empty_entry) {
    slot = PasswordSlot{};
  }
  // The master has no element in access_masks; an index of user - 1 would fall before the array.
  if (user != kMasterUser) {
    // Starts from the stored mask so that bits without a box survive. Unticking control 7 on a
    // mask of 0x0100 sets bit 2 and gives 0x0104.
    std::uint16_t mask = table.mask_of(user);
    for (const AccessBox& box : kAccessBoxes) {
      const auto bit = static_cast<std::uint16_t>(1u << box.bit);
      if (pf::is_dlg_button_checked(dialog, box.control))
        mask = static_cast<std::uint16_t>(mask & ~bit);
      else
        mask = static_cast<std::uint16_t>(mask | bit);
    }
    table.access_masks[static_cast<std::size_t>(user - 1)] = mask;
  }
  save_table(table);
}

// There is no way to leave without storing: OK, cancel and a double click all write the shown user
// before closing.
int passwords_access_event(EventKind kind, EventRecord& record) {
  const pf::WindowHandle dialog = dialog_of(record);
  switch (kind) {
    case EventKind::created: {
      pf::set_dlg_item_text(dialog, kPrompt, sp::get_resource_text(texts::kTextPasswordPrompt));
      pf::set_dlg_item_text(dialog, kOk, sp::get_resource_text(texts::kTextOk));
      pf::send_dlg_item_message(dialog, kUserList, pf::LB_RESETCONTENT, 0, 0);
      // Lines go in from the master upwards because selected_user takes the line index as the user
      // number.
      for (int n = 0; n <= kLastUser; ++n) {
        std::string line = sp::get_resource_text(n == kMasterUser ? texts::kTextMasterUser : texts::kTextNumberedUser);
        if (const auto at = line.find('$'); at != std::string::npos) line.replace(at, 1, std::to_string(n));
        pf::send_dlg_item_message(dialog, kUserList, pf::LB_ADDSTRING, 0, pf::pointer_lparam(line.c_str()));
      }
      state().selected = 0;
      pf::send_dlg_item_message(dialog, kUserList, pf::LB_SETCURSEL, 0, 0);
      show_user_access(dialog);
      return 1;
    }
    case EventKind::control: {
      const std::uint16_t control = control_of(record);
      if (is_ok(control) || is_cancel(control)) {
        store_user_access(dialog, false);
        end(record, kOk);
      } else if (control == kUserList && notification_of(record) == pf::LBN_SELCHANGE) {
        // The list box has already moved to the new line here, but state().selected still names
        // the old user, whose edits are on screen. Storing after the next line would write them to
        // the wrong user.
        store_user_access(dialog, false);
        state().selected = selected_user(dialog);
        show_user_access(dialog);
      } else if (control == kUserList && notification_of(record) == pf::LBN_DBLCLK) {
        store_user_access(dialog, false);
        end(record, kOk);
      } else if (control == kRemovePasswordButton) {
        // The access boxes are stored along with the removal. The dialog stays open, so it is
        // filled again to show the new password state.
        store_user_access(dialog, true);
        show_user_access(dialog);
      }
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace

// Commands are looked up by number first; other events go to the handler of the dialog they belong
// to. The result 1 means handled, 0 that the number or event is not dealt with here.
int password_window_message(WindowNumber number, EventKind kind, EventRecord& record) {
  if (kind == EventKind::command) {
    switch (number) {
      case kUserPassword:
      case kUserPasswordAgain:
        run_user_password();
        return 1;
      case kPasswordsAndAccess:
        // Only the master changes passwords.
        if (current_user() == kMasterUser) run_dialog(kPasswordsAndAccess, 0);
        return 1;
      case kLongShortMenus: {
        auto& record_bytes = ap::settings_record();
        // Any nonzero value flips to 0 and 0 flips to 1, so the byte holds just 0 or 1 after the
        // first toggle.
        record_bytes[kLongMenusByte] = record_bytes[kLongMenusByte] != 0 ? 0 : 1;
        mark_menu_bar();
        return 1;
      }
      default:
        return 0;
    }
  }
  if (number == kUserPassword || number == kUserPasswordAgain) return user_password_event(kind, record);
  if (number == kPasswordsAndAccess) return passwords_access_event(kind, record);
  return 0;
}

std::uint16_t user_access_mask() { return current_access_mask(); }
int user_number() { return current_user(); }

// Each hook is filled only while empty, so calling this again changes nothing.
void install_file_dialog_hooks() {
  // A handler put in before the program starts (a test's own dialog) stays.
  auto& d = dispatcher_hooks();
  if (!d.select_application_window_message) d.select_application_window_message = select_application_window_message;
  if (!d.password_window_message) d.password_window_message = password_window_message;
  if (!d.select_data_file_window_message) d.select_data_file_window_message = select_data_file_window_message;
  auto& m = menu_bar_hooks();
  if (!m.user_access_mask) m.user_access_mask = user_access_mask;
  if (!m.user_level) m.user_level = user_number;
  if (!m.long_menus) m.long_menus = [] { return ap::settings_record()[kLongMenusByte] != 0; };
}

}  // namespace z5::shell

