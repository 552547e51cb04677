// What the test commands and the menu, field, title and switch commands share.
#pragma once

#include <cstdint>
#include <optional>

#include "lang/proc/command_line.h"

namespace z5::proc {

// The highest procedure (and menu line) number a format reference names.
inline constexpr int kHighestProcedureNumber = 240;
// Menu lines above this one have no bit in the line sets.
inline constexpr int kHighestMenuLine = 31;

// FieldState bits of a user window's fields.
inline constexpr std::uint8_t kFieldDisabled = 1u << 1;
inline constexpr std::uint8_t kFieldHidden = 1u << 2;

struct MenuLineReference {
  std::uint16_t menu = 0;  // the menu format's first block
  int line = 0;
};

// "MENU/3", "MENU3" or "/3" (the running procedure's format); nullopt for an empty text, a
// reference already reported, and a reference without a line number (reported as 8116).
std::optional<MenuLineReference> read_menu_line_reference(const CommandLine& line);

// The first block of the format whose procedure is running (the top level's argument), 0
// when no level runs.
std::uint16_t running_format();

}  // namespace z5::proc
