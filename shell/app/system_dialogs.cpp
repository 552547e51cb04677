#include "shell/app/system_dialogs.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/support/dos_files.h"
#include "core/support/handles.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "lang/calc/channel_settings.h"
#include "lang/calc/functions.h"
#include "lang/calc/services.h"
#include "lang/proc/program_commands.h"
#include "platform/gfx/gdi.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/edit.h"
#include "platform/ui/paint.h"
#include "platform/ui/resource_load.h"
#include "platform/ui/window.h"
#include "resources/resources.h"
#include "resources/text_names.h"
#include "shell/controls/picture_control.h"
#include "shell/controls/pictures.h"
#include "shell/app/menu_bar.h"
#include "shell/app/window_table.h"

namespace z5::shell {

namespace pf = z5::platform;
namespace sp = z5::support;

namespace {

constexpr WindowNumber kAboutBox = 10;
constexpr WindowNumber kStartupBox = 11;
constexpr WindowNumber kRunDialog = 15;
constexpr WindowNumber kExchangeOptions = 35;

// The About box.
constexpr std::uint16_t kAboutPicture = 100;
constexpr std::uint16_t kVersionText = 121;
constexpr std::uint16_t kAboutPictureResource = 2002;

// The dialogs' own OK and Cancel, and what Esc sends where no control has Cancel's number.
constexpr std::uint16_t kOk = 6;
constexpr std::uint16_t kCancel = 7;
constexpr std::uint16_t kEscape = 2;

// The Run dialog: the programs (their buttons' numbers are the texts of their DOS names) and
// the show commands (the buttons' numbers are the commands).
constexpr std::array<std::uint16_t, 3> kProgramButtons{773, 774, 775};
constexpr std::uint16_t kShowNormal = 1;
constexpr std::uint16_t kShowMaximized = 3;

// Exchanging Data Options.
constexpr std::uint16_t kFirstSwitch = 311;
constexpr std::uint16_t kTimeoutField = 318;

struct SystemDialogsState {
  bool startup_box_at_once = false;
};

SystemDialogsState& state() {
  static SystemDialogsState s;
  return s;
}

pf::WindowHandle dialog_of(const EventRecord& record) { return static_cast<pf::WindowHandle>(record.window); }

// The Linux program a Run choice starts; "" when WIN.INI names none.
std::string program_of(std::uint16_t button) { return proc::mapped_program(sp::get_resource_text(button)); }

// The picture is kept as a bitmap of the program's resources and handed to the control as a
// DIB picture: it needs no metafile player and looks the same on every display.
void show_about_picture(pf::WindowHandle dialog) {
  const pf::WindowHandle control = pf::get_dlg_item(dialog, kAboutPicture);
  const pf::ImageTemplate* image = resources::bitmap(kAboutPictureResource);
  if (control == 0 || image == nullptr) return;
  const pf::GdiHandle bitmap = pf::load_bitmap(*image);
  if (bitmap == 0) {
    sp::show_insufficient_memory();
    return;
  }
  const std::vector<std::uint8_t> dib = pf::get_dibits(0, bitmap, 4);
  pf::delete_object(bitmap);
  if (dib.empty()) {
    sp::show_insufficient_memory();
    return;
  }
  std::vector<std::uint8_t> picture(controls::kPicturePrefixBytes + dib.size(), 0);
  picture[1] = controls::kDibPicture;
  std::copy(dib.begin(), dib.end(), picture.begin() + static_cast<std::ptrdiff_t>(controls::kPicturePrefixBytes));
  pf::send_message(control, pf::WM_SETREDRAW, 0, 0);
  controls::set_picture_control_bytes(control, picture);
  pf::send_message(control, controls::kPictureSetScaling, 1, 0);
  pf::send_message(control, pf::WM_SETREDRAW, 1, 0);
  pf::invalidate_rect(control, nullptr, true);
}

void about_box_setup(pf::WindowHandle dialog) {
  pf::set_dlg_item_text(dialog, kVersionText, about_version_text());
  show_about_picture(dialog);
  // Nobody is there to read it: the start-up goes on at once, as after a click.
  if (state().startup_box_at_once) pf::post_message(dialog, pf::WM_TIMER, kBoxCloseTimer, 0);
}

// ---- Run ----

void run_dialog_init(pf::WindowHandle dialog) {
  std::uint16_t first = 0;
  for (const std::uint16_t button : kProgramButtons) {
    if (program_of(button).empty())
      pf::show_window(pf::get_dlg_item(dialog, button), pf::SW_HIDE);
    else if (first == 0)
      first = button;
  }
  if (first != 0) pf::check_radio_button(dialog, kProgramButtons.front(), kProgramButtons.back(), first);
  pf::check_radio_button(dialog, kShowNormal, kShowMaximized, kShowNormal);
  pf::set_focus(pf::get_dlg_item(dialog, kOk));
}

void run_chosen_program(pf::WindowHandle dialog) {
  std::string program;
  for (const std::uint16_t button : kProgramButtons)
    if (pf::is_dlg_button_checked(dialog, button) == 1) program = program_of(button);
  int show = pf::SW_SHOWNORMAL;
  for (std::uint16_t button = kShowNormal; button <= kShowMaximized; ++button)
    if (pf::is_dlg_button_checked(dialog, button) == 1) show = button;
  // The mapped program is one word, whatever it holds but a quote.
  if (program.empty() || program.find('"') != std::string::npos) {
    sp::beep();
    return;
  }
  sp::string_to_text_buffer("\"" + program + "\"");
  static_cast<void>(sp::start_program(show, true));
}

int run_dialog_control(const EventRecord& record) {
  const pf::WindowHandle dialog = dialog_of(record);
  const std::uint16_t control = record.wparam;
  if (control == kCancel) {
    pf::end_dialog(dialog, kCancel);
  } else if (control == kOk) {
    // The dialog stays for another choice.
    run_chosen_program(dialog);
  } else if (record.lparam_high == pf::BN_CLICKED) {
    for (const std::uint16_t button : kProgramButtons)
      if (control == button) pf::check_radio_button(dialog, kProgramButtons.front(), kProgramButtons.back(), control);
    if (control >= kShowNormal && control <= kShowMaximized)
      pf::check_radio_button(dialog, kShowNormal, kShowMaximized, control);
  }
  return 0;
}

// ---- Exchanging Data Options ----

// The check boxes 311-317 in their order, each with its switch.
std::array<bool*, 7> option_switches() {
  calc::ChannelSettings& c = calc::channel_settings();
  return {&c.accept_field_values, &c.accept_field_requests, &c.accept_advise_requests, &c.accept_commands,
          &c.advise_on_ok,        &c.advise_on_find,        &c.advise_on_redraw};
}

void exchange_options_init(pf::WindowHandle dialog) {
  pf::set_dlg_item_text(dialog, kTimeoutField, std::to_string(calc::channel_settings().message_timeout_seconds));
  std::uint16_t id = kFirstSwitch;
  for (bool* on : option_switches()) pf::check_dlg_button(dialog, id++, *on ? 1 : 0);
  pf::set_focus(pf::get_dlg_item(dialog, kOk));
}

// The time-out typed: digits only (blanks around them allowed), at most 30000.
bool read_timeout(const std::string& typed, std::uint16_t& seconds) {
  const std::size_t start = typed.find_first_not_of(' ');
  const std::size_t end = typed.find_last_not_of(' ');
  if (start == std::string::npos) return false;
  unsigned long value = 0;
  for (std::size_t i = start; i <= end; ++i) {
    if (typed[i] < '0' || typed[i] > '9') return false;
    value = value * 10 + static_cast<unsigned long>(typed[i] - '0');
    if (value > calc::kLongestMessageTimeout) return false;
  }
  seconds = static_cast<std::uint16_t>(value);
  return true;
}

void exchange_options_ok(pf::WindowHandle dialog) {
  std::uint16_t seconds = 0;
  if (!read_timeout(pf::get_dlg_item_text(dialog, kTimeoutField), seconds)) {
    sp::message_dialog(0, 0, 0, false, texts::kTextTimeoutOutOfRange);
    const pf::WindowHandle field = pf::get_dlg_item(dialog, kTimeoutField);
    pf::set_focus(field);
    pf::send_message(field, pf::EM_SETSEL, 0, pf::make_lparam(0, 0x7FFF));
    return;
  }
  calc::channel_settings().message_timeout_seconds = seconds;
  std::uint16_t id = kFirstSwitch;
  for (bool* on : option_switches()) *on = pf::is_dlg_button_checked(dialog, id++) == 1;
  pf::end_dialog(dialog, kOk);
  // Conversations the new switches no longer allow end now.
  calc::exchange_services().close_idle_channels();
}

int exchange_options_control(const EventRecord& record) {
  const pf::WindowHandle dialog = dialog_of(record);
  if (record.wparam == kOk) exchange_options_ok(dialog);
  if (record.wparam == kCancel || record.wparam == kEscape) pf::end_dialog(dialog, kCancel);
  return 0;
}

int run_system_dialog(WindowNumber number) {
  const pf::WindowHandle focus = pf::get_focus();
  set_next_window_params(number, 0, 0);
  const pf::DialogTemplate* form = resources::dialog(number == kAboutBox ? kStartupBox : number);
  const int result = form == nullptr ? -1 : pf::dialog_box(*form, main_window(), modal_dialog_proc);
  set_waiting_dialog(0);
  if (result < 0) sp::show_insufficient_memory();
  if (focus != 0 && pf::is_window(focus)) pf::set_focus(focus);
  return 0;
}

}  // namespace

std::string about_version_text() {
  std::string version = sp::get_resource_text(texts::kTextVersion);
  std::string number(calc::kProgramVersionText);
  if (sp::runtime_mode()) number += "R";
  if (const auto dollar = version.find('$'); dollar != std::string::npos) version.replace(dollar, 1, number);
  return version;
}

bool run_dialog_has_programs() {
  for (const std::uint16_t button : kProgramButtons)
    if (!program_of(button).empty()) return true;
  return false;
}

int system_dialog_window_message(WindowNumber number, EventKind kind, EventRecord& record) {
  const bool known = number == kAboutBox || number == kStartupBox || number == kRunDialog || number == kExchangeOptions;
  if (!known) {
    // The rest of these numbers belong to the design tools, which this edition does not have.
    if (kind == EventKind::command) report_window_command_not_available(number);
    return 0;
  }
  switch (kind) {
    case EventKind::command: return run_system_dialog(number);
    case EventKind::created: {
      const pf::WindowHandle dialog = dialog_of(record);
      // A box the user opened waits for the user; the start-up box does not hold the start-up.
      if (number != kStartupBox) set_waiting_dialog(dialog);
      if (number == kRunDialog)
        run_dialog_init(dialog);
      else if (number == kExchangeOptions)
        exchange_options_init(dialog);
      else
        about_box_setup(dialog);
      return 0;
    }
    case EventKind::control:
      if (number == kRunDialog) return run_dialog_control(record);
      if (number == kExchangeOptions) return exchange_options_control(record);
      return 0;
    default: return 0;
  }
}

void set_startup_box_closes_at_once(bool at_once) { state().startup_box_at_once = at_once; }

void install_system_dialog_hooks() {
  auto& d = dispatcher_hooks();
  if (!d.system_dialog_window_message) d.system_dialog_window_message = system_dialog_window_message;
  auto& m = menu_bar_hooks();
  if (!m.run_dialog_has_programs) m.run_dialog_has_programs = run_dialog_has_programs;
}

void reset_system_dialogs_state() {
  state() = SystemDialogsState{};
  calc::reset_channel_settings();
}

}  // namespace z5::shell
