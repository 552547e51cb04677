// Damaged data files: a sound data file with two files of records is damaged by the input (or
// replaced by it whole), then opened as a user opens data files, every index of every file is
// walked forward and backward, records are reloaded, rewritten, deleted and added. Every
// outcome must be a result, a message or the fatal path (a FatalError), never a crash, a read
// outside a buffer or a loop without end.
//
// Input: first byte below 128: the rest is a list of damages, 4 bytes each (a 24-bit offset,
// taken modulo the file's size, and a byte XORed in there). 128 or above: the rest is the data
// file itself.
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "builder/appfile_builder.h"
#include "core/appfile/block_device.h"
#include "core/appfile/charmap.h"
#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/datafile/btree.h"
#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/datafile_semaphore.h"
#include "core/datafile/find.h"
#include "core/datafile/fproc.h"
#include "core/datafile/header_block.h"
#include "core/datafile/open_datafile.h"
#include "core/datafile/record_buffer.h"
#include "core/datafile/state.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/upcalls.h"
#include "platform/os/env.h"
#include "platform/ui/msgbox.h"
#include "tests/support/memory_application.h"
#include "tests/support/test_services.h"

namespace {

namespace ap = z5::appfile;
namespace df = z5::datafile;
namespace sp = z5::support;
using Bytes = std::vector<std::uint8_t>;

constexpr int kGoods = 1;   // NAME (key 8), AMOUNT (a real), NOTE (0-200 bytes), CODE (key 10)
constexpr int kParts = 2;   // PART (key 6), QUANTITY
constexpr int kMaxSteps = 400;

struct Setup {
  std::string folder;
  std::string path;
  ap::MemoryBlockDevice device;
  Bytes application;
  Bytes pristine;
};

void reset_engine() {
  z5::testing::install_test_services();
  sp::reset_blocks_state();
  sp::reset_dos_files_state();
  z5::platform::reset_msgbox_state();
  df::reset_datafile_state();
  df::reset_control_block_state();
  df::reset_data_semaphore_state();
  df::reset_connections_state();
  df::reset_find_state();
  df::reset_open_datafile_state();
  df::reset_btree_state();
  df::reset_fproc_state();
  ap::reset_appfile_state();
  ap::reset_charmap_state();
  df::install_data_semaphore();
  df::install_record_operations();
  sp::set_dos_multi_user_mode(false);
}

// A new data file of 60 blocks: the header, the empty directory, the rest never used.
void write_new_data_file(const std::string& path) {
  std::vector<std::array<std::uint8_t, 512>> blocks(60);
  auto& b0 = blocks[0];
  b0[0] = 1;  // the directory: block 1 of segment 1
  b0[3] = 2;
  const auto be32 = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b0[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
  };
  be32(8, 58);
  be32(16, 60);
  be32(80, 2);
  b0[465] = '$';
  b0[510] = 255;
  b0[511] = 255;
  blocks[1][510] = 255;
  blocks[1][511] = 254;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& b : blocks) out.write(reinterpret_cast<const char*>(b.data()), 512);
}

void store(int file, int field, const Bytes& value) {
  static const std::uint8_t none = 0;
  df::FileControlBlock* cb = df::file_entry(file).control_block.get();
  if (cb == nullptr) return;
  df::store_record_field(*cb, field, value.empty() ? std::span<const std::uint8_t>(&none, 0) : std::span<const std::uint8_t>(value));
  df::file_entry(file).changed = true;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes real(double v) {
  Bytes b(8);
  std::memcpy(b.data(), &v, 8);
  return b;
}

// The application (held in memory) and the engine on the data file at `path`.
bool open_engine(Setup& s) {
  reset_engine();
  s.device.bytes() = s.application;
  ap::set_app_block_device(&s.device);
  ap::reset_format_cache();
  // The file table as the opening of the application left it.
  {
    ap::DirectoryRequest r;
    r.name = "GOODS";
    ap::format_directory(ap::kDirFindByName, r);
    df::set_file_entry(kGoods, "GOODS", r.first_block, df::kModeReadWrite);
    r = ap::DirectoryRequest{};
    r.name = "PARTS";
    ap::format_directory(ap::kDirFindByName, r);
    df::set_file_entry(kParts, "PARTS", r.first_block, df::kModeReadWrite);
  }
  if (!sp::open_file_slot(sp::kFirstSegmentSlot, s.path, sp::SlotOpen::kExisting, sp::DosAccess::kReadWrite))
    return false;
  return df::open_data_files();
}

void make_pristine(Setup& s) {
  using z5::testing::FileFormatField;
  const std::vector<FileFormatField> goods = {
      {0, 0, 20, true, 8, "NAME"}, {9, 2, 8, true, 0, "AMOUNT"}, {0, 0, 200, false, 0, "NOTE"}, {0, 0, 10, true, 0, "CODE"}};
  const std::vector<FileFormatField> parts = {{0, 0, 6, true, 0, "PART"}, {9, 0, 8, false, 0, "QUANTITY"}};
  z5::testing::AppFileBuilder b;
  b.add(z5::testing::file_format_of("GOODS", kGoods, 0, goods));
  b.add(z5::testing::file_format_of("PARTS", kParts, 0, parts));
  b.set_stamp_function([](std::uint16_t block) { return ap::format_alteration_stamp(block); });
  s.application = b.bytes();

  write_new_data_file(s.path);
  if (!open_engine(s)) abort();
  for (int i = 0; i < 60; ++i) {
    df::clear_current_record(kGoods);
    store(kGoods, 1, text("name" + std::to_string(i % 17)));
    store(kGoods, 2, real(i * 1.5 - 20));
    store(kGoods, 3, Bytes(static_cast<std::size_t>((i * 37) % 200), static_cast<std::uint8_t>('a' + i % 26)));
    store(kGoods, 4, text("code" + std::to_string(1000 + i)));
    if (df::fproc(df::kRecordInsert, kGoods, df::kAllIndexes) != 0) abort();
    if (i % 3 == 0) {
      df::clear_current_record(kParts);
      store(kParts, 1, text("p" + std::to_string(i)));
      store(kParts, 2, real(i));
      if (df::fproc(df::kRecordInsert, kParts, df::kAllIndexes) != 0) abort();
    }
  }
  // Some records go again, so the file has free space in its record blocks.
  (void)df::fproc(df::kRecordFirst, kGoods, 4);  // any answer will do: the engine must only survive the damage
  for (int i = 0; i < 12; ++i) {
    if (df::fproc(df::kRecordDelete, kGoods, df::kAllIndexes) != 0) break;
    (void)df::fproc(df::kRecordNext, kGoods, 4);  // any answer will do: the engine must only survive the damage
    (void)df::fproc(df::kRecordNext, kGoods, 4);  // any answer will do: the engine must only survive the damage
  }
  df::close_data_files();
  sp::close_file_slot(sp::kFirstSegmentSlot);
  std::ifstream in(s.path, std::ios::binary);
  s.pristine.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  ap::set_app_block_device(nullptr);
  reset_engine();
}

Setup& setup() {
  static Setup* s = [] {
    auto* made = new Setup;
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-datafile-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort();
    made->folder = pattern;
    made->path = made->folder + "/DATA.ZD1";
    make_pristine(*made);
    return made;
  }();
  return *s;
}

// Runs one step; a fatal error ends only that step's part of the work.
template <class F>
bool survives(F&& f) {
  try {
    f();
    return true;
  } catch (const sp::FatalError&) {
    df::roll_back_record_change();
    sp::forget_all_blocks();
    df::release_data_semaphore(true);
    return false;
  }
}

void walk(int file) {
  df::FileControlBlock* cb = nullptr;
  if (!survives([&] { cb = df::lock_file_control_block(file, false); }) || cb == nullptr) return;
  const int indexes = cb->index_count;
  df::unlock_file_control_block(file);
  for (int index = 1; index <= indexes; ++index) {
    survives([&] {
      int steps = 0;
      for (int r = df::fproc(df::kRecordFirst, file, index); r == 0 && steps < kMaxSteps; ++steps)
        r = df::fproc(df::kRecordNext, file, index);
      steps = 0;
      for (int r = df::fproc(df::kRecordLast, file, index); r == 0 && steps < kMaxSteps; ++steps)
        r = df::fproc(df::kRecordPrevious, file, index);
    });
  }
  // Read, change, delete and add.
  survives([&] {
    if (df::fproc(df::kRecordFirst, file, 1) != 0) return;
    (void)df::fproc(df::kRecordReload, file, 0);  // any answer will do: the engine must only survive the damage
    store(file, 1, text("changed"));
    (void)df::fproc(df::kRecordUpdate, file, df::kAllIndexes);  // any answer will do: the engine must only survive the damage
  });
  survives([&] {
    if (df::fproc(df::kRecordLast, file, indexes) != 0) return;
    (void)df::fproc(df::kRecordDelete, file, df::kAllIndexes);  // any answer will do: the engine must only survive the damage
  });
  survives([&] {
    df::clear_current_record(file);
    store(file, 1, text("added"));
    (void)df::fproc(df::kRecordInsert, file, df::kAllIndexes);  // any answer will do: the engine must only survive the damage
  });
  survives([&] {
    Bytes key = text("name3");
    df::clear_current_record(file);
    store(file, 1, key);
    (void)df::fproc(df::kRecordFind, file, 2);  // any answer will do: the engine must only survive the damage
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Setup& s = setup();
  if (size == 0) return 0;
  Bytes file;
  if (data[0] < 128) {
    file = s.pristine;
    for (std::size_t i = 1; i + 4 <= size; i += 4) {
      const std::size_t at = (std::size_t{data[i]} | std::size_t{data[i + 1]} << 8 | std::size_t{data[i + 2]} << 16) % file.size();
      file[at] ^= data[i + 3];
    }
  } else {
    file.assign(data + 1, data + size);
  }
  {
    std::ofstream out(s.path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  bool opened = false;
  survives([&] { opened = open_engine(s); });
  if (opened) {
    walk(kGoods);
    walk(kParts);
  }
  survives([] { df::close_data_files(); });
  for (int slot = 0; slot < sp::kFileSlotCount; ++slot) sp::close_file_slot(slot);
  ap::set_app_block_device(nullptr);
  reset_engine();
  return 0;
}
