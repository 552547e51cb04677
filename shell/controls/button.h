// The program's own button: one window class for check boxes, radio buttons, push buttons,
// default push buttons and user buttons, drawn in the program's fonts and colours, with a
// grayed look, underlined mnemonics and a 3-D face, telling its parent of clicks. Check and
// radio states are the owner's: the control never toggles them itself.
//
// A button clicks only when it is released from a press that began on it (a mouse press
// tracked on it, or the space key pressed while it had the focus): a mouse release or a
// space key-up whose press happened elsewhere does nothing, so a stray release over a
// focused OK button cannot end a dialog.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/gfx/gdi.h"
#include "platform/ui/message.h"

namespace z5::controls {

inline constexpr char kButtonClassName[] = "buttq7";

enum class ButtonKind : std::uint16_t {
  check_box = 0,
  radio_button = 1,
  push_button = 2,
  default_push_button = 3,
  user_button = 4,
};

// The style bits, tested in this order: 8 user button, 2 check box, 4 radio button, 1 default
// push button, otherwise a push button.
ButtonKind button_kind_of_style(std::uint32_t style);

// Window extra words: 0 names the state, 2 is the grayed-look flag (1 draws the text grayed;
// the window runtime writes it), 4 is the runtime's own.
inline constexpr int kButtonStateWord = 0;
inline constexpr int kButtonGrayedWord = 2;
inline constexpr int kButtonExtraBytes = 6;

// Sets the style word (wParam), the emphasis (low byte of lParam) and the colour number (low
// byte of lParam's high word) and lays the button out again, without painting.
inline constexpr std::uint16_t kButtonSetFontAndColours = 0x0400 + 19;
// Sent to the parent when a button gets the focus: wParam the button, lParam the address of
// its client rectangle.
inline constexpr std::uint16_t kButtonFocusNotice = 0x0400 + 144;

struct ButtonControlData {
  ButtonKind kind = ButtonKind::push_button;
  std::uint16_t style_word = 1;  // the FontStyleWord of the text; 0 the DC's own font
  std::uint8_t emphasis = 0;     // bold 1, italic 2, underline 4
  std::uint8_t colour_number = 0;  // text colour in bits 0-3, background in 4-7
  bool focus = false;
  bool redraw = true;
  bool checked = false;
  bool pressed = false;
  // The press that is shown began on this button (mouse or space), so its release clicks.
  bool own_press = false;
  platform::Rect text_rect;
  platform::Rect frame_rect;
};

// Registers the class (CS_DBLCLKS, six extra bytes, the arrow cursor, no background); false
// when it is registered already.
bool register_button_class();
platform::LResult BUTTQ7(platform::WindowHandle hwnd, std::uint16_t message, platform::WParam wparam,
                         platform::LParam lparam);

// The event-handler routine is offered WM_CREATE first (control_host.h); when it consumes
// the message the button gets no state. A button taking the focus ends the typed search of the
// list that had it.

// The state of a button, or null for a window that has none.
const ButtonControlData* button_data(platform::WindowHandle hwnd);

// Draws the text with its mnemonics from (x, y): a single "&" underlines the character after
// it, "&&" is one "&". `grayed` draws only every other dot of the text in the text colour.
// With `draw` false only measures. Returns the x after the text.
int draw_mnemonic_text(platform::DcHandle dc, int x, int y, std::string_view text, bool grayed, bool draw,
                       int style_word, int emphasis);

void reset_button_state();

}  // namespace z5::controls
