#include "core/appfile/block_device.h"

#include <algorithm>
#include <cstring>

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

AppBlockDevice& app_block_device() {
  if (auto* d = device_state().device) return *d;
  return support_block_device();
}

void set_app_block_device(AppBlockDevice* device) { device_state().device = device; }

void MemoryBlockDevice::read_block(std::uint16_t block, Block& out) {
  const std::size_t at = std::size_t{block} * kBlockSize;
  if (at + kBlockSize > bytes_.size()) support::fatal_error(1);
  std::memcpy(out.data(), bytes_.data() + at, kBlockSize);
  ++reads_;
}

bool MemoryBlockDevice::store(std::uint16_t block, const Block& data) {
  const std::size_t at = std::size_t{block} * kBlockSize;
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

}  // namespace z5::appfile
