#include "tests/core/datafile/fproc_fixture.h"

#include "resources/text_names.h"

namespace z5::datafile::test {
namespace {

class FprocLayoutTest : public FprocFixture, public ::testing::WithParamInterface<RecordLayout> {
 protected:
  void SetUp() override {
    FprocFixture::SetUp();
    open_goods(GetParam());
  }
  std::size_t max_note() const { return GetParam() == RecordLayout::chunked ? 1000 : 60; }
};

// Many thousands of random inserts, rewrites and deletes of records of random sizes: after
// every step the record just touched reads back as the model has it, and every 250 steps all
// records, every index and the checker agree with the model.
TEST_P(FprocLayoutTest, RandomWritesRewritesAndDeletesAgreeWithTheModel) {
  std::mt19937 rng(1234);
  for (int step = 0; step < 6000; ++step) {
    const unsigned dice = rng() % 10;
    if (model_.empty() || dice < 5) {
      const std::uint32_t s = insert(random_record(rng, max_note()));
      ASSERT_NE(s, 0u) << "step " << step;
      ASSERT_EQ(find_sequence(s), 0);
      std::string why;
      ASSERT_TRUE(fields_match(model_.at(s), why)) << "step " << step << ": " << why;
    } else {
      auto it = model_.begin();
      std::advance(it, static_cast<std::ptrdiff_t>(rng() % model_.size()));
      const std::uint32_t s = it->first;
      if (dice < 8) {
        ModelRecord r = random_record(rng, max_note());
        if (rng() % 2 == 0) r.code = it->second.code;  // an unchanged key part
        ASSERT_NO_FATAL_FAILURE(update(s, r)) << "step " << step;
        ASSERT_EQ(find_sequence(s), 0);
        std::string why;
        ASSERT_TRUE(fields_match(model_.at(s), why)) << "step " << step << ": " << why;
      } else {
        ASSERT_NO_FATAL_FAILURE(remove(s)) << "step " << step;
        ASSERT_NE(find_sequence(s), 0) << "step " << step << ": a deleted record is still found";
      }
    }
    if (step % 250 == 249) {
      ASSERT_NO_FATAL_FAILURE(expect_records_match_model()) << "step " << step;
      const auto report = check();
      ASSERT_TRUE(report.ok()) << "step " << step << "\n" << report.text();
      ASSERT_NO_FATAL_FAILURE(expect_indexes_match_model(report)) << "step " << step;
      EXPECT_EQ(cb().record_count, model_.size());
    }
  }
}

// A long random run on the four indexes (repeating names, numbers, unique codes): each index
// lists exactly the model's keys in order, and stepping forward and back through each index
// with next and previous visits the model's order.
TEST_P(FprocLayoutTest, EveryIndexStepsThroughTheModelsOrder) {
  std::mt19937 rng(99);
  for (int round = 0; round < 6; ++round) {
    for (int step = 0; step < 250; ++step) {
      const unsigned dice = rng() % 10;
      if (model_.size() < 20 || dice < 5) {
        ASSERT_NE(insert(random_record(rng, 20)), 0u);
      } else {
        auto it = model_.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(rng() % model_.size()));
        if (dice < 8) {
          ModelRecord r = it->second;
          switch (rng() % 3) {
            case 0: r.name = random_record(rng, 0).name; break;
            case 1: r.amount = static_cast<std::int64_t>(rng() % 50); break;
            default: r.code = random_record(rng, 0).code; break;
          }
          ASSERT_NO_FATAL_FAILURE(update(it->first, r));
        } else {
          ASSERT_NO_FATAL_FAILURE(remove(it->first));
        }
      }
    }
    const auto report = check();
    ASSERT_TRUE(report.ok()) << report.text();
    ASSERT_NO_FATAL_FAILURE(expect_indexes_match_model(report));
    for (int i = 1; i <= 4; ++i) {
      SCOPED_TRACE("index " + std::to_string(i));
      const auto order = model_order(i);
      std::vector<std::uint32_t> forward;
      for (int r = op(kRecordFirst, i); r == 0 && forward.size() <= order.size(); r = op(kRecordNext, i)) {
        forward.push_back(current_sequence());
      }
      EXPECT_EQ(forward, order);
      std::vector<std::uint32_t> backward;
      for (int r = op(kRecordLast, i); r == 0 && backward.size() <= order.size(); r = op(kRecordPrevious, i)) {
        backward.push_back(current_sequence());
      }
      std::reverse(backward.begin(), backward.end());
      EXPECT_EQ(backward, order);
    }
  }
}

// Find by a field value: an exact key loads the record; a value between two keys loads the
// greater one with 1; beyond the last, 2. The test operation only positions the index.
TEST_P(FprocLayoutTest, FindAndTestByAFieldValue) {
  ModelRecord a;
  a.name = "BERT";
  a.amount = 100;
  a.code = "K1";
  ModelRecord b = a;
  b.name = "DORA";
  b.amount = 300;
  b.code = "K2";
  const std::uint32_t sa = insert(a);
  const std::uint32_t sb = insert(b);
  ASSERT_NE(sa, 0u);
  ASSERT_NE(sb, 0u);
  struct Case {
    const char* name;
    int expect;
    std::uint32_t loaded;
  };
  const Case cases[] = {{"BERT", 0, sa}, {"CARL", 1, sb}, {"ANNA", 1, sa}, {"EMIL", 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    op(kRecordClear);
    store_field(cb(), kName, text_of(c.name));
    EXPECT_EQ(op(kRecordFind, kNameIndex), c.expect);
    if (c.loaded != 0) {
      EXPECT_EQ(current_sequence(), c.loaded);
    }
  }
  // Test on an existing value answers 0 and leaves the current record (a) as it was.
  ASSERT_EQ(find_sequence(sa), 0);
  const DataLocation place = file_entry(kFile).current;
  store_field(cb(), kName, text_of("DORA"));
  EXPECT_EQ(op(kRecordTest, kNameIndex), 0);
  EXPECT_EQ(file_entry(kFile).current, place);
  EXPECT_EQ(current_sequence(), sa);
}

// An update that changes no indexed field writes no index node.
TEST_P(FprocLayoutTest, AnUpdateOfUnindexedFieldsTouchesNoIndex) {
  std::mt19937 rng(5);
  for (int n = 0; n < 40; ++n) insert(random_record(rng, 30));
  const std::uint32_t s = model_.begin()->first;
  support::flush_all_blocks();
  const auto before = check();
  ASSERT_TRUE(before.ok()) << before.text();
  const auto nodes_before = file_bytes(path_);
  ModelRecord r = model_.at(s);
  r.note = text_of("changed note");
  ASSERT_NO_FATAL_FAILURE(update(s, r));
  support::flush_all_blocks();
  const auto after = check();
  ASSERT_TRUE(after.ok()) << after.text();
  const auto bytes_after = file_bytes(path_);
  for (std::size_t k = 0; k < std::min(nodes_before.size(), bytes_after.size()) / 512; ++k) {
    const auto use = after.uses[0][k];
    if (use != testing::DataBlockUse::index_node) continue;
    EXPECT_TRUE(std::equal(nodes_before.begin() + static_cast<std::ptrdiff_t>(k * 512),
                           nodes_before.begin() + static_cast<std::ptrdiff_t>(k * 512 + 512),
                           bytes_after.begin() + static_cast<std::ptrdiff_t>(k * 512)))
        << "index node in block " << k << " was written";
  }
}

// Operations that the file's mode does not allow are refused and say so; nothing changes.
TEST_P(FprocLayoutTest, RefusedOperationsSaySoAndChangeNothing) {
  std::mt19937 rng(8);
  const std::uint32_t s = insert(random_record(rng, 10));
  ASSERT_EQ(find_sequence(s), 0);
  const auto bytes = [&] {
    support::flush_all_blocks();
    return file_bytes(path_);
  };
  const auto stored = bytes();
  file_entry(kFile).mode = kModeReadOnly;
  put_fields(random_record(rng, 10));
  EXPECT_EQ(op(kRecordUpdate), kRecordRefused);
  EXPECT_EQ(op(kRecordInsert), kRecordRefused);
  EXPECT_EQ(op(kRecordDelete), kRecordRefused);
  EXPECT_FALSE(file_entry(kFile).current.empty()) << "a refusal keeps the current record";
  EXPECT_EQ(stored, bytes());
  EXPECT_EQ(find_sequence(s), 0) << "a read-only file is still read";

  file_entry(kFile).mode = kModeMemoryOnly;
  EXPECT_EQ(op(kRecordFirst, 1), kRecordRefused);
  EXPECT_EQ(op(kRecordInsert), kRecordRefused);
  EXPECT_EQ(op(kRecordClear), 0);
  EXPECT_TRUE(file_entry(kFile).current.empty());

  file_entry(kFile).mode = kModeClosed;
  EXPECT_EQ(op(kRecordFind, 1), kRecordRefused);
  EXPECT_EQ(op(kRecordClear), 0);

  file_entry(kFile).mode = kModeReadWrite;
  set_data_files_open(false);
  EXPECT_EQ(op(kRecordFirst, 1), kRecordRefused);
  EXPECT_EQ(op(kRecordDelete), kRecordRefused);
  set_data_files_open(true);
  EXPECT_EQ(stored, bytes());
  // Settling a file whose find is refused leaves it without a record rather than "found".
  EXPECT_EQ(fproc(kRecordFind, 42, 1), kRecordRefused) << "a file number without a format";
}

// A record deleted behind the engine's back (as by another workstation) and its place reused:
// neither an update nor a delete of the old current record touches the new one, and settling
// does not take the next record for it.
TEST_P(FprocLayoutTest, AStaleCurrentRecordNeverChangesAnotherRecord) {
  std::mt19937 rng(3);
  ModelRecord a = random_record(rng, 10);
  const std::uint32_t sa = insert(a);
  const std::uint32_t sb = insert(random_record(rng, 10));
  ASSERT_EQ(find_sequence(sa), 0);
  // Keep the engine's view of record a with a change typed in.
  put_fields(random_record(rng, 10));
  const DataLocation place = file_entry(kFile).current;
  const Bytes buffer(cb().buffer.begin(), cb().buffer.end());
  // Another workstation deletes a and inserts c, which takes a's place.
  ASSERT_EQ(op(kRecordDelete), 0);
  model_.erase(sa);
  const std::uint32_t sc = insert(random_record(rng, 10));
  ASSERT_EQ(model_.at(sc).place, place) << "the new record reuses the deleted one's place";
  // Back to the stale view.
  auto restore = [&] {
    cb().buffer.assign(buffer.begin(), buffer.end());
    FileEntry& e = file_entry(kFile);
    e.current = place;
    e.sequence = sa;
    e.changed = true;
    e.settled = true;
    e.has_record = true;
  };
  restore();
  EXPECT_EQ(op(kRecordUpdate), kRecordNotAvailable);
  restore();
  EXPECT_EQ(op(kRecordDelete), kRecordNotAvailable);
  restore();
  EXPECT_EQ(op(kRecordReload), kRecordNotAvailable);
  EXPECT_TRUE(file_entry(kFile).current.empty());
  // Settling finds b (the next key) for a: that is no record, and an update after it is void.
  restore();
  put_be32(cb().record(), 1, sa);
  file_entry(kFile).settled = false;
  settle_current_record(kFile);
  EXPECT_TRUE(file_entry(kFile).current.empty());
  EXPECT_EQ(op(kRecordUpdate), kRecordNotAvailable);
  expect_records_match_model();
  const auto report = check();
  EXPECT_TRUE(report.ok()) << report.text();
  (void)sb;
}

// A stale index entry (its record deleted without the index, the place reused) is never
// taken for the record that now lives there.
TEST_P(FprocLayoutTest, AnIndexEntryLeadsOnlyToItsOwnRecord) {
  std::mt19937 rng(4);
  const std::uint32_t sa = insert(random_record(rng, 10));
  ASSERT_EQ(find_sequence(sa), 0);
  ASSERT_EQ(op(kRecordDelete, kRecordOnly), 0);  // the record only: its entries stay
  model_.erase(sa);
  const std::uint32_t sc = insert(random_record(rng, 10));
  EXPECT_EQ(op(kRecordFirst, 1), 0);
  EXPECT_EQ(current_sequence(), sc) << "the entry of the deleted record is passed over";
  EXPECT_EQ(op(kRecordPrevious, 1), kRecordNone);
  check_at_end_ = false;  // the stale entries stay behind on purpose
}

// Insert on a full data file (segment growth limited): 1009, and neither the record nor any
// index entry of it is left behind; the same for an update that needs more room.
TEST_P(FprocLayoutTest, ADataFileTooFullForAChangeIsLeftAsItWas) {
  std::mt19937 rng(11);
  set_segment_growth_limit(60);
  int failures = 0;
  for (int n = 0; n < 2000 && failures < 5; ++n) {
    ModelRecord r = random_record(rng, max_note());
    op(kRecordClear);
    put_fields(r);
    const std::uint32_t before = cb().record_count;
    const int fatal = fatal_number([&] {
      const int result = op(kRecordInsert);
      EXPECT_EQ(result, 0);
      r.place = file_entry(kFile).current;
      model_[current_sequence()] = r;
    });
    if (fatal == 0) continue;
    ASSERT_EQ(fatal, z5::texts::kTextDataFilesFull);
    ++failures;
    EXPECT_TRUE(file_entry(kFile).current.empty());
    EXPECT_EQ(cb().record_count, before);
    const auto report = check();
    ASSERT_TRUE(report.ok()) << report.text();
    ASSERT_NO_FATAL_FAILURE(expect_indexes_match_model(report));
  }
  ASSERT_GT(failures, 0) << "the data file never filled up";
  expect_records_match_model();
  if (GetParam() == RecordLayout::chunked) {
    // A rewrite that needs more blocks than are left.
    const std::uint32_t s = model_.begin()->first;
    ASSERT_EQ(find_sequence(s), 0);
    ModelRecord r = model_.at(s);
    r.name = "ZZZZ";
    r.note.assign(1000, 'x');
    put_fields(r);
    EXPECT_EQ(fatal_number([&] { op(kRecordUpdate); }), z5::texts::kTextDataFilesFull);
    expect_records_match_model();
    const auto report = check();
    ASSERT_TRUE(report.ok()) << report.text();
    ASSERT_NO_FATAL_FAILURE(expect_indexes_match_model(report));
  }
}

// When the header's free count claims room that is not there, an allocation fails half way
// through an insert: the index entries already made and the record are taken out again.
TEST_P(FprocLayoutTest, AnInsertThatFailsHalfWayIsUndone) {
  std::mt19937 rng(21);
  set_segment_growth_limit(50);
  int failures = 0;
  for (int n = 0; n < 3000 && failures < 40; ++n) {
    read_data_file_header(false);
    const std::int32_t real_free = data_file_header().free_count;
    if (real_free < 3) {
      data_file_header().free_count = real_free + 400;  // a lie: the preflight passes
      write_data_file_header();
    }
    // Small records mostly fit a partly used record block, so the index splits are what fails.
    ModelRecord r = random_record(rng, 4);
    op(kRecordClear);
    put_fields(r);
    const int fatal = fatal_number([&] {
      EXPECT_EQ(op(kRecordInsert), 0);
      r.place = file_entry(kFile).current;
      model_[current_sequence()] = r;
    });
    read_data_file_header(false);
    if (data_file_header().free_count > real_free + 100) {
      data_file_header().free_count -= 400;
      write_data_file_header();
    }
    if (fatal == 0) continue;
    ASSERT_EQ(fatal, z5::texts::kTextDataFilesFull);
    ++failures;
    const auto report = check();
    ASSERT_TRUE(report.ok()) << report.text();
    ASSERT_NO_FATAL_FAILURE(expect_indexes_match_model(report));
    // Room in the record blocks again (and in the leaves), but still no free block: the next
    // inserts get as far as the index that must split.
    for (int k = 0; k < 4 && !model_.empty(); ++k) {
      auto it = model_.begin();
      std::advance(it, static_cast<std::ptrdiff_t>(rng() % model_.size()));
      ASSERT_NO_FATAL_FAILURE(remove(it->first));
    }
  }
  ASSERT_GT(failures, 0);
  expect_records_match_model();
}

INSTANTIATE_TEST_SUITE_P(BothLayouts, FprocLayoutTest, ::testing::Values(RecordLayout::chunked, RecordLayout::chained),
                         layout_name);

// ---- Chunked only ----

class FprocChunkedTest : public FprocFixture {
 protected:
  void SetUp() override {
    FprocFixture::SetUp();
    open_goods(RecordLayout::chunked);
  }
};

// Records written under an older generation read as not there and are skipped by next and
// previous.
TEST_F(FprocChunkedTest, RecordsOfAnOlderGenerationAreNotThere) {
  std::mt19937 rng(6);
  const std::uint32_t s1 = insert(random_record(rng, 10));
  const std::uint32_t s2 = insert(random_record(rng, 10));
  cb().generation = 2;
  write_file_header_counters(kFile);
  const std::uint32_t s3 = insert(random_record(rng, 10));
  const std::uint32_t s4 = insert(random_record(rng, 10));
  EXPECT_EQ(op(kRecordFirst, 1), 0);
  EXPECT_EQ(current_sequence(), s3);
  EXPECT_EQ(op(kRecordNext, 1), 0);
  EXPECT_EQ(current_sequence(), s4);
  EXPECT_EQ(op(kRecordNext, 1), kRecordNone);
  EXPECT_EQ(op(kRecordLast, 1), 0);
  EXPECT_EQ(op(kRecordPrevious, 1), 0);
  EXPECT_EQ(current_sequence(), s3);
  EXPECT_EQ(op(kRecordPrevious, 1), kRecordNone);
  EXPECT_EQ(find_sequence(s1), 1) << "found the next key, not the old record";
  check_at_end_ = false;  // entries of the old generation stay until a reorganisation
  (void)s2;
}

// A bad index number is fatal 1012 and leaves no current record.
TEST_F(FprocChunkedTest, ABadIndexNumberIsFatal1012) {
  std::mt19937 rng(2);
  const std::uint32_t s = insert(random_record(rng, 10));
  ASSERT_EQ(find_sequence(s), 0);
  EXPECT_EQ(fatal_number([&] { op(kRecordNext, 5); }), z5::texts::kTextBadIndexNumber);
  EXPECT_TRUE(file_entry(kFile).current.empty());
  EXPECT_EQ(fatal_number([&] { op(kRecordFirst, 0); }), z5::texts::kTextBadIndexNumber);
}

}  // namespace
}  // namespace z5::datafile::test
