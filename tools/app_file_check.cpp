/*
 * Repairs, grows, locks and lists the application file as a whole, mostly by working on its blocks
 * directly. The repair reads the blocks into a Blocks table, walks the chains there, frees what no
 * chain reached, writes the changed blocks back and then reloads the directory to take out the
 * entries whose chains were lost. The entry list is taken before the walk, and the flags in `lost`
 * match it by position, so the order of entries must not change in between. Repair and growth both
 * change the directory under the application semaphore.
 */
#include "tools/app_file_check.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/appfile/app_journal.h"
#include "core/appfile/application.h"
#include "core/appfile/block_device.h"
#include "core/appfile/format_cache.h"
#include "core/appfile/layout.h"
#include "core/appfile/support_device.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "core/support/upcalls.h"
#include "reports/printed_listing.h"
#include "resources/text_names.h"
#include "shell/app/menu_bar.h"
#include "shell/app/working_message.h"

namespace z5::tools {

namespace ap = appfile;
namespace sp = support;

namespace {

// Both marks are bits of the byte at kFirstMarkOffset, so each can be tested or cleared without
// disturbing the other.
constexpr std::uint8_t kFirstMark = 0x01;
constexpr std::uint8_t kUnreachedMark = 0x80;
// A block that stays in a chain gives four units: one when read, two when walked, one in the free
// pass. A block no chain touches gives three. A file of 100 blocks all in chains makes 400 units
// and so 40 steps of the displayed count.
constexpr int kUnitsPerCount = 10;

// The file's blocks held in memory while the check works on them.
struct Blocks {
  std::vector<ap::Block> block;
  // Set for blocks that a walked chain owns; these flags are what stops a walk on loops and on
  // blocks shared by two chains.
  std::vector<std::uint8_t> reached;
  std::vector<std::uint8_t> dirty;
  std::function<void()> progress;

  std::uint16_t size() const { return static_cast<std::uint16_t>(block.size()); }
  std::uint16_t link(std::uint16_t b) const { return ap::get16(block[b], ap::kLinkOffset); }
  bool first(std::uint16_t b) const { return (block[b][ap::kFirstMarkOffset] & kFirstMark) != 0; }
  void unit() const {
    if (progress) progress();
  }
  // Marks a block dirty only when the edit really altered a byte, so correct blocks are not
  // written back. Edits have to go through here, because a block changed directly would not be
  // flagged and its change would stay in memory.
  template <class Change>
  void change(std::uint16_t b, Change edit) {
    const ap::Block before = block[b];
    edit(block[b]);
    if (block[b] != before) dirty[b] = 1;
  }
};

// Walks one chain from its first block, cutting it where it runs into a block already reached
// or into another chain's first block or past the end of the file, and corrects the block count
// and last block its header states. False when the first block is already reached or starts no
// chain: the chain is lost.
bool walk_chain(Blocks& f, std::uint16_t first) {
  // The range test comes first because the number is taken from a directory entry and would
  // otherwise index past the vectors.
  if (first >= f.size() || f.reached[first] != 0 || !f.first(first)) return false;
  const std::uint8_t kind = f.block[first][ap::kKindOffset];
  std::uint16_t count = 1;
  std::uint16_t current = first;
  for (;;) {
    f.unit();
    f.unit();
    // Marked before the link is followed, so a link back to this block or to an earlier one counts
    // as reached and a loop is cut instead of walked forever.
    f.reached[current] = 1;
    // The first block's kind byte is taken as the right one for the whole chain.
    f.change(current, [kind](ap::Block& b) { b[ap::kKindOffset] = kind; });
    const std::uint16_t next = f.link(current);
    if (next == 0) break;
    // With links 5 to 9 to 12, where 12 starts another chain, block 9 gets link 0 and the header
    // in block 5 then states 2 blocks with 9 as the last.
    if (next >= f.size() || f.reached[next] != 0 || f.first(next)) {
      f.change(current, [](ap::Block& b) { ap::put16(b, ap::kLinkOffset, 0); });
      break;
    }
    current = next;
    ++count;
  }
  f.change(first, [count, current](ap::Block& b) {
    ap::put16(b, ap::kHdrChainLength, count);
    ap::put16(b, ap::kHdrLastBlock, current);
  });
  return true;
}

// A chain walked whole that cannot hold what its header says it holds (it was cut): nothing
// could load it, so its blocks go back with the unreached ones.
bool chain_holds_its_format(const Blocks& f, std::uint16_t first) {
  // The capacity is computed in 64 bits so that a large chain length cannot wrap. A chain of 3
  // blocks holds an image of at most 3 * kPayloadSize bytes.
  const ap::FormatHeader h = ap::FormatHeader::read(f.block[first]);
  return h.part0_offset >= ap::kHeaderSize && h.total() <= std::uint64_t{h.chain_length} * ap::kPayloadSize;
}

// Needs a chain that walk_chain has already cut: its links then lead only through blocks this
// chain claimed and end at 0. With the flags cleared, the free pass can take the blocks, or a
// later chain that links into them can.
void unreach_chain(Blocks& f, std::uint16_t first) {
  for (std::uint16_t b = first; b != 0 && b < f.size() && f.reached[b] != 0; b = f.link(b)) f.reached[b] = 0;
}

// Removes `n` bytes at `offset` of part `part` of a format image.
void remove_bytes(std::vector<std::uint8_t>& img, int part, std::size_t offset, std::size_t n) {
  ap::FormatHeader h = ap::FormatHeader::read(img);
  const auto total = static_cast<std::size_t>(h.total());
  const auto at = static_cast<std::size_t>(h.part_start(part)) + offset;
  // A length greater than the part, or a range that passes the end of the image, changes nothing.
  if (n > h.part_size[part] || at + n > total) return;
  // All that lies behind the range moves down, later parts included. The vector keeps its length;
  // only the part size in the header shrinks, so the bytes past the new total are leftovers.
  std::memmove(img.data() + at, img.data() + at + n, total - at - n);
  h.part_size[part] -= static_cast<std::uint32_t>(n);
  h.write(img);
}

// The directory's entries without the lost ones (their texts leave part 1 too), in name order.
void settle_directory_entries(std::vector<std::uint8_t>& img, const std::vector<std::uint8_t>& lost) {
  auto entry_at = [&img](int i) {
    return static_cast<std::size_t>(ap::FormatHeader::read(img).part0_offset) + ap::kEntrySize * static_cast<std::size_t>(i);
  };
  // Name and description lie one after the other, each behind a length byte: "ABC" with "Hello"
  // gives a length of 1 + 3 + 1 + 5 = 10. Lengths are clipped to the end of part 1, and an offset
  // outside it gives an empty name and length 0.
  auto texts_at = [&img](std::uint32_t off, std::size_t& length) {
    const ap::FormatHeader h = ap::FormatHeader::read(img);
    length = 0;
    if (off >= h.part_size[1]) return std::string{};
    const auto at = static_cast<std::size_t>(h.part_start(1)) + off;
    const std::size_t room = h.part_size[1] - off;
    std::size_t len = std::min<std::size_t>(room, std::size_t{1} + img[at]);
    if (len < room) len = std::min<std::size_t>(room, len + 1 + img[at + len]);
    length = len;
    const std::size_t n = std::min<std::size_t>(img[at], room - 1);
    return std::string(reinterpret_cast<const char*>(img.data() + at + 1), n);
  };
  int count = ap::get16(img, ap::kAppEntryCount);
  // Runs backwards so that taking out entry i does not shift the entries whose `lost` flags are
  // still to be looked at.
  for (int i = count - 1; i >= 0; --i) {
    if (lost[static_cast<std::size_t>(i)] == 0) continue;
    const std::uint32_t off = ap::get32(img, entry_at(i) + ap::kEntNameOffset);
    std::size_t length = 0;
    texts_at(off, length);
    if (off > 0 && length > 0) {
      remove_bytes(img, 1, off, length);
      // Texts behind the removed ones have moved down, so the offsets must follow: with 10 bytes
      // gone at offset 40, an entry that pointed to 62 now points to 52.
      for (int k = 0; k < count; ++k) {
        const std::size_t e = entry_at(k) + ap::kEntNameOffset;
        if (const std::uint32_t other = ap::get32(img, e); other > off)
          ap::put32(img, e, static_cast<std::uint32_t>(other - length));
      }
    }
    remove_bytes(img, 0, ap::kEntrySize * static_cast<std::size_t>(i), ap::kEntrySize);
    --count;
    ap::put16(img, ap::kAppEntryCount, static_cast<std::uint16_t>(count));
  }
  struct Entry {
    std::string name;
    std::array<std::uint8_t, ap::kEntrySize> bytes;
  };
  // Whole entries are copied out before the first is written back. Only the entries change places;
  // each carries the offset of its texts, so part 1 needs no reordering.
  std::vector<Entry> entries;
  for (int i = 0; i < count; ++i) {
    Entry e;
    std::memcpy(e.bytes.data(), img.data() + entry_at(i), ap::kEntrySize);
    std::size_t length = 0;
    e.name = texts_at(ap::get32(e.bytes, ap::kEntNameOffset), length).substr(0, ap::kMaxNameLength);
    entries.push_back(std::move(e));
  }
  // Bytewise on unsigned bytes, a name that begins a longer one first: the directory's order.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  for (int i = 0; i < count; ++i)
    std::memcpy(img.data() + entry_at(i), entries[static_cast<std::size_t>(i)].bytes.data(), ap::kEntrySize);
}

// The application file reopened in slot 0 with other sharing; false when that open failed
// (the file is then opened again as it was).
bool reopen_application(sp::DosSharing sharing) {
  // Pending blocks must reach the file while its handle is still open, and buffered ones are
  // dropped because the file may change while it is closed.
  sp::flush_all_blocks();
  sp::forget_all_blocks();
  sp::FileSlot& slot = sp::file_slot(sp::kApplicationSlot);
  const std::string name = slot.name;
  sp::close_dos_file(slot.handle);
  slot.handle = 0;
  sp::DosHandle handle = 0;
  if (sp::open_dos_file(handle, name, sp::DosAccess::kReadWrite, sharing) == 0) {
    slot.handle = handle;
    return true;
  }
  // Without its application file the program cannot go on, so a failure of this second open is
  // fatal.
  if (sp::open_dos_file(handle, name, sp::DosAccess::kReadWrite, sp::DosSharing::kUsual) != 0) sp::fatal_error(1);
  slot.handle = handle;
  return false;
}

}  // namespace

FreeBlockCheck check_free_blocks(const std::function<void()>& progress) {
  FreeBlockCheck result;
  // Gathers the block writes and the directory save below into one change; it is committed only
  // once the directory is saved, and given up when that save fails.
  ap::AppFileChange change;
  ap::AppBlockDevice& device = ap::app_block_device();
  ap::Block head;
  device.read_block(0, head);
  // The total is only what the file claims, so it is capped before it sizes the vectors.
  const std::uint16_t total = std::min(ap::get16(head, ap::kAppTotalBlocks), ap::kMaxBlocks);
  if (total < 2) sp::fatal_error(55);

  // The directory as it stands names the chains to walk.
  std::vector<std::uint16_t> firsts;
  {
    const int slot = ap::load_format(ap::kDirectory);
    const ap::FormatSlotUse use(slot);
    const std::vector<std::uint8_t>& img = ap::format_image(slot);
    const ap::FormatHeader h = ap::FormatHeader::read(img);
    const int count = ap::get16(img, ap::kAppEntryCount);
    for (int i = 0; i < count; ++i)
      firsts.push_back(ap::get16(img, h.part0_offset + ap::kEntrySize * static_cast<std::size_t>(i) + ap::kEntFirstBlock));
  }

  Blocks f;
  f.progress = progress;
  f.block.resize(total);
  f.reached.assign(total, 0);
  f.dirty.assign(total, 0);
  for (std::uint16_t b = 0; b < total; ++b) {
    device.read_block(b, f.block[b]);
    f.unit();
  }

  // The order of the walks decides who keeps a shared block: the directory first, then the
  // settings, then the formats in entry order, and the later chain is cut. Only the loss of the
  // directory chain is fatal, as nothing else names the formats.
  if (!walk_chain(f, 0)) sp::fatal_error(55);
  walk_chain(f, ap::kSettingsFirstBlock);
  std::vector<std::uint8_t> lost(firsts.size(), 0);
  for (std::size_t i = 0; i < firsts.size(); ++i) {
    if (!walk_chain(f, firsts[i])) {
      lost[i] = 1;
    } else if (!chain_holds_its_format(f, firsts[i])) {
      unreach_chain(f, firsts[i]);
      lost[i] = 1;
    }
  }

  std::uint16_t next_unused = total;
  std::uint16_t free_head = 0;
  std::uint16_t free_count = 0;
  // Runs from the top down so that free blocks at the end join the never-used area and the others
  // form a chain in rising order. With 10 blocks and 3, 5, 8 and 9 unreached, next_unused becomes
  // 8, block 5 gets link 0, block 3 links to 5 and is the head, and the count is 4.
  for (int b = total - 1; b >= 0; --b) {
    const auto block = static_cast<std::uint16_t>(b);
    f.unit();
    if (f.reached[block] != 0) {
      f.change(block, [](ap::Block& x) { x[ap::kFirstMarkOffset] &= static_cast<std::uint8_t>(~kUnreachedMark); });
      continue;
    }
    f.unit();
    ++free_count;
    ap::Block zero{};
    if (block + 1 == next_unused) {
      next_unused = block;
    } else {
      ap::put16(zero, ap::kLinkOffset, free_head);
      free_head = block;
    }
    f.change(block, [&zero](ap::Block& x) { x = zero; });
  }
  // Block 0 belongs to the directory chain and was reached, so the loop above did not zero it.
  f.change(0, [&](ap::Block& x) {
    ap::put16(x, ap::kAppNextUnused, next_unused);
    ap::put16(x, ap::kAppFreeHead, free_head);
    ap::put16(x, ap::kAppFreeCount, free_count);
  });
  for (std::uint16_t b = 0; b < total; ++b)
    if (f.dirty[b] != 0) device.write_block(b, f.block[b]);

  // The directory read again as the blocks now hold it.
  ap::forget_cached_directory();
  {
    const int slot = ap::load_format(ap::kDirectory);
    const ap::FormatSlotUse use(slot);
    settle_directory_entries(ap::format_image(slot), lost);
    if (const int saved = ap::save_format(slot); saved != 0) {
      change.give_up();
      sp::show_error(saved);
      return result;
    }
  }
  change.commit();
  ap::forget_cached_directory();
  ap::Block after;
  // Read again from the file, because the directory was saved after the count above was made.
  ap::app_block_device().read_block(0, after);
  result.done = true;
  result.free_blocks = ap::get16(after, ap::kAppFreeCount);
  result.removed_formats = static_cast<int>(std::count(lost.begin(), lost.end(), 1));
  return result;
}

void check_application_free_blocks() {
  if (!sp::ask_yes_no(texts::kTextAppFileCheckAsk, true)) return;
  const bool bound = sp::bound_application_open();
  // After a failed exclusive open, reopen_application has already put the usual open back, so
  // nothing is left to undo here.
  if (!bound && !reopen_application(sp::DosSharing::kDenyAll)) {
    sp::show_error(texts::kTextAppFileInUseForCheck);
    return;
  }
  // Gives the file back its usual sharing on every way out, exceptions included. It is created
  // only after the exclusive open succeeded, and does nothing when the file was not reopened.
  struct Usual {
    bool bound;
    ~Usual() {
      if (!bound) reopen_application(sp::DosSharing::kUsual);
    }
  } usual{bound};
  if (!ap::take_app_semaphore()) {
    sp::show_error(texts::kTextSemaphoreInterrupted);
    return;
  }
  shell::open_working_message(shell::WorkingSize::large, shell::WorkingPlace::above_main_bottom, shell::CancelButton::no,
                              shell::RecordCount::yes, 0, 0, texts::kTextAppFileChecking);
  sp::set_cursor_kind(sp::kCursorWait);
  int units = 0;
  FreeBlockCheck found;
  try {
    found = check_free_blocks([&units] {
      if (++units >= kUnitsPerCount) {
        units = 0;
        shell::show_working_count(1);
      }
    });
  } catch (...) {
    ap::release_app_semaphore();
    throw;
  }
  ap::release_app_semaphore();
  // Formats cached before the check may rest on blocks that were just cut or freed.
  ap::reset_format_cache();
  shell::close_working_message();
  sp::set_cursor_kind(sp::kCursorIdle);
  if (!found.done) return;
  if (found.removed_formats > 0) {
    sp::get_resource_text(texts::kTextDamagedFormatsRemoved);
    sp::insert_at_dollar(std::to_string(found.removed_formats));
    sp::show_error(0);
  }
  sp::get_resource_text(texts::kTextCheckingCompleteFreeBlocks);
  sp::insert_at_dollar(std::to_string(found.free_blocks));
  sp::show_error(0);
}

std::uint16_t application_file_blocks() {
  ap::Block head;
  ap::app_block_device().read_block(0, head);
  return ap::get16(head, ap::kAppTotalBlocks);
}

std::uint16_t extend_application_file(std::uint16_t blocks) {
  const std::uint16_t current = application_file_blocks();
  if (blocks <= current) return current;
  shell::open_working_message(shell::WorkingSize::large, shell::WorkingPlace::above_main_bottom, shell::CancelButton::no,
                              shell::RecordCount::yes, 0, 0, texts::kTextAppFileExtending);
  std::uint16_t reached = current;
  const ap::Block zero{};
  const sp::DosHandle handle = sp::slot_handle(ap::application_file_slot());
  // Blocks are numbered from 0, so block `reached` is the first one beyond the present end. If a
  // file of 100 blocks should get 150 and the write of block 130 fails, `reached` stays 130.
  while (reached < blocks) {
    shell::check_interruption(0);
    shell::show_working_count(1);
    if (sp::write_raw_block(handle, sp::ConstBlockSpan(zero), reached) != 0) break;
    ++reached;
  }
  if (reached == current) {
    sp::show_error(texts::kTextAppFileCannotExtend);
  } else if (reached < blocks) {
    sp::get_resource_text(texts::kTextAppFileExtendedOnlyTo);
    sp::insert_at_dollar(std::to_string(reached));
    sp::show_error(0);
  }
  if (reached > current) {
    if (ap::take_app_semaphore()) {
      const int slot = ap::load_format(ap::kDirectory);
      {
        const ap::FormatSlotUse use(slot);
        std::vector<std::uint8_t>& img = ap::format_image(slot);
        const std::uint16_t total = ap::get16(img, ap::kAppTotalBlocks);
        // Done after the blocks are written, so the new total covers blocks already in the file.
        // The old total is read again under the semaphore: 100 blocks with 7 free, grown to 130,
        // give 7 + 130 - 100 = 37 free.
        ap::put16(img, ap::kAppFreeCount, static_cast<std::uint16_t>(ap::get16(img, ap::kAppFreeCount) + reached - total));
        ap::put16(img, ap::kAppTotalBlocks, reached);
        if (const int saved = ap::save_format(slot); saved != 0) sp::show_error(saved);
      }
      ap::release_app_semaphore();
    }
  }
  shell::close_working_message();
  return reached;
}

bool lock_application_file() {
  if (sp::message_dialog(0, 0, 2, true, texts::kTextAppFileLockAsk) != 1) return false;
  std::string name;
  sp::file_name_part(sp::file_slot(sp::kApplicationSlot).name, ap::kMaxNameLength * 2, name);
  if (!ask_master_password(name)) return false;
  int saved = 0;
  int slot = 0;
  {
    ap::FormatUse use(ap::kSettingsFirstBlock);
    slot = use.slot();
    std::vector<std::uint8_t>& img = use.image();
    if (img.size() <= ap::kSetRuntime) sp::fatal_error(55);
    // open_destination_application reads this byte too and refuses a file in which it is not 0.
    img[ap::kSetRuntime] = 1;
    saved = ap::save_format(slot);
  }
  // Dropped whether or not the save worked: after a failure the cached settings would still show a
  // lock that the file does not have.
  ap::discard_format(slot);
  if (saved != 0) {
    sp::show_error(saved);
    return false;
  }
  // The running application changes only after the lock is saved, so a failed save leaves it as it
  // was.
  sp::set_runtime_mode();
  shell::menu_options().design_on = false;
  shell::menu_options().rebuild_wanted = true;
  return true;
}

bool print_format_list(const std::vector<ListedFormat>& formats, const std::string& application_name) {
  if (!reports::begin_printed_list(reports::kListingNamed, texts::kTextAppFileListTitle, application_name)) return false;
  ap::Block head;
  ap::app_block_device().read_block(0, head);
  const std::uint16_t total = ap::get16(head, ap::kAppTotalBlocks);
  const std::uint16_t available = ap::get16(head, ap::kAppFreeCount);
  // Added separately, since format_block_count answers 0 for block 0, where the directory starts.
  // The sum is kept in 32 bits because it adds up many 16-bit counts.
  std::uint32_t in_use = ap::get16(head, ap::kHdrChainLength) + format_block_count(ap::kSettingsFirstBlock);
  for (const ListedFormat& f : formats) {
    if (!reports::print_list_line(format_list_line(f))) return false;
    in_use += format_block_count(f.first_block);
  }
  auto total_line = [](int text, std::uint32_t value) {
    std::string line = sp::get_resource_text(text);
    // Only the first "$" is replaced; a text without one is printed as it stands.
    if (const std::size_t at = line.find('$'); at != std::string::npos) line.replace(at, 1, std::to_string(value));
    return line;
  };
  const std::string lines[] = {std::string{},
                               sp::get_resource_text(texts::kTextAppFileProtectedNote),
                               std::string{},
                               std::string{},
                               total_line(texts::kTextAppFileTotalBlocks, total),
                               total_line(texts::kTextAppFileBlocksInUse, in_use),
                               total_line(texts::kTextAppFileBlocksAvailable, available)};
  for (const std::string& line : lines)
    if (!reports::print_list_line(line)) return false;
  reports::end_printed_list();
  return true;
}

}  // namespace z5::tools
