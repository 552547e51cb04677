#include "core/datafile/fproc.h"

#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <vector>

#include "core/datafile/btree.h"
#include "core/datafile/control_block.h"
#include "core/datafile/datafile_semaphore.h"
#include "core/datafile/free_blocks.h"
#include "core/datafile/header_block.h"
#include "core/datafile/index_keys.h"
#include "core/datafile/record_buffer.h"
#include "core/datafile/record_chains.h"
#include "core/datafile/record_chunks.h"
#include "core/datafile/record_locks.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/messages.h"
#include "core/support/upcalls.h"
#include "resources/text_names.h"

namespace z5::datafile {
namespace {

constexpr std::size_t kRecordHead = 5;  // the mark or generation byte and the sequence number

using Key = std::vector<std::uint8_t>;

bool multi_user() { return support::dos_multi_user_mode(); }

// One running operation.
struct Work {
  int file = 0;
  FileEntry& e;
  FileControlBlock& cb;
  int index = 0;
  bool chunked() const { return cb.layout == RecordLayout::chunked; }
  std::uint8_t slot() const { return e.data_file_slot; }
};

struct ControlBlockLock {
  explicit ControlBlockLock(int f) : file(f) {}
  int file;
  ControlBlockLock(const ControlBlockLock&) = delete;
  ControlBlockLock& operator=(const ControlBlockLock&) = delete;
  ~ControlBlockLock() { unlock_file_control_block(file); }
};

// The semaphore held across one change to the records. Nested when the caller holds it, as
// callers should; a caller that does not would otherwise have the first allocation take it
// afresh in mid-operation, which drops the cached blocks, the header copy and the index path
// the operation is working on, and lets other workstations in between its steps. On the
// fatal path the hold is left to the fatal path, which gives up every semaphore.
class ChangeHold {
 public:
  explicit ChangeHold(bool needed) {
    if (!needed) return;
    if (!acquire_data_semaphore(SemaphoreTry::kUntilHad)) support::fatal_error(texts::kTextSemaphoreInterrupted);
    held_ = true;
  }
  ChangeHold(const ChangeHold&) = delete;
  ChangeHold& operator=(const ChangeHold&) = delete;
  ~ChangeHold() {
    if (std::uncaught_exceptions() == 0) release();
  }
  void release() {
    if (!held_) return;
    held_ = false;
    release_data_semaphore(false);
  }

 private:
  bool held_ = false;
};

// The block journal open across one change to the records, so that a change stopped half way
// by a fatal error can be rolled back. Closed when the change has come to an end, by finishing
// or by undoing its own steps.
class ChangeJournal {
 public:
  explicit ChangeJournal(bool needed) : open_(needed) {
    if (open_) support::open_block_journal();
  }
  ChangeJournal(const ChangeJournal&) = delete;
  ChangeJournal& operator=(const ChangeJournal&) = delete;
  ~ChangeJournal() { close(); }
  void close() {
    if (!open_) return;
    open_ = false;
    // A rollback has ended the journal already.
    if (support::block_journal_open()) support::close_block_journal();
  }

 private:
  bool open_ = false;
};

void flush_header_if_changed() {
  if (!header_changed()) return;
  write_data_file_header();
  set_header_changed(false);
}

void clear_current(Work& w) {
  w.e.current = DataLocation{};
  reset_index_path();
  prepare_record_state(w.file, w.cb);
}

IndexShape shape_of(Work& w, int index) {
  if (index < 1 || index > w.cb.index_count) record_fault(texts::kTextBadIndexNumber);
  return setup_index(w.file, w.cb, index);
}

Key key_of(Work& w, int index) {
  Key k(w.cb.index(index).entry_size);
  build_index_key(w.cb, index, k);
  return k;
}

Key kept_key_of(Work& w, int index) {
  const auto k = w.cb.kept_key(index);
  return Key(k.begin(), k.end());
}

// ---- Room, made sure of before anything changes ----

// Blocks a new chunk chain of `length` bytes can take: one per full chunk, one for the last.
std::uint32_t chunk_blocks(std::uint32_t length) {
  const std::uint32_t even = std::max<std::uint32_t>(round_up_even(length), kShortestChunkData);
  const std::uint32_t full = even > kLongestLastChunkData ? (even - kLongestLastChunkData + kFullChunkData - 1) / kFullChunkData : 0;
  return full + 1;
}

// Blocks an appended chained record can take.
std::uint32_t chain_blocks(const FileControlBlock& cb) {
  const std::uint32_t length = cb.minimum_length;
  std::uint32_t room = 0;
  if (!cb.first_record_block.empty() && !cb.append_position.empty() && cb.append_position.offset <= kChainDataBytes) {
    room = static_cast<std::uint32_t>(kChainDataBytes - cb.append_position.offset);
  }
  if (length <= room) return 0;
  return (length - room + kChainDataBytes - 1) / kChainDataBytes;
}

// What entering `key` can take after other entries of the index have been removed: removal
// never fills a node nor deepens the tree, so the depth of today's path and a new root bound it.
std::uint32_t depth_bound(const IndexShape& s, std::span<const std::uint8_t> key) {
  if (s.root().empty()) return 1;
  static_cast<void>(search_path(s, key));  // as above: only the path's depth
  const auto depth = static_cast<std::uint32_t>(index_path().depth());
  reset_index_path();
  return depth + 1;
}

// Makes sure `needed` blocks can be handed out, growing the first segment while it can.
void ensure_free_blocks(std::uint32_t needed) {
  read_data_file_header(multi_user());
  DataFileHeader& h = data_file_header();
  while (h.free_count < 0 || static_cast<std::uint32_t>(h.free_count) < needed) {
    const std::int32_t before = h.free_count;
    grow_first_segment();
    if (h.free_count <= before) record_fault(texts::kTextDataFilesFull);
  }
}

// ---- The current record ----

int read_chunked(Work& w) {
  auto rec = w.cb.record();
  std::fill(rec.begin(), rec.end(), std::uint8_t{0});
  DataLocation at = w.e.current;
  const int r = record_chunks(kChunksRead, w.slot(), w.cb, at);
  if (r > 100) record_fault(r);
  if (r != 0) return kRecordNotAvailable;
  if (w.cb.record_length < w.cb.minimum_length || w.cb.record()[0] != w.cb.generation) return kRecordNotAvailable;
  return kRecordDone;
}

int read_chained(Work& w) {
  const std::uint32_t length = w.cb.minimum_length;
  auto rec = w.cb.record().first(length);
  DataLocation at = w.e.current;
  bool held_elsewhere = false;
  if (multi_user() && !holds_record_lock(w.file, at)) {
    // The first byte is the record's lock byte: a record another workstation holds is read
    // from its second byte on.
    const DataLocation lock = record_lock_byte(RecordLayout::chained, at);
    if (support::lock_block_byte(static_cast<std::int32_t>(lock.block), lock.segment, lock.offset)) {
      chain_transfer(w.file, w.cb, true, rec, at);
      support::unlock_block_byte(static_cast<std::int32_t>(lock.block), lock.segment, lock.offset);
    } else {
      held_elsewhere = true;
    }
  } else {
    chain_transfer(w.file, w.cb, true, rec, at);
  }
  if (held_elsewhere) {
    rec[0] = kLiveRecordMark;
    DataLocation from = w.e.current;
    ++from.offset;
    chain_transfer(w.file, w.cb, true, rec.subspan(1), from);
  }
  w.cb.record_length = length;
  return rec[0] == kLiveRecordMark ? kRecordDone : kRecordNotAvailable;
}

int read_current(Work& w) { return w.chunked() ? read_chunked(w) : read_chained(w); }

int write_current(Work& w) {
  DataLocation at = w.e.current;
  if (w.chunked()) {
    read_data_file_header(multi_user());
    const int r = record_chunks(kChunksRewrite, w.slot(), w.cb, at);
    if (r > 100) record_fault(r);
    return r == 0 ? kRecordDone : kRecordNotAvailable;
  }
  chain_transfer(w.file, w.cb, false, w.cb.record().first(w.cb.minimum_length), at);
  return kRecordDone;
}

// The sequence number of the live record stored at the current position; false when no live
// record of this file is there.
bool stored_sequence(Work& w, std::uint32_t& sequence) {
  const DataLocation& at = w.e.current;
  if (!w.chunked()) {
    std::array<std::uint8_t, kRecordHead> head{};
    DataLocation from = at;
    chain_transfer(w.file, w.cb, true, head, from);
    if (head[0] != kLiveRecordMark) return false;
    sequence = get_be32(head, 1);
    return true;
  }
  int used = 0;
  int count = 0;
  if (!validate_record_block(at, false, used, count) || at.offset >= count) return false;
  int buffer = 0;
  const int slot = multi_user() ? at.segment + support::kPartialSlotBase : at.segment;
  const auto b = support::get_block(slot, static_cast<std::int32_t>(at.block), buffer);
  std::size_t pos = 2;
  for (int n = 0; n < at.offset; ++n) {
    if (pos >= static_cast<std::size_t>(used)) return false;
    pos += static_cast<std::size_t>(b[pos]) * 2;
  }
  if (pos + 1 >= static_cast<std::size_t>(used)) return false;
  const std::size_t size = static_cast<std::size_t>(b[pos]) * 2;
  const std::uint8_t flags = b[pos + 1];
  const std::size_t header = (flags & kChunkLast) != 0 ? 2 : 6;
  if ((flags & kChunkSlotMask) != w.slot() || (flags & kChunkFirst) == 0 || size < header + kRecordHead ||
      pos + size > static_cast<std::size_t>(used)) {
    return false;
  }
  if (b[pos + header] != w.cb.generation) return false;
  sequence = get_be32(b, pos + header + 1);
  return true;
}

// Whether the current position still holds the record that was loaded there.
bool still_there(Work& w) {
  std::uint32_t sequence = 0;
  return stored_sequence(w, sequence) && sequence == w.e.sequence;
}

// ---- Operations ----

int reload(Work& w) {
  if (!w.e.current.empty()) {
    const std::uint32_t expected = w.e.sequence;
    const int r = read_current(w);
    // A place that now holds another record (or none) is no longer this file's current record:
    // keeping it would let an update write over whatever lives there.
    if (r != kRecordDone || get_be32(w.cb.record(), 1) != expected) {
      clear_current(w);
      return kRecordNotAvailable;
    }
  }
  prepare_record_state(w.file, w.cb);
  return kRecordDone;
}

int position_record(Work& w, int operation) {
  const IndexShape s = shape_of(w, w.index);
  bool loaded = false;
  Key entry(s.key_size);
  const RecordLoader load = [&](const DataLocation& at) {
    loaded = true;
    w.e.current = at;
    int r = read_current(w);
    // The entry's key ends with the sequence number of the record it stands for.
    DataLocation p;
    if (r == kRecordDone && path_entry(s, entry, p) &&
        get_be32(entry, s.key_size - kSequenceBytes) != get_be32(w.cb.record(), 1)) {
      r = kRecordNotAvailable;
    }
    if (r != kRecordDone) return static_cast<int>(kIndexNotAvailable);
    prepare_record_state(w.file, w.cb);
    return static_cast<int>(kIndexFound);
  };
  const DataLocation before = w.e.current;
  const int r = position(s, operation, load);
  if (operation == kRecordTest) return r;
  if (r == kIndexNoRecord) {
    // Records passed over may have left their bytes in the buffer.
    if (loaded) {
      clear_current(w);
    } else {
      w.e.current = before;
    }
  }
  return r;
}

void remove_stored_record(Work& w, const DataLocation& at, std::uint32_t length);

int insert_index_only(Work& w) {
  if (w.e.current.empty()) return kRecordNotAvailable;
  const IndexShape s = shape_of(w, w.index);
  // The room is counted on the descent the entry then goes in along.
  const InsertionPlan plan = plan_insertion(s, key_of(w, w.index));
  ensure_free_blocks(plan.new_nodes);
  insert_planned(s, plan, w.e.current);
  return kRecordDone;
}

DataLocation store_new_chunked(Work& w) {
  DataLocation at;
  const int r = record_chunks(kChunksAppend, w.slot(), w.cb, at);
  if (r != 0) record_fault(r > 100 ? r : texts::kTextBadDataPointer);
  w.cb.total_bytes += round_up_even(w.cb.record_length);
  return at;
}

DataLocation store_new_chained(Work& w) {
  FileControlBlock& cb = w.cb;
  auto rec = cb.record().first(cb.minimum_length);
  if (!cb.deleted_list.empty()) {
    std::array<std::uint8_t, kRecordHead> head{};
    DataLocation from = cb.deleted_list;
    chain_transfer(w.file, cb, true, head, from);
    if (head[0] == kDeletedRecordMark) {
      const DataLocation place = cb.deleted_list;
      cb.deleted_list = load_data_pointer(head, 1);
      write_file_header_counters(w.file);
      DataLocation to = place;
      chain_transfer(w.file, cb, false, rec, to);
      return place;
    }
    // Not a deleted record: the list cannot be trusted and is dropped.
    cb.deleted_list = DataLocation{};
  }
  DataLocation at;
  if (cb.first_record_block.empty()) {
    at = new_data_block(w.file, cb, w.slot(), kKindRecordChain);
  } else {
    if (cb.append_position.empty()) record_fault(texts::kTextBadRecordChain);
    // A record starts on a data byte, so its first byte can be its lock byte.
    at = chain_record_start(w.file, cb, cb.append_position);
  }
  const DataLocation place = at;
  chain_transfer(w.file, cb, false, rec, at);
  cb.append_position = at;
  return place;
}

int insert_record(Work& w) {
  if (w.index != kAllIndexes && w.index != kRecordOnly) return insert_index_only(w);
  FileControlBlock& cb = w.cb;
  const std::uint32_t sequence = cb.last_sequence + 1;
  if (!w.chunked()) cb.record_length = cb.minimum_length;
  auto rec = cb.record();
  rec[0] = w.chunked() ? cb.generation : kLiveRecordMark;
  put_be32(rec, 1, sequence);
  std::vector<int> indexes;
  for (int i = 1; i <= (w.index == kRecordOnly ? 1 : cb.index_count); ++i) indexes.push_back(i);
  // Each index is walked once: the descent that counts the nodes its splits will take is the
  // one its entry goes in along. Storing the record and entering the other indexes' keys
  // touch none of its nodes meanwhile, and the semaphore keeps other workstations out.
  std::vector<InsertionPlan> plans(static_cast<std::size_t>(cb.index_count) + 1);
  std::uint32_t needed = w.chunked() ? chunk_blocks(cb.record_length) : chain_blocks(cb);
  for (const int i : indexes) {
    plans[static_cast<std::size_t>(i)] = plan_insertion(shape_of(w, i), key_of(w, i));
    needed += plans[static_cast<std::size_t>(i)].new_nodes;
  }
  ensure_free_blocks(needed);

  const DataLocation at = w.chunked() ? store_new_chunked(w) : store_new_chained(w);
  ++cb.record_count;
  cb.last_sequence = sequence;
  write_file_header_counters(w.file);
  flush_header_if_changed();

  std::vector<int> entered;
  try {
    for (const int i : indexes) {
      insert_planned(shape_of(w, i), plans[static_cast<std::size_t>(i)], at);
      entered.push_back(i);
    }
  } catch (const RecordFault&) {
    // The record leaves no trace in any index. (A fatal error is not undone here: the fatal
    // path rolls the whole operation back before it writes anything or gives up the
    // semaphore, and steps taken after that would run on the rolled-back file.)
    try {
      // Each of these entries was entered just now; one that is not found has nothing to undo.
      for (const int i : entered) static_cast<void>(delete_key(shape_of(w, i), plans[static_cast<std::size_t>(i)].key));
      remove_stored_record(w, at, cb.record_length);
      if (cb.record_count > 0) --cb.record_count;
      write_file_header_counters(w.file);
      flush_header_if_changed();
    } catch (...) {
    }
    throw;
  }
  w.e.current = at;
  reset_index_path();
  prepare_record_state(w.file, cb);
  return kRecordDone;
}

// Gives the place of a stored record of `length` bytes back (its index entries are gone
// already).
void remove_stored_record(Work& w, const DataLocation& at, std::uint32_t length) {
  FileControlBlock& cb = w.cb;
  if (w.chunked()) {
    read_data_file_header(multi_user());
    DataLocation first = at;
    const int r = record_chunks(kChunksDelete, w.slot(), cb, first);
    if (r > 100) record_fault(r);
    const std::uint32_t even = round_up_even(length);
    cb.total_bytes = cb.total_bytes >= even ? cb.total_bytes - even : 0;
    return;
  }
  std::array<std::uint8_t, kRecordHead> head{kDeletedRecordMark};
  store_data_pointer(head, 1, cb.deleted_list);
  DataLocation to = at;
  if (multi_user()) {
    // Byte 0 is written on its own, directly; bytes 1-4 follow it.
    std::array<std::uint8_t, 1> mark{kDeletedRecordMark};
    DataLocation m = at;
    chain_transfer(w.file, cb, false, mark, m);
    ++to.offset;
    chain_transfer(w.file, cb, false, std::span<std::uint8_t>(head).subspan(1), to);
  } else {
    chain_transfer(w.file, cb, false, head, to);
  }
  cb.deleted_list = at;
}

int update_record(Work& w) {
  FileEntry& e = w.e;
  FileControlBlock& cb = w.cb;
  if (e.current.empty()) return kRecordNotAvailable;
  if (!e.changed) return kRecordDone;
  if (!e.settled || !still_there(w)) return kRecordNotAvailable;
  support::set_cursor_kind(support::kCursorWait);
  // The first five bytes are the record's own, whatever the buffer was given.
  auto rec = cb.record();
  rec[0] = w.chunked() ? cb.generation : kLiveRecordMark;
  put_be32(rec, 1, e.sequence);
  if (!w.chunked()) cb.record_length = cb.minimum_length;

  std::vector<int> changed;
  std::vector<Key> new_keys(static_cast<std::size_t>(cb.index_count) + 1);
  std::vector<Key> old_keys(static_cast<std::size_t>(cb.index_count) + 1);
  if (w.index != kRecordOnly) {
    for (int i = 2; i <= cb.index_count; ++i) {
      Key k = key_of(w, i);
      Key old = kept_key_of(w, i);
      if (!std::equal(k.begin(), k.end() - kSequenceBytes, old.begin())) {
        changed.push_back(i);
        new_keys[static_cast<std::size_t>(i)] = std::move(k);
        old_keys[static_cast<std::size_t>(i)] = std::move(old);
      }
    }
  }
  std::uint32_t needed = w.chunked() ? chunk_blocks(cb.record_length) : 0;
  for (const int i : changed) needed += depth_bound(shape_of(w, i), new_keys[static_cast<std::size_t>(i)]);
  ensure_free_blocks(needed);

  // The record first: its place does not move, so the index entries stay right meanwhile.
  if (write_current(w) != kRecordDone) return kRecordNotAvailable;
  if (w.chunked()) {
    const std::uint32_t old_even = round_up_even(cb.loaded_length);
    cb.total_bytes = cb.total_bytes - std::min(cb.total_bytes, old_even) + round_up_even(cb.record_length);
    cb.loaded_length = cb.record_length;
  }
  write_file_header_counters(w.file);
  flush_header_if_changed();

  std::vector<int> moved;
  try {
    for (const int i : changed) {
      const IndexShape s = shape_of(w, i);
      // An old entry already missing (a damaged index) leaves nothing to take out: the new one
      // is entered all the same, so the index ends up right.
      static_cast<void>(delete_key(s, old_keys[static_cast<std::size_t>(i)]));
      moved.push_back(i);
      insert_index_entry(s, new_keys[static_cast<std::size_t>(i)], e.current);
    }
  } catch (const RecordFault&) {
    // The entries go back to the keys the record had, as far as they can (a fatal error is
    // rolled back whole instead).
    try {
      for (const int i : moved) {
        const IndexShape s = shape_of(w, i);
        static_cast<void>(delete_key(s, new_keys[static_cast<std::size_t>(i)]));  // entered above
        insert_index_entry(s, old_keys[static_cast<std::size_t>(i)], e.current);
      }
    } catch (...) {
    }
    throw;
  }
  reset_index_path();
  prepare_record_state(w.file, cb);
  return kRecordDone;
}

int delete_record(Work& w) {
  FileEntry& e = w.e;
  FileControlBlock& cb = w.cb;
  if (w.index != kAllIndexes && w.index != kRecordOnly) {
    if (e.current.empty()) return kRecordNotAvailable;
    // Taking out an entry that is not there leaves the index as asked: done either way.
    static_cast<void>(delete_key(shape_of(w, w.index), kept_key_of(w, w.index)));
    return kRecordDone;
  }
  if (e.current.empty()) return kRecordNotAvailable;
  if (!still_there(w)) return kRecordNotAvailable;
  const DataLocation at = e.current;
  if (!w.chunked() && multi_user()) {
    // Marked deleted at once, directly, before anything else is changed.
    std::array<std::uint8_t, 1> mark{kDeletedRecordMark};
    DataLocation m = at;
    chain_transfer(w.file, cb, false, mark, m);
    support::flush_all_blocks();
  }
  if (holds_record_lock(w.file, at)) unlock_file_record(w.file);
  if (w.index == kAllIndexes) {
    // An index that lacks the record's entry (damaged) must not keep the record alive.
    for (int i = 1; i <= cb.index_count; ++i) static_cast<void>(delete_key(shape_of(w, i), kept_key_of(w, i)));
  }
  remove_stored_record(w, at, cb.loaded_length);
  if (cb.record_count > 0) --cb.record_count;
  write_file_header_counters(w.file);
  e.current = DataLocation{};
  reset_index_path();
  e.has_record = false;
  e.changed = false;
  return kRecordDone;
}

int run(Work& w, int operation) {
  switch (operation) {
    case kRecordReload:
      return reload(w);
    case kRecordClear:
      clear_current(w);
      return kRecordDone;
    case kRecordFind:
    case kRecordTest:
    case kRecordNext:
    case kRecordFirst:
    case kRecordPrevious:
    case kRecordLast:
      return position_record(w, operation);
    case kRecordUpdate:
      return update_record(w);
    case kRecordInsert:
      return insert_record(w);
    case kRecordDelete:
      return delete_record(w);
    default:
      support::fatal_error(texts::kTextBadUprocuParameter);
  }
}

// One step of rolling a stopped change back, as the fatal path runs it. A fault in it must not
// skip the steps after it, and must not go unseen: while the fatal path runs, the message of
// a fault inside it is held back (one box per fault), so the failed undo is told here.
void undo_step(const std::function<void()>& step) {
  try {
    step();
  } catch (const support::FatalError& f) {
    if (f.number() <= 0) return;  // the out-of-memory text or one already prepared: shown
    try {
      support::show_error(f.number() < 100 ? 1000 + f.number() : f.number());
    } catch (const std::exception&) {
      // No way left to tell the user (no message service, or the box itself failed).
    }
  }
}

// One step of fproc's own clean-up after a fault, which runs once the fatal path has finished:
// a second fault there goes through the whole fatal path itself (its message shown, the
// rollback done), so what is left is to go on with the next step.
void cleanup_step(const std::function<void()>& step) {
  try {
    step();
  } catch (const support::FatalError&) {
    return;  // told and cleaned up by the fatal path
  }
}

// Set while store_record runs: a full data file is its answer, not a fatal error.
bool& full_is_result() {
  static bool on = false;
  return on;
}

bool changes_records(int operation) {
  return operation == kRecordUpdate || operation == kRecordInsert || operation == kRecordDelete;
}

}  // namespace

int fproc(int operation, int file, int index) {
  if (operation < kRecordReload || operation > kRecordLast) support::fatal_error(texts::kTextBadUprocuParameter);
  if (!valid_file_number(file)) return kRecordRefused;
  FileEntry& e = file_entry(file);
  if (e.format_block == 0) return kRecordRefused;
  if (e.mode == kModeClosed) return operation == kRecordClear ? kRecordDone : kRecordRefused;
  const bool stored = data_files_open() && e.mode != kModeMemoryOnly;
  if (!stored && operation != kRecordClear) return kRecordRefused;
  if (e.mode == kModeReadOnly && changes_records(operation)) return kRecordRefused;
  ChangeHold hold(multi_user() && changes_records(operation));
  FileControlBlock* cb = lock_file_control_block(file, multi_user());
  if (cb == nullptr) return operation == kRecordClear ? kRecordDone : kRecordRefused;
  int result = kRecordDone;
  bool full_kept = false;
  {
    ControlBlockLock lock(file);
    Work w{file, e, *cb, index};
    set_header_changed(false);
    ChangeJournal journal(changes_records(operation));
    try {
      result = run(w, operation);
      flush_header_if_changed();
      // The commit point: a failure here is rolled back below like any stopped change.
      journal.close();
    } catch (const RecordFault& f) {
      // The operation has undone its own steps: what stands now is consistent.
      result = f.code;
      // A header that cannot be written is met again at the commit just below, which then
      // rolls the change back; the fatal path has shown its message.
      cleanup_step([] { flush_header_if_changed(); });
      try {
        journal.close();
      } catch (const support::FatalError&) {
        // What the operation left could not be committed: undone like a stopped change.
        cleanup_step([] { static_cast<void>(roll_back_record_change()); });
        cleanup_step([&w] { clear_current(w); });
        e.has_record = !e.current.empty();
        throw;
      }
    } catch (const support::FatalError&) {
      // Stopped half way: the file goes back to what it was before the operation (unless the
      // fatal path has done that already), and is left without a current record, as for
      // every error.
      // Each step runs whatever the one before met, so the record is cleared even when the
      // undo failed.
      cleanup_step([] { static_cast<void>(roll_back_record_change()); });
      cleanup_step([] { flush_header_if_changed(); });
      cleanup_step([&w] { clear_current(w); });
      e.has_record = !e.current.empty();
      throw;
    }
    journal.close();
    full_kept = full_is_result() && result == texts::kTextDataFilesFull;
    if (!full_kept && result > kRecordNotAvailable && result != kRecordRefused && index != kRecordOnly) clear_current(w);
    e.has_record = !e.current.empty();
  }
  hold.release();
  if (result > 100 && !full_kept) support::fatal_error(result);
  return result;
}

int test_key_of_other_record(int file, int index) {
  if (!valid_file_number(file)) return kRecordRefused;
  FileEntry& e = file_entry(file);
  if (e.format_block == 0 || e.mode == kModeClosed || e.mode == kModeMemoryOnly || !data_files_open()) return kRecordRefused;
  FileControlBlock* cb = lock_file_control_block(file, multi_user());
  if (cb == nullptr) return kRecordRefused;
  ControlBlockLock lock(file);
  if (index < 2 || index > cb->index_count) return kRecordRefused;
  const IndexShape s = setup_index(file, *cb, index);
  const int r = position(s, kRecordTest, {}, nullptr);
  if (r != kRecordDone || e.current.empty()) return r;
  Key entry(s.key_size);
  DataLocation p;
  if (!path_entry(s, entry, p) || get_be32(entry, s.key_size - kSequenceBytes) != e.sequence) return r;
  // The current record's own entry. Equal keys are ordered by sequence number, so another
  // record with this key would hold the very next entry.
  Key searched(s.key_size);
  build_index_key(*cb, index, searched);
  if (!step(s, entry, StepWay::kForward, PathCheck::kTrusted)) return kRecordNone;
  Key next(s.key_size);
  if (!path_entry(s, next, p) || p.empty()) return kRecordNone;
  const bool same = compare_keys(s.key_type, s.key_subtype, next, searched, s.key_size - kSequenceBytes) == 0;
  return same ? kRecordDone : kRecordNextGreater;
}

int store_record(int operation, int file) {
  if (operation != kRecordInsert && operation != kRecordUpdate) return fproc(operation, file, kAllIndexes);
  struct Asking {
    Asking() { full_is_result() = true; }
    ~Asking() { full_is_result() = false; }
  } asking;
  return fproc(operation, file, kAllIndexes);
}

void clear_current_record(int file) {
  // Done (0) or refused (4, no records stored here): either way no current record is left.
  static_cast<void>(fproc(kRecordClear, file, 0));
}

bool roll_back_record_change() {
  if (!support::block_journal_open()) return false;
  support::roll_back_block_journal();
  // The copies kept in memory follow the blocks back: the header copy (authoritative in
  // single-user mode, so it must not keep the half-done accounting), the counters and roots of
  // every control block, and the index path.
  set_header_changed(false);
  reset_index_path();
  undo_step([] { read_data_file_header(true); });
  for (int file = 1; file <= highest_file_number(); ++file) {
    if (!file_entry(file).control_block) continue;
    undo_step([file] { refresh_counters(file); });
  }
  return true;
}

void install_record_operations() {
  set_record_operation([](int operation, int file, int index) { return fproc(operation, file, index); });
}

void reset_fproc_state() {
  reset_record_chains_state();
  reset_index_path();
}

}  // namespace z5::datafile
