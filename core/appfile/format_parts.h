// The parts of a loaded format and the named objects inside it.
//
// A format is the FormatHeader followed by parts 0-3, laid end to end from header word 6.
// Part 2 is the object table (one 32-bit offset per object, object n at table byte 4n) and
// part 3 holds the objects those offsets point to, counted from the start of part 3; offset 0
// means the object is absent. An object is a length-prefixed name, a 16-bit word, a 16-bit
// data length and the data, so its size is name length + data length + 5.
//
// While a format sits in the cache its live object table is the slot's part-2 copy (selector
// 4); the image keeps part 2's place and size and receives the copy on save. Resizing part 2
// through format_part_pointer shifts the image and the copy alike, so an entry inserted or
// removed anywhere in the table keeps both in step.
//
// Any growth may move the bytes. Nothing here hands out a pointer into a format: a place is
// a slot and an offset (FormatPlace) or an offset into the caller's own image, and the spans
// made from them are good only until the next call that may resize or reload the format. Hold
// the format with a FormatUse (or keep it pinned) while working on it, so that its slot is
// not given to another format.
//
// Every offset, length and table entry read from a format is checked against the part that
// holds it: a damaged or crafted format ends in fatal error 1056 "Application format damaged
// (bad information pointer)", never in a read outside the format. Growth that memory cannot
// meet takes the fatal insufficient-memory path, except in copy_format_object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/support/handles.h"

namespace z5::appfile {

// The selector that reaches a cached format's part-2 copy.
inline constexpr int kPart2Copy = 4;
// Name length byte, word and data length.
inline constexpr std::size_t kObjectOverhead = 5;
inline constexpr std::size_t kMaxObjectName = 255;
inline constexpr std::size_t kMaxObjectData = 65535;

// A place inside a cached format: in its image or, for selector 4, in its part-2 copy.
struct FormatPlace {
  int slot = 0;
  bool in_part2_copy = false;
  std::size_t offset = 0;  // from the start of the format, or of the copy

  // The bytes from the place to the end of the format (image) or of part 2 (copy), taken
  // afresh from the slot; good until the next resize or reload.
  std::span<std::uint8_t> bytes() const;
};

// ---- Parts ----

// Inserts (change > 0, zero bytes) or removes (change < 0) bytes at `offset` of part `part`
// (0-3) and corrects the part's size; returns the place's offset from the start of the
// format. An offset may reach the end of the whole format when change is 0; an insertion
// must lie within part p (up to its end) and a removal must end within part p, else fatal
// 1056. These forms do not touch a cache slot's part-2 copy: a cached format is resized
// through format_part_pointer.
//
// A growable image (a vector): grown to total + change + 500 bytes when the format no
// longer fits; the vector's bytes may move.
std::size_t resize_format_part(std::vector<std::uint8_t>& image, int part, std::uint32_t offset, std::int32_t change);
// An image in memory that cannot grow: any growth is fatal 1056.
std::size_t resize_format_part(std::span<std::uint8_t> image, int part, std::uint32_t offset, std::int32_t change);
// An image in a global block: reallocated to total + change + 500 bytes when needed, and
// locked again as often as it was locked before.
std::size_t resize_format_part(support::Handle& image, int part, std::uint32_t offset, std::int32_t change);

// The place at `offset` of part `selector` (0-3) of the format cached in `slot` (1-30),
// resized by `change` as resize_format_part does; resizing part 2 resizes the part-2 copy at
// the same offset. Selector 4 gives the start of the part-2 copy (offset and change are not
// used), first enlarged to the size of part 2 + 50 bytes when smaller. A slot whose memory
// is gone, or outside 1-30, is fatal 1056.
FormatPlace format_part_pointer(int slot, int selector, std::uint32_t offset, std::int32_t change);
// The same on a format image that is not in the cache (the caller's own bytes): there is
// no memory that could grow and no part-2 copy, so growth and selector 4 are fatal 1056.
// Returns the place's offset from the start of the format.
std::size_t format_part_pointer(std::span<std::uint8_t> image, int selector, std::uint32_t offset, std::int32_t change);

// Part `part` (0-3) of an image, checked against the image's memory (fatal 1056).
std::span<std::uint8_t> format_part(std::span<std::uint8_t> image, int part);
std::span<const std::uint8_t> format_part(std::span<const std::uint8_t> image, int part);
inline std::span<std::uint8_t> format_part(std::vector<std::uint8_t>& image, int part) {
  return format_part(std::span<std::uint8_t>(image), part);
}
inline std::span<const std::uint8_t> format_part(const std::vector<std::uint8_t>& image, int part) {
  return format_part(std::span<const std::uint8_t>(image), part);
}

// ---- Objects ----

// One object, read and checked. The spans point into the format's part 3 (or whatever
// bytes it was read from) and are good until the next resize.
struct FormatObjectView {
  std::uint32_t offset = 0;  // in part 3
  std::span<const std::uint8_t> name;
  std::uint16_t word = 0;
  std::span<const std::uint8_t> data;
  std::span<const std::uint8_t> bytes;  // the whole object, size() = name + data + 5
};

// The object at `offset` of `part3`; nullopt for offset 0; fatal 1056 when it does not lie
// wholly inside part 3.
std::optional<FormatObjectView> object_in_part3(std::span<const std::uint8_t> part3, std::uint32_t offset);

// The number of entries of the object table (size of part 2 / 4).
std::size_t format_object_count(int slot);
std::size_t format_object_count(std::span<const std::uint8_t> image);

// The offset stored for object n: from the part-2 copy for a cached format, from the image's
// own part 2 for an image that is not cached. 0 (absent) for a number outside the table.
std::uint32_t format_object_offset(int slot, int object);
std::uint32_t format_object_offset(std::span<const std::uint8_t> image, int object);

// The object's place in the image (in part 3), or nullopt when it is absent.
std::optional<FormatPlace> format_object_pointer(int slot, int object);
std::optional<std::size_t> format_object_pointer(std::span<const std::uint8_t> image, int object);

// The object, read and checked; nullopt when it is absent.
std::optional<FormatObjectView> format_object(int slot, int object);
std::optional<FormatObjectView> format_object(std::span<const std::uint8_t> image, int object);

// The first object whose name is `name`, byte for byte; -1 when there is none.
int find_format_object(int slot, std::string_view name);
int find_format_object(std::span<const std::uint8_t> image, std::string_view name);

// Name length + data length + 5 of the object that `object` begins with; `object` runs to the
// end of the bytes that hold it, and an object that does not fit there is fatal 1056.
std::size_t object_size_at(std::span<const std::uint8_t> object);
// The object's size, 0 when it is absent.
std::size_t format_object_size(int slot, int object);
std::size_t format_object_size(std::span<const std::uint8_t> image, int object);

// Copies object n into a global block and returns the block locked, or null. An absent
// object gives null and leaves `handle` alone; a block at least as large as the object is
// reused as it is; a smaller one is resized (when that fails it is freed, `handle` becomes 0
// and the result is null); with no block a new zero-filled one is made (null when it cannot
// be had). The caller unlocks and frees the block.
std::uint8_t* copy_format_object(int slot, int object, support::Handle& handle);

// 5 + the length byte at offset 4 of a record of a 4-byte value and a length-prefixed text;
// a record that does not fit in `record` is fatal 1056.
std::size_t tagged_string_size(std::span<const std::uint8_t> record);

// ---- Changing objects of a cached format ----

// Appends an object: its bytes at the end of part 3, a new entry at the end of the table,
// then its offset in the part-2 copy. Returns the new object's number. A part 3 that is
// still empty first receives one byte, so that no object gets the offset 0 that means absent.
// A name over 255 bytes or data over 65535 bytes is fatal 1056.
int add_format_object(int slot, std::span<const std::uint8_t> name, std::uint16_t word, std::span<const std::uint8_t> data);
int add_format_object(int slot, std::string_view name, std::uint16_t word, std::span<const std::uint8_t> data);

// Inserts (change > 0, zero bytes) or removes (change < 0) bytes at `at` of object n's data,
// corrects its data length and moves the offsets of the objects stored after it. Returns the
// place of the change. An absent object, a place outside the data, a removal past its end or
// data growing over 65535 bytes is fatal 1056.
FormatPlace resize_format_object(int slot, int object, std::uint32_t at, std::int32_t change);

// Sets object n's word.
void set_format_object_word(int slot, int object, std::uint16_t word);

// Removes object n's bytes from part 3, makes its entry 0 (the other objects keep their
// numbers) and moves the offsets of the objects stored after it. An absent object is left.
void remove_format_object(int slot, int object);

}  // namespace z5::appfile
