// Opening and closing the data file: its segment files, the workstations that share it, the
// character map and national order kept with it, and the binding of the application's file
// formats to the files stored in it.
//
// The caller opens the first segment into FileSlot 1 and calls open_data_files, which
//   - checks the header block, converting the older layouts after asking the user,
//   - opens segments 2-10,
//   - remembers the data file's name in the application file,
//   - joins the data file as a workstation (multi-user mode),
//   - settles the character map and national order,
//   - translates the names of the FileNameDirectory once and binds the file formats by name,
//   - asks before going on when a stored name matches no file format while a file format that
//     keeps its records in the data file found no name (a damaged name, most likely).
// close_data_files gives the workstation slot up, writes the cache back, closes the segments
// and unbinds every file format; nothing of one data file survives into the next.
//
// WorkstationBlock (trailer 255, 253; made by the first multi-user opening):
//   byte 0        the join gate, locked while a workstation joins or leaves, and held by
//                 "Test for only one user" for as long as its hold lasts
//   bytes 1-450   one lock byte per workstation present: its number is the workstation's
//   byte 451      the gate of the DataFileSemaphore
//   bytes 452-483 shared area, cleared by the first workstation to join alone; bytes 454-455
//                 are the workstation count (16 bits, big-endian)
// Its bytes are locked, read and written directly in the segment file, never through the
// block cache: other workstations change them while this one has the block cached.
//
// Character-map block (trailer 255, 252; pointer at offset 468 of the header block):
//   bytes 0-255   the national order kept with the data file (stored codes in collating order)
//   bytes 256-383 the earlier form of the map: codes for characters 128-255
//   byte 500      0 new, 1 set, 2 the full 256-byte map is kept in a second block
//   bytes 506-509 pointer to that second block (map in bytes 0-255, trailer 255, 252)
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/appfile/charmap.h"
#include "core/datafile/data_pointer.h"

namespace z5::datafile {

// ---- WorkstationBlock ----
inline constexpr int kWorkstationSlots = 450;
inline constexpr std::uint16_t kWsJoinGate = 0;
inline constexpr std::uint16_t kWsSharedArea = 452;
inline constexpr int kWsSharedAreaSize = 32;
inline constexpr std::uint16_t kWsCount = 454;

// ---- Character-map block ----
inline constexpr std::size_t kCmOrder = 0;
inline constexpr std::size_t kCmOldHighMap = 256;
inline constexpr std::size_t kCmState = 500;
inline constexpr std::size_t kCmLink = 506;
inline constexpr std::size_t kCmLinkLastByte = 509;  // 0 makes the link empty in both byte orders
inline constexpr std::uint8_t kCmStateNew = 0;
inline constexpr std::uint8_t kCmStateSet = 1;
inline constexpr std::uint8_t kCmStateFullMap = 2;

// ---- FileNameDirectory ----
inline constexpr std::size_t kDirTranslated = 500;  // 1 once the names went through the map

using BlockImage = std::span<std::uint8_t, 512>;

// ---- Opening and closing ----

// True when the data file of FileSlot 1 is open and its file formats bound; the data files
// then count as open. A failed opening leaves FileSlot 1 open for the caller to close (with
// close_data_files) and shows its own message.
bool open_data_files();
// Gives the workstation slot up, writes back and forgets the data-file blocks, closes
// FileSlots 1-10, unbinds every file format and discards every file control block and
// current-record position.
void close_data_files();

// Binds the application's file formats to the files named in the FileNameDirectory.
void bind_data_file_formats();
// Marks the directory as translated; in the pointer byte order of layout 0 every character
// of every name is first replaced by its image in the map in force.
void translate_directory_names(bool high_byte_first);

// ---- The older layouts (conversion.cpp) ----

// Each asks the user first and converts the data file in place; true when converted. A
// failed conversion leaves block 0 as it was.
bool convert_version3_data_file(std::string_view bare_name);
bool convert_marlun_data_file(std::string_view bare_name);
// Message 508; always false.
bool refuse_old_mac_data_file();

// ---- Byte locks in the segment files ----

// An operating-system lock (or unlock) of `count` bytes at block × 512 + offset of the
// location's segment file; false when another open file description holds any of them.
bool lock_block_bytes(const DataLocation& at, int count);
void unlock_block_bytes(const DataLocation& at, int count);

// ---- Workstations ----

// Joins the open data file as a workstation (multi-user mode): makes the WorkstationBlock
// when there is none, takes a lock byte and raises the count. False after its message.
bool join_as_workstation();
// This workstation's lock byte (1-450), 0 when not joined.
int workstation_number();
// The workstation count as stored (read directly from the segment file); -1 when unreadable.
int stored_workstation_count();

// "Test for only one user": true in single-user mode or without a data file; otherwise the
// join gate is taken (when no hold exists yet) and every other workstation byte is tried.
// A true result adds a hold, which lasts until end_only_one_user_hold.
bool test_only_one_user();
void end_only_one_user_hold();
int join_gate_holds();

// ---- Character map ----

// Stores `map` in the second block of the character-map block `block` (allocating it when
// the link is empty) and sets byte 500 to 2; without a block byte 500 becomes 1 and byte 509
// 0. The second block is written; `block` is left for the caller to write.
void ensure_char_map_block(BlockImage block, const appfile::CharacterMap& map);

// The "/A" switch: the data file's text is used untranslated when its map block is made.
void set_untranslated_data_option(bool on);
bool untranslated_data_option();
// Whether the open data file keeps its own full character map (state 2 and mapping on).
bool data_file_has_own_map();

// Installs the application's service of the open data files (closing them, and the question
// for a data file's own map) and btree's question for "Test for only one user".
void install_data_file_opening();

// The name of segment 1 without its directory.
std::string bare_data_file_name();

void reset_open_datafile_state();

}  // namespace z5::datafile
