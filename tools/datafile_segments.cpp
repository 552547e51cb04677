// The segments of the open data file: see datafile_segments.h.
#include "tools/datafile_segments.h"

#include <array>

#include "core/datafile/free_blocks.h"
#include "core/datafile/header_block.h"
#include "core/datafile/open_datafile.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "tools/datafile_rebuild.h"

namespace z5::tools {

namespace df = z5::datafile;
namespace sp = z5::support;

namespace {

constexpr int kTextFinalSegmentInUse = 14010;
constexpr int kTextOnlyTenSegments = 14011;
constexpr int kTextCannotExtend = 14013;
constexpr int kTextExtendedOnlyTo = 14014;
constexpr int kTextNoRoomForSegment = 502;
constexpr int kTextUnableToDelete = 226;

// A single static block of zeros serves as the source for each write, so growing by thousands of
// blocks allocates nothing.
const std::array<std::uint8_t, sp::kBlockSize>& zero_block() {
  static const std::array<std::uint8_t, sp::kBlockSize> zeros{};
  return zeros;
}

// Blocks `from` .. `to` - 1 of the open segment file in `slot` written with zeros; the first
// one that could not be written (`to` when all were).
std::int32_t write_zero_blocks(int slot, std::int32_t from, std::int32_t to) {
  const sp::DosHandle handle = sp::slot_handle(slot);
  // The return value is also the new block count. Going from 100 to 120 with a failure at block
  // 115 returns 115, and blocks 100 to 114 are then written.
  for (std::int32_t b = from; b < to; ++b)
    if (sp::write_raw_block(handle, zero_block(), b) != 0) return b;
  return to;
}

// The separator stays on the folder, so a bare name can be appended directly. A colon counts too:
// "C:STOCK.ZD1" gives "C:".
std::string folder_of(const std::string& name) {
  const std::size_t cut = name.find_last_of("\\/:");
  return cut == std::string::npos ? std::string() : name.substr(0, cut + 1);
}

std::string bare_name_of(const std::string& name) {
  const std::size_t cut = name.find_last_of("\\/:");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

// Segment 1 is the data file itself, so the search starts at 2. A size of 0 or less means the
// segment does not exist; 0 is returned when there is no gap.
int lowest_missing_segment() {
  const df::DataFileHeader& h = df::data_file_header();
  for (int s = 2; s <= df::kSegmentCount; ++s)
    if (h.size_of(s) <= 0) return s;
  return 0;
}

// Each insertion fills the next "$", so the arguments must come in the order of the signs in the
// text.
void message_with(int text, const std::string& first, const std::string& second = {}) {
  sp::get_resource_text(text);
  sp::insert_at_dollar(first);
  if (!second.empty()) sp::insert_at_dollar(second);
  sp::show_error(0);
}

}  // namespace

std::int32_t grow_segment(int segment, std::int32_t blocks) {
  if (segment < 1 || segment > df::kSegmentCount) return -1;
  std::int32_t size = -1;
  const bool ran = run_data_file_tool([&] {
    df::DataFileHeader& h = df::data_file_header();
    const std::int32_t before = h.size_of(segment);
    // The size is read once the data file has been taken, and a request that is refused below
    // returns it unchanged.
    size = before;
    if (before <= 0 || blocks <= before || blocks > kLongestSegment) return;
    const std::int32_t reached = write_zero_blocks(segment, before, blocks);
    // The blocks are on the disk before the header that counts them.
    sp::commit_dos_file(sp::slot_handle(segment));
    h.segment_size[static_cast<std::size_t>(segment - 1)] = reached;
    // The new blocks lie above the segment's never-used mark, which therefore stays as it is, and
    // all of them count as free. Growing from 100 to 120 but reaching 115 adds 15.
    h.free_count += reached - before;
    size = reached;
    if (reached == before)
      message_with(kTextCannotExtend, std::to_string(segment));
    else if (reached < blocks)
      message_with(kTextExtendedOnlyTo, std::to_string(segment), std::to_string(reached));
  });
  if (!ran) return -1;
  sp::flush_all_blocks();
  return size;
}

std::string new_segment_name(const std::string& folder) {
  const int s = lowest_missing_segment();
  if (s == 0) return {};
  const std::string previous = sp::file_slot(s - 1).name;
  const std::string bare = bare_name_of(sp::file_slot(sp::kFirstSegmentSlot).name);
  // The base ends at the first dot, while the extension below starts at the last dot of the
  // previous segment's name.
  const std::string base = bare.substr(0, bare.find('.'));
  const std::size_t dot = bare_name_of(previous).rfind('.');
  // Three characters are the dot and two letters: ".ZD1" gives ".ZD", and segment 2 then gets
  // ".ZD2". Segment 10 ends in 0, by the remainder.
  const std::string ext =
      dot == std::string::npos ? std::string(".") : bare_name_of(previous).substr(dot, 3);
  return (folder.empty() ? folder_of(sp::file_slot(sp::kFirstSegmentSlot).name) : folder) + base + ext +
         static_cast<char>('0' + s % 10);
}

int add_segment(const std::string& folder) {
  if (!df::data_files_open()) return 0;
  const int s = lowest_missing_segment();
  if (s == 0) {
    sp::show_error(kTextOnlyTenSegments);
    return 0;
  }
  const std::string name = new_segment_name(folder);
  int added = 0;
  static_cast<void>(run_data_file_tool([&] {
    // Asks before making over a file of that name; says why when it cannot be made.
    if (!sp::open_file_slot(s, name, sp::SlotOpen::kCreate, sp::DosAccess::kReadWrite)) return;
    // Unlike growing, this is all or nothing: after a short write the file is closed and deleted,
    // and the header has not been touched.
    if (write_zero_blocks(s, 0, kNewSegmentBlocks) != kNewSegmentBlocks) {
      sp::close_file_slot(s);
      static_cast<void>(sp::delete_dos_file(name));
      sp::show_error(kTextNoRoomForSegment);
      return;
    }
    sp::commit_dos_file(sp::slot_handle(s));
    df::DataFileHeader& h = df::data_file_header();
    h.segment_size[static_cast<std::size_t>(s - 1)] = kNewSegmentBlocks;
    // No block of the new segment has been handed out yet, which matches counting all 20 as free.
    h.next_never_used[static_cast<std::size_t>(s - 1)] = 0;
    h.free_count += kNewSegmentBlocks;
    added = s;
  }));
  sp::flush_all_blocks();
  return added;
}

int delete_last_segment() {
  if (!df::data_files_open()) return 0;
  const df::DataFileHeader& now = df::data_file_header();
  int s = 0;
  // The search runs from the top down and stops at 2, so segment 1 can never be chosen.
  for (int n = df::kSegmentCount; n >= 2 && s == 0; --n)
    if (now.size_of(n) > 0) s = n;
  if (s == 0 || now.never_used_of(s) > 0) {
    sp::show_error(kTextFinalSegmentInUse);
    return 0;
  }
  int deleted = 0;
  static_cast<void>(run_data_file_tool([&] {
    df::DataFileHeader& h = df::data_file_header();
    // The first test was made before the data file was taken, so it is repeated on the header as
    // it is now.
    if (h.never_used_of(s) > 0) return;
    // The size must be subtracted before the next line sets it to 0.
    h.free_count -= h.size_of(s);
    h.segment_size[static_cast<std::size_t>(s - 1)] = 0;
    deleted = s;
  }));
  if (deleted == 0) return 0;
  sp::flush_all_blocks();
  // The header no longer names the segment before its file goes: a program stopped here
  // leaves a file nobody opens, never a header naming a file that is gone.
  const std::string name = sp::file_slot(s).name;
  sp::close_file_slot(s);
  // A failed deletion is only reported. The header has already given up the segment, so its number
  // is still returned.
  if (!name.empty() && sp::delete_dos_file(name) != 0) {
    sp::get_resource_text(kTextUnableToDelete);
    sp::insert_name_at_dollar(name);
    sp::show_error(0);
  }
  return deleted;
}

}  // namespace z5::tools
