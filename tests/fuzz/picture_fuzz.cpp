// Pictures from untrusted bytes, as data files and other programs' clipboards give them: the
// first input byte picks the kind and the drawing's alignment and scaling, the rest are the
// picture from its kind's header on. Each is checked, drawn, measured, converted to the shared
// picture (metafiles through the metafile player) and drawn again; nothing may read past it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/support/handles.h"
#include "platform/gfx/gdi.h"
#include "platform/gfx/metafile.h"
#include "shell/controls/metafile_player.h"
#include "shell/controls/pictures.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace z5;
  using namespace z5::platform;
  if (size < 1) return 0;
  const int mode = data[0];
  std::vector<std::uint8_t> picture(16, 0);
  picture[1] = static_cast<std::uint8_t>(mode % 6);
  picture.insert(picture.end(), data + 1, data + size);
  if (picture.size() > 0xFFFF) picture.resize(0xFFFF);
  {
    Surface s(48, 32);
    const DcHandle dc = create_surface_dc(s, {0, 0}, Region(s.bounds()));
    const int alignment = (mode / 6) % 3, scaling = (mode / 18) % 4;
    const std::vector<std::uint8_t> exact(picture);  // exactly as long as the picture
    controls::draw_picture(dc, {2, 3, 40, 30}, exact, 0x21, alignment, mode % 7, mode % 5, scaling);
    controls::picture_size(exact);
    controls::SharedPictureHeader header;
    if (const GdiHandle bitmap = controls::read_shared_picture(header, exact)) delete_object(bitmap);
    controls::MetafilePict mf;
    controls::metafile_from_picture(exact, mf);
    if (mf.metafile) {
      controls::monochrome_size_of_metafile(dc, mf);
      delete_metafile(mf.metafile);
    }
    controls::draw_bitmap_stretched(dc, {0, 0, 20, 20}, std::span<const std::uint8_t>(exact).subspan(16));
    support::Handle block = support::alloc_handle(-static_cast<std::int32_t>(exact.size() + 2));
    if (block) {
      std::uint8_t* b = support::lock_handle(block);
      b[0] = static_cast<std::uint8_t>(exact.size() & 0xFF);
      b[1] = static_cast<std::uint8_t>(exact.size() >> 8);
      std::copy(exact.begin(), exact.end(), b + 2);
      support::unlock_handle(block);
      if (controls::convert_to_shared_picture(block, true))
        controls::draw_picture(dc, {0, 0, 48, 32}, controls::picture_block_bytes(block), 0, alignment, 0, 0, scaling);
      support::free_handle(block, true);
    }
  }
  reset_gdi_state();
  reset_metafile_state();
  return 0;
}
