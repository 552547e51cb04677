// The standard renderings the stream's writer puts beside it for other programs: the plain
// text of the first text and the bitmap or metafile of the first picture.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace z5::exchange {

// The text editor's form turned into plain text: CR becomes CR LF, TAB and LF go, and any other
// byte below 32 is a style code that goes with the byte after it. No NUL at the end.
std::vector<std::uint8_t> plain_text_rendering(std::span<const std::uint8_t> text);

// Keeps the bitmap rendering of a shared or device-bitmap picture and the metafile rendering of
// a metafile picture, each when there is none yet. A picture whose header does not fit its
// bytes gives no rendering.
void keep_picture_renderings(std::span<const std::uint8_t> picture);

}  // namespace z5::exchange
