#include "core/datafile/record_chunks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <unordered_set>
#include <vector>

#include "core/datafile/connections.h"
#include "core/datafile/free_blocks.h"
#include "core/datafile/header_block.h"
#include "core/datafile/record_chains.h"
#include "core/support/dos_files.h"
#include "resources/text_names.h"

namespace z5::datafile {
namespace {

constexpr int kBlock = support::kBlockSize;
constexpr int kClearOperation = 9;
constexpr int kNotThere = 1;

using Image = std::array<std::uint8_t, kBlock>;

struct ChunkState {
  // Our own pin counts per cache buffer: the cache's pinned mark is a flag, and one block may
  // be held twice (a chain can pass through the same block more than once).
  std::vector<int> pins;
};

ChunkState& state() {
  static ChunkState s;
  return s;
}

// The count of a cache buffer, grown with the cache.
int& pin_count(int buffer) {
  auto& pins = state().pins;
  if (pins.size() < static_cast<std::size_t>(buffer)) pins.resize(static_cast<std::size_t>(buffer), 0);
  return pins[static_cast<std::size_t>(buffer - 1)];
}

bool multi_user() { return support::dos_multi_user_mode(); }

// Record blocks move in partial mode in multi-user mode, so the lock bytes are left alone.
int record_slot(std::uint16_t segment) {
  return multi_user() ? segment + support::kPartialSlotBase : segment;
}

bool same_block(const DataLocation& a, const DataLocation& b) {
  return a.segment == b.segment && a.block == b.block;
}

DataLocation block_of(const DataLocation& at) { return DataLocation{0, at.segment, at.block}; }

std::uint64_t chunk_key(const DataLocation& at) {
  return (std::uint64_t{at.segment} << 48) | (std::uint64_t{at.block} << 16) | at.offset;
}

// A block of the data file held in the cache and pinned while held. In multi-user mode
// unpinning writes a dirty buffer back (other workstations read record blocks straight from the
// file); while a fatal error unwinds, a second failure there must not end the program. With one
// user the block stays dirty in the cache until the change commits or the buffer is reused:
// a record block takes several records in turn, and was written again for each.
class HeldBlock {
 public:
  HeldBlock() = default;
  explicit HeldBlock(const DataLocation& at) { hold(at); }
  HeldBlock(const HeldBlock&) = delete;
  HeldBlock& operator=(const HeldBlock&) = delete;
  // A failed write-back at the end of a scope is the fatal error it is, not the end of the
  // program.
  ~HeldBlock() noexcept(false) { drop(); }

  void hold(const DataLocation& at) {
    drop();
    at_ = block_of(at);
    bytes_ = support::get_block(record_slot(at.segment), static_cast<std::int32_t>(at.block), buffer_);
    if (pin_count(buffer_)++ == 0) support::pin_block(buffer_);
    held_ = true;
  }
  void drop() {
    if (!held_) return;
    held_ = false;
    if (--pin_count(buffer_) > 0) return;
    if (!multi_user()) {
      support::unpin_block_kept_dirty(buffer_);
    } else if (std::uncaught_exceptions() > 0) {
      try {
        support::unpin_block(buffer_);
      } catch (...) {
      }
    } else {
      support::unpin_block(buffer_);
    }
  }
  void dirty() { support::mark_block_dirty(buffer_); }

  bool held() const { return held_; }
  support::BlockSpan bytes() { return bytes_; }
  int buffer() const { return buffer_; }
  const DataLocation& at() const { return at_; }

 private:
  DataLocation at_;
  support::BlockSpan bytes_{static_cast<std::uint8_t*>(nullptr), support::kBlockSize};
  int buffer_ = 0;
  bool held_ = false;
};

int used_of(std::span<const std::uint8_t> b) { return b[0] * 2; }
int count_of(std::span<const std::uint8_t> b) { return b[1]; }

// Byte offsets of slots 0 to count − 1, and the used end at [count]; false when the slot sizes
// do not tile bytes 2 up to the used length exactly.
bool slot_offsets(std::span<const std::uint8_t> b, int used, int count, std::array<int, kMaxChunkSlots + 1>& at) {
  int pos = 2;
  for (int n = 0; n < count; ++n) {
    at[static_cast<std::size_t>(n)] = pos;
    if (pos + 2 > used) return false;
    const int size = b[static_cast<std::size_t>(pos)] * 2;
    if (size < 2 || pos + size > used) return false;
    pos += size;
  }
  at[static_cast<std::size_t>(count)] = pos;
  return pos == used;
}

bool header_sound(std::span<const std::uint8_t> b, bool strict, int& used, int& count) {
  used = used_of(b);
  count = count_of(b);
  if (b[kOwnerByte] != kOwnerRecordBlock) return false;
  if (used < 2 || count > kMaxChunkSlots || used + count > kBlock) return false;
  if (strict && used > kListedUsedLimit) return false;
  std::array<int, kMaxChunkSlots + 1> at{};
  return slot_offsets(b, used, count, at);
}

bool is_listed_class(int cls) { return cls >= 1 && cls <= kClassCount; }

std::size_t head_offset(int cls) { return static_cast<std::size_t>(4 * (cls - 1)); }

void set_class_head(int cls, const DataLocation& at) {
  store_data_pointer(data_file_header().class_heads, head_offset(cls), block_of(at));
  set_header_changed(true);
}

// A neighbour in the list of `cls` that may be written: a handed-out record block, other than
// `self`, strictly sound and of that class. Holds it in `out` when so.
bool hold_list_member(const DataLocation& at, const DataLocation& self, int cls, HeldBlock& out) {
  if (at.empty() || same_block(at, self) || !is_handed_out_block(data_file_header(), block_of(at))) return false;
  out.hold(at);
  int used = 0;
  int count = 0;
  if (!header_sound(out.bytes(), true, used, count) || block_class(used, count) != cls) {
    out.drop();
    return false;
  }
  return true;
}

DataLocation link_of(std::span<const std::uint8_t> b, std::size_t at) { return block_of(load_data_pointer(b, at)); }

// A partial-mode write moves only the used part, so the bytes a block stopped using would stay
// on disk as they were. They are cleared there directly, after the block itself has gone out
// with its new used length, so the disk never shows the old length over cleared bytes. They
// all lie below the old used end, and so below the lock byte of any slot the block had.
void clear_dropped_bytes_on_disk(HeldBlock& w, int new_used, int old_used) {
  if (!multi_user()) return;
  support::write_back_block(w.buffer());
  const std::array<std::uint8_t, kBlock> zeros{};
  write_segment_bytes(w.at().segment, w.at().block, static_cast<std::size_t>(new_used),
                      std::span<const std::uint8_t>(zeros).first(static_cast<std::size_t>(old_used - new_used)));
}

// Stores bytes 0-1, clears what the block no longer uses and moves it to its new class. The
// block must already be off its old list when the class changed.
void finish_reclass(HeldBlock& w, int old_used, int old_count, int new_used, int new_count) {
  auto b = w.bytes();
  b[0] = static_cast<std::uint8_t>(new_used / 2);
  b[1] = static_cast<std::uint8_t>(new_count);
  if (new_used < old_used) std::fill(b.begin() + new_used, b.begin() + old_used, std::uint8_t{0});
  w.dirty();
  const int old_class = block_class(old_used, old_count);
  const int new_class = block_class(new_used, new_count);
  if (new_class != kReleasedClass && new_used < old_used) clear_dropped_bytes_on_disk(w, new_used, old_used);
  if (old_class == new_class) return;
  if (is_listed_class(new_class)) {
    add_to_class_list(b, w.at(), new_class);
  } else if (new_class == kReleasedClass) {
    const DataLocation at = w.at();
    w.drop();
    release_data_block(at.segment, static_cast<std::int32_t>(at.block));
    DataFileHeader& h = data_file_header();
    if (h.record_block_count > 0) --h.record_block_count;
    set_header_changed(true);
  }
}

// Puts the new bytes of a block in place. The block leaves its list before any byte moves, so
// its links are read while they are still the links.
void commit(HeldBlock& w, const Image& image, int new_used, int new_count) {
  auto b = w.bytes();
  const int old_used = used_of(b);
  const int old_count = count_of(b);
  const int old_class = block_class(old_used, old_count);
  if (old_class != block_class(new_used, new_count) && is_listed_class(old_class)) {
    remove_from_class_list(b, w.at(), old_class);
  }
  std::copy(image.begin() + 2, image.begin() + new_used, b.begin() + 2);
  finish_reclass(w, old_used, old_count, new_used, new_count);
}

// Resizes slot n of `img` (used length `used`) to `new_size`, moving the bytes behind it;
// returns the new used length. The caller has checked the room.
int resize_slot(Image& img, int used, int slot_at, int old_size, int new_size) {
  const int tail = slot_at + old_size;
  std::memmove(img.data() + slot_at + new_size, img.data() + tail, static_cast<std::size_t>(used - tail));
  const int new_used = used + new_size - old_size;
  if (new_used < used) std::fill(img.begin() + new_used, img.begin() + used, std::uint8_t{0});
  img[static_cast<std::size_t>(slot_at)] = static_cast<std::uint8_t>(new_size / 2);
  return new_used;
}

// Copies `n` bytes of `data` from `from` into `dst`, zeros where the data has ended.
void copy_data(std::uint8_t* dst, std::span<const std::uint8_t> data, std::size_t from, std::size_t n) {
  const std::size_t have = from < data.size() ? std::min(n, data.size() - from) : 0;
  if (have > 0) std::memcpy(dst, data.data() + from, have);
  std::memset(dst + have, 0, n - have);
}

// One chunk found by its location and checked.
struct Chunk {
  HeldBlock block;
  int slot = 0;
  int at = 0;    // byte offset in the block
  int size = 0;
  std::uint8_t flags = 0;
  int used = 0;
  int count = 0;

  bool last() const { return (flags & kChunkLast) != 0; }
  int header() const { return last() ? 2 : 6; }
};

enum class FirstRule { must_be_first, must_not_be_first };

// Finds the chunk at `loc` of the file in `file_slot`; false when it is not there: the block
// fails validation, the slot lies beyond it, or the chunk belongs elsewhere.
bool find_chunk(const DataLocation& loc, int file_slot, FirstRule rule, Chunk& c) {
  if (loc.empty() || !is_handed_out_block(data_file_header(), block_of(loc))) return false;
  c.block.hold(loc);
  auto b = c.block.bytes();
  std::array<int, kMaxChunkSlots + 1> at{};
  if (!header_sound(b, false, c.used, c.count) || !slot_offsets(b, c.used, c.count, at)) return false;
  if (loc.offset >= c.count) return false;
  c.slot = loc.offset;
  c.at = at[static_cast<std::size_t>(c.slot)];
  c.size = b[static_cast<std::size_t>(c.at)] * 2;
  c.flags = b[static_cast<std::size_t>(c.at) + 1];
  if ((c.flags & kChunkSlotMask) != file_slot) return false;
  const bool first = (c.flags & kChunkFirst) != 0;
  if (first != (rule == FirstRule::must_be_first)) return false;
  return c.size >= c.header();
}

DataLocation continuation_of(Chunk& c) {
  DataLocation next = load_data_pointer(c.block.bytes(), static_cast<std::size_t>(c.at) + 2);
  return next;
}

// Guards a walk against a chain that runs in a circle (damage): a chunk met twice ends it.
class WalkGuard {
 public:
  bool first_visit(const DataLocation& at) {
    if (steps_++ == 0) {
      first_ = chunk_key(at);
      return true;
    }
    if (seen_.empty()) seen_.insert(first_);
    return seen_.insert(chunk_key(at)).second;
  }

 private:
  std::size_t steps_ = 0;
  std::uint64_t first_ = 0;
  std::unordered_set<std::uint64_t> seen_;
};

// Writes `target` into the continuation pointer of the chunk at `prev` (found again by its
// slot, since bytes may have moved in its block meanwhile).
void link_chunk(const DataLocation& prev, const DataLocation& target) {
  HeldBlock w(prev);
  auto b = w.bytes();
  std::array<int, kMaxChunkSlots + 1> at{};
  int used = 0;
  int count = 0;
  if (!header_sound(b, false, used, count) || !slot_offsets(b, used, count, at) || prev.offset >= count) return;
  store_data_pointer(b, static_cast<std::size_t>(at[prev.offset]) + 2, target);
  w.dirty();
}

// A new record block, cleared, owner 128, no slots. False when the data files are full.
bool new_record_block(HeldBlock& w) {
  // Allocation rereads the header in multi-user mode: what changed in the copy goes first.
  if (multi_user()) write_data_file_header();
  DataLocation at;
  if (!allocate_data_block(at)) return false;
  {
    // Full mode: the block must reach the disk whole (trailer and a cleared free-chain link);
    // a new block has no records whose lock bytes could be held.
    int buffer = 0;
    auto b = get_new_block(at, buffer);
    std::fill(b.begin(), b.end(), std::uint8_t{0});
    b[0] = 1;
    b[kOwnerByte] = kOwnerRecordBlock;
    support::mark_block_dirty(buffer);
    if (multi_user()) support::write_back_block(buffer);
  }
  DataFileHeader& h = data_file_header();
  ++h.record_block_count;
  set_header_changed(true);
  w.hold(at);
  return true;
}

// A block to take a last chunk of `size` bytes (data `size` − 2): the head of the first class
// list from the chunk's own class up that has room. Heads that fail the checks empty their
// lists.
bool fitting_head(int size, HeldBlock& w) {
  for (int cls = (size - 2 + 33) / 32; cls <= kClassCount; ++cls) {
    const DataLocation head = class_list_head(cls);
    if (head.empty()) continue;
    if (!hold_list_member(head, DataLocation{}, cls, w)) {
      set_class_head(cls, DataLocation{});
      continue;
    }
    const auto b = w.bytes();
    if (size + used_of(b) + count_of(b) + 1 <= kBlock && count_of(b) < kMaxChunkSlots) return true;
    w.drop();
  }
  return false;
}

// Places one chunk: its flags (file slot included) and `payload` (continuation and data). The
// location of the new chunk goes to `out`. False when no block can be had.
bool place_chunk(std::uint8_t flags, std::span<const std::uint8_t> payload, DataLocation& out) {
  const int size = static_cast<int>(payload.size()) + 2;
  HeldBlock w;
  const bool last = (flags & kChunkLast) != 0;
  if (!(last && fitting_head(size, w)) && !new_record_block(w)) return false;
  auto b = w.bytes();
  const int used = used_of(b);
  const int count = count_of(b);
  std::array<int, kMaxChunkSlots + 1> at{};
  slot_offsets(b, used, count, at);
  Image img{};
  std::copy(b.begin(), b.end(), img.begin());
  int slot = count;
  for (int n = 0; n < count; ++n) {
    const auto p = static_cast<std::size_t>(at[static_cast<std::size_t>(n)]);
    if (img[p] == 1 && img[p + 1] == kEmptySlotFlags) {
      slot = n;
      break;
    }
  }
  int new_used = 0;
  int new_count = count;
  int chunk_at = 0;
  if (slot < count) {
    chunk_at = at[static_cast<std::size_t>(slot)];
    new_used = resize_slot(img, used, chunk_at, 2, size);
  } else {
    chunk_at = used;
    new_used = used + size;
    new_count = count + 1;
  }
  img[static_cast<std::size_t>(chunk_at)] = static_cast<std::uint8_t>(size / 2);
  img[static_cast<std::size_t>(chunk_at) + 1] = flags;
  std::copy(payload.begin(), payload.end(), img.begin() + chunk_at + 2);
  commit(w, img, new_used, new_count);
  out = DataLocation{static_cast<std::uint16_t>(slot), w.at().segment, w.at().block};
  return true;
}

// Frees the chain from `loc`; stops at the first chunk that does not match. 0 or 1.
int delete_chain(const DataLocation& start, int file_slot, FirstRule rule) {
  DataLocation loc = start;
  WalkGuard guard;
  bool first = true;
  while (!loc.empty()) {
    if (!guard.first_visit(loc)) return kNotThere;
    Chunk c;
    if (!find_chunk(loc, file_slot, first ? rule : FirstRule::must_not_be_first, c)) return kNotThere;
    const DataLocation next = c.last() ? DataLocation{} : continuation_of(c);
    Image img{};
    auto b = c.block.bytes();
    std::copy(b.begin(), b.end(), img.begin());
    int used = resize_slot(img, c.used, c.at, c.size, 2);
    img[static_cast<std::size_t>(c.at) + 1] = kEmptySlotFlags;
    // The run of empty slots at the end goes.
    std::array<int, kMaxChunkSlots + 1> at{};
    slot_offsets(img, used, c.count, at);
    int count = c.count;
    while (count > 0) {
      const auto p = static_cast<std::size_t>(at[static_cast<std::size_t>(count - 1)]);
      if (img[p] != 1 || img[p + 1] != kEmptySlotFlags) break;
      --count;
      used = at[static_cast<std::size_t>(count)];
    }
    std::fill(img.begin() + used, img.begin() + c.used, std::uint8_t{0});
    commit(c.block, img, used, count);
    loc = next;
    first = false;
  }
  return 0;
}

int read_chain(int file_slot, FileControlBlock& cb, const DataLocation& start) {
  DataLocation loc = start;
  WalkGuard guard;
  std::uint32_t total = 0;
  bool first = true;
  int result = 0;
  while (!loc.empty()) {
    Chunk c;
    if (!guard.first_visit(loc) ||
        !find_chunk(loc, file_slot, first ? FirstRule::must_be_first : FirstRule::must_not_be_first, c)) {
      result = kNotThere;
      break;
    }
    const auto len = static_cast<std::uint32_t>(c.size - c.header());
    if (total + len > cb.capacity) resize_record_buffer(cb, total + len + 100);
    auto b = c.block.bytes();
    std::copy_n(b.begin() + c.at + c.header(), len, cb.record().begin() + total);
    total += len;
    loc = c.last() ? DataLocation{} : continuation_of(c);
    first = false;
  }
  cb.record_length = total;
  return result;
}

// Rewrites the chain from `start` with `data` (even length). See the header for the rules.
int rewrite_chain(int file_slot, std::span<const std::uint8_t> data, const DataLocation& start) {
  const std::size_t length = data.size();
  std::size_t placed = 0;
  DataLocation loc = start;
  WalkGuard guard;
  bool first = true;
  for (;;) {
    Chunk c;
    if (!guard.first_visit(loc) ||
        !find_chunk(loc, file_slot, first ? FirstRule::must_be_first : FirstRule::must_not_be_first, c)) {
      return kNotThere;
    }
    first = false;
    const int rest = static_cast<int>(std::max<std::size_t>(length - placed, kShortestChunkData));
    auto b = c.block.bytes();
    if (c.size - 2 >= rest) {
      // The chunk can take all the rest as the last one; what followed it is freed.
      const DataLocation next = c.last() ? DataLocation{} : continuation_of(c);
      Image img{};
      std::copy(b.begin(), b.end(), img.begin());
      const int used = resize_slot(img, c.used, c.at, c.size, rest + 2);
      img[static_cast<std::size_t>(c.at) + 1] = static_cast<std::uint8_t>(c.flags | kChunkLast);
      copy_data(img.data() + c.at + 2, data, placed, static_cast<std::size_t>(rest));
      commit(c.block, img, used, c.count);
      c.block.drop();
      if (!next.empty()) delete_chain(next, file_slot, FirstRule::must_not_be_first);
      return 0;
    }
    if (!c.last()) {
      // A middle chunk keeps its size and its continuation.
      const auto take = static_cast<std::size_t>(c.size - 6);
      copy_data(b.data() + c.at + 6, data, placed, take);
      c.block.dirty();
      placed += take;
      loc = continuation_of(c);
      continue;
    }
    // The last chunk is too small: it grows into the free room of its block, and when that is
    // not enough it becomes a middle chunk and the rest goes into a new chain behind it.
    const int missing = rest + 2 - c.size;
    const int room = (kBlock - c.used - c.count) & ~1;
    const int size = c.size + std::min(missing, room);
    Image img{};
    std::copy(b.begin(), b.end(), img.begin());
    const int used = resize_slot(img, c.used, c.at, c.size, size);
    if (size - 2 >= rest) {
      copy_data(img.data() + c.at + 2, data, placed, static_cast<std::size_t>(rest));
      commit(c.block, img, used, c.count);
      return 0;
    }
    const auto take = static_cast<std::size_t>(size - 6);
    img[static_cast<std::size_t>(c.at) + 1] = static_cast<std::uint8_t>(c.flags & ~kChunkLast);
    store_data_pointer(img, static_cast<std::size_t>(c.at) + 2, DataLocation{});
    copy_data(img.data() + c.at + 6, data, placed, take);
    commit(c.block, img, used, c.count);
    c.block.drop();
    DataLocation next;
    const int r = write_record_chunks(file_slot, data.subspan(placed + take), false, next);
    if (r != 0) {
      // No room for the rest: the chunk becomes the last again, holding what it can, so the
      // chain stays whole (the record cut short) for the fatal path that follows.
      HeldBlock w(loc);
      std::array<int, kMaxChunkSlots + 1> at{};
      int u = 0;
      int n = 0;
      auto wb = w.bytes();
      if (header_sound(wb, false, u, n) && slot_offsets(wb, u, n, at) && loc.offset < n) {
        const int p = at[loc.offset];
        wb[static_cast<std::size_t>(p) + 1] = static_cast<std::uint8_t>(wb[static_cast<std::size_t>(p) + 1] | kChunkLast);
        copy_data(wb.data() + p + 2, data, placed, static_cast<std::size_t>(size - 2));
        w.dirty();
      }
      return r;
    }
    link_chunk(loc, next);
    return 0;
  }
}

}  // namespace

int block_class(int used, int count) {
  if (count <= 0) return kReleasedClass;
  if (count >= kMaxChunkSlots) return 0;
  const int room = kBlock - used - count;
  return room < 0 ? 0 : room / 32;
}

bool validate_record_block_bytes(std::span<const std::uint8_t> block, bool strict, int& used, int& count) {
  return block.size() == static_cast<std::size_t>(kBlock) && header_sound(block, strict, used, count);
}

bool validate_record_block(const DataLocation& at, bool strict, int& used, int& count) {
  used = 0;
  count = 0;
  if (at.empty() || !is_handed_out_block(data_file_header(), block_of(at))) return false;
  HeldBlock w(at);
  return header_sound(w.bytes(), strict, used, count);
}

DataLocation class_list_head(int cls) {
  if (!is_listed_class(cls)) return {};
  return block_of(load_data_pointer(data_file_header().class_heads, head_offset(cls)));
}

void add_to_class_list(support::BlockSpan block, const DataLocation& at, int cls) {
  if (!is_listed_class(cls)) return;
  const DataLocation self = block_of(at);
  HeldBlock old;
  const bool linked = hold_list_member(class_list_head(cls), self, cls, old);
  store_data_pointer(block, kRecordBlockNext, linked ? old.at() : DataLocation{});
  store_data_pointer(block, kRecordBlockPrevious, DataLocation{});
  if (linked) {
    store_data_pointer(old.bytes(), kRecordBlockPrevious, self);
    old.dirty();
  }
  set_class_head(cls, self);
}

void remove_from_class_list(support::BlockSpan block, const DataLocation& at, int cls) {
  if (!is_listed_class(cls)) return;
  const DataLocation self = block_of(at);
  const DataLocation next = link_of(block, kRecordBlockNext);
  const DataLocation previous = link_of(block, kRecordBlockPrevious);
  HeldBlock n;
  // The next block is written only when it names this block back.
  const bool next_ok =
      hold_list_member(next, self, cls, n) && same_block(link_of(n.bytes(), kRecordBlockPrevious), self);
  if (!next_ok) n.drop();
  if (same_block(class_list_head(cls), self)) {
    set_class_head(cls, next_ok ? next : DataLocation{});
    if (next_ok) {
      store_data_pointer(n.bytes(), kRecordBlockPrevious, DataLocation{});
      n.dirty();
    }
  } else {
    HeldBlock p;
    if (hold_list_member(previous, self, cls, p) && same_block(link_of(p.bytes(), kRecordBlockNext), self)) {
      store_data_pointer(p.bytes(), kRecordBlockNext, next_ok ? next : DataLocation{});
      p.dirty();
      if (next_ok) {
        store_data_pointer(n.bytes(), kRecordBlockPrevious, previous);
        n.dirty();
      }
    }
    // Otherwise no list reaches this block; nothing of a list is changed.
  }
  store_data_pointer(block, kRecordBlockNext, DataLocation{});
  store_data_pointer(block, kRecordBlockPrevious, DataLocation{});
}

void reclass_record_block(support::BlockSpan block, int buffer, const DataLocation& at, int old_used, int old_count,
                          int new_used, int new_count) {
  HeldBlock w(at);
  (void)block;
  (void)buffer;
  const int old_class = block_class(old_used, old_count);
  if (old_class != block_class(new_used, new_count) && is_listed_class(old_class)) {
    remove_from_class_list(w.bytes(), w.at(), old_class);
  }
  finish_reclass(w, old_used, old_count, new_used, new_count);
}

int write_record_chunks(int slot, std::span<const std::uint8_t> data, bool first, DataLocation& out) {
  out = DataLocation{};
  std::size_t pos = 0;
  DataLocation head;
  DataLocation previous;
  std::array<std::uint8_t, kFullChunkSize> payload{};
  for (;;) {
    const std::size_t remaining = data.size() - std::min(pos, data.size());
    const bool last = remaining <= kLongestLastChunkData;
    auto flags = static_cast<std::uint8_t>((last ? kChunkLast : 0) | (slot & kChunkSlotMask));
    if (first && head.empty()) flags |= kChunkFirst;
    std::size_t take = 0;
    std::span<std::uint8_t> bytes;
    if (last) {
      take = remaining;
      const std::size_t n = std::max<std::size_t>(round_up_even(static_cast<std::uint32_t>(remaining)), kShortestChunkData);
      bytes = std::span<std::uint8_t>(payload).first(n);
      copy_data(bytes.data(), data, pos, n);
    } else {
      // A middle chunk: an empty continuation for now, then 502 data bytes.
      take = kFullChunkData;
      bytes = std::span<std::uint8_t>(payload).first(kFullChunkSize - 2);
      std::fill_n(bytes.begin(), 4, std::uint8_t{0});
      copy_data(bytes.data() + 4, data, pos, take);
    }
    DataLocation at;
    if (!place_chunk(flags, bytes, at)) {
      if (!head.empty()) delete_chain(head, slot, first ? FirstRule::must_be_first : FirstRule::must_not_be_first);
      return texts::kTextDataFilesFull;
    }
    if (head.empty()) {
      head = at;
    } else {
      link_chunk(previous, at);
    }
    previous = at;
    pos += take;
    if (last) break;
  }
  out = head;
  return 0;
}

int record_chunks(int operation, int slot, FileControlBlock& cb, DataLocation& record) {
  if (operation != kChunksAppend && record.empty()) return kNotThere;
  // The current record, its length rounded up to even (never past the buffer).
  const auto current = [&cb] {
    if (cb.buffer.size() <= cb.key_area) return std::span<const std::uint8_t>{};
    const auto whole = cb.record();
    return std::span<const std::uint8_t>(whole).first(
        std::min<std::size_t>(round_up_even(cb.record_length), whole.size()));
  };
  switch (operation) {
    case kChunksRead:
      return read_chain(slot, cb, record);
    case kChunksRewrite:
      return rewrite_chain(slot, current(), record);
    case kChunksAppend:
      return write_record_chunks(slot, current(), true, record);
    case kChunksDelete:
      return delete_chain(record, slot, FirstRule::must_be_first);
    default:
      return kNotThere;
  }
}

void end_all_file_work() {
  const int main = main_file();
  if (main == 0) return;
  call_record_operation(kClearOperation, main, 0);
  for (int file = 1; file <= highest_file_number(); ++file) {
    if (file != main && connection_of(file) > 0) call_record_operation(kClearOperation, file, 0);
  }
}

void reset_record_chunks_state() { state() = ChunkState{}; }

}  // namespace z5::datafile
