/*
 * Lets the user pick a port and its line settings in a modal dialog, then opens that port and
 * applies them. The command event shows the form, and the events of the open dialog come back
 * through the same handler. Creation fills the list from the key names of [ports], a new selection
 * reloads the radio buttons, and Ok lays those buttons over the block built from the port's entry.
 * The buttons themselves hold the choice in between. The open port lives in the comm file slot and
 * the last serial set-up in the settings record, so both outlast the dialog.
 */
#include "exchange/ports/port_dialog.h"

#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "core/support/dos_files.h"
#include "core/support/handles.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "exchange/ports/ports.h"
#include "lang/calc/special_variables.h"
#include "platform/os/profile.h"
#include "platform/os/serial.h"
#include "platform/ui/dialog.h"
#include "platform/ui/listbox.h"
#include "platform/ui/window.h"
#include "reports/report_records.h"
#include "resources/resources.h"
#include "shell/app/window_table.h"

namespace z5::exchange {

namespace p = platform;

namespace {

constexpr int kDialogNumber = 93;
constexpr std::uint16_t kOk = 1;
constexpr std::uint16_t kCancel = 2;
constexpr std::uint16_t kPortList = 100;
constexpr std::uint16_t kFirstBaud = 102, kLastBaud = 113;
constexpr std::uint16_t kSevenBits = 115, kEightBits = 116;
constexpr std::uint16_t kOneStop = 117, kTwoStops = 118;
constexpr std::uint16_t kNoParity = 120, kOddParity = 121, kEvenParity = 122;
constexpr std::uint16_t kNoFlow = 123, kHardwareFlow = 124, kXonFlow = 125;
constexpr std::uint16_t kTranslation = 126;
constexpr int kTextOk = 709;
constexpr int kTextCancel = 710;
constexpr int kTextCannotOpenPort = 8161;
constexpr int kTextInvalidNumber = 8165;
// The rate shown for a saved rate the dialog has no button for.
constexpr std::uint16_t kRateOfOtherRates = 1200;

// In step with the radio ids: a button's id is kFirstBaud plus the index here, so 9600 at index 10
// is button 112. A rate added or moved must be matched in the ids and in the form.
constexpr std::array<std::uint16_t, 12> kRates = {110, 150, 300, 600, 1200, 1800, 2400, 3600, 4800, 7200, 9600, 19200};

// An empty result stands for no selection, which LB_GETCURSEL reports as a negative index.
std::string selected_port(p::WindowHandle dialog) {
  const p::WindowHandle list = p::get_dlg_item(dialog, kPortList);
  const auto at = static_cast<int>(p::send_message(list, p::LB_GETCURSEL, 0, 0));
  return at < 0 ? std::string{} : p::list_box_text(list, at);
}

// The settings a port starts from in the dialog: its [ports] entry, and what the settings
// record kept when that was this port's set-up.
p::CommControlBlock settings_shown_for(const std::string& port) {
  p::CommControlBlock block{};
  // With no port selected, COM1: stands in so that the buttons still show something. After a
  // failed parse the block is reset, so that nothing half read reaches them.
  if (!build_port_dcb(port.empty() ? "COM1:" : port, {}, block)) block = p::CommControlBlock{};
  const SavedPortSettings saved = saved_port_settings();
  std::string named = port;
  if (named.find(':') == std::string::npos) named += ':';
  // The record keeps at most kSavedPortNameLimit characters, so the listed name is cut to the same
  // length; otherwise a longer name would never match its own saved entry. The colon is added
  // first because names are saved with it.
  if (!saved.name.empty() && named.substr(0, kSavedPortNameLimit) == saved.name) {
    block.baud = saved.baud;
    block.data_bits = saved.data_bits;
    block.parity = saved.parity;
    block.stop_bits = saved.stop_bits;
    block.handshake_1 = saved.handshake_1;
    block.handshake_2 = saved.handshake_2;
  }
  return block;
}

void show_settings(p::WindowHandle dialog, const p::CommControlBlock& block) {
  std::uint16_t rate = kFirstBaud + 4;  // 1200
  // A block with 14400 matches no entry and keeps id 106; one with 4800 matches index 8 and gets
  // id 110.
  for (std::size_t i = 0; i < kRates.size(); ++i) {
    if (kRates[i] == block.baud) rate = static_cast<std::uint16_t>(kFirstBaud + i);
  }
  p::check_radio_button(dialog, kFirstBaud, kLastBaud, rate);
  p::check_radio_button(dialog, kSevenBits, kEightBits, block.data_bits == 7 ? kSevenBits : kEightBits);
  p::check_radio_button(dialog, kOneStop, kTwoStops, block.stop_bits == p::kTwoStopBits ? kTwoStops : kOneStop);
  const std::uint16_t parity =
      block.parity == p::kParityOdd ? kOddParity : block.parity == p::kParityEven ? kEvenParity : kNoParity;
  p::check_radio_button(dialog, kNoParity, kEvenParity, parity);
  std::uint16_t flow = kNoFlow;
  // XON/XOFF is tested first, so a block with both kinds of handshaking shows as XON/XOFF: the
  // group can show one choice.
  if ((block.handshake_2 & (p::kCommXonOutput | p::kCommXonInput)) != 0) flow = kXonFlow;
  else if ((block.handshake_1 & p::kCommCtsOutput) != 0) flow = kHardwareFlow;
  p::check_radio_button(dialog, kNoFlow, kXonFlow, flow);
}

// The line's settings can be chosen only for a serial port WIN.INI lists.
void enable_settings(p::WindowHandle dialog) {
  const std::string port = selected_port(dialog);
  p::CommControlBlock block{};
  const bool serial = !port.empty() && build_port_dcb(port, {}, block) && (block.port & p::kCommParallel) == 0;
  // Ids in this range that have no control come back null and are skipped. The loop ends before
  // kTranslation, which therefore stays usable for a parallel port.
  for (std::uint16_t id = kFirstBaud; id <= kXonFlow; ++id) {
    if (const p::WindowHandle control = p::get_dlg_item(dialog, id)) p::enable_window(control, serial);
  }
}

void set_up(p::WindowHandle dialog) {
  p::set_dlg_item_text(dialog, kOk, support::get_resource_text(kTextOk));
  p::set_dlg_item_text(dialog, kCancel, support::get_resource_text(kTextCancel));
  std::string current = open_port_name();
  if (current.empty()) current = saved_port_settings().name;
  support::string_upper(current);
  std::vector<char> keys(256, '\0');
  // Without a key name the call returns the section's key names, each ended by a NUL and the list
  // by one more. "COM1:" at offset 0 has 5 characters, so the next key starts at 6.
  const std::size_t n = p::get_profile_string("ports", std::nullopt, "", keys);
  int chosen = -1;
  for (std::size_t at = 0; at < n && keys[at] != '\0';) {
    std::string key(keys.data() + at);
    at += key.size() + 1;
    // Keys that do not end in a colon, such as LPT1.DOS, are not offered.
    if (key.empty() || key.back() != ':') continue;
    support::string_upper(key);
    const auto index = static_cast<int>(
        p::send_dlg_item_message(dialog, kPortList, p::LB_ADDSTRING, 0, p::pointer_lparam(key.c_str())));
    if (index < 0) {
      support::show_insufficient_memory();
      break;
    }
    // A prefix is enough, because a saved name may have been cut short and an open port's name may
    // lack the colon: COM2 finds COM2:.
    if (chosen < 0 && !current.empty() && key.rfind(current, 0) == 0) chosen = index;
  }
  if (chosen >= 0) p::send_dlg_item_message(dialog, kPortList, p::LB_SETCURSEL, static_cast<p::WParam>(chosen), 0);
  // Must follow the selection, since both calls read the port back from the list box. With nothing
  // selected the settings of COM1: appear, but disabled.
  show_settings(dialog, settings_shown_for(selected_port(dialog)));
  enable_settings(dialog);
  p::check_dlg_button(dialog, kTranslation, reports::report_globals().port_output_translation ? 1 : 0);
}

bool checked(p::WindowHandle dialog, std::uint16_t id) { return p::is_dlg_button_checked(dialog, id) != 0; }

// Ends the dialog only on success. After a failure it stays up for another try, with the procedure
// flag still false.
void open_selected_port(p::WindowHandle dialog) {
  const std::string port = selected_port(dialog);
  if (port.empty()) {
    support::beep();
    return;
  }
  // The slot holds one port, and the chosen port may be the very one open there, so it is released
  // before open_comm. If opening then fails, the earlier port stays closed.
  support::close_file_slot(support::kCommSlot);
  const p::CommId id = p::open_comm(port, kPortQueueSize, kPortQueueSize);
  if (id <= 0) {
    support::show_error(kTextCannotOpenPort);
    return;
  }
  // The handle goes into the slot before the settings are tried, so that the failure path below
  // can release it through close_file_slot.
  support::file_slot(support::kCommSlot).handle = id;
  support::record_file_name(support::kCommSlot, port);
  p::CommControlBlock block{};
  bool ok = build_port_dcb(port, {}, block);
  const bool serial = ok && (block.port & p::kCommParallel) == 0;
  if (serial) {
    // The [ports] entry is the base and the buttons override it; members of the block without a
    // button keep what the entry gave, apart from those set below.
    for (std::size_t i = 0; i < kRates.size(); ++i) {
      if (checked(dialog, static_cast<std::uint16_t>(kFirstBaud + i))) block.baud = kRates[i];
    }
    block.data_bits = checked(dialog, kSevenBits) ? 7 : 8;
    block.stop_bits = checked(dialog, kTwoStops) ? p::kTwoStopBits : p::kOneStopBit;
    block.parity = checked(dialog, kOddParity) ? p::kParityOdd : checked(dialog, kEvenParity) ? p::kParityEven : p::kParityNone;
    // Cleared before the choice is applied, or an entry that asks for hardware handshaking would
    // keep it after the user picked no flow control.
    block.handshake_1 &= static_cast<std::uint8_t>(~(p::kCommCtsOutput | p::kCommDsrOutput));
    block.handshake_2 &= static_cast<std::uint8_t>(
        ~(p::kCommXonOutput | p::kCommXonInput | p::kCommDtrInput | p::kCommRtsInput));
    if (checked(dialog, kHardwareFlow)) {
      block.handshake_1 |= p::kCommCtsOutput;
      block.handshake_2 |= p::kCommRtsInput;
    } else if (checked(dialog, kXonFlow)) {
      block.handshake_2 |= p::kCommXonOutput | p::kCommXonInput;
      block.xon_char = 17;
      block.xoff_char = 19;
    }
    block.timeouts[0] = block.timeouts[1] = block.timeouts[2] = 0;
  }
  // A block that failed to build is not handed to the port. A parallel port gets its block as
  // built, without the buttons.
  ok = ok && p::set_comm_state(id, block);
  if (!ok) {
    // A port left open on settings nobody chose would look set up: it is given up again.
    support::close_file_slot(support::kCommSlot);
    support::show_error(kTextInvalidNumber);
    return;
  }
  // Saved only once the port has accepted the block, so a refused set-up does not replace the
  // previous one. A parallel port leaves the record alone.
  if (serial) {
    std::string name = port;
    if (name.find(':') == std::string::npos) name += ':';
    save_port_settings(name, block);
  }
  // The dialog has no controls for character width and lines per inch, so opening a port puts them
  // at 10 and 6; set_port_parameters can change them afterwards.
  static_cast<void>(reports::set_text_metrics(10, 6));
  reports::report_globals().port_output_translation = checked(dialog, kTranslation);
  calc::set_procedure_flag(true);
  p::end_dialog(dialog, kOk);
}

void check_in_group(p::WindowHandle dialog, std::uint16_t id) {
  struct Group {
    std::uint16_t first, last;
  };
  static constexpr Group kGroups[] = {{kFirstBaud, kLastBaud}, {kSevenBits, kEightBits}, {kOneStop, kTwoStops},
                                      {kNoParity, kEvenParity}, {kNoFlow, kXonFlow}};
  // The groups do not overlap, so one id touches at most one of them: 116 checks eight bits and
  // clears 115.
  for (const Group& g : kGroups) {
    if (id >= g.first && id <= g.last) p::check_radio_button(dialog, g.first, g.last, id);
  }
}

}  // namespace

int port_settings_dialog_event(shell::WindowNumber, shell::EventKind kind, shell::EventRecord& record) {
  const auto dialog = static_cast<p::WindowHandle>(record.window);
  switch (kind) {
    case shell::EventKind::command: {
      // Cleared before the dialog appears, so that Cancel, a failed Ok and a form that cannot be
      // loaded all leave it false. The event returns 1 in each case, so the flag is what tells the
      // outcome.
      calc::set_procedure_flag(false);
      shell::set_next_window_params(kDialogNumber, 0, 0);
      const p::DialogTemplate* form = resources::dialog(kDialogNumber);
      if (form == nullptr || p::dialog_box(*form, shell::main_window(), shell::modal_dialog_proc) == -1)
        support::show_insufficient_memory();
      return 1;
    }
    case shell::EventKind::created:
      set_up(dialog);
      return 1;
    case shell::EventKind::field_event:
    case shell::EventKind::control: {
      const auto id = static_cast<std::uint16_t>(record.wparam);
      switch (id) {
        case kOk: open_selected_port(dialog); return 1;
        // Cancel itself does not touch the port, but a failed Ok before it has already closed the
        // earlier one.
        case kCancel: p::end_dialog(dialog, kCancel); return 1;
        case kPortList:
          if (record.lparam_high == p::LBN_SELCHANGE) {
            show_settings(dialog, settings_shown_for(selected_port(dialog)));
            enable_settings(dialog);
          } else if (record.lparam_high == p::LBN_DBLCLK) {
            open_selected_port(dialog);
          }
          return 1;
        default:
          // Ids 114 and 119 lie between the groups and count as unhandled. So does the translation
          // box, whose state is read on Ok.
          if ((id >= kFirstBaud && id <= kLastBaud) || (id >= kSevenBits && id <= kTwoStops) ||
              (id >= kNoParity && id <= kXonFlow)) {
            check_in_group(dialog, id);
            return 1;
          }
          return 0;
      }
    }
    default:
      return 0;
  }
}

}  // namespace z5::exchange
