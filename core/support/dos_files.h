// The program's road to files: DOS file calls with their results, the table of file slots,
// opening a slot's file with the user's messages, finding files along a directory list, the
// saved environment values, the clock, and starting other programs.
//
// The DOS primitives never show anything: they return 0 or the DOS error and leave the value
// of the last call in dos_result() (a handle, a count, or the error).
//
// Names are the system's own Windows-1252 texts and go to platform/files.h as they are, so a
// name may carry a drive ("C:\WORK\DATA.ZD1"), "\" or "/" separators, or be a Linux path.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/support/handles.h"
#include "platform/os/files.h"

namespace z5::support {

using platform::DosHandle;

// ---- The shared DOS result ----

// Results of this program's own besides the DOS errors, from the file calls here and the
// block transfers of blocks.h.
inline constexpr int kResultNotOnList = 10;       // a file slot that is not in the table
inline constexpr int kResultBadHandle = 19;       // no file open behind the handle
inline constexpr int kResultShortTransfer = 20;   // fewer bytes moved than asked for

int dos_result();

// Chooses the sharing of open_dos_file: in multi-user mode files are opened deny-none.
void set_dos_multi_user_mode(bool on);
bool dos_multi_user_mode();
// The byte offset of an application bound into the program file; seek_dos_file adds it for
// slot 0's handle. 0 when no application is bound.
void set_bound_application_offset(std::uint32_t offset);
std::uint32_t bound_application_offset();

// ---- DOS primitives (0 or the DOS error unless said otherwise) ----

// What a file is opened for.
enum class DosAccess { kReadWrite, kReadOnly };
// Whom else an open lets in: the usual sharing, or nobody.
enum class DosSharing { kUsual, kDenyAll };

// Read-only: read access, deny none; else read/write, deny none in multi-user mode and deny
// write otherwise. kDenyAll keeps the access and denies reading and writing to others.
// Success records `name` as the last-opened name. On failure `handle` is 0.
int open_dos_file(DosHandle& handle, std::string_view name, DosAccess access, DosSharing sharing);
// Creates or truncates, normal attributes.
int create_dos_file(DosHandle& handle, std::string_view name);
int delete_dos_file(std::string_view name);
// Positions from the start of the file (the 32 bits taken as unsigned), adding the bound
// application's offset first for slot 0's handle.
int seek_dos_file(DosHandle handle, std::int32_t position);
// -1 on failure. file_size leaves the file positioned at its end.
std::int32_t file_position(DosHandle handle);
std::int32_t file_size(DosHandle handle);
// Closes a handle above 0.
void close_dos_file(DosHandle handle);
// Makes the system write the file's buffers to disk (fsync of this very descriptor, so no
// lock of the process is lost); a failure only beeps.
void commit_dos_file(DosHandle handle);

// The read and write family: 0 when every byte moved, 20 when fewer, 19 for a handle of 0 or
// below, else the DOS error. The count is the buffer's size. As on DOS, writing 0 bytes sets
// the file's size to the current position. The far and unsigned forms are the same calls.
int read_file(DosHandle handle, std::span<std::uint8_t> buffer);
int read_file_far(DosHandle handle, std::span<std::uint8_t> buffer);
int write_file(DosHandle handle, std::span<const std::uint8_t> data);
int write_file_far(DosHandle handle, std::span<const std::uint8_t> data);
int write_file_far_unsigned(DosHandle handle, std::span<const std::uint8_t> data);
// Moves `count` bytes (at most the buffer's size); 0 when all moved, 1 when fewer, -1 on an
// error (count then 0); `count` gets the bytes moved.
int read_file_huge(DosHandle handle, std::span<std::uint8_t> buffer, std::int32_t& count);
int write_file_huge(DosHandle handle, std::span<const std::uint8_t> data, std::int32_t& count);

// Locks or unlocks a region (exclusive, no wait): 0, or -1 with the DOS error in dos_result().
int lock_region(bool lock, DosHandle handle, std::int32_t offset, std::int32_t length);

// 0 = A.
int current_drive();
// The current directory of `drive` (0 = the current drive, 1 = A), without drive and leading
// "\"; empty on failure.
void current_directory(int drive, std::string& out);
int get_dos_version();  // the major number: 5
// DOS country information (34 bytes, the layout of DOS function 38h) from WIN.INI [intl] as
// last loaded; byte 3 then receives the low byte of the country code. 0, or -1 when the buffer
// is shorter than 34 bytes.
int get_country_info(std::span<std::uint8_t> buffer);
// Makes the system write every open file's buffers.
void reset_disks();
// Windows 3.0: major 3 in the low byte, minor 0 in the high byte.
std::uint16_t windows_version();

// ---- Clock ----

// Hundredths of a second since midnight: ((hour × 60 + minute) × 6000 + second × 100 + cs).
std::int32_t time_hundredths();
// hour × 256 + minute.
int time_hour_minute();
void get_date(int& day, int& month, int& year);

// ---- File slots ----

inline constexpr int kFileSlotCount = 15;
inline constexpr int kApplicationSlot = 0;
inline constexpr int kFirstSegmentSlot = 1;
inline constexpr int kLastSegmentSlot = 10;
inline constexpr int kOutputSlot = 11;
inline constexpr int kInputSlot = 12;
inline constexpr int kCommSlot = 13;
inline constexpr int kPasteSlot = 14;
// Slot numbers above this name slot number - 128 in partial block mode.
inline constexpr int kPartialSlotOffset = 128;
// The longest name the DOS display form keeps.
inline constexpr int kDisplayNameLimit = 79;

struct FileSlot {
  DosHandle handle = 0;     // 0 when closed
  std::string name;         // the full name the file opened under (see record_file_name)
  Handle read_buffer = 0;   // slot 12's own read buffer; freed with the slot
  // The first segment's journal, kept open between changes by the data file's device: it
  // closes with the slot, so a handle number the slot no longer owns is never written through.
  DosHandle journal = 0;
};

// The slot `slot` (0-14, or 128 + that); any other number gives an empty stand-in slot.
FileSlot& file_slot(int slot);
DosHandle slot_handle(int slot);

// Whether open_file_slot opens a file that is there or makes a new one.
enum class SlotOpen { kExisting, kCreate };

// Closes the slot, then opens (or, with kCreate, creates) the file into it; a created file is
// always read/write, whatever `access` says. Every failure is shown with its message and the
// file's name: 228 access denied, 229 in use, 227 not found, 221 other open failures, 226
// delete failed, 222 create failed. With kCreate an existing file is first confirmed with 220
// (Yes/No); No gives false and shows nothing else.
bool open_file_slot(int slot, std::string_view name, SlotOpen how, DosAccess access);
// Closes what the slot holds and clears its name; slot 13 closes the communication device
// (through the hook), slot 12 also frees its read buffer.
void close_file_slot(int slot);
// Stores the full name of a file in the slot: a name with a drive is kept with its drive
// letter upper-cased; a name without one gets the current drive; a name that is not rooted
// gets the drive's current directory in front ("X:\" + directory + "\" + name). A Linux
// absolute path ("/...") is kept as it is. The case of the name is kept and nothing is cut,
// so the slot's name always opens the same file again. Slot 13 keeps the name as given.
void record_file_name(int slot, std::string_view name);
// The same full name in the DOS display form: upper-cased and cut at 79 characters.
std::string dos_display_name(std::string_view name);
// The name without its directory: everything up to and including the last "\", "/" or ":"
// goes; cut at `limit`.
void file_name_part(std::string_view name, int limit, std::string& out);
// The program file's folder, with its final separator.
void program_file_path(std::string& out);
// The name the last successful open_dos_file opened.
const std::string& last_opened_name();

// Opens `name`, else, when it holds no ":", "\" or "/", looks for it along the saved list
// named `list_name` ("PATH", or the program's own variable for anything else). List entries
// are separated by ";" and also by ":" where that is not a drive letter's colon. 0 when
// found (the last-opened name is then the full name), 10 when no folder held it, else the
// error of the first try.
int open_on_path(DosHandle& handle, std::string_view name, DosAccess access, std::string_view list_name,
                 DosSharing sharing);
// Opens "zelpa5.inf" (resource text 8, trailing spaces removed) read-only: beside the
// program, then in the per-user folder (ZELPA_HOME), then in the current directory and along
// PATH. 0 or the last DOS error.
int find_settings_file(DosHandle& handle);

// ---- Environment and programs ----

// Copies the values of PATH and of the variable named by text 1 ("ZELPA5") into blocks of
// their own. Variables are matched by their whole name.
void save_environment_values();
// The saved value of PATH for "PATH", else of the program's own variable; 0 when none. The
// block holds the value (Windows-1252) and a terminating 0.
Handle saved_environment_value(std::string_view variable);
// The same as text.
std::string saved_environment_text(std::string_view variable);

// Starts the command line standing in the resource-text buffer with the show mode. On
// failure with `message`, shows 221 with the command line. True when it started.
bool start_program(int show_mode, bool message);

// ---- Hooks the windows install ----

void set_repaint_main_window_hook(std::function<void()> hook);
void set_comm_close_hook(std::function<void()> hook);

// Closes every slot, frees the saved values and clears all of the above.
void reset_dos_files_state();

}  // namespace z5::support
