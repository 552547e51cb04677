// A crash in the middle of storing a record: the device beneath the data file is cut off at
// the Nth write (every N in turn), the writes not yet synced are then dropped or kept at
// random (in any order a disk may have kept them), and the data file is opened again. Every
// change that reported success must be there, the change in flight wholly there or wholly
// absent, and the checker must pass.
//
// Also here: the journal's refusals (another file's journal, a damaged one), and a disk that
// fills up while a change is committed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/datafile/datafile_semaphore.h"
#include "core/datafile/fproc.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/data_device.h"
#include "core/support/data_journal.h"
#include "platform/os/files.h"
#include "tests/core/datafile/open_datafile_fixture.h"
#include "tests/support/datafile_checker.h"

namespace z5::datafile::test {
namespace {

// Passes transfers to the files and remembers, per file, what the writes since its last sync
// overwrote; from write number `cut` on every write, sync and deletion fails, as after a power
// cut. crash() then leaves any subset of the unsynced writes on disk.
class CrashDevice final : public support::DataFileDevice {
 public:
  explicit CrashDevice(support::DataFileDevice& inner) : inner_(inner) {}

  void cut_at(std::optional<std::uint64_t> write_number) { cut_ = write_number; }
  std::uint64_t writes() const { return writes_; }
  bool cut_off() const { return cut_ && writes_ >= *cut_; }

  int read(int file, std::uint32_t position, std::span<std::uint8_t> out) override { return inner_.read(file, position, out); }
  int write(int file, std::uint32_t position, std::span<const std::uint8_t> data) override {
    if (cut_off()) return platform::kDosGeneralFailure;
    ++writes_;
    Pending p{file, position, std::vector<std::uint8_t>(data.size()), std::vector<std::uint8_t>(data.begin(), data.end())};
    if (inner_.read(file, position, p.before) != 0) {
      // Beyond the end: what a dropped write leaves there is zeros.
      std::fill(p.before.begin(), p.before.end(), std::uint8_t{0});
      inner_.read(file, position, p.before);
    }
    const int r = inner_.write(file, position, data);
    if (r == 0) pending_.push_back(std::move(p));
    return r;
  }
  int sync(int file) override {
    if (cut_off()) return platform::kDosGeneralFailure;
    std::erase_if(pending_, [&](const Pending& p) { return p.file == file; });
    return inner_.sync(file);
  }
  int size(int file, std::uint32_t& bytes) override { return inner_.size(file, bytes); }
  int discard_journal() override {
    if (cut_off()) return platform::kDosGeneralFailure;
    std::erase_if(pending_, [](const Pending& p) { return p.file == support::kJournalFile; });
    return inner_.discard_journal();
  }
  // Cutting the journal to no bytes counts like its deletion: durable once done.
  int empty_journal() override {
    if (cut_off()) return platform::kDosGeneralFailure;
    std::erase_if(pending_, [](const Pending& p) { return p.file == support::kJournalFile; });
    return inner_.empty_journal();
  }
  void set_journal_name(const std::string& name) override { inner_.set_journal_name(name); }

  // The power is gone: the unsynced writes are taken back, then a random subset of them is
  // put down again in order.
  void crash(std::mt19937& rng) {
    for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) inner_.write(it->file, it->position, it->before);
    for (const Pending& p : pending_) {
      if (rng() % 2 == 0) inner_.write(p.file, p.position, p.after);
    }
    pending_.clear();
  }

 private:
  struct Pending {
    int file;
    std::uint32_t position;
    std::vector<std::uint8_t> before;
    std::vector<std::uint8_t> after;
  };
  support::DataFileDevice& inner_;
  std::optional<std::uint64_t> cut_;
  std::uint64_t writes_ = 0;
  std::vector<Pending> pending_;
};

struct Stored {
  std::string name;
  std::size_t note = 0;
};
bool operator==(const Stored& a, const Stored& b) { return a.name == b.name && a.note == b.note; }
using Model = std::map<std::string, Stored>;

struct Change {
  int kind = 0;  // 0 insert, 1 update, 2 delete
  std::string code;
  Stored record;
};

void apply_change(Model& model, const Change& c) {
  if (c.kind == 2) {
    model.erase(c.code);
  } else {
    model[c.code] = c.record;
  }
}

std::string listing(const Model& m) {
  std::string s;
  for (const auto& [code, r] : m) s += code + "=" + r.name + "/" + std::to_string(r.note) + " ";
  return s;
}

class CrashJournalTest : public GoodsFileTest {
 protected:
  void SetUp() override {
    GoodsFileTest::SetUp();
    reset_fproc_state();
    install_record_operations();
    use_goods_file(300);
  }
  void TearDown() override {
    support::set_data_file_device(nullptr);
    GoodsFileTest::TearDown();
    reset_fproc_state();
  }

  std::string journal_path() const { return path_ + "-journal"; }

  void put(const std::string& code, const Stored& s) {
    store_record_field(cb(), kName, text(s.name));
    store_record_field(cb(), kAmount, real_bytes(static_cast<double>(s.note)));
    store_record_field(cb(), kNote, Bytes(s.note, static_cast<std::uint8_t>('a' + s.note % 26)));
    store_record_field(cb(), kCode, text(code));
    file_entry(kFile).changed = true;
  }
  bool find(const std::string& code) {
    clear_current_record(kFile);
    store_record_field(cb(), kCode, text(code));
    return fproc(kRecordFind, kFile, kCodeIndex) == kRecordDone && field_text(kCode) == code;
  }

  // One random change; the model follows only when it reports success. False once the power
  // is gone (the change stopped with a fatal error).
  bool random_change(std::mt19937& rng, Model& model, int& next_code, Change& c) {
    c.kind = model.size() < 4 ? 0 : static_cast<int>(rng() % 3);
    c.record = Stored{"N" + std::to_string(rng() % 9), static_cast<std::size_t>(rng() % 300)};
    if (c.kind == 0) {
      c.code = "C" + std::to_string(next_code++);
    } else {
      auto it = model.begin();
      std::advance(it, static_cast<long>(rng() % model.size()));
      c.code = it->first;
    }
    try {
      int r = kRecordDone;
      if (c.kind == 0) {
        clear_current_record(kFile);
        put(c.code, c.record);
        r = fproc(kRecordInsert, kFile, kAllIndexes);
      } else {
        EXPECT_TRUE(find(c.code)) << c.code;
        if (c.kind == 1) put(c.code, c.record);
        r = fproc(c.kind == 1 ? kRecordUpdate : kRecordDelete, kFile, kAllIndexes);
      }
      EXPECT_EQ(r, kRecordDone);
      if (r == kRecordDone) apply_change(model, c);
      return true;
    } catch (const support::FatalError&) {
      return false;
    }
  }

  // The records as the code index lists them, with their fields.
  Model stored_records() {
    Model out;
    int r = fproc(kRecordFirst, kFile, kCodeIndex);
    while (r == kRecordDone) {
      out[field_text(kCode)] = Stored{field_text(kName), locate_record_field(cb(), kNote).data.size()};
      r = fproc(kRecordNext, kFile, kCodeIndex);
    }
    EXPECT_EQ(r, kRecordNone);
    return out;
  }
  std::size_t name_index_entries() {
    std::size_t n = 0;
    for (int r = fproc(kRecordFirst, kFile, kNameIndex); r == kRecordDone; r = fproc(kRecordNext, kFile, kNameIndex)) ++n;
    return n;
  }

  // Forgets everything of the engine as a program that died would, and opens the file again.
  void restart() {
    support::set_data_file_device(nullptr);
    support::reset_blocks_state();
    support::reset_dos_files_state();
    reset_datafile_state();
    reset_fproc_state();
    reset_data_semaphore_state();
    reset_open_datafile_state();
    reset_btree_state();
    install_data_semaphore();
    install_record_operations();
    for (int f = 1; f <= kMaxFileNumber; ++f) {
      FileEntry& e = file_entry(f);
      e.control_block.reset();
      e.data_file_slot = 0;
      e.header = DataLocation{};
      e.current = DataLocation{};
      e.locked = DataLocation{};
    }
    ASSERT_TRUE(open());
    ASSERT_NE(lock_file_control_block(kFile, false), nullptr);
    unlock_file_control_block(kFile);
  }
};

TEST_F(CrashJournalTest, EveryCutLeavesTheCommittedChangesAndNoHalfChange) {
  // A dry run counts the writes; then every write in turn is the one the power cut stops.
  constexpr int kChanges = 16;
  auto run = [&](std::optional<std::uint64_t> cut, std::uint32_t seed) {
    write_new_data_file(path_);
    std::filesystem::remove(journal_path());
    restart();
    CrashDevice device(support::data_file_device());
    support::set_data_file_device(&device);
    device.cut_at(cut);
    std::mt19937 rng(seed);
    Model model;
    int next_code = 1000;
    Change in_flight;
    bool alive = true;
    for (int i = 0; i < kChanges && alive; ++i) alive = random_change(rng, model, next_code, in_flight);
    const std::uint64_t writes = device.writes();
    std::mt19937 drop(static_cast<std::uint32_t>(cut.value_or(0)) * 7 + seed);
    device.crash(drop);
    support::set_data_file_device(nullptr);
    restart();
    const Model found = stored_records();
    if (alive) {
      EXPECT_EQ(listing(found), listing(model));
    } else {
      // The change in flight reported no success: the committed ones are all there, and the
      // one in flight wholly there or wholly absent.
      Model done = model;
      apply_change(done, in_flight);
      EXPECT_TRUE(found == model || found == done)
          << "found " << listing(found) << "\ncommitted " << listing(model) << "\nin flight " << in_flight.code;
    }
    EXPECT_EQ(name_index_entries(), found.size());
    close_data_files();
    EXPECT_DATAFILE_VALID(path_);
    EXPECT_FALSE(std::filesystem::exists(journal_path()));
    return writes;
  };
  const std::uint64_t total = run(std::nullopt, 5);
  ASSERT_GT(total, 20u);
  for (std::uint64_t cut = 0; cut <= total; ++cut) {
    SCOPED_TRACE("cut at write " + std::to_string(cut));
    run(cut, 5);
    if (HasFailure()) break;
  }
}

// The disk fails from any one write on (every later write, sync and deletion refused) in
// multi-user mode, where blocks move in partial mode: what was written stays, and the next
// opening rolls back what is to be rolled back. Every change reported is there, the one in
// flight wholly or not at all, and the file is sound. A journal whose deletion failed after the
// blocks were written would undo a change already reported: the change must fail instead.
TEST_F(CrashJournalTest, ADiskFailingFromAnyWriteOnInMultiUserModeLosesNoReportedChange) {
  constexpr int kChanges = 24;
  auto run = [&](std::optional<std::uint64_t> cut) {
    support::set_dos_multi_user_mode(true);
    write_new_data_file(path_);
    std::filesystem::remove(journal_path());
    restart();
    support::set_durability(support::Durability::kNormal);
    CrashDevice device(support::data_file_device());
    support::set_data_file_device(&device);
    device.cut_at(cut);
    std::mt19937 rng(11);
    Model model;
    int next_code = 1000;
    Change in_flight;
    bool alive = true;
    for (int i = 0; i < kChanges && alive; ++i) alive = random_change(rng, model, next_code, in_flight);
    const std::uint64_t writes = device.writes();
    support::set_data_file_device(nullptr);
    restart();
    const Model found = stored_records();
    Model done = model;
    if (!alive) apply_change(done, in_flight);
    EXPECT_TRUE(found == model || found == done)
        << "found " << listing(found) << "\ncommitted " << listing(model) << "\nin flight " << in_flight.code;
    close_data_files();
    support::set_dos_multi_user_mode(false);
    testing::DataFileCheckOptions o;
    o.loose_class_lists = true;  // written in multi-user mode: the list links never reach the disk
    const auto report = testing::check_datafile(path_, o);
    EXPECT_TRUE(report.ok()) << report.text();
    EXPECT_FALSE(std::filesystem::exists(journal_path()));
    return writes;
  };
  const std::uint64_t total = run(std::nullopt);
  ASSERT_GT(total, 20u);
  for (std::uint64_t cut = 0; cut <= total; ++cut) {
    SCOPED_TRACE("cut at write " + std::to_string(cut));
    run(cut);
    if (HasFailure()) break;
  }
  check_at_end_ = false;
}

// A journal file made by hand: `entries` closed by a mark unless `torn`.
std::vector<std::uint8_t> journal_bytes(std::uint32_t identity, const std::vector<support::JournalEntry>& entries,
                                        bool torn) {
  std::vector<std::uint8_t> out;
  const auto header = support::journal_header(identity);
  out.insert(out.end(), header.begin(), header.end());
  std::uint32_t running = 0;
  for (std::uint32_t n = 0; n < entries.size(); ++n) {
    std::uint32_t sum = 0;
    const auto r = support::journal_entry_record(entries[n], n, sum);
    out.insert(out.end(), r.begin(), r.end());
    const std::array<std::uint8_t, 4> b{static_cast<std::uint8_t>(sum), static_cast<std::uint8_t>(sum >> 8),
                                        static_cast<std::uint8_t>(sum >> 16), static_cast<std::uint8_t>(sum >> 24)};
    running = support::crc32(b, running);
  }
  if (!torn) {
    const auto m = support::journal_mark_record(static_cast<std::uint32_t>(entries.size()), running, identity);
    out.insert(out.end(), m.begin(), m.end());
  }
  return out;
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// What the opening does with a journal it finds: block 10 (never used, so all zero) has been
// torn on disk, and the journal holds its old image.
TEST_F(CrashJournalTest, TheOpeningRollsBackOnlyACommittedJournalOfItsOwnDataFile) {
  struct Case {
    const char* what;
    bool other_file;
    bool torn;        // no commit mark
    int damage_at;    // a byte of the journal changed (-1 none)
    bool opens;
    bool restored;    // block 10 is back as it was
    bool journal_kept;
  };
  const Case cases[] = {
      {"committed", false, false, -1, true, true, false},
      {"torn before its mark", false, true, -1, true, false, false},
      {"another data file's", true, false, -1, false, false, true},
      {"an entry damaged", false, false, 32 + 100, false, false, true},
      {"the header damaged", false, false, 3, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_new_data_file(path_);
    const Block good = block_on_disk(path_, 10);
    Block torn = good;
    std::fill(torn.begin(), torn.begin() + 200, std::uint8_t{0x5A});
    put_block_on_disk(path_, 10, torn);
    support::JournalEntry entry;
    entry.segment = 1;
    entry.block = 10;
    std::copy(good.begin(), good.end(), entry.bytes.begin());
    auto bytes = journal_bytes(support::journal_identity(c.other_file ? "OTHER.ZD1" : "DATA.ZD1"), {entry}, c.torn);
    if (c.damage_at >= 0) bytes[static_cast<std::size_t>(c.damage_at)] ^= 0x40;
    write_file(journal_path(), bytes);
    const auto before = file_bytes(path_);
    platform::reset_msgbox_state();

    support::reset_blocks_state();
    support::reset_dos_files_state();
    reset_datafile_state();
    reset_open_datafile_state();
    const bool opened = open();
    EXPECT_EQ(opened, c.opens);
    EXPECT_EQ(std::filesystem::exists(journal_path()), c.journal_kept);
    EXPECT_EQ(block_on_disk(path_, 10), c.restored ? good : torn);
    if (!c.opens) { EXPECT_EQ(file_bytes(path_), before) << "the data file was touched"; }
    if (!c.opens) { EXPECT_TRUE(message_shown_containing("Data damaged")); }
    if (opened) close_data_files();
    support::reset_blocks_state();
    support::reset_dos_files_state();
    std::filesystem::remove(journal_path());
  }
  check_at_end_ = false;
}

// The disk fills up while an insert is committed (a file-size limit in a child that does the
// insert): the insert is refused with "Unable to write to disk" and the data file is byte for
// byte as it was, with no journal left.
TEST_F(CrashJournalTest, AFullDiskDuringACommitRefusesTheChangeAndLeavesTheFileAsItWas) {
  ASSERT_TRUE(open());
  Model model;
  for (int i = 0; i < 6; ++i) {
    const std::string code = "C" + std::to_string(100 + i);
    clear_current_record(kFile);
    put(code, Stored{"N" + std::to_string(i), static_cast<std::size_t>(40 * i)});
    ASSERT_EQ(fproc(kRecordInsert, kFile, kAllIndexes), kRecordDone);
    model[code] = Stored{"N" + std::to_string(i), static_cast<std::size_t>(40 * i)};
  }
  close_data_files();
  const auto before = file_bytes(path_);
  for (const rlim_t limit : {rlim_t{40}, rlim_t{600}, rlim_t{1200}}) {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    const pid_t child = testing::fork_process([&] {
      restart();
      struct rlimit rl{limit, limit};
      signal(SIGXFSZ, SIG_IGN);
      if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 90;
      clear_current_record(kFile);
      put("C999", Stored{"FULL", 280});
      try {
        static_cast<void>(fproc(kRecordInsert, kFile, kAllIndexes));  // must not return
      } catch (const support::FatalError& e) {
        return e.number() == 1002 ? 0 : 91;
      }
      return 92;  // stored although the disk was full
    });
    EXPECT_EQ(testing::exit_code_of(child), 0);
    EXPECT_EQ(file_bytes(path_), before);
    EXPECT_FALSE(std::filesystem::exists(journal_path()));
  }
  restart();
  EXPECT_EQ(listing(stored_records()), listing(model));
}

// A commit empties the journal instead of deleting it: every change writes into the same
// file, which, holding nothing, counts as no journal. A program that dies between changes
// leaves it empty; the next opening rolls nothing back and drops it, and closing the data file
// leaves none behind.
TEST_F(CrashJournalTest, ACommitEmptiesTheJournalAndClosingLeavesNone) {
  ASSERT_TRUE(open());
  auto inode = [&] {
    struct stat st {};
    return ::stat(journal_path().c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  Model model;
  ino_t first = 0;
  for (int i = 0; i < 4; ++i) {
    const std::string code = "C" + std::to_string(100 + i);
    clear_current_record(kFile);
    put(code, Stored{"N" + std::to_string(i), static_cast<std::size_t>(30 * i)});
    ASSERT_EQ(fproc(kRecordInsert, kFile, kAllIndexes), kRecordDone);
    model[code] = Stored{"N" + std::to_string(i), static_cast<std::size_t>(30 * i)};
    ASSERT_TRUE(std::filesystem::exists(journal_path()));
    EXPECT_EQ(std::filesystem::file_size(journal_path()), 0u) << "change " << i;
    if (i == 0) first = inode();
    EXPECT_EQ(inode(), first) << "the journal was made again for change " << i;
  }
  restart();  // as after a kill between two changes
  EXPECT_FALSE(std::filesystem::exists(journal_path()));
  EXPECT_EQ(listing(stored_records()), listing(model));
  ASSERT_TRUE(find("C101"));
  put("C101", Stored{"CHANGED", 7});
  ASSERT_EQ(fproc(kRecordUpdate, kFile, kAllIndexes), kRecordDone);
  model["C101"] = Stored{"CHANGED", 7};
  EXPECT_TRUE(std::filesystem::exists(journal_path()));
  close_data_files();
  EXPECT_FALSE(std::filesystem::exists(journal_path()));
  restart();
  EXPECT_EQ(listing(stored_records()), listing(model));
}

// Between two changes the emptied journal stays open in single-user mode only: in multi-user
// mode another workstation must be able to remove it once the change is committed. Either way
// the handle goes with the data file's slot, so files opened after the engine forgot its files
// (a restart, handle numbers handed out again) are never written as the journal.
TEST_F(CrashJournalTest, TheJournalIsHeldBetweenChangesOnlyByItsDataFileInSingleUserMode) {
  for (const bool multi_user : {false, true}) {
    SCOPED_TRACE(multi_user ? "multi-user" : "single-user");
    write_new_data_file(path_);
    std::filesystem::remove(journal_path());
    // Opened afresh in the mode (forgetting the files forgets the mode too).
    auto reopen = [&] {
      restart();
      close_data_files();
      support::set_dos_multi_user_mode(multi_user);
      ASSERT_TRUE(open());
      ASSERT_NE(lock_file_control_block(kFile, false), nullptr);
      unlock_file_control_block(kFile);
    };
    reopen();
    Model model;
    clear_current_record(kFile);
    put("C1", Stored{"FIRST", 12});
    ASSERT_EQ(fproc(kRecordInsert, kFile, kAllIndexes), kRecordDone);
    model["C1"] = Stored{"FIRST", 12};
    ASSERT_TRUE(std::filesystem::exists(journal_path()));
    const int removed = platform::dos_delete(journal_path());
    EXPECT_EQ(removed, multi_user ? 0 : platform::kDosSharingViolation);

    // Every file forgotten, as between two runs of the program; other files take the freed
    // handle numbers.
    support::reset_dos_files_state();
    platform::reset_files_state();
    std::vector<std::string> others;
    std::vector<support::DosHandle> handles;
    for (int i = 0; i < 16; ++i) {
      others.push_back(path_ + ".OTHER" + std::to_string(i));
      write_file(others.back(), std::vector<std::uint8_t>(40, static_cast<std::uint8_t>('a' + i)));
      support::DosHandle h = 0;
      ASSERT_EQ(platform::dos_open(others.back(), platform::FileAccess::read_write, platform::ShareMode::deny_none, h), 0);
      handles.push_back(h);
    }
    reopen();
    for (int i = 2; i <= 4; ++i) {
      const std::string code = "C" + std::to_string(i);
      clear_current_record(kFile);
      put(code, Stored{"MORE", static_cast<std::size_t>(20 * i)});
      ASSERT_EQ(fproc(kRecordInsert, kFile, kAllIndexes), kRecordDone);
      model[code] = Stored{"MORE", static_cast<std::size_t>(20 * i)};
      EXPECT_EQ(std::filesystem::file_size(journal_path()), 0u);
    }
    for (std::size_t i = 0; i < others.size(); ++i) {
      std::ifstream in(others[i], std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(bytes, std::string(40, static_cast<char>('a' + i))) << others[i];
      // Still open on its own file: not closed as a journal, its number not handed out again.
      struct stat held {}, named {};
      ASSERT_EQ(::fstat(platform::dos_host_fd(handles[i]), &held), 0) << others[i];
      ASSERT_EQ(::stat(others[i].c_str(), &named), 0);
      EXPECT_EQ(held.st_ino, named.st_ino) << others[i];
      EXPECT_EQ(platform::dos_close(handles[i]), 0);
      std::filesystem::remove(others[i]);
    }
    EXPECT_EQ(listing(stored_records()), listing(model));
    close_data_files();
    EXPECT_EQ(std::filesystem::exists(journal_path()), multi_user) << "an emptied journal is left in multi-user mode";
    std::filesystem::remove(journal_path());
    support::set_dos_multi_user_mode(false);
  }
}

// With durability "normal" a commit point syncs nothing; "full" syncs the journal and the
// segments at every one.
TEST_F(CrashJournalTest, DurabilityNormalLeavesTheSyncsToTheRelease) {
  for (const auto durability : {support::Durability::kFull, support::Durability::kNormal}) {
    write_new_data_file(path_);
    restart();
    support::set_durability(durability);
    struct Counting final : support::DataFileDevice {
      explicit Counting(support::DataFileDevice& d) : inner(d) {}
      support::DataFileDevice& inner;
      int syncs = 0;
      int read(int f, std::uint32_t p, std::span<std::uint8_t> o) override { return inner.read(f, p, o); }
      int write(int f, std::uint32_t p, std::span<const std::uint8_t> d) override { return inner.write(f, p, d); }
      int sync(int f) override {
        ++syncs;
        return inner.sync(f);
      }
      int size(int f, std::uint32_t& b) override { return inner.size(f, b); }
      int discard_journal() override { return inner.discard_journal(); }
      void set_journal_name(const std::string& n) override { inner.set_journal_name(n); }
    } counting(support::data_file_device());
    support::set_data_file_device(&counting);
    clear_current_record(kFile);
    put("C1", Stored{"N", 10});
    ASSERT_EQ(fproc(kRecordInsert, kFile, kAllIndexes), kRecordDone);
    EXPECT_FALSE(std::filesystem::exists(journal_path()));
    if (durability == support::Durability::kFull) {
      EXPECT_GE(counting.syncs, 3);
    } else {
      EXPECT_EQ(counting.syncs, 0);
    }
    support::set_data_file_device(nullptr);
    close_data_files();
  }
}

// Growing the data file is part of the change that needed the room: it syncs nothing of its
// own. With "normal" no insert syncs at all, however often segment 1 grows; with "full" an
// insert that grew the file syncs the segment once more than one that did not (its new blocks
// before the journal entry that counts them), never every open file.
TEST_F(CrashJournalTest, GrowingTheFileAddsNoSyncsOfItsOwn) {
  for (const auto durability : {support::Durability::kFull, support::Durability::kNormal}) {
    SCOPED_TRACE(durability == support::Durability::kFull ? "full" : "normal");
    write_new_data_file(path_);
    restart();
    support::set_durability(durability);
    const std::int32_t first_size = data_file_header().segment_size[0];
    int growths = 0;
    std::uint64_t plain_most = 0;  // of the inserts that did not grow the file
    std::uint64_t grown_most = 0;
    for (int i = 0; i < 400 && growths < 3; ++i) {
      const std::int32_t size_before = data_file_header().segment_size[0];
      const std::uint64_t before = platform::dos_sync_count();
      clear_current_record(kFile);
      put("G" + std::to_string(i), Stored{"N", 200});
      ASSERT_EQ(fproc(kRecordInsert, kFile, kAllIndexes), kRecordDone);
      const std::uint64_t syncs = platform::dos_sync_count() - before;
      if (data_file_header().segment_size[0] > size_before) {
        ++growths;
        grown_most = std::max(grown_most, syncs);
      } else {
        plain_most = std::max(plain_most, syncs);
      }
      if (durability == support::Durability::kNormal) {
        EXPECT_EQ(syncs, 0u) << "insert " << i;
      }
    }
    EXPECT_EQ(growths, 3) << "from " << first_size << " blocks";
    if (durability == support::Durability::kFull) {
      EXPECT_GT(plain_most, 0u);
      EXPECT_LE(grown_most, plain_most + 1);
    }
    close_data_files();
    EXPECT_TRUE(testing::check_datafile(path_).ok());
  }
}

// In multi-user mode a workstation that crashed holding the semaphore leaves its journal for
// the next holder: taking the semaphore afresh rolls it back before anything is read, and a
// journal that cannot be rolled back stops the taker with 1029, the data file untouched.
TEST_F(CrashJournalTest, TakingTheSemaphoreAfreshRollsBackAnotherWorkstationsJournal) {
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "committed");
    write_new_data_file(path_);
    support::set_dos_multi_user_mode(true);
    ASSERT_TRUE(open());
    const Block good = block_on_disk(path_, 10);
    Block torn = good;
    std::fill(torn.begin() + 100, torn.begin() + 300, std::uint8_t{0xA5});
    put_block_on_disk(path_, 10, torn);
    support::JournalEntry entry;
    entry.segment = 1;
    entry.block = 10;
    std::copy(good.begin(), good.end(), entry.bytes.begin());
    auto bytes = journal_bytes(support::journal_identity("DATA.ZD1"), {entry}, false);
    if (damaged) bytes[32 + 300] ^= 1;
    write_file(journal_path(), bytes);
    if (damaged) {
      try {
        static_cast<void>(acquire_data_semaphore(SemaphoreTry::kUntilHad));  // must not return
        ADD_FAILURE() << "the damaged journal was not refused";
      } catch (const support::FatalError& e) {
        EXPECT_EQ(e.number(), 1029);
      }
      EXPECT_EQ(data_semaphore_count(), 1) << "the fatal path must find the lock to give it up";
      release_data_semaphore(true);
      EXPECT_EQ(block_on_disk(path_, 10), torn);
      EXPECT_TRUE(std::filesystem::exists(journal_path()));
      std::filesystem::remove(journal_path());
      put_block_on_disk(path_, 10, good);
    } else {
      ASSERT_TRUE(acquire_data_semaphore(SemaphoreTry::kUntilHad));
      EXPECT_EQ(block_on_disk(path_, 10), good);
      EXPECT_FALSE(std::filesystem::exists(journal_path()));
      release_data_semaphore(false);
    }
    close_data_files();
    support::set_dos_multi_user_mode(false);
    support::reset_blocks_state();
    support::reset_dos_files_state();
    reset_datafile_state();
    reset_open_datafile_state();
  }
  check_at_end_ = false;
}

// The in-memory device: reads beyond the end are short, writes grow the file, and the journal
// is not there until written and gone once discarded.
TEST(MemoryDataDeviceTest, HoldsFilesAsBytes) {
  support::MemoryDataDevice d;
  std::uint32_t size = 7;
  EXPECT_EQ(d.size(support::kJournalFile, size), platform::kDosFileNotFound);
  const std::vector<std::uint8_t> data{1, 2, 3};
  EXPECT_EQ(d.write(1, 510, data), 0);
  EXPECT_EQ(d.size(1, size), 0);
  EXPECT_EQ(size, 513u);
  std::array<std::uint8_t, 4> out{};
  EXPECT_EQ(d.read(1, 510, out), support::kResultShortTransfer);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(d.write(support::kJournalFile, 0, data), 0);
  EXPECT_EQ(d.size(support::kJournalFile, size), 0);
  EXPECT_EQ(d.discard_journal(), 0);
  EXPECT_EQ(d.size(support::kJournalFile, size), platform::kDosFileNotFound);
  EXPECT_EQ(d.writes(), 2u);
}

}  // namespace
}  // namespace z5::datafile::test
