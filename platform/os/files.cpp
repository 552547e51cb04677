/*
 * Gives DOS-style file calls on top of host descriptors. A name is resolved to a host path,
 * opened, checked against other openers and put in a table slot whose index is the handle; later
 * calls find the slot again through entry() and answer with 0 or a DOS error code. Sharing rules
 * are kept as byte locks on the file itself, so they hold between processes that use this code as
 * well as between handles of one process. The table is shared static state without a mutex, and
 * each handle carries its own position and list of locked regions.
 */
#include "platform/os/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "platform/os/paths.h"

namespace z5::platform {

namespace {

constexpr int kFirstHandle = 5;
constexpr int kHandleLimit = 255;

// The share marks live far beyond any file a 32-bit DOS offset can reach.
constexpr off_t kShareBase = static_cast<off_t>(0x7FFF000000000000LL);
// Held only while an opener checks and sets the other four marks, so that two openers cannot both
// find the file free.
constexpr off_t kGuardByte = kShareBase + 0;
constexpr off_t kOpenForRead = kShareBase + 1;
constexpr off_t kOpenForWrite = kShareBase + 2;
constexpr off_t kDeniesRead = kShareBase + 3;
constexpr off_t kDeniesWrite = kShareBase + 4;

struct Region {
  std::uint32_t offset;
  std::uint32_t length;
};

struct OpenFile {
  int fd = -1;
  FileAccess access = FileAccess::read;
  bool writable_fd = false;  // the descriptor itself was opened read/write
  // The handle's position, kept here rather than in the descriptor: every transfer is then one
  // positioned system call, and a seek costs none.
  std::uint64_t position = 0;
  // The regions this handle has locked, kept because the kernel reports no conflict between locks
  // of the same open file description.
  std::vector<Region> locks;
};

struct FilesState {
  std::array<OpenFile, kHandleLimit> files;
  std::uint64_t syncs = 0;
};


FilesState& state() {
  static FilesState s;
  return s;
}

// Counts the attempt before fsync runs, so a failed sync is counted as well.
int sync_descriptor(int fd) {
  ++state().syncs;
  return fsync(fd);
}

// Finds the open file behind a handle; slots 0 to 4 are never handed out, and a closed slot has fd
// -1, so both give nullptr. The pointer goes into the static table and stays valid, but its
// contents are cleared on close.
OpenFile* entry(DosHandle h) {
  if (h < kFirstHandle || h >= kHandleLimit) return nullptr;
  OpenFile& f = state().files[static_cast<std::size_t>(h)];
  return f.fd >= 0 ? &f : nullptr;
}

// Used with the F_OFD commands, whose locks belong to the open file description: two handles of
// one process exclude each other, and closing one leaves the locks of the other. Those commands
// require l_pid to be 0.
int ofd_lock(int fd, int cmd, short type, off_t start, off_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  fl.l_pid = 0;
  int rc;
  do {
    rc = fcntl(fd, cmd, &fl);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// True when a description other than fd's holds any lock on `byte`.
bool marked_elsewhere(int fd, off_t byte) {
  struct flock fl {};
  // Asks about a write lock because that conflicts with read locks too; a read lock would not
  // notice the marks, which are themselves read locks.
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  fl.l_pid = 0;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

bool reads(FileAccess a) { return a != FileAccess::write; }
bool writes(FileAccess a) { return a != FileAccess::read; }
bool denies_read(ShareMode s) { return s == ShareMode::deny_all || s == ShareMode::deny_read; }
bool denies_write(ShareMode s) {
  return s == ShareMode::deny_all || s == ShareMode::deny_write || s == ShareMode::compatibility;
}

// Looks both ways: what this opener wants against what others deny, and what it denies against
// what others already do. If one handle reads and denies writing, it holds kOpenForRead and
// kDeniesWrite; a second opener asking to write meets kDeniesWrite, and one denying reading meets
// kOpenForRead.
bool share_conflict(int fd, FileAccess access, ShareMode share) {
  return (reads(access) && marked_elsewhere(fd, kDeniesRead)) ||
         (writes(access) && marked_elsewhere(fd, kDeniesWrite)) ||
         (denies_read(share) && marked_elsewhere(fd, kOpenForRead)) ||
         (denies_write(share) && marked_elsewhere(fd, kOpenForWrite));
}

void take_marks(int fd, FileAccess access, ShareMode share) {
  // Read locks can be held by several descriptions at once, so each opener adds its own mark to
  // the same byte. A mark lasts until its description is closed.
  auto mark = [fd](off_t byte) { ofd_lock(fd, F_OFD_SETLK, F_RDLCK, byte, 1); };
  if (reads(access)) mark(kOpenForRead);
  if (writes(access)) mark(kOpenForWrite);
  if (denies_read(share)) mark(kDeniesRead);
  if (denies_write(share)) mark(kDeniesWrite);
}

int error_for_resolution(const ResolvedPath& r) {
  if (r.bad_drive) return kDosInvalidDrive;
  if (r.folder_missing) return kDosPathNotFound;
  return 0;
}

int open_fd(const std::string& host, int flags) {
  int fd;
  do {
    fd = ::open(host.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int open_common(std::string_view name, FileAccess access, ShareMode share, bool create,
                DosHandle& handle) {
  handle = 0;
  ResolvedPath r = resolve_dos_path(name);
  if (int e = error_for_resolution(r)) return e;
  auto& files = state().files;
  // Takes the lowest free slot, as DOS does; 5 to 254 allow 250 open files.
  int slot = kFirstHandle;
  while (slot < kHandleLimit && files[static_cast<std::size_t>(slot)].fd >= 0) ++slot;
  if (slot == kHandleLimit) return kDosTooManyOpenFiles;

  // Read/write whenever we may, so that the share marks and exclusive region locks work for
  // every access; the access asked for is enforced here instead.
  bool writable = true;
  int fd = open_fd(r.host, O_RDWR | (create ? O_CREAT : 0));
  // Only a plain open for reading may fall back to a read-only descriptor; a create, or an open
  // that wants to write, reports the first error.
  if (fd < 0 && !create && access == FileAccess::read && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    writable = false;
    fd = open_fd(r.host, O_RDONLY);
  }
  if (fd < 0) return dos_error_from_errno(errno);
  struct stat st;
  // Folders, devices and pipes are turned down here, since positions, sizes and truncation below
  // assume a regular file.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kDosAccessDenied;
  }

  // Waits for another opener to finish its check. A read-only descriptor cannot hold a write lock,
  // so it takes a read lock instead.
  ofd_lock(fd, F_OFD_SETLKW, writable ? F_WRLCK : F_RDLCK, kGuardByte, 1);
  if (share_conflict(fd, access, share)) {
    ::close(fd);  // drops the guard with the description
    return kDosSharingViolation;
  }
  take_marks(fd, access, share);
  // Emptied only after the sharing check, so a refused create leaves the contents alone. errno is
  // saved because close may change it.
  if (create && ftruncate(fd, 0) != 0) {
    int e = errno;
    ::close(fd);
    return dos_error_from_errno(e);
  }
  // Only the guard is given up; the marks stay for as long as the handle is open.
  ofd_lock(fd, F_OFD_SETLK, F_UNLCK, kGuardByte, 1);

  OpenFile& f = files[static_cast<std::size_t>(slot)];
  f = OpenFile{};
  f.fd = fd;
  f.access = access;
  f.writable_fd = writable;
  handle = static_cast<DosHandle>(slot);
  return 0;
}

// Treats regions as half open, so 10 with length 5 ends at 15 and does not touch one starting at
// 15. The ends are 64 bits wide because offset plus length can pass 32 bits.
bool overlaps(const Region& a, std::uint32_t offset, std::uint32_t length) {
  const std::uint64_t a_end = std::uint64_t{a.offset} + a.length;
  const std::uint64_t b_end = std::uint64_t{offset} + length;
  return a.offset < b_end && offset < a_end;
}

}  // namespace

// Several host errors share one DOS code, and an errno not listed becomes a general failure. A
// missing folder is usually told apart from a missing file earlier, by error_for_resolution.
int dos_error_from_errno(int err) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kDosPathNotFound;
    case EMFILE:
    case ENFILE: return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EEXIST:
    case ENOTEMPTY: return kDosAccessDenied;
    case EBADF: return kDosInvalidHandle;
    case ENOMEM: return kDosNotEnoughMemory;
    case EXDEV: return kDosNotSameDevice;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kDosDiskFull;
    case EAGAIN: return kDosLockViolation;
    // A file system without byte locks answers as DOS did without SHARE loaded.
    case ENOLCK:
    case EOPNOTSUPP: return kDosInvalidFunction;
    case EINVAL: return kDosInvalidParameter;
    default: return kDosGeneralFailure;
  }
}

int dos_open(std::string_view name, FileAccess access, ShareMode share, DosHandle& handle) {
  return open_common(name, access, share, false, handle);
}

int dos_create(std::string_view name, DosHandle& handle) {
  return open_common(name, FileAccess::read_write, ShareMode::compatibility, true, handle);
}

int dos_close(DosHandle handle) {
  OpenFile* f = entry(handle);
  if (f == nullptr) return kDosInvalidHandle;
  int rc = ::close(f->fd);
  *f = OpenFile{};
  return rc == 0 || errno == EINTR ? 0 : dos_error_from_errno(errno);
}

int dos_delete(std::string_view name) {
  ResolvedPath r = resolve_dos_path(name);
  if (int e = error_for_resolution(r)) return e;
  // O_NONBLOCK keeps the open from hanging on a pipe without a writer. This new description holds
  // no marks, so handles of this same process count as users too. When the open fails, the unlink
  // below decides.
  int fd = open_fd(r.host, O_RDONLY | O_NONBLOCK);
  if (fd >= 0) {
    const bool in_use = marked_elsewhere(fd, kOpenForRead) || marked_elsewhere(fd, kOpenForWrite);
    ::close(fd);
    if (in_use) return kDosSharingViolation;
  }
  struct stat st;
  // lstat looks at the name itself, so a link to a folder is removed as a link and not refused as
  // a folder.
  if (lstat(r.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return kDosAccessDenied;
  if (::unlink(r.host.c_str()) != 0) return dos_error_from_errno(errno);
  return 0;
}

int dos_rename(std::string_view from, std::string_view to) {
  ResolvedPath a = resolve_dos_path(from);
  if (int e = error_for_resolution(a)) return e;
  ResolvedPath b = resolve_dos_path(to);
  if (int e = error_for_resolution(b)) return e;
  // DOS never replaces an existing name.
  if (::renameat2(AT_FDCWD, a.host.c_str(), AT_FDCWD, b.host.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL or ENOSYS means that the file system or kernel lacks the no-replace flag; only then is
  // the target looked up separately before a plain rename.
  if (errno != EINVAL && errno != ENOSYS) return dos_error_from_errno(errno);
  struct stat st;
  if (lstat(b.host.c_str(), &st) == 0) return kDosAccessDenied;
  if (::rename(a.host.c_str(), b.host.c_str()) != 0) return dos_error_from_errno(errno);
  return 0;
}

int dos_seek(DosHandle handle, std::int64_t offset, SeekOrigin origin, std::uint32_t& position) {
  OpenFile* f = entry(handle);
  if (f == nullptr) return kDosInvalidHandle;
  std::int64_t base = 0;
  if (origin == SeekOrigin::current) {
    base = static_cast<std::int64_t>(f->position);
  } else if (origin == SeekOrigin::end) {
    struct stat st;
    if (fstat(f->fd, &st) != 0) return dos_error_from_errno(errno);
    base = st.st_size;
  }
  // The new position may lie past the end of the file, up to 0xFFFFFFFF. On an error neither the
  // handle's position nor the caller's value changes.
  const std::int64_t target = base + offset;
  if (target < 0) return kDosNegativeSeek;
  if (target > 0xFFFFFFFFLL) return kDosInvalidParameter;
  f->position = static_cast<std::uint64_t>(target);
  position = static_cast<std::uint32_t>(target);
  return 0;
}

int dos_read(DosHandle handle, std::span<std::uint8_t> buffer, std::uint32_t& moved) {
  moved = 0;
  OpenFile* f = entry(handle);
  if (f == nullptr) return kDosInvalidHandle;
  if (!reads(f->access)) return kDosAccessDenied;
  // Repeats after short reads until the buffer is full or the file ends. Reading at or past the
  // end succeeds with moved at 0; after an error, the position still advances over the bytes
  // already read.
  while (moved < buffer.size()) {
    ssize_t n = ::pread(f->fd, buffer.data() + moved, buffer.size() - moved, static_cast<off_t>(f->position + moved));
    if (n < 0) {
      if (errno == EINTR) continue;
      f->position += moved;
      return dos_error_from_errno(errno);
    }
    if (n == 0) break;
    moved += static_cast<std::uint32_t>(n);
  }
  f->position += moved;
  return 0;
}

int dos_write(DosHandle handle, std::span<const std::uint8_t> data, std::uint32_t& moved) {
  moved = 0;
  OpenFile* f = entry(handle);
  if (f == nullptr) return kDosInvalidHandle;
  if (!writes(f->access) || !f->writable_fd) return kDosAccessDenied;
  // An empty write sets the file size to the position, as in DOS: with 100 bytes, position 40 cuts
  // the file to 40 and position 150 extends it with zeros.
  if (data.empty()) {
    if (ftruncate(f->fd, static_cast<off_t>(f->position)) != 0) return dos_error_from_errno(errno);
    return 0;
  }
  while (moved < data.size()) {
    ssize_t n = ::pwrite(f->fd, data.data() + moved, data.size() - moved, static_cast<off_t>(f->position + moved));
    if (n < 0) {
      if (errno == EINTR) continue;
      f->position += moved;
      // A disk that fills part way reports the short count, as DOS does.
      return moved > 0 ? 0 : dos_error_from_errno(errno);
    }
    moved += static_cast<std::uint32_t>(n);
  }
  f->position += moved;
  return 0;
}

int dos_commit(DosHandle handle) {
  OpenFile* f = entry(handle);
  if (f == nullptr) return kDosInvalidHandle;
  if (sync_descriptor(f->fd) != 0) return dos_error_from_errno(errno);
  return 0;
}

int dos_disk_reset() {
  int result = 0;
  for (auto& f : state().files) {
    // Every open file is synced even after a failure, and the first error is the one returned.
    if (f.fd >= 0 && sync_descriptor(f.fd) != 0 && result == 0) result = dos_error_from_errno(errno);
  }
  return result;
}

std::uint64_t dos_sync_count() { return state().syncs; }

int dos_file_size(DosHandle handle, std::uint32_t& size) {
  OpenFile* f = entry(handle);
  if (f == nullptr) return kDosInvalidHandle;
  struct stat st;
  if (fstat(f->fd, &st) != 0) return dos_error_from_errno(errno);
  if (st.st_size > 0xFFFFFFFFLL) return kDosInvalidParameter;
  size = static_cast<std::uint32_t>(st.st_size);
  return 0;
}

int dos_extend_with_zeros(DosHandle handle, std::uint32_t position, std::uint32_t length) {
  OpenFile* f = entry(handle);
  if (f == nullptr) return kDosInvalidHandle;
  if (!writes(f->access) || !f->writable_fd) return kDosAccessDenied;
  struct stat st;
  if (fstat(f->fd, &st) != 0) return dos_error_from_errno(errno);
  // Bytes already there stay what they are with fallocate: only a file that ends at or before
  // `position` gains nothing but zeros.
  if (st.st_size > static_cast<off_t>(position)) return kDosInvalidParameter;
  if (length == 0) return 0;
  int rc;
  do {
    // Mode 0 also raises the file size: 100 bytes extended at position 200 by 50 gives 250, and
    // the gap from 100 to 200 reads as zeros.
    rc = ::fallocate(f->fd, 0, static_cast<off_t>(position), static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return 0;
  const int e = errno;
  // A failure may leave part of the space reserved beyond the end; the size is put back.
  if (ftruncate(f->fd, st.st_size) != 0) return dos_error_from_errno(errno);
  return e == EOPNOTSUPP || e == ENOSYS ? kDosInvalidFunction : dos_error_from_errno(e);
}

int dos_lock(DosHandle handle, std::uint32_t offset, std::uint32_t length) {
  OpenFile* f = entry(handle);
  if (f == nullptr) return kDosInvalidHandle;
  if (length == 0) return kDosInvalidParameter;
  // Checks this handle's own regions first, since the kernel would merge an overlapping lock of
  // the same description without complaint. Other handles are left to the lock call.
  for (const auto& r : f->locks) {
    if (overlaps(r, offset, length)) return kDosLockViolation;
  }
  if (ofd_lock(f->fd, F_OFD_SETLK, f->writable_fd ? F_WRLCK : F_RDLCK, offset, length) != 0) {
    return errno == EAGAIN || errno == EACCES ? kDosLockViolation : dos_error_from_errno(errno);
  }
  f->locks.push_back({offset, length});
  return 0;
}

int dos_unlock(DosHandle handle, std::uint32_t offset, std::uint32_t length) {
  OpenFile* f = entry(handle);
  if (f == nullptr) return kDosInvalidHandle;
  // Only the exact offset and length of an earlier lock match; part of a region, or two neighbours
  // together, are not found.
  auto it = std::find_if(f->locks.begin(), f->locks.end(), [&](const Region& r) {
    return r.offset == offset && r.length == length;
  });
  if (it == f->locks.end()) return kDosNotLocked;
  if (ofd_lock(f->fd, F_OFD_SETLK, F_UNLCK, offset, length) != 0) return dos_error_from_errno(errno);
  f->locks.erase(it);
  return 0;
}

int dos_host_fd(DosHandle handle) {
  OpenFile* f = entry(handle);
  return f == nullptr ? -1 : f->fd;
}

int open_handle_count() {
  return static_cast<int>(std::count_if(state().files.begin(), state().files.end(),
                                        [](const OpenFile& f) { return f.fd >= 0; }));
}

int dos_current_drive() { return current_drive_number(); }

int dos_set_current_drive(int drive) { return set_current_drive_number(drive); }

int dos_current_directory(int drive, std::string& directory) {
  directory.clear();
  // Drive 0 means the current one and 1 the first, while the path functions count from 0: drive 3
  // becomes index 2.
  int d = drive == 0 ? current_drive_number() : drive - 1;
  if (d < 0 || d >= kDriveCount) return kDosInvalidDrive;
  directory = current_directory_of(d);
  return 0;
}

int dos_set_current_directory(std::string_view path) { return set_current_directory(path); }

std::string program_file_name() {
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  // readlink adds no terminator, so its count sets the length; a failure gives an empty name.
  if (n <= 0) return {};
  return dos_name_from_host(std::string_view(buf.data(), static_cast<std::size_t>(n)));
}

// Closing the descriptors also releases their marks and region locks. The sync count is not reset.
void reset_files_state() {
  for (auto& f : state().files) {
    if (f.fd >= 0) ::close(f.fd);
    f = OpenFile{};
  }
  reset_paths_state();
}

}  // namespace z5::platform
