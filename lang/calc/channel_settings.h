// How the program answers other programs that exchange data with it: the server's acceptance
// switches, the advise switches and the message time-out. One record for the whole program,
// kept in memory while it runs and written to no file; the Exchanging Data Options dialog and
// the channel commands change it, the data-exchange engine reads it.
#pragma once

#include <cstdint>

namespace z5::calc {

inline constexpr std::uint16_t kLongestMessageTimeout = 30000;
inline constexpr std::uint16_t kDefaultMessageTimeout = 30;

struct ChannelSettings {
  bool accept_field_requests = false;
  bool accept_advise_requests = false;
  bool accept_field_values = false;
  bool accept_commands = false;
  bool advise_on_find = false;  // after Find, Next and Previous
  bool advise_on_ok = false;
  bool advise_on_field_entry = false;
  bool advise_on_redraw = false;
  std::uint16_t message_timeout_seconds = kDefaultMessageTimeout;
};

inline ChannelSettings& channel_settings() {
  static ChannelSettings settings;
  return settings;
}

inline void reset_channel_settings() { channel_settings() = ChannelSettings{}; }

}  // namespace z5::calc
