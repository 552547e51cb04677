// Arbitrary bytes as an application file: opening the directory, looking names and blocks up,
// loading every listed format, and changing the file. Every outcome must be a result or the
// fatal path (a FatalError), never a crash or a read outside a buffer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/appfile/block_device.h"
#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/appfile/layout.h"
#include "core/support/upcalls.h"
#include "tests/support/test_services.h"

using namespace z5::appfile;

namespace {

void exercise(MemoryBlockDevice& device) {
  const int slot = load_format(kDirectory);
  std::vector<std::uint16_t> blocks;
  {
    const auto& img = format_image(slot);
    const FormatHeader h = FormatHeader::read(img);
    const std::size_t count = get16(img, kAppEntryCount);
    for (std::size_t i = 0; i < count && i < 64; ++i) {
      const std::size_t e = h.part0_offset + kEntrySize * i;
      if (e + kEntrySize > h.total() || e + kEntrySize > img.size()) break;
      blocks.push_back(get16(img, e + kEntFirstBlock));
    }
  }
  unpin_format(slot);
  (void)find_format_by_name("STARTUP");
  for (std::uint16_t b : blocks) {
    (void)find_format_by_block(b);
    try {
      FormatUse use(b);
      (void)use.image().at(0);
    } catch (const z5::support::FatalError&) {
    }
  }
  // Changes, with the disk allowed to grow a little only.
  device.set_size_limit(device.bytes().size() + 40 * kBlockSize);
  DirectoryRequest add;
  add.name = "NEW";
  add.kind = kKindMenu;
  format_directory(kDirAdd, add);
  if (add.first_block != 0) {
    DirectoryRequest rename;
    rename.first_block = add.first_block;
    rename.name = "AAA";
    format_directory(kDirRename, rename);
    {
      FormatUse use(add.first_block);
      auto& img = use.image();
      FormatHeader h = FormatHeader::read(img);
      h.part_size[1] += 2000;
      img.resize(static_cast<std::size_t>(h.total()) + 100);
      h.write(img);
      (void)save_format(use.slot());
    }
  }
  if (!blocks.empty()) {
    DirectoryRequest del;
    del.first_block = blocks.front();
    format_directory(kDirDelete, del);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  z5::testing::install_test_services();
  reset_appfile_state();
  MemoryBlockDevice device(std::vector<std::uint8_t>(data, data + size));
  set_app_block_device(&device);
  try {
    exercise(device);
  } catch (const z5::support::FatalError&) {
  }
  set_app_block_device(nullptr);
  reset_appfile_state();
  return 0;
}
