/*
 * Checks a data file of up to ten segments, each made of 512-byte blocks, and fills a report with
 * the problems, the use of each block, the index listings and the data of the records a test
 * names. Blocks are claimed for one use at a time, so a second claim exposes an overlap and, if
 * asked for, a final scan finds blocks nobody claimed. The order of the steps matters: header
 * counters and sizes come first because later reads rely on them, file headers with their chains
 * and indexes come before the record blocks, which are recognised among what is still unclaimed,
 * and class lists and records then use the analysed record blocks. Unsound sizes end the check
 * early, while most other faults are noted and passed over.
 */
#include "tests/support/datafile_checker.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

namespace z5::testing {
namespace {

constexpr std::size_t kBlock = 512;
// This is 2 to the 19th, the number of blocks a pointer can name with its 16-bit word and three
// more bits.
constexpr std::int32_t kMaxBlocks = 524288;

// High byte first whatever byte order the file declares, since that choice applies to pointers
// only. Values from 0x80000000 on become negative, which check_sizes reports for the segment
// counters.
std::int32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::int32_t>((std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
                                   (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]});
}

// `present` tells a missing file from an empty one. Opening at the end gives the size for a single
// read, and the vector is then cut to what was really read.
std::vector<std::uint8_t> read_file(const std::filesystem::path& p, bool& present) {
  std::ifstream in(p, std::ios::binary | std::ios::ate);
  present = static_cast<bool>(in);
  if (!present) return {};
  // One read of the whole file: the checker runs after many steps of the model tests.
  const std::streamoff size = in.tellg();
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::streamoff>(size, 0)));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

std::string where(int segment, std::uint32_t block) {
  return "segment " + std::to_string(segment) + " block " + std::to_string(block);
}

// Keeps references only, so the image, the options and the report must outlive it. An object
// serves one run, as its maps and the report are filled as it goes.
class Checker {
 public:
  Checker(const DataFileImage& image, const DataFileCheckOptions& options, DataFileReport& r)
      : img_(image), opt_(options), r_(r) {}

  void run() {
    if (!img_.present[0] || img_.blocks_in(1) < 1) {
      problem("segment 1 is missing or shorter than one block");
      return;
    }
    const auto b0 = img_.block(1, 0);
    // Has to be known before the first call of pointer(), which decodes according to it.
    r_.high_byte_first = b0[464] != 0;
    if (b0[465] != '$') problem("header signature is " + std::to_string(b0[465]) + ", not '$'");
    for (int s = 1; s <= 10; ++s) {
      const auto i = static_cast<std::size_t>(s - 1);
      r_.segment_size[i] = be32(b0, 16 + 4 * i);
      r_.next_never_used[i] = be32(b0, 80 + 4 * i);
      // Sized by the real file and not by the header's count, so claim() can notice a block that
      // the header promises but the file lacks.
      r_.uses[i].assign(img_.blocks_in(s), DataBlockUse::unclaimed);
    }
    r_.free_count = be32(b0, 8);
    // Nothing after this is attempted on unsound sizes, because handed-out blocks could then lie
    // outside their files and block() would return an empty span.
    if (!check_sizes()) return;
    claim(1, 0, DataBlockUse::header);
    walk_free_chain(pointer(b0, 4));
    check_never_used();
    // Free blocks are the chain plus, for each segment, size minus mark. A chain of 4 and one
    // segment of size 100 with mark 90 give 14. The chain length is set only when the chain was
    // followed to its end.
    std::int64_t expected = static_cast<std::int64_t>(r_.free_chain_length);
    for (std::size_t i = 0; i < 10; ++i) expected += r_.segment_size[i] - r_.next_never_used[i];
    if (expected != r_.free_count) {
      problem("free-block count " + std::to_string(r_.free_count) + " but " + std::to_string(expected) +
              " blocks are free (chain " + std::to_string(r_.free_chain_length) + " + never used)");
    }
    check_system_blocks(pointer(b0, 0), 254, 2, "directory", DataBlockUse::directory, true);
    check_system_blocks(pointer(b0, 12), 253, 1, "workstation block", DataBlockUse::workstation, false);
    const DataFileLocation map = pointer(b0, 468);
    check_system_blocks(map, 252, 1, "character-map block", DataBlockUse::char_map, false);
    // A second map block is looked for only when byte 500 of the first is 2. handed_out() also
    // rejects a null pointer, so the block is read only when it exists.
    if (handed_out(map) && img_.block(map.segment, map.block)[500] == 2) {
      const DataFileLocation second = pointer(img_.block(map.segment, map.block), 506);
      check_system_blocks(second, 252, 1, "second character-map block", DataBlockUse::char_map, false);
    }
    check_file_headers(b0);
    // Comes after the file headers, so that blocks already taken as headers, index nodes or chain
    // blocks are not considered. The two steps after it depend on the block details gathered here.
    check_record_blocks(b0);
    check_class_lists(b0);
    check_records();
    if (opt_.require_every_block_claimed) check_all_claimed();
  }

 private:
  void problem(std::string text) { r_.problems.push_back(std::move(text)); }

  DataFileLocation pointer(std::span<const std::uint8_t> b, std::size_t at) const {
    return decode_pointer_for_check(b.subspan(at, 4), r_.high_byte_first);
  }

  bool check_sizes() {
    // `sound` turns false only for faults that would make later reads leave a file. A file longer
    // than its count is reported, but the check goes on.
    bool sound = true;
    for (int s = 1; s <= 10; ++s) {
      const auto i = static_cast<std::size_t>(s - 1);
      const std::int32_t size = r_.segment_size[i];
      const std::int32_t mark = r_.next_never_used[i];
      const std::string seg = "segment " + std::to_string(s);
      if (size < 0 || size > kMaxBlocks) {
        problem(seg + " size " + std::to_string(size) + " out of range");
        sound = false;
        continue;
      }
      if (mark < 0 || mark > size) {
        problem(seg + " never-used mark " + std::to_string(mark) + " outside 0-" + std::to_string(size));
        sound = false;
      }
      if (size == 0) continue;
      if (!img_.present[i]) {
        problem(seg + " has size " + std::to_string(size) + " but no file");
        sound = false;
        continue;
      }
      const std::size_t bytes = img_.segments[i].size();
      const std::size_t counted = static_cast<std::size_t>(size) * kBlock;
      // With the option set, segment 1 may be longer than its count, provided the extra part is
      // whole blocks and entirely zero.
      const bool zero_growth = opt_.uncounted_zero_growth && i == 0 && bytes > counted && bytes % kBlock == 0 &&
                               std::all_of(img_.segments[i].begin() + static_cast<std::ptrdiff_t>(counted),
                                           img_.segments[i].end(), [](std::uint8_t b) { return b == 0; });
      if (bytes != counted && !zero_growth) {
        problem(seg + " file holds " + std::to_string(bytes) + " bytes, header says " + std::to_string(size) +
                " blocks");
        if (bytes < static_cast<std::size_t>(size) * kBlock) sound = false;
      }
    }
    // Block 0 of segment 1 holds this header, so the mark must be at least 1.
    if (r_.next_never_used[0] < 1) {
      problem("segment 1 never-used mark does not cover the header block");
      sound = false;
    }
    return sound;
  }

  // The test to make before following a pointer. Once check_sizes has passed, a block accepted
  // here is inside its file. Segment numbers up to 15 can be decoded, hence the upper bound, and
  // the header block is never a valid target.
  bool handed_out(const DataFileLocation& l) const {
    if (l.segment < 1 || l.segment > 10) return false;
    if (l.segment == 1 && l.block == 0) return false;
    return l.block < static_cast<std::uint32_t>(r_.next_never_used[l.segment - 1u]);
  }

  // False (and a problem) when the block is already claimed.
  bool claim(int segment, std::uint32_t block, DataBlockUse use) {
    // The segment must be 1-10, as the index is not checked here. A refused claim leaves the first
    // use in place.
    auto& uses = r_.uses[static_cast<std::size_t>(segment - 1)];
    if (block >= uses.size()) {
      problem(where(segment, block) + " lies beyond its file");
      return false;
    }
    if (uses[block] != DataBlockUse::unclaimed) {
      problem(where(segment, block) + " is " + data_block_use_name(uses[block]) + " and also " +
              data_block_use_name(use));
      return false;
    }
    uses[block] = use;
    return true;
  }

  void walk_free_chain(DataFileLocation at) {
    // Blocks below the marks in all segments together: a chain without repeats can't be longer.
    std::size_t handed = 0;
    for (std::size_t i = 0; i < 10; ++i) handed += static_cast<std::size_t>(r_.next_never_used[i]);
    while (at.segment != 0) {
      if (!handed_out(at)) {
        problem("free chain leads to " + where(at.segment, at.block) + ", which is not a handed-out block");
        return;
      }
      if (r_.free_chain.size() >= handed) {
        problem("free chain is longer than the handed-out blocks");
        return;
      }
      const auto& uses = r_.uses[at.segment - 1u];
      // claim() would refuse the block too, but testing here gives the message that the chain
      // itself repeats.
      if (at.block < uses.size() && uses[at.block] == DataBlockUse::free_chain) {
        problem("free chain holds " + where(at.segment, at.block) + " twice");
        return;
      }
      if (!claim(at.segment, at.block, DataBlockUse::free_chain)) return;
      r_.free_chain.push_back(at);
      const auto b = img_.block(at.segment, at.block);
      for (std::size_t k = 0; k < kBlock; ++k) {
        // A free block keeps only its link at 506-509. The first other byte that is not zero is
        // reported and the walk goes on.
        if ((k < 506 || k > 509) && b[k] != 0) {
          problem("free " + where(at.segment, at.block) + " has byte " + std::to_string(k) + " = " +
                  std::to_string(b[k]));
          break;
        }
      }
      at = pointer(b, 506);
    }
    // Reached only when the chain ends with a null pointer. The early returns leave the length
    // unset, so the free count is then compared without the chain.
    r_.free_chain_length = r_.free_chain.size();
  }

  void check_never_used() {
    for (int s = 1; s <= 10; ++s) {
      const auto i = static_cast<std::size_t>(s - 1);
      // The smaller of the counted size and the real file, so block() has all 512 bytes for each
      // number visited.
      const auto end = std::min<std::size_t>(static_cast<std::size_t>(r_.segment_size[i]), img_.blocks_in(s));
      for (std::size_t k = static_cast<std::size_t>(std::max(r_.next_never_used[i], 0)); k < end; ++k) {
        // The result is ignored on purpose: a block that is already claimed is still tested for
        // zeros.
        claim(s, static_cast<std::uint32_t>(k), DataBlockUse::never_used);
        const auto b = img_.block(s, static_cast<std::uint32_t>(k));
        if (std::any_of(b.begin(), b.end(), [](std::uint8_t v) { return v != 0; })) {
          problem("never-used " + where(s, static_cast<std::uint32_t>(k)) + " is not zero");
        }
      }
    }
  }

  // A chain of at most `max_blocks` system blocks (owner 255) of one kind; `linked` follows
  // the link at 506-509 to the next.
  void check_system_blocks(DataFileLocation at, std::uint8_t kind, int max_blocks, const std::string& what,
                           DataBlockUse use, bool linked) {
    // The limit on n also ends a circular chain, although claim() would stop it at the first
    // repeat.
    for (int n = 0; n < max_blocks && at.segment != 0; ++n) {
      if (!handed_out(at)) {
        problem(what + " pointer leads to " + where(at.segment, at.block) + ", which is not a handed-out block");
        return;
      }
      if (!claim(at.segment, at.block, use)) return;
      const auto b = img_.block(at.segment, at.block);
      // A wrong trailer is reported, but the block stays claimed and its link is still followed.
      if (b[510] != 255 || b[511] != kind) {
        problem(what + " at " + where(at.segment, at.block) + " has trailer " + std::to_string(b[510]) + ", " +
                std::to_string(b[511]));
      }
      if (!linked) return;
      at = pointer(b, 506);
    }
    // Non-null here means that the last allowed block links on: a directory with a third block is
    // reported after its second.
    if (linked && at.segment != 0) problem(what + " has more than " + std::to_string(max_blocks) + " blocks");
  }

  // ---- Index B-trees ----

  struct IndexWalk {
    // One walk of one index. The recursion goes left to right through the tree and appends to this
    // listing, so its last key is the highest record key met so far, even across nodes.
    IndexListing listing;
    bool real = false;  // keys of stored type 9: their first 8 bytes compare as numbers
    std::string what;
    bool sound = true;
    bool ended = false;  // the record-level end mark has been passed
  };

  // Bytes 6 and 7 are the top of a double stored low byte first, and its exponent is bits 4-14 of
  // that word. All ones means infinity or not-a-number: 0x7FF0 does, while 0x3FF0, the top of 1.0,
  // does not.
  static bool exponent_all_set(std::span<const std::uint8_t> k) {
    const unsigned word = k[6] | (static_cast<unsigned>(k[7]) << 8);
    return ((word >> 4) & 0x7FFu) == 0x7FFu;
  }

  // The order of two keys of the index, written apart from the engine's.
  static int key_order(const IndexWalk& w, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    const std::size_t k = w.listing.key_size;
    std::size_t from = 0;
    // Numbers are compared as such only when both are finite. A not-a-number value would compare
    // unequal and not less, giving 1 both ways round, so such keys fall back to the bytes.
    if (w.real && k >= 8 && !exponent_all_set(a) && !exponent_all_set(b)) {
      double x = 0;
      double y = 0;
      std::uint64_t bx = 0;
      std::uint64_t by = 0;
      // Taken from byte 7 down to 0, so the low-byte-first value is put together without regard to
      // the machine's own order.
      for (int i = 7; i >= 0; --i) {
        bx = (bx << 8) | a[static_cast<std::size_t>(i)];
        by = (by << 8) | b[static_cast<std::size_t>(i)];
      }
      std::memcpy(&x, &bx, sizeof x);
      std::memcpy(&y, &by, sizeof y);
      if (x != y) return x < y ? -1 : 1;
      // Equal numbers are settled by the bytes behind them, which end in the record's sequence
      // number.
      from = 8;
    }
    for (std::size_t i = from; i < k; ++i) {
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
  }

  // All bytes 255 but for a last byte of 254, such as FF FF FF FE for a key of four. The last byte
  // sets it apart from the all-255 filler behind a node's entries.
  static bool is_end_mark(std::span<const std::uint8_t> key) {
    for (std::size_t i = 0; i + 1 < key.size(); ++i) {
      if (key[i] != 255) return false;
    }
    return !key.empty() && key.back() == 254;
  }

  void walk_indexes(std::span<const std::uint8_t> image, int slot, int indexes, int fields, int header_blocks,
                    const std::string& what) {
    const auto first = image;
    const int connections = image[5];
    std::size_t nodes = 0;
    bool all_sound = true;
    for (int i = 1; i <= indexes; ++i) {
      // Index descriptors are 8 bytes each from byte 48, with the root pointer in their second
      // half. Index 2 has its descriptor at 56 and its root at 60-63.
      const std::size_t d = 48 + 8 * static_cast<std::size_t>(i - 1);
      const DataFileLocation root = pointer(first, d + 4);
      if (root.segment == 0) continue;
      IndexWalk w;
      w.listing.slot = slot;
      w.listing.index = i;
      w.listing.key_size = image[d + 1];
      w.what = what + ", index " + std::to_string(i);
      // Index 1 and the indexes for connections come first and name no field to check. With 2
      // connections, index 4 is the first that sits on a field.
      if (i > connections + 1) {
        const int field = image[d];
        if (field < 1 || field > fields) {
          problem(w.what + " is on field " + std::to_string(field) + ", which does not exist");
          all_sound = false;
          continue;
        }
        // Field descriptors begin right behind the index descriptors, and their first byte is the
        // stored type. Type 9 is the one whose keys compare as numbers.
        w.real = image[48 + 8 * static_cast<std::size_t>(indexes) + 8 * static_cast<std::size_t>(field - 1)] == 9;
      }
      const std::size_t e = w.listing.key_size + 4;
      // An entry is the key plus a 4-byte pointer, and three must fit into the 510 bytes of a
      // node, so a key has at most 166 bytes: 3 * 170 = 510. At least 4 are needed because a key
      // ends in a 4-byte sequence number.
      if (w.listing.key_size < 4 || 3 * e > 510) {
        problem(w.what + " has key size " + std::to_string(w.listing.key_size));
        all_sound = false;
        continue;
      }
      std::vector<std::uint8_t> high;
      walk_node(w, root, 1, true, high);
      if (w.sound && !w.ended) problem(w.what + " has no end mark at its end");
      all_sound = all_sound && w.sound;
      nodes += w.listing.nodes;
      // Added even when the walk failed, and before the record counts are compared, because that
      // comparison reads this list.
      r_.indexes.push_back(std::move(w.listing));
    }
    // A damaged tree gives too few keys and nodes, so the totals are compared only when all walks
    // were sound. This avoids reporting the same damage again as a wrong count.
    if (all_sound) check_record_counts(slot, be32(first, 20), what);
    const std::int32_t owned = be32(first, 24);
    if (all_sound && owned != header_blocks + static_cast<std::int32_t>(nodes)) {
      problem(what + " owns " + std::to_string(owned) + " blocks, but takes " + std::to_string(header_blocks) +
              " header blocks and " + std::to_string(nodes) + " index nodes");
    }
  }

  // Walks the subtree of the node at `at`; `high` receives its highest key. `rightmost`: the
  // node is the last of its level, where the end mark belongs.
  void walk_node(IndexWalk& w, DataFileLocation at, int depth, bool rightmost, std::vector<std::uint8_t>& high) {
    const std::string here = w.what + " node " + where(at.segment, at.block);
    // Reports and marks the index unsound. Used with return it gives up the node; used alone it
    // lets the remaining entries be checked.
    auto fail = [&](const std::string& text) {
      problem(here + text);
      w.sound = false;
    };
    // Limits the recursion on a long downward path. A path leading back to a node already visited
    // is stopped by claim() below.
    if (depth > 64) return fail(" lies deeper than 64 levels");
    if (!handed_out(at)) return fail(" is not a handed-out block");
    if (!claim(at.segment, at.block, DataBlockUse::index_node)) {
      w.sound = false;
      return;
    }
    ++w.listing.nodes;
    w.listing.depth = std::max(w.listing.depth, depth);
    const auto b = img_.block(at.segment, at.block);
    if (b[510] != w.listing.slot || b[511] != w.listing.index) {
      return fail(" has trailer " + std::to_string(b[510]) + ", " + std::to_string(b[511]));
    }
    const std::size_t k = w.listing.key_size;
    const std::size_t e = k + 4;
    // How many entries fit: a key of 8 makes entries of 12 bytes, so 42 fit and the last 6 of the
    // 510 bytes stay filler.
    const std::size_t n = 510 / e;
    std::size_t used = 0;
    // The entries end at the first key made only of 255. An end mark does not stop the count, as
    // its last byte is 254.
    while (used < n && !std::all_of(b.begin() + static_cast<std::ptrdiff_t>(used * e),
                                    b.begin() + static_cast<std::ptrdiff_t>(used * e + k),
                                    [](std::uint8_t v) { return v == 255; })) {
      ++used;
    }
    // The filler must reach to byte 509, including the bytes left over where no whole entry fits.
    for (std::size_t i = used * e; i < 510; ++i) {
      if (b[i] != 255) return fail(" has byte " + std::to_string(i) + " = " + std::to_string(b[i]) + " behind its entries");
    }
    if (used == 0) return fail(" holds no entry");
    for (std::size_t j = 0; j < used; ++j) {
      const auto key = b.subspan(j * e, k);
      const DataFileLocation p = pointer(b, j * e + k);
      const bool last = j + 1 == used;
      const std::string entry = " entry " + std::to_string(j);
      // Strictly ascending, so two equal keys in a node are reported as well.
      if (j > 0 && key_order(w, b.subspan((j - 1) * e, k), key) >= 0) fail(entry + " is not above the one before it");
      const bool end = is_end_mark(key);
      // The end mark belongs in the last entry of the rightmost node of a level, and in no other
      // place.
      if (end && !(rightmost && last)) fail(entry + " is an end mark short of the end of its level");
      if (!end && rightmost && last) fail(" is the last of its level but does not end with the end mark");
      // An offset of 511 marks a pointer to a child node. Other pointers are taken as record
      // pointers, so nodes on the way down need no separate type.
      if (p.segment != 0 && p.offset == 511) {
        std::vector<std::uint8_t> child_high;
        walk_node(w, p, depth + 1, rightmost && last, child_high);
        // The entry for a child repeats the child's highest key. `child_high` stays empty if the
        // child was given up early, and that fault has been reported already.
        if (!child_high.empty() && !std::equal(child_high.begin(), child_high.end(), key.begin(), key.end())) {
          fail(entry + " does not carry its child's highest key");
        }
        continue;
      }
      if (end) {
        if (p.segment != 0) fail(entry + " is the end mark but points at a record");
        // Set at record level only, since an end mark in an upper node leads to a child and has
        // been handled above.
        w.ended = true;
        continue;
      }
      if (p.segment == 0) fail(entry + " has an empty pointer");
      if (w.ended) fail(entry + " follows the end mark");
      // The test inside the node can't see its left neighbour. This one compares with the last
      // record key of the whole index, so order is kept from leaf to leaf as well.
      if (!w.listing.keys.empty() && key_order(w, w.listing.keys.back(), key) >= 0) {
        fail(entry + " is not above the record entry before it");
      }
      w.listing.keys.emplace_back(key.begin(), key.end());
      w.listing.records.push_back(p);
      if (opt_.index_entry_check) {
        const std::string trouble = opt_.index_entry_check(w.listing.slot, w.listing.index, key, p);
        if (!trouble.empty()) fail(entry + ": " + trouble);
      }
      // Relies on files_ holding the slot already. For an unknown slot live_record_problem returns
      // no text, so the check would pass without having looked.
      if (opt_.check_index_records) {
        const std::string trouble = live_record_problem(w.listing.slot, key, p);
        if (!trouble.empty()) fail(entry + ": " + trouble);
      }
    }
    // Handed up to the parent even when single entries failed, so the parent's copy can still be
    // compared.
    const auto top = b.subspan((used - 1) * e, k);
    high.assign(top.begin(), top.end());
  }

  // Looks at the trailer only and claims nothing. The walk claims the root later and would refuse
  // a block claimed here.
  void check_root(DataFileLocation root, int slot, int index, const std::string& what) {
    if (root.segment == 0) return;
    if (!handed_out(root)) {
      problem(what + ": root of index " + std::to_string(index) + " is not a handed-out block");
      return;
    }
    const auto b = img_.block(root.segment, root.block);
    if (b[510] != slot || b[511] != index) {
      problem(what + ": root of index " + std::to_string(index) + " has trailer " + std::to_string(b[510]) + ", " +
              std::to_string(b[511]));
    }
  }

  static std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
  }

  // Bytes a fixed field of a stored type takes in the record.
  static int fixed_size(std::uint8_t type) {
    switch (type) {
      // These sizes serve the bounds check of field positions. A type returning 0 takes no bytes
      // there, so only its offset is compared with the fixed length.
      case 9: return 8;
      case 2: case 12: return 1;
      case 11: case 4: case 10: return 4;
      case 8: case 13: case 14: return 0;
      default: return 2;
    }
  }

  void check_file_headers(std::span<const std::uint8_t> b0) {
    for (int slot = 1; slot <= 60; ++slot) {
      // The pointers stand one after the other from byte 144, that of slot 60 at 380-383.
      const DataFileLocation at = pointer(b0, 140 + 4 * static_cast<std::size_t>(slot));
      if (at.segment == 0) continue;
      const std::string what = "file header of slot " + std::to_string(slot);
      // A file header starts at the beginning of its block, so the pointer's offset part is free
      // to carry the layout: 0 for a chained file, 1 for one stored in record blocks.
      if (at.offset > 1) {
        problem(what + " has layout " + std::to_string(at.offset));
        continue;
      }
      if (!handed_out(at)) {
        problem(what + " is at " + where(at.segment, at.block) + ", which is not a handed-out block");
        continue;
      }
      const auto first = img_.block(at.segment, at.block);
      if (first[0] != slot || first[1] != at.offset) {
        problem(what + " begins with slot " + std::to_string(first[0]) + ", layout " + std::to_string(first[1]));
        continue;
      }
      if (!claim(at.segment, at.block, DataBlockUse::file_header)) continue;
      if (at.offset == 0) {
        check_root(pointer(first, 34), slot, 1, what);
        // Roots lie at 30 + 4 * i, which puts index 2 at 38. The list of further indexes ends at
        // the first zero byte among 110-121.
        for (int i = 2; i <= 13 && first[108 + i] != 0; ++i) check_root(pointer(first, 30 + 4 * static_cast<std::size_t>(i)), slot, i, what);
        // Without this option the record chain and the index nodes of such a file stay unclaimed.
        if (opt_.walk_chained_files) walk_chained_file(first, slot, what);
        continue;
      }
      const int fields = first[3];
      const int indexes = first[4];
      if (indexes < 1 || indexes > 25) {
        problem(what + " has " + std::to_string(indexes) + " indexes");
        continue;
      }
      // Rounds up, with 496 descriptor bytes per block. 3 indexes and 60 fields take 48 + 24 + 480
      // = 552 bytes, so 2 blocks.
      const int needed = (48 + 8 * indexes + 8 * fields + 495) / 496;
      std::vector<std::uint8_t> bytes;
      DataFileLocation block = at;
      int count = 0;
      for (;;) {
        const auto b = img_.block(block.segment, block.block);
        if (b[510] != slot || b[511] != 255) {
          problem(what + ": " + where(block.segment, block.block) + " has trailer " + std::to_string(b[510]) + ", " +
                  std::to_string(b[511]));
        }
        // Only the first 496 bytes of each block are joined, so descriptors that cross a block
        // boundary can be read from one array.
        bytes.insert(bytes.end(), b.begin(), b.begin() + 496);
        ++count;
        const DataFileLocation next = pointer(b, 506);
        // The largest counts, 25 indexes and 255 fields, need 5 blocks. A sixth block is therefore
        // enough to know that the chain is too long.
        if (next.segment == 0 || count > 5) break;
        if (!handed_out(next)) {
          problem(what + " chain leads to " + where(next.segment, next.block) + ", which is not a handed-out block");
          break;
        }
        if (!claim(next.segment, next.block, DataBlockUse::file_header)) break;
        block = next;
      }
      if (count != needed) {
        problem(what + " has " + std::to_string(count) + " blocks, its counts need " + std::to_string(needed));
        // Going on would read descriptors by counts that the joined bytes may not cover.
        continue;
      }
      if (be32(first, 24) < count) problem(what + " owns fewer blocks than it takes");
      const auto fixed = static_cast<std::uint32_t>(be32(first, 16));
      const std::span<const std::uint8_t> image(bytes);
      for (int j = 0; j < fields; ++j) {
        const std::size_t d = 48 + 8 * static_cast<std::size_t>(indexes) + 8 * static_cast<std::size_t>(j);
        const std::uint16_t offset = be16(image, d + 4);
        if (offset == 65535) continue;
        // The first five bytes of a record are its generation and sequence number, so fields start
        // at 5. With a fixed length of 20, an 8-byte field fits at 12 but not at 13.
        if (offset < 5 || offset + static_cast<std::uint32_t>(fixed_size(image[d])) > fixed) {
          problem(what + ": field " + std::to_string(j + 1) + " lies outside the fixed part");
        }
      }
      for (int i = 1; i <= indexes; ++i) check_root(pointer(first, 48 + 8 * static_cast<std::size_t>(i - 1) + 4), slot, i, what);
      // Must be stored before the indexes are walked, because the record checks look up the
      // generation here.
      files_[slot] = FileFacts{true, first[2], 0, {}};
      walk_indexes(image, slot, indexes, fields, count, what);
    }
  }

  // ---- Records behind index entries, chained files ----

  struct FileFacts {
    // Chosen by layout: a file in record blocks uses the generation, a chained file its record
    // length and set of chain blocks.
    bool chunked = false;
    std::uint8_t generation = 0;
    std::uint32_t record_length = 0;     // chained
    std::set<std::pair<int, std::uint32_t>> chain;  // chained: the blocks of the record chain
  };

  void check_record_counts(int slot, std::int32_t counted, const std::string& what) {
    if (!opt_.check_index_records) return;
    for (const auto& l : r_.indexes) {
      if (l.slot != slot) continue;
      // Each index that has a root must list as many records as the header counts, so an entry
      // missing from one index shows up here.
      if (static_cast<std::int64_t>(l.records.size()) != counted) {
        problem(what + ", index " + std::to_string(l.index) + " lists " + std::to_string(l.records.size()) +
                " records, the header counts " + std::to_string(counted));
      }
    }
  }

  // `n` bytes of a chained file's records from `at` on, following the chain; empty when the
  // chain does not hold them.
  std::vector<std::uint8_t> chain_bytes(const FileFacts& f, DataFileLocation at, std::size_t n) const {
    std::vector<std::uint8_t> out;
    for (std::size_t guard = 0; out.size() < n; ++guard) {
      // Each step needs a block of this file's own chain, and the guard ends a circle. Offset 506
      // is allowed: it takes nothing here and moves on to the next block.
      if (!f.chain.count({at.segment, at.block}) || at.offset > 506 || guard > f.chain.size()) return {};
      const auto b = img_.block(at.segment, at.block);
      // Record bytes fill 0-505 of a block. 20 bytes from offset 500 are 6 from this block and 14
      // from the start of the next.
      const std::size_t take = std::min<std::size_t>(n - out.size(), 506u - at.offset);
      out.insert(out.end(), b.begin() + at.offset, b.begin() + at.offset + static_cast<std::ptrdiff_t>(take));
      if (out.size() == n) break;
      at = pointer(b, 506);
      at.offset = 0;
      if (at.segment == 0) return {};
    }
    return out;
  }

  // Returns the complaint as text, or an empty string when the entry leads to a live record with
  // the sequence number in the last four bytes of the key.
  std::string live_record_problem(int slot, std::span<const std::uint8_t> key, DataFileLocation p) const {
    const auto it = files_.find(slot);
    if (it == files_.end()) return "";
    const FileFacts& f = it->second;
    const std::int32_t sequence = be32(key, key.size() - 4);
    if (!f.chunked) {
      // Five bytes suffice: a state byte, 0 when live, and the sequence number, high byte first.
      // They may straddle two blocks, hence the detour through chain_bytes.
      const auto head = chain_bytes(f, p, 5);
      if (head.empty()) return "points at no record of the chain";
      if (head[0] != 0) return "points at a deleted record";
      if (be32(head, 1) != sequence) return "points at the record of sequence number " + std::to_string(be32(head, 1));
      return "";
    }
    if (p.segment < 1 || p.segment > 10 || !handed_out(p)) return "points at no handed-out block";
    const auto b = img_.block(p.segment, p.block);
    if (b[510] != 128) return "points at a block that is not a record block";
    // Lengths in a record block are stored halved, so one byte can express up to 510.
    const int used = b[0] * 2;
    const int count = b[1];
    if (p.offset >= count || count > 24) return "points at chunk slot " + std::to_string(p.offset) + " of " + std::to_string(count);
    // The block has no table of slot positions. The chunk is found by stepping over the sizes of
    // those before it, starting at byte 2.
    std::size_t pos = 2;
    for (int n = 0; n < p.offset; ++n) {
      if (pos >= static_cast<std::size_t>(used)) return "points beyond the used length";
      pos += static_cast<std::size_t>(b[pos]) * 2;
    }
    if (pos + 1 >= static_cast<std::size_t>(used)) return "points beyond the used length";
    const std::size_t size = static_cast<std::size_t>(b[pos]) * 2;
    const std::uint8_t flags = b[pos + 1];
    // A last chunk has a 2-byte header; others have 4 more bytes for the pointer to the next
    // chunk. Flags of 197 are 128 + 64 + 5: a record of slot 5 held in a single chunk.
    const std::size_t header = (flags & 128) != 0 ? 2 : 6;
    if ((flags & 63) != slot || (flags & 64) == 0 || size < header + 5) return "points at a chunk that begins no record of the file";
    if (b[pos + header] != f.generation) return "points at a record of generation " + std::to_string(b[pos + header]);
    if (be32(b, pos + header + 1) != sequence) {
      return "points at the record of sequence number " + std::to_string(be32(b, pos + header + 1));
    }
    return "";
  }

  // Some 16-bit values of a chained file's header are stored low byte first, while its 32-bit
  // counters are read with be32.
  static std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
  }

  void walk_chained_file(std::span<const std::uint8_t> first, int slot, const std::string& what) {
    FileFacts f;
    f.record_length = le16(first, 4);
    // The chain.
    std::size_t blocks = 0;
    DataFileLocation at = pointer(first, 18);
    DataFileLocation last;
    bool sound = true;
    // A circular chain ends at claim(), which refuses its own blocks the second time.
    while (at.segment != 0) {
      if (!handed_out(at)) {
        problem(what + ": record chain leads to " + where(at.segment, at.block) + ", which is not a handed-out block");
        sound = false;
        break;
      }
      if (!claim(at.segment, at.block, DataBlockUse::record_chain)) {
        sound = false;
        break;
      }
      const auto b = img_.block(at.segment, at.block);
      if (b[510] != slot || b[511] != 0) {
        problem(what + ": record-chain " + where(at.segment, at.block) + " has trailer " + std::to_string(b[510]) + ", " +
                std::to_string(b[511]));
        sound = false;
      }
      f.chain.insert({at.segment, at.block});
      ++blocks;
      last = at;
      at = pointer(b, 506);
      // A link names a whole block, so whatever its offset part holds is dropped.
      at.offset = 0;
    }
    const DataFileLocation said_last = pointer(first, 26);
    if (sound && (said_last.segment != last.segment || said_last.block != last.block)) {
      problem(what + ": the record chain ends at " + where(last.segment, last.block) + ", the header says " +
              where(said_last.segment, said_last.block));
    }
    // Stored once the chain set is complete and before the indexes are walked, as their entries
    // are checked against this copy.
    files_[slot] = f;
    // The records up to the append position.
    std::set<std::pair<std::pair<int, std::uint32_t>, int>> deleted;
    std::int64_t live = 0;
    const DataFileLocation append = pointer(first, 22);
    // Records are scanned only on a sound chain and with a length of at least 5, which also rules
    // out a division by zero just below.
    if (sound && f.record_length >= 5 && blocks > 0) {
      DataFileLocation pos = pointer(first, 18);
      pos.offset = 0;
      // One more than the whole records that fit: two blocks and a length of 100 give 1012 / 100 +
      // 1 = 11.
      const std::size_t most = blocks * 506 / f.record_length + 1;
      for (std::size_t n = 0;; ++n) {
        if (pos == append) break;
        // A record that ends exactly at byte 506 leaves the position at the end of its block. The
        // append position may be written that way or as the start of the next block, so it is
        // compared before and after moving on.
        if (pos.offset == 506) {
          const DataFileLocation next = pointer(img_.block(pos.segment, pos.block), 506);
          if (next.segment == 0) break;
          pos = next;
          pos.offset = 0;
          if (pos == append) break;
        }
        if (n > most) {
          problem(what + ": the records do not reach the append position");
          break;
        }
        const auto rec = chain_bytes(f, pos, f.record_length);
        if (rec.empty()) {
          problem(what + ": the record at " + where(pos.segment, pos.block) + " offset " + std::to_string(pos.offset) +
                  " runs off the chain before the append position");
          break;
        }
        if (rec[0] == 0) {
          ++live;
        } else if (rec[0] == 255) {
          deleted.insert({{pos.segment, pos.block}, pos.offset});
        } else {
          problem(what + ": the record at " + where(pos.segment, pos.block) + " offset " + std::to_string(pos.offset) +
                  " begins with " + std::to_string(rec[0]));
        }
        // Step over the record.
        std::size_t left = f.record_length;
        // A record of 60 bytes at offset 480 takes 26 bytes here and 34 in the next block, leaving
        // the position at 34 there.
        while (left > 0) {
          const std::size_t take = std::min<std::size_t>(left, 506u - pos.offset);
          left -= take;
          pos.offset = static_cast<std::uint16_t>(pos.offset + take);
          if (left == 0) break;
          pos = pointer(img_.block(pos.segment, pos.block), 506);
          pos.offset = 0;
        }
      }
      if (live != be32(first, 6)) {
        problem(what + " counts " + std::to_string(be32(first, 6)) + " records, its chain holds " + std::to_string(live));
      }
      // The deleted-record list.
      std::set<std::pair<std::pair<int, std::uint32_t>, int>> seen;
      DataFileLocation d = pointer(first, 30);
      while (d.segment != 0) {
        const auto key = std::make_pair(std::make_pair(static_cast<int>(d.segment), d.block), static_cast<int>(d.offset));
        // Only records the scan saw as deleted are accepted, so the read below is known to find
        // its bytes inside the chain.
        if (!deleted.count(key)) {
          problem(what + ": the deleted-record list holds " + where(d.segment, d.block) + " offset " +
                  std::to_string(d.offset) + ", which is no deleted record");
          break;
        }
        if (!seen.insert(key).second) {
          problem(what + ": the deleted-record list runs in a circle");
          break;
        }
        const auto rec = chain_bytes(f, d, 5);
        // A deleted record keeps the pointer to the next one in its bytes 1-4, where a live record
        // has its sequence number.
        d = pointer(rec, 1);
      }
    } else if (sound && blocks == 0 && be32(first, 6) != 0) {
      problem(what + " counts " + std::to_string(be32(first, 6)) + " records but has no record chain");
    }
    // The indexes.
    std::size_t nodes = 0;
    bool all_sound = sound;
    for (int i = 1; i <= 13; ++i) {
      // Index 1 is tried in any case; the others end at the first zero in the byte list, as in
      // check_file_headers.
      if (i > 1 && first[108 + static_cast<std::size_t>(i)] == 0) break;
      const DataFileLocation root = pointer(first, 30 + 4 * static_cast<std::size_t>(i));
      if (root.segment == 0) continue;
      IndexWalk w;
      w.listing.slot = slot;
      w.listing.index = i;
      const auto connected = static_cast<std::int16_t>(le16(first, 126 + 2 * static_cast<std::size_t>(i)));
      // Index 1 is keyed by the sequence number alone, 4 bytes. A positive connection value gives
      // 8, and otherwise the stored length plus the 4-byte sequence number.
      w.listing.key_size = i == 1 ? 4 : connected > 0 ? 8 : first[108 + static_cast<std::size_t>(i)] + 4u;
      w.what = what + ", index " + std::to_string(i);
      std::vector<std::uint8_t> high;
      walk_node(w, root, 1, true, high);
      if (w.sound && !w.ended) problem(w.what + " has no end mark at its end");
      all_sound = all_sound && w.sound;
      nodes += w.listing.nodes;
      r_.indexes.push_back(std::move(w.listing));
    }
    if (all_sound) check_record_counts(slot, be32(first, 6), what);
    const std::int32_t owned = be32(first, 10);
    // A file with 3 chain blocks and 2 index nodes must say 6, its header block included.
    if (all_sound && owned != 1 + static_cast<std::int32_t>(blocks + nodes)) {
      problem(what + " owns " + std::to_string(owned) + " blocks, but takes the header block, " + std::to_string(blocks) +
              " chain blocks and " + std::to_string(nodes) + " index nodes");
    }
  }

  void check_all_claimed() {
    // Meaningful only after all the other steps. Blocks of chained files count as claimed only if
    // walk_chained_files was set too.
    for (int s = 1; s <= 10; ++s) {
      const auto& uses = r_.uses[static_cast<std::size_t>(s - 1)];
      for (std::size_t k = 0; k < uses.size(); ++k) {
        if (uses[k] == DataBlockUse::unclaimed) problem(where(s, static_cast<std::uint32_t>(k)) + " is unaccounted for");
      }
    }
  }

  // ---- Record blocks ----

  struct RecordBlockInfo {
    int used = 0;
    int count = 0;
    // Filled while the sizes are stepped through, so check_records can go straight to a chunk. The
    // positions can be relied on only when `sound` is true.
    std::array<int, 25> at{};  // byte offset of each slot
    bool sound = false;
    int cls = 0;
    bool listed = false;
  };
  using BlockKey = std::pair<int, std::uint32_t>;

  static int class_of(int used, int count) {
    // The class is the free space in steps of 32 bytes, with one byte set aside per slot. Used
    // length 300 with 4 slots leaves 208, so class 6. A block without slots is 16 and one with 24
    // slots is 0, and neither has a list.
    if (count == 0) return 16;
    if (count >= 24) return 0;
    return (512 - used - count) / 32;
  }

  void check_record_blocks(std::span<const std::uint8_t> b0) {
    for (int s = 1; s <= 10; ++s) {
      const auto i = static_cast<std::size_t>(s - 1);
      const auto end = std::min<std::size_t>(static_cast<std::size_t>(std::max(r_.next_never_used[i], 0)), img_.blocks_in(s));
      for (std::size_t k = 0; k < end; ++k) {
        const auto block = static_cast<std::uint32_t>(k);
        // A record block is known by the 128 in its trailer, which can't be mistaken for a file
        // slot of 1-60 or the 255 of system blocks.
        if (r_.uses[i][k] != DataBlockUse::unclaimed || img_.block(s, block)[510] != 128) continue;
        claim(s, block, DataBlockUse::record_block);
        blocks_[{s, block}] = analyse_record_block(s, block);
      }
    }
    r_.record_blocks = blocks_.size();
    const std::int32_t counted = be32(b0, 400);
    if (counted != static_cast<std::int32_t>(blocks_.size())) {
      problem("RecordBlock count " + std::to_string(counted) + " but " + std::to_string(blocks_.size()) +
              " record blocks exist");
    }
  }

  RecordBlockInfo analyse_record_block(int segment, std::uint32_t block) {
    RecordBlockInfo info;
    const auto b = img_.block(segment, block);
    const std::string at = "record block " + where(segment, block);
    info.used = b[0] * 2;
    info.count = b[1];
    // Returns with `sound` still false, so lists and records will not use the block's positions.
    if (info.used < 2 || info.count > 24 || info.used + info.count > 512) {
      problem(at + " has used length " + std::to_string(info.used) + " and " + std::to_string(info.count) + " slots");
      return info;
    }
    if (info.count == 0) problem(at + " has no slot (it should have been released)");
    int pos = 2;
    bool sound = true;
    bool last_empty = false;
    for (int n = 0; n < info.count; ++n) {
      info.at[static_cast<std::size_t>(n)] = pos;
      // Becomes 0 when the two header bytes would not fit, which the next test catches. A zero
      // size could otherwise keep the position where it is.
      const int size = pos + 1 < info.used ? b[static_cast<std::size_t>(pos)] * 2 : 0;
      if (size < 2 || pos + size > info.used) {
        problem(at + " slot " + std::to_string(n) + " runs beyond the used length");
        sound = false;
        break;
      }
      const std::uint8_t flags = b[static_cast<std::size_t>(pos) + 1];
      // An empty slot is a bare 2-byte header with flags 192. It keeps the numbers of the slots
      // behind it unchanged, so one at the very end has no purpose and is reported below.
      last_empty = size == 2 && flags == 192;
      if (size == 2 && flags != 192) problem(at + " slot " + std::to_string(n) + " is 2 bytes but not an empty slot");
      if (size > 2) {
        // Counts chunks that hold data, to be compared with those reached from the known records.
        ++r_.record_chunks;
        const int file_slot = flags & 63;
        if (file_slot < 1 || file_slot > 60) problem(at + " slot " + std::to_string(n) + " names file slot " + std::to_string(file_slot));
        if (size < 6) problem(at + " slot " + std::to_string(n) + " is only " + std::to_string(size) + " bytes");
      }
      pos += size;
    }
    if (sound && pos != info.used) {
      problem(at + " slots end at " + std::to_string(pos) + ", used length is " + std::to_string(info.used));
      sound = false;
    }
    if (sound && last_empty) problem(at + " ends with an empty slot");
    info.sound = sound;
    info.cls = class_of(info.used, info.count);
    // In either mode: what a block stopped using was cleared on disk too. The list links are
    // looked at with the lists.
    for (int k = info.used; k < 512; ++k) {
      // Passes over the trailer byte at 510 and the two list links at 480-487. Byte 511 is
      // included and has to be zero.
      if (k == 510 || (k >= 480 && k < 488)) continue;
      if (b[static_cast<std::size_t>(k)] != 0) {
        problem(at + " has byte " + std::to_string(k) + " = " + std::to_string(b[static_cast<std::size_t>(k)]) +
                " beyond its used length " + std::to_string(info.used));
        break;
      }
    }
    return info;
  }

  // Returns null for a null pointer or a block that is no record block. The result may be kept, as
  // map elements don't move when others are added.
  RecordBlockInfo* record_block(const DataFileLocation& l) {
    if (l.segment == 0) return nullptr;
    auto it = blocks_.find({l.segment, l.block});
    return it == blocks_.end() ? nullptr : &it->second;
  }

  void check_class_lists(std::span<const std::uint8_t> b0) {
    for (int c = 1; c <= 15; ++c) {
      const std::string list = "class list " + std::to_string(c);
      // The list heads follow the record-block count: class 1 at 404, class 15 at 460.
      DataFileLocation at = pointer(b0, 400 + 4 * static_cast<std::size_t>(c));
      DataFileLocation previous;
      for (std::size_t steps = 0; at.segment != 0; ++steps) {
        const std::string here = list + " member " + where(at.segment, at.block);
        RecordBlockInfo* info = record_block(at);
        if (info == nullptr || !info->sound) {
          problem(here + " is not a sound record block");
          break;
        }
        if (info->cls != c) problem(here + " is of class " + std::to_string(info->cls));
        // The links take bytes 480-487, so data reaching beyond 480 would overlap them.
        if (info->used > 480) problem(here + " uses bytes from 480 on");
        // In loose mode only the first member of each list is examined, and links and membership
        // are not compared.
        if (opt_.loose_class_lists) break;
        // The flag is shared by all lists, so this finds a block in two lists as well as a circle
        // within one.
        if (info->listed) {
          problem(here + " is in a list twice");
          break;
        }
        info->listed = true;
        const auto b = img_.block(at.segment, at.block);
        const DataFileLocation back = pointer(b, 484);
        // The first member is compared with an empty location, so its back link must be null.
        if (back.segment != previous.segment || back.block != previous.block) problem(here + " has a wrong back link");
        if (at.offset != 0 || back.offset != 0) problem(here + " is linked with a non-zero offset");
        previous = at;
        at = pointer(b, 480);
        if (steps > blocks_.size()) {
          problem(list + " runs in a circle");
          break;
        }
      }
    }
    if (opt_.loose_class_lists) return;
    // The opposite direction: the walk above shows that listed blocks fit their list, this loop
    // that a block with a list class was really found in one.
    for (const auto& [key, info] : blocks_) {
      if (!info.sound) continue;
      const std::string here = "record block " + where(key.first, key.second);
      if (info.cls >= 1 && info.cls <= 15 && !info.listed) problem(here + " of class " + std::to_string(info.cls) + " is in no list");
      // With more than 480 bytes used, the link area can hold chunk data, so it is tested for
      // zeros only below that.
      if (!info.listed && info.used <= 480) {
        const auto b = img_.block(key.first, key.second);
        if (std::any_of(b.begin() + 480, b.begin() + 488, [](std::uint8_t v) { return v != 0; })) {
          problem(here + " is in no list but has list links");
        }
      }
    }
  }

  void check_records() {
    std::set<std::tuple<int, std::uint32_t, int>> reached;
    for (std::size_t r = 0; r < opt_.records.size(); ++r) {
      const CheckedRecord& rec = opt_.records[r];
      const std::string name = "record " + std::to_string(r) + " (file slot " + std::to_string(rec.slot) + ")";
      std::vector<std::uint8_t> data;
      DataFileLocation at = rec.first;
      bool first = true;
      bool broken = false;
      for (;;) {
        RecordBlockInfo* info = record_block(at);
        const std::string here = name + " chunk at " + where(at.segment, at.block) + " slot " + std::to_string(at.offset);
        // For record pointers the offset is a slot number, not a byte position, and must be below
        // the block's slot count.
        if (info == nullptr || !info->sound || at.offset >= info->count) {
          problem(here + " is not in a sound record block");
          broken = true;
          break;
        }
        // Shared by all records, so it catches two records using one chunk and also a record that
        // leads back into itself.
        if (!reached.insert({at.segment, at.block, at.offset}).second) {
          problem(here + " is reached twice");
          broken = true;
          break;
        }
        const auto b = img_.block(at.segment, at.block);
        const auto pos = static_cast<std::size_t>(info->at[at.offset]);
        const int size = b[pos] * 2;
        const std::uint8_t flags = b[pos + 1];
        if ((flags & 63) != rec.slot || size == 2) {
          problem(here + " belongs to file slot " + std::to_string(flags & 63));
          broken = true;
          break;
        }
        // The first-chunk flag must be set on the first chunk and clear on the following ones, so
        // a pointer into the middle of a record is noticed.
        if (((flags & 64) != 0) != first) {
          problem(here + (first ? " lacks the first-chunk flag" : " carries the first-chunk flag"));
          broken = true;
          break;
        }
        const bool last = (flags & 128) != 0;
        const std::size_t header = last ? 2 : 6;
        // Copies what lies behind the chunk header. A middle chunk of 40 bytes at position 2 gives
        // the 34 bytes from 8 to 41.
        data.insert(data.end(), b.begin() + static_cast<std::ptrdiff_t>(pos + header),
                    b.begin() + static_cast<std::ptrdiff_t>(pos) + size);
        if (last) break;
        at = pointer(b, pos + 2);
        first = false;
        if (at.segment == 0) {
          problem(here + " is a middle chunk without a continuation");
          broken = true;
          break;
        }
      }
      // One element is added per record even when it is broken, so record_data keeps the same
      // indexes as the records in the options.
      r_.record_data.push_back(broken ? std::vector<std::uint8_t>{} : std::move(data));
    }
    if (opt_.require_every_chunk_reached && reached.size() != r_.record_chunks) {
      // The minimum keeps the unsigned subtraction from wrapping when more chunks were reached
      // than counted.
      problem(std::to_string(r_.record_chunks - std::min(r_.record_chunks, reached.size())) +
              " chunks belong to no known record");
    }
  }

  const DataFileImage& img_;
  const DataFileCheckOptions& opt_;
  DataFileReport& r_;
  std::map<BlockKey, RecordBlockInfo> blocks_;
  std::map<int, FileFacts> files_;
};

}  // namespace

// The names are worded to fit claim(), which writes that a block "is" one use "and also" another.
const char* data_block_use_name(DataBlockUse use) {
  switch (use) {
    case DataBlockUse::unclaimed: return "unclaimed";
    case DataBlockUse::header: return "the header block";
    case DataBlockUse::free_chain: return "on the free chain";
    case DataBlockUse::never_used: return "never used";
    case DataBlockUse::directory: return "a directory block";
    case DataBlockUse::workstation: return "the workstation block";
    case DataBlockUse::char_map: return "a character-map block";
    case DataBlockUse::record_block: return "a record block";
    case DataBlockUse::file_header: return "a file-header block";
    case DataBlockUse::index_node: return "an index node";
    case DataBlockUse::record_chain: return "a record-chain block";
  }
  // Reached only by a value that is none of the enumerators.
  return "?";
}

DataFileImage DataFileImage::load(const std::filesystem::path& first_segment) {
  DataFileImage img;
  bool present = false;
  img.segments[0] = read_file(first_segment, present);
  img.present[0] = present;
  const std::string name = first_segment.filename().string();
  // Without a file name there is no last character to replace, and back() must not be called on an
  // empty string.
  if (name.empty()) return img;
  for (int s = 2; s <= 10; ++s) {
    std::string other = name;
    // The other segments differ in the last character of the name: 2-9 for segments 2 to 9 and 0
    // for segment 10, so X1 leads to X2 and finally X0.
    other.back() = static_cast<char>('0' + s % 10);
    img.segments[static_cast<std::size_t>(s - 1)] = read_file(first_segment.parent_path() / other, present);
    img.present[static_cast<std::size_t>(s - 1)] = present;
  }
  return img;
}

std::span<const std::uint8_t> DataFileImage::block(int segment, std::uint32_t block) const {
  const auto& bytes = segments[static_cast<std::size_t>(segment - 1)];
  const std::size_t at = static_cast<std::size_t>(block) * kBlock;
  // A block not wholly inside the segment gives an empty span. Callers index the result directly,
  // so they have to establish first that the block exists.
  if (at + kBlock > bytes.size()) return {};
  return std::span<const std::uint8_t>(bytes).subspan(at, kBlock);
}

DataFileLocation decode_pointer_for_check(std::span<const std::uint8_t> p, bool high_byte_first) {
  DataFileLocation l;
  std::uint32_t w0 = 0;
  std::uint32_t w1 = 0;
  if (high_byte_first) {
    w0 = (std::uint32_t{p[0]} << 8) | p[1];
    w1 = (std::uint32_t{p[2]} << 8) | p[3];
    // Here the second word holds the segment in its low 4 bits, then 3 high bits of the block,
    // then the offset. Bytes 00 05 01 81 are segment 1, block 5, offset 3.
    l.segment = static_cast<std::uint16_t>(w1 % 16);
    l.block = w0 + 65536u * ((w1 / 16) % 8);
    l.offset = static_cast<std::uint16_t>(w1 / 128);
  } else {
    w0 = p[0] + (std::uint32_t{p[1]} << 8);
    w1 = p[2] + (std::uint32_t{p[3]} << 8);
    // Here the offset is lowest, in 9 bits, then the segment and the high block bits. Bytes 05 00
    // 03 02 name the same place as in the other order: segment 1, block 5, offset 3.
    l.offset = static_cast<std::uint16_t>(w1 % 512);
    l.segment = static_cast<std::uint16_t>((w1 / 512) % 16);
    l.block = w0 + 65536u * (w1 / 8192);
  }
  // Segment 0 means no pointer whatever the other bits hold. Clearing the rest makes all null
  // pointers compare equal.
  if (l.segment == 0) return {};
  return l;
}

std::string DataFileReport::text() const {
  std::ostringstream out;
  for (const auto& p : problems) out << "  " << p << "\n";
  return out.str();
}

DataFileReport check_datafile(const DataFileImage& image, const DataFileCheckOptions& options) {
  DataFileReport r;
  Checker(image, options, r).run();
  return r;
}

// Takes the path of segment 1; the other segments are found from its name, and a missing one
// matters only if the header gives it a size.
DataFileReport check_datafile(const std::filesystem::path& first_segment, const DataFileCheckOptions& options) {
  return check_datafile(DataFileImage::load(first_segment), options);
}

}  // namespace z5::testing
