// The serial port of file slot 13: its settings and its end of the transfer streams.
//
// The port is opened by the procedures' "Set port name" (and the port dialog) into slot 13,
// whose handle is the platform's port identifier. Its settings come from a parameter text,
// the port's key in [ports] of WIN.INI, and what the settings record kept of the last set-up
// (bytes 164-176 of zelpa5.inf): name, baud rate, data bits, parity, stop bits and the two
// handshake bytes. Fields left empty in a text keep the saved values, so "2400" after
// "9600,n,8,1" changes only the rate.
//
// A parameter text has up to seven fields after its first ":" (from its start without one),
// separated by ",": baud rate, parity, data bits, stop bits, flow control, then the character
// width of text output in hundredths of an inch and its lines per inch.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/os/serial.h"

namespace z5::exchange {

// The queue sizes a port is opened with; output waits until a piece fits below it.
inline constexpr int kPortQueueSize = 1000;
inline constexpr std::size_t kPortPiece = 512;
// The saved port name's length at most.
inline constexpr std::size_t kSavedPortNameLimit = 5;

// The accepted ranges of the character width and the lines per inch.
inline constexpr int kMaxCharacterWidth = 100;
inline constexpr int kMaxLinesPerInch = 100;

// The fields of a parameter text as the set-up reads them (bytes of 32 or below left out).
std::string port_parameter_field(std::string_view text, int field);

// "NAME:" (a ":" added when the name has none) followed by the text, or by the name's
// [ports] value when the text is empty, read into the block.
[[nodiscard]] bool build_port_dcb(std::string_view port_name, std::string_view text,
                                  platform::CommControlBlock& block);

// Sets up the open port from the text; false (and no change to the line) when the text or
// the port's [ports] entry is refused, or when a width or line count is not a number from 1
// to its limit (then nothing at all changes).
[[nodiscard]] bool set_port_parameters(std::string_view text);
// Whether text for the port goes through the print map.
void set_port_output_translation(bool on);

// What the settings record holds of the last set-up.
struct SavedPortSettings {
  std::string name;  // empty: nothing saved yet
  std::uint16_t baud = 0;
  std::uint8_t data_bits = 0;
  std::uint8_t parity = 0;
  std::uint8_t stop_bits = 0;
  std::uint8_t handshake_1 = 0;
  std::uint8_t handshake_2 = 0;
};
SavedPortSettings saved_port_settings();
void save_port_settings(std::string_view port_name, const platform::CommControlBlock& block);

// The open port's identifier (0 when none) and name.
platform::CommId open_port_id();
std::string open_port_name();

// The port end of the transfer streams: bytes queued for reading (-1 with no port), a read of
// what is there, and a write in pieces that each wait for room in the output queue; the wait
// ends on the user's interruption with the queue emptied (-1). 0, -1 or 1047.
int port_input_count();
int port_read(std::span<std::uint8_t> buffer);
int port_write(std::span<const std::uint8_t> bytes);

}  // namespace z5::exchange
