// DOS file calls on POSIX: small 16-bit handles, access and share modes that other processes
// honour, byte-range locks, commit and disk reset. Every call returns 0 or a DOS error code.
//
// Names are DOS names (see platform/paths.h): drive letters, "\" or "/", found without regard
// to case.
//
// errno -> DOS error:
//   ENOENT                      2  file not found (3 when a folder on the way is missing)
//   ENOTDIR, ENAMETOOLONG, ELOOP 3  path not found
//   EMFILE, ENFILE              4  too many open files
//   EACCES, EPERM, EROFS, EISDIR,
//   ETXTBSY, EEXIST, ENOTEMPTY  5  access denied
//   EBADF                       6  invalid handle
//   ENOMEM                      8  not enough memory
//   EXDEV                      17  not the same device
//   EIO                        31  general failure
//   ENOSPC, EDQUOT, EFBIG      39  disk full
//   ENOLCK, EOPNOTSUPP          1  invalid function (no byte locks: "SHARE not loaded")
//   EAGAIN/EACCES on a lock    33  lock violation
//   EINVAL                     87  invalid parameter
//   anything else              31  general failure
// A share-mode conflict is 32 (sharing violation).
//
// Share modes. Each open takes shared open-file-description locks on single bytes of a range
// far beyond any file's end: one for "open with read access", one for "open with write
// access", one for "denies reading", one for "denies writing". A new open first tests those
// bytes (F_OFD_GETLK) against its own access and sharing, while it holds an exclusive guard
// byte, so two racing opens cannot both win. The locks belong to the open file description, so
// every host process (and every second open inside this one) sees them, and closing one
// handle drops only that handle's marks. The rules are DOS's: an open fails with 32 when an
// earlier open denies the access it asks for, or when it would deny an access an earlier open
// holds. Compatibility mode is taken as deny-write. Marks on a file we may only read are held
// with a shared guard: two such readers are not serialised against each other, which matters
// only for deny-read opens of a file nobody can write.
//
// Byte-range locks (DOS function 5Ch) are exclusive OFD locks through the handle's own
// description: a lock survives the closing of any other handle of the same file, and a region
// locked through another description, in this process or another, is refused with 33. As on
// DOS, a region may not overlap one this handle already holds, and an unlock must name a
// region exactly as it was locked (else 158, "not locked"). A handle we could only open for
// reading locks with a shared lock (it still excludes every exclusive locker).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace z5::platform {

// A DOS file handle: 5 and up while open (0-4 are the standard devices and never handed out).
using DosHandle = std::int16_t;

// DOS error codes this layer returns.
inline constexpr int kDosInvalidFunction = 1;
inline constexpr int kDosFileNotFound = 2;
inline constexpr int kDosPathNotFound = 3;
inline constexpr int kDosTooManyOpenFiles = 4;
inline constexpr int kDosAccessDenied = 5;
inline constexpr int kDosInvalidHandle = 6;
inline constexpr int kDosNotEnoughMemory = 8;
inline constexpr int kDosInvalidAccess = 12;
inline constexpr int kDosInvalidDrive = 15;
inline constexpr int kDosNotSameDevice = 17;
inline constexpr int kDosGeneralFailure = 31;
inline constexpr int kDosSharingViolation = 32;
inline constexpr int kDosLockViolation = 33;
inline constexpr int kDosDiskFull = 39;
inline constexpr int kDosInvalidParameter = 87;
inline constexpr int kDosNegativeSeek = 131;
inline constexpr int kDosNotLocked = 158;

[[nodiscard]] int dos_error_from_errno(int err);

// Access and sharing with the DOS open-mode numbers (access in bits 0-2, sharing in 4-6).
enum class FileAccess : std::uint8_t { read = 0, write = 1, read_write = 2 };
enum class ShareMode : std::uint8_t {
  compatibility = 0x00,
  deny_all = 0x10,
  deny_write = 0x20,
  deny_read = 0x30,
  deny_none = 0x40,
};

// Opens an existing file (DOS 3Dh).
[[nodiscard]] int dos_open(std::string_view name, FileAccess access, ShareMode share, DosHandle& handle);
// Creates a file or truncates an existing one, normal attributes, read/write in compatibility
// mode (DOS 3Ch). A file another open denies writing to is refused with 32 and left as it was.
[[nodiscard]] int dos_create(std::string_view name, DosHandle& handle);
[[nodiscard]] int dos_close(DosHandle handle);
// Deletes a file (DOS 41h); 32 while any handle, here or in another process, has it open.
[[nodiscard]] int dos_delete(std::string_view name);
[[nodiscard]] int dos_rename(std::string_view from, std::string_view to);

enum class SeekOrigin : std::uint8_t { start = 0, current = 1, end = 2 };
// Moves the position (DOS 42h). `offset` is taken as unsigned from the start and signed from
// the current position or the end. A result below 0 is 131, above 4 GB - 1 is 87.
[[nodiscard]] int dos_seek(DosHandle handle, std::int64_t offset, SeekOrigin origin, std::uint32_t& position);

// Reads or writes at the current position; `moved` gets the bytes moved (DOS 3Fh, 40h).
// Writing with a read-access handle is 5. As on DOS, a write of zero bytes sets the file's
// size to the current position.
[[nodiscard]] int dos_read(DosHandle handle, std::span<std::uint8_t> buffer, std::uint32_t& moved);
[[nodiscard]] int dos_write(DosHandle handle, std::span<const std::uint8_t> data, std::uint32_t& moved);

// fsync of the handle's own descriptor: the data reach the disk and every lock stays.
[[nodiscard]] int dos_commit(DosHandle handle);
// fsync of every open handle.
[[nodiscard]] int dos_disk_reset();
// How many descriptors the two above have synced since the program started.
[[nodiscard]] std::uint64_t dos_sync_count();
[[nodiscard]] int dos_file_size(DosHandle handle, std::uint32_t& size);
// Lengthens the file to `position` + `length` bytes, every byte added reading as zero, without
// writing them (the file system reserves the space, so a full disk refuses it here rather than
// at a later write). 1 where the file system cannot, for the caller to write the zeros itself;
// a file already longer is refused with 87 and left alone. The handle's position stays.
[[nodiscard]] int dos_extend_with_zeros(DosHandle handle, std::uint32_t position, std::uint32_t length);

// DOS 5Ch. A length of 0 is 87 (a zero-length POSIX lock would reach to the end of time).
[[nodiscard]] int dos_lock(DosHandle handle, std::uint32_t offset, std::uint32_t length);
[[nodiscard]] int dos_unlock(DosHandle handle, std::uint32_t offset, std::uint32_t length);

// The host descriptor behind a handle (-1 when none), for the few callers that must hand a
// file to another library. The handle's position is not the descriptor's: transfers through
// the handle are positioned (pread, pwrite) and leave the descriptor's offset alone.
[[nodiscard]] int dos_host_fd(DosHandle handle);
[[nodiscard]] int open_handle_count();

// Current drive (0 = A) and the current directory of a drive, 1-based as DOS 47h counts (0 =
// the current drive): "" at the root, else components separated by "\" with no leading "\".
[[nodiscard]] int dos_current_drive();
[[nodiscard]] int dos_set_current_drive(int drive);
[[nodiscard]] int dos_current_directory(int drive, std::string& directory);
[[nodiscard]] int dos_set_current_directory(std::string_view path);

// The program file's full name (/proc/self/exe) as a DOS name; "" when unknown.
std::string program_file_name();

// Closes every handle and resets drives and directories.
void reset_files_state();

}  // namespace z5::platform
