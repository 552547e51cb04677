// Execute strings: "[Name(parameter,parameter...)][Name]..." as an outside program sends them.
//
// A name is the letters after "[" (A-Z, a-z and the codes 128-254), upper-cased; it must be
// followed by "(" or "]". A parameter runs to the next "," or ")" outside quotes; a double or
// single quote opens a run the same character closes, and the quotes stay in the text. The
// string is read only within its bytes (whatever NUL the sender put in ends it early), so a
// string without its NUL cannot be read past its end.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace z5::exchange::dde {

inline constexpr std::size_t kMaxExecuteCommands = 120;
inline constexpr std::size_t kMaxExecuteLength = 32765;
inline constexpr std::size_t kMaxParameterLength = 255;

struct ExecuteCommand {
  std::string name;  // letters only, upper case
  std::vector<std::string> parameters;
  bool operator==(const ExecuteCommand&) const = default;
};

// The commands of the string, or nullopt when any part of it is malformed (a name not
// followed by "(" or "]", a parameter without its end, a parameter over 255 characters, more
// than 120 commands, a string longer than 32,765 characters).
std::optional<std::vector<ExecuteCommand>> parse_execute_string(std::span<const std::uint8_t> bytes);

// The commands the conversation itself answers.
inline constexpr const char* kLogOn = "LOGON";
inline constexpr const char* kTakeControl = "TAKECONTROL";
inline constexpr const char* kReleaseControl = "RELEASECONTROL";

}  // namespace z5::exchange::dde
