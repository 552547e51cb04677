/*
 * Checks find_record against an in-memory model: records are written through the fixture, searched
 * by index or by record order, and the sequence numbers found are compared with those the model
 * works out. A search is started with First, Last or Find, then carried on with Next or Previous
 * from the record left current. The installed search hook judges the current record, so a test can
 * steer the search and count how often it asks. Find state, hook, clock and home override live
 * outside the test objects, so the fixtures reset them around the tests.
 */
#include "core/datafile/find.h"
#include "tests/support/test_services.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include "core/datafile/connections.h"
#include "core/datafile/datafile_semaphore.h"
#include "core/datafile/search_hook.h"
#include "core/support/blocks.h"
#include "core/support/upcalls.h"
#include "platform/os/clock.h"
#include "platform/os/env.h"
#include "tests/core/datafile/fproc_fixture.h"

namespace z5::datafile::test {
namespace {

// One line of a search on NAME, as a test writes it. search_block adds the file, field and index,
// which are the same for each line.
struct Line {
  int mode = 0;
  std::string value;
};

// An installed search block with lines on the NAME index.
Bytes search_block(const std::vector<Line>& lines) {
  // The block is built in two parts: the fixed-size line slots, all reserved here, then the values
  // appended behind them. With two lines the first value starts at kSearchLinesOffset + 2 *
  // kSearchLineSize; if it is "BERT" it takes five bytes, and the second starts five further on.
  Bytes b(kSearchLinesOffset + kSearchLineSize * lines.size(), 0);
  b[kSearchCountOffset] = static_cast<std::uint8_t>(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SearchLine l;
    l.file = kFile;
    l.field = kName;
    l.mode = static_cast<std::uint8_t>(lines[i].mode);
    l.index = kNameIndex;
    // The offset of the value's length byte. It must be read before the value is appended, as that
    // moves the end of the block.
    l.place = static_cast<std::uint32_t>(b.size());
    const auto bytes = l.to_bytes();
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(kSearchLinesOffset + kSearchLineSize * i));
    // One length byte, so a value can have at most 255 characters; an empty value is the zero byte
    // alone.
    b.push_back(static_cast<std::uint8_t>(lines[i].value.size()));
    b.insert(b.end(), lines[i].value.begin(), lines[i].value.end());
  }
  return b;
}

class FindTest : public FprocFixture, public ::testing::WithParamInterface<RecordLayout> {
 protected:
  // The engine must be set up before the find state is reset and the file is opened on it. A fatal
  // assertion inside open_goods returns from that helper only, but GoogleTest then skips the test
  // body.
  void SetUp() override {
    FprocFixture::SetUp();
    reset_find_state();
    z5::testing::install_fake_record_search();
    open_goods(GetParam());
  }
  // The hook goes first because its functions can hold `this` or references to a test's locals.
  // The clock and the home override are changed by only one of the tests, but are put back here so
  // that a failed assertion there can't leave them set.
  void TearDown() override {
    z5::testing::remove_fake_record_search();
    reset_find_state();
    platform::reset_clock_state();
    platform::set_env_override("ZELPA_HOME", std::nullopt);
    FprocFixture::TearDown();
  }

  void insert_names(const std::vector<std::string>& names) {
    for (const auto& n : names) {
      ModelRecord r;
      r.name = n;
      // The amount is the number of records so far, 0, 1, 2 and on, which keeps records of the
      // same name apart.
      r.amount = static_cast<std::int64_t>(model_.size());
      r.code = "C" + std::to_string(next_code_++);
      insert(r);
    }
  }

  // Throws if the current record is not in the model, so it may be called only after a successful
  // find.
  std::string current_name() { return model_.at(current_sequence()).name; }
  bool no_current_record() { return file_entry(kFile).current.empty(); }

  // Every record a search yields, from `first` then Next (or Previous) until it ends.
  std::vector<std::uint32_t> walk(int first, int index, bool search, bool exact = false, int limit = 1000) {
    std::vector<std::uint32_t> seen;
    // Last and Previous go on backwards, the other starting operations forwards.
    const int then = first == kRecordLast || first == kRecordPrevious ? kRecordPrevious : kRecordNext;
    int r = find_record(first, exact ? KeyMatch::kSameKey : KeyMatch::kAny, search ? SearchTest::kInstalled : SearchTest::kNone, kFile, index);
    // The limit ends a walk that goes in circles. The result is then still kFindFound, so the
    // check below the loop fails instead of the test hanging.
    while (r == kFindFound && static_cast<int>(seen.size()) < limit) {
      seen.push_back(current_sequence());
      r = find_record(then, exact ? KeyMatch::kSameKey : KeyMatch::kAny, search ? SearchTest::kInstalled : SearchTest::kNone, kFile, index);
    }
    EXPECT_EQ(r, kFindNotFound);
    EXPECT_TRUE(no_current_record());
    return seen;
  }

  void install_test(std::function<bool(const ModelRecord&)> passes, Bytes block = {}) {
    // The hook hands out a span over these bytes, not a copy, so they are kept in the fixture and
    // not in a local of this method.
    block_ = std::move(block);
    z5::testing::SearchAnswers h;
    // The model record is looked up by the current sequence number, so this works only because the
    // search makes a record current before it asks about it. The count runs on over several
    // searches until a test sets it back to 0.
    h.test = [this, passes] {
      ++tests_;
      return passes(model_.at(current_sequence()));
    };
    // Without a block the search has only the yes or no of the test to go by and no bounds to jump
    // to.
    if (!block_.empty()) h.block = [this] { return std::span<const std::uint8_t>(block_); };
    z5::testing::install_fake_record_search(std::move(h));
  }

  void set_win_ini(const std::string& text) {
    const auto home = std::filesystem::path(dir_.file("WIN.INI")).parent_path();
    platform::set_env_override("ZELPA_HOME", home.string());
    // The stream is a temporary, so the text is written and the file closed by the end of this
    // statement, before anything reads the setting. Each call replaces the earlier text; binary
    // mode keeps the line ends as given.
    std::ofstream(home / "WIN.INI", std::ios::binary) << text;
  }

  Bytes block_;
  // Calls of the installed test, which shows how many records a search looked at.
  int tests_ = 0;
};

TEST_P(FindTest, FindExactNextKeyAndNone) {
  insert_names({"DORA", "BERT", "FRIDA", "BERT", "ANNA"});
  // In index order the names are ANNA, BERT, BERT, DORA, FRIDA. A find that need not be exact
  // takes the first key at or above the one asked for: CARL leads to DORA and A to ANNA, while GUS
  // lies above FRIDA and finds nothing.
  struct Case {
    const char* key;
    bool exact;
    int result;
    const char* found;
  } cases[] = {
      {"BERT", true, kFindFound, "BERT"},  {"BERT", false, kFindFound, "BERT"},
      {"CARL", false, kFindFound, "DORA"}, {"CARL", true, kFindNotFound, nullptr},
      {"GUS", false, kFindNotFound, nullptr}, {"A", false, kFindFound, "ANNA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // The key is taken from the record buffer, so the buffer is emptied before NAME gets the value
    // to look for.
    op(kRecordClear);
    store_field(cb(), kName, text_of(c.key));
    EXPECT_EQ(find_record(kRecordFind, c.exact ? KeyMatch::kSameKey : KeyMatch::kAny, SearchTest::kNone, kFile, kNameIndex), c.result);
    if (c.found != nullptr) {
      EXPECT_EQ(current_name(), c.found);
    } else {
      EXPECT_TRUE(no_current_record());
    }
  }
  // Exact stepping stays on the key, in insertion order, and stops at the next key.
  op(kRecordClear);
  store_field(cb(), kName, text_of("BERT"));
  ASSERT_EQ(find_record(kRecordFind, KeyMatch::kSameKey, SearchTest::kNone, kFile, kNameIndex), kFindFound);
  const std::uint32_t first = current_sequence();
  ASSERT_EQ(find_record(kRecordNext, KeyMatch::kSameKey, SearchTest::kNone, kFile, kNameIndex), kFindFound);
  // Equal names are ordered by sequence number, so the second BERT is the one inserted later.
  EXPECT_GT(current_sequence(), first);
  EXPECT_EQ(current_name(), "BERT");
  // The next key is DORA. An exact step refuses it and leaves no record current, rather than
  // staying on the last BERT.
  EXPECT_EQ(find_record(kRecordNext, KeyMatch::kSameKey, SearchTest::kNone, kFile, kNameIndex), kFindNotFound);
  EXPECT_TRUE(no_current_record());
}

TEST_P(FindTest, NextAndPreviousWalkEveryIndexInItsOrder) {
  std::mt19937 rng(7);
  for (int i = 0; i < 60; ++i) insert(random_record(rng, 10));
  // Of the 60 records the one with the lowest number goes, then the 21st of those left, so the
  // walks meet a gap at the front and one further in.
  remove(model_.begin()->first);
  remove(std::next(model_.begin(), 20)->first);
  for (int index = 1; index <= 4; ++index) {
    SCOPED_TRACE(index);
    const auto order = model_order(index);
    EXPECT_EQ(walk(kRecordFirst, index, false), order);
    EXPECT_EQ(walk(kRecordLast, index, false), std::vector<std::uint32_t>(order.rbegin(), order.rend()));
  }
  // Index 0 is the record order (for the chained layout: the chain, which holds them in the
  // order they were written, the deleted ones stepped over).
  EXPECT_EQ(walk(kRecordFirst, 0, false), model_order(1));
}

// A file far larger than the cache, so that a walk reads ahead and drops what it read: every
// record comes once, in its index's order, as last stored, though records are changed
// (longer, shorter, moved) and deleted while the walk goes on, and the file stays sound.
TEST_P(FindTest, AWalkThroughAFileLargerThanTheCacheMeetsEveryChangeMadeOnTheWay) {
  support::set_block_buffer_count(support::kMinBlockBuffers);
  std::mt19937 rng(23);
  // A chained-layout record has room for 60 characters of note.
  const std::size_t longest = GetParam() == RecordLayout::chunked ? 300 : 60;
  for (int i = 0; i < 400; ++i) insert(random_record(rng, longest));
  for (const int index : {0, 1, kNameIndex}) {
    SCOPED_TRACE(index);
    // Taken anew for each index, because the rounds before have deleted records.
    const std::vector<std::uint32_t> before = model_order(index == 0 ? 1 : index);
    std::vector<std::uint32_t> seen;
    std::vector<std::uint32_t> deleted;
    int r = find_record(kRecordFirst, KeyMatch::kAny, SearchTest::kNone, kFile, index);
    for (int n = 0; r == kFindFound && n < 1000; ++n) {
      const std::uint32_t s = current_sequence();
      seen.push_back(s);
      std::string why;
      EXPECT_TRUE(fields_match(model_.at(s), why)) << "record " << s << ": " << why;
      // Changes that keep the key: the walk goes on from the record it stands on.
      if (n % 3 == 0 || n % 7 == 0) {
        ModelRecord changed = model_.at(s);
        // The length is drawn from 0 to `longest`, so the record may grow, shrink or stay as long
        // as it was.
        changed.note.assign(rng() % (longest + 1), static_cast<char>('A' + n % 26));
        update(s, changed);
        if (n % 7 == 0) {
          // One ahead goes.
          const auto next = model_.upper_bound(s);
          // The record with the next higher number surely lies ahead only in the record order and
          // in index 1. In the NAME index it may already have been passed, and leaving it out of
          // the expected list would then be wrong.
          if (index != kNameIndex && next != model_.end()) {
            deleted.push_back(next->first);
            remove(next->first);
          }
        }
        // The update and the removal each find a record of their own, so the walk's record is made
        // current again before Next goes on from it.
        ASSERT_EQ(find_sequence(s), 0);
      }
      r = find_record(kRecordNext, KeyMatch::kAny, SearchTest::kNone, kFile, index);
    }
    EXPECT_EQ(r, kFindNotFound);
    std::vector<std::uint32_t> expected;
    for (const std::uint32_t s : before) {
      if (std::find(deleted.begin(), deleted.end(), s) == deleted.end()) expected.push_back(s);
    }
    EXPECT_EQ(seen, expected);
  }
  expect_records_match_model();
  const auto report = check();
  EXPECT_TRUE(report.ok()) << report.text();
  expect_indexes_match_model(report);
}

TEST_P(FindTest, OnlyRecordsPassingTheSearchAreFound) {
  std::mt19937 rng(11);
  for (int i = 0; i < 50; ++i) insert(random_record(rng, 5));
  auto even = [](const ModelRecord& r) { return r.amount % 2 == 0; };
  install_test(even);
  for (int index : {0, 1, 3, 4}) {
    SCOPED_TRACE(index);
    std::vector<std::uint32_t> expected;
    for (std::uint32_t s : model_order(index == 0 ? 1 : index)) {
      if (even(model_.at(s))) expected.push_back(s);
    }
    EXPECT_EQ(walk(kRecordFirst, index, true), expected);
    // The record order, index 0, is walked forwards only.
    if (index > 0) {
      EXPECT_EQ(walk(kRecordLast, index, true), std::vector<std::uint32_t>(expected.rbegin(), expected.rend()));
    }
  }
}

// Random bounds on NAME: moving the index straight to a line's value must yield exactly what a
// test of every record yields, in index order, and test fewer records than there are.
TEST_P(FindTest, JumpingAheadYieldsWhatTestingEveryRecordYields) {
  std::mt19937 rng(5);
  for (int i = 0; i < 120; ++i) insert(random_record(rng, 3));
  // Some of these, such as C, E and H, are names no record has, so a jump must also land properly
  // between two keys or past the last.
  const std::vector<std::string> values = {"", "A", "BERT", "C", "CARL", "DORA", "E", "FRIDA", "GUS", "H"};
  auto key_of = [](const std::string& s) {
    Bytes k = text_of(s);
    // Keys are compared as the index holds them, filled with zeros to eight bytes; the empty name
    // thus comes before A.
    k.resize(kNameKey, 0);
    return k;
  };
  for (int round = 0; round < 40; ++round) {
    const std::string lo = values[rng() % values.size()];
    const std::string hi = values[rng() % values.size()];
    const std::string eq = values[rng() % values.size()];
    const int kind = round % 3;
    std::vector<Line> lines;
    if (kind == 0) lines = {{kSearchAtLeast, lo}, {kSearchAtMost, hi}};
    if (kind == 1) lines = {{kSearchEqual, eq}};
    if (kind == 2) lines = {{kSearchAtLeast, lo}};
    auto passes = [=](const ModelRecord& r) {
      const Bytes k = key_of(r.name);
      // The condition on the amount is not in the block. A record inside the bounds may therefore
      // still fail, which shows that the test is asked after a jump too.
      if (kind == 0) return k >= key_of(lo) && k <= key_of(hi) && r.amount % 3 != 0;
      if (kind == 1) return k == key_of(eq) && r.amount % 3 != 0;
      return k >= key_of(lo) && r.amount % 3 != 0;
    };
    std::vector<std::uint32_t> expected;
    for (std::uint32_t s : model_order(kNameIndex)) {
      if (passes(model_.at(s))) expected.push_back(s);
    }
    install_test(passes, search_block(lines));
    tests_ = 0;
    SCOPED_TRACE("round " + std::to_string(round) + " lo " + lo + " hi " + hi + " eq " + eq);
    EXPECT_EQ(walk(kRecordFirst, kNameIndex, true), expected);
    // Only an equal line or a range with its bounds crossed is sure to leave few records to look
    // at: fewer than 60 tests for 120 records. A lower bound alone may be the empty name, which
    // rules out nothing.
    if (kind == 1 || (kind == 0 && lo > hi)) {
      EXPECT_LT(tests_, static_cast<int>(model_.size()) / 2);
    }
  }
}

TEST_P(FindTest, AnUpperBoundBelowTheFirstKeyEndsAtOnce) {
  insert_names({"DORA", "EMIL", "FRIDA", "GUS"});
  // DORA is tested and fails; its key is already above BERT, so no later record can pass and the
  // search ends after that one test.
  install_test([](const ModelRecord&) { return false; }, search_block({{kSearchAtMost, "BERT"}}));
  EXPECT_EQ(find_record(kRecordFirst, KeyMatch::kAny, SearchTest::kInstalled, kFile, kNameIndex), kFindNotFound);
  EXPECT_EQ(tests_, 1);  // the first record only
  EXPECT_TRUE(no_current_record());
}

TEST_P(FindTest, AnAlternativeInTheSearchStopsTheJumps) {
  insert_names({"ANNA", "BERT", "DORA", "GUS"});
  // "NAME >= DORA or ..." : a record below DORA can still pass through the other line.
  Bytes block = search_block({{kSearchAtLeast, "DORA"}, {kSearchOr, ""}, {kSearchEqual, "ANNA"}});
  // A jump straight to DORA would lose ANNA, so the result shows that the search went through the
  // records below the bound. BERT meets neither side and must be missing.
  install_test([](const ModelRecord& r) { return r.name == "ANNA" || r.name >= "DORA"; }, block);
  std::vector<std::string> names;
  for (std::uint32_t s : walk(kRecordFirst, kNameIndex, true)) names.push_back(model_.at(s).name);
  EXPECT_EQ(names, (std::vector<std::string>{"ANNA", "DORA", "GUS"}));
}

// The interruption check is asked at every 20th step only, and a yes ends the search with 2,
// the record where the search stood still current.
TEST_P(FindTest, TheInterruptionIsAskedEveryTwentiethStep) {
  for (int i = 0; i < 130; ++i) insert_names({"ANNA"});
  // With 130 records and no yes, the check is asked after 20, 40 and so on up to 120, which makes
  // six calls. A yes at the third call stops the search on the 60th record, place 59 in the
  // model's order.
  struct Case {
    int yes_at;   // the check says yes at its n-th call; 0 never
    int result;
    int calls;
  } cases[] = {{1, kFindInterrupted, 1}, {3, kFindInterrupted, 3}, {0, kFindNotFound, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yes_at);
    reset_find_state();
    int calls = 0;
    z5::testing::test_services().interruption.answer = [&] { return ++calls == c.yes_at; };
    install_test([](const ModelRecord&) { return false; });
    EXPECT_EQ(find_record(kRecordFirst, KeyMatch::kAny, SearchTest::kInstalled, kFile, kNameIndex), c.result);
    EXPECT_EQ(calls, c.calls);
    if (c.result == kFindInterrupted) {
      EXPECT_FALSE(no_current_record());
      // The 20th test comes before the 20th step: the search stands on the 20th record.
      EXPECT_EQ(current_sequence(), model_order(kNameIndex)[static_cast<std::size_t>(20 * c.calls - 1)]);
    }
  }
}

TEST_P(FindTest, TheLoopHoldsTheSemaphoreInShortHoldsInMultiUserMode) {
  std::mt19937 rng(3);
  for (int i = 0; i < 40; ++i) insert(random_record(rng, 3));
  // The changed blocks must be written before the buffers are forgotten, or the inserted records
  // would be lost.
  support::flush_all_blocks();
  support::forget_all_blocks();
  support::set_dos_multi_user_mode(true);
  // The file was opened before multi-user mode was switched on, so it is closed and opened again
  // under that mode.
  support::close_file_slot(support::kFirstSegmentSlot);
  ASSERT_TRUE(support::open_file_slot(support::kFirstSegmentSlot, path_, support::SlotOpen::kExisting,
                                      support::DosAccess::kReadWrite));
  platform::use_virtual_clock(platform::DateTime{}, 0);
  struct Case {
    const char* ini;
    int count_during;
    bool short_holds;
  } cases[] = {{"", 1, true}, {"[ZELPA5]\r\nlooplocktics=0\r\n", 0, false}, {"[ZELPA5]\r\nlooplocktics=40\r\n", 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    set_win_ini(c.ini);
    // In milliseconds, ten to a tic. For a setting of 40 the limit is 400, so with 300 ms passing
    // per record the test may see a hold 0 or 300 ms old, but not 600.
    const std::uint64_t limit = static_cast<std::uint64_t>(loop_lock_tics()) * 10;
    int wrong_count = 0;
    int fresh_holds = 0;
    std::uint64_t longest = 0;
    z5::testing::SearchAnswers h;
    h.test = [&] {
      if (data_semaphore_count() != c.count_during) ++wrong_count;
      const std::uint64_t held = data_semaphore_held_ms();
      longest = std::max(longest, held);
      // An age of 0 means the hold was just taken. Seeing it more than once shows that the
      // semaphore was given back and taken again during the search.
      if (held == 0) ++fresh_holds;
      platform::advance_virtual_clock(300);
      return false;
    };
    z5::testing::install_fake_record_search(h);
    EXPECT_EQ(find_record(kRecordFirst, KeyMatch::kAny, SearchTest::kInstalled, kFile, kNameIndex), kFindNotFound);
    EXPECT_EQ(wrong_count, 0);
    EXPECT_EQ(data_semaphore_count(), 0);
    if (c.short_holds) {
      EXPECT_LE(longest, limit);
      EXPECT_GT(fresh_holds, 1);
    }
  }
  // A caller that holds the semaphore keeps it for the whole search.
  set_win_ini("");
  ASSERT_TRUE(acquire_data_semaphore(SemaphoreTry::kUntilHad));
  int released = 0;
  z5::testing::install_fake_record_search({[&] {
                          if (data_semaphore_count() != 1) ++released;
                          // A full second for each of the 40 records, so the caller's hold grows
                          // far older than those of a search that takes its own.
                          platform::advance_virtual_clock(1000);
                          return false;
                        },
                        {}});
  EXPECT_EQ(find_record(kRecordFirst, KeyMatch::kAny, SearchTest::kInstalled, kFile, kNameIndex), kFindNotFound);
  EXPECT_EQ(released, 0);
  // The search leaves the caller's hold as it was, and the caller has to release it.
  EXPECT_EQ(data_semaphore_count(), 1);
  release_data_semaphore(true);
}

INSTANTIATE_TEST_SUITE_P(Layouts, FindTest, ::testing::Values(RecordLayout::chunked, RecordLayout::chained), layout_name);

// The chain scan of a chained-layout file goes on from where that file's scan stopped.
class ChainScanTest : public FprocFixture {};

TEST_F(ChainScanTest, EachFileKeepsItsOwnChainPosition) {
  reset_find_state();
  open_goods(RecordLayout::chained);
  std::mt19937 rng(9);
  for (int i = 0; i < 12; ++i) insert(random_record(rng, 3));
  // Two steps take the scan past the start of the chain, so that a lost place would show in the
  // record found next.
  ASSERT_EQ(find_record(kRecordFirst, KeyMatch::kAny, SearchTest::kNone, kFile, 0), kFindFound);
  ASSERT_EQ(find_record(kRecordNext, KeyMatch::kAny, SearchTest::kNone, kFile, 0), kFindFound);
  const DataLocation here = chain_scan_position(kFile);
  EXPECT_FALSE(here.empty());
  EXPECT_TRUE(chain_scan_position(2).empty());
  // A search of another file (here one without a control block) leaves this one's place.
  EXPECT_EQ(find_record(kRecordFirst, KeyMatch::kAny, SearchTest::kNone, 2, 0), kFindNotFound);
  EXPECT_EQ(chain_scan_position(kFile), here);
  ASSERT_EQ(find_record(kRecordNext, KeyMatch::kAny, SearchTest::kNone, kFile, 0), kFindFound);
  // The third record in order of writing; a scan begun afresh would have come to the first.
  EXPECT_EQ(current_sequence(), std::next(model_.begin(), 2)->first);
}

// Searching a connected file yields the main records connected to each record found, one
// after the other; a record with none connected is stepped over.
class ConnectedSearchTest : public FprocFixture {
 protected:
  void SetUp() override {
    FprocFixture::SetUp();
    reset_find_state();
    z5::testing::install_fake_record_search();
    FileSpec orders{"ORDERS", 1, 0, {}, {{0, 0, 10, true, 10}}};
    // Connection 1, at place 0 of the array, leads from an order to its customer in file 2.
    orders.connections[0] = 2;
    use_formats({orders, {"CUSTOMER", 2, 0, {}, {{0, 0, 10, true, 10}}}});
    open_data_file(40);
    unlock_file_control_block(1);
    lock_file_control_block(1, false);
    unlock_file_control_block(1);
    // The searches below name file 2 but yield records of this main file.
    set_main_file(1);
  }
  void TearDown() override {
    z5::testing::remove_fake_record_search();
    reset_find_state();
    FprocFixture::TearDown();
  }
  // Inserts a record and gives its sequence number, which is what an order stores to point at its
  // customer. Customers must therefore be added before their orders; a customer of 0 means no
  // connection.
  std::uint32_t add(int file, const std::string& name, std::uint32_t customer = 0) {
    EXPECT_EQ(fproc(kRecordClear, file, 0), 0);
    // Set after the clear, which empties the record buffer, and for orders only.
    if (file == 1) connection_value(1, 1, false, customer);
    store_field(*file_entry(file).control_block, 1, text_of(name));
    file_entry(file).changed = true;
    EXPECT_EQ(fproc(kRecordInsert, file, 0), 0);
    return file_entry(file).sequence;
  }
};

TEST_F(ConnectedSearchTest, EachRecordFoundLeadsToItsMainRecordsInTurn) {
  // BERT is added before ANNA so that name order and sequence order differ, and the result shows
  // which one the search follows.
  const std::uint32_t bert = add(2, "BERT");
  const std::uint32_t anna = add(2, "ANNA");
  add(2, "CARL");
  const std::uint32_t o1 = add(1, "O1", bert);
  const std::uint32_t o2 = add(1, "O2", anna);
  const std::uint32_t o3 = add(1, "O3", bert);
  const std::uint32_t o4 = add(1, "O4", anna);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;  // (order, customer)
  int r = find_record(kRecordFirst, KeyMatch::kAny, SearchTest::kNone, 2, 2);
  // The bound ends the loop if the search never stops; the check of the result then fails.
  while (r == kFindFound && seen.size() < 10) {
    seen.emplace_back(file_entry(1).sequence, file_entry(2).sequence);
    r = find_record(kRecordNext, KeyMatch::kAny, SearchTest::kNone, 2, 2);
  }
  EXPECT_EQ(r, kFindNotFound);
  // ANNA comes first by name with O2 and O4, then BERT with O1 and O3. CARL has no orders and does
  // not appear.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{o2, anna}, {o4, anna}, {o1, bert}, {o3, bert}};
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(file_entry(1).current.empty());
  EXPECT_TRUE(file_entry(2).current.empty());
  // With a search on the orders, only the passing ones.
  z5::testing::install_fake_record_search({[&] { return file_entry(1).sequence == o3 || file_entry(1).sequence == o4; }, {}});
  seen.clear();
  r = find_record(kRecordFirst, KeyMatch::kAny, SearchTest::kInstalled, 2, 2);
  while (r == kFindFound && seen.size() < 10) {
    seen.emplace_back(file_entry(1).sequence, file_entry(2).sequence);
    r = find_record(kRecordNext, KeyMatch::kAny, SearchTest::kInstalled, 2, 2);
  }
  // The first order of each customer fails the test, and the search goes on to the customer's
  // second order instead of leaving that customer.
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{o4, anna}, {o3, bert}}));
}

}  // namespace
}  // namespace z5::datafile::test
