// Arbitrary bytes as a format image: every part and object accessor, first on the bytes as
// they are (held in a buffer of exactly their size, so any read past them is caught), then
// on the same bytes loaded into a cache slot, resized and changed. Every outcome must be a
// result or the fatal path (a FatalError), never a crash or a read outside the format.
//
// The first 8 input bytes steer the calls (part, offset, size change, object number); the
// rest is the image.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/appfile/format_parts.h"
#include "core/appfile/layout.h"
#include "core/appfile/state.h"
#include "core/support/upcalls.h"
#include "platform/os/memory.h"
#include "tests/support/test_services.h"

using namespace z5::appfile;

namespace {

struct Steer {
  int part = 0;
  std::uint32_t offset = 0;
  std::int32_t change = 0;
  int object = 0;
};

template <typename F>
void guarded(F&& f) {
  try {
    f();
  } catch (const z5::support::FatalError&) {
  }
}

// Touches every byte of a span so that a span reaching past its memory is caught.
std::uint32_t touch(std::span<const std::uint8_t> s) {
  std::uint32_t sum = 0;
  for (std::uint8_t b : s) sum += b;
  return sum;
}

void read_all(std::span<const std::uint8_t> image, const Steer& st) {
  for (int p = 0; p < 4; ++p) guarded([&] { touch(format_part(image, p)); });
  guarded([&] {
    const std::size_t count = std::min<std::size_t>(format_object_count(image), 64);
    const auto part3 = format_part(image, 3);
    for (std::size_t n = 0; n < count; ++n) {
      guarded([&] {
        if (const auto v = format_object(image, static_cast<int>(n))) {
          touch(v->bytes);
          touch(v->name);
          touch(v->data);
        }
      });
      guarded([&] { (void)format_object_size(image, static_cast<int>(n)); });
      guarded([&] {
        if (const auto at = format_object_pointer(image, static_cast<int>(n))) (void)at;
      });
      guarded([&] {
        const std::uint32_t off = format_object_offset(image, static_cast<int>(n));
        if (off < part3.size()) (void)object_size_at(part3.subspan(off));
      });
    }
    guarded([&] { (void)find_format_object(image, "A"); });
    guarded([&] { (void)tagged_string_size(format_part(image, 0)); });
  });
  guarded([&] { (void)format_object_size(image, st.object); });
}

void on_plain_image(std::span<const std::uint8_t> bytes, const Steer& st) {
  // Exactly the input's size: no spare room behind it.
  auto buffer = std::make_unique<std::uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), buffer.get());
  const std::span<std::uint8_t> image(buffer.get(), bytes.size());
  read_all(image, st);
  // Removals and reads only: this image cannot grow.
  guarded([&] { (void)format_part_pointer(image, st.part, st.offset, st.change); });
  guarded([&] { (void)format_part_pointer(image, st.part, st.offset, -std::abs(st.change % 4096)); });
  read_all(image, st);
}

bool sound(std::span<const std::uint8_t> img) {
  if (img.size() < kHeaderSize) return false;
  const FormatHeader h = FormatHeader::read(img);
  return h.part0_offset >= kHeaderSize && h.total() <= img.size();
}

void on_cached_image(std::span<const std::uint8_t> bytes, const Steer& st) {
  reset_appfile_state();
  FormatSlot& s = appfile_state().slots[0];
  s.first_block = 2;
  s.present = true;
  s.image.assign(bytes.begin(), bytes.end());
  // The copy as load_format makes it when part 2 lies inside the image, else a few bytes of
  // whatever is there.
  if (bytes.size() >= kHeaderSize) {
    const FormatHeader h = FormatHeader::read(bytes);
    const std::uint64_t at = h.part_start(2);
    if (at + h.part_size[2] <= bytes.size())
      s.part2.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + h.part_size[2]));
    else
      s.part2.assign(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 16));
  }
  const int slot = 1;
  const bool was_sound = sound(bytes);
  // A format that was sound stays inside its memory after every change.
  const auto check_slot = [&](int n) {
    if (was_sound && !sound(format_image(n))) __builtin_trap();
  };
  const auto loop = [&] {
    guarded([&] {
      const std::size_t count = std::min<std::size_t>(format_object_count(slot), 64);
      for (std::size_t n = 0; n < count; ++n) {
        guarded([&] {
          if (const auto v = format_object(slot, static_cast<int>(n))) touch(v->bytes);
        });
        guarded([&] {
          if (const auto p = format_object_pointer(slot, static_cast<int>(n))) touch(p->bytes());
        });
        guarded([&] { (void)format_object_size(slot, static_cast<int>(n)); });
      }
    });
    guarded([&] { (void)find_format_object(slot, "A"); });
  };
  loop();
  const std::int32_t small = st.change % 65536;
  guarded([&] { touch(format_part_pointer(slot, st.part, st.offset, 0).bytes()); });
  guarded([&] { touch(format_part_pointer(slot, st.part, st.offset, small).bytes()); });
  check_slot(slot);
  guarded([&] { touch(format_part_pointer(slot, 2, st.offset, small).bytes()); });
  check_slot(slot);
  guarded([&] { touch(format_part_pointer(slot, kPart2Copy, 0, 0).bytes()); });
  guarded([&] { (void)add_format_object(slot, "NEW", 1, bytes.first(std::min<std::size_t>(bytes.size(), 40))); });
  check_slot(slot);
  loop();
  guarded([&] { touch(resize_format_object(slot, st.object, st.offset % 64, small % 300).bytes()); });
  check_slot(slot);
  guarded([&] { set_format_object_word(slot, st.object, 0x1234); });
  guarded([&] {
    z5::support::Handle h = 0;
    if (copy_format_object(slot, st.object, h) != nullptr) z5::platform::global_free(h);
  });
  guarded([&] { remove_format_object(slot, st.object); });
  check_slot(slot);
  loop();
  reset_appfile_state();
  z5::platform::reset_memory_state();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  z5::testing::install_test_services();
  if (size < 8) return 0;
  Steer st;
  st.part = data[0] % 6 - 1;  // -1 to 4: also the invalid selectors
  st.offset = static_cast<std::uint32_t>(data[1] | (data[2] << 8));
  st.change = static_cast<std::int16_t>(data[3] | (data[4] << 8));
  st.object = static_cast<int>(data[5] % 16) - 1;
  if (data[6] & 1) st.offset = 0xFFFFFFFFu - data[7];
  const std::span<const std::uint8_t> image(data + 8, size - 8);
  on_plain_image(image, st);
  on_cached_image(image, st);
  return 0;
}
