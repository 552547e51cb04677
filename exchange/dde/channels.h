// The channel commands of procedures: eight channel numbers, each naming one client
// conversation of the running program; opening and closing them, requesting, sending and
// advising field values, sending command strings; which requests the program's own server
// takes, when it sends advises, the message time-out, and the item name exported data are
// poked under. What they change inside a reversible block is recorded and undone here.
//
// A slot holds the conversation's identity, which is never used again in the run: a slot
// whose conversation ended finds nothing, and an open that fails leaves the slot empty. Only
// client conversations are ever in a slot, so Send field and Send command never reach a
// conversation another program opened with us.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "exchange/dde/client.h"

namespace z5::exchange::dde {

inline constexpr int kChannelNumbers = 8;

// Carries out command 300-318, 326 or 327 from its stored line; other numbers do nothing.
void run_channel_command(std::span<const std::uint8_t> command_line);
// Undoes one recorded change.
void set_channel_option(int kind, std::int32_t value_a, std::int32_t value_b, std::span<const std::uint8_t> data);
// After the server's switches changed: ends the conversations they no longer allow.
void close_idle_channels();
// When the application closes: every conversation ends, the marks are cleared and the
// channel numbers start again at 1 (the switches, the time-out and the item names stay).
void reset_all_channels();

// The program's client (attached to the private folder on first use, its descriptor in the
// message loop's poll) and the state of the commands, for the program and tests.
Client& program_client();
void close_program_client();
int current_channel_number();
std::uint32_t channel_slot(int number);
const std::string& channel_item_names();
// Sends a block of export data on the current channel under the item names, without waiting.
// Whether the current channel number holds an open conversation.
bool current_channel_open();
bool poke_on_current_channel(std::vector<std::uint8_t> data, std::uint16_t format, std::string format_name);
void reset_channel_state();

}  // namespace z5::exchange::dde
