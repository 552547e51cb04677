// The B-tree indexes of a file: each index is a tree of IndexNode blocks.
//
// IndexNode (a block owned by the file: byte 510 = its DataFileSlot, byte 511 = the index):
//   bytes 0-509   entries of E = K + 4 bytes, K being the index's key size: the key, then a
//                 DataPointer. N = 510 div E entries fit; the used ones come first in
//                 ascending key order, the empty ones (all 255) follow.
//   pointer       offset 511 leads to a child node; anything else is a record's place.
//   inner entry   carries the highest key of its child's subtree.
//   end mark      K − 1 bytes of 255, then 254: the last entry of the rightmost node of every
//                 level; in a leaf its pointer is empty, in an inner node it leads to the
//                 rightmost child. A new root holds only the end mark.
// The tree need not be balanced: a node that drops to one entry is released and its parent
// points straight at that entry's target. The one exception is the rightmost leaf left with
// the end mark alone: it stays while its parent has other children (and goes with the last of
// them), so that the appends of index 1 never go in among a node's children, which would
// deepen the tree at every split.
//
// One index path is kept for the whole engine: per level from the root (level 1) down, the
// node's place with the byte position of the chosen entry in its offset field. It survives
// an operation only as a hint; stepping checks it against the current key before using it.
//
// Everything read from a node is checked before it is followed: a child pointer must name a
// handed-out block with this file's slot and this index's number in its trailer, and a walk
// deeper than kMaxIndexDepth levels is a loop. Either is fatal 1010, "Data damaged (bad
// pointer)". No block for a new node is fatal 1009, a bad index number fatal 1012.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/datafile/control_block.h"
#include "core/datafile/data_pointer.h"

namespace z5::datafile {

inline constexpr int kIndexNodeBytes = 510;
inline constexpr int kMaxIndexDepth = 64;
inline constexpr std::uint8_t kEndMarkLastByte = 254;
inline constexpr std::uint8_t kEmptyEntryByte = 255;

// Results of positioning.
enum IndexResult : int {
  kIndexFound = 0,
  kIndexNextGreater = 1,
  kIndexNoRecord = 2,
  kIndexNotAvailable = 3,
};

// Positioning operations (as numbered by fproc).
enum IndexOperation : int {
  kPositionFind = 1,
  kPositionTest = 2,  // find, but only the index is positioned
  kPositionNext = 3,
  kPositionFirst = 4,
  kPositionPrevious = 5,
  kPositionLast = 10,
};

// One index of one file, ready to work on: valid while the control block stays locked.
struct IndexShape {
  int file = 0;
  std::uint8_t slot = 0;  // the file's DataFileSlot: the owner byte of its nodes
  int index = 0;
  FileControlBlock* cb = nullptr;
  std::size_t key_size = 0;    // K
  std::size_t entry_size = 0;  // E = K + 4
  int capacity = 0;            // N = 510 div E
  int key_type = 0;
  int key_subtype = 0;

  const DataLocation& root() const { return cb->index(index).root; }
};

// Sets up index `index` of `file` (whose control block is `cb`). An index of 0 or above the
// file's index count: fatal 1012. A key size no node can hold three of: fatal 1010.
IndexShape setup_index(int file, FileControlBlock& cb, int index);

// The end mark of an index with key size `key_size`.
std::vector<std::uint8_t> index_end_mark(std::size_t key_size);

// ---- The path ----

struct IndexPath {
  std::vector<DataLocation> levels;  // [0] = the root; offset = byte position of the entry
  int depth() const { return static_cast<int>(levels.size()); }
};

const IndexPath& index_path();
void reset_index_path();

// The key and pointer of the entry the path's leaf level is on; false when the path is
// empty. The pointer of an empty entry reads as empty.
[[nodiscard]] bool path_entry(const IndexShape& shape, std::span<std::uint8_t> key, DataLocation& pointer);

// ---- Search and change ----

// Builds the path from the root to the first entry not below `key` (K bytes); true when
// that entry's key equals it.
[[nodiscard]] bool search_path(const IndexShape& shape, std::span<const std::uint8_t> key);

// The key of the last used entry of the node at `level` of the path (level 1 = the root).
void last_used_key(const IndexShape& shape, int level, std::span<std::uint8_t> key);

// Enters the current record's key (built from the record buffer) with `record` as its
// pointer. The path is reset afterwards. The nodes the splits need are all taken before the
// index changes: when the data file cannot give them, the index is left as it was (fatal
// 1009).
void insert_key(const IndexShape& shape, const DataLocation& record);
// The same for a key at hand.
void insert_index_entry(const IndexShape& shape, std::span<const std::uint8_t> key, const DataLocation& record);
// One step of the insertion at `level` of the path, repeated upwards through the splits;
// level 0 makes a new root above the old one. Exposed for the tests of the node layout.
void insert_entry(const IndexShape& shape, int level, const DataLocation& pointer, std::span<const std::uint8_t> key);

// An insertion in two steps, so that each index is walked once per new record: the plan is
// made while the room for the change is counted (the path to where the key goes, and the
// nodes its splits will take, counted on the way down), and carried out once the record is
// stored. Between the two, only the records and the other indexes may change.
struct InsertionPlan {
  std::vector<std::uint8_t> key;
  IndexPath path;  // empty while the index has no root
  std::uint32_t new_nodes = 0;
};
InsertionPlan plan_insertion(const IndexShape& shape, std::span<const std::uint8_t> key);
// insert_index_entry along the plan's path, with the same result.
void insert_planned(const IndexShape& shape, const InsertionPlan& plan, const DataLocation& record);

// Removes the entry with exactly `key`; false (nothing changed) when there is none. The path
// is reset afterwards.
[[nodiscard]] bool delete_key(const IndexShape& shape, std::span<const std::uint8_t> key);
// Removes the entry the path's leaf is on, rebalancing upwards.
void remove_entry(const IndexShape& shape, int level);

// The key the current record had when it was loaded (from the key area).
std::span<std::uint8_t> old_key(const IndexShape& shape);

// ---- Positioning ----

// Which way a step goes through the index.
enum class StepWay { kForward, kBack };
// Whether a step first checks that the path still stands on the key it starts from.
enum class PathCheck { kCheck, kTrusted };

// Steps the path one entry forward or back from the entry of `key` (the current key). With
// kCheck, the path is trusted only when its leaf node still belongs to this index and its
// entry holds exactly `key`; otherwise the key is searched again. False when there is no
// further entry (the path is then empty).
[[nodiscard]] bool step(const IndexShape& shape, std::span<const std::uint8_t> key, StepWay way, PathCheck check);

// Loads the record at `at` as the file's current record: kIndexFound when loaded,
// kIndexNotAvailable when it cannot be read.
using RecordLoader = std::function<int(const DataLocation& at)>;

// Operations 1-5 and 10 through index `shape.index`:
//   1, 2  find the key built from the record buffer (for indexes above 1 with sequence
//         number 0); 1 when the key found differs from it over its length without the
//         sequence number (index 1: over all 4 bytes);
//   3, 5  next and previous from the current record's kept key;
//   4, 10 first and last.
// For every operation but 2 the record found is loaded through `load`; one that cannot be
// read is stepped over in the direction of the operation, and a find then reports on the key
// of the record it lands on. 2 when there is no record (end of the index or an empty one):
// the path is then reset. `found` receives the record's place. In multi-user mode, unless
// the DataFileSemaphore is held, the cached data-file blocks are dropped first. Every step
// must land beyond the key it was taken from (keys are unique): one that comes back to it or
// behind it goes round a damaged index, and is fatal 1010.
[[nodiscard]] int position(const IndexShape& shape, int operation, const RecordLoader& load, DataLocation* found = nullptr);

void reset_btree_state();

}  // namespace z5::datafile
