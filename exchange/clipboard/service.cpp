#include "exchange/clipboard/service.h"

#include "exchange/clipboard/reader.h"
#include "exchange/clipboard/writer.h"

namespace z5::exchange {

void ControlsClipboardStream::write_clipboard_stream(int code, std::span<const std::uint8_t> data) {
  exchange::write_clipboard_stream(code, data);
}

int ControlsClipboardStream::read_clipboard_stream(int code, std::span<const std::uint8_t>& item) {
  ClipboardReadResult& result = last_read_result();
  const int tag = exchange::read_clipboard_stream(code, result);
  // Texts, pictures and data come as the second result; the items that come with them (the
  // text style, a placement) as the first.
  if (result.has_second) item = result.second;
  else if (result.has_first) item = result.first;
  else item = {};
  return tag;
}

}  // namespace z5::exchange
