/*
 * Builds the application's menu bar from resource texts and menu formats, collects the keys that
 * belong to its lines, and carries out the commands chosen from it. The code works on one shared
 * MenuBarState, reached through state(). A rebuild discards the old bar and key table, then adds
 * the menus one after another while the line builders record their keys. Commands enter through
 * route_menu_command, which sorts them by number range into procedures, recent formats, window
 * menus and fixed commands. Installing or removing a menu only sets rebuild_wanted; the hooks set
 * by install_menu_bar_hooks let the main loop see that flag and rebuild.
 */
#include "shell/app/menu_bar.h"

#include <algorithm>
#include <cctype>

#include "core/appfile/application.h"
#include "core/appfile/format_cache.h"
#include "core/appfile/format_parts.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "core/support/upcalls.h"
#include "lang/calc/bracket_text.h"
#include "lang/proc/procedure_stack.h"
#include "platform/ui/input.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/window.h"
#include "resources/text_names.h"
#include "shell/app/dispatcher.h"
#include "shell/app/fatal.h"
#include "shell/app/main_loop.h"
#include "shell/app/message_filter.h"
#include "shell/app/window_table.h"

namespace z5::shell {

namespace pf = z5::platform;

namespace {

// These limits apply to the stored text and again after the key text is added. A long line may
// therefore show a shortened key name, while the key itself still works because it is recorded
// before the second cut.
constexpr std::size_t kStandardLineMax = 70;
constexpr std::size_t kInstalledLineMax = 79;
constexpr std::size_t kAboutTextMax = 80;

// One instance serves the whole bar. Bar positions kept here and in the accelerator entries are
// 1-based, so 0 can mean none; the platform calls take position - 1.
struct MenuBarState {
  MenuBarHooks hooks;
  MenuOptions options;
  std::array<InstalledMenu, kInstalledMenus + 1> installed{};  // [0] unused
  // Format used for installed-menu commands whose menu number works out as 0.
  std::uint16_t current_menu = 0;
  // Menu and line of the last Shift-choice that opened a menu format for editing;
  // route_menu_command sets both before it pushes the procedure level.
  int chosen_menu = 0;
  int chosen_line = 0;
  std::vector<AcceleratorEntry> accelerators;
  pf::MenuHandle bar = 0;
  // Nonzero only while the popup is being filled or hangs in the Design menu. The recent-item
  // helpers do nothing when it is 0, so the list can change without a popup.
  pf::MenuHandle recent_popup = 0;
  int highlighted = 0;  // bar position of a title an accelerator highlighted
  // Most recent first, the same order as the popup shows.
  std::vector<RecentFormat> recent;
};

// The function-local static is built on first use, so hooks can be set before any bar exists.
MenuBarState& state() {
  static MenuBarState s;
  return s;
}

template <typename T>
T ask(const std::function<T()>& hook, T stand_in) {
  return hook ? hook() : stand_in;
}

bool application_is_open() { return ask<bool>(state().hooks.application_open, appfile::application_open()); }
int user_level() { return ask<int>(state().hooks.user_level, 0); }
std::uint16_t access_mask() { return ask<std::uint16_t>(state().hooks.user_access_mask, 0); }
bool main_file_has_record() { return support::main_file_has_record(); }

std::string text_of(int number) {
  std::string out;
  support::copy_resource_text(number, out);
  return out;
}

// How the bar shows command `command`, as a name: the mnemonic marks, the accelerator and a
// trailing "..." left out ("Open Data File" for "Open &Data File..."). Empty when no line of
// the bar carries it.
std::string menu_line_name(pf::MenuHandle bar, int command) {
  if (bar == 0) return {};
  std::string shown = pf::get_menu_string(bar, static_cast<unsigned>(command), pf::MF_BYCOMMAND);
  // The accelerator follows a tab. Without a tab, find gives npos and substr keeps the whole text.
  shown = shown.substr(0, shown.find('\t'));
  std::string name;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == '&') {
      if (i + 1 >= shown.size() || shown[i + 1] != '&') continue;
      ++i;  // "&&" shows one "&"
    }
    name += shown[i];
  }
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  return name;
}

// A failed menu handle cannot be recovered from: the bar would lose its commands.
pf::MenuHandle must(pf::MenuHandle menu) {
  if (menu == 0) support::fatal_error(-1);
  return menu;
}

// These entries must come first and number kFixedAccelerators, because drop_menu_accelerators
// protects that many from the front by count alone.
void start_accelerator_table() {
  auto& acc = state().accelerators;
  acc.clear();
  acc.push_back({1, 1, 0x808, false});  // Alt+Backspace: Undo
  acc.push_back({1, 2, 0x22E, false});  // Shift+Del: Cut
  acc.push_back({1, 3, 0x42D, false});  // Ctrl+Ins: Copy
  acc.push_back({1, 4, 0x22D, false});  // Shift+Ins: Paste
  acc.push_back({1, 5, 0x02E, false});  // Del: Clear
}

void add_accelerator(int position, std::uint16_t command, std::uint16_t key, bool disabled) {
  auto& acc = state().accelerators;
  // A full table drops the new key silently. The line still shows its key name, as
  // parse_accelerator_suffix adds that text regardless.
  if (acc.size() >= static_cast<std::size_t>(kMaxAccelerators)) return;
  acc.push_back({static_cast<std::uint16_t>(position), command, key, disabled});
}

// Drops the entries collected since `first` (a menu whose title is greyed keeps no keys).
void drop_accelerators_from(std::size_t first) {
  auto& acc = state().accelerators;
  if (first < acc.size()) acc.erase(acc.begin() + static_cast<std::ptrdiff_t>(first), acc.end());
}

void set_item_check(int command, bool checked) {
  if (state().bar != 0)
    pf::check_menu_item(state().bar, static_cast<unsigned>(command), checked ? pf::MF_CHECKED : pf::MF_UNCHECKED);
}
void grey_item(int command) {
  if (state().bar != 0) pf::enable_menu_item(state().bar, static_cast<unsigned>(command), pf::MF_GRAYED);
}
void remove_item(int command) {
  if (state().bar != 0) pf::delete_menu(state().bar, static_cast<unsigned>(command), pf::MF_BYCOMMAND);
}

// Whether bar item `index` (0-based) is the Help menu.
bool is_help_menu(int index) {
  const pf::MenuHandle popup = pf::get_sub_menu(state().bar, index);
  // The marker is an item inside the popup, looked up by command; a negative state means the popup
  // does not hold it.
  return popup != 0 && pf::get_menu_state(popup, kHelpMenuMarker, pf::MF_BYCOMMAND) >= 0;
}

// The count is clamped at 0 because the platform call can answer with a negative number, which
// would upset the position arithmetic of the callers.
int bar_items() { return state().bar != 0 ? std::max(0, pf::get_menu_item_count(state().bar)) : 0; }

// Inserts a built popup at its bar position and greys its title when asked.
void insert_popup(int position, pf::MenuHandle popup, const std::string& title, bool grey) {
  const pf::MenuHandle bar = state().bar;
  pf::insert_menu(bar, static_cast<unsigned>(position - 1), pf::MF_BYPOSITION | pf::MF_POPUP, popup, title);
  if (grey) pf::enable_menu_item(bar, static_cast<unsigned>(position - 1), pf::MF_BYPOSITION | pf::MF_GRAYED);
}

std::string first_letter_upper(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

std::string recent_item_text(const RecentFormat& e) {
  const std::string name = state().hooks.format_name ? state().hooks.format_name(e.first_block) : std::string();
  // Kinds count from 1: kind 1 takes the text kTextFirstFormatKind itself, kind 2 the one after
  // it.
  return name + " " + first_letter_upper(text_of(texts::kTextFirstFormatKind + e.kind - 1));
}

// A character cell 8 high allows 6 entries, any other height 9. Without the hook the height counts
// as 12, which gives 9.
std::size_t recent_maximum() { return ask<int>(state().hooks.character_cell_height, 12) == 8 ? 6 : 9; }

void insert_recent_item(const RecentFormat& e) {
  if (state().recent_popup == 0) return;
  // New items go in at the top, so a caller that adds several must add the oldest first. The
  // command carries the entry's id and not its place, so it stays valid when the order changes.
  pf::insert_menu(state().recent_popup, 0, pf::MF_BYPOSITION | pf::MF_STRING,
                  static_cast<std::uint16_t>(kFirstRecentCommand + e.id), recent_item_text(e));
}
void delete_recent_item(const RecentFormat& e) {
  if (state().recent_popup == 0) return;
  pf::delete_menu(state().recent_popup, static_cast<unsigned>(kFirstRecentCommand + e.id), pf::MF_BYCOMMAND);
}

// The line object's text of a menu format, square brackets expanded, cut at `maximum`.
struct LineObject {
  bool present = false;
  std::uint16_t flags = 0;
  std::string text;
};
// A missing object comes back as an empty line with no flags, which the menu builder treats like a
// blank one. Brackets are expanded before the cut, so `maximum` limits the text as shown.
LineObject read_line_object(int slot, int n, std::size_t maximum) {
  LineObject line;
  const auto object = appfile::format_object(slot, n);
  if (!object) return line;
  line.present = true;
  line.flags = object->word;
  const std::string stored(object->name.begin(), object->name.end());
  line.text = calc::expanded_bracket_text(stored);
  if (line.text.size() > maximum) line.text.resize(maximum);
  return line;
}

// Does nothing for a slot whose window is closed or gone, so callers need not check the target
// first.
void send_menu_event_to(int slot, std::uint16_t message, std::uint16_t wparam, pf::LParam lparam) {
  auto& table = window_table();
  const OpenWindowSlot& s = table[slot];
  if (s.window == 0 || !s.open) return;
  EventRecord record;
  record.window = s.window;
  record.message = message;
  record.wparam = wparam;
  record.set_lparam(lparam);
  record.slot = static_cast<std::uint16_t>(slot);
  dispatch_window_event(s.number, EventKind::menu, record);
}

void unhighlight_title() {
  auto& s = state();
  if (s.highlighted != 0 && main_window() != 0 && s.bar != 0)
    pf::hilite_menu_item(main_window(), s.bar, static_cast<unsigned>(s.highlighted - 1),
                         pf::MF_BYPOSITION | pf::MF_UNHILITE);
  // Cleared even when there was no window or bar to draw on, so a stale position cannot be applied
  // to a later bar.
  s.highlighted = 0;
}

void toggle_and_rebuild(bool& option) {
  option = !option;
  rebuild_menu_bar();
}

}  // namespace

MenuBarHooks& menu_bar_hooks() { return state().hooks; }
MenuOptions& menu_options() { return state().options; }
// at() throws for a number outside 0 to kInstalledMenus, so callers check the range first.
InstalledMenu& installed_menu(int number) { return state().installed.at(static_cast<std::size_t>(number)); }
std::uint16_t& current_menu_format() { return state().current_menu; }
const std::vector<AcceleratorEntry>& accelerator_table() { return state().accelerators; }
const std::vector<RecentFormat>& recent_formats() { return state().recent; }
pf::MenuHandle menu_bar() { return state().bar; }

// ---- Building ----

int menu_insert_position() {
  // Help stays last. With four titles and Help at the end the answer is 4, so the new popup goes
  // in at index 3 and pushes Help to index 4; without Help the answer is 5, which appends.
  const int count = bar_items();
  if (count > 0 && is_help_menu(count - 1)) return count;
  return count + 1;
}

// Cuts `text` at its first backslash and reads the rest, in either case, as a key. "Print\p"
// becomes "Print", a tab and "Ctrl+P"; "Next\sf5" ends in "Shift+F5". A recognised key is also
// recorded for `position` and `command`. Returns nullopt when there is no suffix or it names no
// key, though the suffix is removed from the text all the same.
std::optional<std::uint16_t> parse_accelerator_suffix(int position, std::uint16_t command, bool disabled,
                                                      std::size_t maximum, std::string& text) {
  const auto backslash = text.find('\\');
  if (backslash == std::string::npos) return std::nullopt;
  std::string suffix = text.substr(backslash + 1);
  for (char& c : suffix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  text.resize(backslash);
  std::optional<std::uint16_t> key;
  std::string shown;
  if (suffix.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(suffix[0]);
    if (std::isalnum(c)) {
      key = static_cast<std::uint16_t>(c + kAccelCtrl);
      shown = std::string("Ctrl+") + suffix;
    }
  } else if (suffix.size() > 1) {
    bool function = false, shift = false, ctrl = false, digits = false;
    int number = 0;
    for (const char c : suffix) {
      if (c >= '0' && c <= '9') {
        digits = true;
        // Stopping once the value reaches 999 keeps a long run of digits from overflowing the int;
        // such a number is out of the 1 to 16 range anyway.
        if (number < 999) number = number * 10 + (c - '0');
      } else if (c == 'F' && !digits) {
        function = true;
      } else if (c == 'S') {
        shift = true;
      } else if (c == 'C') {
        ctrl = true;
      }
    }
    if (function && number >= 1 && number <= 16) {
      // VK_F1 - 1 + number turns F1 into VK_F1 and F5 into VK_F1 + 4. Shift and Ctrl are added on
      // top, so both may apply to one key.
      key = static_cast<std::uint16_t>(pf::VK_F1 - 1 + number + (shift ? kAccelShift : 0) + (ctrl ? kAccelCtrl : 0));
      shown = std::string(shift ? "Shift+" : "") + (ctrl ? "Ctrl+" : "") + "F" + std::to_string(number);
    }
  }
  // A suffix that names no key shows nothing: the line keeps its plain text.
  if (key) {
    text += '\t';
    text += shown;
    add_accelerator(position, command, *key, disabled);
  }
  if (text.size() > maximum) text.resize(maximum);
  return key;
}

// Reads one resource line of the form text, optional backslash key, command number. "Save\S 61"
// gives the text "Save", the key Ctrl+S and command 61. Lines containing $R or $S are left out,
// and others are cut at their first dollar sign.
void add_menu_line(int position, pf::MenuHandle menu, std::size_t maximum, std::string text) {
  if (text.find("$R") != std::string::npos || text.find("$S") != std::string::npos) return;
  if (const auto dollar = text.find('$'); dollar != std::string::npos) text.resize(dollar);
  if (text.empty() || menu == 0) return;
  std::size_t digits = text.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(text[digits - 1]))) --digits;
  // A line with no number at its end, or made of digits alone, becomes a separator.
  if (digits == text.size() || digits == 0) {
    pf::append_menu(menu, pf::MF_SEPARATOR, 0, "");
    return;
  }
  const long number = std::stol(text.substr(digits));
  const auto command = static_cast<std::uint16_t>(std::min<long>(number, 0xFFFF));
  // The number is taken off before the key is parsed, or its digits would be read as part of the
  // suffix. In "\F5 55" the space keeps the 5 of F5 out of the command number.
  text.resize(digits);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  parse_accelerator_suffix(position, command, false, maximum, text);
  // This test comes after the parsing, so a line beginning with "-" adds no item but its key is
  // still recorded.
  if (!text.empty() && text[0] == '-') return;
  pf::append_menu(menu, pf::MF_APPEND | pf::MF_STRING, command, text);
}

// The text at `base` is the title and the texts after it are the lines, up to 99 or the first
// empty one. Returns the 1-based bar position, which callers use to reach the popup again.
int build_standard_menu(int base) {
  auto& s = state();
  const pf::MenuHandle popup = must(pf::create_popup_menu());
  const int position = menu_insert_position();
  const std::size_t first_key = s.accelerators.size();
  for (int i = 1; i <= 99; ++i) {
    std::string line = text_of(base + i);
    if (line.size() > kStandardLineMax) line.resize(kStandardLineMax);
    if (line.empty()) break;
    add_menu_line(position, popup, kStandardLineMax, std::move(line));
  }
  ++s.options.menu_count;
  const int count = s.options.menu_count;
  // The count already includes this menu. The second menu built is never greyed here, and the
  // first is greyed only by all_disabled; user level -1 takes effect from the third on.
  const bool grey = count != 2 && (s.options.all_disabled || (count >= 3 && user_level() == -1));
  if (grey) drop_accelerators_from(first_key);
  insert_popup(position, popup, text_of(base), grey);
  return position;
}

// Builds the popup from the menu format: object 0 is the title and later objects are the lines.
// The disabled and checked bits in InstalledMenu outlive the bar, so a rebuild shows their current
// state and not the flags stored in the format.
void build_installed_menu_bar(int number) {
  auto& s = state();
  InstalledMenu& m = installed_menu(number);
  if (m.first_block == 0) return;
  // All bits set in `disabled` marks a menu not built yet. Only then are the states taken from the
  // line flags; later builds keep what is in InstalledMenu.
  const bool first_build = m.disabled == 0xFFFFFFFFu;
  if (first_build) {
    m.disabled = m.checked = m.clearing = 0;
    m.effective = 0xFFFFFFFFu;
  }
  const pf::MenuHandle popup = must(pf::create_popup_menu());
  const int position = menu_insert_position();
  const std::size_t first_key = s.accelerators.size();
  const int level = user_level();
  const bool has_record = main_file_has_record();
  std::string title;
  bool title_disabled = false;
  std::uint32_t effective = 0;
  {
    appfile::FormatUse use(m.first_block);
    const int lines = static_cast<int>(appfile::format_object_count(use.slot()));
    bool pending_separator = false;
    bool last_empty = false;
    for (int n = 0; n <= kMaxMenuLines; ++n) {
      LineObject line;
      if (n < lines) line = read_line_object(use.slot(), n, kInstalledLineMax);
      // Bit n stands for line n in all the masks, so kMaxMenuLines must stay below 32 for the
      // shift to be valid.
      const std::uint32_t bit = 1u << n;
      if (first_build) {
        if (line.flags & kLineDisabled) m.disabled |= bit;
        if (line.flags & kLineChecked) m.checked |= bit;
        if (line.flags & kLineClears) m.clearing |= bit;
      }
      // A line is greyed by its own state, by the user's level (level 3 tests flag bit 0x0008), or
      // because it needs a record and there is none. The last two are worked out afresh at each
      // build and never stored in m.disabled.
      const bool disabled = (m.disabled & bit) != 0 || (level > 0 && level < 16 && (line.flags & (1u << level)) != 0) ||
                            ((line.flags & kLineNeedsRecord) != 0 && !has_record);
      if (disabled) effective |= bit;
      if (n == 0) {
        // An empty title would leave nothing to see or click on the bar, so a placeholder is
        // shown.
        title = line.text.empty() ? "???????" : line.text;
        title_disabled = disabled;
        continue;
      }
      std::string text = line.text;
      const auto command = static_cast<std::uint16_t>(kFirstInstalledCommand + 100 * number + n);
      if (!text.empty()) {
        const std::size_t before = s.accelerators.size();
        parse_accelerator_suffix(position, command, disabled, kInstalledLineMax, text);
        // A line that is nothing but a key would show an empty item: it counts as empty and
        // its key is not kept.
        if (!text.empty() && text[0] == '\t') {
          drop_accelerators_from(before);
          text.clear();
        } else if (text.empty()) {
          drop_accelerators_from(before);
        }
      }
      if (text.empty()) {
        // Two empty lines in a row end the menu. Lines past the end of the format read as empty,
        // so the loop also stops there.
        if (last_empty) break;
        last_empty = true;
        pending_separator = true;
        continue;
      }
      last_empty = false;
      // A separator waits until a line with text follows. The lines A, blank, B, blank, blank give
      // A, separator, B, with no separator left hanging at the bottom.
      if (pending_separator) {
        pf::append_menu(popup, pf::MF_SEPARATOR, 0, "");
        pending_separator = false;
      }
      unsigned flags = pf::MF_STRING;
      if (disabled) flags |= pf::MF_GRAYED;
      if (m.checked & bit) flags |= pf::MF_CHECKED;
      pf::append_menu(popup, flags, command, text);
    }
  }
  m.effective = effective;
  ++s.options.menu_count;
  const bool grey = level == -1 || title_disabled || s.options.all_disabled;
  // Keys are matched against the table and not the bar, so the keys of a greyed menu must leave
  // the table or they would still work.
  if (grey) drop_accelerators_from(first_key);
  insert_popup(position, popup, title, grey);
}

void drop_menu_accelerators(int position) {
  auto& acc = state().accelerators;
  // The fixed Edit keys stay: they work whatever menus are shown.
  acc.erase(std::remove_if(acc.begin() + std::min<std::ptrdiff_t>(kFixedAccelerators, static_cast<std::ptrdiff_t>(acc.size())),
                           acc.end(), [&](const AcceleratorEntry& e) { return e.position == position; }),
            acc.end());
}

// Takes away the titles added after the first stay_count, apart from Help, and then counts again
// what stays. With stay_count at 0 nothing is deleted and the present titles become the ones to
// keep, which is how a rebuild uses it.
void trim_installed_menus(bool draw) {
  auto& s = state();
  auto& o = s.options;
  if (s.bar != 0) {
    if (o.stay_count > 0) {
      // Runs from the right so that a deletion does not shift the indexes still to be visited.
      // With stay_count 3, indexes 0 to 2 are kept.
      for (int index = bar_items() - 1; index >= o.stay_count; --index) {
        if (is_help_menu(index)) continue;
        drop_menu_accelerators(index + 1);
        pf::delete_menu(s.bar, static_cast<unsigned>(index), pf::MF_BYPOSITION);
      }
    }
    o.stay_count = menu_insert_position() - 1;
  }
  auto& table = window_table();
  table.menu_owner_changed = false;
  // The window that owns the menus is told with message 0, after the deletions and before any
  // redraw.
  if (table.menu_owner != 0) send_menu_event_to(table.menu_owner, 0, 0, 0);
  if (draw && main_window() != 0) pf::draw_menu_bar(main_window());
}

void grey_all_menus() {
  auto& s = state();
  for (int index = 0; index < bar_items(); ++index)
    pf::enable_menu_item(s.bar, static_cast<unsigned>(index), pf::MF_BYPOSITION | pf::MF_GRAYED);
  // Greyed titles do not stop keys, so each entry is disabled as well, the fixed Edit keys
  // included. The next rebuild starts a new table and undoes this.
  for (auto& e : s.accelerators) e.disabled = true;
  if (main_window() != 0) pf::draw_menu_bar(main_window());
}

// With a format, the text comes from the object numbered `procedure`; with format 0 the standard
// text returns. The choice is kept in the options, so a rebuild can apply it to the new bar.
void set_about_menu_text(std::uint16_t format, int procedure) {
  auto& s = state();
  std::string text;
  if (format != 0) {
    appfile::FormatUse use(format);
    text = read_line_object(use.slot(), procedure, kAboutTextMax).text;
    // Format in the low 16 bits, procedure in the high 16: format 0x12 with procedure 3 gives
    // 0x00030012.
    s.options.about_procedure = format | (static_cast<std::uint32_t>(procedure) << 16);
  } else {
    text = text_of(texts::kTextAboutItem);
    s.options.about_procedure = 0;
  }
  if (s.bar != 0) pf::modify_menu(s.bar, texts::kTextAboutItem, pf::MF_CHANGE | pf::MF_BYCOMMAND | pf::MF_STRING, texts::kTextAboutItem, text);
}

// Starts from nothing each time, so options, access rights and the open state may change in any
// way beforehand. The order of the steps sets the order of the titles. The new bar is attached to
// the main window only at the end, when it is complete.
void rebuild_menu_bar() {
  auto& s = state();
  auto& o = s.options;
  const bool open = application_is_open();
  const std::uint16_t mask = access_mask();
  // 1.
  if (s.bar != 0) {
    // The window lets go of the bar before it is destroyed, so it never holds a dead handle.
    if (main_window() != 0 && pf::get_menu(main_window()) == s.bar) pf::set_menu(main_window(), 0);
    pf::destroy_menu(s.bar);
  }
  s.bar = 0;
  s.recent_popup = 0;
  s.highlighted = 0;
  // Remembered so that the main loop hook can tell when a record appears or goes away, which
  // changes the lines that need one.
  o.current_record = main_file_has_record();
  o.rebuild_wanted = false;
  start_accelerator_table();
  o.menu_count = 0;
  s.bar = must(pf::create_menu());
  // 2. File.
  if (o.file_on) {
    if (o.file_replacement > 0 && o.file_replacement <= kInstalledMenus) {
      build_installed_menu_bar(o.file_replacement);
    } else {
      const int position = build_standard_menu(kFileMenuBase);
      // The extra lines are appended after the resource lines, so they need the popup that
      // build_standard_menu has just put on the bar.
      const pf::MenuHandle file = pf::get_sub_menu(s.bar, position - 1);
      pf::append_menu(file, pf::MF_SEPARATOR, 0, "");
      // "Run..." starts the desktop's helper programs that WIN.INI names; with none, no line.
      if (ask<bool>(s.hooks.run_dialog_has_programs, false))
        pf::append_menu(file, pf::MF_STRING, texts::kTextRunItem, text_of(texts::kTextRunItem));
      pf::append_menu(file, pf::MF_STRING, texts::kTextAboutItem, text_of(texts::kTextAboutItem));
      if (ask<bool>(s.hooks.bound_application, false)) grey_item(20);
      if (!open)
        for (const int item : {24, 50, 90, 64}) grey_item(item);
    }
  }
  // 3. Edit.
  if (o.edit_on) {
    if (o.edit_replacement > 0 && o.edit_replacement <= kInstalledMenus)
      build_installed_menu_bar(o.edit_replacement);
    else
      build_standard_menu(kEditMenuBase);
  }
  // 4.
  if (!open) update_recent_formats(0, 0);
  // 5. Design.
  const bool design_denied = (mask & 1u) != 0 || !open;
  if (design_denied) {
    // The option itself is switched off, so Design does not come back by itself when access
    // returns.
    o.design_on = false;
    grey_item(40);
  }
  set_item_check(40, o.design_on);
  if (o.design_on) {
    s.recent_popup = must(pf::create_popup_menu());
    // Operation 6 fills the popup from the list, and the popup must exist first or nothing is
    // inserted.
    update_recent_formats(6, 0);
    const int position = build_standard_menu(kDesignMenuBase);
    if (ask<bool>(s.hooks.long_menus, false)) {
      const pf::MenuHandle design = pf::get_sub_menu(s.bar, position - 1);
      pf::insert_menu(design, 1, pf::MF_BYPOSITION | pf::MF_POPUP, s.recent_popup, text_of(texts::kTextRecentFormats));
    } else {
      // Without long menus the popup was never attached to the bar, so it has to be destroyed
      // here; the zero makes later list updates skip it.
      pf::destroy_menu(s.recent_popup);
      s.recent_popup = 0;
    }
    // Menus built after this one are inserted to the left of Help, because menu_insert_position
    // looks for it at the end.
    if (ask<bool>(s.hooks.help_file_exists, false)) build_standard_menu(kHelpMenuBase);
  }
  // 6. Defaults.
  if ((mask & (1u << 7)) != 0 || !open) {
    o.defaults_on = false;
    grey_item(43);
  }
  set_item_check(43, o.defaults_on);
  if (o.defaults_on) {
    build_standard_menu(kDefaultsMenuBase);
    set_item_check(44, o.automatic_names_window);
    set_item_check(66, o.shared_pictures);
    set_item_check(308, !ask<bool>(s.hooks.long_menus, false));
    set_item_check(51, o.use_ems);
    if (!ask<bool>(s.hooks.ems_present, false)) grey_item(51);
    set_item_check(52, o.translate_io);
  }
  // 7. Utilities.
  if ((mask & (1u << 6)) != 0 || !open) {
    o.utilities_on = false;
    grey_item(45);
  }
  set_item_check(45, o.utilities_on);
  if (o.utilities_on) build_standard_menu(kUtilitiesMenuBase);
  // 8. Commands.
  set_item_check(41, o.commands_on);
  if (o.commands_on) build_standard_menu(kCommandsMenuBase);
  // 9. The installed menus.
  for (int m = 1; m <= kInstalledMenus; ++m)
    if (m != o.file_replacement && m != o.edit_replacement) build_installed_menu_bar(m);
  // 10.
  if (s.hooks.external_menus) {
    if (const auto added = s.hooks.external_menus(s.bar, menu_insert_position() - 1)) o.menu_count += *added;
  }
  // 11.
  o.stay_count = 0;
  trim_installed_menus(false);
  // 12.
  if (o.about_procedure != 0)
    set_about_menu_text(static_cast<std::uint16_t>(o.about_procedure & 0xFFFF), static_cast<int>(o.about_procedure >> 16));
  // 13.
  const bool multi_user = ask<bool>(s.hooks.multi_user, false);
  if (!open) {
    grey_item(30);
    grey_item(41);
  } else if (multi_user) {
    remove_item(45);
  }
  if (multi_user || (open && ask<bool>(s.hooks.lock_design_toggles, false))) {
    remove_item(40);
    remove_item(41);
  }
  // 14.
  if (main_window() != 0) pf::set_menu(main_window(), s.bar);
}

// ---- Recent formats ----

void update_recent_formats(int operation, std::uint32_t value) {
  auto& s = state();
  auto& list = s.recent;
  const auto block = static_cast<std::uint16_t>(value & 0xFFFF);
  const auto kind = static_cast<std::uint8_t>((value >> 16) & 0xFF);
  const auto find_block = [&](std::uint16_t b) {
    return std::find_if(list.begin(), list.end(), [&](const RecentFormat& e) { return e.first_block == b; });
  };
  // Operations: 0 empties the list, 1 adds a format or moves it to the front, 2 removes it, 3
  // renews its text, 4 and 5 open an entry, 6 refills the popup. For 1 to 3 `value` packs the
  // block in its low 16 bits and the kind in the next 8, so 0x00020015 is block 0x15 of kind 2.
  // For 4 and 5 it is the entry's id.
  switch (operation) {
    case 0:
      for (const auto& e : list) delete_recent_item(e);
      list.clear();
      return;
    case 1: {
      if (block == 0) return;
      auto it = find_block(block);
      // Already at the front, nothing to do. The second test matters for an empty list, where
      // begin and end are equal.
      if (it == list.begin() && it != list.end()) return;
      RecentFormat entry;
      if (it != list.end()) {
        // An entry that moves keeps its id and kind, and its old item goes first so the popup does
        // not show it twice.
        entry = *it;
        delete_recent_item(entry);
        list.erase(it);
      } else {
        if (list.size() >= recent_maximum()) {
          delete_recent_item(list.back());
          list.pop_back();
        }
        // The lowest free id is taken: with 1, 2 and 4 in use it is 3. As the list is limited, ids
        // never exceed the maximum and the command range stays short.
        std::uint8_t id = 1;
        while (std::any_of(list.begin(), list.end(), [&](const RecentFormat& e) { return e.id == id; })) ++id;
        entry = {id, kind, block};
      }
      list.insert(list.begin(), entry);
      insert_recent_item(entry);
      return;
    }
    case 2:
      // The search starts again after each erase because erasing invalidates the iterator.
      for (auto it = find_block(block); it != list.end(); it = find_block(block)) {
        delete_recent_item(*it);
        list.erase(it);
      }
      return;
    case 3:
      for (const auto& e : list)
        if (e.first_block == block && s.recent_popup != 0)
          pf::modify_menu(s.recent_popup, static_cast<unsigned>(kFirstRecentCommand + e.id), pf::MF_CHANGE | pf::MF_BYCOMMAND,
                          static_cast<std::uint16_t>(kFirstRecentCommand + e.id), recent_item_text(e));
      return;
    case 4:
    case 5: {
      const auto it = std::find_if(list.begin(), list.end(), [&](const RecentFormat& e) { return e.id == value; });
      if (it == list.end()) return;
      if (operation == 5) close_design_windows();
      if (s.hooks.open_recent_format) s.hooks.open_recent_format(*it, operation == 5);
      return;
    }
    case 6:
      // Goes backwards because each insertion lands on top, which leaves the newest entry first.
      for (auto it = list.rbegin(); it != list.rend(); ++it) insert_recent_item(*it);
      return;
    default:
      return;
  }
}

// ---- Commands ----

std::optional<AcceleratorEntry> find_menu_accelerator(std::uint16_t key) {
  auto& s = state();
  // The search runs from the last entry, so a key of a menu built later wins over an earlier or
  // fixed one. A match also highlights its title; route_menu_command, or the message filter hook
  // for a disabled entry, removes the highlight again.
  for (auto it = s.accelerators.rbegin(); it != s.accelerators.rend(); ++it) {
    if (it->key != key) continue;
    if (it->position != 0 && main_window() != 0 && s.bar != 0 && it->position <= bar_items()) {
      unhighlight_title();
      s.highlighted = it->position;
      pf::hilite_menu_item(main_window(), s.bar, static_cast<unsigned>(it->position - 1), pf::MF_BYPOSITION | pf::MF_HILITE);
    }
    return *it;
  }
  return std::nullopt;
}

// The ranges are tested from the highest base down, so the base constants must keep that order. No
// branch returns early, so the highlight left by an accelerator is always removed at the end.
void route_menu_command(int command, pf::LParam lparam, bool shift) {
  auto& s = state();
  if (command >= kFirstInstalledCommand) {
    if (s.hooks.show_wait_cursor) s.hooks.show_wait_cursor();
    const int m = (command - kFirstInstalledCommand) / 100;
    const int n = command % 100;
    std::uint16_t format = 0;
    if (m == 0) format = s.current_menu;
    else if (m <= kInstalledMenus) format = installed_menu(m).first_block;
    if (format != 0) {
      // Shift opens the menu format itself for editing in place of running the line. That takes a
      // zero lparam, access bit 5 clear, Design on and an unprotected format; with no hook to ask,
      // the format counts as protected and the line simply runs.
      const bool editable = shift && lparam == 0 && (access_mask() & (1u << 5)) == 0 && s.options.design_on &&
                            !(s.hooks.format_protected ? s.hooks.format_protected(format) : true);
      if (editable) {
        s.chosen_menu = m;
        s.chosen_line = n;
        proc::push_procedure_level(200, format);
      } else {
        // The tests on n and m come first: a shift by 32 or more is undefined, and entry 0 is
        // unused. Only a line marked as clearing pops the procedure stack before its own procedure
        // is pushed.
        if (n < 32 && m > 0 && (installed_menu(m).clearing & (1u << n)) != 0 && proc::stack_depth() > 0)
          proc::pop_procedure_stack(1);
        close_design_windows();
        proc::push_procedure_level(proc::kFirstProcedureLevel + n, format);
      }
    }
  } else if (command >= kFirstRecentCommand) {
    update_recent_formats(shift ? 5 : 4, static_cast<std::uint32_t>(command - kFirstRecentCommand));
  } else if (command >= kFirstCommandsMenuCommand) {
    if (s.hooks.claim_commands_scratch) s.hooks.claim_commands_scratch();
    if (s.hooks.show_wait_cursor) s.hooks.show_wait_cursor();
    if (proc::stack_depth() > 0) proc::pop_procedure_stack(1);
    close_design_windows();
    proc::push_procedure_level(command, 0);
  } else if (command >= kFirstWindowMenuCommand) {
    // Rounds down to the window number, which is a multiple of 100: an offset of 1234 gives 1200.
    // Offsets that round above 2000 wrap, so 2345 gives 2300 and then 300.
    int w = (command - kFirstWindowMenuCommand) / 100 * 100;
    if (w > 2000) w -= 2000;
    auto& table = window_table();
    int target = 0;
    // The menu owner is preferred, since several open windows may share one number; otherwise the
    // first match from the front is taken. No match means the command is dropped.
    if (table.menu_owner != 0 && table[table.menu_owner].number == w) {
      target = table.menu_owner;
    } else {
      for (int slot = table.front; slot != 0; slot = table[slot].next)
        if (table[slot].number == w) {
          target = slot;
          break;
        }
    }
    if (target != 0) send_menu_event_to(target, pf::WM_COMMAND, static_cast<std::uint16_t>(command), lparam);
  } else if (command == texts::kTextAboutItem && s.options.about_procedure != 0) {
    close_design_windows();
    proc::push_procedure_level(proc::kFirstProcedureLevel + static_cast<int>(s.options.about_procedure >> 16),
                               static_cast<std::uint16_t>(s.options.about_procedure & 0xFFFF));
  } else {
    run_fixed_menu_command(command);
  }
  unhighlight_title();
}

// Handles the commands with fixed numbers and passes the rest on as window commands. The result is
// that of the message sent or the event dispatched, and 0 where neither applies.
int run_fixed_menu_command(int command) {
  auto& s = state();
  auto& o = s.options;
  auto& table = window_table();
  switch (command) {
    case 0:
    case 48:
      close_all_windows();
      return 0;
    case 1: case 2: case 3: case 4: case 5: case 6: {
      static constexpr std::uint16_t kMessages[] = {0, kMsgUndo, pf::WM_CUT, pf::WM_COPY, pf::WM_PASTE, pf::WM_CLEAR, kMsgSelectAll};
      pf::WindowHandle target = focus_window();
      // When the focus is in a list, its parent gets the edit message.
      if (target != 0 && control_kind_of_window(target) == kKindList) target = pf::get_parent(target);
      if (target == 0) return 0;
      // The command number indexes kMessages directly, so the table must follow the order of cases
      // 1 to 6. Only command 6 carries a range, with 0 in the low word and 0x7FFF in the high
      // word.
      return static_cast<int>(pf::send_message(target, kMessages[command], 0, command == 6 ? pf::make_lparam(0, 0x7FFF) : 0));
    }
    case 40: toggle_and_rebuild(o.design_on); return 0;
    case 41: toggle_and_rebuild(o.commands_on); return 0;
    case 43: toggle_and_rebuild(o.defaults_on); return 0;
    case 45: toggle_and_rebuild(o.utilities_on); return 0;
    case 42: {
      if (table.front == 0) return 0;
      const int owner = table[table.front].owner != 0 ? table[table.front].owner : table.front;
      // Closes the owner when the front window has one. The message is posted, so this returns
      // before the window has closed.
      if (table[owner].open && table[owner].window != 0) pf::post_message(table[owner].window, pf::WM_CLOSE, 0, 0);
      return 0;
    }
    case 44:
      o.automatic_names_window = !o.automatic_names_window;
      set_item_check(44, o.automatic_names_window);
      return 0;
    case 46:
      return 0;
    case 47: {
      if (table.front == 0) return 0;
      const int keep = table[table.front].owner != 0 ? table[table.front].owner : table.front;
      // The handles are gathered first because closing a window changes the list being walked. The
      // front window, its owner and the other windows of that owner are left out.
      std::vector<pf::WindowHandle> closing;
      for (int slot = table[table.front].next; slot != 0; slot = table[slot].next) {
        const OpenWindowSlot& w = table[slot];
        if (w.open && slot != keep && w.owner != keep && w.window != 0) closing.push_back(w.window);
      }
      for (const pf::WindowHandle w : closing)
        if (pf::is_window(w)) pf::send_message(w, pf::WM_CLOSE, 0, 0);
      return 0;
    }
    case 49:
      if (o.design_on && s.hooks.design_current_window) s.hooks.design_current_window();
      return 0;
    case 51:
      // Without EMS the option always ends up off, whatever it was before.
      o.use_ems = ask<bool>(s.hooks.ems_present, false) && !o.use_ems;
      set_item_check(51, o.use_ems);
      return 0;
    case 52:
      o.translate_io = !o.translate_io;
      set_item_check(52, o.translate_io);
      return 0;
    case 61:
      save_all_changes();
      return 0;
    case 62:
    case 63:
      cycle_windows(command == 62);
      return 0;
    case 65: {
      EventRecord record;
      record.message = 65;
      return dispatch_window_event(65, EventKind::command, record);
    }
    case 66: {
      const bool shared = !o.shared_pictures;
      // The new setting is stored before the option changes, so a failed store leaves both the
      // option and its check mark as they were.
      if (s.hooks.store_shared_pictures && !s.hooks.store_shared_pictures(shared)) {
        pf::message_box(text_of(texts::kTextSemaphoreInterrupted), "", pf::MB_OK | pf::MB_ICONHAND);
        return 0;
      }
      o.shared_pictures = shared;
      set_item_check(66, shared);
      return 0;
    }
    default:
      break;
  }
  if (command >= 200 && command <= 209) {
    if (dispatcher_hooks().run_help_command) dispatcher_hooks().run_help_command(static_cast<std::uint32_t>(command));
    return 0;
  }
  if (!window_command_available(command)) {
    // The name is read from the bar, so the report uses the wording the user sees; it is empty
    // when the command is not on the bar.
    report_window_command_not_available(command, menu_line_name(state().bar, command));
    return 0;
  }
  EventRecord record;
  record.message = static_cast<std::uint16_t>(command);
  return dispatch_window_event(command, EventKind::command, record);
}

// Returns true when the command was NOT run, because there is no bar, the bar lacks the command or
// the item is greyed, and false once it has been routed. The commands in `always` skip these
// tests.
bool run_menu_command_if_enabled(int command, pf::LParam lparam) {
  const bool always = (command >= 1 && command <= 6) || command == 10 || command == 49 || command == 65;
  if (!always) {
    const pf::MenuHandle bar = state().bar;
    if (bar == 0) return true;
    const int st = pf::get_menu_state(bar, static_cast<unsigned>(command), pf::MF_BYCOMMAND);
    if (st < 0 || (st & (pf::MF_GRAYED | pf::MF_DISABLED)) != 0) return true;
  }
  // A negative key state means Shift is down at this moment.
  route_menu_command(command, lparam, pf::get_key_state(pf::VK_SHIFT) < 0);
  return false;
}

// ---- The installed menus ----

void install_menu(int number, std::uint16_t first_block) {
  if (number < 1 || number > kInstalledMenus) return;
  InstalledMenu& m = installed_menu(number);
  // The entry is replaced whole, so no check marks or disabled lines of the former menu carry
  // over. The bar itself does not change until the next rebuild, and numbers out of range are
  // ignored.
  m = InstalledMenu{};
  m.first_block = first_block;
  state().options.rebuild_wanted = true;
}

void remove_menu(int number) {
  if (number < 1 || number > kInstalledMenus) return;
  installed_menu(number) = InstalledMenu{};
  state().options.rebuild_wanted = true;
}

// Also drops the File and Edit replacements, which refer to these entries by number; the next
// rebuild then shows the standard menus in their place.
void clear_installed_menus() {
  for (int m = 1; m <= kInstalledMenus; ++m) installed_menu(m) = InstalledMenu{};
  state().current_menu = 0;
  state().options.file_replacement = state().options.edit_replacement = 0;
  state().options.rebuild_wanted = true;
}

// The lambdas capture nothing and reach the shared state when called, so they stay valid after
// reset_menu_bar_state.
void install_menu_bar_hooks() {
  auto& dh = dispatcher_hooks();
  dh.route_menu_command = [](int command, pf::LParam lparam, bool shift) { route_menu_command(command, lparam, shift); };
  dh.mark_menu_bar_for_rebuild = [] { state().options.rebuild_wanted = true; };
  auto& lh = main_loop_hooks();
  lh.rebuild_menu_bar = [] { rebuild_menu_bar(); };
  lh.trim_installed_menus = [] { trim_installed_menus(true); };
  lh.menu_bar_needs_rebuild = [] {
    const auto& o = state().options;
    // A rebuild is also due when the main file gains or loses its record, since lines that need
    // one must be greyed or freed.
    return o.rebuild_wanted || o.current_record != main_file_has_record();
  };
  fatal_hooks().rebuild_menu_bar = [] { rebuild_menu_bar(); };
  message_filter_hooks().find_accelerator_entry = [](std::uint16_t key) -> std::optional<AcceleratorMatch> {
    const auto entry = find_menu_accelerator(key);
    if (!entry) return std::nullopt;
    // A disabled line's key sends nothing, so no command will take the highlight away.
    if (entry->disabled) unhighlight_title();
    return AcceleratorMatch{!entry->disabled, entry->command};
  };
  // Operation 1 puts the format at the front of the list.
  window_table_hooks().update_recent_formats = [](std::uint16_t argument) { update_recent_formats(1, argument); };
}

void reset_menu_bar_state() {
  auto& s = state();
  // The bar may already have gone with the window it was attached to, hence the is_menu test.
  if (s.bar != 0 && pf::is_menu(s.bar)) pf::destroy_menu(s.bar);
  s = MenuBarState{};
}

}  // namespace z5::shell
