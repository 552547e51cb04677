// Rebuilding the indexes of a data file and checking its free blocks, on data files made by the
// engine for an application made by the builder: damaged files are mended with every readable
// record kept, a run killed at any moment leaves the file as it was or as the run left it, and
// a tool is refused while another workstation has the file open.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/datafile/control_block.h"
#include "core/datafile/data_pointer.h"
#include "core/datafile/datafile_semaphore.h"
#include "core/datafile/fproc.h"
#include "core/datafile/free_blocks.h"
#include "core/datafile/header_block.h"
#include "core/datafile/open_datafile.h"
#include "core/datafile/record_buffer.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/upcalls.h"
#include "platform/ui/msgbox.h"
#include "resources/text_names.h"
#include "tests/support/application_fixture.h"
#include "tests/support/datafile_checker.h"
#include "tests/support/workstation.h"
#include "tools/datafile_rebuild.h"
#include "tools/datafile_segments.h"

namespace z5::tools::test {
namespace {

namespace df = z5::datafile;
namespace sp = z5::support;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kApp =
    "file GOODS 1\n"
    "  field CODE character 12 index\n"
    "  field NAME character 20 index\n"
    "  field NOTE long-character 3000\n"
    "file OTHER 2\n"
    "  field LABEL character 16 index\n"
    "menu STARTUP \"Start\"\n"
    "  title \"&Work\"\n"
    "    Calculate #1 := 1\n";

constexpr int kGoods = 1;
constexpr int kOther = 2;
constexpr int kCode = 1;
constexpr int kName = 2;
constexpr int kNote = 3;
constexpr int kCodeIndex = 2;
constexpr int kNameIndex = 3;

std::string code_of(int n) { return "C" + std::to_string(100000 + n); }
// Notes of many lengths: most records fit one chunk, some take several blocks.
std::string note_of(int n) { return std::string(static_cast<std::size_t>((n * 37) % 900 + (n % 17 == 0 ? 1500 : 0)), static_cast<char>('a' + n % 26)); }

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void write_file_bytes(const std::string& path, const Bytes& bytes) { z5::testing::write_file(path, bytes); }

class DataFileRebuildTest : public z5::testing::ApplicationTest {
 protected:
  void SetUp() override {
    ApplicationTest::SetUp();
    df::install_data_semaphore();
    df::install_record_operations();
    df::install_data_file_opening();
    build_and_open(kApp);
    data_ = dir_.file("STOCK.ZD1");
    z5::testing::write_empty_data_file(data_);
  }
  void TearDown() override {
    if (df::data_files_open()) df::close_data_files();
    sp::set_dos_multi_user_mode(false);
    ApplicationTest::TearDown();
  }

  bool open_data() {
    if (!sp::open_file_slot(sp::kFirstSegmentSlot, data_, sp::SlotOpen::kExisting, sp::DosAccess::kReadWrite)) return false;
    if (!df::open_data_files()) {
      df::close_data_files();
      return false;
    }
    return true;
  }

  static df::FileControlBlock& cb(int file) { return *df::file_entry(file).control_block; }
  static Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
  static std::string field(int file, int f) {
    const df::FieldPlace p = df::locate_record_field(cb(file), f);
    std::string s(p.data.begin(), p.data.end());
    while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
    return s;
  }

  void insert_goods(int n) {
    df::clear_current_record(kGoods);
    ASSERT_NE(df::lock_file_control_block(kGoods, false), nullptr);
    df::store_record_field(cb(kGoods), kCode, text(code_of(n)));
    df::store_record_field(cb(kGoods), kName, text("N" + std::to_string(n % 13)));
    df::store_record_field(cb(kGoods), kNote, text(note_of(n)));
    df::unlock_file_control_block(kGoods);
    df::file_entry(kGoods).changed = true;
    ASSERT_EQ(df::fproc(df::kRecordInsert, kGoods, df::kAllIndexes), df::kRecordDone);
  }
  void insert_other(int n) {
    df::clear_current_record(kOther);
    ASSERT_NE(df::lock_file_control_block(kOther, false), nullptr);
    df::store_record_field(cb(kOther), 1, text("L" + std::to_string(n)));
    df::unlock_file_control_block(kOther);
    df::file_entry(kOther).changed = true;
    ASSERT_EQ(df::fproc(df::kRecordInsert, kOther, df::kAllIndexes), df::kRecordDone);
  }

  // A data file with `goods` records of GOODS (every third one deleted again, so the blocks
  // hold holes) and 40 of OTHER, closed.
  void make_stock(int goods) {
    ASSERT_TRUE(open_data()) << z5::testing::last_message_shown();
    for (int n = 0; n < goods && !HasFatalFailure(); ++n) insert_goods(n);
    for (int n = 0; n < 40 && !HasFatalFailure(); ++n) insert_other(n);
    ASSERT_FALSE(HasFatalFailure());
    for (int n = 0; n < goods; n += 3) {
      ASSERT_TRUE(find_goods(n)) << n;
      ASSERT_EQ(df::fproc(df::kRecordDelete, kGoods, df::kAllIndexes), df::kRecordDone);
    }
    df::close_data_files();
    for (int n = 0; n < goods; ++n)
      if (n % 3 != 0) expected_[code_of(n)] = note_of(n);
  }

  bool find_goods(int n) {
    df::clear_current_record(kGoods);
    df::lock_file_control_block(kGoods, false);
    df::store_record_field(cb(kGoods), kCode, text(code_of(n)));
    df::unlock_file_control_block(kGoods);
    return df::fproc(df::kRecordFind, kGoods, kCodeIndex) == df::kRecordDone && field(kGoods, kCode) == code_of(n);
  }

  // Every record of GOODS through `index`, as code -> note.
  std::map<std::string, std::string> goods_through(int index) {
    std::map<std::string, std::string> seen;
    df::clear_current_record(kGoods);
    int r = df::fproc(df::kRecordFirst, kGoods, index);
    for (; r == df::kRecordDone; r = df::fproc(df::kRecordNext, kGoods, index)) {
      const auto [it, fresh] = seen.emplace(field(kGoods, kCode), field(kGoods, kNote));
      EXPECT_TRUE(fresh) << "twice in index " << index << ": " << it->first;
    }
    EXPECT_EQ(r, df::kRecordNone) << "index " << index << " after " << seen.size();
    return seen;
  }
  int others_through_index() {
    int n = 0;
    df::clear_current_record(kOther);
    for (int r = df::fproc(df::kRecordFirst, kOther, 2); r == df::kRecordDone; r = df::fproc(df::kRecordNext, kOther, 2)) ++n;
    return n;
  }

  // Opens the data file, checks that every index of GOODS lists exactly `want` (and OTHER its
  // 40 records), closes it and runs the checker.
  void expect_records(const std::map<std::string, std::string>& want, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(open_data()) << z5::testing::last_message_shown();
    for (const int index : {1, kCodeIndex, kNameIndex}) {
      const auto seen = goods_through(index);
      EXPECT_EQ(seen.size(), want.size()) << "index " << index;
      EXPECT_TRUE(seen == want) << "index " << index << " does not list the records as stored";
    }
    EXPECT_EQ(others_through_index(), 40);
    df::close_data_files();
    z5::testing::DataFileCheckOptions o;
    o.check_index_records = true;
    const auto report = z5::testing::check_datafile(data_, o);
    EXPECT_TRUE(report.ok()) << report.text();
  }

  std::string data_;
  std::map<std::string, std::string> expected_;
};

// ---- Damage done to a closed data file ----

struct Image {
  Bytes bytes;
  std::span<std::uint8_t> block(std::uint32_t b) { return std::span<std::uint8_t>(bytes).subspan(b * 512, 512); }
  std::uint32_t blocks() const { return static_cast<std::uint32_t>(bytes.size() / 512); }
  df::DataLocation pointer(std::span<const std::uint8_t> at) const {
    return df::decode_data_pointer(std::span<const std::uint8_t, 4>(at.data(), 4), df::PointerLayout::low_byte_first);
  }
  df::DataLocation file_header(int slot) { return pointer(block(0).subspan(140 + 4 * static_cast<std::size_t>(slot), 4)); }
  df::DataLocation index_root(int slot, int index) {
    return pointer(block(file_header(slot).block).subspan(44 + 8 * static_cast<std::size_t>(index), 4));
  }
  // The record blocks, in block order.
  std::vector<std::uint32_t> record_blocks() {
    std::vector<std::uint32_t> out;
    for (std::uint32_t b = 1; b < blocks(); ++b)
      if (block(b)[510] == 128) out.push_back(b);
    return out;
  }
  // A record block holding at least two records of GOODS, each in one chunk of its own, and
  // nothing else but empty slots: damage to it touches no other record.
  std::uint32_t block_of_whole_records() {
    for (const std::uint32_t b : record_blocks()) {
      auto blk = block(b);
      std::size_t pos = 2;
      int records = 0;
      bool only = true;
      for (int m = 0; m < blk[1]; ++m) {
        const std::size_t len = blk[pos] * 2u;
        if (len > 2) {
          only = only && blk[pos + 1] == (0xC0 | 1);
          ++records;
        }
        pos += len;
      }
      if (only && records >= 2) return b;
    }
    ADD_FAILURE() << "no record block holds only whole records";
    return 0;
  }
  // The codes of the GOODS records whose first chunk lies in block `b`.
  std::vector<std::string> first_chunks_in(std::uint32_t b) {
    std::vector<std::string> codes;
    auto blk = block(b);
    std::size_t pos = 2;
    for (int m = 0; m < blk[1]; ++m) {
      const std::size_t len = blk[pos] * 2u;
      const int flags = blk[pos + 1];
      if ((flags & 0x40) != 0 && (flags & 0x3F) == 1 && len > 2) {
        const std::size_t data = pos + ((flags & 0x80) != 0 ? 2 : 6);
        // Generation, sequence number, then CODE (its length, then its characters).
        std::string code(reinterpret_cast<const char*>(blk.data() + data + 6), blk[data + 5]);
        codes.push_back(code);
      }
      pos += len;
    }
    return codes;
  }
};

TEST_F(DataFileRebuildTest, ReindexMendsDamagedIndexesAndBlocksKeepingEveryReadableRecord) {
  make_stock(260);
  expect_records(expected_, "as made");
  const Bytes sound = read_file(data_);
  struct Case {
    const char* name;
    // Damages the image; erases from `lost` the records it makes unreadable.
    std::function<void(Image&, std::map<std::string, std::string>& lost)> damage;
    bool bad_blocks;  // the run must count passed-over blocks
  } const cases[] = {
      {"no damage", [](Image&, auto&) {}, false},
      {"an index node filled with garbage",
       [](Image& im, auto&) {
         auto root = im.block(im.index_root(1, kCodeIndex).block);
         for (int k = 0; k < 510; ++k) root[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(k * 7 + 3);
       },
       false},
      {"an index whose root names itself as its child",
       [](Image& im, auto&) {
         const df::DataLocation r = im.index_root(1, kNameIndex);
         auto root = im.block(r.block);
         df::DataLocation self = r;
         self.offset = df::kChildNodeOffset;
         const auto p = df::encode_data_pointer(self, df::PointerLayout::low_byte_first);
         // Every entry of the root (key 20 + sequence 4, then the pointer) leads back to it.
         for (std::size_t e = 0; e + 28 <= 510; e += 28) std::copy(p.begin(), p.end(), root.begin() + static_cast<std::ptrdiff_t>(e + 24));
       },
       false},
      {"an index root of another file",
       [](Image& im, auto&) {
         // Index 1 of GOODS points at OTHER's root: nothing of OTHER may be freed.
         auto header = im.block(im.file_header(1).block);
         const df::DataLocation other = im.index_root(2, 1);
         const auto p = df::encode_data_pointer(other, df::PointerLayout::low_byte_first);
         std::copy(p.begin(), p.end(), header.begin() + 44 + 8);
       },
       false},
      {"a record block whose used length is impossible",
       [](Image& im, auto& lost) {
         const std::uint32_t b = im.block_of_whole_records();
         for (const auto& code : im.first_chunks_in(b)) lost.erase(code);
         im.block(b)[0] = 255;
       },
       true},
      {"a record block whose chunk sizes run past its used part",
       [](Image& im, auto& lost) {
         const std::uint32_t b = im.block_of_whole_records();
         auto blk = im.block(b);
         // The slot after the first record's runs past the used part: the records before it
         // are kept, those after it are lost.
         std::size_t pos = 2;
         while (blk[pos] == 1) pos += 2;
         pos += blk[pos] * 2u;
         const auto codes = im.first_chunks_in(b);
         blk[pos] = 250;
         for (std::size_t k = 1; k < codes.size(); ++k) lost.erase(codes[k]);
       },
       true},
      {"a free-block chain that loops",
       [](Image& im, auto&) {
         // The head names block 1's neighbour, whose link names itself.
         for (std::uint32_t b = im.blocks() - 1; b > 1; --b) {
           auto blk = im.block(b);
           if (blk[510] != 0) continue;
           const df::DataLocation at{0, 1, b};
           const auto p = df::encode_data_pointer(at, df::PointerLayout::low_byte_first);
           std::copy(p.begin(), p.end(), blk.begin() + 506);
           std::copy(p.begin(), p.end(), im.block(0).begin() + 4);
           return;
         }
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image im{sound};
    auto want = expected_;
    c.damage(im, want);
    write_file_bytes(data_, im.bytes);
    ASSERT_TRUE(open_data()) << z5::testing::last_message_shown();
    const auto counts = reindex_files({kGoods, kOther}, true);
    ASSERT_TRUE(counts.has_value());
    EXPECT_EQ(counts->records_indexed, static_cast<std::int64_t>(want.size()) + 40);
    EXPECT_EQ(counts->bad_blocks > 0, c.bad_blocks);
    EXPECT_GE(counts->free_blocks, 0);
    df::close_data_files();
    expect_records(want, c.name);
    // A second run finds nothing more to mend and keeps everything.
    ASSERT_TRUE(open_data());
    const auto again = reindex_files({kGoods, kOther}, true);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->bad_blocks, 0);
    EXPECT_EQ(again->records_dropped, 0);
    EXPECT_EQ(again->renumbered, 0);
    df::close_data_files();
    expect_records(want, std::string(c.name) + ", run again");
  }
}

TEST_F(DataFileRebuildTest, RecordsOfAFileWhoseHeaderCannotBeFoundAreKeptByTheFreeBlockCheck) {
  make_stock(60);
  const Bytes sound = read_file(data_);
  struct Case {
    const char* name;
    // Offset in the data file of the bytes the damage changes, and their damaged value.
    std::function<std::pair<std::size_t, Bytes>(Image&)> damage;
  } const cases[] = {
      {"its header does not carry its slot",
       [](Image& im) { return std::pair<std::size_t, Bytes>{im.file_header(1).block * 512u, {77}}; }},
      {"its header pointer is gone but the directory names it",
       [](Image&) { return std::pair<std::size_t, Bytes>{140 + 4, {0, 0, 0, 0}}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image im{sound};
    const auto [at, bytes] = c.damage(im);
    const Bytes kept(im.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     im.bytes.begin() + static_cast<std::ptrdiff_t>(at + bytes.size()));
    std::copy(bytes.begin(), bytes.end(), im.bytes.begin() + static_cast<std::ptrdiff_t>(at));
    write_file_bytes(data_, im.bytes);
    ASSERT_TRUE(open_data());
    ASSERT_TRUE(check_free_blocks().has_value());
    df::close_data_files();
    // Mended by hand: every record of GOODS is still there.
    Image after{read_file(data_)};
    std::copy(kept.begin(), kept.end(), after.bytes.begin() + static_cast<std::ptrdiff_t>(at));
    write_file_bytes(data_, after.bytes);
    expect_records(expected_, "after the header was mended");
  }
}

TEST_F(DataFileRebuildTest, DuplicateSequenceNumbersAreRenumberedAndTheNextInsertTakesAFreshOne) {
  make_stock(30);
  // Every record of GOODS is given the same sequence number in its first chunk.
  Image im{read_file(data_)};
  for (const std::uint32_t b : im.record_blocks()) {
    auto blk = im.block(b);
    std::size_t pos = 2;
    for (int m = 0; m < blk[1]; ++m) {
      const std::size_t len = blk[pos] * 2u;
      const int flags = blk[pos + 1];
      if ((flags & 0x40) != 0 && (flags & 0x3F) == 1 && len > 2) {
        const std::size_t data = pos + ((flags & 0x80) != 0 ? 2 : 6);
        df::put_be32(blk, data + 1, 7);
      }
      pos += len;
    }
  }
  write_file_bytes(data_, im.bytes);
  ASSERT_TRUE(open_data());
  const auto counts = reindex_files({kGoods}, true);
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->renumbered, static_cast<std::int64_t>(expected_.size()) - 1);
  insert_goods(1000);
  expected_[code_of(1000)] = note_of(1000);
  df::close_data_files();
  expect_records(expected_, "renumbered");
}

// A rebuild stopped half way by a fatal error (a block the data file cannot give, a write
// that fails) is rolled back whole: the file is exactly as it was, never one whose indexes
// were cleared and not rebuilt.
TEST_F(DataFileRebuildTest, ARebuildStoppedByAFatalErrorHalfWayLeavesTheFileAsItWas) {
  make_stock(120);
  const Bytes before = read_file(data_);
  for (const int stop_at : {1, 20, 150, 600}) {
    SCOPED_TRACE("stopped at the change of block " + std::to_string(stop_at));
    ASSERT_TRUE(open_data());
    int touched = 0;
    sp::set_block_journal_probe([&](int, std::int32_t) {
      if (++touched == stop_at) sp::fatal_error(texts::kTextDataFilesFull);
    });
    EXPECT_THROW(static_cast<void>(reindex_files({kGoods, kOther}, true)), sp::FatalError);
    sp::set_block_journal_probe({});
    EXPECT_GE(touched, stop_at);
    if (df::data_files_open()) df::close_data_files();
    EXPECT_EQ(read_file(data_), before) << "the stopped rebuild changed the file";
  }
  expect_records(expected_, "after the stopped rebuilds");
}

// ---- Crashes ----

// A workstation that reindexes and checks the free blocks again and again until it is killed.
TEST_F(DataFileRebuildTest, AReindexKilledAtAnyMomentLeavesASoundFileWithEveryRecord) {
  make_stock(150);
  int rounds = 25;  // ZELPA_KILL_ROUNDS asks for more (the long runs use 200)
  if (const char* e = std::getenv("ZELPA_KILL_ROUNDS")) rounds = std::max(1, std::atoi(e));
  std::mt19937 rng(391);
  z5::testing::SharedState<std::atomic<int>> runs;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    *runs = 0;
    const pid_t pid = z5::testing::fork_process([&] {
      if (!open_data()) return 10;
      for (;;) {
        if (!reindex_files({kGoods, kOther}, true)) return 11;
        runs->fetch_add(1);
      }
    });
    // Killed inside a run: after a random share of one run's time once the first has ended.
    ASSERT_TRUE(z5::testing::wait_until([&] { return runs->load() > 0 || !z5::testing::still_running(pid); }, 60'000));
    usleep(static_cast<useconds_t>(rng() % 60'000));
    ASSERT_TRUE(z5::testing::still_running(pid)) << "ended by itself with " << z5::testing::exit_code_of(pid);
    kill(pid, SIGKILL);
    z5::testing::exit_code_of(pid);
    // The next opening rolls back what the killed run left unfinished.
    expect_records(expected_, "after the kill");
    if (HasFatalFailure() || HasNonfatalFailure()) break;
  }
}

// Deleting OTHER's data, killed at a random moment: OTHER is either whole or gone, never
// half deleted, and GOODS keeps every record.
TEST_F(DataFileRebuildTest, DeletingAFilesDataKilledAtAnyMomentLeavesItWholeOrGone) {
  make_stock(90);
  const Bytes stock = read_file(data_);
  int rounds = 15;
  if (const char* e = std::getenv("ZELPA_KILL_ROUNDS")) rounds = std::max(1, std::atoi(e));
  std::mt19937 rng(14001);
  int whole = 0;
  int gone = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    write_file_bytes(data_, stock);
    z5::testing::Pipe ready;
    const pid_t pid = z5::testing::fork_process([&] {
      if (!open_data()) return 10;
      ready.send('r');
      if (!delete_data_of({df::file_entry(kOther).data_file_slot})) return 11;
      df::close_data_files();
      pause();
      return 0;
    });
    ASSERT_EQ(ready.receive(), 'r');
    usleep(static_cast<useconds_t>(rng() % 300'000));
    kill(pid, SIGKILL);
    z5::testing::exit_code_of(pid);
    ASSERT_TRUE(open_data()) << z5::testing::last_message_shown();
    const int others = others_through_index();
    EXPECT_TRUE(others == 40 || others == 0) << others << " records of OTHER left";
    (others == 40 ? whole : gone)++;
    EXPECT_EQ(goods_through(kCodeIndex), expected_);
    df::close_data_files();
    z5::testing::DataFileCheckOptions o;
    o.check_index_records = true;
    const auto report = z5::testing::check_datafile(data_, o);
    EXPECT_TRUE(report.ok()) << report.text();
    if (HasFailure()) break;
  }
  std::printf("kills %d: OTHER whole %d times, gone %d times\n", rounds, whole, gone);
}

// Segment 1 grown again and again until it is killed: the data file opens with every record,
// its header counts only blocks that are on the disk, and what a kill left beyond that is
// zeros the next growth writes over.
TEST_F(DataFileRebuildTest, ASegmentGrowthKilledAtAnyMomentLeavesASoundFileWithEveryRecord) {
  make_stock(60);
  int rounds = 25;  // ZELPA_KILL_ROUNDS asks for more (the long runs use 200)
  if (const char* e = std::getenv("ZELPA_KILL_ROUNDS")) rounds = std::max(1, std::atoi(e));
  std::mt19937 rng(1420);
  z5::testing::SharedState<std::atomic<int>> runs;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    *runs = 0;
    const pid_t pid = z5::testing::fork_process([&] {
      if (!open_data()) return 10;
      for (;;) {
        const std::int32_t size = df::data_file_header().size_of(1);
        if (z5::tools::grow_segment(1, size + 64) != size + 64) return 11;
        runs->fetch_add(1);
      }
    });
    ASSERT_TRUE(z5::testing::wait_until([&] { return runs->load() > 0 || !z5::testing::still_running(pid); }, 60'000));
    usleep(static_cast<useconds_t>(rng() % 20'000));
    ASSERT_TRUE(z5::testing::still_running(pid)) << "ended by itself with " << z5::testing::exit_code_of(pid);
    kill(pid, SIGKILL);
    z5::testing::exit_code_of(pid);
    ASSERT_TRUE(open_data()) << z5::testing::last_message_shown();
    EXPECT_EQ(goods_through(kCodeIndex), expected_);
    EXPECT_EQ(others_through_index(), 40);
    df::close_data_files();
    z5::testing::DataFileCheckOptions o;
    o.check_index_records = true;
    o.uncounted_zero_growth = true;
    const auto report = z5::testing::check_datafile(data_, o);
    EXPECT_TRUE(report.ok()) << report.text();
    if (HasFailure()) break;
  }
}

// ---- Other workstations ----

TEST_F(DataFileRebuildTest, AToolIsRefusedWhileAnotherWorkstationHasTheDataFileOpen) {
  make_stock(20);
  sp::set_dos_multi_user_mode(true);
  z5::testing::Pipe opened;
  z5::testing::Pipe done;
  const pid_t other = z5::testing::fork_process([&] {
    if (!open_data()) return 10;
    opened.send('o');
    if (done.receive() != 'd') return 11;
    df::close_data_files();
    opened.send('c');
    return 0;
  });
  ASSERT_EQ(opened.receive(), 'o');
  ASSERT_TRUE(open_data()) << z5::testing::last_message_shown();
  const Bytes before = read_file(data_);
  platform::clear_message_box_log();
  EXPECT_FALSE(reindex_files({kGoods}, true).has_value());
  EXPECT_EQ(z5::testing::last_message_shown(), "STOCK.ZD1 is in use elsewhere and cannot be shared");
  platform::clear_message_box_log();
  EXPECT_FALSE(check_free_blocks().has_value());
  EXPECT_EQ(z5::testing::last_message_shown(), "STOCK.ZD1 is in use elsewhere and cannot be shared");
  EXPECT_EQ(read_file(data_), before) << "a refused tool changed the file";
  done.send('d');
  ASSERT_EQ(opened.receive(), 'c');
  EXPECT_EQ(z5::testing::exit_code_of(other), 0);
  // Alone now: the tool runs.
  const auto counts = reindex_files({kGoods}, true);
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->records_indexed, static_cast<std::int64_t>(expected_.size()));
  df::close_data_files();
  z5::testing::DataFileCheckOptions o;
  o.loose_class_lists = true;
  o.check_index_records = true;
  const auto report = z5::testing::check_datafile(data_, o);
  EXPECT_TRUE(report.ok()) << report.text();
}

}  // namespace
}  // namespace z5::tools::test
