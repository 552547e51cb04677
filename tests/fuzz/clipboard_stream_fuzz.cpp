// The clipboard stream's reader on arbitrary bytes: the stream may come from another program or
// from an older application's formats, so no input may read outside it, hang or abort. Each
// input is loaded as the private stream and every kind of item is asked for in turn.
#include <cstddef>
#include <cstdint>
#include <span>

#include "exchange/clipboard/reader.h"
#include "exchange/clipboard/stream.h"
#include "platform/ui/platform_state.h"
#include "tests/support/test_services.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    z5::testing::install_test_services();
    z5::testing::install_language_test_services();
    return true;
  }();
  (void)ready;
  using namespace z5::exchange;
  const std::span<const std::uint8_t> bytes(data, size);
  for (const int wanted : {0x0100, 0x0200, 0x0202, 0x0300, 0x0302, 0x0400, 0x0500, 0x0502, 0x0504, 0x0700, 0x0804,
                           0x0809, 0x0D00}) {
    if (!load_clipboard_stream_bytes(bytes)) return 0;
    ClipboardReadResult result;
    while (read_clipboard_stream(wanted, result) != 0) {
    }
  }
  reset_clipboard_stream();
  return 0;
}
