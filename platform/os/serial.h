// Communication ports under their DOS names.
//
// "COMn" is a serial device and "LPTn" a parallel one. The device behind a name is the value of
// the name's key in [ZELPA5] of WIN.INI ("com1=/dev/ttyUSB0", or a pty's slave "/dev/pts/7"),
// else /dev/ttyS<n-1> and /dev/lp<n-1>. A port is opened non-blocking, in raw mode, and its
// settings come from a control block: the text form "COM1:9600,n,8,1,x" filled in by
// build_comm_control_block and applied through termios by set_comm_state.
//
// Output is never thrown away behind the user's back: closing a port drains what is queued
// (tcdrain); only discard_comm_output, the answer to a user who stopped the transfer, drops it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace z5::platform {

// The port identifier: 1 and up while open; open_comm gives a negative error instead.
using CommId = std::int16_t;
inline constexpr CommId kCommBadName = -1;    // not a port name this layer knows
inline constexpr CommId kCommInUse = -2;      // the port is open already
inline constexpr CommId kCommNoDevice = -3;   // its device cannot be opened (or is no terminal)
inline constexpr CommId kCommTooMany = -4;

// The top bit of the port byte marks a parallel port; the rest is the port's number - 1.
inline constexpr std::uint8_t kCommParallel = 0x80;

// Bits of the two handshake bytes.
inline constexpr std::uint8_t kCommCtsOutput = 0x08;   // handshake byte 1
inline constexpr std::uint8_t kCommDsrOutput = 0x10;   // handshake byte 1
inline constexpr std::uint8_t kCommXonOutput = 0x01;   // handshake byte 2
inline constexpr std::uint8_t kCommXonInput = 0x02;    // handshake byte 2
inline constexpr std::uint8_t kCommDtrInput = 0x20;    // handshake byte 2
inline constexpr std::uint8_t kCommRtsInput = 0x40;    // handshake byte 2

// Parity and stop-bit numbering.
inline constexpr std::uint8_t kParityNone = 0, kParityOdd = 1, kParityEven = 2, kParityMark = 3, kParitySpace = 4;
inline constexpr std::uint8_t kOneStopBit = 0, kOneAndHalfStopBits = 1, kTwoStopBits = 2;

struct CommControlBlock {
  std::uint8_t port = 0;
  std::uint16_t baud = 0;
  std::uint8_t data_bits = 0;
  std::uint8_t parity = 0;
  std::uint8_t stop_bits = 0;
  std::uint16_t timeouts[3] = {0, 0, 0};
  std::uint8_t handshake_1 = 0;
  std::uint8_t handshake_2 = 0;
  std::uint8_t xon_char = 0;
  std::uint8_t xoff_char = 0;
};

// The device a port name stands for ("COM1", "com1:" and "COM1:" alike); empty when the name
// is not a port's.
std::string comm_device_path(std::string_view name);

// Fills the block from "NAME:baud,parity,data,stop,flow". The name gives the port byte; every
// field may be empty (it keeps the block's value then, 9600 baud, no parity, 8 data bits and
// one stop bit in a zeroed block). Baud rates are written out or in their two-digit short
// forms (96 is 9600, 19 is 19200, 11 is 110); parity is N, O, E, M or S; data bits 5-8; stop
// bits 1, 1.5 or 2; flow letters X (XON/XOFF), P or H (hardware), both, or N (neither; a
// flow field replaces the handshaking the block had). Fields past the fifth are the caller's
// and not looked at. False, with the block as it was, for anything else.
[[nodiscard]] bool build_comm_control_block(std::string_view text, CommControlBlock& block);

// Opens the port (queue sizes are kept as the limits the caller waits by).
[[nodiscard]] CommId open_comm(std::string_view name, int input_queue, int output_queue);
// Applies speed, format, parity and handshaking; false when the device refuses them or the
// baud rate is one termios has no speed for.
[[nodiscard]] bool set_comm_state(CommId id, const CommControlBlock& block);
// Drains what is queued, then closes; false when the port was not open.
bool close_comm(CommId id);

// Bytes waiting to be read, and bytes written but not yet sent; -1 when the port is not open.
[[nodiscard]] int comm_input_count(CommId id);
[[nodiscard]] int comm_output_count(CommId id);
// The output queue size the port was opened with.
[[nodiscard]] int comm_output_queue_size(CommId id);
// Non-blocking transfers: the bytes moved (0 when nothing could be), or -1 on an error.
[[nodiscard]] int read_comm(CommId id, std::span<std::uint8_t> buffer);
[[nodiscard]] int write_comm(CommId id, std::span<const std::uint8_t> bytes);
// Waits at most `milliseconds` for room to write or for bytes to read.
void wait_comm(CommId id, bool for_output, int milliseconds);
// Drops what is queued for sending (the user stopped the transfer).
void discard_comm_output(CommId id);
// Waits until everything written has gone out; false on an error.
[[nodiscard]] bool drain_comm(CommId id);

// The descriptor behind an open port (-1 when none), for callers that poll it themselves.
[[nodiscard]] int comm_host_fd(CommId id);

// Closes every port without draining (the end of a test or of the program).
void reset_comm_state();

}  // namespace z5::platform
