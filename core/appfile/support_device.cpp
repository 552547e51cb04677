#include "core/appfile/support_device.h"

#include <algorithm>

#include "core/appfile/format_cache.h"
#include "core/support/blocks.h"

namespace z5::appfile {
namespace {

class SupportBlockDevice final : public AppBlockDevice {
 public:
  void read_block(std::uint16_t block, Block& out) override {
    support::read_block(application_file_slot(), block, support::BlockSpan(out));
  }
  void write_block(std::uint16_t block, const Block& data) override {
    support::write_block(application_file_slot(), block, support::ConstBlockSpan(data));
  }
  void read_directory_head(std::span<std::uint8_t, kBlockSize - 1> out) override {
    // The file's locks are advisory, so a whole-block read never trips over the semaphore
    // byte another workstation holds; byte 511 is simply not handed on.
    Block b;
    support::read_block(application_file_slot(), 0, support::BlockSpan(b));
    std::copy_n(b.begin(), out.size(), out.begin());
  }
  bool write_growth_block(std::uint16_t block) override {
    static const Block zero{};
    return support::try_write_block(application_file_slot(), block, support::ConstBlockSpan(zero)) == 0;
  }
  bool take_semaphore() override { return support::take_application_semaphore(); }
  void release_semaphore() override { support::release_application_semaphore(); }
  void flush() override { support::flush_all_blocks(); }
};

struct SupportDeviceState {
  int slot = 0;
};

SupportDeviceState& support_state() {
  static SupportDeviceState s;
  return s;
}

}  // namespace

AppBlockDevice& support_block_device() {
  static SupportBlockDevice device;
  static const bool hooked = (install_appfile_hooks(), true);
  (void)hooked;
  return device;
}

void set_application_file_slot(int slot) {
  support_state().slot = slot;
  support::set_settings_block_slot(slot);
}
int application_file_slot() { return support_state().slot; }

void install_appfile_hooks() { support::set_forget_format_directory_hook([] { forget_cached_directory(); }); }

}  // namespace z5::appfile
