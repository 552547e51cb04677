#include "core/datafile/record_chains.h"

#include <algorithm>
#include <vector>
#include <array>

#include "core/datafile/free_blocks.h"
#include "core/datafile/header_block.h"
#include "core/support/dos_files.h"
#include "core/support/upcalls.h"
#include "resources/text_names.h"

namespace z5::datafile {
namespace {

constexpr std::size_t kTrailerBytes = 6;  // the link and the owner and kind bytes

struct ChainState {
  DataLocation last_end;
};

ChainState& state() {
  static ChainState s;
  return s;
}

bool multi_user() { return support::dos_multi_user_mode(); }

DataLocation block_of(const DataLocation& at) { return DataLocation{0, at.segment, at.block}; }

bool same_block(const DataLocation& a, const DataLocation& b) { return a.segment == b.segment && a.block == b.block; }

std::uint8_t slot_of(int file) { return file_entry(file).data_file_slot; }

void check_handed_out(const DataLocation& at) {
  if (at.segment < 1 || at.segment > kSegmentCount || !is_handed_out_block(data_file_header(), block_of(at))) {
    record_fault(texts::kTextBadDataPointer);
  }
}

// The link of a chain block, and its trailer checked; read directly in multi-user mode.
DataLocation chain_link(int file, const DataLocation& at) {
  check_handed_out(at);
  std::array<std::uint8_t, kTrailerBytes> t{};
  if (multi_user()) {
    read_segment_bytes(at.segment, at.block, kLinkOffset, t);
  } else {
    int buffer = 0;
    const auto b = get_data_block(block_of(at), slot_of(file), kKindRecordChain, buffer);
    std::copy_n(b.begin() + kLinkOffset, kTrailerBytes, t.begin());
  }
  if (t[4] != slot_of(file) || t[5] != kKindRecordChain) record_fault(texts::kTextBadDataPointer);
  return block_of(load_data_pointer(t, 0));
}

// Makes `next` the link of the chain block `at`.
void set_chain_link(const DataLocation& at, const DataLocation& next) {
  std::array<std::uint8_t, 4> p{};
  store_data_pointer(p, 0, next);
  if (multi_user()) {
    write_segment_bytes(at.segment, at.block, kLinkOffset, p);
    return;
  }
  int buffer = 0;
  auto b = support::get_block(at.segment, static_cast<std::int32_t>(at.block), buffer);
  std::copy(p.begin(), p.end(), b.begin() + kLinkOffset);
  support::mark_block_dirty(buffer);
}

// The next block for a transfer that goes on past `at`: its link, or a new block when the
// chain ends there (writing only).
DataLocation next_chain_block(int file, FileControlBlock& cb, const DataLocation& at, bool read) {
  const DataLocation link = chain_link(file, at);
  if (!link.empty()) {
    if (same_block(link, at)) record_fault(texts::kTextBadRecordChain);
    return link;
  }
  // Only the last block of the chain may end it; anything else is a broken chain.
  if (read || !same_block(cb.last_record_block, at)) record_fault(texts::kTextBadRecordChain);
  return new_data_block(file, cb, slot_of(file), kKindRecordChain);
}

}  // namespace

void record_fault(int code) { throw RecordFault{code}; }

void read_segment_bytes(int segment, std::uint32_t block, std::size_t offset, std::span<std::uint8_t> out) {
  if (support::read_segment_bytes(segment, static_cast<std::int32_t>(block), offset, out) != 0) support::fatal_error(texts::kTextReadFailed);
}

// Through the block layer, which keeps the block's old image in the journal before it changes.
void write_segment_bytes(int segment, std::uint32_t block, std::size_t offset, std::span<const std::uint8_t> data) {
  if (support::write_segment_bytes(segment, static_cast<std::int32_t>(block), offset, data) != 0) support::fatal_error(texts::kTextWriteFailed);
}

support::BlockSpan get_data_block(const DataLocation& at, std::uint8_t owner, std::uint8_t kind, int& buffer) {
  if (owner > 0) check_handed_out(at);
  auto b = support::get_block(at.segment, static_cast<std::int32_t>(at.block), buffer);
  if (owner > 0 && (b[kOwnerByte] != owner || b[kKindByte] != kind)) record_fault(texts::kTextBadDataPointer);
  return b;
}

DataLocation new_data_block(int file, FileControlBlock& cb, std::uint8_t owner, std::uint8_t kind) {
  DataLocation at;
  if (!allocate_data_block(at)) record_fault(texts::kTextDataFilesFull);
  at = block_of(at);
  int buffer = 0;
  auto b = get_new_block(at, buffer);
  std::fill(b.begin(), b.end(), std::uint8_t{0});
  b[kOwnerByte] = owner;
  b[kKindByte] = kind;
  support::mark_block_dirty(buffer);
  // Chain blocks are reached directly in multi-user mode: no copy of this one may stay in the
  // cache to be written back over what is written directly.
  if (multi_user() && cb.layout == RecordLayout::chained) support::forget_block(buffer);
  if (cb.layout == RecordLayout::chained) {
    ++cb.blocks_owned;
    if (kind == kKindRecordChain) {
      if (cb.first_record_block.empty() || cb.last_record_block.empty()) {
        cb.first_record_block = at;
      } else {
        set_chain_link(cb.last_record_block, at);
      }
      cb.last_record_block = at;
    }
  } else if (kind == kKindRecordChain) {
    ++data_file_header().record_block_count;
    set_header_changed(true);
  } else {
    ++cb.blocks_owned;
  }
  write_file_header_counters(file);
  return at;
}

namespace {

// What a write changed in one block, kept to be put back.
struct WrittenPiece {
  DataLocation at;
  std::vector<std::uint8_t> before;
};

// Puts back what the pieces held before a write that could not finish.
void put_back(int file, std::vector<WrittenPiece>& pieces) {
  for (auto p = pieces.rbegin(); p != pieces.rend(); ++p) {
    if (multi_user()) {
      write_segment_bytes(p->at.segment, p->at.block, p->at.offset, p->before);
    } else {
      int buffer = 0;
      auto b = get_data_block(block_of(p->at), slot_of(file), kKindRecordChain, buffer);
      std::copy(p->before.begin(), p->before.end(), b.begin() + p->at.offset);
      support::mark_block_dirty(buffer);
    }
  }
}

}  // namespace

void chain_transfer(int file, FileControlBlock& cb, bool read, std::span<std::uint8_t> bytes, DataLocation& at) {
  if (at.segment == 0 || at.offset > kChainDataBytes) record_fault(texts::kTextBadRecordChain);
  DataLocation here = at;
  std::size_t done = 0;
  const std::size_t total = bytes.size();
  // A chain longer than the data file has blocks goes round in a circle.
  std::uint64_t blocks_left = 0;
  for (const std::int32_t mark : data_file_header().next_never_used) blocks_left += static_cast<std::uint64_t>(std::max(mark, 0));
  // A write that cannot go on (no block for the rest: the data files full, or a chain found
  // damaged) puts back what it had written: an append that fails leaves no byte of its
  // record past the append position.
  std::vector<WrittenPiece> written;
  try {
    for (;;) {
      const std::size_t n = std::min<std::size_t>(total - done, kChainDataBytes - here.offset);
      if (n > 0) {
        auto piece = bytes.subspan(done, n);
        if (multi_user()) {
          // The trailer is checked before any byte of the block is trusted or written.
          chain_link(file, here);
          if (read) {
            read_segment_bytes(here.segment, here.block, here.offset, piece);
          } else {
            written.push_back({here, std::vector<std::uint8_t>(n)});
            read_segment_bytes(here.segment, here.block, here.offset, written.back().before);
            write_segment_bytes(here.segment, here.block, here.offset, piece);
          }
        } else {
          int buffer = 0;
          auto b = get_data_block(block_of(here), slot_of(file), kKindRecordChain, buffer);
          if (read) {
            std::copy_n(b.begin() + here.offset, n, piece.begin());
          } else {
            written.push_back({here, std::vector<std::uint8_t>(b.begin() + here.offset, b.begin() + here.offset + n)});
            std::copy(piece.begin(), piece.end(), b.begin() + here.offset);
            support::mark_block_dirty(buffer);
          }
        }
        done += n;
        here.offset = static_cast<std::uint16_t>(here.offset + n);
      }
      if (done == total) break;
      if (blocks_left-- == 0) record_fault(texts::kTextBadRecordChain);
      here = next_chain_block(file, cb, here, read);
    }
  } catch (const RecordFault&) {
    put_back(file, written);
    throw;
  }
  at = here;
  state().last_end = here;
}

DataLocation last_chain_end() { return state().last_end; }

DataLocation chain_record_start(int file, FileControlBlock& cb, const DataLocation& at) {
  if (at.segment == 0 || at.offset > kChainDataBytes) record_fault(texts::kTextBadRecordChain);
  if (at.offset < kChainDataBytes) return at;
  return next_chain_block(file, cb, at, false);
}

void reset_record_chains_state() { state() = ChainState{}; }

}  // namespace z5::datafile
