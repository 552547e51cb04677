/*
 * Picks the device that block access goes through and implements the in-memory one. The choice is
 * made afresh at each call: the device that was set, else the support library's, with an open
 * change's view laid over it. In memory, both kinds of block write end in one bounded store and
 * differ only in how they report a refusal.
 */
#include "core/appfile/block_device.h"

#include <algorithm>
#include <cstring>

#include "core/appfile/app_journal.h"
#include "core/appfile/support_device.h"
#include "core/support/upcalls.h"

namespace z5::appfile {
namespace {

struct DeviceState {
  AppBlockDevice* device = nullptr;
};

DeviceState& device_state() {
  static DeviceState s;
  return s;
}

}  // namespace

AppBlockDevice& base_app_block_device() {
  if (auto* d = device_state().device) return *d;
  return support_block_device();
}

AppBlockDevice& app_block_device() {
  AppBlockDevice& base = base_app_block_device();
  if (AppBlockDevice* view = open_change_view(base)) return *view;
  return base;
}

// Only the pointer is kept, so the device must outlive its use here; null brings back the support
// device.
void set_app_block_device(AppBlockDevice* device) { device_state().device = device; }

void MemoryBlockDevice::read_block(std::uint16_t block, Block& out) {
  const std::size_t at = std::size_t{block} * kBlockSize;
  // A block must be there whole: with 1000 bytes held, block 1 would end at 1024 and cannot be
  // read.
  if (at + kBlockSize > bytes_.size()) support::fatal_error(1);
  std::memcpy(out.data(), bytes_.data() + at, kBlockSize);
  ++reads_;
}

bool MemoryBlockDevice::store(std::uint16_t block, const Block& data) {
  const std::size_t at = std::size_t{block} * kBlockSize;
  // Tested before the vector grows, so a refused write changes neither the bytes nor the count.
  if (size_limit_ && at + kBlockSize > *size_limit_) return false;
  if (at + kBlockSize > bytes_.size()) bytes_.resize(at + kBlockSize, 0);
  std::memcpy(bytes_.data() + at, data.data(), kBlockSize);
  ++writes_;
  return true;
}

void MemoryBlockDevice::write_block(std::uint16_t block, const Block& data) {
  if (!store(block, data)) support::fatal_error(2);
}

void MemoryBlockDevice::read_directory_head(std::span<std::uint8_t, kBlockSize - 1> out) {
  if (bytes_.size() < out.size()) support::fatal_error(1);
  std::memcpy(out.data(), bytes_.data(), out.size());
  ++reads_;
}

bool MemoryBlockDevice::write_growth_block(std::uint16_t block) {
  static const Block zero{};
  return store(block, zero);
}

int MemoryBlockDevice::read_journal(std::vector<std::uint8_t>& out) {
  if (!journal_) {
    out.clear();
    return 2;
  }
  out = *journal_;
  return 0;
}

int MemoryBlockDevice::write_journal(std::uint32_t position, std::span<const std::uint8_t> data) {
  if (!journal_) journal_.emplace();
  auto& j = *journal_;
  // A write beyond the end leaves zeros in the gap; one inside overwrites in place and never
  // shortens the journal.
  if (position + data.size() > j.size()) j.resize(position + data.size(), 0);
  std::copy(data.begin(), data.end(), j.begin() + position);
  return 0;
}

int MemoryBlockDevice::discard_journal() {
  journal_.reset();
  return 0;
}

int MemoryBlockDevice::cut_to(std::uint16_t blocks) {
  const std::size_t size = std::size_t{blocks} * kBlockSize;
  if (bytes_.size() > size) bytes_.resize(size);
  return 0;
}

}  // namespace z5::appfile
