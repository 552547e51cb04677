#include "core/appfile/support_device.h"

#include <algorithm>

#include "core/appfile/app_journal.h"
#include "core/appfile/format_cache.h"
#include "core/support/blocks.h"
#include "core/support/data_device.h"
#include "core/support/dos_files.h"
#include "platform/os/files.h"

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

  bool keeps_journal() const override { return !journal_file_name().empty(); }
  std::string journal_file_name() const override { return support::file_slot(application_file_slot()).name; }
  int read_journal(std::vector<std::uint8_t>& out) override {
    out.clear();
    support::FileDataDevice& j = journal();
    std::uint32_t size = 0;
    if (const int r = j.size(support::kJournalFile, size); r != 0) return r;
    out.resize(size);
    const int r = size == 0 ? 0 : j.read(support::kJournalFile, 0, out);
    // Not kept open: a journal found is refused or rolled back and deleted, and one left in
    // place may be replaced before the next look.
    j.set_journal_name("");
    return r;
  }
  int write_journal(std::uint32_t position, std::span<const std::uint8_t> data) override {
    return journal().write(support::kJournalFile, position, data);
  }
  int sync_journal() override { return journal().sync(support::kJournalFile); }
  int discard_journal() override { return journal().discard_journal(); }
  int cut_to(std::uint16_t blocks) override {
    // A bound application shares its file with the program: never cut.
    if (support::bound_application_offset() > 0) return 0;
    const support::DosHandle handle = support::slot_handle(application_file_slot());
    if (handle <= 0) return 6;
    std::uint32_t size = 0;
    if (const int r = platform::dos_file_size(handle, size); r != 0) return r;
    const std::uint32_t length = std::uint32_t{blocks} * kBlockSize;
    if (size <= length) return 0;
    std::uint32_t at = 0;
    if (const int r = platform::dos_seek(handle, length, platform::SeekOrigin::start, at); r != 0) return r;
    // A write of no bytes sets the file's end at the position.
    std::uint32_t moved = 0;
    return platform::dos_write(handle, std::span<const std::uint8_t>(), moved);
  }

 private:
  // The journal's file, opened by name when first needed; the name follows the current file.
  support::FileDataDevice& journal() {
    journal_.set_journal_name(app_journal_name(journal_file_name()));
    return journal_;
  }
  support::FileDataDevice journal_;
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
