/*
 * Turns stream items into forms that other programs can paste. Text comes back as a new byte
 * vector for the caller to keep, while bitmap and metafile handles go into the shared stream
 * state, where ending the stream gives them to the clipboard or a reset frees them.
 */
#include "exchange/clipboard/renderings.h"

#include "core/appfile/layout.h"
#include "exchange/clipboard/stream.h"
#include "platform/gfx/metafile.h"
#include "platform/os/memory.h"
#include "shell/controls/metafile_player.h"
#include "shell/controls/pictures.h"

namespace z5::exchange {

namespace p = platform;
using appfile::get16;

std::vector<std::uint8_t> plain_text_rendering(std::span<const std::uint8_t> text) {
  std::vector<std::uint8_t> out;
  // A CR adds one byte, so this covers about one CR in eight bytes; beyond that the vector grows.
  out.reserve(text.size() + text.size() / 8 + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint8_t c = text[i];
    if (c >= 32) {
      out.push_back(c);
    } else if (c == 13) {
      out.push_back(13);
      out.push_back(10);
    } else if (c != 10 && c != 9) {
      // The parameter can itself be 32 or more, so it is skipped unseen: 65, 2, 66, 67 gives 65,
      // 67.
      ++i;  // a style code and its parameter byte
    }
  }
  return out;
}

void keep_picture_renderings(std::span<const std::uint8_t> picture) {
  ClipboardStreamState& s = clipboard_stream_state();
  const controls::PictureCheck check = controls::check_picture(picture);
  if (check.state != controls::PictureState::drawable) return;
  if (check.kind == controls::kSharedPicture && s.bitmap_rendering == 0) {
    controls::SharedPictureHeader header;
    s.bitmap_rendering = controls::read_shared_picture(header, picture);
  } else if (check.kind == controls::kDeviceBitmapPicture && s.bitmap_rendering == 0) {
    const std::size_t h = controls::kPicturePrefixBytes;
    s.bitmap_rendering = p::create_bitmap(get16(picture, h + 2), get16(picture, h + 4), picture[h + 8], picture[h + 9],
                                          picture.subspan(controls::kDeviceBitmapBits));
  } else if (check.kind == controls::kMetafilePicture && s.metafile_rendering == 0) {
    controls::MetafilePict pict;
    controls::metafile_from_picture(picture, pict);
    if (pict.metafile == 0) return;
    support::Handle block = p::global_alloc(p::GMEM_MOVEABLE, controls::kMetafilePictBytes);
    if (block == 0 || !controls::write_metafile_pict(block, pict)) {
      // Until the block is stored in the state, nothing else owns it or the metafile.
      if (block != 0) p::global_free(block);
      p::delete_metafile(pict.metafile);
      return;
    }
    s.metafile_rendering = block;
  }
}

}  // namespace z5::exchange
