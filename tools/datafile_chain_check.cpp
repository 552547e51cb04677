// The record-chain check of chained files (see datafile_chain_check.h).
#include "tools/datafile_chain_check.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <utility>

#include "core/datafile/btree.h"
#include "core/datafile/control_block.h"
#include "core/datafile/data_pointer.h"
#include "core/datafile/file_header.h"
#include "core/datafile/free_blocks.h"
#include "core/datafile/header_block.h"
#include "core/datafile/index_keys.h"
#include "core/datafile/record_buffer.h"
#include "core/datafile/record_chains.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/messages.h"
#include "core/support/texts.h"

namespace z5::tools {

namespace df = z5::datafile;
namespace sp = z5::support;

namespace {

constexpr int kTextDamagedChain = 12005;
constexpr std::size_t kListedName = 15;
// Data bytes per chain block. The pointer to the next block is stored at this offset, so a
// record's bytes must never be copied across it.
constexpr std::size_t kData = df::kChainDataBytes;

using Block = std::array<std::uint8_t, sp::kBlockSize>;

// The offset may equal kData, just past a full block. That place and offset 0 of the next block
// are different Places, although no record byte lies between them.
struct Place {
  std::size_t block = 0;  // into ChainWalk::blocks
  std::size_t offset = 0;
};

// The offset in `at` is always below kData, because walk_chain steps into the next block before it
// records a start. `first` is the mark byte found there.
struct ChainRecord {
  Place at;
  std::uint8_t first = 0;
};

// The chain as far as it is sound, in memory.
struct ChainWalk {
  // Runs parallel to `blocks` and `now`: index k means the same block in all three, in chain
  // order. The offsets here stay 0.
  std::vector<df::DataLocation> where;  // each block's place in the data file
  std::vector<Block> blocks;            // as found
  std::vector<Block> now;               // as they are to be written
  std::vector<ChainRecord> records;
  Place stop;             // the end of the chain, or where the damage was met
  bool complete = false;  // the walk reached the append position
};

// Blocks count from 0 and segments from 1. A block must lie below both the size in the header and
// the number of whole blocks really on disk; the division drops a partly written last block.
bool block_on_file(int segment, std::int64_t block) {
  if (segment < 1 || segment > df::kSegmentCount || block < 0) return false;
  const auto handle = sp::slot_handle(segment);
  if (handle <= 0) return false;
  return block < df::data_file_header().size_of(segment) && block < sp::file_size(handle) / sp::kBlockSize;
}

// Takes one more block into the walk, or returns false with `where` and `blocks` unchanged. The
// range test comes before the read, and `seen` turns a pointer loop into a refusal, so the walk is
// bound to end. The block is copied because the walk goes on reading it after other blocks have
// passed through the buffers.
bool add_block(ChainWalk& w, std::set<std::pair<int, std::uint32_t>>& seen, std::uint8_t slot, const df::DataLocation& at) {
  if (at.empty() || !block_on_file(at.segment, at.block) || !seen.insert({at.segment, at.block}).second) return false;
  int buffer = 0;
  const auto b = sp::peek_block(at.segment, static_cast<std::int32_t>(at.block), buffer);
  if (b[df::kOwnerByte] != slot || b[df::kKindByte] != df::kKindRecordChain) return false;
  Block copy{};
  std::copy(b.begin(), b.end(), copy.begin());
  w.where.push_back(df::DataLocation{0, at.segment, at.block});
  w.blocks.push_back(copy);
  return true;
}

// Compares offsets literally, so an end stored as offset 0 of a block does not match the full
// block before it. This is why walk_chain tests both before and after stepping to a next block.
bool same_place(const ChainWalk& w, const Place& p, const df::DataLocation& end) {
  const df::DataLocation& b = w.where[p.block];
  return b.segment == end.segment && b.block == end.block && p.offset == end.offset;
}

// Reads only; everything found is kept in the returned copies. If the first block is refused,
// `blocks` is empty and `stop` means nothing, so callers must test for that before using it.
ChainWalk walk_chain(const df::FileControlBlock& cb, std::uint8_t slot) {
  ChainWalk w;
  std::set<std::pair<int, std::uint32_t>> seen;
  const df::DataLocation end = cb.append_position;
  const df::DataLocation first{0, cb.first_record_block.segment, cb.first_record_block.block};
  if (!add_block(w, seen, slot, first)) return w;
  Place p{0, std::min<std::size_t>(cb.first_record_block.offset, kData)};
  const std::size_t length = cb.record_length;
  for (;;) {
    // Tested only at record boundaries. An append position equal to the first record's place gives
    // a complete chain without records; one inside a record is never met, and the walk runs on
    // until a pointer or a mark fails.
    if (same_place(w, p, end)) break;
    Place start = p;
    if (start.offset >= kData) {
      // The record begins in the next block.
      if (!add_block(w, seen, slot, df::load_data_pointer(w.blocks[p.block], kData))) {
        // The records so far are sound and fill this block, so the chain can end here with offset
        // kData. A later walk accepts that end, since it compares before it follows the pointer.
        w.stop = p;
        w.complete = false;
        w.now = w.blocks;
        return w;
      }
      start = Place{w.blocks.size() - 1, 0};
      if (same_place(w, start, end)) {
        p = start;
        break;
      }
    }
    // Its bytes, block after block.
    Place q = start;
    // A record may span several blocks. With 100 bytes to go and 40 left before kData, the first
    // turn takes 40, the next block is added, and the second turn takes 60, leaving q at offset 60
    // (given that a block holds that many data bytes).
    std::size_t left = length;
    bool whole = true;
    while (left > 0) {
      if (q.offset >= kData) {
        if (!add_block(w, seen, slot, df::load_data_pointer(w.blocks[q.block], kData))) {
          whole = false;
          break;
        }
        q = Place{w.blocks.size() - 1, 0};
      }
      const std::size_t n = std::min(kData - q.offset, left);
      q.offset += n;
      left -= n;
    }
    const std::uint8_t mark = w.blocks[start.block][start.offset];
    if (!whole || (mark != df::kLiveRecordMark && mark != df::kDeletedRecordMark)) {
      // Blocks read only for the broken record are not kept.
      w.where.resize(start.block + 1);
      // The block in which the broken record starts stays, because `stop` lies in it and sound
      // records may come before it. `where` and `blocks` must be cut to the same length.
      w.blocks.resize(start.block + 1);
      w.stop = start;
      w.now = w.blocks;
      return w;
    }
    w.records.push_back(ChainRecord{start, mark});
    p = q;
  }
  w.stop = p;
  w.complete = true;
  w.now = w.blocks;
  return w;
}

// Bytes of the chain from `p` on, between `bytes` and the kept blocks.
void transfer(ChainWalk& w, Place p, std::span<std::uint8_t> bytes, bool read) {
  // Works on `now` only, leaving `blocks` as the reference for what changed. The range must lie
  // within the kept blocks, as nothing is loaded here. Five bytes starting at kData - 2 go as 2
  // into this block and 3 into the next.
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (p.offset >= kData) p = Place{p.block + 1, 0};
    const std::size_t n = std::min(kData - p.offset, bytes.size() - done);
    Block& b = w.now[p.block];
    if (read) std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(p.offset), n, bytes.begin() + static_cast<std::ptrdiff_t>(done));
    else std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(done), n, b.begin() + static_cast<std::ptrdiff_t>(p.offset));
    done += n;
    p.offset += n;
  }
}

df::DataLocation location_of(const ChainWalk& w, const Place& p) {
  const df::DataLocation& b = w.where[p.block];
  return df::DataLocation{static_cast<std::uint16_t>(p.offset), b.segment, b.block};
}

// `live` is the number of live records before the damage, those that remain after a Yes. The name
// is cut to kListedName characters for the message.
bool ask_delete_unrecovered(const df::FileEntry& e, std::int64_t live) {
  std::string name = e.name;
  if (name.size() > kListedName) name.resize(kListedName);
  sp::get_resource_text(kTextDamagedChain);
  sp::insert_name_at_dollar(name);
  sp::insert_at_dollar(std::to_string(live));
  return sp::ask_yes_no(0, false);
}

// Checks one file; true when its indexes must be built again.
bool check_one_chain(int file, ChainCheckCounts& counts) {
  // Nothing is written before the question is answered, so a No needs no undoing. False also
  // covers a sound chain that was put right: its live records keep their places, so index entries
  // naming them still hold. Every return after the lock must release it.
  df::FileEntry& e = df::file_entry(file);
  if (e.format_block == 0 || e.data_file_slot == 0 || e.header.empty() || e.header.offset != 0) return false;
  df::FileControlBlock* cb = df::lock_file_control_block(file, false);
  if (cb == nullptr) return false;
  const std::uint8_t slot = e.data_file_slot;
  if (cb->layout != df::RecordLayout::chained || cb->first_record_block.empty()) {
    df::unlock_file_control_block(file);
    return false;
  }
  ChainWalk w = walk_chain(*cb, slot);
  std::int64_t live = 0;
  for (const ChainRecord& r : w.records)
    if (r.first == df::kLiveRecordMark) ++live;
  if (!w.complete) {
    // Counted before the question, so a file whose repair is declined is included.
    ++counts.damaged_files;
    if (!ask_delete_unrecovered(e, live)) {
      df::unlock_file_control_block(file);
      return false;
    }
  }
  if (w.blocks.empty()) {
    // Not even the first block is the file's: the file keeps no chain.
    df::unlock_file_control_block(file);
    return false;
  }
  // The deleted records linked anew, newest last as the engine links them.
  df::DataLocation previous;
  // Each deleted record gets its mark and a pointer to the deleted one before it in the chain. For
  // A, B, C in chain order, C points to B, B to A, and A takes the initial empty location;
  // `previous` ends as C and becomes the list's head.
  for (const ChainRecord& r : w.records) {
    if (r.first != df::kDeletedRecordMark) continue;
    std::array<std::uint8_t, 5> head{df::kDeletedRecordMark};
    df::store_data_pointer(head, 1, previous);
    transfer(w, r.at, head, false);
    previous = location_of(w, r.at);
    ++counts.deleted;
  }
  // The chain ends with the block of its end.
  const std::size_t last = w.stop.block;
  // Clears the pointer to the next block, which would otherwise still name a block that is
  // released further down.
  std::fill_n(w.now[last].begin() + static_cast<std::ptrdiff_t>(kData), 4, std::uint8_t{0});
  for (std::size_t k = 0; k <= last; ++k) {
    // Only blocks that differ from what was read are written; a chain whose links were already
    // right dirties none here.
    if (w.now[k] == w.blocks[k]) continue;
    int buffer = 0;
    auto b = sp::get_block(w.where[k].segment, static_cast<std::int32_t>(w.where[k].block), buffer);
    std::copy(w.now[k].begin(), w.now[k].end(), b.begin());
    sp::mark_block_dirty(buffer);
  }
  // Every other chain block of the file lies beyond the end: given back.
  std::set<std::pair<int, std::uint32_t>> kept;
  for (std::size_t k = 0; k <= last; ++k) kept.insert({w.where[k].segment, w.where[k].block});
  const df::DataFileHeader h = df::data_file_header();
  std::uint32_t released = 0;
  // The whole file is searched by owner and kind, because blocks behind a broken pointer cannot be
  // reached along the chain. The bounds come from the header copy `h`, so they stay fixed while
  // blocks are released.
  for (int s = df::kSegmentCount; s >= 1; --s) {
    for (std::int32_t block = std::min(h.size_of(s), h.never_used_of(s)) - 1; block >= 0; --block) {
      if (!block_on_file(s, block) || kept.count({s, static_cast<std::uint32_t>(block)}) != 0) continue;
      bool chain = false;
      {
        int buffer = 0;
        const auto b = sp::peek_block(s, block, buffer);
        chain = b[df::kOwnerByte] == slot && b[df::kKindByte] == df::kKindRecordChain;
      }
      if (!chain) continue;
      df::release_data_block(s, block);
      ++released;
    }
  }
  counts.blocks_released += released;
  counts.live += live;
  cb->record_count = static_cast<std::uint32_t>(live);
  cb->deleted_list = previous;
  cb->append_position = location_of(w, w.stop);
  cb->last_record_block = w.where[last];
  // Stops at 0 instead of wrapping: 5 blocks owned and 7 released gives 0.
  cb->blocks_owned = cb->blocks_owned > released ? cb->blocks_owned - released : 0;
  df::write_file_header_counters(file);
  df::write_data_file_header();
  df::unlock_file_control_block(file);
  return !w.complete;
}

}  // namespace

// Walks the chain afresh from the control block, so after a repair it sees the shortened chain. It
// only inserts entries, so old ones must have been cleared beforehand.
void create_chained_indexes(int file, RebuildCounts& counts, const RebuildProgress& progress) {
  df::FileControlBlock* cb = df::lock_file_control_block(file, false);
  if (cb == nullptr) return;
  if (cb->layout != df::RecordLayout::chained) {
    df::unlock_file_control_block(file);
    return;
  }
  df::make_missing_index_roots(file, *cb);
  ChainWalk w = walk_chain(*cb, df::file_entry(file).data_file_slot);
  std::int32_t pending = 0;
  std::uint32_t count = 0;
  for (const ChainRecord& r : w.records) {
    if (r.first != df::kLiveRecordMark) continue;
    auto rec = cb->record();
    // The record has to be in the control block's own buffer before build_index_key, which is
    // handed the control block and not the record.
    transfer(w, r.at, rec.first(cb->record_length), true);
    const std::uint32_t sequence = df::get_be32(rec, 1);
    // The number is only ever raised: with 50 stored, a record holding 70 makes it 70, and a later
    // 30 changes nothing.
    if (sequence > cb->last_sequence) cb->last_sequence = sequence;
    const df::DataLocation at = location_of(w, r.at);
    for (int i = 1; i <= cb->index_count; ++i) {
      const df::IndexShape s = df::setup_index(file, *cb, i);
      std::vector<std::uint8_t> key(s.key_size, 0);
      df::build_index_key(*cb, i, key);
      df::insert_index_entry(s, key, at);
    }
    ++count;
    ++counts.records_indexed;
    // Progress goes out in tens, with the remainder after the loop: 23 live records report 10, 10
    // and 3.
    if (++pending >= 10 && progress) {
      progress(pending);
      pending = 0;
    }
  }
  if (pending > 0 && progress) progress(pending);
  cb->record_count = count;
  df::reset_index_path();
  df::write_file_header_counters(file);
  df::unlock_file_control_block(file);
}

std::optional<ChainCheckCounts> check_record_chains(const std::vector<int>& files, bool check_free, const RebuildProgress& progress) {
  ChainCheckCounts counts;
  const bool done = run_data_file_tool([&] {
    std::vector<int> damaged;
    std::vector<std::uint8_t> cleared;
    for (const int file : files) {
      if (!df::valid_file_number(file)) continue;
      df::FileEntry& e = df::file_entry(file);
      if (e.mode > df::kModeReadOnly) continue;
      const int mode = e.mode;
      // Raised for the repair and put back at the end of the turn; both `continue` lines come
      // before this change, so they leave the mode untouched.
      e.mode = df::kModeReadWrite;
      if (check_one_chain(file, counts)) {
        // The old trees named records that are gone: every index is built again.
        df::FileControlBlock* cb = df::lock_file_control_block(file, false);
        if (cb != nullptr) {
          clear_old_indexes(file, *cb, 0x1FFFFFFu, counts.rebuild, progress);
          df::unlock_file_control_block(file);
        }
        damaged.push_back(file);
        cleared.push_back(e.data_file_slot);
      }
      e.mode = mode;
    }
    // A repaired chain forces the free-block check even when the caller did not ask for it. Loaded
    // control blocks are dropped first, along with each such file's current record position.
    if (check_free || !damaged.empty()) {
      for (int f = 1; f <= df::highest_file_number(); ++f) {
        df::FileEntry& e = df::file_entry(f);
        if (!e.control_block) continue;
        e.current = df::DataLocation{};
        df::discard_file_control_block(f);
      }
      check_data_free_blocks(counts.rebuild, progress, cleared);
    }
    // A separate pass, since the index build must follow both the clearing of the old indexes and
    // the free-block check. It takes its own lock, the earlier control blocks having been
    // discarded.
    for (const int file : damaged) {
      df::FileEntry& e = df::file_entry(file);
      const int mode = e.mode;
      e.mode = df::kModeReadWrite;
      create_chained_indexes(file, counts.rebuild, progress);
      e.mode = mode;
    }
  });
  if (!done) return std::nullopt;
  return counts;
}

}  // namespace z5::tools
