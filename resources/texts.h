// The string table and the RCDATA resources, the part of the program's resources that the
// storage core reads: plain bytes, with no platform type in sight, so that core needs nothing
// of the window system to show a message or load the character map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace z5::resources {

// The text of string `id` as Windows-1252 bytes, or nullopt when there is none.
std::optional<std::string_view> string(std::uint16_t id);
// The bytes of RCDATA resource `id`, or nullopt.
std::optional<std::span<const std::uint8_t>> rcdata(std::uint16_t id);
// Number of strings in the table (for tests).
std::size_t string_count();

}  // namespace z5::resources
