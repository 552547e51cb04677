// Packed DIBs from untrusted bytes: parsed, made into a bitmap and drawn, never reading past
// the data.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/gfx/dib.h"
#include "platform/gfx/gdi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace z5::platform;
  // A copy of exactly `size` bytes, so the sanitizer sees any read beyond it.
  const std::vector<std::uint8_t> bytes(data, data + size);
  const bool pal = size > 0 && (data[0] & 1);
  if (auto dib = parse_dib(bytes, pal)) {
    if (dib->packed_size > bytes.size() || dib->pixels.size() != static_cast<std::size_t>(dib->header.width) *
                                                                    static_cast<std::size_t>(dib->header.height))
      __builtin_trap();
    if (dib->pixels.size() <= 64 * 64 && !pal) {
      Surface s(16, 16);
      const DcHandle dc = create_surface_dc(s, {0, 0}, Region(s.bounds()));
      stretch_dibits(dc, {0, 0, 16, 16}, {0, 0, dib->header.width, dib->header.height}, bytes, SRCCOPY);
      if (GdiHandle bm = create_dibitmap(dc, bytes)) delete_object(bm);
      reset_gdi_state();
    }
  }
  (void)bmp_file_to_packed_dib(bytes);
  return 0;
}
