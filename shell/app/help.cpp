/*
 * Shows help text in one dialog, choosing the page by a 32-bit context. Menu commands, the focused
 * control and the index hooks lead to show_page, which gets its text from help_page_text and
 * either opens the dialog or refills the one already open. The dialog procedure keeps the open
 * window's handle in the shared state, so a request made while the dialog runs finds it.
 */
#include "shell/app/help.h"

#include <array>

#include "core/support/texts.h"
#include "platform/ui/dialog.h"
#include "platform/ui/window.h"
#include "resources/resources.h"
#include "resources/text_names.h"
#include "shell/app/dispatcher.h"
#include "shell/app/menu_bar.h"
#include "shell/app/message_filter.h"
#include "shell/app/window_table.h"

namespace z5::shell {

namespace pf = z5::platform;
namespace sp = z5::support;

namespace {

constexpr int kHelpWindow = 219;
constexpr std::uint16_t kPageText = 10;
constexpr int kAboutCommand = 10;

// context(30, 5) is 30 * 65536 + 5 = 1966085. Plain topics have a zero high word, so 201 and
// context(201, 0) are different keys with different pages.
constexpr std::uint32_t context(std::uint16_t high, std::uint16_t low) { return (std::uint32_t{high} << 16) | low; }

struct HelpPage {
  std::uint32_t context;
  int text;
};

// The Help menu's topics and the windows that have a page of their own.
constexpr std::array<HelpPage, 11> kPages{{
    {201, texts::kTextHelpIndex},
    {202, texts::kTextHelpDesignScreens},
    {204, texts::kTextHelpKeyboard},
    {context(201, 0), texts::kTextHelpCommands},
    {context(60, 512), texts::kTextHelpFunctions},
    {context(60, 768), texts::kTextHelpTemporaryFields},
    {208, texts::kTextHelpUsingHelp},
    {context(50, 0), texts::kTextHelpDataFileDialog},
    {context(700, 0), texts::kTextHelpUserWindowField},
    {context(20, 0), texts::kTextHelpSelectApplication},
    {context(30, 0), texts::kTextHelpUserPassword},
}};

struct HelpState {
  std::uint32_t last = 0;
  pf::WindowHandle window = 0;
};

HelpState& state() {
  static HelpState s;
  return s;
}

// Matches the whole context exactly; 0 means no entry, so a text number in the table must not be
// 0.
int page_of(std::uint32_t c) {
  for (const HelpPage& p : kPages)
    if (p.context == c) return p.text;
  return 0;
}

void show_page(std::uint32_t c) {
  HelpState& s = state();
  // Recorded first, so last_help_context reports the request even when the dialog form is absent.
  s.last = c;
  const pf::DialogTemplate* form = resources::dialog(kHelpWindow);
  if (form == nullptr || s.window != 0) {
    if (s.window != 0) pf::set_dlg_item_text(s.window, kPageText, help_page_text(c));
    return;
  }
  // The dialog procedure captures this string by reference; it stays alive because dialog_box
  // returns only after the dialog has ended.
  const std::string text = help_page_text(c);
  pf::dialog_box(*form, main_window(), [&](pf::WindowHandle h, std::uint16_t message, pf::WParam wparam, pf::LParam) -> pf::LResult {
    switch (message) {
      case pf::WM_INITDIALOG:
        state().window = h;
        set_waiting_dialog(h);
        pf::set_dlg_item_text(h, kPageText, text);
        pf::set_focus(pf::get_dlg_item(h, pf::IDOK));
        return 0;
      case pf::WM_COMMAND:
        if (wparam == pf::IDOK || wparam == pf::IDCANCEL) pf::end_dialog(h, static_cast<int>(wparam));
        return 1;
      // Clearing the handle here covers both the buttons and command 0; the next request then
      // opens a new dialog.
      case pf::WM_DESTROY:
        state().window = 0;
        set_waiting_dialog(0);
        return 0;
      default:
        return 0;
    }
  });
}

}  // namespace

bool help_file_exists() { return resources::dialog(kHelpWindow) != nullptr; }

// Tries the exact context, then its high word, then the index. context(30, 5) falls back to
// context(30, 0), the password page; context(60, 5) has neither entry and gives the index.
std::string help_page_text(std::uint32_t c) {
  int text = page_of(c);
  if (text == 0) text = page_of(c & 0xFFFF0000u);
  if (text == 0) text = texts::kTextHelpIndex;
  std::string page = sp::get_resource_text(text);
  // Both the mark and its replacement are two characters long, so the search resumes at + 2, just
  // past the new line break.
  for (std::size_t at = page.find("//"); at != std::string::npos; at = page.find("//", at + 2)) page.replace(at, 2, "\r\n");
  return page;
}

void show_help_context(std::uint16_t high, std::uint16_t low) { show_page(context(high, low)); }

void run_help_command(std::uint32_t command) {
  switch (command) {
    case 0:
      if (state().window != 0) pf::end_dialog(state().window, pf::IDCANCEL);
      return;
    case 203:
      help_on_focused_control();
      return;
    case 205:
      show_page(context(201, 0));
      return;
    case 206:
      show_page(context(60, 512));
      return;
    case 207:
      show_page(context(60, 768));
      return;
    case 209:
      run_fixed_menu_command(kAboutCommand);
      return;
    // 201, 202, 204 and 208 arrive here because they are themselves keys of the page table.
    default:
      show_page(command);
      return;
  }
}

void help_on_focused_control() {
  const pf::WindowHandle focus = pf::get_focus();
  if (focus == 0) return;
  pf::WindowHandle w = focus;
  // Climbs to the outermost window below the main window, since a control may be nested several
  // levels deep in it.
  while (true) {
    const pf::WindowHandle parent = pf::get_parent(w);
    if (parent == 0 || parent == main_window()) break;
    w = parent;
  }
  const std::uint16_t control = w == focus ? 0 : pf::get_dlg_ctrl_id(focus);
  WindowNumber number = 0;
  if (const int slot = slot_of_window(w); slot != 0)
    number = window_table()[slot].number;
  else
    number = dialog_number(w);
  show_help_context(static_cast<std::uint16_t>(number), control);
}

std::uint32_t last_help_context() { return state().last; }

// Fills only hooks that are still empty, so one set earlier by other code stays in force.
void install_help_hooks() {
  auto& d = dispatcher_hooks();
  if (!d.run_help_command) d.run_help_command = run_help_command;
  if (!d.show_help_index) d.show_help_index = [] { show_page(201); };
  auto& m = menu_bar_hooks();
  if (!m.help_file_exists) m.help_file_exists = help_file_exists;
  // This edition has no Design menu: its help is there whenever its pages are.
  auto& f = message_filter_hooks();
  if (!f.help_available) f.help_available = help_file_exists;
  if (!f.help_on_focused_control) f.help_on_focused_control = help_on_focused_control;
  if (!f.help_index) f.help_index = [] { show_page(201); };
}

void reset_help_state() { state() = HelpState{}; }

}  // namespace z5::shell
