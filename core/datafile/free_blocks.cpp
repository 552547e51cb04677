#include "core/datafile/free_blocks.h"

#include <algorithm>
#include <array>
#include <span>

#include "core/datafile/header_block.h"
#include "core/datafile/state.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/messages.h"
#include "core/support/upcalls.h"
#include "platform/os/files.h"
#include "resources/text_names.h"

namespace z5::datafile {
namespace {

constexpr const char* kSegmentListVariable = "ZELPA5";

bool take_semaphore() {
  auto& s = datafile_state();
  return s.acquire_semaphore ? s.acquire_semaphore(true, false) : true;
}

void give_semaphore() {
  auto& s = datafile_state();
  if (s.release_semaphore) s.release_semaphore(false);
}

// The block number as a cache request; only handed-out blocks (below 2^19) get here.
std::int32_t block_number(const DataLocation& loc) { return static_cast<std::int32_t>(loc.block); }

// Takes the head of the free chain. Everything read from the chain is checked before it is
// followed: a head or link outside the handed-out blocks, a link back to the block itself and
// a block that is not free all mean the chain is damaged.
DataLocation take_free_head(DataFileHeader& h) {
  const DataLocation head{0, h.free_head.segment, h.free_head.block};
  if (!is_handed_out_block(h, head)) support::fatal_error(texts::kTextBadFreeChain);
  int buffer = 0;
  auto b = support::get_block(head.segment, block_number(head), buffer);
  if (b[kOwnerByte] != kOwnerFree) support::fatal_error(texts::kTextBadFreeChain);
  DataLocation next = load_data_pointer(b, kLinkOffset);
  if (!next.empty()) {
    next.offset = 0;
    if (!is_handed_out_block(h, next) || next == head) support::fatal_error(texts::kTextBadFreeChain);
  }
  h.free_head = next;
  return head;
}

// The never-used block of the first segment that has one, growing segment 1 when none has.
bool take_never_used(DataFileHeader& h, DataLocation& out) {
  int segment = 0;
  for (int n = 1; n <= kSegmentCount && segment == 0; ++n) {
    if (h.never_used_of(n) < h.size_of(n)) segment = n;
  }
  if (segment == 0 && grow_first_segment()) segment = 1;
  if (segment == 0) return false;
  auto& mark = h.next_never_used[static_cast<std::size_t>(segment - 1)];
  // A segment file shorter than its recorded size cannot hold the block about to be handed out.
  std::int32_t& seen = datafile_state().blocks_on_file[static_cast<std::size_t>(segment)];
  if (mark >= seen) {
    const std::int32_t bytes = support::file_size(support::slot_handle(segment));
    seen = bytes >= 0 ? bytes / support::kBlockSize : 0;
    if (bytes >= 0 && mark >= seen) support::fatal_error(texts::kTextBadHeaderBlock);
  }
  out = DataLocation{0, static_cast<std::uint16_t>(segment), static_cast<std::uint32_t>(mark)};
  ++mark;
  return true;
}

}  // namespace

bool allocate_data_block(DataLocation& out) {
  if (!take_semaphore()) support::fatal_error(texts::kTextSemaphoreInterrupted);
  // On a fatal error below, the fatal path releases every semaphore; releasing here while
  // unwinding could itself fail (it writes the cache back).
  read_data_file_header(support::dos_multi_user_mode());
  DataFileHeader& h = data_file_header();
  if (data_file_header_problem(h) != nullptr) support::fatal_error(texts::kTextBadHeaderBlock);

  DataLocation got;
  datafile_state().fresh_block = {};
  if (!h.free_head.empty()) {
    got = take_free_head(h);
  } else if (!take_never_used(h, got)) {
    give_semaphore();
    return false;
  } else {
    datafile_state().fresh_block = got;
  }
  if (h.free_count > 0) --h.free_count;
  write_data_file_header();
  give_semaphore();
  out = got;
  return true;
}

support::BlockSpan get_new_block(const DataLocation& at, int& buffer) {
  const DataLocation block = DataLocation{0, at.segment, at.block};
  DataLocation& fresh = datafile_state().fresh_block;
  const bool never_used = !fresh.empty() && fresh == block;
  fresh = {};
  const auto number = block_number(block);
  return never_used ? support::get_block_to_overwrite(block.segment, number, buffer) : support::get_block(block.segment, number, buffer);
}

void release_data_block(int segment, std::int32_t block) {
  if (segment < 1 || segment > kSegmentCount || block < 0) return;
  DataFileHeader& h = data_file_header();
  const DataLocation loc{0, static_cast<std::uint16_t>(segment), static_cast<std::uint32_t>(block)};
  if (!is_handed_out_block(h, loc)) return;
  int buffer = 0;
  auto b = support::get_block(segment, block, buffer);
  if (b[kOwnerByte] == kOwnerFree) return;
  std::fill(b.begin(), b.end(), std::uint8_t{0});
  auto& mark = h.next_never_used[static_cast<std::size_t>(segment - 1)];
  if (block == mark - 1) {
    mark = block;
  } else {
    store_data_pointer(b, kLinkOffset, h.free_head);
    h.free_head = loc;
  }
  support::write_back_block(buffer);
  ++h.free_count;
  set_header_changed(true);
}

bool grow_first_segment() {
  auto& s = datafile_state();
  DataFileHeader& h = s.header;
  const support::DosHandle handle = support::slot_handle(support::kFirstSegmentSlot);
  static const std::array<std::uint8_t, support::kBlockSize * kGrowthStep> zeros{};
  const std::int32_t limit = std::min(s.growth_limit, kMaxSegmentBlocks);
  // Block 0 is met before the file grows, so a change that is rolled back keeps an image of
  // it; every block added is counted into that image at once, since the new blocks stay in
  // the file whatever becomes of the change that needed them.
  support::get_block(support::kFirstSegmentSlot, 0, s.header_buffer);
  // The new blocks are zeros on file, as a never-used block's image in the journal says. The
  // file system reserves them without a write where it can, so each new block is written once,
  // with its contents; else the whole step is one write of zeros, and a full disk takes only
  // the blocks it wrote whole.
  const std::int32_t from = h.segment_size[0];
  const std::int32_t wanted = std::max(std::min<std::int32_t>(kGrowthStep, limit - from), 0);
  std::int32_t written = 0;
  const auto at = static_cast<std::int32_t>(static_cast<std::uint32_t>(from) * support::kBlockSize);
  if (wanted > 0 && platform::dos_extend_with_zeros(handle, static_cast<std::uint32_t>(at),
                                                    static_cast<std::uint32_t>(wanted) * support::kBlockSize) == 0) {
    written = wanted;
  } else if (wanted > 0 && support::seek_dos_file(handle, at) == 0) {
    std::int32_t moved = wanted * support::kBlockSize;
    static_cast<void>(support::write_file_huge(handle, std::span(zeros).first(static_cast<std::size_t>(moved)), moved));
    written = std::max(moved, 0) / support::kBlockSize;
  }
  if (written > 0) {
    h.segment_size[0] += written;
    h.free_count += written;
    support::patch_block_journal(support::kFirstSegmentSlot, 0, [written](support::BlockSpan b) {
      put_be32(b, kHeaderSegmentSizes, get_be32(b, kHeaderSegmentSizes) + static_cast<std::uint32_t>(written));
      put_be32(b, kHeaderFreeCount, get_be32(b, kHeaderFreeCount) + static_cast<std::uint32_t>(written));
    });
  }
  write_data_file_header();
  // The header on file counts the new blocks at once, as a rollback would leave it, so a
  // program stopped before the change's end leaves no blocks beyond the recorded size. No
  // sync: the blocks reach the disk with the change's commit, before the journal holds a
  // header that counts them.
  support::write_kept_block(support::kFirstSegmentSlot, 0);
  return h.next_never_used[0] < h.segment_size[0];
}

void set_segment_growth_limit(std::int32_t blocks) {
  datafile_state().growth_limit = std::clamp(blocks, std::int32_t{0}, kMaxSegmentBlocks);
}

std::int32_t segment_growth_limit() { return datafile_state().growth_limit; }

void set_data_semaphore_hooks(std::function<bool(bool, bool)> acquire, std::function<void(bool)> release) {
  auto& s = datafile_state();
  s.acquire_semaphore = std::move(acquire);
  s.release_semaphore = std::move(release);
}

// ---- Segment files ----

std::string segment_file_name(std::string_view first_segment_name, int segment) {
  if (first_segment_name.empty() || segment < 1 || segment > kSegmentCount) return {};
  std::string name(first_segment_name);
  if (segment > 1) name.back() = static_cast<char>('0' + segment % 10);
  return name;
}

bool open_segment_file(int segment, std::string_view bare_first_name) {
  if (segment < 2 || segment > kSegmentCount) return false;
  const std::string bare = segment_file_name(bare_first_name, segment);
  if (bare.empty()) return false;
  // The slot's own handle goes first: held open in single-user mode it denies writing, and the
  // new open of the same file would be refused as a sharing violation.
  support::close_file_slot(segment);
  support::DosHandle handle = 0;
  bool found = false;
  // Beside the first segment first: a data file opened by its full name from elsewhere than
  // the current directory keeps its segments together.
  const std::string& first = support::file_slot(support::kFirstSegmentSlot).name;
  const std::size_t cut = first.find_last_of("\\/:");
  if (cut != std::string::npos) {
    found = support::open_dos_file(handle, first.substr(0, cut + 1) + bare, support::DosAccess::kReadWrite,
                                   support::DosSharing::kUsual) == 0;
  }
  if (!found)
    found = support::open_on_path(handle, bare, support::DosAccess::kReadWrite, kSegmentListVariable,
                                  support::DosSharing::kUsual) == 0;
  if (!found) return false;
  support::file_slot(segment).handle = handle;
  support::record_file_name(segment, support::last_opened_name());
  return true;
}

bool open_other_segments(std::string_view bare_first_name) {
  int buffer = 0;
  const DataFileHeader h = parse_data_file_header(support::get_block(support::kFirstSegmentSlot, 0, buffer));
  for (int n = 2; n <= kSegmentCount; ++n) {
    if (h.size_of(n) <= 0) continue;
    if (!open_segment_file(n, bare_first_name)) {
      support::show_error(texts::kTextSegmentsMissing);
      for (int k = 2; k <= kSegmentCount; ++k) support::close_file_slot(k);
      return false;
    }
  }
  return true;
}

}  // namespace z5::datafile
