// Metafile pictures: a metafile with the METAFILEPICT record that says how big it is (a
// mapping mode and two extents), played into a rectangle stretched, at its natural size, or
// at the largest size of its aspect ratio that fits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/support/handles.h"
#include "platform/gfx/gdi.h"
#include "platform/gfx/metafile.h"

namespace z5::controls {

// The clipboard's METAFILEPICT: words low byte first.
struct MetafilePict {
  int mapping_mode = 0;
  int x_extent = 0;  // signed
  int y_extent = 0;  // signed
  platform::MetafileHandle metafile = 0;
};
inline constexpr std::size_t kMetafilePictBytes = 8;

// Copies the METAFILEPICT record of a kind-3 picture and makes its metafile; `out.metafile`
// stays 0 when the picture is too short or its metafile is not sound. The caller deletes the
// metafile.
void metafile_from_picture(std::span<const std::uint8_t> picture, MetafilePict& out);

// Plays the metafile into `rectangle` (device coordinates), clipped to it, with the
// alignment, scroll positions and scaling mode of draw_picture. The DC is left as it was.
void play_metafile_picture(platform::DcHandle dc, const MetafilePict& picture, const platform::Rect& rectangle,
                           int alignment, int horizontal_position, int vertical_position, int scaling_mode);

// The natural size of a metafile picture in `dc`'s device pixels: a positive pair of extents
// in 0.01 mm under the scalable mapping modes, the extents as they stand under the others;
// nullopt when the extents give no size.
std::optional<platform::Size> metafile_natural_size(platform::DcHandle dc, const MetafilePict& picture);

// The size in pixels of the one-bit picture a metafile becomes when converted to the shared
// picture on `dc`'s device: its natural size, else the default square, brought within the
// pixel limit and the row-byte limit.
platform::Size monochrome_size_of_metafile(platform::DcHandle dc, const MetafilePict& picture);

// A metafile picture handle (a block holding a METAFILEPICT, as the clipboard carries it):
// deletes its metafile and frees the block.
void free_metafile_picture(support::Handle& handle);
// Reads and writes the record of such a block; false when the block is too small for one.
bool read_metafile_pict(support::Handle handle, MetafilePict& out);
bool write_metafile_pict(support::Handle handle, const MetafilePict& picture);

}  // namespace z5::controls
