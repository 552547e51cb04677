#include "core/support/data_device.h"

#include <algorithm>
#include <cstring>

#include "core/support/dos_files.h"
#include "platform/os/files.h"

namespace z5::support {
namespace {

struct DeviceState {
  DataFileDevice* device = nullptr;
};

DeviceState& device_state() {
  static DeviceState s;
  return s;
}

FileDataDevice& file_device() {
  static FileDataDevice d(true);
  return d;
}

int seek_to(DosHandle handle, std::uint32_t position) {
  std::uint32_t at = 0;
  return platform::dos_seek(handle, position, platform::SeekOrigin::start, at);
}

int read_at(DosHandle handle, std::uint32_t position, std::span<std::uint8_t> out) {
  if (handle <= 0) return kResultBadHandle;
  if (int r = seek_to(handle, position); r != 0) return r;
  std::uint32_t moved = 0;
  if (int r = platform::dos_read(handle, out, moved); r != 0) return r;
  return moved == out.size() ? 0 : kResultShortTransfer;
}

int write_at(DosHandle handle, std::uint32_t position, std::span<const std::uint8_t> data) {
  if (handle <= 0) return kResultBadHandle;
  // A write of no bytes would cut the file short here.
  if (data.empty()) return 0;
  if (int r = seek_to(handle, position); r != 0) return r;
  std::uint32_t moved = 0;
  if (int r = platform::dos_write(handle, data, moved); r != 0) return r;
  return moved == data.size() ? 0 : kResultShortTransfer;
}

}  // namespace

DataFileDevice& data_file_device() {
  if (auto* d = device_state().device) return *d;
  return file_device();
}

void set_data_file_device(DataFileDevice* device) { device_state().device = device; }

// ---- The files ----

FileDataDevice::~FileDataDevice() {
  // A handle the slot holds is the slot's to close.
  if (!of_first_segment_) close_journal();
}

std::int16_t& FileDataDevice::journal() {
  return of_first_segment_ ? file_slot(kFirstSegmentSlot).journal : journal_;
}

void FileDataDevice::close_journal() {
  // Every write to the journal is synced where it matters (dos_commit), so a close has no
  // data left to lose.
  std::int16_t& held = journal();
  if (held > 0) static_cast<void>(platform::dos_close(held));
  held = 0;
}

int FileDataDevice::journal_handle(bool create, std::int16_t& handle) {
  handle = 0;
  if (journal_name_.empty()) return kResultBadHandle;
  std::int16_t& held = journal();
  if (held <= 0) {
    int r = platform::dos_open(journal_name_, platform::FileAccess::read_write, platform::ShareMode::deny_none, held);
    if (r == platform::kDosFileNotFound && create) {
      // Created, then opened again with sharing allowed: a created file is held deny-write,
      // and a workstation that takes the semaphore after a crash must be able to read it.
      DosHandle created = 0;
      r = platform::dos_create(journal_name_, created);
      if (r == 0) {
        static_cast<void>(platform::dos_close(created));  // nothing written; opened again below
        r = platform::dos_open(journal_name_, platform::FileAccess::read_write, platform::ShareMode::deny_none, held);
      }
    }
    if (r != 0) {
      held = 0;
      return r;
    }
  }
  handle = held;
  return 0;
}

int FileDataDevice::read(int file, std::uint32_t position, std::span<std::uint8_t> out) {
  if (file != kJournalFile) return read_at(slot_handle(file), position, out);
  DosHandle h = 0;
  if (int r = journal_handle(false, h); r != 0) return r;
  return read_at(h, position, out);
}

int FileDataDevice::write(int file, std::uint32_t position, std::span<const std::uint8_t> data) {
  if (file != kJournalFile) return write_at(slot_handle(file), position, data);
  DosHandle h = 0;
  if (int r = journal_handle(true, h); r != 0) return r;
  return write_at(h, position, data);
}

int FileDataDevice::sync(int file) {
  const DosHandle h = file == kJournalFile ? journal() : slot_handle(file);
  if (h <= 0) return file == kJournalFile ? 0 : kResultBadHandle;
  return platform::dos_commit(h);
}

int FileDataDevice::size(int file, std::uint32_t& bytes) {
  bytes = 0;
  DosHandle h = 0;
  if (file == kJournalFile) {
    const int r = journal_handle(false, h);
    if (r == kResultBadHandle) return platform::kDosFileNotFound;
    if (r != 0) return r;
  } else {
    h = slot_handle(file);
    if (h <= 0) return kResultBadHandle;
  }
  return platform::dos_file_size(h, bytes);
}

int FileDataDevice::discard_journal() {
  close_journal();
  if (journal_name_.empty()) return 0;
  const int r = platform::dos_delete(journal_name_);
  return r == platform::kDosFileNotFound ? 0 : r;
}

int FileDataDevice::empty_journal() {
  DosHandle h = 0;
  if (journal_handle(false, h) != 0) return discard_journal();
  // Cut to no bytes: the file's blocks go, its name stays. Creating and deleting it at every
  // change cost more than the change's own writes.
  std::uint32_t at = 0;
  std::uint32_t moved = 0;
  int r = platform::dos_seek(h, 0, platform::SeekOrigin::start, at);
  if (r == 0) r = platform::dos_write(h, {}, moved);
  if (r != 0) return discard_journal();
  // Opening it by name again costs more than the change's own journal writes.
  if (!of_first_segment_ || dos_multi_user_mode()) close_journal();
  return 0;
}

void FileDataDevice::set_journal_name(const std::string& name) {
  if (name == journal_name_) return;
  close_journal();
  // An emptied journal is not left beside a data file that is closed; one holding anything is
  // a crash's, kept for the next opening. In multi-user mode another workstation may be about
  // to write into it: it is left for the next semaphore take to drop.
  if (!journal_name_.empty() && !dos_multi_user_mode()) {
    DosHandle h = 0;
    if (platform::dos_open(journal_name_, platform::FileAccess::read, platform::ShareMode::deny_none, h) == 0) {
      std::uint32_t bytes = 1;
      const bool empty = platform::dos_file_size(h, bytes) == 0 && bytes == 0;
      static_cast<void>(platform::dos_close(h));
      if (empty) static_cast<void>(platform::dos_delete(journal_name_));
    }
  }
  journal_name_ = name;
}

// ---- In memory ----

int MemoryDataDevice::read(int file, std::uint32_t position, std::span<std::uint8_t> out) {
  const auto& f = files_[file];
  if (position >= f.size()) return out.empty() ? 0 : kResultShortTransfer;
  const std::size_t n = std::min<std::size_t>(out.size(), f.size() - position);
  std::memcpy(out.data(), f.data() + position, n);
  return n == out.size() ? 0 : kResultShortTransfer;
}

int MemoryDataDevice::write(int file, std::uint32_t position, std::span<const std::uint8_t> data) {
  auto& f = files_[file];
  if (position + data.size() > f.size()) f.resize(position + data.size(), 0);
  std::copy(data.begin(), data.end(), f.begin() + position);
  ++writes_;
  return 0;
}

int MemoryDataDevice::sync(int) {
  ++syncs_;
  return 0;
}

int MemoryDataDevice::size(int file, std::uint32_t& bytes) {
  bytes = 0;
  const auto it = files_.find(file);
  if (it == files_.end()) return file == kJournalFile ? platform::kDosFileNotFound : kResultBadHandle;
  bytes = static_cast<std::uint32_t>(it->second.size());
  return 0;
}

int MemoryDataDevice::discard_journal() {
  files_.erase(kJournalFile);
  return 0;
}

}  // namespace z5::support
