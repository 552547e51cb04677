// The window handle as a plain number, for every layer that keeps or passes one on without
// needing the window system itself (the languages' service interfaces among them).
#pragma once

#include <cstdint>

namespace z5::platform {

using WindowHandle = std::uint16_t;  // 0 is "none"

}  // namespace z5::platform
