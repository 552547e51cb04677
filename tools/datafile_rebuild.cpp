// Index rebuilding and the free-block check (see datafile_rebuild.h).
#include "tools/datafile_rebuild.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "core/datafile/btree.h"
#include "core/datafile/datafile_semaphore.h"
#include "core/datafile/file_header.h"
#include "core/datafile/fproc.h"
#include "core/datafile/free_blocks.h"
#include "core/datafile/header_block.h"
#include "core/datafile/index_keys.h"
#include "core/datafile/open_datafile.h"
#include "core/datafile/record_buffer.h"
#include "core/datafile/record_chunks.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "core/support/upcalls.h"
#include "resources/text_names.h"
#include "tools/datafile_chain_check.h"

namespace z5::tools {

namespace df = z5::datafile;
namespace sp = z5::support;

namespace {

constexpr int kProgressEvery = 10;

// Blocks each segment's file holds, measured at the start of a walk: a block the header counts
// but the file does not hold cannot be read, and is passed over instead of being fatal.
std::array<std::int32_t, df::kSegmentCount + 1>& blocks_on_file() {
  static std::array<std::int32_t, df::kSegmentCount + 1> on_file{};
  return on_file;
}

void measure_segment_files() {
  auto& on_file = blocks_on_file();
  on_file.fill(0);
  for (int s = 1; s <= df::kSegmentCount; ++s) {
    const auto handle = sp::slot_handle(s);
    if (handle <= 0) continue;
    const std::int32_t size = sp::file_size(handle);
    on_file[static_cast<std::size_t>(s)] = size > 0 ? size / sp::kBlockSize : 0;
  }
}

bool readable(int segment, std::int64_t block) {
  if (segment < 1 || segment > df::kSegmentCount || block < 0) return false;
  const df::DataFileHeader& h = df::data_file_header();
  return block < h.size_of(segment) && block < blocks_on_file()[static_cast<std::size_t>(segment)];
}

bool readable(const df::DataLocation& at) { return readable(at.segment, at.block); }

// A look at a block that does not keep it in the journal: only blocks that change are kept.
sp::ConstBlockSpan look_at(int segment, std::uint32_t block) {
  int buffer = 0;
  return sp::peek_block(segment, static_cast<std::int32_t>(block), buffer);
}

class Progress {
 public:
  explicit Progress(const RebuildProgress& report) : report_(report) {}
  void step(std::int32_t amount = 1) {
    pending_ += amount;
    if (pending_ >= kProgressEvery) flush();
  }
  ~Progress() { flush(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

 private:
  void flush() {
    if (pending_ > 0 && report_) report_(pending_);
    pending_ = 0;
  }
  const RebuildProgress& report_;
  std::int32_t pending_ = 0;
};

// ---- Clearing ----

struct TreeWalk {
  std::uint8_t slot = 0;
  std::uint8_t index = 0;
  std::size_t entry_size = 0;
  std::set<std::pair<int, std::uint32_t>> visited;
  std::int64_t freed = 0;
  RebuildCounts& counts;
  Progress& progress;
};

// Frees the node at `at` and, first, the children it names. Only nodes that carry the file's
// slot and this index's number are followed; a node met twice (a tree that loops or shares a
// node) or deeper than the engine's limit is not.
void free_index_subtree(TreeWalk& walk, const df::DataLocation& at, int depth) {
  if (depth > df::kMaxIndexDepth || !readable(at)) {
    ++walk.counts.bad_blocks;
    return;
  }
  if (!walk.visited.insert({at.segment, at.block}).second) return;
  std::vector<df::DataLocation> children;
  {
    const auto b = look_at(at.segment, at.block);
    if (b[df::kOwnerByte] != walk.slot || b[df::kKindByte] != walk.index) return;
    const std::size_t capacity = static_cast<std::size_t>(df::kIndexNodeBytes) / walk.entry_size;
    for (std::size_t k = 0; k < capacity; ++k) {
      const std::size_t end = (k + 1) * walk.entry_size;
      const df::DataLocation p = df::load_data_pointer(b, end - 4);
      if (p.offset == df::kChildNodeOffset && p.segment >= 1 && p.segment <= df::kSegmentCount) children.push_back(p);
    }
  }
  walk.progress.step();
  for (const df::DataLocation& child : children) free_index_subtree(walk, child, depth + 1);
  df::release_data_block(at.segment, static_cast<std::int32_t>(at.block));
  ++walk.freed;
  ++walk.counts.nodes_freed;
}

// ---- Building ----

struct FileWork {
  int file = 0;
  df::FileControlBlock* cb = nullptr;
  std::uint32_t total = 0;
  std::uint32_t count = 0;
};

// Enters the record just read (the control block's record buffer, stored at `at`) into every
// index of its file; a sequence number index 1 already holds gets the next one first.
void index_record(FileWork& w, std::uint8_t slot, const df::DataLocation& at, RebuildCounts& counts) {
  df::FileControlBlock& cb = *w.cb;
  auto rec = cb.record();
  const std::uint32_t sequence = df::get_be32(rec, 1);
  const df::IndexShape first = df::setup_index(w.file, cb, 1);
  std::vector<std::uint8_t> key(first.key_size);
  df::build_index_key(cb, 1, key);
  const bool taken = df::search_path(first, key);
  df::reset_index_path();
  if (taken || sequence == 0) {
    df::put_be32(rec, 1, ++cb.last_sequence);
    df::DataLocation place = at;
    if (df::record_chunks(df::kChunksRewrite, slot, cb, place) != 0) sp::fatal_error(texts::kTextBadDataPointer);
    ++counts.renumbered;
  } else if (sequence > cb.last_sequence) {
    // The next record stored must not take a number already in use.
    cb.last_sequence = sequence;
  }
  for (int i = 1; i <= cb.index_count; ++i) {
    const df::IndexShape s = df::setup_index(w.file, cb, i);
    key.assign(s.key_size, 0);
    df::build_index_key(cb, i, key);
    df::insert_index_entry(s, key, at);
  }
  w.total += df::round_up_even(cb.record_length);
  ++w.count;
  ++counts.records_indexed;
}

// Whether the record read into `cb` is one the engine would read as whole and live.
bool record_is_sound(df::FileControlBlock& cb) {
  return cb.record_length >= cb.minimum_length && cb.record_length >= 5 && cb.record()[0] == cb.generation;
}

// ---- The free-block check ----

// What a slot's FileHeader says of its records: no file, the older chained layout, a
// generation (1-255), or unknown (its header block cannot be read or does not carry its slot:
// its records are kept, as if it were there).
constexpr int kNoFile = 0;
constexpr int kChained = 256;
constexpr int kUnknown = 257;

struct SlotState {
  int generation = kNoFile;
  std::uint32_t blocks = 0;
  df::DataLocation header;
};

// Whether a chunk (its owner's slot bits, its size, whether it is a record's last) is emptied.
using ChunkRule = std::function<bool(int owner, std::size_t size, bool last)>;

// Checks and compacts record block `b`: the chunks `empty_it` names are emptied, the trailing
// empty slots dropped, and slots that stop tiling the used part cut off. The block's new
// (used, count); a count of 0 means the block is to be freed.
std::pair<int, int> compact_record_block(sp::BlockSpan b, const ChunkRule& empty_it, bool& changed, bool& damaged) {
  int used = b[0] * 2;
  int count = b[1];
  if (used < 2 || used + count > sp::kBlockSize || count > df::kMaxChunkSlots) {
    damaged = true;
    return {2, 0};
  }
  std::size_t pos = 2;
  int run_slot = -1;  // first slot of the final run of empty slots
  std::size_t run_pos = 0;
  int slot = 0;
  for (; slot < count; ++slot) {
    std::size_t len = static_cast<std::size_t>(b[pos]) * 2;
    if (len < 2 || pos + len > static_cast<std::size_t>(used)) break;
    const std::uint8_t flags = b[pos + 1];
    const int owner = flags & df::kChunkSlotMask;
    const bool last = (flags & df::kChunkLast) != 0;
    if (len > 2 && empty_it(owner, len, last)) {
      b[pos] = 1;
      b[pos + 1] = df::kEmptySlotFlags;
      std::copy(b.begin() + static_cast<std::ptrdiff_t>(pos + len), b.begin() + used, b.begin() + static_cast<std::ptrdiff_t>(pos + 2));
      const int shrink = static_cast<int>(len) - 2;
      std::fill(b.begin() + used - shrink, b.begin() + used, std::uint8_t{0});
      used -= shrink;
      len = 2;
      changed = true;
    }
    if (len == 2) {
      if (run_slot < 0) {
        run_slot = slot;
        run_pos = pos;
      }
    } else {
      run_slot = -1;
    }
    pos += len;
  }
  if (slot < count || pos != static_cast<std::size_t>(used)) {
    // The slots stop tiling the used part here: what follows cannot be reached as a chunk.
    // The sound slots before it are kept.
    damaged = true;
    changed = true;
    count = slot;
    std::fill(b.begin() + static_cast<std::ptrdiff_t>(pos), b.begin() + used, std::uint8_t{0});
    used = static_cast<int>(pos);
  }
  if (run_slot >= 0) {
    count = run_slot;
    std::fill(b.begin() + static_cast<std::ptrdiff_t>(run_pos), b.begin() + used, std::uint8_t{0});
    used = static_cast<int>(run_pos);
    changed = true;
  }
  return {used, count};
}

void show_in_use_elsewhere() {
  sp::get_resource_text(texts::kTextInUseElsewhere);
  sp::insert_name_at_dollar(df::bare_data_file_name());
  sp::show_error(0);
}

// Every control block goes: the next use builds it again from the headers as now stored.
void drop_control_blocks() {
  for (int f = 1; f <= df::highest_file_number(); ++f) {
    df::FileEntry& e = df::file_entry(f);
    if (!e.control_block) continue;
    e.current = df::DataLocation{};
    df::discard_file_control_block(f);
  }
}

}  // namespace

void clear_old_indexes(int file, df::FileControlBlock& cb, std::uint32_t indexes, RebuildCounts& counts,
                       const RebuildProgress& progress) {
  Progress p(progress);
  TreeWalk walk{df::file_entry(file).data_file_slot, 0, 0, {}, 0, counts, p};
  measure_segment_files();
  for (int i = 1; i <= cb.index_count && i <= df::kMaxIndexes; ++i) {
    if ((indexes & (1u << (i - 1))) == 0) continue;
    df::IndexEntry& x = cb.indexes[static_cast<std::size_t>(i - 1)];
    const df::DataLocation root = x.root;
    x.root = df::DataLocation{};
    if (root.empty()) continue;
    walk.index = static_cast<std::uint8_t>(i);
    walk.entry_size = x.entry_size + 4u;
    walk.visited.clear();
    free_index_subtree(walk, root, 1);
  }
  const std::int64_t left = static_cast<std::int64_t>(cb.blocks_owned) - walk.freed;
  cb.blocks_owned = left > 0 ? static_cast<std::uint32_t>(left) : 0;
  df::reset_index_path();
  df::write_file_header_counters(file);
  df::write_data_file_header();
}

void create_new_indexes(const std::vector<int>& files, RebuildCounts& counts, const RebuildProgress& progress) {
  Progress p(progress);
  std::array<int, df::kFileSlotCount + 1> work_of{};  // slot -> index into `work` + 1
  std::vector<FileWork> work;
  for (const int file : files) {
    if (!df::valid_file_number(file)) continue;
    df::FileEntry& e = df::file_entry(file);
    if (e.data_file_slot == 0 || e.data_file_slot > df::kFileSlotCount || e.header.empty()) continue;
    if (work_of[e.data_file_slot] != 0) continue;
    df::FileControlBlock* cb = df::lock_file_control_block(file, false);
    if (cb == nullptr) continue;
    if (cb->layout != df::RecordLayout::chunked || cb->index_count < 1) {
      df::unlock_file_control_block(file);
      continue;
    }
    // An index left without a root cannot take a record: no block for it is "data files full".
    df::make_missing_index_roots(file, *cb);
    work.push_back(FileWork{file, cb, 0, 0});
    work_of[e.data_file_slot] = static_cast<int>(work.size());
  }
  measure_segment_files();
  const df::DataFileHeader walked = df::data_file_header();
  for (int s = 1; s <= df::kSegmentCount; ++s) {
    const std::int32_t end = std::min(walked.size_of(s), walked.never_used_of(s));
    for (std::int32_t block = 0; block < end; ++block) {
      p.step();
      if (!readable(s, block)) {
        ++counts.bad_blocks;
        continue;
      }
      std::vector<std::pair<std::uint8_t, std::uint16_t>> firsts;  // (slot, chunk slot)
      {
        const auto b = look_at(s, static_cast<std::uint32_t>(block));
        if (b[df::kOwnerByte] != df::kOwnerRecordBlock) continue;
        int used = 0;
        int count = 0;
        if (!df::validate_record_block_bytes(b, false, used, count)) {
          ++counts.bad_blocks;
          continue;
        }
        std::size_t pos = 2;
        for (int m = 0; m < count; ++m) {
          const std::size_t len = static_cast<std::size_t>(b[pos]) * 2;
          const int flags = b[pos + 1] & 0x7F;
          if (flags >= 65 && flags <= 124 && work_of[static_cast<std::size_t>(flags - 64)] != 0) {
            firsts.emplace_back(static_cast<std::uint8_t>(flags - 64), static_cast<std::uint16_t>(m));
          }
          pos += len;
        }
      }
      std::vector<std::pair<std::uint8_t, df::DataLocation>> unreadable;
      for (const auto& [slot, m] : firsts) {
        FileWork& w = work[static_cast<std::size_t>(work_of[slot] - 1)];
        const df::DataLocation at{m, static_cast<std::uint16_t>(s), static_cast<std::uint32_t>(block)};
        df::DataLocation place = at;
        const int r = df::record_chunks(df::kChunksRead, slot, *w.cb, place);
        if (r == 0 && record_is_sound(*w.cb)) {
          // The keys are taken from the fields where the record's own lengths place them.
          const std::uint32_t length = w.cb->record_length;
          df::place_variable_fields(*w.cb);
          w.cb->record_length = length;
          index_record(w, slot, at, counts);
        } else {
          unreadable.emplace_back(slot, at);
        }
      }
      for (const auto& [slot, at] : unreadable) {
        FileWork& w = work[static_cast<std::size_t>(work_of[slot] - 1)];
        df::DataLocation place = at;
        // A chain that breaks off is deleted as far as it goes.
        static_cast<void>(df::record_chunks(df::kChunksDelete, slot, *w.cb, place));
        ++counts.records_dropped;
      }
    }
  }
  for (FileWork& w : work) {
    w.cb->total_bytes = w.total;
    w.cb->record_count = w.count;
    df::write_file_header_counters(w.file);
    df::unlock_file_control_block(w.file);
  }
  df::reset_index_path();
  df::write_data_file_header();
}

std::int32_t check_data_free_blocks(RebuildCounts& counts, const RebuildProgress& progress,
                                    const std::vector<std::uint8_t>& cleared_slots) {
  Progress p(progress);
  std::array<bool, 256> cleared{};
  for (const std::uint8_t slot : cleared_slots) cleared[slot] = true;
  measure_segment_files();
  df::DataFileHeader& h = df::data_file_header();
  std::array<SlotState, df::kFileSlotCount + 1> slots{};
  const auto names = df::load_directory_names();
  for (int k = 1; k <= df::kFileSlotCount; ++k) {
    SlotState& st = slots[static_cast<std::size_t>(k)];
    st.header = df::read_file_header_pointer(k);
    // A file the directory still names has not gone: only its header pointer has.
    if (st.header.empty() && names[static_cast<std::size_t>(k - 1)].empty()) continue;
    st.generation = kUnknown;
    if (st.header.empty()) continue;
    if (!readable(st.header)) continue;
    const auto b = look_at(st.header.segment, st.header.block);
    if (b[df::kFhSlot] != k) continue;
    st.generation = b[df::kFhLayout] == 0 ? kChained : b[df::kFhGeneration];
  }

  h.free_head = df::DataLocation{};
  h.class_heads.fill(0);
  std::int32_t free_count = 0;
  std::int32_t record_blocks = 0;
  for (int s = df::kSegmentCount; s >= 1; --s) {
    const std::int32_t size = h.size_of(s);
    if (size <= 0) continue;
    std::int32_t new_used = size;
    for (std::int32_t block = size - 1; block >= 0; --block) {
      p.step();
      if (!readable(s, block)) {
        ++counts.bad_blocks;
        continue;
      }
      if (s == 1 && block == 0) continue;  // the header block itself
      bool free = false;
      bool all_zero = false;
      std::uint8_t owner = 0;
      {
        const auto b = look_at(s, static_cast<std::uint32_t>(block));
        owner = b[df::kOwnerByte];
        all_zero = std::all_of(b.begin(), b.end(), [](std::uint8_t v) { return v == 0; });
      }
      const df::DataLocation at{0, static_cast<std::uint16_t>(s), static_cast<std::uint32_t>(block)};
      if (owner >= 1 && owner <= df::kFileSlotCount) {
        SlotState& st = slots[owner];
        // A file whose indexes were all cleared has no index node left: one still here was
        // out of reach of its trees (a damaged pointer above it) and is given back.
        std::uint8_t kind = 0;
        {
          const auto b = look_at(s, static_cast<std::uint32_t>(block));
          kind = b[df::kKindByte];
        }
        free = st.generation == kNoFile || (cleared[owner] && kind >= 1 && kind <= df::kMaxIndexes);
        if (!free) ++st.blocks;
      } else if (owner == df::kOwnerSystem) {
        free = false;
      } else if (owner == df::kOwnerRecordBlock) {
        int buffer = 0;
        const auto peeked = look_at(s, static_cast<std::uint32_t>(block));
        std::array<std::uint8_t, sp::kBlockSize> copy{};
        std::copy(peeked.begin(), peeked.end(), copy.begin());
        bool changed = false;
        bool damaged = false;
        // Chunks of no file or of a chained file, and chunks too short to hold anything, go.
        const ChunkRule rule = [&slots](int owner, std::size_t size, bool last) {
          const int generation =
              owner >= 1 && owner <= df::kFileSlotCount ? slots[static_cast<std::size_t>(owner)].generation : kNoFile;
          return generation == kNoFile || generation == kChained || size <= (last ? 2u : 6u);
        };
        const auto [used, count] = compact_record_block(copy, rule, changed, damaged);
        if (damaged) ++counts.bad_blocks;
        if (count == 0) {
          free = true;
        } else {
          ++record_blocks;
          const int cls = df::block_class(used, count);
          copy[0] = static_cast<std::uint8_t>(used / 2);
          copy[1] = static_cast<std::uint8_t>(count);
          if (used <= df::kListedUsedLimit) {
            std::fill(copy.begin() + df::kRecordBlockNext, copy.begin() + df::kRecordBlockPrevious + 4, std::uint8_t{0});
          }
          const bool links_differ =
              !std::equal(copy.begin(), copy.end(), peeked.begin()) || (cls >= 1 && cls <= df::kClassCount);
          if (changed || links_differ) {
            auto b = sp::get_block(s, block, buffer);
            std::copy(copy.begin(), copy.end(), b.begin());
            if (cls >= 1 && cls <= df::kClassCount) df::add_to_class_list(b, at, cls);
            sp::mark_block_dirty(buffer);
          }
        }
      } else {
        free = true;
      }
      if (!free) continue;
      ++free_count;
      if (block == new_used - 1) {
        new_used = block;
        if (all_zero) continue;
        int buffer = 0;
        auto b = sp::get_block(s, block, buffer);
        std::fill(b.begin(), b.end(), std::uint8_t{0});
        sp::mark_block_dirty(buffer);
      } else {
        int buffer = 0;
        auto b = sp::get_block(s, block, buffer);
        std::fill(b.begin(), b.end(), std::uint8_t{0});
        df::store_data_pointer(b, df::kLinkOffset, h.free_head);
        sp::mark_block_dirty(buffer);
        h.free_head = at;
      }
    }
    h.next_never_used[static_cast<std::size_t>(s - 1)] = new_used;
    h.free_count = free_count;
    h.record_block_count = record_blocks;
    df::write_data_file_header();
  }
  // Every file's own blocks as counted, where its header can be read.
  for (int k = 1; k <= df::kFileSlotCount; ++k) {
    const SlotState& st = slots[static_cast<std::size_t>(k)];
    if (st.generation == kNoFile || st.generation == kUnknown) continue;
    int buffer = 0;
    auto b = sp::get_block(st.header.segment, static_cast<std::int32_t>(st.header.block), buffer);
    df::put_be32(b, st.generation == kChained ? df::kF0BlocksOwned : df::kFhBlocksOwned, st.blocks);
    sp::mark_block_dirty(buffer);
  }
  counts.free_blocks = free_count;
  return free_count;
}

bool run_data_file_tool(const std::function<void()>& work) {
  if (!df::data_files_open()) return false;
  const bool shared = sp::dos_multi_user_mode();
  // In single-user mode the segments are open deny-write: nobody else has the file. With
  // several workstations, every other one must be away, and stay away while the tool works.
  if (shared && !df::test_only_one_user()) {
    show_in_use_elsewhere();
    return false;
  }
  if (shared && !df::acquire_data_semaphore(df::SemaphoreTry::kOnce)) {
    df::end_only_one_user_hold();
    show_in_use_elsewhere();
    return false;
  }
  struct Alone {
    bool shared;
    ~Alone() {
      if (!shared) return;
      df::release_data_semaphore(false);
      df::end_only_one_user_hold();
    }
  } alone{shared};
  df::read_data_file_header(true);
  // No file keeps a current record or counters from before: the tool changes them under it.
  drop_control_blocks();
  sp::open_block_journal();
  try {
    work();
    df::write_data_file_header();
    // The commit point: until it has passed, an opening rolls the whole run back.
    sp::close_block_journal();
  } catch (const sp::FatalError&) {
    static_cast<void>(df::roll_back_record_change());
    drop_control_blocks();
    throw;
  }
  drop_control_blocks();
  df::reset_index_path();
  return true;
}

void delete_file_data(const std::vector<int>& slots, RebuildCounts& counts, const RebuildProgress& progress) {
  Progress p(progress);
  measure_segment_files();
  std::array<bool, 256> chosen{};
  for (const int k : slots)
    if (k >= 1 && k <= df::kFileSlotCount) chosen[static_cast<std::size_t>(k)] = true;
  // The headers first: no records and no index roots any more.
  for (int k = 1; k <= df::kFileSlotCount; ++k) {
    if (!chosen[static_cast<std::size_t>(k)]) continue;
    const df::DataLocation at = df::read_file_header_pointer(k);
    if (at.empty() || !readable(at)) continue;
    int buffer = 0;
    auto b = sp::get_block(at.segment, static_cast<std::int32_t>(at.block), buffer);
    if (b[df::kFhSlot] != k) continue;
    if (b[df::kFhLayout] != 0) {
      for (int m = 1; m <= b[df::kFhIndexCount] && m <= df::kMaxIndexes; ++m)
        std::fill_n(b.begin() + 44 + 8 * m, 4, std::uint8_t{0});
      df::put_be32(b, df::kFhRecordCount, 0);
      df::put_be32(b, df::kFhBlocksOwned, 0);
      df::put_be32(b, df::kFhTotalBytes, 0);
    } else {
      df::put_be32(b, df::kF0RecordCount, 0);
      df::put_be32(b, df::kF0BlocksOwned, 0);
      std::fill(b.begin() + 18, b.begin() + 86, std::uint8_t{0});
    }
    sp::mark_block_dirty(buffer);
  }
  // Then every block: the files' own blocks given back, their chunks emptied.
  const ChunkRule rule = [&chosen](int owner, std::size_t, bool) { return chosen[static_cast<std::size_t>(owner)]; };
  df::DataFileHeader& h = df::data_file_header();
  for (int s = df::kSegmentCount; s >= 1; --s) {
    for (std::int32_t block = h.never_used_of(s) - 1; block >= 0; --block) {
      p.step();
      if (!readable(s, block)) {
        ++counts.bad_blocks;
        continue;
      }
      if (s == 1 && block == 0) continue;
      std::array<std::uint8_t, sp::kBlockSize> copy{};
      {
        const auto b = look_at(s, static_cast<std::uint32_t>(block));
        std::copy(b.begin(), b.end(), copy.begin());
      }
      const std::uint8_t owner = copy[df::kOwnerByte];
      if (owner >= 1 && owner <= df::kFileSlotCount && chosen[owner]) {
        df::release_data_block(s, block);
        continue;
      }
      if (owner != df::kOwnerRecordBlock) continue;
      int old_used = 0;
      int old_count = 0;
      if (!df::validate_record_block_bytes(copy, false, old_used, old_count)) {
        ++counts.bad_blocks;
        continue;
      }
      bool changed = false;
      bool damaged = false;
      const auto [used, count] = compact_record_block(copy, rule, changed, damaged);
      if (!changed) continue;
      int buffer = 0;
      auto b = sp::get_block(s, block, buffer);
      // The list links (bytes 480-487 of a listed block) stay for the move to the new class.
      std::copy(copy.begin(), copy.begin() + old_used, b.begin());
      const df::DataLocation at{0, static_cast<std::uint16_t>(s), static_cast<std::uint32_t>(block)};
      df::reclass_record_block(b, buffer, at, old_used, old_count, used, count);
      sp::mark_block_dirty(buffer);
    }
    df::write_data_file_header();
  }
  // The names and pointers last.
  auto names = df::load_directory_names();
  for (int k = 1; k <= df::kFileSlotCount; ++k) {
    if (!chosen[static_cast<std::size_t>(k)]) continue;
    df::store_file_header_pointer(k, df::DataLocation{});
    names[static_cast<std::size_t>(k - 1)].clear();
  }
  df::save_directory_names(names);
  df::write_data_file_header();
}

std::optional<RebuildCounts> delete_data_of(const std::vector<int>& slots, const RebuildProgress& progress) {
  RebuildCounts counts;
  if (!run_data_file_tool([&] { delete_file_data(slots, counts, progress); })) return std::nullopt;
  return counts;
}

std::optional<RebuildCounts> reindex_files(const std::vector<int>& files, bool check_free, const RebuildProgress& progress) {
  RebuildCounts counts;
  const bool done = run_data_file_tool([&] {
    std::vector<std::uint8_t> cleared;
    for (const int file : files) {
      if (!df::valid_file_number(file)) continue;
      df::FileEntry& e = df::file_entry(file);
      if (e.data_file_slot == 0 || e.header.empty() || e.mode > df::kModeReadOnly) continue;
      const int mode = e.mode;
      e.mode = df::kModeReadWrite;
      df::discard_file_control_block(file);
      df::FileControlBlock* cb = df::lock_file_control_block(file, false);
      if (cb != nullptr) {
        // Index nodes carry their file's slot and index number in either record layout.
        clear_old_indexes(file, *cb, 0x1FFFFFFu, counts, progress);
        cleared.push_back(e.data_file_slot);
        df::unlock_file_control_block(file);
      }
      e.mode = mode;
    }
    // The record blocks are mended before the records are read: a block cut back to its sound
    // slots gives its records back to the indexes instead of losing them.
    drop_control_blocks();
    if (check_free) check_data_free_blocks(counts, progress, cleared);
    std::vector<int> set;
    for (const int file : files) {
      if (!df::valid_file_number(file)) continue;
      df::FileEntry& e = df::file_entry(file);
      if (e.mode > df::kModeReadOnly) continue;
      set.push_back(file);
    }
    std::vector<int> modes;
    for (const int file : set) {
      modes.push_back(df::file_entry(file).mode);
      df::file_entry(file).mode = df::kModeReadWrite;
    }
    create_new_indexes(set, counts, progress);
    // The chained files' records lie in their chains, not in record blocks.
    for (const int file : set)
      if (df::file_entry(file).header.offset == 0) create_chained_indexes(file, counts, progress);
    for (std::size_t k = 0; k < set.size(); ++k) df::file_entry(set[k]).mode = modes[k];
  });
  if (!done) return std::nullopt;
  return counts;
}

std::optional<RebuildCounts> check_free_blocks(const RebuildProgress& progress) {
  RebuildCounts counts;
  if (!run_data_file_tool([&] { check_data_free_blocks(counts, progress); })) return std::nullopt;
  return counts;
}

}  // namespace z5::tools
