// Frames as a peer may send them: any bytes, read frame by frame as the bridge reads them. A
// frame read whole must write back to the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/os/dde_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace dde = z5::platform::dde;
  std::span<const std::uint8_t> rest(data, size);
  while (!rest.empty()) {
    const dde::Decoded d = dde::decode_frame(rest);
    if (d.status != dde::DecodeStatus::kComplete) break;
    const auto again = dde::encode_frame(d.frame);
    if (again.size() != d.consumed || !std::equal(again.begin(), again.end(), rest.begin())) std::abort();
    rest = rest.subspan(d.consumed);
  }
  return 0;
}
