// Where the application file's blocks come from.
//
// The format code reads and writes the current application file block by block, outside the
// block cache. It does so through this small interface so the same code serves the real file
// (slot 0 or the tools' slot 12, with the bound application's seek base applied underneath),
// an in-memory image (fuzzing, benchmarks) and tests that make the disk refuse growth.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/appfile/layout.h"

namespace z5::appfile {

class AppBlockDevice {
 public:
  virtual ~AppBlockDevice() = default;
  // Any failure is fatal 1001 (read) or 1002 (write). Block 1 is scrambled underneath.
  virtual void read_block(std::uint16_t block, Block& out) = 0;
  virtual void write_block(std::uint16_t block, const Block& data) = 0;
  // Bytes 0-510 of block 0, straight from the file: byte 511 is the semaphore byte that
  // another workstation may hold locked. Failure: fatal 1001.
  virtual void read_directory_head(std::span<std::uint8_t, kBlockSize - 1> out) = 0;
  // Writes an all-zero block while the file grows; false when the disk refuses it.
  virtual bool write_growth_block(std::uint16_t block) = 0;
  // The application semaphore: take returns false when the wait was interrupted.
  virtual bool take_semaphore() = 0;
  virtual void release_semaphore() = 0;
  // Writes back the block cache and asks the system to write its disk buffers.
  virtual void flush() = 0;

  // ---- The journal beside the file (app_journal.h) ----
  // A device that keeps none (the default) has its blocks written as the format code writes
  // them, in the code's own careful order. Results are 0 or the DOS error.
  virtual bool keeps_journal() const { return false; }
  // The file's name, which names the journal and gives its identity.
  virtual std::string journal_file_name() const { return {}; }
  // The whole journal; 2 (file not found) when there is none.
  virtual int read_journal(std::vector<std::uint8_t>& out) {
    out.clear();
    return 2;
  }
  virtual int write_journal(std::uint32_t position, std::span<const std::uint8_t> data) {
    static_cast<void>(position);
    static_cast<void>(data);
    return 5;
  }
  // The journal's bytes reach the disk before this returns 0.
  virtual int sync_journal() { return 0; }
  // Removes the journal (no error when there is none).
  virtual int discard_journal() { return 0; }
  // Cuts the file back to `blocks` blocks when it is longer: the growth of a change that did
  // not happen. 0 or the DOS error.
  virtual int cut_to(std::uint16_t blocks) {
    static_cast<void>(blocks);
    return 0;
  }
};

// The device the format code uses. Until one is set, the current application file through
// the support library's block I/O is used. While a change is open (app_journal.h) the format
// code gets the change's view of it, which holds the writes back until the change commits.
AppBlockDevice& app_block_device();
// The device itself, never the change's view.
AppBlockDevice& base_app_block_device();
void set_app_block_device(AppBlockDevice* device);

// An application file held in memory: block n is bytes n × 512 of `bytes`. Reads beyond the
// end are read failures; growth stops at `size_limit` bytes when one is set. Its journal is a
// second byte vector, kept unless set_keeps_journal(false).
class MemoryBlockDevice final : public AppBlockDevice {
 public:
  MemoryBlockDevice() = default;
  explicit MemoryBlockDevice(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  void read_block(std::uint16_t block, Block& out) override;
  void write_block(std::uint16_t block, const Block& data) override;
  void read_directory_head(std::span<std::uint8_t, kBlockSize - 1> out) override;
  bool write_growth_block(std::uint16_t block) override;
  bool take_semaphore() override { return !interrupt_semaphore_; }
  void release_semaphore() override {}
  void flush() override {}
  bool keeps_journal() const override { return keeps_journal_; }
  std::string journal_file_name() const override { return "MEMORY.DAP"; }
  int read_journal(std::vector<std::uint8_t>& out) override;
  int write_journal(std::uint32_t position, std::span<const std::uint8_t> data) override;
  int discard_journal() override;
  int cut_to(std::uint16_t blocks) override;

  std::vector<std::uint8_t>& bytes() { return bytes_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  void set_size_limit(std::optional<std::size_t> limit) { size_limit_ = limit; }
  void set_interrupt_semaphore(bool interrupt) { interrupt_semaphore_ = interrupt; }
  void set_keeps_journal(bool keeps) { keeps_journal_ = keeps; }
  // The journal as it stands; nullopt while there is none.
  std::optional<std::vector<std::uint8_t>>& journal() { return journal_; }
  // Counts of block transfers, for benchmarks and tests that check what was touched.
  std::uint64_t reads() const { return reads_; }
  std::uint64_t writes() const { return writes_; }

 private:
  bool store(std::uint16_t block, const Block& data);

  std::vector<std::uint8_t> bytes_;
  std::optional<std::size_t> size_limit_;
  bool interrupt_semaphore_ = false;
  bool keeps_journal_ = true;
  std::optional<std::vector<std::uint8_t>> journal_;
  std::uint64_t reads_ = 0;
  std::uint64_t writes_ = 0;
};

}  // namespace z5::appfile
