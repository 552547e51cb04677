// Keyboard and mouse input: virtual keys, the key state, the input queue the display (or the
// test driver) fills, and the translation of keys into WM_CHAR bytes of Windows-1252.
//
// Input waits in its own queue until get_message or peek_message takes it; only then is its
// window decided (the focus window for keys, or the active window with WM_SYSKEYDOWN when
// nothing has the focus; the capture window or the window under the pointer for the mouse),
// as Windows does. A mouse button is given WM_NCHITTEST, WM_MOUSEACTIVATE (activating an
// inactive top-level window) and WM_SETCURSOR on the way.
#pragma once

#include <cstdint>

#include "platform/ui/message.h"
#include "platform/gfx/rect.h"

namespace z5::platform {

// Virtual keys (Windows numbers). Letters and digits are their ASCII upper-case codes.
inline constexpr std::uint8_t VK_LBUTTON = 0x01;
inline constexpr std::uint8_t VK_RBUTTON = 0x02;
inline constexpr std::uint8_t VK_CANCEL = 0x03;  // Ctrl+Break
inline constexpr std::uint8_t VK_MBUTTON = 0x04;
inline constexpr std::uint8_t VK_BACK = 0x08;
inline constexpr std::uint8_t VK_TAB = 0x09;
inline constexpr std::uint8_t VK_CLEAR = 0x0C;
inline constexpr std::uint8_t VK_RETURN = 0x0D;
inline constexpr std::uint8_t VK_SHIFT = 0x10;
inline constexpr std::uint8_t VK_CONTROL = 0x11;
inline constexpr std::uint8_t VK_MENU = 0x12;  // Alt
inline constexpr std::uint8_t VK_PAUSE = 0x13;
inline constexpr std::uint8_t VK_CAPITAL = 0x14;
inline constexpr std::uint8_t VK_ESCAPE = 0x1B;
inline constexpr std::uint8_t VK_SPACE = 0x20;
inline constexpr std::uint8_t VK_PRIOR = 0x21;
inline constexpr std::uint8_t VK_NEXT = 0x22;
inline constexpr std::uint8_t VK_END = 0x23;
inline constexpr std::uint8_t VK_HOME = 0x24;
inline constexpr std::uint8_t VK_LEFT = 0x25;
inline constexpr std::uint8_t VK_UP = 0x26;
inline constexpr std::uint8_t VK_RIGHT = 0x27;
inline constexpr std::uint8_t VK_DOWN = 0x28;
inline constexpr std::uint8_t VK_SELECT = 0x29;
inline constexpr std::uint8_t VK_PRINT = 0x2A;
inline constexpr std::uint8_t VK_EXECUTE = 0x2B;
inline constexpr std::uint8_t VK_SNAPSHOT = 0x2C;
inline constexpr std::uint8_t VK_INSERT = 0x2D;
inline constexpr std::uint8_t VK_DELETE = 0x2E;
inline constexpr std::uint8_t VK_HELP = 0x2F;
inline constexpr std::uint8_t VK_NUMPAD0 = 0x60;
inline constexpr std::uint8_t VK_NUMPAD9 = 0x69;
inline constexpr std::uint8_t VK_MULTIPLY = 0x6A;
inline constexpr std::uint8_t VK_ADD = 0x6B;
inline constexpr std::uint8_t VK_SEPARATOR = 0x6C;
inline constexpr std::uint8_t VK_SUBTRACT = 0x6D;
inline constexpr std::uint8_t VK_DECIMAL = 0x6E;
inline constexpr std::uint8_t VK_DIVIDE = 0x6F;
inline constexpr std::uint8_t VK_F1 = 0x70;
inline constexpr std::uint8_t VK_F2 = 0x71;
inline constexpr std::uint8_t VK_F3 = 0x72;
inline constexpr std::uint8_t VK_F4 = 0x73;
inline constexpr std::uint8_t VK_F5 = 0x74;
inline constexpr std::uint8_t VK_F6 = 0x75;
inline constexpr std::uint8_t VK_F7 = 0x76;
inline constexpr std::uint8_t VK_F8 = 0x77;
inline constexpr std::uint8_t VK_F9 = 0x78;
inline constexpr std::uint8_t VK_F10 = 0x79;
inline constexpr std::uint8_t VK_F11 = 0x7A;
inline constexpr std::uint8_t VK_F12 = 0x7B;
inline constexpr std::uint8_t VK_F16 = 0x7F;
inline constexpr std::uint8_t VK_NUMLOCK = 0x90;
inline constexpr std::uint8_t VK_SCROLL = 0x91;
// The punctuation keys of the US layout.
inline constexpr std::uint8_t VK_OEM_1 = 0xBA;       // ; :
inline constexpr std::uint8_t VK_OEM_PLUS = 0xBB;    // = +
inline constexpr std::uint8_t VK_OEM_COMMA = 0xBC;   // , <
inline constexpr std::uint8_t VK_OEM_MINUS = 0xBD;   // - _
inline constexpr std::uint8_t VK_OEM_PERIOD = 0xBE;  // . >
inline constexpr std::uint8_t VK_OEM_2 = 0xBF;       // / ?
inline constexpr std::uint8_t VK_OEM_3 = 0xC0;       // ` ~
inline constexpr std::uint8_t VK_OEM_4 = 0xDB;       // [ {
inline constexpr std::uint8_t VK_OEM_5 = 0xDC;       // \ |
inline constexpr std::uint8_t VK_OEM_6 = 0xDD;       // ] }
inline constexpr std::uint8_t VK_OEM_7 = 0xDE;       // ' "

// wParam flags of the client mouse messages.
inline constexpr WParam MK_LBUTTON = 0x0001;
inline constexpr WParam MK_RBUTTON = 0x0002;
inline constexpr WParam MK_SHIFT = 0x0004;
inline constexpr WParam MK_CONTROL = 0x0008;
inline constexpr WParam MK_MBUTTON = 0x0010;

// Bit 29 of a key message's lParam: Alt was down.
inline constexpr LParam KF_ALTDOWN_BIT = LParam{1} << 29;

// The state of a key as of the input message last taken: bit 15 down, bit 0 toggled.
std::int16_t get_key_state(int vk);
// The state right now (as the device last reported it).
std::int16_t get_async_key_state(int vk);
// Sets a key as held (or not) without any message, such as keys already down when the program
// starts; both states change.
void set_key_held(int vk, bool down);
void set_key_toggled(int vk, bool on);

Point get_cursor_pos();
// Moves the pointer (no message, as Windows' SetCursorPos queues none until it is moved again).
void set_cursor_pos(Point screen);
std::uint32_t get_double_click_time();
void set_double_click_time(std::uint32_t ms);

enum class MouseButton { left, right, middle };

// ---- Filling the input queue (the display, the test driver) ----

// A key going down or up. `character` is the Windows-1252 byte the keyboard layout gives for
// this press (0 when it gives none or should be worked out from the US layout).
void queue_key(std::uint8_t vk, bool down, std::uint8_t character = 0);
// A key press that types `character` directly (a character the layout gives without a key of
// its own): key down with virtual key 0 carrying the character, then key up.
void queue_typed_character(std::uint8_t character);
void queue_mouse_move(Point screen);
void queue_mouse_button(MouseButton button, bool down, Point screen);
// The wheel turned by `delta` (120 a notch, positive away from the user) with the pointer at
// `screen`: WM_MOUSEWHEEL to the focus window.
void queue_mouse_wheel(int delta, Point screen);
std::size_t queued_input_count();

// Posts WM_CHAR for a WM_KEYDOWN that gives a character, WM_SYSCHAR for a WM_SYSKEYDOWN (a key
// pressed with Alt, or any key while no window has the focus); true when it posted one. The
// character is the one the keyboard gave with the key, else the US layout's with the Shift,
// Ctrl and Caps Lock state of the message.
bool translate_message(const Message& msg);
// The character a key gives with the US layout and the given modifiers; 0 for none.
std::uint8_t key_character(std::uint8_t vk, bool shift, bool ctrl, bool caps_lock);

}  // namespace z5::platform
