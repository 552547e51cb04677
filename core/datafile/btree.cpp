#include "core/datafile/btree.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "core/datafile/datafile_semaphore.h"
#include "core/datafile/free_blocks.h"
#include "core/datafile/header_block.h"
#include "core/datafile/index_keys.h"
#include "core/datafile/open_datafile.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/upcalls.h"
#include "resources/text_names.h"

namespace z5::datafile {
namespace {

constexpr int kBlock = support::kBlockSize;
constexpr std::size_t kPointerBytes = 4;
// Fewer than three entries per node could not be split into two non-empty halves plus the
// entry that caused the split.
constexpr int kMinimumCapacity = 3;

struct BtreeState {
  IndexPath path;
};

BtreeState& state() {
  static BtreeState s;
  return s;
}

std::vector<DataLocation>& levels() { return state().path.levels; }

[[noreturn]] void damaged() { support::fatal_error(texts::kTextBadDataPointer); }

bool multi_user() { return support::dos_multi_user_mode(); }

// Resets the path when an operation that ends with it is left, also through the fatal path.
struct PathReset {
  PathReset() = default;
  PathReset(const PathReset&) = delete;
  PathReset& operator=(const PathReset&) = delete;
  ~PathReset() { levels().clear(); }
};

using Key = std::vector<std::uint8_t>;
using RawPointer = std::array<std::uint8_t, kPointerBytes>;

// A node block as read; changed here and stored back whole.
struct Node {
  DataLocation at;
  std::array<std::uint8_t, kBlock> bytes{};
};

DataLocation block_of(const DataLocation& at) { return DataLocation{0, at.segment, at.block}; }

bool belongs(const IndexShape& s, std::span<const std::uint8_t> b) {
  return b[kOwnerByte] == s.slot && b[kKindByte] == static_cast<std::uint8_t>(s.index);
}

// The node at `at`, which must be a handed-out block of this file and index.
Node read_node(const IndexShape& s, const DataLocation& at) {
  Node n;
  n.at = block_of(at);
  if (!is_handed_out_block(data_file_header(), n.at)) damaged();
  int buffer = 0;
  const auto b = support::get_block(n.at.segment, static_cast<std::int32_t>(n.at.block), buffer);
  std::copy(b.begin(), b.end(), n.bytes.begin());
  if (!belongs(s, n.bytes)) damaged();
  return n;
}

// The node at `at` as the cache holds it, checked as read_node checks it: for reading only,
// and only until the next block is asked for.
support::ConstBlockSpan view_node(const IndexShape& s, const DataLocation& at) {
  const DataLocation block = block_of(at);
  if (!is_handed_out_block(data_file_header(), block)) damaged();
  int buffer = 0;
  const auto b = support::peek_block(block.segment, static_cast<std::int32_t>(block.block), buffer);
  if (!belongs(s, b)) damaged();
  return b;
}

void store_node(const Node& n) {
  int buffer = 0;
  auto b = support::get_block(n.at.segment, static_cast<std::int32_t>(n.at.block), buffer);
  std::copy(n.bytes.begin(), n.bytes.end(), b.begin());
  support::mark_block_dirty(buffer);
}

std::size_t last_position(const IndexShape& s) { return (static_cast<std::size_t>(s.capacity) - 1) * s.entry_size; }
std::size_t entries_end(const IndexShape& s) { return static_cast<std::size_t>(s.capacity) * s.entry_size; }

// A path position must name an entry of the node.
std::size_t checked_position(const IndexShape& s, const DataLocation& level) {
  const std::size_t pos = level.offset;
  if (pos % s.entry_size != 0 || pos > last_position(s)) damaged();
  return pos;
}

// A node's bytes, as a Node holds them or as the cache does (view_node).
using NodeView = std::span<const std::uint8_t>;

std::span<const std::uint8_t> key_at(const IndexShape& s, NodeView n, std::size_t pos) { return n.subspan(pos, s.key_size); }
std::span<const std::uint8_t> key_at(const IndexShape& s, const Node& n, std::size_t pos) { return key_at(s, NodeView(n.bytes), pos); }

bool empty_entry(const IndexShape& s, NodeView n, std::size_t pos) {
  const auto k = key_at(s, n, pos);
  return std::all_of(k.begin(), k.end(), [](std::uint8_t v) { return v == kEmptyEntryByte; });
}
bool empty_entry(const IndexShape& s, const Node& n, std::size_t pos) { return empty_entry(s, NodeView(n.bytes), pos); }

// The pointer of the entry at `pos`; an empty entry's all-255 bytes would otherwise read as a
// child pointer into segment 15.
DataLocation pointer_at(const IndexShape& s, NodeView n, std::size_t pos) {
  if (empty_entry(s, n, pos)) return {};
  return decode_data_pointer(std::span<const std::uint8_t, kPointerBytes>(n.data() + pos + s.key_size, kPointerBytes));
}
DataLocation pointer_at(const IndexShape& s, const Node& n, std::size_t pos) { return pointer_at(s, NodeView(n.bytes), pos); }

RawPointer raw_pointer_at(const IndexShape& s, const Node& n, std::size_t pos) {
  RawPointer p{};
  std::copy_n(n.bytes.begin() + static_cast<std::ptrdiff_t>(pos + s.key_size), kPointerBytes, p.begin());
  return p;
}

bool leads_to_child(const DataLocation& p) { return !p.empty() && p.offset == kChildNodeOffset; }

int used_count(const IndexShape& s, NodeView n) {
  int used = 0;
  while (used < s.capacity && !empty_entry(s, n, static_cast<std::size_t>(used) * s.entry_size)) ++used;
  return used;
}
int used_count(const IndexShape& s, const Node& n) { return used_count(s, NodeView(n.bytes)); }

Key key_copy(std::span<const std::uint8_t> k) { return Key(k.begin(), k.end()); }

void put_entry(const IndexShape& s, std::span<std::uint8_t> at, std::span<const std::uint8_t> key, const RawPointer& p) {
  std::copy_n(key.begin(), s.key_size, at.begin());
  std::copy(p.begin(), p.end(), at.begin() + static_cast<std::ptrdiff_t>(s.key_size));
}

RawPointer encoded(const DataLocation& p) {
  const DataPointer d = encode_data_pointer(p);
  return RawPointer{d[0], d[1], d[2], d[3]};
}

DataLocation child_pointer(const DataLocation& node) { return DataLocation{kChildNodeOffset, node.segment, node.block}; }

int compare(const IndexShape& s, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return compare_keys(s.key_type, s.key_subtype, a, b, s.key_size);
}

bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

void check_key(const IndexShape& s, std::span<const std::uint8_t> key) {
  if (key.size() < s.key_size) support::fatal_error(texts::kTextBadUprocuParameter);
}

Node blank_node(const IndexShape& s, const DataLocation& at) {
  Node n;
  n.at = block_of(at);
  std::fill(n.bytes.begin(), n.bytes.begin() + kIndexNodeBytes, kEmptyEntryByte);
  n.bytes[kOwnerByte] = s.slot;
  n.bytes[kKindByte] = static_cast<std::uint8_t>(s.index);
  return n;
}

// A new node of the index: all 255 but for its trailer, counted in the file's blocks owned.
bool try_new_node(const IndexShape& s, Node& out) {
  DataLocation at;
  if (!allocate_data_block(at)) return false;
  out = blank_node(s, at);
  int buffer = 0;
  auto b = get_new_block(out.at, buffer);
  std::copy(out.bytes.begin(), out.bytes.end(), b.begin());
  support::mark_block_dirty(buffer);
  ++s.cb->blocks_owned;
  write_file_header_counters(s.file);
  return true;
}

// The next node of `reserve`, else a new one.
Node new_node(const IndexShape& s, std::vector<DataLocation>& reserve) {
  if (!reserve.empty()) {
    const DataLocation at = reserve.front();
    reserve.erase(reserve.begin());
    return blank_node(s, at);
  }
  Node n;
  if (!try_new_node(s, n)) support::fatal_error(texts::kTextDataFilesFull);
  return n;
}

void release_node(const IndexShape& s, const Node& n) {
  read_data_file_header(multi_user());
  release_data_block(n.at.segment, static_cast<std::int32_t>(n.at.block));
  write_data_file_header();
  if (s.cb->blocks_owned > 0) --s.cb->blocks_owned;
  write_file_header_counters(s.file);
}

// The `needed` nodes an insertion will make (one per full node from the leaf up, and a new
// root when the root is full too). They are all taken before anything changes, in the order
// the splits use them, so that a data file too full for them leaves the index as it was.
std::vector<DataLocation> take_nodes(const IndexShape& s, std::uint32_t needed) {
  std::vector<DataLocation> reserve;
  for (std::uint32_t i = 0; i < needed; ++i) {
    Node n;
    if (try_new_node(s, n)) {
      reserve.push_back(n.at);
      continue;
    }
    // Given back last first, so the never-used marks come back to where they were.
    for (auto it = reserve.rbegin(); it != reserve.rend(); ++it) release_node(s, blank_node(s, *it));
    support::fatal_error(texts::kTextDataFilesFull);
  }
  return reserve;
}

// The nodes an insertion at `level` of the path will make, counted on the nodes themselves.
std::uint32_t nodes_needed(const IndexShape& s, int level) {
  const auto& path = levels();
  std::uint32_t needed = 0;
  for (int l = level; l >= 1; --l) {
    const auto b = view_node(s, path[static_cast<std::size_t>(l - 1)]);
    if (std::all_of(b.begin() + static_cast<std::ptrdiff_t>(last_position(s)),
                    b.begin() + static_cast<std::ptrdiff_t>(last_position(s) + s.key_size),
                    [](std::uint8_t v) { return v == kEmptyEntryByte; })) {
      break;
    }
    needed += l == 1 ? 2 : 1;
  }
  return needed;
}

void make_new_root(const IndexShape& s, std::span<const std::uint8_t> key, const DataLocation& lower,
                   std::vector<DataLocation>& reserve) {
  const DataLocation old_root = s.root();
  Node root = new_node(s, reserve);
  auto b = std::span<std::uint8_t>(root.bytes);
  put_entry(s, b, key, encoded(child_pointer(lower)));
  put_entry(s, b.subspan(s.entry_size), index_end_mark(s.key_size), encoded(child_pointer(old_root)));
  store_node(root);
  s.cb->indexes[static_cast<std::size_t>(s.index - 1)].root = root.at;
  write_file_header_counters(s.file);
}

// Descends from the entry the deepest level of the path is on to a record pointer, taking
// the first entry (forward) or the last used one of each lower node.
// `n` is the node of that level, as view_node gave it.
void descend(const IndexShape& s, NodeView n, bool forward) {
  auto& path = levels();
  for (;;) {
    const DataLocation p = pointer_at(s, n, path.back().offset);
    if (!leads_to_child(p)) return;
    if (static_cast<int>(path.size()) >= kMaxIndexDepth) damaged();
    const DataLocation at = block_of(p);
    n = view_node(s, at);
    if (empty_entry(s, n, 0)) damaged();
    const std::size_t pos = forward ? 0 : static_cast<std::size_t>(used_count(s, n) - 1) * s.entry_size;
    path.push_back(DataLocation{static_cast<std::uint16_t>(pos), at.segment, at.block});
  }
}

// Whether the path's leaf still lies on the entry of `key` in a node of this index.
bool leaf_holds(const IndexShape& s, std::span<const std::uint8_t> key) {
  const auto& path = levels();
  if (path.empty()) return false;
  const DataLocation& leaf = path.back();
  const std::size_t pos = leaf.offset;
  if (pos % s.entry_size != 0 || pos > last_position(s)) return false;
  if (!is_handed_out_block(data_file_header(), block_of(leaf))) return false;
  int buffer = 0;
  const auto b = support::peek_block(leaf.segment, static_cast<std::int32_t>(leaf.block), buffer);
  if (!belongs(s, b)) return false;
  return std::equal(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(s.key_size), b.begin() + static_cast<std::ptrdiff_t>(pos));
}

// Whether the node's only entry is the end mark of the index itself (no child behind it):
// the node is the rightmost leaf, where the appends of index 1 go.
bool holds_only_the_end(const IndexShape& s, const Node& n) {
  return same_bytes(key_at(s, n, 0), index_end_mark(s.key_size)) && !leads_to_child(pointer_at(s, n, 0)) &&
         empty_entry(s, n, s.entry_size);
}

// Whether the parent of the node at `level` of the path leads to a child besides that node.
// Released, the rightmost leaf would leave the parent's end mark standing for no child beside
// such children: the appends would go on into the parent among them, its split would leave the
// same behind one level up, and each split of the root would stack one more such level on top,
// a level for every few dozen records, until the index is too deep to be walked. So the end
// keeps a leaf of its own while there is anything else under its parent.
bool parent_has_other_children(const IndexShape& s, int level) {
  if (level < 2) return false;
  const DataLocation& up = levels()[static_cast<std::size_t>(level - 2)];
  const std::size_t own = checked_position(s, up);
  const Node parent = read_node(s, up);
  const int used = used_count(s, parent);
  for (int i = 0; i < used; ++i) {
    const std::size_t pos = static_cast<std::size_t>(i) * s.entry_size;
    if (pos != own && leads_to_child(pointer_at(s, parent, pos))) return true;
  }
  return false;
}

// When the node's only entry is the end mark leading to a child that holds nothing but the end
// (the leaf kept for it while there were other children), that child goes and the node is the
// end's leaf again.
void take_back_the_end(const IndexShape& s, Node& n) {
  if (!empty_entry(s, n, s.entry_size) || !same_bytes(key_at(s, n, 0), index_end_mark(s.key_size))) return;
  const DataLocation p = pointer_at(s, n, 0);
  if (!leads_to_child(p)) return;
  const Node child = read_node(s, p);
  if (!holds_only_the_end(s, child)) return;
  release_node(s, child);
  const RawPointer none = encoded(DataLocation{});
  std::copy(none.begin(), none.end(), n.bytes.begin() + static_cast<std::ptrdiff_t>(s.key_size));
}

void position_first(const IndexShape& s) {
  auto& path = levels();
  path.clear();
  if (s.root().empty()) return;
  const DataLocation root = block_of(s.root());
  const auto n = view_node(s, root);
  path.push_back(DataLocation{0, root.segment, root.block});
  descend(s, n, true);
}

// Whether the entry found differs from the searched key over its part without the
// sequence number (index 1: the whole key).
bool key_differs(const IndexShape& s, std::span<const std::uint8_t> found, std::span<const std::uint8_t> searched) {
  const std::size_t length = s.index == 1 ? s.key_size : s.key_size - kSequenceBytes;
  return compare_keys(s.key_type, s.key_subtype, found, searched, length) != 0;
}

}  // namespace

namespace {
void insert_with(const IndexShape& s, int level, const DataLocation& pointer, std::span<const std::uint8_t> key,
                 std::vector<DataLocation>& reserve);
}  // namespace

IndexShape setup_index(int file, FileControlBlock& cb, int index) {
  if (index < 1 || index > cb.index_count || index > static_cast<int>(cb.indexes.size())) {
    support::fatal_error(texts::kTextBadIndexNumber);
  }
  IndexShape s;
  s.file = file;
  s.slot = file_entry(file).data_file_slot;
  s.index = index;
  s.cb = &cb;
  s.key_size = cb.index(index).entry_size;
  s.entry_size = s.key_size + kPointerBytes;
  if (s.key_size < kSequenceBytes || s.entry_size * kMinimumCapacity > static_cast<std::size_t>(kIndexNodeBytes)) {
    damaged();
  }
  s.capacity = static_cast<int>(kIndexNodeBytes / s.entry_size);
  if (index > cb.connection_count + 1) {
    const int field = cb.index(index).field_or_slot;
    if (field < 1 || field > cb.field_count || field > static_cast<int>(cb.fields.size())) damaged();
  }
  s.key_type = index_key_type(cb, index);
  s.key_subtype = index_key_subtype(cb, index);
  return s;
}

std::vector<std::uint8_t> index_end_mark(std::size_t key_size) {
  std::vector<std::uint8_t> k(key_size, kEmptyEntryByte);
  if (!k.empty()) k.back() = kEndMarkLastByte;
  return k;
}

const IndexPath& index_path() { return state().path; }
void reset_index_path() { levels().clear(); }

bool path_entry(const IndexShape& s, std::span<std::uint8_t> key, DataLocation& pointer) {
  const auto& path = levels();
  pointer = {};
  if (path.empty()) return false;
  check_key(s, key);
  const auto n = view_node(s, path.back());
  const std::size_t pos = checked_position(s, path.back());
  const auto k = key_at(s, n, pos);
  std::copy(k.begin(), k.end(), key.begin());
  pointer = pointer_at(s, n, pos);
  return true;
}

namespace {

// search_path's descent. With `new_nodes`, it also counts on the nodes it passes what an
// insertion at the end of the path will make (as nodes_needed would count it afterwards).
bool descend_to(const IndexShape& s, std::span<const std::uint8_t> key, std::uint32_t* new_nodes) {
  check_key(s, key);
  auto& path = levels();
  path.clear();
  DataLocation at = s.root();
  if (at.empty()) return false;
  std::array<bool, kMaxIndexDepth> full{};
  const auto last_key = static_cast<std::ptrdiff_t>(last_position(s));
  for (;;) {
    if (static_cast<int>(path.size()) >= kMaxIndexDepth) damaged();
    const DataLocation node = block_of(at);
    const auto b = view_node(s, node);
    // The first entry not below the key. The empty entries compare above every real key, so
    // the whole node can be searched; the last comparison is always at the entry chosen.
    int lo = 0;
    int hi = s.capacity - 1;
    int mid = -1;
    int c = 1;
    for (;;) {
      const int m = (lo + hi) / 2;
      if (m == mid) break;
      mid = m;
      c = compare(s, std::span<const std::uint8_t>(b).subspan(static_cast<std::size_t>(mid) * s.entry_size, s.key_size), key);
      if (c >= 0) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    const std::size_t pos = static_cast<std::size_t>(mid) * s.entry_size;
    full[path.size()] = !std::all_of(b.begin() + last_key, b.begin() + last_key + static_cast<std::ptrdiff_t>(s.key_size),
                                     [](std::uint8_t v) { return v == kEmptyEntryByte; });
    path.push_back(DataLocation{static_cast<std::uint16_t>(pos), node.segment, node.block});
    const bool empty = std::all_of(b.begin() + static_cast<std::ptrdiff_t>(pos), b.begin() + static_cast<std::ptrdiff_t>(pos + s.key_size),
                                   [](std::uint8_t v) { return v == kEmptyEntryByte; });
    const DataLocation p =
        empty ? DataLocation{} : decode_data_pointer(std::span<const std::uint8_t, kPointerBytes>(b.data() + pos + s.key_size, kPointerBytes));
    if (leads_to_child(p)) {
      at = p;
      continue;
    }
    if (new_nodes != nullptr) {
      *new_nodes = 0;
      for (std::size_t l = path.size(); l >= 1 && full[l - 1]; --l) *new_nodes += l == 1 ? 2 : 1;
    }
    return c == 0;
  }
}

}  // namespace

bool search_path(const IndexShape& s, std::span<const std::uint8_t> key) { return descend_to(s, key, nullptr); }

void last_used_key(const IndexShape& s, int level, std::span<std::uint8_t> key) {
  const auto& path = levels();
  if (level < 1 || level > static_cast<int>(path.size())) support::fatal_error(texts::kTextBadUprocuParameter);
  check_key(s, key);
  const Node n = read_node(s, path[static_cast<std::size_t>(level - 1)]);
  const int used = used_count(s, n);
  if (used == 0) damaged();
  const auto k = key_at(s, n, static_cast<std::size_t>(used - 1) * s.entry_size);
  std::copy(k.begin(), k.end(), key.begin());
}

void insert_key(const IndexShape& s, const DataLocation& record) {
  Key key(s.key_size);
  build_index_key(*s.cb, s.index, key);
  insert_index_entry(s, key, record);
}

void insert_index_entry(const IndexShape& s, std::span<const std::uint8_t> key, const DataLocation& record) {
  check_key(s, key);
  // A record's place is never empty and never carries the child mark.
  if (record.empty() || record.offset >= kChildNodeOffset) support::fatal_error(texts::kTextBadUprocuParameter);
  PathReset reset;
  if (s.root().empty()) make_missing_index_roots(s.file, *s.cb);
  if (s.root().empty()) damaged();
  // Only the path matters: an equal key is a new entry beside it (keys end in the sequence).
  static_cast<void>(search_path(s, key));
  insert_entry(s, index_path().depth(), record, key);
}

InsertionPlan plan_insertion(const IndexShape& s, std::span<const std::uint8_t> key) {
  PathReset reset;
  InsertionPlan plan;
  plan.key = key_copy(key.first(std::min(key.size(), s.key_size)));
  if (s.root().empty()) {
    plan.new_nodes = 1;
    return plan;
  }
  // As for the insertion itself, only the path matters.
  static_cast<void>(descend_to(s, key, &plan.new_nodes));
  plan.path = state().path;
  return plan;
}

void insert_planned(const IndexShape& s, const InsertionPlan& plan, const DataLocation& record) {
  // An index that had no root yet is made and searched afresh.
  if (plan.path.levels.empty() || s.root().empty()) {
    insert_index_entry(s, plan.key, record);
    return;
  }
  check_key(s, plan.key);
  if (record.empty() || record.offset >= kChildNodeOffset) support::fatal_error(texts::kTextBadUprocuParameter);
  PathReset reset;
  state().path = plan.path;
  std::vector<DataLocation> reserve = take_nodes(s, plan.new_nodes);
  insert_with(s, plan.path.depth(), record, plan.key, reserve);
}

void insert_entry(const IndexShape& s, int level, const DataLocation& pointer, std::span<const std::uint8_t> key) {
  check_key(s, key);
  const int leaf = static_cast<int>(levels().size());
  if (level < 0 || level > leaf) support::fatal_error(texts::kTextBadUprocuParameter);
  std::vector<DataLocation> reserve = take_nodes(s, nodes_needed(s, level));
  insert_with(s, level, pointer, key, reserve);
}

namespace {

// insert_entry with the nodes its splits need already taken.
void insert_with(const IndexShape& s, int level, const DataLocation& pointer, std::span<const std::uint8_t> key,
                 std::vector<DataLocation>& reserve) {
  auto& path = levels();
  const int leaf = static_cast<int>(path.size());
  Key carry = key_copy(key.first(s.key_size));
  DataLocation target = pointer;
  const std::size_t e = s.entry_size;
  for (;;) {
    if (level == 0) {
      make_new_root(s, carry, target, reserve);
      return;
    }
    const DataLocation& here = path[static_cast<std::size_t>(level - 1)];
    const std::size_t pos = checked_position(s, here);
    Node n = read_node(s, here);
    const RawPointer stored = encoded(level < leaf ? child_pointer(target) : target);
    const std::size_t last = last_position(s);
    if (empty_entry(s, n, last)) {
      std::memmove(n.bytes.data() + pos + e, n.bytes.data() + pos, last - pos);
      put_entry(s, std::span<std::uint8_t>(n.bytes).subspan(pos), carry, stored);
      store_node(n);
      return;
    }
    // Full: the N + 1 entries, the new one in its place, go to two nodes. The upper part stays
    // where the node was, so its parent's entry (which carries the highest key) stays right;
    // the lower part goes to a new node, for which an entry is entered one level up.
    const std::size_t count = static_cast<std::size_t>(s.capacity) + 1;
    std::vector<std::uint8_t> all(count * e);
    std::copy_n(n.bytes.begin(), pos, all.begin());
    put_entry(s, std::span<std::uint8_t>(all).subspan(pos), carry, stored);
    std::copy(n.bytes.begin() + static_cast<std::ptrdiff_t>(pos), n.bytes.begin() + static_cast<std::ptrdiff_t>(entries_end(s)),
              all.begin() + static_cast<std::ptrdiff_t>(pos + e));
    // Index 1 is filled in order, so it splits where the entry goes: appending leaves full
    // nodes behind. The others split in the middle.
    const std::size_t split = s.index == 1 ? pos : static_cast<std::size_t>((s.capacity + 1) / 2) * e;
    const std::size_t lower_bytes = split + (pos <= split ? e : 0);

    Node lower = new_node(s, reserve);
    std::copy_n(all.begin(), lower_bytes, lower.bytes.begin());
    store_node(lower);

    std::fill(n.bytes.begin(), n.bytes.begin() + static_cast<std::ptrdiff_t>(entries_end(s)), kEmptyEntryByte);
    std::copy(all.begin() + static_cast<std::ptrdiff_t>(lower_bytes), all.end(), n.bytes.begin());
    store_node(n);

    carry.assign(all.begin() + static_cast<std::ptrdiff_t>(lower_bytes - e),
                 all.begin() + static_cast<std::ptrdiff_t>(lower_bytes - e + s.key_size));
    target = lower.at;
    --level;
  }
}

}  // namespace

bool delete_key(const IndexShape& s, std::span<const std::uint8_t> key) {
  check_key(s, key);
  PathReset reset;
  if (!search_path(s, key)) return false;
  // The end mark is no record's entry.
  if (same_bytes(key.first(s.key_size), index_end_mark(s.key_size))) return false;
  remove_entry(s, index_path().depth());
  return true;
}

void remove_entry(const IndexShape& s, int level) {
  auto& path = levels();
  if (level < 1 || level > static_cast<int>(path.size())) support::fatal_error(texts::kTextBadUprocuParameter);
  const std::size_t e = s.entry_size;
  enum class Mode { remove, update, pointer_only };
  Mode mode = Mode::remove;
  Key new_key;
  std::optional<RawPointer> new_pointer;
  for (;;) {
    const DataLocation& here = path[static_cast<std::size_t>(level - 1)];
    const std::size_t pos = checked_position(s, here);
    Node n = read_node(s, here);
    if (empty_entry(s, n, pos)) damaged();
    const int used_before = used_count(s, n);
    const Key old_high = key_copy(key_at(s, n, static_cast<std::size_t>(used_before - 1) * e));
    auto b = std::span<std::uint8_t>(n.bytes);
    switch (mode) {
      case Mode::remove: {
        const std::size_t last = last_position(s);
        std::memmove(b.data() + pos, b.data() + pos + e, last - pos);
        std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(last), e, kEmptyEntryByte);
        break;
      }
      case Mode::update:
        std::copy(new_key.begin(), new_key.end(), b.begin() + static_cast<std::ptrdiff_t>(pos));
        [[fallthrough]];
      case Mode::pointer_only:
        if (new_pointer) std::copy(new_pointer->begin(), new_pointer->end(), b.begin() + static_cast<std::ptrdiff_t>(pos + s.key_size));
        break;
    }
    take_back_the_end(s, n);
    store_node(n);
    // Only the pointer changed: the keys above are still right.
    if (mode == Mode::pointer_only || level == 1) return;
    const int used = used_count(s, n);
    if (used <= 1) {
      // A node left with one entry gives way to it; one left with none takes its parent's
      // entry with it.
      std::optional<Key> remaining_key;
      RawPointer remaining_pointer{};
      if (used == 1) {
        remaining_key = key_copy(key_at(s, n, 0));
        remaining_pointer = raw_pointer_at(s, n, 0);
        if (holds_only_the_end(s, n) && parent_has_other_children(s, level)) return;
      }
      release_node(s, n);
      --level;
      new_pointer.reset();
      if (!remaining_key) {
        mode = Mode::remove;
        continue;
      }
      new_pointer = remaining_pointer;
      if (same_bytes(*remaining_key, old_high)) {
        mode = Mode::pointer_only;
      } else {
        mode = Mode::update;
        new_key = std::move(*remaining_key);
      }
      continue;
    }
    const auto high = key_at(s, n, static_cast<std::size_t>(used - 1) * e);
    if (same_bytes(high, old_high)) return;
    mode = Mode::update;
    new_key = key_copy(high);
    new_pointer.reset();
    --level;
  }
}

std::span<std::uint8_t> old_key(const IndexShape& s) { return s.cb->kept_key(s.index); }

bool step(const IndexShape& s, std::span<const std::uint8_t> key, StepWay way, PathCheck check) {
  check_key(s, key);
  const bool forward = way == StepWay::kForward;
  auto& path = levels();
  if (check == PathCheck::kCheck && !leaf_holds(s, key)) {
    const bool exact = search_path(s, key);
    if (path.empty()) return false;
    // The entry found is the first one above the key: already the next one.
    if (forward && !exact) return true;
  }
  if (path.empty()) return false;
  if (static_cast<int>(path.size()) > kMaxIndexDepth) damaged();
  const long e = static_cast<long>(s.entry_size);
  for (int level = static_cast<int>(path.size()); level > 0; --level) {
    DataLocation& here = path[static_cast<std::size_t>(level - 1)];
    const long pos = static_cast<long>(checked_position(s, here)) + (forward ? e : -e);
    const auto n = view_node(s, here);
    if (pos < 0 || pos > kIndexNodeBytes - e) continue;
    if (forward && empty_entry(s, n, static_cast<std::size_t>(pos))) continue;
    here.offset = static_cast<std::uint16_t>(pos);
    path.resize(static_cast<std::size_t>(level));
    descend(s, n, forward);
    return true;
  }
  path.clear();
  return false;
}

int position(const IndexShape& s, int operation, const RecordLoader& load, DataLocation* found) {
  // While "Test for only one user" holds the join gate no other workstation can change the
  // file, so the cached nodes stay good.
  if (multi_user() && data_semaphore_count() == 0 && join_gate_holds() == 0) {
    support::forget_data_blocks();
    // The nodes another workstation added since the header was last read lie above the copy's
    // never-used marks and would read as damage; the path may run through freed nodes.
    levels().clear();
    refresh_data_file_header();
  }
  auto& path = levels();
  Key searched(s.key_size);
  StepWay way = StepWay::kForward;
  // The key stepped from: keys are unique and in order, so every step must land beyond it. One
  // that comes back to it or behind it goes round a damaged index, and a walk of Next or
  // Previous through such a cycle would never end.
  std::optional<Key> passed_key;
  switch (operation) {
    case kPositionFind:
    case kPositionTest:
      build_index_key(*s.cb, s.index, searched);
      if (s.index > 1) std::fill(searched.end() - kSequenceBytes, searched.end(), std::uint8_t{0});
      // The path is what is wanted; whether the key was there is judged on the entry below.
      static_cast<void>(search_path(s, searched));
      break;
    case kPositionNext:
    case kPositionPrevious: {
      // From the key the record had when loaded: that is where its entry is, whatever has
      // been typed into its fields since.
      const Key current = key_copy(old_key(s));
      way = operation == kPositionNext ? StepWay::kForward : StepWay::kBack;
      // An empty path (no further entry) is seen by path_entry below.
      static_cast<void>(step(s, current, way, PathCheck::kCheck));
      passed_key = current;
      break;
    }
    case kPositionFirst:
      position_first(s);
      break;
    case kPositionLast: {
      const Key end = index_end_mark(s.key_size);
      // The end mark is never found; the step back from it lands on the last entry, or
      // leaves the path empty, which path_entry below reports.
      static_cast<void>(search_path(s, end));
      way = StepWay::kBack;
      static_cast<void>(step(s, end, StepWay::kBack, PathCheck::kTrusted));
      break;
    }
    default:
      support::fatal_error(texts::kTextBadUprocuParameter);
  }
  const bool finding = operation == kPositionFind || operation == kPositionTest;
  Key entry(s.key_size);
  // No sound index holds more entries than its nodes can: a walk past that many unreadable
  // records is going round a damaged tree.
  std::uint64_t limit = 0;
  for (const std::int32_t mark : data_file_header().next_never_used) limit += static_cast<std::uint64_t>(std::max(mark, 0));
  limit *= static_cast<std::uint64_t>(s.capacity);
  for (std::uint64_t passed = 0;; ++passed) {
    if (passed > limit) damaged();
    DataLocation p;
    if (!path_entry(s, entry, p) || p.empty()) {
      path.clear();
      return kIndexNoRecord;
    }
    if (passed_key) {
      const int order = compare(s, entry, *passed_key);
      if (way == StepWay::kForward ? order <= 0 : order >= 0) damaged();
    }
    const int result = finding && key_differs(s, entry, searched) ? kIndexNextGreater : kIndexFound;
    if (operation == kPositionTest) return result;
    if (found != nullptr) *found = p;
    if (load(p) != kIndexNotAvailable) return result;
    // A record that cannot be read (deleted by another workstation) is passed over; a find
    // then reports on the key it lands on.
    // As above: an empty path ends the walk at path_entry.
    static_cast<void>(step(s, entry, way, PathCheck::kTrusted));
    passed_key = entry;
  }
}


void reset_btree_state() { state() = BtreeState{}; }

}  // namespace z5::datafile
