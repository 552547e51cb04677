// Windows metafiles: recorded from a metafile DC, kept as the bytes of the standard format
// (an 18-byte header, then records of a 32-bit size in words, a 16-bit function number and
// the parameters, ending with a record of function 0), and played back on any DC.
//
// A metafile's bytes are checked completely before anyone plays them: the header, the total
// size, every record's size against the data left and against what its function needs, and
// object indexes against the object table. Records this layer does not draw (palettes,
// escapes) are passed over.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/gdi.h"

namespace z5::platform {

using MetafileHandle = std::uint16_t;  // 0 is "none"

// Record function numbers.
inline constexpr int META_SETBKCOLOR = 0x0201, META_SETBKMODE = 0x0102, META_SETMAPMODE = 0x0103,
                     META_SETROP2 = 0x0104, META_SETRELABS = 0x0105, META_SETPOLYFILLMODE = 0x0106,
                     META_SETSTRETCHBLTMODE = 0x0107, META_SETTEXTCHAREXTRA = 0x0108,
                     META_SETTEXTCOLOR = 0x0209, META_SETTEXTJUSTIFICATION = 0x020A,
                     META_SETWINDOWORG = 0x020B, META_SETWINDOWEXT = 0x020C, META_SETVIEWPORTORG = 0x020D,
                     META_SETVIEWPORTEXT = 0x020E, META_OFFSETWINDOWORG = 0x020F, META_SCALEWINDOWEXT = 0x0410,
                     META_OFFSETVIEWPORTORG = 0x0211, META_SCALEVIEWPORTEXT = 0x0412, META_LINETO = 0x0213,
                     META_MOVETO = 0x0214, META_EXCLUDECLIPRECT = 0x0415, META_INTERSECTCLIPRECT = 0x0416,
                     META_ARC = 0x0817, META_ELLIPSE = 0x0418, META_FLOODFILL = 0x0419, META_PIE = 0x081A,
                     META_RECTANGLE = 0x041B, META_ROUNDRECT = 0x061C, META_PATBLT = 0x061D,
                     META_SAVEDC = 0x001E, META_SETPIXEL = 0x041F, META_OFFSETCLIPRGN = 0x0220,
                     META_TEXTOUT = 0x0521, META_BITBLT = 0x0922, META_STRETCHBLT = 0x0B23,
                     META_POLYGON = 0x0324, META_POLYLINE = 0x0325, META_ESCAPE = 0x0626,
                     META_RESTOREDC = 0x0127, META_FILLREGION = 0x0228, META_FRAMEREGION = 0x0429,
                     META_INVERTREGION = 0x012A, META_PAINTREGION = 0x012B, META_SELECTCLIPREGION = 0x012C,
                     META_SELECTOBJECT = 0x012D, META_SETTEXTALIGN = 0x012E, META_CHORD = 0x0830,
                     META_SETMAPPERFLAGS = 0x0231, META_EXTTEXTOUT = 0x0A32, META_SETDIBTODEV = 0x0D33,
                     META_SELECTPALETTE = 0x0234, META_REALIZEPALETTE = 0x0035, META_ANIMATEPALETTE = 0x0436,
                     META_SETPALENTRIES = 0x0037, META_POLYPOLYGON = 0x0538, META_RESIZEPALETTE = 0x0139,
                     META_DIBBITBLT = 0x0940, META_DIBSTRETCHBLT = 0x0B41, META_DIBCREATEPATTERNBRUSH = 0x0142,
                     META_STRETCHDIB = 0x0F43, META_DELETEOBJECT = 0x01F0, META_CREATEPALETTE = 0x00F7,
                     META_CREATEPATTERNBRUSH = 0x01F9, META_CREATEPENINDIRECT = 0x02FA,
                     META_CREATEFONTINDIRECT = 0x02FB, META_CREATEBRUSHINDIRECT = 0x02FC,
                     META_CREATEREGION = 0x06FF;

// A DC that records. `file` empty: a memory metafile; otherwise the bytes are also written to
// that file when it is closed.
DcHandle create_metafile(std::string_view file = {});
// Ends recording and gives the metafile (0 when `dc` is not a metafile DC or the file could not
// be written); the DC is gone.
MetafileHandle close_metafile(DcHandle dc);
// Plays the records on `dc` inside a save_dc/restore_dc pair; objects it creates are deleted
// at the end. False for an unknown handle.
bool play_metafile(DcHandle dc, MetafileHandle mf);
// The bytes of a metafile. Like GetMetaFileBits, this ends the handle: the caller owns the
// bytes now.
std::vector<std::uint8_t> get_metafile_bits(MetafileHandle mf);
// A metafile from bytes (SetMetaFileBits); 0 when they do not form a valid metafile.
MetafileHandle set_metafile_bits(std::span<const std::uint8_t> bits);
// Reads a disk metafile; 0 when missing or malformed.
MetafileHandle get_metafile(const std::string& path);
// A copy (to a file too when `path` is not empty).
MetafileHandle copy_metafile(MetafileHandle mf, const std::string& path = {});
bool delete_metafile(MetafileHandle mf);
// The bytes of a live metafile, without ending it (empty for an unknown handle).
std::span<const std::uint8_t> metafile_bytes(MetafileHandle mf);

// The full check every metafile passes: true when well formed; otherwise `why` says where.
bool check_metafile(std::span<const std::uint8_t> bits, std::string* why = nullptr);

void reset_metafile_state();
int live_metafile_count();

}  // namespace z5::platform
