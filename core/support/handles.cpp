/*
 * Wraps the platform's moveable global memory for the rest of the program and emulates an
 * expanded-memory (EMS) manager on top of ordinary vectors. Block requests pass through allocate
 * or reallocate, where a failure ends in a fatal error or a message box depending on the entry
 * point used. EMS requests run as lambdas through manager_call, which records the status byte, and
 * ems_error turns that byte into the program's own error number. Scratch buffers, EMS bookkeeping
 * and the saved message text share one static state object, with no locking between threads. The
 * remaining functions are plain byte, word and bit helpers without state.
 */
#include "core/support/handles.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/support/messages.h"
#include "core/support/texts.h"
#include "core/support/upcalls.h"
#include "resources/text_names.h"

namespace z5::support {
namespace {

// Used for new blocks and for resizing, so fresh blocks start as zeros.
constexpr std::uint16_t kBlockFlags = platform::GMEM_MOVEABLE | platform::GMEM_ZEROINIT;

// The emulated LIM manager: each handle owns its logical pages; the page frame is one
// 64 KB area whose physical pages hold copies of the logical pages mapped into them. A page
// leaves the frame (its bytes written back) when another page is mapped over it, so a
// logical page is only ever in one physical page at a time.
struct EmsManager {
  // While false, manager_call answers 0x80 without running the request.
  bool on = false;
  EmsEmulation config;
  // Keyed by handle number. Each value is that handle's list of logical pages, and each page is
  // kEmsPageSize bytes.
  std::map<std::uint16_t, std::vector<std::vector<std::uint8_t>>> allocations;
  // Sum of the page counts in allocations. manager_allocate and manager_free must keep the two in
  // step, because the free count is derived from this.
  std::uint16_t allocated_pages = 0;
  std::vector<std::uint8_t> frame = std::vector<std::uint8_t>(kEmsPhysicalPages * kEmsPageSize);
  struct Mapping {
    // handle and page mean something only while this is true.
    bool mapped = false;
    std::uint16_t handle = 0;
    std::uint16_t page = 0;
  };
  std::array<Mapping, kEmsPhysicalPages> mapping{};
  // A status to be answered once in place of the next manager call; empty otherwise.
  std::optional<std::uint8_t> injected;
};

// The owner is an identifier chosen by the caller. It is not cleared when the block is freed, so
// an owner match counts only together with a nonzero handle.
struct ScratchEntry {
  Handle handle = 0;
  std::uint16_t owner = 0;
};

struct HandlesState {
  std::string insufficient_memory_text;
  std::array<ScratchEntry, kScratchBufferCount> scratch{};
  std::uint8_t ems_status = 0;
  bool ems_present = false;
  std::uint16_t ems_table_handle = 0;
  // For each list, the number of handles in use at the front of its table; free_all_ems reads that
  // many entries.
  std::array<std::uint16_t, kEmsLists> ems_list_pages{};
  EmsManager ems;
};

// Built on first use, so other static initialisers may call in here safely of their order.
HandlesState& state() {
  static HandlesState s;
  return s;
}

// Widens to 64 bits before negating, because -2147483648 has no positive counterpart in 32 bits;
// it becomes 2147483648 here.
std::uint32_t magnitude(std::int32_t size) {
  return size < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(size)) : static_cast<std::uint32_t>(size);
}

// A request the heap itself cannot meet is a failure like any other.
Handle platform_alloc(std::uint16_t flags, std::uint32_t size) {
  try {
    return platform::global_alloc(flags, size);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

Handle platform_realloc(Handle h, std::uint32_t size) {
  try {
    return platform::global_realloc(h, size, kBlockFlags);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

// Relies on global_unlock returning nonzero while locks remain, so the loop ends once the lock
// count reaches zero. Pointers from earlier locks must not be used afterwards.
void unlock_completely(Handle h) {
  while (platform::global_unlock(h)) {
  }
}

// fatal calls fatal_error first; box only shows the insufficient-memory message and lets the
// caller carry on with 0.
enum class OnFailure { fatal, box };

Handle failed(std::int32_t size, OnFailure how) {
  // Only a positive size is reported. A caller passing -100 asks for 100 bytes but gets a silent 0
  // on failure, and so does a size of 0.
  if (size > 0) {
    // Should fatal_error return, the box is still shown and the caller receives 0.
    if (how == OnFailure::fatal) fatal_error(-1);
    show_insufficient_memory();
  }
  return 0;
}

Handle allocate(std::uint16_t extra_flags, std::int32_t size, OnFailure how) {
  Handle h = platform_alloc(static_cast<std::uint16_t>(kBlockFlags | extra_flags), magnitude(size));
  return h ? h : failed(size, how);
}

// Drops all locks first so the block is free to move, which means callers must lock again to get a
// valid address. The result is h itself, not the platform's return value: a moveable block keeps
// its handle when its memory moves.
Handle reallocate(Handle h, std::int32_t size, OnFailure how) {
  unlock_completely(h);
  return platform_realloc(h, magnitude(size)) ? h : failed(size, how);
}

void free_scratch(ScratchEntry& e) {
  if (e.handle) platform::global_free(e.handle);
  e.handle = 0;
}

// ---- The emulated expanded-memory manager: each call answers the manager's status ----

enum class EmsCall { other, allocate, map };

// Some statuses have a number of their own only for the call they belong to; elsewhere they fall
// through to the shifted form. For example 0x8A gives 810 from a map call, but 0x8A00 (35328) from
// any other. For an allocation 0x87 and 0x88 both give 88.
int ems_error(std::uint8_t status, EmsCall call) {
  switch (status) {
    case 0x00: return 0;
    case 0x80: return -1;
    case 0x81: return -2;
    case 0x83: if (call == EmsCall::map) return 83; break;
    case 0x85: if (call == EmsCall::allocate) return 85; break;
    case 0x87:
    case 0x88: if (call == EmsCall::allocate) return 88; break;
    case 0x89: if (call == EmsCall::allocate) return 89; break;
    case 0x8A: if (call == EmsCall::map) return 810; break;
    case 0x8B: if (call == EmsCall::map) return 811; break;
    default: break;
  }
  return status << 8;
}

// An injected status comes first, even when the emulation is off, and is used up by this one call.
// In that case work does not run, so variables it would have filled keep the values the caller
// gave them.
template <typename Work>
std::uint8_t manager_call(Work work) {
  auto& s = state();
  std::uint8_t status;
  if (s.ems.injected) {
    status = *s.ems.injected;
    s.ems.injected.reset();
  } else if (!s.ems.on) {
    status = 0x80;  // nobody answers the interrupt
  } else {
    status = work(s.ems);
  }
  s.ems_status = status;
  return status;
}

// Physical pages lie back to back in the frame, so page 2 starts at 2 * kEmsPageSize.
std::uint8_t* frame_page(EmsManager& m, int physical) {
  return m.frame.data() + static_cast<std::size_t>(physical) * kEmsPageSize;
}

// Takes the page out of physical page `physical`, its bytes back into the logical page.
void write_back(EmsManager& m, int physical) {
  auto& slot = m.mapping[static_cast<std::size_t>(physical)];
  // Nothing to save in an unmapped page, so callers need not check first.
  if (!slot.mapped) return;
  auto it = m.allocations.find(slot.handle);
  // The lookup guards the copy against a handle or page that no longer exists; the mapping is
  // cleared either way.
  if (it != m.allocations.end() && slot.page < it->second.size())
    std::memcpy(it->second[slot.page].data(), frame_page(m, physical), kEmsPageSize);
  slot = {};
}

// Checks run from the lasting refusal to the passing one: more pages than exist gives 0x87, more
// than are free now gives 0x88, and no handle left gives 0x85. Nothing changes unless all pass.
std::uint8_t manager_allocate(EmsManager& m, std::uint16_t count, std::uint16_t& handle) {
  if (count == 0) return 0x89;
  if (count > m.config.total_pages) return 0x87;
  if (count > m.config.total_pages - m.allocated_pages) return 0x88;
  if (m.allocations.size() >= m.config.handles) return 0x85;
  // Takes the lowest unused number, so freed numbers are handed out again. It starts at 1 because
  // 0 stands for no handle in ems_free.
  std::uint16_t h = 1;
  while (m.allocations.count(h)) ++h;
  m.allocations[h] = std::vector<std::vector<std::uint8_t>>(count, std::vector<std::uint8_t>(kEmsPageSize));
  m.allocated_pages = static_cast<std::uint16_t>(m.allocated_pages + count);
  handle = h;
  return 0;
}

// The handle is checked before anything else, so even an unmap request needs a live handle. A
// refused request leaves the frame and the mappings as they were.
std::uint8_t manager_map(EmsManager& m, int physical, std::uint16_t logical, std::uint16_t handle) {
  auto it = m.allocations.find(handle);
  if (it == m.allocations.end()) return 0x83;
  if (physical < 0 || physical >= kEmsPhysicalPages) return 0x8B;
  if (logical == kEmsUnmapPage) {
    write_back(m, physical);
    return 0;
  }
  if (logical >= it->second.size()) return 0x8A;
  // Both write-backs must come before the copy below. If the wanted page sits changed in physical
  // page 0 and is now mapped to 2, its bytes first return to the logical page; copying earlier
  // would put old contents into 2. Physical page 0 ends up unmapped.
  write_back(m, physical);
  for (int q = 0; q < kEmsPhysicalPages; ++q) {
    const auto& other = m.mapping[static_cast<std::size_t>(q)];
    if (other.mapped && other.handle == handle && other.page == logical) write_back(m, q);
  }
  std::memcpy(frame_page(m, physical), it->second[logical].data(), kEmsPageSize);
  m.mapping[static_cast<std::size_t>(physical)] = {true, handle, logical};
  return 0;
}

std::uint8_t manager_free(EmsManager& m, std::uint16_t handle) {
  auto it = m.allocations.find(handle);
  if (it == m.allocations.end()) return 0x83;
  // Mappings are dropped without writing back, since the logical pages are about to go. The bytes
  // in the frame itself stay as they are.
  for (auto& slot : m.mapping)
    if (slot.mapped && slot.handle == handle) slot = {};
  // Has to precede the erase, which invalidates the iterator that supplies the page count.
  m.allocated_pages = static_cast<std::uint16_t>(m.allocated_pages - it->second.size());
  m.allocations.erase(it);
  return 0;
}

}  // namespace

// ---- Handles ----

Handle alloc_handle(std::int32_t size) { return allocate(0, size, OnFailure::fatal); }

// extra_flags are added to the moveable and zero-filled flags and cannot take those away.
Handle alloc_handle_checked(std::uint16_t extra_flags, std::int32_t size) {
  return allocate(extra_flags, size, OnFailure::box);
}

Handle realloc_handle(Handle h, std::int32_t size) { return reallocate(h, size, OnFailure::fatal); }

Handle realloc_handle_checked(Handle h, std::int32_t size) { return reallocate(h, size, OnFailure::box); }

// With free_block the block goes and h becomes 0, so a second call does nothing. Without it the
// block and h stay, and only the locks are released.
void free_handle(Handle& h, bool free_block) {
  if (h == 0) return;
  if (free_block) {
    platform::global_free(h);
    h = 0;
  } else {
    unlock_completely(h);
  }
}

std::uint8_t* lock_handle(Handle h) { return platform::global_lock(h); }

void unlock_handle(Handle h) { platform::global_unlock(h); }

void load_insufficient_memory_text() {
  copy_resource_text(texts::kTextInsufficientMemory, state().insufficient_memory_text);
}

void show_insufficient_memory() {
  // The text is fetched here only if load_insufficient_memory_text has not already stored it.
  auto& s = state();
  if (s.insufficient_memory_text.empty()) load_insufficient_memory_text();
  // The box shows the buffer; whatever message a caller was building there survives.
  std::string saved = resource_text_buffer();
  string_to_text_buffer(s.insufficient_memory_text);
  warning_box(0);
  resource_text_buffer() = std::move(saved);
}

// ---- Scratch buffers ----

std::uint8_t* scratch_buffer(int buffer, std::uint16_t owner, std::int32_t size) {
  // Buffers are numbered from 1, so buffer 1 is scratch entry 0.
  if (buffer < 1 || buffer > kScratchBufferCount) return nullptr;
  ScratchEntry& e = state().scratch[static_cast<std::size_t>(buffer - 1)];
  // A handle that has become invalid is merely forgotten, while a discarded one still exists and
  // must be freed. After this, a nonzero handle refers to usable memory.
  if (e.handle && (!platform::global_valid(e.handle) || platform::global_discarded(e.handle))) {
    if (platform::global_valid(e.handle)) platform::global_free(e.handle);
    e.handle = 0;
  }
  // Owner 0 is a request to free the buffer, whoever owns it.
  if (owner == 0) {
    free_scratch(e);
    return nullptr;
  }
  std::uint32_t n = magnitude(size);
  // Size 0 asks for the existing block without resizing it: the owner gets its address with one
  // more lock, anybody else gets nullptr and changes nothing.
  if (n == 0) return owner == e.owner && e.handle ? platform::global_lock(e.handle) : nullptr;
  // The same owner resizes its block; a different owner loses the old contents and starts with a
  // zero-filled block. If resizing fails the old block is freed too, so nullptr means the buffer
  // is gone. No message is shown in either case.
  if (owner == e.owner && e.handle) {
    unlock_completely(e.handle);
    if (!platform_realloc(e.handle, n)) free_scratch(e);
  } else {
    free_scratch(e);
    e.handle = platform_alloc(kBlockFlags, n);
  }
  e.owner = owner;
  return e.handle ? platform::global_lock(e.handle) : nullptr;
}

// keep leaves the block and its owner in place, so the owner can get it back later with size 0;
// otherwise the memory is freed.
void release_scratch_buffer(int buffer, bool keep) {
  if (buffer < 1 || buffer > kScratchBufferCount) return;
  ScratchEntry& e = state().scratch[static_cast<std::size_t>(buffer - 1)];
  if (!e.handle) return;
  if (keep)
    unlock_completely(e.handle);
  else
    free_scratch(e);
}

Handle scratch_buffer_handle(int buffer) {
  if (buffer < 1 || buffer > kScratchBufferCount) return 0;
  return state().scratch[static_cast<std::size_t>(buffer - 1)].handle;
}

std::uint16_t scratch_buffer_owner(int buffer) {
  if (buffer < 1 || buffer > kScratchBufferCount) return 0;
  return state().scratch[static_cast<std::size_t>(buffer - 1)].owner;
}

// ---- Large blocks and byte moves ----

std::uint8_t* add_huge_offset(std::uint8_t* address, std::int32_t offset) { return address + offset; }

const std::uint8_t* add_huge_offset(const std::uint8_t* address, std::int32_t offset) { return address + offset; }

// Source and destination may overlap, as memmove copies correctly in both directions. A zero or
// negative count does nothing.
void move_huge(const std::uint8_t* source, std::uint8_t* destination, std::int32_t count) {
  if (count <= 0 || source == destination) return;
  std::memmove(destination, source, static_cast<std::size_t>(count));
}

void move_huge_2(const std::uint8_t* source, std::uint8_t* destination, std::int32_t count) {
  move_huge(source, destination, count);
}

void fill_huge(std::uint8_t* address, std::int32_t count, std::uint8_t byte) {
  if (count > 0) std::memset(address, byte, static_cast<std::size_t>(count));
}

std::uint8_t get_huge_byte(const std::uint8_t* address, std::int32_t offset) { return address[offset]; }

void put_huge_byte(std::uint8_t* address, std::int32_t offset, std::uint8_t byte) { address[offset] = byte; }

void move_bytes(const std::uint8_t* source, std::uint8_t* destination, std::uint16_t count) {
  if (count > 0 && source != destination) std::memmove(destination, source, count);
}

void move_bytes_2(const std::uint8_t* source, std::uint8_t* destination, std::uint16_t count) {
  move_bytes(source, destination, count);
}

void fill_bytes(std::uint8_t* address, std::uint16_t count, std::uint8_t byte) {
  if (count > 0) std::memset(address, byte, count);
}

// count is in words, not bytes: 3 swaps six bytes, turning 01 02 03 04 05 06 into 02 01 04 03 06
// 05.
void swap_word_bytes(std::uint8_t* address, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) std::swap(address[2 * i], address[2 * i + 1]);
}

// ---- Big-endian stores ----

void put_word_big_endian(std::uint16_t value, std::uint8_t* address) {
  address[0] = static_cast<std::uint8_t>(value >> 8);
  address[1] = static_cast<std::uint8_t>(value);
}

void put_word_big_endian_2(std::uint16_t value, std::uint8_t* address) { put_word_big_endian(value, address); }

// The most significant byte goes first whatever the host's byte order: 0x12345678 is stored as 12
// 34 56 78.
void put_long_big_endian(std::uint32_t value, std::uint8_t* address) {
  address[0] = static_cast<std::uint8_t>(value >> 24);
  address[1] = static_cast<std::uint8_t>(value >> 16);
  address[2] = static_cast<std::uint8_t>(value >> 8);
  address[3] = static_cast<std::uint8_t>(value);
}

void put_long_big_endian_2(std::uint32_t value, std::uint8_t* address) { put_long_big_endian(value, address); }

std::uint16_t get_word_big_endian(const std::uint8_t* address) {
  return static_cast<std::uint16_t>((address[0] << 8) | address[1]);
}

// The bytes are widened to unsigned before shifting, because a top byte of 0x80 or more shifted by
// 24 would run into the sign bit of an int.
std::uint32_t get_long_big_endian(const std::uint8_t* address) {
  return (static_cast<std::uint32_t>(address[0]) << 24) | (static_cast<std::uint32_t>(address[1]) << 16) |
         (static_cast<std::uint32_t>(address[2]) << 8) | address[3];
}

// ---- Bit fields ----

std::uint16_t get_bits(std::uint16_t word, int shift, std::uint16_t mask) {
  if (shift < 0 || shift > 15) return 0;
  return static_cast<std::uint16_t>((word >> shift) & mask);
}

// Clears the field, then ORs the value in: 0xABCD with shift 4, mask 0xF and value 5 becomes
// 0xAB5D. The value has to fit the mask, since only the masked bits are cleared. Bits shifted past
// bit 15 are cut off by the final cast.
void set_bits(std::uint16_t& word, int shift, std::uint16_t mask, std::uint16_t value) {
  if (shift < 0 || shift > 15) return;
  std::uint32_t w = word;
  w &= ~(static_cast<std::uint32_t>(mask) << shift);
  w |= static_cast<std::uint32_t>(value) << shift;
  word = static_cast<std::uint16_t>(w);
}

// Bit 0 is the lowest bit of word 0, so index 37 means word 2, shift 5. A field is read from that
// one word and does not continue into the next. Indexes outside the span give 0.
std::uint16_t get_packed_bits(std::span<const std::uint16_t> words, std::int32_t bit_index, std::uint16_t mask) {
  if (bit_index < 0 || static_cast<std::size_t>(bit_index / 16) >= words.size()) return 0;
  return get_bits(words[static_cast<std::size_t>(bit_index / 16)], bit_index % 16, mask);
}

void set_packed_bits(std::span<std::uint16_t> words, std::int32_t bit_index, std::uint16_t mask, std::uint16_t value) {
  if (bit_index < 0 || static_cast<std::size_t>(bit_index / 16) >= words.size()) return;
  set_bits(words[static_cast<std::size_t>(bit_index / 16)], bit_index % 16, mask, value);
}

// ---- Expanded memory ----

bool ems_present() {
  auto& s = state();
  s.ems_present = s.ems.on;
  return s.ems_present;
}

std::uint16_t ems_free_pages(std::uint16_t& total_pages, int& error) {
  std::uint16_t free = 0, total = 0;
  std::uint8_t status = manager_call([&](EmsManager& m) {
    total = m.config.total_pages;
    free = static_cast<std::uint16_t>(m.config.total_pages - m.allocated_pages);
    return std::uint8_t{0};
  });
  error = ems_error(status, EmsCall::other);
  total_pages = error ? 0 : total;
  return error ? 0 : free;
}

std::uint8_t* ems_page_frame(int& error) {
  std::uint8_t* frame = nullptr;
  std::uint8_t status = manager_call([&](EmsManager& m) {
    frame = m.frame.data();
    return std::uint8_t{0};
  });
  error = ems_error(status, EmsCall::other);
  return error ? nullptr : frame;
}

// Takes as many pages as it can get and reports the number through page_count. With 10 wanted and
// 7 free, the tries for 10, 9 and 8 are refused and 7 succeeds. Callers must read page_count again
// afterwards.
std::uint16_t ems_allocate(std::uint16_t& page_count, int& error) {
  error = 0;
  if (page_count == 0) return 0;
  for (;;) {
    std::uint16_t handle = 0;
    std::uint8_t status = manager_call([&](EmsManager& m) { return manager_allocate(m, page_count, handle); });
    if (status == 0) return handle;
    if (status == 0x87 || status == 0x88) {
      // Only a shortage of pages is worth retrying with one fewer. Reaching 0 means not a single
      // page was available.
      if (--page_count == 0) {
        error = 88;
        return 0;
      }
      continue;
    }
    error = ems_error(status, EmsCall::allocate);
    return 0;
  }
}

void ems_map_page(int physical_page, std::uint16_t logical_page, std::uint16_t handle, int& error) {
  std::uint8_t status =
      manager_call([&](EmsManager& m) { return manager_map(m, physical_page, logical_page, handle); });
  error = ems_error(status, EmsCall::map);
}

// The handle is zeroed only on success; after an error it keeps its number so the caller can still
// tell what was not freed.
int ems_free(std::uint16_t& handle) {
  if (handle == 0) return 0;
  std::uint8_t status = manager_call([&](EmsManager& m) { return manager_free(m, handle); });
  int error = ems_error(status, EmsCall::other);
  if (error == 0) handle = 0;
  return error;
}

std::uint8_t ems_last_status() { return state().ems_status; }

void free_all_ems() {
  auto& s = state();
  // With no handles listed there is nothing to free, and the manager is not called at all.
  if (std::all_of(s.ems_list_pages.begin(), s.ems_list_pages.end(), [](std::uint16_t n) { return n == 0; })) return;
  int error = 0;
  // The lists' tables live in logical page 0 of the table handle. Mapping it to physical page 0
  // puts them at the very start of the frame.
  ems_map_page(0, 0, s.ems_table_handle, error);
  std::uint8_t* frame = error ? nullptr : ems_page_frame(error);
  // Without the tables in view, the handles cannot be told from whatever the frame holds:
  // freeing those would free pages of strangers. The pages are given up as lost instead.
  if (frame) {
    for (int list = 0; list < kEmsLists; ++list) {
      std::uint8_t* table = frame + list * kEmsListTableBytes;
      // The cap keeps the loop inside this list's table even if the stored count is larger.
      int count = std::min<int>(s.ems_list_pages[static_cast<std::size_t>(list)], kEmsHandlesPerList);
      for (int i = 0; i < count; ++i) {
        std::uint8_t* entry = table + 2 * i;
        // Table entries are low byte first, unlike the big-endian helpers above.
        auto handle = static_cast<std::uint16_t>(entry[0] | (entry[1] << 8));
        ems_free(handle);
        // Stores what ems_free left: 0 for a freed handle, the old number for one that could not
        // be freed.
        entry[0] = static_cast<std::uint8_t>(handle);
        entry[1] = static_cast<std::uint8_t>(handle >> 8);
      }
    }
  }
  s.ems_list_pages.fill(0);
}

void set_ems_table_handle(std::uint16_t handle) { state().ems_table_handle = handle; }

std::uint16_t ems_table_handle() { return state().ems_table_handle; }

void set_ems_list_page_count(int list, std::uint16_t count) {
  if (list >= 0 && list < kEmsLists) state().ems_list_pages[static_cast<std::size_t>(list)] = count;
}

std::uint16_t ems_list_page_count(int list) {
  return list >= 0 && list < kEmsLists ? state().ems_list_pages[static_cast<std::size_t>(list)] : 0;
}

// Starts from an empty manager, dropping earlier pages and any injected status, so a status must
// be injected after this call. The old frame is released as well, which makes earlier
// ems_page_frame pointers invalid.
void enable_ems_emulation(const EmsEmulation& emulation) {
  auto& m = state().ems;
  m = EmsManager{};
  m.on = true;
  m.config = emulation;
}

void disable_ems_emulation() { state().ems = EmsManager{}; }

void inject_ems_status(std::uint8_t status) { state().ems.injected = status; }

std::uint16_t ems_allocated_pages() { return state().ems.allocated_pages; }

void reset_handles_state() { state() = HandlesState{}; }

}  // namespace z5::support
