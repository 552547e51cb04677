// Checks the invariants of a data file, independently of the engine (it shares no code with
// core/datafile and reads the segment files itself):
//   - the header block: signature "$", every segment size in 0-524,288, every never-used mark
//     between 0 and its segment's size, segment 1 holding at least the header block;
//   - every segment with a size above 0 has a file of exactly that many blocks;
//   - the free chain ends within the number of handed-out blocks, holds no block twice, names
//     only handed-out blocks other than the header, and every block on it is zero but for its
//     link; never-used blocks are zero;
//   - the free-block count is the length of the free chain plus the never-used blocks;
//   - the directory, workstation and character-map pointers are empty or lead to blocks with
//     their trailers, and no block is claimed twice;
//   - every FileHeader pointer of block 0 carries layout 0 or 1 and leads to a header whose
//     bytes 0-1 are its slot and layout; a chunked header is a chain of exactly as many blocks
//     (trailer slot, 255) as its index and field counts need, its fixed fields lie inside the
//     fixed part, it owns at least its own blocks, and each index root is empty or a block of
//     that file and index;
//   - every index of a chunked header is walked from its root as a B-tree: each node a
//     handed-out block with the file's slot and the index number in its trailer, reached
//     once, holding at least one entry; used entries first, then only 255 bytes; keys
//     ascending within each node and, over the record entries, across the whole index (type 9
//     keys numerically); every child entry carrying exactly its child's highest key; the end
//     mark (K − 1 bytes 255, then 254) the last entry of the rightmost node of each level,
//     with an empty pointer where it stands for no child, and nowhere else; no other record
//     entry with an empty pointer; and the blocks owned equal to the header's blocks plus the
//     nodes.
//
// Every block the checker accounts for is claimed with its use; a block claimed twice is a
// problem. Later checks (file headers, record blocks, index nodes) claim their blocks the
// same way, and `require_every_block_claimed` then finds blocks that leaked.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace z5::testing {

enum class DataBlockUse : std::uint8_t {
  unclaimed,
  header,
  free_chain,
  never_used,
  directory,
  workstation,
  char_map,
  record_block,
  file_header,
  index_node,
  record_chain,  // a block of a chained file's record chain
};

const char* data_block_use_name(DataBlockUse use);

// The segment files of one data file, read whole. Index 0 is segment 1; an absent segment
// file is an empty vector.
struct DataFileImage {
  std::array<std::vector<std::uint8_t>, 10> segments;
  std::array<bool, 10> present{};

  // Reads the first segment and, for each segment 2-10, the file beside it whose name has the
  // last character replaced by "2" to "9" and "0".
  static DataFileImage load(const std::filesystem::path& first_segment);
  std::size_t blocks_in(int segment) const { return segments[static_cast<std::size_t>(segment - 1)].size() / 512; }
  // Block `block` of a segment; empty when the file does not hold it.
  std::span<const std::uint8_t> block(int segment, std::uint32_t block) const;
};

struct DataFileLocation {
  std::uint16_t offset = 0;
  std::uint16_t segment = 0;  // 0 = empty
  std::uint32_t block = 0;
  bool operator==(const DataFileLocation&) const = default;
};

// A record the test knows of: the file slot and the location of its first chunk.
struct CheckedRecord {
  int slot = 0;
  DataFileLocation first;
};

struct DataFileCheckOptions {
  // Report handed-out blocks no check accounted for (for checks that know every block kind).
  bool require_every_block_claimed = false;
  // The records whose chains are walked and read.
  std::vector<CheckedRecord> records{};
  // Report chunks that are on none of the chains of `records` (the test names every record).
  bool require_every_chunk_reached = false;
  // A file written in multi-user mode: record blocks move there without their list links
  // (bytes 480-487 lie beyond the used part that is transferred, and read as zero), so a class
  // list reaches no further than its head. Only the heads are checked (a sound block of the
  // list's class using no byte from 480 on); a block of class 1-15 may be in no list, and the
  // links on disk may be stale. Everything else, the zero bytes beyond a block's used length
  // included, is checked as in single-user mode.
  bool loose_class_lists = false;
  // A file a crash may have stopped while segment 1 grew: the zero blocks written beyond its
  // end before the header counted them may stay, uncounted. Whole zero blocks beyond the size
  // the header gives are then no problem (anything else there still is).
  bool uncounted_zero_growth = false;
  // Asked for every record entry of every index walked: empty when the entry is sound, else
  // the problem (for example, that it points at no live record). Not set: not asked.
  std::function<std::string(int slot, int index, std::span<const std::uint8_t> key, DataFileLocation record)>
      index_entry_check{};
  // Files of the chained layout are walked too: the record chain (every block handed out,
  // trailer slot and 0, claimed once, the last one where the header says), the records on it
  // up to the append position (live ones counted against the record count), the deleted-record
  // list (only deleted records, none twice), the B-trees of their indexes as for chunked files,
  // and the blocks owned (the header block, the chain blocks and the nodes).
  bool walk_chained_files = false;
  // Every record entry of every index walked must lead to a live record of its file whose
  // sequence number ends the entry's key (chunked: a first chunk of the file's slot carrying
  // the file's generation; chained: a record with byte 0 = 0), and every index of a file must
  // list as many records as its header counts.
  bool check_index_records = false;
};

// One index as the checker walked it: its record entries in index order (the end mark left
// out), the nodes it takes and the depth of its deepest leaf (the root alone: 1).
struct IndexListing {
  int slot = 0;
  int index = 0;
  std::size_t key_size = 0;
  std::vector<std::vector<std::uint8_t>> keys;
  std::vector<DataFileLocation> records;
  std::size_t nodes = 0;
  int depth = 0;
};

struct DataFileReport {
  std::vector<std::string> problems;
  bool high_byte_first = false;
  std::array<std::int32_t, 10> segment_size{};
  std::array<std::int32_t, 10> next_never_used{};
  std::int32_t free_count = 0;
  std::size_t free_chain_length = 0;
  std::vector<DataFileLocation> free_chain;  // from the head
  // Per segment, the use of every block of the file.
  std::array<std::vector<DataBlockUse>, 10> uses;
  std::size_t record_blocks = 0;
  std::size_t record_chunks = 0;  // non-empty chunk slots in all record blocks
  // The data of each record of the options, in order (empty when its chain is broken).
  std::vector<std::vector<std::uint8_t>> record_data;
  // Every index walked, in slot and index order.
  std::vector<IndexListing> indexes;
  const IndexListing* index_listing(int slot, int index) const {
    for (const auto& l : indexes) {
      if (l.slot == slot && l.index == index) return &l;
    }
    return nullptr;
  }

  bool ok() const { return problems.empty(); }
  std::string text() const;
};

// The pointer decoding, written separately from the engine's.
DataFileLocation decode_pointer_for_check(std::span<const std::uint8_t> four, bool high_byte_first);

DataFileReport check_datafile(const DataFileImage& image, const DataFileCheckOptions& options = {});
DataFileReport check_datafile(const std::filesystem::path& first_segment, const DataFileCheckOptions& options = {});

}  // namespace z5::testing

// Fails the test, listing the problems, when the data file breaks an invariant.
#define EXPECT_DATAFILE_VALID(first_segment)                              \
  do {                                                                    \
    const auto z5_report_ = ::z5::testing::check_datafile(first_segment); \
    EXPECT_TRUE(z5_report_.ok()) << z5_report_.text();                    \
  } while (0)
