// Where the data file's bytes go: the segments (slots 1-10) and the journal beside them.
//
// The block cache, the direct record writes and the journal reach the data file only through
// this small interface, so that the same code serves the real files and tests that fail,
// reorder or drop writes to see what a crash leaves behind. It follows the application file's
// AppBlockDevice (core/appfile/block_device.h): one virtual class, the file device used until
// another is set, and a device held in memory.
//
// The device addresses a segment by its slot number and the journal as kJournalFile; positions
// are bytes from the start of the file (the segments are never bound into the program file, so
// no base is added). Results are 0, kResultShortTransfer when fewer bytes moved, else the DOS
// error (kResultBadHandle for a segment that is not open).
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace z5::support {

// Slot 0 is the application file and never a data-file segment, so the journal takes its number.
inline constexpr int kJournalFile = 0;

class DataFileDevice {
 public:
  virtual ~DataFileDevice() = default;
  virtual int read(int file, std::uint32_t position, std::span<std::uint8_t> out) = 0;
  virtual int write(int file, std::uint32_t position, std::span<const std::uint8_t> data) = 0;
  // The bytes written reach the disk before this returns 0.
  virtual int sync(int file) = 0;
  // The file's size in bytes; 2 (file not found) for a journal that is not there.
  virtual int size(int file, std::uint32_t& bytes) = 0;
  // Removes the journal (no error when there is none).
  virtual int discard_journal() = 0;
  // Ends the journal at a commit: it is left holding no bytes, which counts as no journal, so
  // the next change writes into the file that is there instead of making one. Here it is
  // removed, as discard_journal does.
  virtual int empty_journal() { return discard_journal(); }
  // The journal's name: set while a data file is open, "" otherwise.
  virtual void set_journal_name(const std::string& name) = 0;
};

// The device the data-file code uses: the files themselves until another one is set.
DataFileDevice& data_file_device();
void set_data_file_device(DataFileDevice* device);

// The segments through the file slots' handles; the journal opened by name when first needed
// (created when first written) and closed and deleted when discarded. Emptied, it is cut to no
// bytes and stays until the name changes (the data file is closed), when an empty one is
// deleted. The data file's own device keeps the emptied journal open for the next change in
// single-user mode, its handle held by the first segment's slot and closed with it; in
// multi-user mode, and for every other journal, it is closed at once, as another workstation
// may remove or replace it before the next change.
class FileDataDevice final : public DataFileDevice {
 public:
  // `of_first_segment`: the journal belongs to the data file in the first segment's slot.
  explicit FileDataDevice(bool of_first_segment = false) : of_first_segment_(of_first_segment) {}
  ~FileDataDevice() override;
  int read(int file, std::uint32_t position, std::span<std::uint8_t> out) override;
  int write(int file, std::uint32_t position, std::span<const std::uint8_t> data) override;
  int sync(int file) override;
  int size(int file, std::uint32_t& bytes) override;
  int discard_journal() override;
  int empty_journal() override;
  void set_journal_name(const std::string& name) override;

 private:
  int journal_handle(bool create, std::int16_t& handle);
  void close_journal();
  std::int16_t& journal();

  std::string journal_name_;
  bool of_first_segment_ = false;
  std::int16_t journal_ = 0;  // the handle when no slot holds it
};

// Every file as a byte vector; a read beyond the end is short, a write beyond it grows the
// file with zeros. Counts transfers and syncs for tests.
class MemoryDataDevice final : public DataFileDevice {
 public:
  int read(int file, std::uint32_t position, std::span<std::uint8_t> out) override;
  int write(int file, std::uint32_t position, std::span<const std::uint8_t> data) override;
  int sync(int file) override;
  int size(int file, std::uint32_t& bytes) override;
  int discard_journal() override;
  void set_journal_name(const std::string&) override {}

  std::vector<std::uint8_t>& bytes(int file) { return files_[file]; }
  std::uint64_t writes() const { return writes_; }
  std::uint64_t syncs() const { return syncs_; }

 private:
  std::map<int, std::vector<std::uint8_t>> files_;
  std::uint64_t writes_ = 0;
  std::uint64_t syncs_ = 0;
};

}  // namespace z5::support
