// Window formats written byte by byte from their layout, for the tests of the reader and of
// the windows made from it: the settings, the objects, the title and the value blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/appfile_builder.h"

namespace z5::windows::test {

// Lays out a window's two byte parts from plain values, so that a test can state its numbers
// directly. object() and with_value() make the records, and WindowBytes gathers them with the
// settings and title. window_parts() writes a 24-byte header and 22 bytes per object into part 0,
// and the title followed by the value blocks into part 1; window_format() wraps both for the
// application file. Counts and value offsets are worked out unless given, and given ones are
// stored without a check against the objects.
struct ObjectBytes {
  std::int16_t left = 0, top = 0, width = 80, height = 0;
  std::uint8_t file = 0, field = 0, kind = 0, look = 0, colours = 0, byte13 = 0;
  std::uint16_t style = 0, flags = 0;
  std::string value;           // the value block's bytes; empty with no_value: none
  // Tells an empty block from no block. Filling value by hand while this stays true writes
  // nothing.
  bool no_value = true;
  std::int64_t value_offset = -1;  // -1: where the writer puts the block; else stored as given
};

inline ObjectBytes object(int kind, int left, int top, int width, int height, int file = 0, int field = 0,
                          int look = 0, unsigned flags = 0, int colours = 0, unsigned style = 0, int byte13 = 0) {
  ObjectBytes o;
  o.kind = static_cast<std::uint8_t>(kind);
  o.left = static_cast<std::int16_t>(left);
  o.top = static_cast<std::int16_t>(top);
  o.width = static_cast<std::int16_t>(width);
  o.height = static_cast<std::int16_t>(height);
  o.file = static_cast<std::uint8_t>(file);
  o.field = static_cast<std::uint8_t>(field);
  o.look = static_cast<std::uint8_t>(look);
  o.flags = static_cast<std::uint16_t>(flags);
  o.colours = static_cast<std::uint8_t>(colours);
  o.style = static_cast<std::uint16_t>(style);
  o.byte13 = static_cast<std::uint8_t>(byte13);
  return o;
}

inline ObjectBytes with_value(ObjectBytes o, std::string value) {
  // An empty string still makes a block, of two zero length bytes, and gives the object an offset
  // other than 0.
  o.value = std::move(value);
  o.no_value = false;
  return o;
}

struct WindowBytes {
  std::uint16_t flags = 0;
  std::uint8_t commands_menu = 0, option7 = 0, option18 = 0;
  std::int16_t left = 16, top = 12, right = 336, bottom = 252;
  std::string title = "Window";
  std::vector<ObjectBytes> objects;
  int field_count = -1;   // -1: every object of a field kind at the front counts
  int object_count = -1;  // -1: the objects given
};

// Low byte first: 0x1234 is stored as 34 12. The vector must already reach at + 1, since nothing
// here grows it.
inline void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Stops at the first kind above 6, so kinds 0, 6, 7, 1 count as 2; a field kind after that is not
// counted.
inline int leading_fields(const WindowBytes& w) {
  int n = 0;
  while (n < static_cast<int>(w.objects.size()) && w.objects[static_cast<std::size_t>(n)].kind <= 6) ++n;
  return n;
}

// Parts 0 and 1 of the window.
inline std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> window_parts(const WindowBytes& w) {
  // Two objects make 24 + 2 * 22 = 68 bytes. The zero fill supplies the header bytes not set
  // below, such as 16, 17 and 19 to 23.
  std::vector<std::uint8_t> part0(24 + 22 * w.objects.size(), 0);
  // A given count changes only this number: object_count 5 with two objects still leaves 68 bytes.
  put16(part0, 0, static_cast<std::uint16_t>(w.object_count < 0 ? w.objects.size() : w.object_count));
  put16(part0, 2, static_cast<std::uint16_t>(w.field_count < 0 ? leading_fields(w) : w.field_count));
  put16(part0, 4, w.flags);
  part0[6] = w.commands_menu;
  part0[7] = w.option7;
  put16(part0, 8, static_cast<std::uint16_t>(w.left));
  put16(part0, 10, static_cast<std::uint16_t>(w.top));
  put16(part0, 12, static_cast<std::uint16_t>(w.right));
  put16(part0, 14, static_cast<std::uint16_t>(w.bottom));
  part0[18] = w.option18;

  // The title's length takes one byte, so it holds up to 255. "Window" gives 0, 6 and six letters,
  // 8 bytes in all.
  std::vector<std::uint8_t> part1{0, static_cast<std::uint8_t>(w.title.size())};
  part1.insert(part1.end(), w.title.begin(), w.title.end());
  for (std::size_t n = 0; n < w.objects.size(); ++n) {
    const ObjectBytes& o = w.objects[n];
    const std::size_t at = 24 + 22 * n;
    put16(part0, at + 0, static_cast<std::uint16_t>(o.left));
    put16(part0, at + 2, static_cast<std::uint16_t>(o.top));
    put16(part0, at + 4, static_cast<std::uint16_t>(o.width));
    put16(part0, at + 6, static_cast<std::uint16_t>(o.height));
    part0[at + 8] = o.file;
    part0[at + 9] = o.field;
    part0[at + 10] = o.kind;
    part0[at + 11] = o.look;
    part0[at + 12] = o.colours;
    part0[at + 13] = o.byte13;
    put16(part0, at + 14, o.style);
    put16(part0, at + 16, o.flags);
    std::uint32_t offset = 0;
    if (!o.no_value) {
      // Taken before the length is pushed, so it points at the block's two length bytes. After the
      // title "Window" the first block is at 8; if that holds 3 bytes, the next is at 13.
      offset = static_cast<std::uint32_t>(part1.size());
      part1.push_back(static_cast<std::uint8_t>(o.value.size()));
      part1.push_back(static_cast<std::uint8_t>(o.value.size() >> 8));
      part1.insert(part1.end(), o.value.begin(), o.value.end());
    }
    // Replaces only the stored number; a block with a value remains in part 1 where it was put.
    if (o.value_offset >= 0) offset = static_cast<std::uint32_t>(o.value_offset);
    put16(part0, at + 18, static_cast<std::uint16_t>(offset));
    put16(part0, at + 20, static_cast<std::uint16_t>(offset >> 16));
  }
  return {part0, part1};
}

// The window as a format of the application file, with procedures 0 to `procedures` - 1
// present as empty objects.
inline z5::testing::BuiltFormat window_format(const std::string& name, const WindowBytes& w, int procedures = 0) {
  z5::testing::BuiltFormat f;
  f.name = name;
  f.kind = 2;
  auto [part0, part1] = window_parts(w);
  f.part0 = std::move(part0);
  f.part1 = std::move(part1);
  for (int n = 0; n < procedures; ++n) f.objects.push_back(z5::testing::BuiltObject{"", 0, {}});
  return f;
}

}  // namespace z5::windows::test
