// Power cuts and kills during a random run of format saves: formats added, grown, shrunk and
// deleted, the device cut off at a write and what had not been synced dropped and reordered
// (a power cut) or kept in order (a killed program). Reopened, the file must hold every save
// that reported success, whole, and nothing of a save that did not; the file must pass the
// checker, have no journal left, and open as an application.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/appfile/app_journal.h"
#include "core/appfile/application.h"
#include "core/appfile/block_device.h"
#include "core/appfile/charmap.h"
#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/appfile/layout.h"
#include "core/appfile/support_device.h"
#include "core/appfile/tools_services.h"
#include "core/support/blocks.h"
#include "core/support/support_state.h"
#include "core/support/upcalls.h"
#include "platform/os/env.h"
#include "platform/ui/platform_state.h"
#include "builder/appfile_builder.h"
#include "tests/support/appfile_checker.h"
#include "tests/support/temp_dir.h"

namespace z5::appfile::test {
namespace {

// The file and its journal as the disk would keep them. Every transfer reaches the program's
// view at once; a sync makes the journal's transfers so far durable, a flush all of them. The
// device dies at its `cut_at`-th transfer: that one and all later ones never reach the disk.
class CrashDevice final : public AppBlockDevice {
 public:
  struct Disk {
    std::vector<std::uint8_t> file;
    std::optional<std::vector<std::uint8_t>> journal;
  };

  CrashDevice(std::vector<std::uint8_t> start, std::uint64_t cut_at) : cut_at_(cut_at) {
    view_.file = start;
    durable_.file = std::move(start);
  }

  void read_block(std::uint16_t block, Block& out) override {
    const std::size_t at = std::size_t{block} * kBlockSize;
    if (at + kBlockSize > view_.file.size()) support::fatal_error(1);
    std::memcpy(out.data(), view_.file.data() + at, kBlockSize);
  }
  void write_block(std::uint16_t block, const Block& data) override {
    record(Op{Op::kBlock, static_cast<std::uint32_t>(block * kBlockSize), std::vector<std::uint8_t>(data.begin(), data.end())});
  }
  void read_directory_head(std::span<std::uint8_t, kBlockSize - 1> out) override {
    std::memcpy(out.data(), view_.file.data(), out.size());
  }
  bool write_growth_block(std::uint16_t block) override {
    record(Op{Op::kBlock, static_cast<std::uint32_t>(block * kBlockSize), std::vector<std::uint8_t>(kBlockSize, 0)});
    return true;
  }
  bool take_semaphore() override { return true; }
  void release_semaphore() override {}
  void flush() override { persist([](const Op&) { return true; }); }

  bool keeps_journal() const override { return true; }
  std::string journal_file_name() const override { return "MEMORY.DAP"; }
  int read_journal(std::vector<std::uint8_t>& out) override {
    if (!view_.journal) return 2;
    out = *view_.journal;
    return 0;
  }
  int write_journal(std::uint32_t position, std::span<const std::uint8_t> data) override {
    record(Op{Op::kJournal, position, std::vector<std::uint8_t>(data.begin(), data.end())});
    return 0;
  }
  int sync_journal() override {
    persist([](const Op& op) { return op.kind != Op::kBlock && op.kind != Op::kCut; });
    return 0;
  }
  int discard_journal() override {
    record(Op{Op::kDiscard, 0, {}});
    return 0;
  }
  int cut_to(std::uint16_t blocks) override {
    record(Op{Op::kCut, static_cast<std::uint32_t>(blocks * kBlockSize), {}});
    return 0;
  }

  bool dead() const { return dead_; }
  std::uint64_t transfers() const { return transfers_; }
  const Disk& view() const { return view_; }

  // The disk after the cut: what was durable, then of the rest either every transfer in order
  // (the program was killed: the system still writes what it was given) or a random part of
  // them in a random order (the power went).
  Disk after_cut(bool power_cut, std::mt19937& rng) const {
    Disk d = durable_;
    std::vector<const Op*> rest;
    for (const Op& op : pending_) {
      if (!power_cut || rng() % 2 == 0) rest.push_back(&op);
    }
    if (power_cut) std::shuffle(rest.begin(), rest.end(), rng);
    for (const Op* op : rest) apply(d, *op);
    return d;
  }

 private:
  struct Op {
    enum Kind { kBlock, kJournal, kDiscard, kCut } kind;
    std::uint32_t position;
    std::vector<std::uint8_t> bytes;
  };

  static void apply(Disk& d, const Op& op) {
    switch (op.kind) {
      case Op::kBlock:
        if (d.file.size() < op.position + op.bytes.size()) d.file.resize(op.position + op.bytes.size(), 0);
        std::copy(op.bytes.begin(), op.bytes.end(), d.file.begin() + op.position);
        break;
      case Op::kJournal: {
        if (!d.journal) d.journal.emplace();
        auto& j = *d.journal;
        if (j.size() < op.position + op.bytes.size()) j.resize(op.position + op.bytes.size(), 0);
        std::copy(op.bytes.begin(), op.bytes.end(), j.begin() + op.position);
        break;
      }
      case Op::kDiscard:
        d.journal.reset();
        break;
      case Op::kCut:
        if (d.file.size() > op.position) d.file.resize(op.position);
        break;
    }
  }

  void record(Op op) {
    apply(view_, op);
    if (dead_ || ++transfers_ >= cut_at_) {
      dead_ = true;
      return;
    }
    pending_.push_back(std::move(op));
  }

  template <typename F>
  void persist(F&& which) {
    if (dead_) return;
    std::vector<Op> kept;
    for (Op& op : pending_) {
      if (which(op)) {
        apply(durable_, op);
      } else {
        kept.push_back(std::move(op));
      }
    }
    pending_ = std::move(kept);
  }

  Disk view_;
  Disk durable_;
  std::vector<Op> pending_;
  std::uint64_t cut_at_;
  std::uint64_t transfers_ = 0;
  bool dead_ = false;
};

// What the formats named F… hold in part 0, as the saves reported so far leave them.
using Model = std::map<std::string, std::vector<std::uint8_t>>;

std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> p(size);
  for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>(seed + i * 13);
  return p;
}

// Part 0 of a format made `part0` bytes long and filled with the pattern of `seed`; the save's
// result.
int fill_and_save(std::uint16_t block, std::size_t part0, std::uint8_t seed) {
  FormatUse use(block);
  auto& img = use.image();
  FormatHeader h = FormatHeader::read(img);
  std::vector<std::uint8_t> tail(img.begin() + static_cast<std::ptrdiff_t>(h.part_start(1)),
                                 img.begin() + static_cast<std::ptrdiff_t>(h.total()));
  img.resize(h.part0_offset + part0 + tail.size() + 100);
  const auto p = pattern(part0, seed);
  std::copy(p.begin(), p.end(), img.begin() + h.part0_offset);
  std::copy(tail.begin(), tail.end(), img.begin() + static_cast<std::ptrdiff_t>(h.part0_offset + part0));
  h.part_size[0] = static_cast<std::uint32_t>(part0);
  h.write(img);
  return save_format(use.slot());
}

// The F… formats the file holds, read without the engine.
Model formats_in(const std::vector<std::uint8_t>& file, std::string& problem) {
  const auto report = z5::testing::check_appfile(std::span<const std::uint8_t>(file));
  if (!report.ok()) problem = report.text();
  Model found;
  for (const auto& e : report.entries) {
    if (e.name.empty() || e.name[0] != 'F') continue;
    const auto stream = z5::testing::read_format_stream(file, e.first_block);
    if (stream.size() < kHeaderSize) {
      problem += e.name + ": stream too short\n";
      continue;
    }
    const FormatHeader h = FormatHeader::read(stream);
    const std::size_t from = h.part0_offset;
    const std::size_t n = h.part_size[0];
    if (from + n > stream.size()) {
      problem += e.name + ": part 0 beyond the stream\n";
      continue;
    }
    found[e.name] = std::vector<std::uint8_t>(stream.begin() + static_cast<std::ptrdiff_t>(from),
                                              stream.begin() + static_cast<std::ptrdiff_t>(from + n));
  }
  return found;
}

std::vector<std::uint8_t> starting_file() {
  z5::testing::AppFileBuilder b;
  z5::testing::BuiltFormat startup;
  startup.name = "STARTUP";
  startup.kind = kKindMenu;
  startup.objects.push_back(z5::testing::BuiltObject{"", 0, {1, 2, 3}});
  b.add(startup);
  b.set_stamp_function([](std::uint16_t block) { return format_alteration_stamp(block); });
  return b.bytes();
}

// One run of the same random saves (the seed fixes them) on `device`. `models[i]` is the model
// after the first i saves that reported success; returned is how many of them ended before the
// device died.
std::size_t run_saves(CrashDevice& device, std::vector<Model>& models) {
  std::mt19937 rng(19);
  Model model;
  std::map<std::string, std::uint16_t> blocks;
  int next_name = 1;
  models.assign(1, model);
  std::size_t whole = 0;
  const auto reported = [&](bool ok) {
    if (ok) models.push_back(model);
    if (!device.dead()) whole = models.size() - 1;
  };
  for (int step = 0; step < 60; ++step) {
    const unsigned what = blocks.empty() ? 0 : rng() % 6;
    const std::size_t size = rng() % 4 == 0 ? rng() % 40 : rng() % (14 * kPayloadSize);
    const auto seed = static_cast<std::uint8_t>(rng());
    if (what <= 1) {
      DirectoryRequest r;
      r.name = "F" + std::to_string(next_name++);
      r.kind = kKindMenu;
      format_directory(kDirAdd, r);
      if (r.first_block == 0) continue;
      blocks[r.name] = r.first_block;
      model[r.name] = {};
      reported(true);
      const bool ok = fill_and_save(r.first_block, size, seed) == 0;
      if (ok) model[r.name] = pattern(size, seed);
      reported(ok);
    } else {
      auto it = blocks.begin();
      std::advance(it, static_cast<std::ptrdiff_t>(rng() % blocks.size()));
      if (what == 5) {
        DirectoryRequest r;
        r.first_block = it->second;
        format_directory(kDirDelete, r);
        model.erase(it->first);
        blocks.erase(it);
        reported(true);
      } else {
        const bool ok = fill_and_save(it->second, size, seed) == 0;
        if (ok) model[it->first] = pattern(size, seed);
        reported(ok);
      }
    }
  }
  return whole;
}

class CrashFormatTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override {
    reset();
    platform::set_zelpa_home_override(std::nullopt);
  }
  static void reset() {
    support::reset_support_state();
    platform::reset_platform_state();
    reset_appfile_state();
    reset_charmap_state();
    reset_application_state();
    reset_tools_services();
    set_app_block_device(nullptr);
    set_application_file_slot(0);
    install_appfile_hooks();
  }

  // Opens the file as the application, through the files, with its journal beside it.
  void expect_opens(const CrashDevice::Disk& disk, const std::string& where) {
    const std::string path = dir_.file("MEMORY.DAP");
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(disk.file.data()), static_cast<std::streamsize>(disk.file.size()));
    std::filesystem::remove(path + "-journal");
    if (disk.journal) {
      std::ofstream(path + "-journal", std::ios::binary)
          .write(reinterpret_cast<const char*>(disk.journal->data()), static_cast<std::streamsize>(disk.journal->size()));
    }
    reset();
    platform::set_zelpa_home_override(home_.path().string());
    EXPECT_TRUE(open_application(path)) << where;
    if (application_open()) close_application(false);
    EXPECT_FALSE(std::filesystem::exists(path + "-journal")) << where;
    const auto report = z5::testing::check_appfile(std::filesystem::path(path));
    EXPECT_TRUE(report.ok()) << where << "\n" << report.text();
    reset();
  }

  z5::testing::TempDir dir_;
  z5::testing::TempDir home_;
};

TEST_F(CrashFormatTest, EveryReportedSaveSurvivesACutAndNoneIsHalfThere) {
  struct Case {
    const char* what;
    support::Durability durability;
    bool power_cut;
  };
  const Case cases[] = {
      {"power cut, durability full", support::Durability::kFull, true},
      {"killed, durability normal", support::Durability::kNormal, false},
  };
  const std::vector<std::uint8_t> start = starting_file();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The uncut run: how many transfers there are to cut at.
    reset();
    CrashDevice whole(start, UINT64_MAX);
    set_app_block_device(&whole);
    set_app_file_durability(c.durability);
    std::vector<Model> models;
    const std::size_t saves = run_saves(whole, models);
    ASSERT_EQ(saves, models.size() - 1);
    ASSERT_GT(models.size(), 40u);
    const std::uint64_t transfers = whole.transfers();
    ASSERT_GT(transfers, 500u);
    const std::uint64_t step = std::max<std::uint64_t>(1, transfers / 300);
    std::mt19937 rng(27);
    int failures = 0;
    int journal_opens = 0;
    for (std::uint64_t cut = 1; cut <= transfers + 1 && failures < 5; cut += step) {
      const std::string where = "cut at transfer " + std::to_string(cut);
      reset();
      CrashDevice device(start, cut);
      set_app_block_device(&device);
      set_app_file_durability(c.durability);
      const std::size_t saved = run_saves(device, models);
      CrashDevice::Disk disk = device.after_cut(c.power_cut, rng);

      // Reopened: the journal rolled back and gone, the file sound.
      reset();
      MemoryBlockDevice reopened(disk.file);
      reopened.journal() = disk.journal;
      set_app_block_device(&reopened);
      ASSERT_EQ(recover_app_journal(), 0) << where;
      EXPECT_FALSE(reopened.journal().has_value()) << where;
      std::string problem;
      const Model found = formats_in(reopened.bytes(), problem);
      const bool before = found == models[saved];
      const bool with_next = saved + 1 < models.size() && found == models[saved + 1];
      if (!problem.empty() || !(before || with_next)) {
        ++failures;
        ADD_FAILURE() << where << ": " << saved << " saves whole before the cut; " << problem
                      << (before || with_next ? "" : "the formats match neither the saves before the cut nor those with the next one");
      }
      // Through the real opening now and then, and whenever a journal was left.
      if ((disk.journal && ++journal_opens % 25 == 1) || cut % (step * 100) == 1) {
        CrashDevice::Disk on_disk{disk.file, disk.journal};
        expect_opens(on_disk, where);
      }
    }
  }
}

}  // namespace
}  // namespace z5::appfile::test
