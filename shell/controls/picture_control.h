// The program's own picture control: shows a picture field's value (a picture block's bytes),
// at natural size or stretched, scrolls it when it has scroll bars, cuts, copies and pastes it
// through the program's clipboard stream and keeps one earlier picture for undo while it has
// the focus. Its owner reads the picture back with picture_control_bytes.
//
// A paste never loses the stored picture: a pasted picture longer than the picture limit is
// refused with a beep, and the control keeps its picture, its undo copy and its scrolling.
//
// The alignment (frame style) is the window format's: 1 right or bottom, 2 centre, other
// values left or top, as the drawing takes it. The two low bits of the window style hold it in
// the convention of the other controls' styles, with 1 and 2 exchanged (1 centre, 2 right), so
// a control created from its style alone and one told its alignment by the set-font-and-colours
// message draw alike.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/gfx/gdi.h"
#include "platform/ui/message.h"

namespace z5::controls {

inline constexpr char kPictureClassName[] = "pictq7";

inline constexpr int kPictureStateWord = 0;
inline constexpr int kPictureExtraBytes = 2;

// The clipboard stream's picture item, and the longest picture a paste takes.
inline constexpr int kPictureItemTag = 0x0809;
inline constexpr std::size_t kLongestPastedPicture = 64000;
// Lines scrolled by a line step of a scroll bar, in pixels.
inline constexpr int kPictureLineStep = 8;

// lParam: the alignment in the low word (two low bits), the colour word in the high word
// (background colour number in bits 4-7).
inline constexpr std::uint16_t kPictureSetFontAndColours = 0x0400 + 19;
inline constexpr std::uint16_t kPictureCanUndo = 0x0400 + 22;
inline constexpr std::uint16_t kPictureUndo = 0x0400 + 23;
// wParam not 0: natural size both ways (scaling mode 3); 0: natural size along each axis that
// has a scroll bar, stretched along the others.
inline constexpr std::uint16_t kPictureSetScaling = 0x0400 + 138;
inline constexpr std::uint16_t kPictureFocusNotice = 0x0400 + 144;

// Notification codes (high word of WM_COMMAND's lParam).
inline constexpr std::uint16_t kPictureClicked = 0;
inline constexpr std::uint16_t kPictureDoubleClicked = 5;

struct PictureControlData {
  // The picture bytes (behind a picture block's count); no value while the control has no
  // picture block at all.
  std::optional<std::vector<std::uint8_t>> picture;
  std::optional<std::vector<std::uint8_t>> undo_copy;
  std::uint16_t frame_style = 0;  // the drawing's alignment
  std::uint16_t colour_word = 0;
  bool caret = false;
  bool redraw = true;
  bool caret_hidden = false;
  platform::Rect picture_rect;
  int scaling_mode = 0;
  bool horizontal_bar = false;
  bool vertical_bar = false;
  int horizontal_position = 0;
  int vertical_position = 0;
  int vertical_range = 0;
  int horizontal_range = 0;
};

// Registers the class (CS_DBLCLKS, two extra bytes, the I-beam cursor, no background); false
// when it is registered already.
bool register_picture_class();
platform::LResult PICTQ7(platform::WindowHandle hwnd, std::uint16_t message, platform::WParam wparam,
                         platform::LParam lparam);

// The event-handler routine is offered WM_CREATE first (control_host.h); when it consumes
// the message the control gets no state and behaves as a plain window.
// The caret shows only while the user windows enter data (entry_mode.h).

// The state of a picture control, or null for a window that has none.
const PictureControlData* picture_control_data(platform::WindowHandle hwnd);
// The picture the control holds, as its owner stores it into the field: the picture bytes
// without the count word, empty when the control holds none; nullopt for a window that is no
// picture control.
std::optional<std::vector<std::uint8_t>> picture_control_bytes(platform::WindowHandle hwnd);
// Hands a picture to the control, as WM_SETTEXT does.
void set_picture_control_bytes(platform::WindowHandle hwnd, std::span<const std::uint8_t> picture);

void reset_picture_control_state();

}  // namespace z5::controls
