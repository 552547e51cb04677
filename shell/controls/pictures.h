// Pictures: the one byte layout every picture value has (a picture block: a 16-bit count, then
// the picture bytes, whose byte 1 is the kind), drawing a picture into a rectangle, the shared
// monochrome picture and the conversions between bitmaps and DIBs.
//
// Pictures reach us from data files, other programs' clipboards, imports and links, so every
// size and count in a picture's header is checked against the bytes there are before anything
// is read: a picture that claims more than it holds is damaged and is neither drawn nor
// converted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/support/handles.h"
#include "platform/gfx/gdi.h"

namespace z5::controls {

using platform::DcHandle;
using platform::GdiHandle;
using platform::Rect;
using platform::Size;

// The kind byte (picture byte 1). Kind 1 and kinds above 4 are kept but draw nothing.
inline constexpr int kSharedPicture = 0;
inline constexpr int kDeviceBitmapPicture = 2;
inline constexpr int kMetafilePicture = 3;
inline constexpr int kDibPicture = 4;

// Bytes 0-15 are the common prefix; the kind's own header starts at 16.
inline constexpr std::size_t kPicturePrefixBytes = 16;
// Shorter pictures are neither drawn nor converted.
inline constexpr std::size_t kShortestPicture = 18;
// The kind-0 header ends and its rows begin here; so do a device bitmap's bits.
inline constexpr std::size_t kSharedPictureBits = 30;
inline constexpr std::size_t kDeviceBitmapBits = 30;
// A metafile's bytes begin behind its 8-byte METAFILEPICT record.
inline constexpr std::size_t kMetafileBits = 24;
// At most this many bytes of kind-0 rows, and of pixels for a picture made from a metafile.
inline constexpr long kSharedPictureLimit = 64000;

// Scaling mode bits: an axis whose bit is clear is stretched to the rectangle.
inline constexpr int kNaturalWidth = 1;
inline constexpr int kNaturalHeight = 2;
// Alignment of the natural-size axes: any other value is left or top.
inline constexpr int kAlignEnd = 1;     // right or bottom
inline constexpr int kAlignCentre = 2;

enum class PictureState {
  drawable,         // a sound picture of kinds 0, 2, 3 or 4
  nothing_to_draw,  // shorter than 18 bytes, kind 1 or above 4
  damaged,          // its header claims sizes or counts its bytes do not hold
};

struct PictureCheck {
  PictureState state = PictureState::nothing_to_draw;
  int kind = -1;
  std::string why;  // for a damaged picture: what does not fit
};

// The check every picture passes before it is drawn or converted.
PictureCheck check_picture(std::span<const std::uint8_t> picture);

// The picture bytes of a picture block (behind its count word); empty when the handle is 0 or
// the count claims more than the block holds.
std::span<const std::uint8_t> picture_block_bytes(support::Handle block);

// The decoded kind-0 header: the words come high byte first in the picture, the bounds in the
// order top, left, bottom, right. The bounds are exclusive on the right and at the bottom, so
// the picture is (right - left) by (bottom - top) pixels.
struct SharedPictureHeader {
  std::uint32_t reserved = 0;
  int row_bytes = 0;
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// The size a picture is drawn at naturally, in bitmap pixels (device pixels of the display for
// a metafile with a size); nullopt for pictures that have none (kind 1, damaged ones, metafiles
// whose extents give no size).
std::optional<Size> picture_size(std::span<const std::uint8_t> picture);

// The one-bit bitmap of a kind-0 picture, inverted so that its black pixels are the
// platform's 0 bits (they draw in the text colour); `header` receives the decoded header. 0
// for a picture that is not a sound kind-0 picture or when no bitmap can be made.
GdiHandle read_shared_picture(SharedPictureHeader& header, std::span<const std::uint8_t> picture);

// Draws the picture into `rectangle` (device coordinates of `dc`). The colour word's bits 0-3
// are the colour of a one-bit picture's black pixels, bits 4-7 that of its white ones. The
// positions scroll into the picture (bitmap pixels for bitmaps, device pixels for metafiles).
// Damaged, short and unknown pictures draw nothing.
void draw_picture(DcHandle dc, const Rect& rectangle, std::span<const std::uint8_t> picture, std::uint16_t colour_word,
                  int alignment, int horizontal_position, int vertical_position, int scaling_mode);

// Draws a window format's bitmap object (the 14-byte BITMAP record and the bits behind it,
// without the count) stretched into the rectangle. Nothing when the record lies.
void draw_bitmap_stretched(DcHandle dc, const Rect& rectangle, std::span<const std::uint8_t> bitmap_value);

// Replaces the picture in `picture` (a picture block) by the shared monochrome picture of it,
// when `shared_pictures` (the application's option) is on and the picture is a sound one of
// kind 2, 3 or 4 whose rows fit the limit. True when the block was replaced; otherwise the
// picture and the handle stay as they were.
bool convert_to_shared_picture(support::Handle& picture, bool shared_pictures);

// A packed DIB of `bitmap` written at `offset` of the block (resized; the bytes before the
// offset are kept, a 0 handle gets a new block). Returns the block's new size; 0 on failure,
// with the block freed and the handle 0. Bitmap 0 only frees the block.
std::uint32_t bitmap_to_dib(GdiHandle bitmap, support::Handle& block, std::uint32_t offset);
// A bitmap from a packed DIB; 0 when it is malformed, runs past its bytes, or is empty.
GdiHandle dib_to_bitmap(std::span<const std::uint8_t> packed_dib);
// The number of colour-table entries a DIB header names and their length in bytes (3 bytes an
// entry behind a 12-byte header, 4 otherwise). 0 for a header too short to say.
std::uint32_t dib_colour_table_size(std::span<const std::uint8_t> header);
std::uint32_t dib_colour_table_bytes(std::span<const std::uint8_t> header);

// The fitting of one natural-size axis: a picture of `picture_size` on a rectangle of
// `rectangle_size` on that axis. A smaller picture is placed by the alignment; a larger one
// fills the rectangle and the alignment picks the part of it that is shown.
struct AxisFit {
  int destination_offset = 0;
  int destination_size = 0;
  int source_offset = 0;
  int source_size = 0;
};
AxisFit fit_axis(int picture_size, int rectangle_size, int alignment);

// The display's pixels per inch, the reference a picture's natural size is measured in.
Size display_pixels_per_inch();

}  // namespace z5::controls
