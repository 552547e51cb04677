// The program's compiled-in resources: string table, RCDATA and dialog templates, built from
// the readable files in this folder by the resource compiler (zrc) at build time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/dialog_template.h"

namespace z5::resources {

// The text of string `id` as Windows-1252 bytes, or nullopt when there is none.
std::optional<std::string_view> string(std::uint16_t id);
// The bytes of RCDATA resource `id`, or nullopt.
std::optional<std::span<const std::uint8_t>> rcdata(std::uint16_t id);
// Dialog template `id` (its texts and controls live as long as the program), or nullptr.
const platform::DialogTemplate* dialog(std::uint16_t id);
// Number of strings in the table (for tests).
std::size_t string_count();

}  // namespace z5::resources
