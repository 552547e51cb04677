/*
 * Turns a window description into the byte vectors of a stored format and bundles them with the
 * procedures. Part 1 is built by appending, which settles where each value block lies; part 0 is a
 * table of known size, filled in by position, that needs those offsets. Both walk the objects
 * through one shared visitor, so the n-th offset belongs to the n-th object. A title, value block
 * or object count too large for its length or count field throws std::invalid_argument.
 */
#include "builder/window_format.h"

#include <stdexcept>

namespace z5::testing {
namespace {

constexpr std::size_t kSettingsSize = 24;
constexpr std::size_t kObjectSize = 22;

// Low byte first; bits above the low 16 are dropped. The vector must already reach at + 1, since
// nothing here grows it.
void put16(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
  v[at] = static_cast<std::uint8_t>(x & 0xFF);
  v[at + 1] = static_cast<std::uint8_t>((x >> 8) & 0xFF);
}

void put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
  for (std::size_t i = 0; i < 4; ++i) v[at + i] = static_cast<std::uint8_t>((x >> (8 * i)) & 0xFF);
}

std::size_t object_count(const WindowFormatDesc& w) {
  const std::size_t n = w.fields.size() + w.background.size();
  if (n > 0xFFFF) throw std::invalid_argument("a window format holds at most 65,535 objects");
  return n;
}

template <typename F>
void for_each_object(const WindowFormatDesc& w, F&& visit) {
  for (const WindowObjectDesc& o : w.fields) visit(o);
  for (const WindowObjectDesc& o : w.background) visit(o);
}

}  // namespace

std::vector<std::uint8_t> value_bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> window_part1(const WindowFormatDesc& w, std::vector<std::uint32_t>* value_offsets) {
  if (w.title.size() > 255) throw std::invalid_argument("a window title holds at most 255 bytes");
  // The leading byte and the length byte put the first value block at 2 + title length, so a real
  // offset is never 0. With a 4-byte title, a first value of 3 bytes lies at 6 and the next block
  // at 11.
  std::vector<std::uint8_t> part1{0, static_cast<std::uint8_t>(w.title.size())};
  for (const char c : w.title) part1.push_back(static_cast<std::uint8_t>(c));
  if (value_offsets) value_offsets->clear();
  for_each_object(w, [&](const WindowObjectDesc& o) {
    std::uint32_t offset = 0;
    // A value that is present but empty still gets an offset and a zero length; only nullopt
    // leaves 0.
    if (o.value) {
      if (o.value->size() > 0xFFFF) throw std::invalid_argument("a value block holds at most 65,535 bytes");
      offset = static_cast<std::uint32_t>(part1.size());
      part1.push_back(static_cast<std::uint8_t>(o.value->size() & 0xFF));
      part1.push_back(static_cast<std::uint8_t>(o.value->size() >> 8));
      part1.insert(part1.end(), o.value->begin(), o.value->end());
    }
    if (value_offsets) value_offsets->push_back(offset);
  });
  return part1;
}

std::vector<std::uint8_t> window_part0(const WindowFormatDesc& w) {
  const std::size_t count = object_count(w);
  // Part 1 is laid out here just for its offsets; its bytes are dropped.
  std::vector<std::uint32_t> offsets;
  (void)window_part1(w, &offsets);
  std::vector<std::uint8_t> part0(kSettingsSize + kObjectSize * count, 0);
  const WindowSettingsDesc& s = w.settings;
  put16(part0, 0, static_cast<std::uint32_t>(count));
  put16(part0, 2, static_cast<std::uint32_t>(w.fields.size()));
  put16(part0, 4, s.flags);
  part0[6] = s.commands_menu;
  part0[7] = s.option7;
  // Negative coordinates keep their two's complement bits: -2 is stored as FE FF.
  put16(part0, 8, static_cast<std::uint16_t>(s.left));
  put16(part0, 10, static_cast<std::uint16_t>(s.top));
  put16(part0, 12, static_cast<std::uint16_t>(s.right));
  put16(part0, 14, static_cast<std::uint16_t>(s.bottom));
  part0[18] = s.option18;
  std::size_t at = kSettingsSize;
  std::size_t n = 0;
  for_each_object(w, [&](const WindowObjectDesc& o) {
    put16(part0, at + 0, static_cast<std::uint16_t>(o.left));
    put16(part0, at + 2, static_cast<std::uint16_t>(o.top));
    put16(part0, at + 4, static_cast<std::uint16_t>(o.width));
    put16(part0, at + 6, static_cast<std::uint16_t>(o.height));
    part0[at + 8] = o.file;
    part0[at + 9] = o.field;
    part0[at + 10] = o.kind;
    part0[at + 11] = o.style;
    part0[at + 12] = o.colours;
    part0[at + 13] = o.byte13;
    put16(part0, at + 14, o.font_style);
    put16(part0, at + 16, o.flags);
    // Correct only while this walk visits the objects in the order window_part1 did.
    put32(part0, at + 18, offsets[n++]);
    at += kObjectSize;
  });
  return part0;
}

BuiltFormat built_window_format(const WindowFormatDesc& w) {
  BuiltFormat b;
  b.name = w.name;
  b.description = w.description;
  b.kind = 2;
  b.part0_offset = 24;
  b.part0 = window_part0(w);
  b.part1 = window_part1(w);
  b.objects = w.procedures;
  return b;
}

std::vector<std::uint8_t> window_format_stream(const WindowFormatDesc& w) {
  return AppFileBuilder::format_stream(built_window_format(w));
}

}  // namespace z5::testing
