// The stream as the controls reach it (shell/controls/clipboard_stream.h), installed by the
// program's wiring.
#pragma once

#include "shell/controls/clipboard_stream.h"

namespace z5::exchange {

class ControlsClipboardStream final : public controls::ClipboardStream {
 public:
  void write_clipboard_stream(int code, std::span<const std::uint8_t> data) override;
  int read_clipboard_stream(int code, std::span<const std::uint8_t>& item) override;
};

}  // namespace z5::exchange
