#include "core/datafile/find.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/datafile_semaphore.h"
#include "core/datafile/fproc.h"
#include "core/datafile/header_block.h"
#include "core/datafile/index_keys.h"
#include "core/datafile/record_buffer.h"
#include "core/datafile/record_chains.h"
#include "core/datafile/record_chunks.h"
#include "core/datafile/search_hook.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/upcalls.h"
#include "platform/os/profile.h"
#include "resources/text_names.h"

namespace z5::datafile {
namespace {

constexpr int kChainGoesRound = 1010;  // "Data damaged (bad pointer)"

constexpr int kInterruptionInterval = 20;
constexpr int kDefaultLoopLockTics = 150;
// Pauses (of 20 hundredths each) a search waits behind other workstations before it queues.
constexpr int kPoliteRounds = 10;

struct FindState {
  int steps = 0;
  // Per file, so that interleaved scans of two files do not continue from each other's place.
  std::array<DataLocation, kMaxFileNumber + 1> chain_position{};
};

FindState& state() {
  static FindState s;
  return s;
}

bool multi_user() { return support::dos_multi_user_mode(); }

using Bytes = std::vector<std::uint8_t>;

// A search line that can move the index straight on: the keys of the records that may pass
// it lie from `low` to `high`. A text value makes one key; a number makes a range, since the
// test takes numbers within a rounding tolerance as equal.
struct JumpLine {
  int mode = 0;
  int field = 0;
  int group = 0;    // between AND lines
  Bytes low_value;  // as stored into the field, to find the low key with
  Bytes low;        // the field part of the key
  Bytes high;
};

// Numbers closer than this compare as equal in the search test (at most 9 decimals; with
// more the test is exact, so the range is only wider than it needs to be).
constexpr double kNumberTolerance = 1e-12;
constexpr int kStoredReal = 9;
constexpr int kStoredShort = 10;
constexpr int kStoredInteger = 12;
constexpr double kShortBias = 999'999'999.0;

double scaled(double value, int decimals) { return value * std::pow(10.0, decimals); }

double clamped(double x, double lowest, double highest) { return std::fmin(std::fmax(x, lowest), highest); }

// The stored bytes of the lowest (or highest) value of a field of the chunked layout that a
// number search line could take as equal to `value`; empty for a field whose keys are not
// ordered as numbers this way (the line can then guide nothing).
Bytes number_bound(const FieldEntry& f, double value, bool high) {
  if (!std::isfinite(value)) return {};
  const double edge = high ? value + kNumberTolerance : value - kNumberTolerance;
  if (f.type == kStoredReal && f.length == 8 && !f.variable) {
    const double bound = std::nextafter(edge, high ? std::numeric_limits<double>::infinity()
                                                   : -std::numeric_limits<double>::infinity());
    if (!std::isfinite(bound)) return {};
    const auto bits = std::bit_cast<std::uint64_t>(bound);
    Bytes out(8);
    for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    return out;
  }
  if (f.type == kStoredShort && f.length == 4 && !f.variable) {
    // Big-endian value × 10^decimals + 999,999,999: ordered bytewise. One step of slack on
    // each side takes up the rounding of the scaling.
    const double t = scaled(edge, f.subtype) + kShortBias;
    const double l = high ? std::ceil(t) + 1 : std::floor(t) - 1;
    Bytes out(4);
    put_be32(out, 0, static_cast<std::uint32_t>(clamped(l, 0, 4294967295.0)));
    return out;
  }
  if (f.type == kStoredInteger && f.length == 1 && !f.variable) {
    const double b = high ? std::ceil(edge) + 1 : std::floor(edge) - 1;
    return Bytes{static_cast<std::uint8_t>(clamped(b, 0, 255))};
  }
  return {};
}

double number_of(std::span<const std::uint8_t> value) {
  if (value.size() < 8) return std::numeric_limits<double>::quiet_NaN();
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | value[static_cast<std::size_t>(i)];
  return std::bit_cast<double>(bits);
}

// The control block stays locked for the whole search.
class ControlBlockHold {
 public:
  explicit ControlBlockHold(int file) : file_(file) {}
  ~ControlBlockHold() { unlock_file_control_block(file_); }
  ControlBlockHold(const ControlBlockHold&) = delete;
  ControlBlockHold& operator=(const ControlBlockHold&) = delete;

 private:
  int file_;
};

// A search meets the records of a file mostly in the order they were stored, which is the
// order their blocks lie in: the cache reads ahead while it runs.
class ReadAheadWhileSearching {
 public:
  ReadAheadWhileSearching() : before_(support::block_read_ahead()) { support::set_block_read_ahead(true); }
  ~ReadAheadWhileSearching() { support::set_block_read_ahead(before_); }
  ReadAheadWhileSearching(const ReadAheadWhileSearching&) = delete;
  ReadAheadWhileSearching& operator=(const ReadAheadWhileSearching&) = delete;

 private:
  bool before_;
};

class Search {
 public:
  Search(int file, int index, bool exact, bool search) : file_(file), index_(index), exact_(exact), search_(search) {}
  ~Search() {
    try {
      release();
    } catch (const support::FatalError&) {
      // Already on the fatal path, which gives up the semaphore itself.
    }
  }
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  int run(int operation) {
    const int tics = loop_lock_tics();
    hold_limit_ms_ = static_cast<std::uint64_t>(tics) * 10;
    manage_ = tics > 0 && multi_user() && data_semaphore_count() == 0;
    if (manage_ && !take()) return kFindInterrupted;
    FileControlBlock& c = cb();
    if (index_ == 0 && c.layout == RecordLayout::chained) return scan_chain(operation);
    if (index_ == 0) index_ = 1;
    if (index_ < 1 || index_ > c.index_count) support::fatal_error(texts::kTextBadIndexNumber);
    key_length_ = c.index(index_).entry_size - (index_ > 1 ? kSequenceBytes : 0);
    key_type_ = index_key_type(c, index_);
    key_subtype_ = index_key_subtype(c, index_);
    if (search_) collect_jump_lines();
    return walk_index(operation);
  }

 private:
  FileControlBlock& cb() { return *file_entry(file_).control_block; }

  bool is_main() const { return file_ == main_file() || connection_of(file_) == 0; }

  // Takes the semaphore for the next step when the loop manages it. A workstation that holds
  // it or queues for it is waited for rather than read past; false when the user broke in.
  // The search stays behind a workstation that waits: were it to wait alongside, it would
  // take the lock again the moment it gave it up and the writer, polling, would never get
  // in. Only after some rounds does it queue like any other, so that a stream of writers
  // cannot hold it off for good either.
  bool take() {
    if (!manage_ || held_) return true;
    for (int round = 0; !acquire_data_semaphore(SemaphoreTry::kOnceUnlessQueued); ++round) {
      if (round >= kPoliteRounds) {
        if (!acquire_data_semaphore(SemaphoreTry::kUntilHad)) return false;
        break;
      }
      if (!support::wait_or_break()) return false;
    }
    held_ = true;
    return true;
  }

  void release() {
    if (!held_) return;
    held_ = false;
    release_data_semaphore(false);
  }

  void release_when_held_long() {
    if (held_ && data_semaphore_held_ms() > hold_limit_ms_) release();
  }

  Bytes current_key() {
    FileControlBlock& c = cb();
    Bytes key(c.index(index_).entry_size);
    build_index_key(c, index_, key);
    key.resize(key_length_);
    return key;
  }

  int compare(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) const {
    return compare_keys(key_type_, key_subtype_, a, b, key_length_);
  }

  bool passes() { return !search_ || current_records_pass_search(); }

  // The next main record connected to the same record of the searched file that passes.
  int next_in_connection(int operation) {
    const int main = main_file();
    const int connection = connection_of(file_);
    settle_current_record(file_);
    settle_current_record(main);
    std::uint32_t wanted = 0;
    connection_value(main, connection, true, wanted);
    for (;;) {
      if (interruption_due()) return kFindInterrupted;
      if (fproc(operation, main, connection + 1) > 0) return kFindNotFound;
      std::uint32_t value = 0;
      connection_value(main, connection, true, value);
      if (value != wanted) return kFindNotFound;
      read_connected_records();
      if (passes()) return kFindFound;
    }
  }

  // Whether the current record qualifies (for a connected file: leads to a main record that
  // does).
  int check_record() {
    if (!is_main() && !connected_main_record(file_)) return kFindNotFound;
    read_connected_records();
    if (passes()) return kFindFound;
    if (is_main()) return kFindNotFound;
    return next_in_connection(kRecordNext);
  }

  // The field part of the key that `value`, stored into `field`, makes in the searched index:
  // built as the index builds it, on a copy of the record.
  Bytes key_of_value(int field, std::span<const std::uint8_t> value) {
    FileControlBlock scratch = cb();
    store_record_field(scratch, field, value);
    Bytes key(scratch.index(index_).entry_size);
    build_index_key(scratch, index_, key);
    key.resize(key_length_);
    return key;
  }

  void collect_jump_lines() {
    const auto block = installed_search_block();
    const int count = search_line_count(block);
    std::vector<JumpLine> lines;
    // The fields that have a contains or begins-with line, by group: an "=" line on such a
    // field is only one of its alternatives, and the records it would jump over may still
    // pass through the other.
    std::vector<std::pair<int, int>> alternatives;
    int group = 0;
    for (int i = 0; i < count; ++i) {
      const auto line = search_line(block, i);
      if (!line) continue;
      // With an alternative, a record below a line's value can still pass through another
      // line: no part of the index may be stepped over.
      if (line->search_mode() == kSearchOr) return;
      const int mode = line->search_mode();
      if (mode == kSearchAnd) ++group;
      if ((mode == kSearchContains || mode == kSearchBeginsWith) && line->file == file_) {
        alternatives.emplace_back(group, line->field);
      }
      if (line->file != file_ || line->index != index_) continue;
      if (mode != kSearchAtLeast && mode != kSearchAtMost && mode != kSearchEqual) continue;
      FileControlBlock& c = cb();
      if (line->field < 1 || line->field > c.field_count || c.field(line->field).index != index_) continue;
      const auto value = search_value(block, *line);
      JumpLine j{mode, line->field, group, {}, {}, {}};
      if (line->numeric()) {
        const double number = number_of(value);
        j.low_value = number_bound(c.field(line->field), number, false);
        const Bytes high_value = number_bound(c.field(line->field), number, true);
        if (j.low_value.empty() || high_value.empty()) {
          // Dropping a bound only costs speed; an alternative left out could be jumped over.
          if (mode == kSearchEqual) return;
          continue;
        }
        j.low = key_of_value(j.field, j.low_value);
        j.high = key_of_value(j.field, high_value);
      } else {
        j.low_value.assign(value.begin(), value.end());
        j.low = key_of_value(j.field, value);
        j.high = j.low;
      }
      lines.push_back(std::move(j));
    }
    std::erase_if(lines, [&](const JumpLine& j) {
      return j.mode == kSearchEqual &&
             std::find(alternatives.begin(), alternatives.end(), std::pair{j.group, j.field}) != alternatives.end();
    });
    jump_lines_ = std::move(lines);
  }

  // 0 stay, 1 moved to a better place, 2 no further record can pass.
  int jump_ahead() {
    if (jump_lines_.empty()) return 0;
    FileControlBlock& c = cb();
    const auto kept = c.kept_key(index_);
    const Bytes current(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(key_length_));
    const JumpLine* best = nullptr;
    bool equal = false;
    bool passed = false;
    for (const JumpLine& j : jump_lines_) {
      const int below = compare(j.low, current);   // > 0: the line's keys all lie ahead
      const int above = compare(j.high, current);  // < 0: the line's keys all lie behind
      if (j.mode == kSearchAtMost && above < 0) return 2;
      if (j.mode == kSearchEqual && below <= 0 && above >= 0) equal = true;
      if (j.mode == kSearchEqual && above < 0) passed = true;
      if ((j.mode == kSearchAtLeast || j.mode == kSearchEqual) && below > 0 &&
          (best == nullptr || compare(j.low, best->low) < 0)) {
        best = &j;
      }
    }
    if (equal) return 0;
    if (best != nullptr) {
      store_record_field(c, best->field, best->low_value);
      file_entry(file_).changed = true;
      if (fproc(kRecordFind, file_, index_) >= kRecordNone) return 2;
      read_connected_records();
      return 1;
    }
    return passed ? 2 : 0;
  }

  int walk_index(int operation) {
    Bytes start;
    if (operation == kRecordFind || operation == kRecordFirst || operation == kRecordLast) {
      // A find works from the key typed into the buffer, which settling would load over.
      if (!is_main() && operation != kRecordFind) settle_current_record(file_);
      const int r = fproc(operation, file_, index_);
      if (r >= kRecordNone || (exact_ && r == kRecordNextGreater)) return kFindNotFound;
      start = current_key();
      const int checked = check_record();
      if (checked != kFindNotFound) return checked;
    } else {
      const auto kept = cb().kept_key(index_);
      start.assign(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(key_length_));
      if (!is_main()) {
        const int r = next_in_connection(operation);
        if (r != kFindNotFound) return r;
      }
    }
    const bool forward = operation != kRecordPrevious && operation != kRecordLast;
    for (;;) {
      if (interruption_due()) return kFindInterrupted;
      if (!take()) return kFindInterrupted;
      int jumped = 0;
      if (forward && search_) {
        jumped = jump_ahead();
        if (jumped == 2) return kFindNotFound;
      }
      if (jumped == 0 && fproc(forward ? kRecordNext : kRecordPrevious, file_, index_) > 0) return kFindNotFound;
      if (exact_) {
        if (index_ == 1) return kFindNotFound;
        if (compare(current_key(), start) != 0) return kFindNotFound;
      }
      // The connected records are read under the same hold as the step.
      const int checked = check_record();
      if (checked != kFindNotFound) return checked;
      release_when_held_long();
    }
  }

  // Reads the head of the chained record at `at` and moves `at` to where the record ends. A
  // fault read without the semaphore in multi-user mode is read again under it before it
  // counts: another workstation may have been in the middle of writing.
  Bytes read_chained_record(DataLocation& at) {
    const DataLocation from = at;
    Bytes bytes(cb().minimum_length);
    try {
      chain_transfer(file_, cb(), true, bytes, at);
      return bytes;
    } catch (const RecordFault& f) {
      if (!multi_user() || data_semaphore_count() > 0) support::fatal_error(f.code);
    }
    if (!acquire_data_semaphore(SemaphoreTry::kUntilHad)) return {};
    at = from;
    try {
      chain_transfer(file_, cb(), true, bytes, at);
    } catch (const RecordFault& f) {
      release_data_semaphore(false);
      support::fatal_error(f.code);
    }
    release_data_semaphore(false);
    return bytes;
  }

  // How many records the chain of this file could hold at the most: every block handed out
  // would have to be one of its blocks.
  std::uint64_t chain_record_bound() {
    std::uint64_t blocks = 0;
    for (const std::int32_t mark : data_file_header().next_never_used) blocks += static_cast<std::uint64_t>(std::max(mark, 0));
    const std::uint64_t length = std::max<std::uint64_t>(cb().minimum_length, 1);
    return blocks * (kChainDataBytes / length + 1);
  }

  int scan_chain(int operation) {
    FindState& st = state();
    DataLocation& position = st.chain_position[static_cast<std::size_t>(file_)];
    {
      const FileControlBlock& c = cb();
      if (operation != kRecordNext || position.empty()) {
        position = c.first_record_block.empty()
                       ? DataLocation{}
                       : DataLocation{0, c.first_record_block.segment, c.first_record_block.block};
      }
    }
    // No sound chain holds more records than the file's blocks can: a scan past that many has
    // been led back by a damaged link to records it passed, and would go round for ever. (The
    // bound is taken again before it counts: other workstations may have grown the file.)
    std::uint64_t most = chain_record_bound();
    for (std::uint64_t passed = 0;; ++passed) {
      if (passed > most && passed > (most = chain_record_bound())) support::fatal_error(kChainGoesRound);
      if (interruption_due()) return kFindInterrupted;
      if (!take()) return kFindInterrupted;
      FileControlBlock& c = cb();
      if (position.empty() || position == c.append_position) return kFindNotFound;
      DataLocation at = position;
      if (at.offset >= kChainDataBytes) {
        try {
          at = chain_record_start(file_, c, at);
        } catch (const RecordFault& f) {
          support::fatal_error(f.code);
        }
        if (at.empty() || at == c.append_position) return kFindNotFound;
      }
      const DataLocation record = at;
      const Bytes head = read_chained_record(at);
      if (head.empty()) return kFindInterrupted;
      position = at;
      bool read = false;
      if (head.size() > kSequenceBytes && head[0] == kLiveRecordMark) {
        FileEntry& e = file_entry(file_);
        e.current = record;
        e.sequence = get_be32(head, 1);
        e.has_record = true;
        e.settled = true;
        e.changed = false;
        read = fproc(kRecordReload, file_, 1) == kRecordDone && !file_entry(file_).current.empty();
      }
      if (read) {
        read_connected_records();
        if (passes()) return kFindFound;
      }
      release_when_held_long();
    }
  }

  int file_;
  int index_;
  bool exact_;
  bool search_;
  bool manage_ = false;
  bool held_ = false;
  std::uint64_t hold_limit_ms_ = 0;
  std::size_t key_length_ = 0;
  int key_type_ = 0;
  int key_subtype_ = 0;
  std::vector<JumpLine> jump_lines_;
};

}  // namespace

bool interruption_due() {
  FindState& st = state();
  if (++st.steps < kInterruptionInterval) return false;
  st.steps = 0;
  return support::interruption_requested();
}

bool connected_main_record(int file) {
  const int main = main_file();
  const int connection = connection_of(file);
  if (connection == 0 || fproc(kRecordReload, file, 1) != kRecordDone) return false;
  std::uint32_t sequence = 0;
  connection_value(file, 0, true, sequence);
  connection_value(main, connection, false, sequence);
  return fproc(kRecordFind, main, connection + 1) == kRecordDone;
}

int loop_lock_tics() {
  const int tics = platform::get_profile_int("ZELPA5", "looplocktics", kDefaultLoopLockTics);
  return tics < 0 ? 0 : tics;
}

DataLocation chain_scan_position(int file) {
  return valid_file_number(file) ? state().chain_position[static_cast<std::size_t>(file)] : DataLocation{};
}

int find_record(int operation, KeyMatch keys, SearchTest test, int file, int index) {
  if (operation != kRecordFind && operation != kRecordFirst && operation != kRecordLast &&
      operation != kRecordNext && operation != kRecordPrevious) {
    support::fatal_error(texts::kTextBadIndexNumber);
  }
  if (!valid_file_number(file)) return kFindNotFound;
  if (lock_file_control_block(file, multi_user()) == nullptr) return kFindNotFound;
  int result = kFindNotFound;
  {
    ControlBlockHold hold(file);
    ReadAheadWhileSearching read_ahead;
    {
      Search s(file, index, keys == KeyMatch::kSameKey, test == SearchTest::kInstalled);
      result = s.run(operation);
    }
    if (result == kFindNotFound) {
      end_all_file_work();
      // A file searched on its own is not among the main file's.
      clear_current_record(file);
    }
  }
  return result;
}

void reset_find_state() { state() = FindState{}; }

}  // namespace z5::datafile
