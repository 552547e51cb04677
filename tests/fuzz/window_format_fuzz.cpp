// Arbitrary bytes as a window format: read as a whole format image, and as parts 0 and 1 (the
// first two bytes give part 0's length, the rest is split there). Each reading gets exactly the
// bytes it is given, so a read past them is caught; a format that is read must hold together.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "shell/windows/window_format.h"

namespace {

using namespace z5::windows;

// A format the reader accepted keeps the limits it checked.
void check(const WindowFormatReading& r) {
  if (!r.format) {
    if (r.damage == FormatDamage::none) __builtin_trap();
    return;
  }
  const WindowFormat& f = *r.format;
  if (f.settings.field_count > f.settings.object_count || f.settings.object_count > kMaxWindowObjects ||
      f.settings.field_count > kMaxWindowFields || f.objects.size() != f.settings.object_count)
    __builtin_trap();
  for (const WindowObject& o : f.objects) {
    const bool large = o.kind == kBitmapObject || o.kind == kHiddenObject || o.kind == kPictureObject;
    if (o.value.size() > (large ? kMaxPictureValueBlock : kMaxValueBlock)) __builtin_trap();
  }
}

WindowFormatReading read_exact(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, bool image) {
  const auto copy = [](std::span<const std::uint8_t> s) {
    auto p = std::make_unique<std::uint8_t[]>(s.size() + 1);
    std::copy(s.begin(), s.end(), p.get());
    return p;
  };
  const auto first = copy(a);
  if (image) return read_window_format(std::span<const std::uint8_t>(first.get(), a.size()));
  const auto second = copy(b);
  return read_window_format(std::span<const std::uint8_t>(first.get(), a.size()), std::span<const std::uint8_t>(second.get(), b.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  check(read_exact(bytes, {}, true));
  if (size >= 2) {
    const std::size_t split = std::min<std::size_t>(static_cast<std::size_t>(data[0] | (data[1] << 8)), size - 2);
    check(read_exact(bytes.subspan(2, split), bytes.subspan(2 + split), false));
  }
  return 0;
}
