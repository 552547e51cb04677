// Metafiles from untrusted bytes: checked, and when they pass, played on a small surface.
// Every record's length is checked against the data, so nothing reads past it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gfx/gdi.h"
#include "platform/gfx/metafile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace z5::platform;
  const std::vector<std::uint8_t> bytes(data, data + size);
  const MetafileHandle mf = set_metafile_bits(bytes);
  if (mf) {
    Surface s(32, 32);
    const DcHandle dc = create_surface_dc(s, {0, 0}, Region(s.bounds()));
    play_metafile(dc, mf);
  }
  reset_gdi_state();
  return 0;
}
