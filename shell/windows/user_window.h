// User windows: the windows (window number 700) that show an application's window formats.
//
// Opening one is two steps. The command step (the program's handler of window number 700)
// brings an open window of the format to the front, or reads the format (load_window_format)
// and creates a modeless dialog from user_window_template; the created step
// (init_user_window), run once the open-window table gave the dialog a slot, builds the
// window: its frame, size and place, its caption, procedure 0, one control per field and the
// scroll ranges. The table itself lives above this library, so what these steps need of it
// (the slot, the stacking places in use) comes in as arguments and what they decide for it
// (the stacking place taken, the Commands menu switched on) goes back as results.
//
// Each open user window owns a WindowData, kept here by its open-window slot, with the
// format as read when the window opened (nothing reads the format's bytes again while the
// window lives) and one FieldState byte per field.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/rect.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/message.h"
#include "shell/windows/window_format.h"

namespace z5::proc {
class ReversalStore;
}

namespace z5::windows {

inline constexpr int kUserWindowNumber = 700;
inline constexpr int kUserWindowSlots = 24;
inline constexpr int kCascadePlaces = 24;
inline constexpr int kNotGiven = -32767;

// The place a window takes when its stored size is not positive.
inline constexpr platform::Rect kFallbackPlace{20, 5, 620, 145};

// The messages sent to the field controls as they are created.
inline constexpr std::uint16_t kSetFontAndColours = platform::WM_USER + 19;
inline constexpr std::uint16_t kSetEditable = platform::WM_USER + 9;
inline constexpr std::uint16_t kSetPictureOption = platform::WM_USER + 138;
inline constexpr std::uint16_t kSetMaximumLength = platform::WM_USER + 141;

// Edit-control styles the field controls use.
inline constexpr std::uint32_t kEditCentred = 1;
inline constexpr std::uint32_t kEditRight = 2;
inline constexpr std::uint32_t kEditMultiLine = 4;
inline constexpr std::uint32_t kEditAutoVScroll = 0x40;
inline constexpr std::uint32_t kEditAutoHScroll = 0x80;

// The default text length of a data field that is not a text.
inline constexpr int kDefaultFieldLength = 30;

// FieldState bits.
inline constexpr std::uint8_t kStateFirstOfGroup = 1u << 0;
inline constexpr std::uint8_t kStateDisabled = 1u << 1;
inline constexpr std::uint8_t kStateHidden = 1u << 2;
inline constexpr std::uint8_t kStateVisited = 1u << 3;
inline constexpr std::uint8_t kStateListLine = 1u << 4;
inline constexpr std::uint8_t kStateFramed = 1u << 5;

// WindowData modes beyond the entry modes 0-3.
inline constexpr std::int16_t kModeForced = -1;           // the next mode setting is applied
inline constexpr std::int16_t kModeForcedKeepField = -2;  // and keeps the current field

struct WindowData {
  platform::WindowHandle window = 0;
  int slot = 0;                       // its open-window slot
  std::uint16_t format_block = 0;     // the window format's first block
  std::shared_ptr<const WindowFormat> format;
  // Handed over by a procedure level that ended while the window was entering data; undone
  // when the window closes.
  std::unique_ptr<proc::ReversalStore> reversal_store;
  std::int16_t mode = 0;
  std::uint16_t default_button = 0;  // field numbers in enter-data modes, 0 none
  std::uint16_t cancel_button = 0;
  std::uint16_t control_procedure = 0;  // level pushed at field events, 0 none
  std::uint16_t control_argument = 0;
  bool commands_menu = false;  // this window switched the Commands menu on
  std::uint8_t option7 = 0;
  bool has_record = false;     // the main file's current-record flag when the mode was set
  std::uint8_t option18 = 0;
  platform::Point scroll_origin;
  platform::Point extent;  // of the objects, plus 2
  platform::Point client;
  bool horizontal_bar = false;
  bool vertical_bar = false;
  std::uint16_t field_count = 0;
  std::vector<std::uint8_t> field_states;  // field n at [n]; [0] unused
  // The caption as the format's title last gave it (its calculations worked out).
  std::string caption;

  WindowData();
  ~WindowData();
  std::uint8_t& state(int field) { return field_states.at(static_cast<std::size_t>(field)); }
  std::uint8_t state(int field) const { return field_states.at(static_cast<std::size_t>(field)); }
};

// The WindowData of an open-window slot (1-24), null when the slot shows no user window.
WindowData* user_window_data(int slot);
// Gives up a slot's WindowData (the window is being destroyed).
void free_user_window_data(int slot);
// The slot whose user window this is, 0 none.
int user_window_slot(platform::WindowHandle window);

// Whether the window's format holds procedure n.
bool window_has_procedure(const WindowData& data, int n);

// ---- Where the next window goes ----

struct WindowPlace {
  int left = kNotGiven, top = kNotGiven, right = kNotGiven, bottom = kNotGiven;
  bool stack = false;
  bool centre = false;
};
// The place asked for the next user window: its coordinates are taken by the next window
// opened, its flags stay until they are set again.
const WindowPlace& window_place();
void set_window_open_place(int left, int top, int right, int bottom, bool stack, bool centre);

// What the stacking rule measures by: a horizontal scroll arrow's width, the caption height
// and the parent's client size.
struct StackingMetrics {
  int step_x = 0;
  int step_y = 0;
  platform::Point parent_client;
};
StackingMetrics stacking_metrics(platform::WindowHandle parent);

// The stacking rule: moves `rect` (keeping its size) to the place the next stacked window
// takes and returns the place number. `in_use` tells the places 1-24 in use. With all 24 in
// use the result is 25, which nobody marks.
int default_window_place(platform::Rect& rect, int left, int top, int right, int bottom,
                         const StackingMetrics& metrics, const std::function<bool(int place)>& in_use);

// ---- Opening and closing ----

// The modeless dialog a user window is made from: a child of the main window, hidden until
// the table shows it, its frame set by the format.
const platform::DialogTemplate& user_window_template();

// The window format whose chain begins at `first_block`, read and checked. A damaged format
// takes the fatal path with the damaged-format error.
std::shared_ptr<const WindowFormat> load_window_format(std::uint16_t first_block);

struct UserWindowSetup {
  int slot = 0;
  platform::WindowHandle window = 0;
  std::uint16_t first_block = 0;
  platform::WindowHandle parent = 0;  // the main window
  // The stacking places 1-24 in use.
  std::function<bool(int place)> cascade_place_in_use;
  bool commands_menu_shown = false;
};

struct UserWindowBuilt {
  bool ok = false;
  int cascade_place = 0;  // the stacking place the window took, 1-24 to be marked; 0 none
  bool commands_menu_switched_on = false;  // the menu bar is to be built again
};

// The created step: the window is built and its WindowData kept for the slot. On failure no
// WindowData stays; the caller closes the window.
UserWindowBuilt init_user_window(const UserWindowSetup& setup);

// The parts of init_user_window, for the callers that redo one of them.
void place_user_window(WindowData& data, const UserWindowSetup& setup, UserWindowBuilt& built);
void create_field_controls(WindowData& data);
void set_scroll_ranges(WindowData& data);

void reset_user_window_state();

}  // namespace z5::windows
