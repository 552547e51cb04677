// Adds a described window format to the open application as the program itself adds a
// format: a new entry through the format directory's add operation, then the format's parts
// and procedures written into it and saved.
#pragma once

#include <cstdint>

#include "builder/window_format.h"

namespace z5::testing {

// The new format's first block; 0 when the directory refused it (a name in use, a full file).
std::uint16_t add_window_format(const WindowFormatDesc& w);

}  // namespace z5::testing
