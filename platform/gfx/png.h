// Surfaces as PNG images (cairo's writer), for saving the screen and for test artefacts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/surface.h"

namespace z5::platform {

// The surface as the bytes of a PNG file (empty on failure).
std::vector<std::uint8_t> encode_png(const Surface& surface);
bool write_png(const Surface& surface, const std::string& path);
// Reads a PNG file into a new surface; nullptr when it cannot.
std::unique_ptr<Surface> read_png(const std::string& path);

}  // namespace z5::platform
