/*
 * Reads and changes the four parts of a format image and the named objects stored in part 3,
 * reached through a table of 4-byte offsets in part 2. Resizes are planned and checked first, then
 * the bytes are moved and the header corrected, whether the image is a cached slot, a plain span
 * or a global block. For a cached slot the live table is the part-2 copy, so object lookups take
 * offsets from the copy and bytes from the image. Adding, resizing or removing an object changes
 * part 3 first and then brings the table into line. Any change may move the bytes, so places are
 * passed as slot and offset and turned into spans only when needed.
 */
#include "core/appfile/format_parts.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "core/appfile/format_cache.h"
#include "core/appfile/layout.h"
#include "core/support/upcalls.h"
#include "platform/os/memory.h"

namespace z5::appfile {
namespace {

constexpr int kBadPointer = 56;  // 1056 "Application format damaged (bad information pointer)"
constexpr int kOutOfMemory = -1;
// Room added beyond the format when an image must grow, so that a run of small insertions
// does not reallocate every time.
constexpr std::size_t kGrowthSpare = 500;
constexpr std::size_t kCopySpare = 50;

[[noreturn]] void bad_pointer() { support::fatal_error(kBadPointer); }

// New bytes are zero, which in the object table reads as absent entries. Both ways a vector can
// refuse a size end in the same fatal error, so callers need no failure path.
void grow_vector(std::vector<std::uint8_t>& v, std::size_t size) {
  try {
    v.resize(size, 0);
  } catch (const std::bad_alloc&) {
    support::fatal_error(kOutOfMemory);
  } catch (const std::length_error&) {
    support::fatal_error(kOutOfMemory);
  }
}

// The header of an image whose parts all lie inside its memory.
FormatHeader checked_header(std::span<const std::uint8_t> image) {
  // The size test comes first because the header can only be read from an image that holds all of
  // it. Comparing the total with the memory then lets later code take any part as a subspan
  // without checking again.
  if (image.size() < kHeaderSize) bad_pointer();
  const FormatHeader h = FormatHeader::read(image);
  if (h.part0_offset < kHeaderSize || h.total() > image.size()) bad_pointer();
  return h;
}

// A checked resize, worked out before anything is touched.
struct ResizePlan {
  // The header as it was before the change; the new part size is computed from it.
  FormatHeader header;
  // Size of the format before the change, without the spare memory behind it.
  std::size_t total = 0;
  // Where the change happens, counted from the start of the image and not of the part.
  std::size_t place = 0;
};

// Nothing is written here, so a refused change leaves the image as it was. The result holds only
// offsets and a header copy and therefore stays valid when the memory is reallocated before the
// plan is applied.
ResizePlan plan_resize(std::span<const std::uint8_t> image, int part, std::uint32_t offset, std::int32_t change) {
  if (part < 0 || part > 3) bad_pointer();
  ResizePlan r;
  r.header = checked_header(image);
  const std::uint64_t total = r.header.total();
  // The sum is made in 64 bits so that a huge offset cannot wrap round and pass the range test.
  const std::uint64_t place = r.header.part_start(part) + offset;
  // This is the only limit on the offset when change is 0: a mere lookup may point past its own
  // part, as long as it stays within the format.
  if (place > total) bad_pointer();
  const std::uint64_t size = r.header.part_size[static_cast<std::size_t>(part)];
  if (change > 0) {
    // Bytes inserted past the end of part p would be counted in p while lying in a later
    // part.
    if (offset > size) bad_pointer();
    if (total + static_cast<std::uint64_t>(change) > kMaxFormatSize) support::fatal_error(kOutOfMemory);
  } else if (change < 0) {
    // A removal that reached into the next part would drive p's size below zero.
    if (std::uint64_t{offset} + static_cast<std::uint64_t>(-std::int64_t{change}) > size) bad_pointer();
  }
  r.total = static_cast<std::size_t>(total);
  r.place = static_cast<std::size_t>(place);
  return r;
}

// Moves the bytes and corrects the size; `memory` holds at least total + change bytes.
void apply_resize(std::span<std::uint8_t> memory, const ResizePlan& r, int part, std::int32_t change) {
  std::uint8_t* base = memory.data();
  if (change > 0) {
    const auto d = static_cast<std::size_t>(change);
    // Everything from the place to the end moves, later parts included. With a total of 100, a
    // place of 40 and 10 bytes inserted, 60 bytes go from 40 to 50 and bytes 40-49 are then
    // cleared. The ranges overlap, hence memmove.
    std::memmove(base + r.place + d, base + r.place, r.total - r.place);
    std::memset(base + r.place, 0, d);
  } else if (change < 0) {
    const auto d = static_cast<std::size_t>(-std::int64_t{change});
    // With a total of 100, a place of 40 and 10 bytes removed, the 50 bytes at 50-99 move down to
    // 40 and bytes 90-99 are cleared.
    std::memmove(base + r.place, base + r.place + d, r.total - r.place - d);
    // The freed tail is not part of the format any more; leave no stale bytes in it.
    std::memset(base + r.total - d, 0, d);
  }
  // Only the changed part's size differs from the old header; the bytes of the other parts moved
  // as a whole and keep their sizes.
  FormatHeader h = r.header;
  auto& size = h.part_size[static_cast<std::size_t>(part)];
  size = static_cast<std::uint32_t>(std::int64_t{size} + change);
  h.write(memory);
}

// Balances a lock taken on a global block, also on the fatal path.
class BlockLock {
 public:
  explicit BlockLock(support::Handle h) : h_(h), p_(support::lock_handle(h)) {
    // A failed lock leaves the constructor here, before the object exists, so the destructor does
    // not unlock what was never locked.
    if (p_ == nullptr) bad_pointer();
  }
  ~BlockLock() { support::unlock_handle(h_); }
  BlockLock(const BlockLock&) = delete;
  BlockLock& operator=(const BlockLock&) = delete;
  // Covers the whole block, spare room included, and holds only while this lock does.
  std::span<std::uint8_t> bytes() const { return {p_, platform::global_size(h_)}; }

 private:
  support::Handle h_;
  std::uint8_t* p_;
};

void check_slot(int slot) {
  // The range is tested before the slot is asked for, so a bad number ends in this error and not
  // in the cache's own.
  if (slot < 1 || slot > kCacheSlots) bad_pointer();
  if (!format_slot(slot).present) bad_pointer();
}

// The live object table of a cached format: the part-2 copy, as long as part 2.
std::span<std::uint8_t> live_table(int slot) {
  check_slot(slot);
  const FormatHeader h = checked_header(format_image(slot));
  auto& copy = format_part2_copy(slot);
  // Unlike format_part_pointer with kPart2Copy, reading does not lengthen a short copy; it is
  // treated as damage.
  if (copy.size() < h.part_size[2]) bad_pointer();
  return std::span<std::uint8_t>(copy).first(h.part_size[2]);
}

std::uint32_t table_entry(std::span<const std::uint8_t> table, int object) {
  // A number outside the table answers 0, the same as an absent object. Odd bytes at the end do
  // not count: a table of 10 bytes has entries 0 and 1.
  if (object < 0 || static_cast<std::size_t>(object) >= table.size() / 4) return 0;
  return get32(table, 4 * static_cast<std::size_t>(object));
}

std::span<const std::uint8_t> cached_part3(int slot) {
  check_slot(slot);
  return format_part(std::span<const std::uint8_t>(format_image(slot)), 3);
}

int find_in(std::span<const std::uint8_t> table, std::span<const std::uint8_t> part3, std::string_view name) {
  const std::size_t count = table.size() / 4;
  for (std::size_t i = 0; i < count; ++i) {
    // Absent entries give no view and are skipped, but a damaged entry met before the match is
    // fatal. The comparison is byte for byte, and of several objects with the same name the lowest
    // number wins.
    const auto view = object_in_part3(part3, get32(table, 4 * i));
    if (view && view->name.size() == name.size() &&
        std::equal(view->name.begin(), view->name.end(), reinterpret_cast<const std::uint8_t*>(name.data())))
      return static_cast<int>(i);
  }
  return -1;
}

// After object `object` at part-3 offset `at` grew or shrank by `change`, the objects stored
// behind it move with their bytes. With `removed`, the object is gone: entries that named it
// or pointed into it become absent.
void shift_offsets(int slot, int object, std::uint32_t at, std::int64_t change, bool removed) {
  // Only the live copy is corrected; the image's part 2 keeps its old offsets until it is
  // refreshed from the copy.
  const std::span<std::uint8_t> table = format_part_pointer(slot, kPart2Copy, 0, 0).bytes();
  const std::size_t count = table.size() / 4;
  // The change is negative on removal, so this adds the size: an object of 19 bytes at 11 ends at
  // 30. Entries 11-29 become 0, and an entry of 30 becomes 11.
  const std::uint64_t end = std::uint64_t{at} - change;  // the removed object's end
  for (std::size_t i = 0; i < count; ++i) {
    if (static_cast<int>(i) == object) {
      if (removed) put32(table, 4 * i, 0);
      continue;
    }
    // An absent entry is 0 and the object's own offset is at least 1, so neither test below
    // touches absent entries.
    const std::uint32_t e = get32(table, 4 * i);
    if (removed && e >= at && e < end) {
      put32(table, 4 * i, 0);
    } else if (e > at) {
      put32(table, 4 * i, static_cast<std::uint32_t>(std::int64_t{e} + change));
    }
  }
}

}  // namespace

// ---- Parts ----

std::span<std::uint8_t> FormatPlace::bytes() const {
  // The slot is looked up anew on each call, so a place survives a reallocation that would break a
  // span. The span runs to the end of the format, or of the table for the copy, not to the end of
  // the part it starts in; spare bytes are left out.
  check_slot(slot);
  auto& image = format_image(slot);
  const FormatHeader h = checked_header(image);
  if (in_part2_copy) {
    auto& copy = format_part2_copy(slot);
    const std::size_t end = std::min<std::size_t>(h.part_size[2], copy.size());
    if (offset > end) bad_pointer();
    return std::span<std::uint8_t>(copy).subspan(offset, end - offset);
  }
  const auto total = static_cast<std::size_t>(h.total());
  if (offset > total) bad_pointer();
  return std::span<std::uint8_t>(image).subspan(offset, total - offset);
}

std::size_t resize_format_part(std::vector<std::uint8_t>& image, int part, std::uint32_t offset, std::int32_t change) {
  // All checks happen here, so a change of 0 serves as a checked translation from part and offset
  // to a place in the image.
  const ResizePlan r = plan_resize(image, part, offset, change);
  if (change == 0) return r.place;
  // Spare room is used up first. With a total of 1000 in 1010 bytes, adding 20 needs 1020, so the
  // image grows to 1520. Removals leave the vector's size alone and so add to the spare room.
  if (change > 0 && r.total + static_cast<std::size_t>(change) > image.size())
    grow_vector(image, r.total + static_cast<std::size_t>(change) + kGrowthSpare);
  apply_resize(image, r, part, change);
  return r.place;
}

// Can only look up or shrink: growth is refused even when the span has spare room behind the
// format.
std::size_t resize_format_part(std::span<std::uint8_t> image, int part, std::uint32_t offset, std::int32_t change) {
  const ResizePlan r = plan_resize(image, part, offset, change);
  if (change == 0) return r.place;
  if (change > 0) bad_pointer();  // no memory block that could grow
  apply_resize(image, r, part, change);
  return r.place;
}

std::size_t resize_format_part(support::Handle& image, int part, std::uint32_t offset, std::int32_t change) {
  if (image == 0 || !platform::global_valid(image)) bad_pointer();
  ResizePlan r;
  {
    // This lock ends with the inner scope, before the lock count is read, so the count below
    // covers the other holders only.
    BlockLock lock(image);
    r = plan_resize(lock.bytes(), part, offset, change);
  }
  if (change == 0) return r.place;
  const std::size_t needed = r.total + (change > 0 ? static_cast<std::size_t>(change) : 0);
  if (needed > platform::global_size(image)) {
    // Reallocating unlocks the block completely; the holders' locks are given back after.
    const std::uint16_t locks = platform::global_lock_count(image);
    // The positive size selects the fatal path on failure, so the code below runs with a block
    // that is large enough.
    support::realloc_handle(image, static_cast<std::int32_t>(needed + kGrowthSpare));
    for (std::uint16_t i = 0; i < locks; ++i) support::lock_handle(image);
  }
  // A fresh lock is needed because the block may have moved; the plan still fits, as it holds
  // offsets and no pointer.
  BlockLock lock(image);
  apply_resize(lock.bytes(), r, part, change);
  return r.place;
}

// Selectors 0-3 give a place in the image, and kPart2Copy gives the start of the live table,
// ignoring offset and change. A place in part 2 of the image may show older entries than the copy.
FormatPlace format_part_pointer(int slot, int selector, std::uint32_t offset, std::int32_t change) {
  check_slot(slot);
  auto& image = format_image(slot);
  if (selector == kPart2Copy) {
    const FormatHeader h = checked_header(image);
    auto& copy = format_part2_copy(slot);
    if (copy.size() < h.part_size[2]) grow_vector(copy, std::size_t{h.part_size[2]} + kCopySpare);
    return {slot, true, 0};
  }
  if (selector < 0 || selector > 3) bad_pointer();
  if (selector != 2 || change == 0) return {slot, false, resize_format_part(image, selector, offset, change)};

  // Part 2: the image and the live copy change at the same offset. Everything that can fail
  // is done before either is touched.
  const ResizePlan r = plan_resize(image, 2, offset, change);
  auto& copy = format_part2_copy(slot);
  const std::size_t p2 = r.header.part_size[2];
  if (copy.size() < p2) grow_vector(copy, p2 + kCopySpare);
  if (change > 0) {
    try {
      // The room is reserved now so that the insertion below cannot fail after the image has
      // already changed, which would leave the two tables at different lengths.
      copy.reserve(copy.size() + static_cast<std::size_t>(change));
    } catch (const std::bad_alloc&) {
      support::fatal_error(kOutOfMemory);
    }
  }
  const std::size_t place = resize_format_part(image, 2, offset, change);
  // Taken only after the growth and reserve above, since either would invalidate an iterator.
  const auto at = copy.begin() + static_cast<std::ptrdiff_t>(offset);
  if (change > 0)
    copy.insert(at, static_cast<std::size_t>(change), 0);
  else
    copy.erase(at, at + static_cast<std::ptrdiff_t>(-std::int64_t{change}));
  return {slot, false, place};
}

std::size_t format_part_pointer(std::span<std::uint8_t> image, int selector, std::uint32_t offset, std::int32_t change) {
  if (selector < 0 || selector > 3) bad_pointer();  // an image outside the cache has no copy
  return resize_format_part(image, selector, offset, change);
}

// Gives exactly the bytes of the part, unlike FormatPlace::bytes, which runs on to the end of the
// format.
std::span<std::uint8_t> format_part(std::span<std::uint8_t> image, int part) {
  if (part < 0 || part > 3) bad_pointer();
  const FormatHeader h = checked_header(image);
  return image.subspan(static_cast<std::size_t>(h.part_start(part)), h.part_size[static_cast<std::size_t>(part)]);
}

std::span<const std::uint8_t> format_part(std::span<const std::uint8_t> image, int part) {
  if (part < 0 || part > 3) bad_pointer();
  const FormatHeader h = checked_header(image);
  return image.subspan(static_cast<std::size_t>(h.part_start(part)), h.part_size[static_cast<std::size_t>(part)]);
}

// ---- Objects ----

std::optional<FormatObjectView> object_in_part3(std::span<const std::uint8_t> part3, std::uint32_t offset) {
  // An object is a name length byte, the name, a word, a data length and the data. At offset 1,
  // with a 3-byte name and 4 bytes of data, the name is at 2-4, the word at 5, the data length at
  // 7 and the data at 9-12. Offset 0 stands for no object.
  if (offset == 0) return std::nullopt;
  const std::uint64_t size = part3.size();
  const std::uint64_t at = offset;
  if (at >= size) bad_pointer();
  const std::size_t name_length = part3[at];
  // The word and the data length must lie inside the part before the length can be read; the data
  // itself is checked once its length is known.
  if (at + 1 + name_length + 4 > size) bad_pointer();
  const std::size_t fields = static_cast<std::size_t>(at) + 1 + name_length;
  const std::size_t data_length = get16(part3, fields + 2);
  const std::size_t object_size = kObjectOverhead + name_length + data_length;
  if (at + object_size > size) bad_pointer();
  FormatObjectView v;
  v.offset = offset;
  v.name = part3.subspan(static_cast<std::size_t>(at) + 1, name_length);
  v.word = get16(part3, fields);
  v.data = part3.subspan(fields + 4, data_length);
  v.bytes = part3.subspan(static_cast<std::size_t>(at), object_size);
  return v;
}

// Counts table entries, so absent objects are included.
std::size_t format_object_count(int slot) { return live_table(slot).size() / 4; }
std::size_t format_object_count(std::span<const std::uint8_t> image) { return format_part(image, 2).size() / 4; }

std::uint32_t format_object_offset(int slot, int object) { return table_entry(live_table(slot), object); }
std::uint32_t format_object_offset(std::span<const std::uint8_t> image, int object) {
  return table_entry(format_part(image, 2), object);
}

std::optional<FormatObjectView> format_object(int slot, int object) {
  const std::uint32_t offset = format_object_offset(slot, object);
  return object_in_part3(cached_part3(slot), offset);
}

std::optional<FormatObjectView> format_object(std::span<const std::uint8_t> image, int object) {
  return object_in_part3(format_part(image, 3), format_object_offset(image, object));
}

std::optional<FormatPlace> format_object_pointer(int slot, int object) {
  const auto view = format_object(slot, object);
  if (!view) return std::nullopt;
  // Read without further checks, because format_object has just validated this header.
  const FormatHeader h = FormatHeader::read(format_image(slot));
  return FormatPlace{slot, false, static_cast<std::size_t>(h.part_start(3)) + view->offset};
}

std::optional<std::size_t> format_object_pointer(std::span<const std::uint8_t> image, int object) {
  const auto view = format_object(image, object);
  if (!view) return std::nullopt;
  return static_cast<std::size_t>(FormatHeader::read(image).part_start(3)) + view->offset;
}

int find_format_object(int slot, std::string_view name) { return find_in(live_table(slot), cached_part3(slot), name); }
int find_format_object(std::span<const std::uint8_t> image, std::string_view name) {
  return find_in(format_part(image, 2), format_part(image, 3), name);
}

// The span must begin at an object and may run on beyond it; the result is the object's own
// length.
std::size_t object_size_at(std::span<const std::uint8_t> object) {
  if (object.empty()) bad_pointer();
  const std::size_t name_length = object[0];
  if (1 + name_length + 4 > object.size()) bad_pointer();
  const std::size_t size = kObjectOverhead + name_length + get16(object, 1 + name_length + 2);
  if (size > object.size()) bad_pointer();
  return size;
}

std::size_t format_object_size(int slot, int object) {
  const auto view = format_object(slot, object);
  return view ? view->bytes.size() : 0;
}

std::size_t format_object_size(std::span<const std::uint8_t> image, int object) {
  const auto view = format_object(image, object);
  return view ? view->bytes.size() : 0;
}

// On success the block is left locked, and the caller owes the unlock. An absent object answers
// null before the handle is touched.
std::uint8_t* copy_format_object(int slot, int object, support::Handle& handle) {
  const auto view = format_object(slot, object);
  if (!view) return nullptr;
  const std::size_t size = view->bytes.size();
  // Negative sizes ask the block functions to fail quietly: this copy answers null instead
  // of taking the fatal path.
  const auto quiet = -static_cast<std::int32_t>(size);
  // A valid block is reused, and one that is already large enough keeps its size; the copy may
  // then be shorter than the block.
  if (handle != 0 && platform::global_valid(handle)) {
    if (platform::global_size(handle) < size && support::realloc_handle(handle, quiet) == 0) {
      support::free_handle(handle, true);
      return nullptr;
    }
  } else {
    handle = support::alloc_handle(quiet);
    if (handle == 0) return nullptr;
  }
  std::uint8_t* p = support::lock_handle(handle);
  // Taken again: the format's bytes are not moved by global blocks, but nothing is assumed.
  const auto again = format_object(slot, object);
  std::memcpy(p, again->bytes.data(), size);
  return p;
}

// The size is four leading bytes, a length byte and the string: a length of 3 gives 8.
std::size_t tagged_string_size(std::span<const std::uint8_t> record) {
  if (record.size() < 5) bad_pointer();
  const std::size_t size = 5 + std::size_t{record[4]};
  if (size > record.size()) bad_pointer();
  return size;
}

// ---- Changing objects ----

int add_format_object(int slot, std::span<const std::uint8_t> name, std::uint16_t word, std::span<const std::uint8_t> data) {
  if (name.size() > kMaxObjectName || data.size() > kMaxObjectData) bad_pointer();
  check_slot(slot);
  const std::size_t size = kObjectOverhead + name.size() + data.size();
  // Offset 0 means absent, so an empty part 3 first gets one filler byte and its first object
  // lands at offset 1.
  if (checked_header(format_image(slot)).part_size[3] == 0) format_part_pointer(slot, 3, 0, 1);

  // 1: the object's bytes at the end of part 3.
  const FormatHeader h = checked_header(format_image(slot));
  // The old end of part 3 becomes the object's offset. The header was read after the filler byte
  // went in, so that byte is counted.
  const std::uint32_t offset = h.part_size[3];
  const std::span<std::uint8_t> at = format_part_pointer(slot, 3, offset, static_cast<std::int32_t>(size)).bytes();
  at[0] = static_cast<std::uint8_t>(name.size());
  std::copy(name.begin(), name.end(), at.begin() + 1);
  put16(at, 1 + name.size(), word);
  put16(at, 3 + name.size(), static_cast<std::uint16_t>(data.size()));
  std::copy(data.begin(), data.end(), at.begin() + static_cast<std::ptrdiff_t>(kObjectOverhead + name.size()));

  // 2: a new entry at the end of the table (a damaged part 2 of a size that is not a multiple
  // of 4 keeps its odd bytes behind the entry).
  const std::size_t number = h.part_size[2] / 4;
  // A part 2 of 12 bytes gives number 3 and an insertion at 12. The new entry is zero in image and
  // copy, so the object reads as absent until its offset is stored.
  format_part_pointer(slot, 2, static_cast<std::uint32_t>(4 * number), 4);

  // 3: the offset, in the live copy.
  put32(format_part_pointer(slot, kPart2Copy, 0, 0).bytes(), 4 * number, offset);
  return static_cast<int>(number);
}

int add_format_object(int slot, std::string_view name, std::uint16_t word, std::span<const std::uint8_t> data) {
  return add_format_object(slot, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()),
                           word, data);
}

// Here at counts within the object's data, not within the part. The data length and the offsets of
// objects stored behind it are corrected along with the bytes.
FormatPlace resize_format_object(int slot, int object, std::uint32_t at, std::int32_t change) {
  const auto view = format_object(slot, object);
  if (!view) bad_pointer();
  const std::uint64_t length = view->data.size();
  if (at > length) bad_pointer();
  const std::int64_t d = change;
  if (d < 0 && std::uint64_t{at} + static_cast<std::uint64_t>(-d) > length) bad_pointer();
  if (d > 0 && length + static_cast<std::uint64_t>(d) > kMaxObjectData) bad_pointer();
  // Offset and name length are copied out now because the view points into the image, which the
  // resize may reallocate.
  const std::uint32_t offset = view->offset;
  const std::size_t name_length = view->name.size();
  // For an object at 20 with a 4-byte name, data byte 6 lies at 20 + 5 + 4 + 6 = 35 in part 3.
  const std::uint64_t place = std::uint64_t{offset} + kObjectOverhead + name_length + at;
  const FormatPlace p = format_part_pointer(slot, 3, static_cast<std::uint32_t>(place), change);
  if (change == 0) return p;
  const std::span<std::uint8_t> part3 = format_part(format_image(slot), 3);
  // The length field sits behind the length byte, the name and the word: at 27 for an object at 20
  // with a 4-byte name.
  put16(part3, offset + 3 + name_length, static_cast<std::uint16_t>(static_cast<std::int64_t>(length) + d));
  shift_offsets(slot, object, offset, d, false);
  return p;
}

void set_format_object_word(int slot, int object, std::uint16_t word) {
  const auto view = format_object(slot, object);
  if (!view) bad_pointer();
  const std::span<std::uint8_t> part3 = format_part(format_image(slot), 3);
  // Overwrites two bytes in place, so no offsets change and nothing moves.
  put16(part3, view->offset + 1 + view->name.size(), word);
}

// The table keeps its length and the entry becomes 0, so the other objects keep their numbers.
// Removing an absent object does nothing.
void remove_format_object(int slot, int object) {
  const auto view = format_object(slot, object);
  if (!view) return;
  // Both values are taken before the removal, after which the view would show other bytes.
  const std::uint32_t offset = view->offset;
  const auto size = static_cast<std::int32_t>(view->bytes.size());
  format_part_pointer(slot, 3, offset, -size);
  shift_offsets(slot, object, offset, -std::int64_t{size}, true);
}

}  // namespace z5::appfile
