// Bitmap and metafile files from untrusted bytes, as paste from file reads them: the file
// header and the DIB's own headers checked against the bytes there, the DIB handed on parsed
// by the drawing's reader, and nothing ever read past the file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "exchange/formats/picture_files.h"
#include "platform/gfx/dib.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace z5;
  const std::vector<std::uint8_t> bytes(data, data + size);
  const exchange::BitmapFile bitmap = exchange::parse_bitmap_file(bytes);
  switch (bitmap.kind) {
    case exchange::BitmapFile::Kind::dib:
      if (bitmap.dib.size() > exchange::kMaxPictureBits || bitmap.dib.size() + 14 > size) __builtin_trap();
      (void)platform::parse_dib(bitmap.dib, false);
      break;
    case exchange::BitmapFile::Kind::device: {
      const std::uint64_t need = std::uint64_t(bitmap.bytes_per_row) * bitmap.height * bitmap.planes;
      if (bitmap.bits.size() != need || need > exchange::kMaxPictureBits ||
          std::uint64_t(bitmap.bytes_per_row) * 8 < std::uint64_t(bitmap.width) * bitmap.bits_per_pixel)
        __builtin_trap();
      break;
    }
    case exchange::BitmapFile::Kind::none:
      if (bitmap.message == 0) __builtin_trap();
      break;
  }
  const exchange::MetafileFile metafile = exchange::parse_metafile(bytes);
  if (metafile.message == 0 && metafile.metafile.size() > size) __builtin_trap();
  return 0;
}
