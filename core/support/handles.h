// Memory handles, scratch buffers, large blocks, bit fields, big-endian stores and expanded
// memory.
//
// Handles are the 16-bit global handles of platform/memory.h. Large-block addresses are plain
// byte pointers: there are no 64 KB segments to carry across, so adding an offset is pointer
// arithmetic and a move of any length is one overlapping-safe copy.
#pragma once

#include <cstdint>
#include <span>

#include "platform/os/memory.h"

namespace z5::support {

using Handle = platform::GlobalHandle;

// ---- Handles ----

// A new zero-filled movable block. A negative size asks for its magnitude; its failure gives
// 0 quietly, any other failure takes the fatal insufficient-memory path.
Handle alloc_handle(std::int32_t size);
// The same, with `extra_flags` (GMEM_SHARE for blocks handed to another program) added; a
// failure beeps, shows the insufficient-memory box and gives 0 (quietly for a negative size).
Handle alloc_handle_checked(std::uint16_t extra_flags, std::int32_t size);
// Unlocks `h` completely and resizes it, the growth zero-filled. Returns `h`; failures as
// alloc_handle (a quiet failure gives 0, the block staying as it was).
Handle realloc_handle(Handle h, std::int32_t size);
// Returns `h`, or 0 after the box; the old block then stays with the caller.
Handle realloc_handle_checked(Handle h, std::int32_t size);
// With `free_block`, frees the block and zeroes `h`; without, unlocks it down to lock count 0.
// A zero variable is left alone.
void free_handle(Handle& h, bool free_block);
std::uint8_t* lock_handle(Handle h);
void unlock_handle(Handle h);

// The insufficient-memory text is copied once at start-up so that it can still be shown when
// nothing more can be had; the box loads it itself when start-up has not done so.
void load_insufficient_memory_text();
// Beep and the system-modal box with the insufficient-memory text; the resource-text buffer
// is left as it was.
void show_insufficient_memory();

// ---- Scratch buffers ----

inline constexpr int kScratchBufferCount = 4;

// Owner tags (buffer in the comment).
inline constexpr std::uint16_t kScratchImportWindow = 17;  // 1
inline constexpr std::uint16_t kScratchMenuAndWindows = 41;  // 2
inline constexpr std::uint16_t kScratchBracketTexts = 4;  // 3, also the remote channel and a tool
inline constexpr std::uint16_t kScratchTool = 5;  // 3
inline constexpr std::uint16_t kScratchFieldDisplay = 7;  // 3
inline constexpr std::uint16_t kScratchReports = 9;  // 3
inline constexpr std::uint16_t kScratchReportSort = 10;  // 4
inline constexpr std::uint16_t kScratchListSort = 11;  // 4

// Buffer 1-4 for `owner`: size 0 gives the owner's existing block, a size above 0 resizes the
// owner's block or replaces another owner's by a new zero-filled one; owner 0 frees the
// buffer. Returns the block locked, or null.
std::uint8_t* scratch_buffer(int buffer, std::uint16_t owner, std::int32_t size);
// With `keep`, unlocks the buffer completely; else frees it.
void release_scratch_buffer(int buffer, bool keep);
Handle scratch_buffer_handle(int buffer);
std::uint16_t scratch_buffer_owner(int buffer);

// ---- Large blocks and byte moves ----

std::uint8_t* add_huge_offset(std::uint8_t* address, std::int32_t offset);
const std::uint8_t* add_huge_offset(const std::uint8_t* address, std::int32_t offset);
// Copies `count` bytes; the regions may overlap; a count of 0 or below does nothing.
void move_huge(const std::uint8_t* source, std::uint8_t* destination, std::int32_t count);
void move_huge_2(const std::uint8_t* source, std::uint8_t* destination, std::int32_t count);
void fill_huge(std::uint8_t* address, std::int32_t count, std::uint8_t byte);
std::uint8_t get_huge_byte(const std::uint8_t* address, std::int32_t offset);
void put_huge_byte(std::uint8_t* address, std::int32_t offset, std::uint8_t byte);
void move_bytes(const std::uint8_t* source, std::uint8_t* destination, std::uint16_t count);
void move_bytes_2(const std::uint8_t* source, std::uint8_t* destination, std::uint16_t count);
void fill_bytes(std::uint8_t* address, std::uint16_t count, std::uint8_t byte);
// Exchanges the two bytes of each of `count` 16-bit words in place.
void swap_word_bytes(std::uint8_t* address, std::int32_t count);

// ---- Big-endian stores (high byte first, as the data file keeps numbers) ----

void put_word_big_endian(std::uint16_t value, std::uint8_t* address);
void put_word_big_endian_2(std::uint16_t value, std::uint8_t* address);
void put_long_big_endian(std::uint32_t value, std::uint8_t* address);
void put_long_big_endian_2(std::uint32_t value, std::uint8_t* address);
std::uint16_t get_word_big_endian(const std::uint8_t* address);
std::uint32_t get_long_big_endian(const std::uint8_t* address);

// ---- Bit fields ----

std::uint16_t get_bits(std::uint16_t word, int shift, std::uint16_t mask);
// Clears mask << shift and ORs in value << shift; the value is not masked.
void set_bits(std::uint16_t& word, int shift, std::uint16_t mask, std::uint16_t value);
// The same on word (index / 16) with shift (index mod 16); an index past the array reads 0
// and writes nothing.
std::uint16_t get_packed_bits(std::span<const std::uint16_t> words, std::int32_t bit_index, std::uint16_t mask);
void set_packed_bits(std::span<std::uint16_t> words, std::int32_t bit_index, std::uint16_t mask, std::uint16_t value);

// ---- Expanded memory (LIM EMS) ----
//
// This edition runs as under Windows 3, where expanded memory is never used: ems_present is
// false. Tests switch on an emulated manager (pages of 16 KB, a page frame of 4 physical
// pages) to exercise the list and sort code that can keep its data there.
//
// Error values: 0 success, -1 manager software failure (80h), -2 hardware failure (81h),
// 83 no such handle (mapping), 85 no more handles (allocation), 88 too few pages (allocation,
// after retrying with fewer), 89 zero pages asked (allocation), 810 logical page out of range
// and 811 physical page out of range (mapping); any other status gives the manager's whole
// status word (status << 8).

inline constexpr std::uint32_t kEmsPageSize = 16384;
inline constexpr int kEmsPhysicalPages = 4;
inline constexpr int kEmsLists = 8;
// Each list's table of page handles (16-bit little-endian words) in logical page 0 of the
// table handle, one table every 506 bytes.
inline constexpr int kEmsHandlesPerList = 253;
inline constexpr int kEmsListTableBytes = 506;
inline constexpr std::uint16_t kEmsUnmapPage = 0xFFFF;

bool ems_present();
// Unallocated pages (function 42h); `total_pages` gets all pages.
std::uint16_t ems_free_pages(std::uint16_t& total_pages, int& error);
// The page frame (function 41h): kEmsPhysicalPages × kEmsPageSize bytes; null on error.
std::uint8_t* ems_page_frame(int& error);
// Allocates `page_count` pages (function 43h), retrying with one page fewer while the manager
// reports too few; `page_count` becomes the count obtained. Returns the handle (0 on error).
// A count of 0 does nothing.
std::uint16_t ems_allocate(std::uint16_t& page_count, int& error);
// Maps `logical_page` of `handle` into `physical_page` (function 44h); kEmsUnmapPage unmaps.
void ems_map_page(int physical_page, std::uint16_t logical_page, std::uint16_t handle, int& error);
// Frees the handle (function 45h): on success the variable becomes 0, on failure it keeps the
// handle. A handle of 0 does nothing. Returns the error value.
int ems_free(std::uint16_t& handle);
// The manager's last status byte.
std::uint8_t ems_last_status();
// Frees every page handle that the eight lists hold and sets their page counts to 0.
void free_all_ems();
// The handle whose logical page 0 holds the eight lists' page tables, and each list's count.
void set_ems_table_handle(std::uint16_t handle);
std::uint16_t ems_table_handle();
void set_ems_list_page_count(int list, std::uint16_t count);
std::uint16_t ems_list_page_count(int list);

// The emulated manager.
struct EmsEmulation {
  std::uint16_t total_pages = 256;
  std::uint16_t handles = 64;  // handles the manager can give out (handle 0 is its own)
};
void enable_ems_emulation(const EmsEmulation& emulation = {});
void disable_ems_emulation();
// The next manager call answers `status` instead of doing its work.
void inject_ems_status(std::uint8_t status);
// Allocated pages of the emulated manager (for tests).
std::uint16_t ems_allocated_pages();

void reset_handles_state();

}  // namespace z5::support
