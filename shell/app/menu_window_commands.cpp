/*
 * Answers the procedures' questions and orders about menus and user windows by reading and writing
 * state kept elsewhere: the menu options, the installed menus and the window table. It holds no
 * data of its own. A menu change writes its bit or option and raises rebuild_wanted;
 * rebuild_pending_menu_bar later does the costly rebuild, so several changes can share one.
 * Windows are addressed by slot, which callers get from front_user_window or
 * user_window_of_format, where 0 means none. The field methods check the slot's data first, while
 * the title and argument methods index the table directly and need a valid slot.
 */
#include "shell/app/menu_window_commands.h"

#include "platform/ui/window.h"
#include "shell/app/dispatcher.h"
#include "shell/app/menu_bar.h"
#include "shell/app/window_table.h"
#include "shell/windows/user_window.h"
#include "shell/windows/window_values.h"

namespace z5::shell {
namespace {

namespace pf = z5::platform;
namespace win = z5::windows;

// Must stay equal to the initial value of InstalledMenu::disabled, since built() tests for it.
constexpr std::uint32_t kNeverBuilt = 0xFFFFFFFFu;

// The entry (1-12) holding the menu format, 0 none.
int installed_entry(std::uint16_t first_block) {
  // Free entries hold block 0 too, so a search for 0 would return the first free menu.
  if (first_block == 0) return 0;
  for (int n = 1; n <= kInstalledMenus; ++n)
    if (installed_menu(n).first_block == first_block) return n;
  return 0;
}

void want_rebuild() { menu_options().rebuild_wanted = true; }

class MenuWindowCommands final : public proc::MenuWindowServices {
 public:
  std::optional<proc::MenuLineSets> installed_menu_lines(std::uint16_t first_block) override {
    const int n = installed_entry(first_block);
    if (n == 0) return std::nullopt;
    const InstalledMenu& m = built(n);
    return proc::MenuLineSets{m.disabled, m.checked, m.effective};
  }

  bool set_menu_line(std::uint16_t first_block, proc::MenuLineSet set, int line, bool on) override {
    const int n = installed_entry(first_block);
    // The sets have 32 bits, and a shift by 32 or more is undefined.
    if (n == 0 || line < 0 || line > 31) return false;
    InstalledMenu& m = built(n);
    std::uint32_t& bits = set == proc::MenuLineSet::kDisabled ? m.disabled : m.checked;
    const std::uint32_t before = bits;
    const std::uint32_t bit = 1u << line;
    bits = on ? bits | bit : bits & ~bit;
    if (bits == before) return false;
    want_rebuild();
    return true;
  }

  void rebuild_pending_menu_bar() override {
    if (menu_options().rebuild_wanted) rebuild_menu_bar();
  }

  bool standard_menu_on(int menu) override {
    const MenuOptions& o = menu_options();
    switch (menu) {
      case 1: return o.design_on;
      case 2: return o.commands_on;
      case 3: return o.defaults_on;
      case 4: return o.utilities_on;
      case 5: return o.file_on;
      case 6: return o.edit_on;
      default: return false;
    }
  }

  bool all_menus_disabled() override { return menu_options().all_disabled; }
  // Unlike set_switch, this asks for a rebuild even when the value stays the same.
  void set_all_menus_disabled(bool disabled) override {
    menu_options().all_disabled = disabled;
    want_rebuild();
  }

  proc::DesignMenus design_menus() override {
    const MenuOptions& o = menu_options();
    // Filled by position, so this order must match the members of DesignMenus.
    return {o.design_on, o.commands_on, o.defaults_on, o.utilities_on};
  }
  void set_design_menus(const proc::DesignMenus& menus) override {
    MenuOptions& o = menu_options();
    o.design_on = menus.design;
    o.commands_on = menus.commands;
    o.defaults_on = menus.defaults;
    o.utilities_on = menus.utilities;
    want_rebuild();
  }

  std::uint32_t about_procedure() override { return menu_options().about_procedure; }
  void set_about_procedure(std::uint16_t format, int procedure) override { set_about_menu_text(format, procedure); }

  bool expanded_memory_used() override { return menu_options().use_ems; }
  bool translate_input_output() override { return menu_options().translate_io; }
  void set_expanded_memory_used(bool on) override { set_switch(menu_options().use_ems, on); }
  void set_translate_input_output(bool on) override { set_switch(menu_options().translate_io, on); }

  int front_user_window() override {
    const int slot = find_window_slot(kUserWindowGroup, 0);
    return slot != 0 && win::user_window_data(slot) != nullptr ? slot : 0;
  }
  int user_window_of_format(std::uint16_t first_block) override {
    // front_user_window searches with 0, so a missing format must not get as far as the same
    // search.
    if (first_block == 0) return 0;
    const int slot = find_window_slot(kUserWindowGroup, first_block);
    return slot != 0 && win::user_window_data(slot) != nullptr ? slot : 0;
  }
  std::uint16_t window_argument(int slot) override { return window_table()[slot].argument; }
  int field_count(int slot) override {
    const win::WindowData* data = win::user_window_data(slot);
    return data ? data->field_count : 0;
  }
  std::uint8_t field_state(int slot, int field) override {
    // Fields count from 1: with a field_count of 5, fields 1 to 5 are valid and 0 or 6 reads as
    // state 0.
    const win::WindowData* data = win::user_window_data(slot);
    return data && field >= 1 && field <= data->field_count ? data->state(field) : 0;
  }
  void set_field_state(int slot, int field, std::uint8_t state) override {
    win::WindowData* data = win::user_window_data(slot);
    if (data && field >= 1 && field <= data->field_count) data->state(field) = state;
  }
  void redraw_field_visibility(int slot, int first, int last) override {
    if (win::user_window_data(slot)) win::redraw_user_window_fields(slot, first, last, win::RedrawMode::visibility);
  }
  void keep_field_at_next_mode(int slot) override {
    if (win::WindowData* data = win::user_window_data(slot)) data->mode = win::kModeForcedKeepField;
  }
  // Acts only when the window's field lies in first to last. A saved field 7 is cleared by the
  // range 5 to 9 and kept by 1 to 4.
  void leave_fields(int slot, int first, int last) override {
    OpenWindowTable& table = window_table();
    const bool current = table.current == slot;
    const auto& hooks = window_table_hooks();
    // The saved field serves windows that are not current; for the current one the hook knows the
    // field.
    const int field = current ? (hooks.current_field ? hooks.current_field() : 0) : table[slot].saved_field;
    if (field < first || field > last) return;
    if (!current) {
      table[slot].saved_field = 0;
    } else if (hooks.set_focus_window) {
      hooks.set_focus_window(table[slot].window);
    }
  }
  std::string window_title(int slot) override { return pf::get_window_text(window_table()[slot].window); }
  void set_window_title(int slot, const std::string& title) override {
    pf::set_window_text(window_table()[slot].window, title);
  }

  std::string main_title() override { return main_window() != 0 ? pf::get_window_text(main_window()) : std::string(); }
  void set_main_title(const std::string& title) override {
    if (main_window() != 0) pf::set_window_text(main_window(), title);
  }
  // Any active window other than the main one counts as background.
  bool running_in_background() override { return pf::get_active_window() != main_window(); }

 private:
  // An entry installed since the bar was last built has no line sets yet: they come from the
  // menu format at the first build, which would overwrite a change made before it.
  static InstalledMenu& built(int n) {
    if (installed_menu(n).disabled == kNeverBuilt) rebuild_menu_bar();
    return installed_menu(n);
  }
  // The Defaults menu shows these switches as check marks, so a changed value needs a new bar.
  static void set_switch(bool& value, bool on) {
    if (value == on) return;
    value = on;
    want_rebuild();
  }
};

}  // namespace

proc::MenuWindowServices& menu_window_commands() {
  static MenuWindowCommands commands;
  return commands;
}

}  // namespace z5::shell
