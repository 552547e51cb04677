/*
 * Lists, renames, deletes, protects and duplicates the formats of the open application file and
 * copies them into a second file, the destination. Format access is one switch shared by all these
 * functions: it normally stands on the open file, and an OnDestination object turns it to the
 * destination for its lifetime. A copy leaves the source as an in-memory stream, is read back with
 * access on the destination, gets a directory entry there and is then filled and saved. The
 * destination must be opened first, and its writers take DestinationSemaphore before they switch
 * access. Protection is looked up in the directory afresh, since a caller's list may be out of
 * date.
 */
#include "tools/app_file_formats.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/appfile/app_journal.h"
#include "core/appfile/application.h"
#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/appfile/layout.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "exchange/clipboard/reader.h"
#include "exchange/clipboard/stream.h"
#include "exchange/clipboard/writer.h"
#include "platform/os/files.h"
#include "platform/os/paths.h"
#include "resources/text_names.h"
#include "shell/app/format_actions.h"
#include "shell/app/passwords.h"
#include "shell/app/working_message.h"

namespace z5::tools {

namespace ap = appfile;
namespace sp = support;

namespace {

// The destination borrows the input file slot, so that slot cannot serve another file while a
// destination is open.
constexpr int kDestinationSlot = sp::kInputSlot;
// Columns are counted from 1, as format_list_line places them.
constexpr int kNameColumn = 3;
constexpr int kKindColumn = 20;
constexpr int kBlocksColumn = 43;
constexpr std::size_t kLineLength = 80;
// The kind word can fill columns 20 to 39, which leaves a block count of up to four digits, ending
// in column 43, clear of it.
constexpr std::size_t kKindWordLimit = 20;
constexpr std::uint16_t kSemaphoreByte = 511;

// Tells whether the file in the borrowed slot was opened as a destination; the slot's handle alone
// cannot say that.
struct FormatsState {
  bool destination = false;
};

FormatsState& state() {
  static FormatsState s;
  return s;
}

// The format kinds in the order the list groups them; every kind above 5 comes last.
constexpr std::uint8_t kListOrder[] = {ap::kKindFileFormat, ap::kKindMenu, ap::kKindWindow, ap::kKindReport,
                                       ap::kKindSearch};

// Names with "#" anywhere in them are refused by rename and delete; duplicating and copying do not
// ask.
bool program_own_name(const std::string& name) { return name.find('#') != std::string::npos; }

// The order is fixed: the text is fetched first, the name goes in at its "$", and show_error(0)
// shows the prepared result.
void show_with_name(int text, const std::string& name) {
  sp::get_resource_text(text);
  sp::insert_at_dollar(name);
  sp::show_error(0);
}

// The directory's entries as stored, check words included, in directory (name) order.
struct StoredEntry {
  ListedFormat format;
  std::uint16_t check_word = 0;
};

// Reads the directory of whichever file format access stands on, so callers decide by
// OnDestination whose entries they get. Damaged entries do not lead outside the image: the loop
// stops where the image ends and text lengths are clipped to part 1. The block counts are not
// filled in here.
std::vector<StoredEntry> stored_entries() {
  std::vector<StoredEntry> out;
  const int slot = ap::load_format(ap::kDirectory);
  const ap::FormatSlotUse use(slot);
  const std::vector<std::uint8_t>& img = ap::format_image(slot);
  const ap::FormatHeader h = ap::FormatHeader::read(img);
  const int count = ap::get16(img, ap::kAppEntryCount);
  const std::uint64_t names_at = h.part_start(1);
  for (int i = 0; i < count; ++i) {
    const std::size_t e = h.part0_offset + ap::kEntrySize * static_cast<std::size_t>(i);
    if (e + ap::kEntrySize > img.size()) break;
    StoredEntry s;
    s.format.kind = img[e + ap::kEntKind];
    s.format.file_number = img[e + ap::kEntFileNumber];
    s.format.first_block = ap::get16(img, e + ap::kEntFirstBlock);
    s.check_word = ap::get16(img, e + ap::kEntStamp);
    const std::uint32_t off = ap::get32(img, e + ap::kEntNameOffset);
    // An offset outside part 1 leaves name and description empty, but the entry is still listed.
    if (off < h.part_size[1]) {
      const std::size_t at = static_cast<std::size_t>(names_at) + off;
      const std::size_t end = static_cast<std::size_t>(names_at) + h.part_size[1];
      // The first byte is the length and the text follows it. With `at` 100 and `end` 110, a
      // stated length of 20 is cut to 9.
      const std::size_t n = std::min<std::size_t>(img[at], end - at - 1);
      s.format.name.assign(reinterpret_cast<const char*>(img.data() + at + 1), n);
      const std::size_t d = at + 1 + n;
      if (d < end) {
        const std::size_t dn = std::min<std::size_t>(img[d], end - d - 1);
        s.format.description.assign(reinterpret_cast<const char*>(img.data() + d + 1), dn);
      }
    }
    if (s.format.name.size() > ap::kMaxNameLength) s.format.name.resize(ap::kMaxNameLength);
    // Protection is not a flag but a mismatch between the stored word and the stamp worked out for
    // the first block. protect_application_formats brings it about by storing 0.
    s.format.protected_format = s.check_word != ap::format_alteration_stamp(s.format.first_block);
    out.push_back(std::move(s));
  }
  return out;
}

// Looks the entry up by first block, which stays the same through a rename. A block that no entry
// names counts as not protected.
bool entry_protected(std::uint16_t first_block) {
  for (const StoredEntry& s : stored_entries())
    if (s.format.first_block == first_block) return s.format.protected_format;
  return false;
}

// Format access on the destination for the life of the object; back on the open file however
// the holder leaves.
class OnDestination {
 public:
  // Must not be nested: the destructor goes back to the open file whatever was selected before, so
  // an inner object would end the outer one's access too early.
  OnDestination() { ap::select_application_file(true); }
  ~OnDestination() { ap::select_application_file(false); }
  OnDestination(const OnDestination&) = delete;
  OnDestination& operator=(const OnDestination&) = delete;
};

// The destination's own application semaphore (byte 511 of its block 0), held while its
// formats are written: the semaphore of the open file guards only that file.
class DestinationSemaphore {
 public:
  DestinationSemaphore() {
    while (!sp::lock_block_byte(0, kDestinationSlot, kSemaphoreByte)) {
      // A false answer ends the waiting with held_ still false, so each user has to test held()
      // before it writes.
      if (!sp::wait_or_break()) return;
    }
    held_ = true;
  }
  ~DestinationSemaphore() {
    if (held_) sp::unlock_block_byte(0, kDestinationSlot, kSemaphoreByte);
  }
  DestinationSemaphore(const DestinationSemaphore&) = delete;
  DestinationSemaphore& operator=(const DestinationSemaphore&) = delete;
  bool held() const { return held_; }

 private:
  bool held_ = false;
};

// The whole stored image of a loaded format (header, fixed part and the four parts).
std::vector<std::uint8_t> whole_image(int slot) {
  const std::vector<std::uint8_t>& img = ap::format_image(slot);
  const ap::FormatHeader h = ap::FormatHeader::read(img);
  // Cut at the total the header states, or at the real size if the image is shorter, so the copy
  // does not read past its end.
  const auto total = static_cast<std::size_t>(std::min<std::uint64_t>(h.total(), img.size()));
  std::vector<std::uint8_t> out(img.begin(), img.begin() + static_cast<std::ptrdiff_t>(total));
  // The live object table is the part-2 copy; the image's part 2 may be older.
  const std::vector<std::uint8_t>& part2 = ap::format_part2_copy(slot);
  const auto at = static_cast<std::size_t>(h.part_start(2));
  // The copy is used only when its size agrees with the header; otherwise the image's own part 2
  // stays.
  if (!part2.empty() && part2.size() == h.part_size[2] && at + part2.size() <= out.size())
    std::copy(part2.begin(), part2.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
  return out;
}

// Fills the format at `first_block` of the current format access with `bytes` and saves it;
// 0 or the save's message. The chain's own length and last block stay its own.
int fill_and_save(std::uint16_t first_block, const std::vector<std::uint8_t>& bytes) {
  // The chain fields and the header are accessed below, so anything shorter than a header is
  // turned away first.
  if (bytes.size() < ap::kHeaderSize) return texts::kTextInvalidApplicationFormat;
  int result = 0;
  int slot = 0;
  {
    ap::FormatUse use(first_block);
    slot = use.slot();
    std::vector<std::uint8_t>& img = use.image();
    // Saved before the image is replaced. The incoming header describes the chain it came from: if
    // that had 7 blocks and the new one has 1, taking over the 7 would state blocks this chain
    // does not own.
    const std::uint16_t length = ap::get16(img, ap::kHdrChainLength);
    const std::uint16_t last = ap::get16(img, ap::kHdrLastBlock);
    img.assign(bytes.begin(), bytes.end());
    ap::put16(img, ap::kHdrChainLength, length);
    ap::put16(img, ap::kHdrLastBlock, last);
    const ap::FormatHeader h = ap::FormatHeader::read(img);
    // The part-2 copy is the live object table, as in whole_image, so it has to be replaced along
    // with the image or the old objects would remain in use.
    std::vector<std::uint8_t>& part2 = use.part2();
    const auto at = static_cast<std::size_t>(h.part_start(2));
    if (at + h.part_size[2] <= img.size())
      part2.assign(img.begin() + static_cast<std::ptrdiff_t>(at),
                   img.begin() + static_cast<std::ptrdiff_t>(at + h.part_size[2]));
    result = ap::save_format(slot);
  }
  // Dropped either way: after a failed save the cached bytes are not what the file holds.
  ap::discard_format(slot);
  return result;
}

// A kind in the range stands in the high byte of its tag, so 3 would give 768. Other kinds travel
// under the whole-format tag, and carried_format expects the same tag back when it reads.
std::uint16_t stream_tag(std::uint8_t kind) {
  return kind >= ap::kKindFileFormat && kind <= ap::kKindMenu ? static_cast<std::uint16_t>(kind * 256)
                                                               : exchange::kTagWholeFormat;
}

// The format written as the private stream and read back with its names resolved in the
// destination, all in memory: the user's clipboard is not touched. Empty when it did not come
// back whole; `failure` then holds the message to show.
std::vector<std::uint8_t> carried_format(const ListedFormat& format, int& failure) {
  failure = 0;
  const std::uint16_t tag = stream_tag(format.kind);
  std::vector<std::uint8_t> stream;
  {
    ap::FormatUse source(format.first_block);
    exchange::begin_clipboard_stream();
    exchange::write_cached_format(tag, source.slot());
    exchange::ClipboardStreamState& s = exchange::clipboard_stream_state();
    if (s.state == exchange::kStreamWriting && s.has_stream) {
      exchange::append_clipboard_item(exchange::kTagEnd, {});
      if (s.has_stream) stream.assign(s.stream.begin(), s.stream.begin() + s.position);
    }
    exchange::reset_clipboard_stream();
  }
  if (stream.empty()) {
    failure = texts::kTextInsufficientMemory;
    return {};
  }
  std::vector<std::uint8_t> out;
  {
    OnDestination on;
    if (exchange::load_clipboard_stream_bytes(stream)) {
      exchange::ClipboardReadResult result;
      // A different tag or a missing first result leaves `out` empty and ends in the message for
      // an incomplete copy.
      if (exchange::read_clipboard_stream(tag, result) == tag && result.has_first) out = std::move(result.first);
    }
    exchange::ClipboardReadResult none;
    // The closing read is made whether or not the stream could be loaded, and while access is
    // still on the destination.
    exchange::read_clipboard_stream(exchange::kReadClose, none);
  }
  // The header's total is compared with the bytes that really came back; a result that states more
  // than it holds is dropped.
  if (out.size() < ap::kHeaderSize || ap::FormatHeader::read(out).total() > out.size()) {
    failure = texts::kTextCopyNotWhole;
    out.clear();
  }
  return out;
}

// The destination's entry of `name` (kind 0 when there is none), read with format access on
// the destination.
ListedFormat destination_entry(const std::string& name) {
  OnDestination on;
  ListedFormat f;
  // The name has to match exactly, so a caller must pass it already cut to kMaxNameLength.
  for (const StoredEntry& s : stored_entries()) {
    if (s.format.name == name) {
      f = s.format;
      break;
    }
  }
  return f;
}

// Deletes in whichever file access stands on. False means only that the semaphore was not
// obtained; true says that the request was made.
bool delete_on_current_access(std::uint16_t first_block) {
  if (!ap::take_app_semaphore()) {
    sp::show_error(texts::kTextSemaphoreInterrupted);
    return false;
  }
  ap::DirectoryRequest request;
  request.first_block = first_block;
  ap::format_directory(ap::kDirDelete, request);
  ap::release_app_semaphore();
  return true;
}

// Adds `name` to the current format access with the source's description and kind; the new
// first block, or 0 with the message in `failure`.
std::uint16_t add_on_current_access(const ListedFormat& source, const std::string& name, int& failure) {
  if (!ap::take_app_semaphore()) {
    failure = texts::kTextSemaphoreInterrupted;
    return 0;
  }
  ap::DirectoryRequest request;
  request.name = name;
  request.description = source.description;
  request.kind = source.kind;
  request.file_number = source.file_number;
  ap::format_directory(ap::kDirAdd, request);
  ap::release_app_semaphore();
  if (request.first_block == 0) failure = request.file_number != 0 ? request.file_number : texts::kTextApplicationFileFull;
  return request.first_block;
}

// Compares device and inode, so a second path or a link to the open file is recognized too. False
// also covers the case in which the files could not be examined.
bool same_file(const std::string& name) {
  struct stat target {};
  struct stat open {};
  const int fd = platform::dos_host_fd(sp::slot_handle(sp::kApplicationSlot));
  if (fd < 0 || ::fstat(fd, &open) != 0) return false;
  // The name is looked up as the file layer opens it: a relative one in the current
  // directory the destination list moved to, not the process's own.
  const std::string host = platform::resolve_dos_path(name).host;
  if (!host.empty() && ::stat(host.c_str(), &target) == 0) return target.st_dev == open.st_dev && target.st_ino == open.st_ino;
  // When the name cannot be looked up on the host, the already opened destination is examined
  // instead; this helps the second call, made after the open.
  const int other = platform::dos_host_fd(sp::slot_handle(kDestinationSlot));
  return other >= 0 && ::fstat(other, &target) == 0 && target.st_dev == open.st_dev && target.st_ino == open.st_ino;
}

}  // namespace

// ---- The list ----

std::string format_kind_word(std::uint8_t kind) {
  // The words lie behind the list title at 20 plus the index: a menu uses title + 22, a table
  // title + 28, and a kind not named here title + 39.
  int index = 19;
  switch (kind) {
    case ap::kKindFileFormat: index = 1; break;
    case ap::kKindMenu: index = 2; break;
    case ap::kKindWindow: index = 3; break;
    case ap::kKindReport: index = 4; break;
    case ap::kKindSearch: index = 5; break;
    case ap::kKindTable: index = 8; break;
    default: break;
  }
  return sp::get_resource_text(texts::kTextAppFileListTitle + 20 + index);
}

// Takes the length from the chain's header without following the links. Answers 0 for block 0 and
// for a block that is not marked as the first of a chain, so an outdated number adds nothing to a
// total.
std::uint16_t format_block_count(std::uint16_t first_block) {
  if (first_block == 0) return 0;
  ap::Block b;
  ap::app_block_device().read_block(first_block, b);
  if ((b[ap::kFirstMarkOffset] & 1) == 0) return 0;
  return ap::get16(b, ap::kHdrChainLength);
}

std::vector<ListedFormat> list_application_formats() {
  const std::vector<StoredEntry> entries = stored_entries();
  std::vector<ListedFormat> out;
  // One pass over the same entries for each kind groups the list, and within a group the formats
  // stay in name order. Entries of kind 0 are left out.
  auto take = [&](auto wanted) {
    for (const StoredEntry& s : entries) {
      if (s.format.kind == 0 || !wanted(s.format.kind)) continue;
      ListedFormat f = s.format;
      f.blocks = format_block_count(f.first_block);
      out.push_back(std::move(f));
    }
  };
  for (const std::uint8_t kind : kListOrder) take([kind](std::uint8_t k) { return k == kind; });
  take([](std::uint8_t k) { return k > ap::kKindMenu; });
  return out;
}

std::string format_list_line(const ListedFormat& format) {
  std::string line(kLineLength, ' ');
  // Columns start at 1, and text that would pass the end of the line is cut off.
  auto place = [&line](std::size_t column, std::string_view text) {
    for (std::size_t i = 0; i < text.size() && column - 1 + i < line.size(); ++i) line[column - 1 + i] = text[i];
  };
  if (format.protected_format) place(kNameColumn - 1, "*");
  place(kNameColumn, format.name);
  std::string kind = format_kind_word(format.kind);
  if (kind.size() > kKindWordLimit) kind.resize(kKindWordLimit);
  place(kKindColumn, kind);
  const std::string count = std::to_string(format.blocks);
  // Right-aligned so that the last digit stands in column 43: "12" starts at 43 + 1 - 2 = 42.
  place(kBlocksColumn + 1 - count.size(), count);
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

// ---- Operations on the open file ----

bool rename_application_format(const ListedFormat& format, const std::string& wanted) {
  // Cut before any test, so the comparison and the search for duplicates see the name that will be
  // stored.
  const std::string name = wanted.substr(0, ap::kMaxNameLength);
  if (name.empty()) {
    sp::beep();
    return false;
  }
  if (program_own_name(format.name)) {
    show_with_name(texts::kTextFormatCannotBeRenamed, format.name);
    return false;
  }
  if (entry_protected(format.first_block)) {
    show_with_name(texts::kTextFormatIsProtected, format.name);
    return false;
  }
  const ap::DirectoryRequest current = ap::find_format_by_block(format.first_block);
  // A format that is gone gives false; one that already bears the name gives true without touching
  // the directory.
  if (current.kind == 0 || current.name == name) return current.kind != 0;
  if (ap::find_format_by_name(name).first_block != 0) {
    sp::show_error(texts::kTextNameAlreadyInUse);
    return false;
  }
  if (!ap::take_app_semaphore()) {
    sp::show_error(texts::kTextSemaphoreInterrupted);
    return false;
  }
  ap::DirectoryRequest request;
  request.name = name;
  // The description comes from the directory, not from the caller's list, and is handed over with
  // the new name.
  request.description = current.description;
  request.first_block = format.first_block;
  ap::format_directory(ap::kDirRename, request);
  ap::release_app_semaphore();
  return true;
}

int delete_application_formats(const std::vector<ListedFormat>& formats) {
  sp::get_resource_text(texts::kTextAppFileDeleteAsk);
  sp::insert_at_dollar(std::to_string(formats.size()));
  if (!sp::ask_yes_no(0, false)) return 0;
  shell::open_working_message(shell::WorkingSize::large, shell::WorkingPlace::above_main_bottom,
                              shell::CancelButton::no, shell::RecordCount::yes, 0, 0,
                              texts::kTextAppFileDeleting);
  int deleted = 0;
  // A format that is refused is skipped with its message and the rest go on; a semaphore not
  // obtained ends the whole run. The answer counts only the formats that passed each test and were
  // handed to the directory for deletion.
  for (const ListedFormat& f : formats) {
    shell::check_interruption(1);
    shell::show_working_count(1);
    if (program_own_name(f.name)) {
      show_with_name(texts::kTextFormatCannotBeDeleted, f.name);
      continue;
    }
    if (entry_protected(f.first_block)) {
      show_with_name(texts::kTextFormatIsProtected, f.name);
      continue;
    }
    if (const int refusal = shell::format_deletion_refusal(f.kind, f.first_block); refusal != 0) {
      sp::show_error(refusal);
      continue;
    }
    if (!delete_on_current_access(f.first_block)) break;
    // The shell is told only after the delete was requested, so a refused format stays known to
    // it.
    shell::forget_format(f.first_block);
    ++deleted;
  }
  sp::flush_all_blocks();
  shell::close_working_message();
  return deleted;
}

bool protect_application_formats(const std::vector<ListedFormat>& formats) {
  sp::get_resource_text(texts::kTextAppFileProtectAsk);
  sp::insert_at_dollar(std::to_string(formats.size()));
  if (!sp::ask_yes_no(0, false)) return false;
  sp::set_cursor_kind(sp::kCursorWait);
  // Held from before the directory is loaded until it is saved, so no other holder's change can
  // fall in between and be overwritten by this older image.
  if (!ap::take_app_semaphore()) {
    sp::set_cursor_kind(sp::kCursorIdle);
    sp::show_error(texts::kTextSemaphoreInterrupted);
    return false;
  }
  int result = 0;
  {
    const int slot = ap::load_format(ap::kDirectory);
    const ap::FormatSlotUse use(slot);
    std::vector<std::uint8_t>& img = ap::format_image(slot);
    const ap::FormatHeader h = ap::FormatHeader::read(img);
    const int count = ap::get16(img, ap::kAppEntryCount);
    for (const ListedFormat& f : formats) {
      for (int i = 0; i < count; ++i) {
        const std::size_t e = h.part0_offset + ap::kEntrySize * static_cast<std::size_t>(i);
        // Entries are matched by first block; a format no longer in the directory is passed over
        // without a message.
        if (ap::get16(img, e + ap::kEntFirstBlock) != f.first_block) continue;
        ap::put16(img, e + ap::kEntStamp, 0);
        break;
      }
    }
    // One save covers all the chosen formats, so its result speaks for all of them together.
    result = ap::save_format(slot);
  }
  ap::release_app_semaphore();
  sp::set_cursor_kind(sp::kCursorIdle);
  if (result != 0) sp::show_error(result);
  return result == 0;
}

bool duplicate_application_format(const ListedFormat& format, const std::string& wanted) {
  const std::string name = wanted.substr(0, ap::kMaxNameLength);
  if (name.empty()) {
    sp::beep();
    return false;
  }
  if (entry_protected(format.first_block)) {
    sp::show_error(texts::kTextProtectedFormatsLeftOut);
    return false;
  }
  if (ap::find_format_by_name(name).first_block != 0) {
    sp::show_error(texts::kTextNameAlreadyInUse);
    return false;
  }
  // The bytes are copied out and the source released before the new entry is made. Within one file
  // the image can be taken as it is, without the stream that carried_format needs for another
  // file.
  std::vector<std::uint8_t> bytes;
  {
    ap::FormatUse source(format.first_block);
    bytes = whole_image(source.slot());
  }
  int failure = 0;
  const std::uint16_t block = add_on_current_access(format, name, failure);
  if (block == 0) {
    sp::show_error(failure);
    return false;
  }
  if (const int result = fill_and_save(block, bytes); result != 0) {
    // Takes away the entry just made, so a failed save does not leave a name with no contents
    // behind.
    delete_on_current_access(block);
    sp::show_error(result);
    return false;
  }
  return true;
}

// ---- The destination ----

bool destination_open() { return state().destination && sp::slot_handle(kDestinationSlot) > 0; }

// Access returns to the open file before the slot is closed, so format access is not left on a
// closed file. open_destination_application calls this first each time, so it must also work when
// no destination is open.
void close_destination_application() {
  if (ap::application_open()) ap::select_application_file(false);
  sp::close_file_slot(kDestinationSlot);
  state().destination = false;
}

bool open_destination_application(const std::string& name) {
  close_destination_application();
  if (name.empty()) {
    sp::beep();
    return false;
  }
  // Tested before the open so that the current file is not opened a second time, and again
  // afterwards for names that could be resolved only through the open handle.
  if (same_file(name)) {
    sp::show_error(texts::kTextUseDuplicateForCurrent);
    return false;
  }
  if (!sp::open_file_slot(kDestinationSlot, name, sp::SlotOpen::kExisting, sp::DosAccess::kReadWrite)) return false;
  if (same_file(name)) {
    close_destination_application();
    sp::show_error(texts::kTextUseDuplicateForCurrent);
    return false;
  }
  ap::Block b;
  // Read raw, since format access still stands on the open file. Block 0 must carry the current
  // level and the directory kind before the file is used as an application.
  if (sp::read_raw_block(sp::slot_handle(kDestinationSlot), sp::BlockSpan(b), 0) != 0 || b[0] != ap::kCurrentLevel ||
      b[1] != ap::kKindDirectory) {
    close_destination_application();
    sp::show_error(texts::kTextInvalidApplicationFormat);
    return false;
  }
  state().destination = true;
  std::string display;
  sp::file_name_part(name, ap::kMaxNameLength * 2, display);
  bool allowed = true;
  {
    OnDestination on;
    const int slot = ap::load_format(ap::kSettingsFirstBlock);
    // A copy, not a reference, because the slot is discarded before the bytes are looked at.
    const std::vector<std::uint8_t> image = ap::format_image(slot);
    ap::discard_format(slot);
    if (image.size() > ap::kSetRuntime && image[ap::kSetRuntime] != 0) {
      show_with_name(texts::kTextDestinationLocked, display);
      allowed = false;
    } else {
      allowed = ask_master_password(display);
    }
  }
  // Closed only after the block above has ended and access is back on the open file.
  if (!allowed) close_destination_application();
  return allowed;
}

// Kind 0 stands both for no destination and for no such name; callers that must tell them apart
// ask destination_open first.
ListedFormat destination_format(const std::string& name) {
  if (!destination_open()) return {};
  return destination_entry(name);
}

bool delete_destination_format(const std::string& name) {
  // Looked up before OnDestination is created below, since the lookup switches access itself and
  // would switch it back. No entry of that name counts as success.
  const ListedFormat existing = destination_format(name);
  if (existing.kind == 0) return true;
  if (existing.protected_format) {
    show_with_name(texts::kTextFormatIsProtected, name);
    return false;
  }
  DestinationSemaphore semaphore;
  if (!semaphore.held()) {
    sp::show_error(texts::kTextSemaphoreInterrupted);
    return false;
  }
  OnDestination on;
  return delete_on_current_access(existing.first_block);
}

bool copy_format_to_destination(const ListedFormat& format, const std::string& wanted) {
  const std::string name = wanted.substr(0, ap::kMaxNameLength);
  if (!destination_open()) return false;
  if (entry_protected(format.first_block)) {
    sp::show_error(texts::kTextProtectedFormatsLeftOut);
    return false;
  }
  if (destination_format(name).kind != 0) {
    sp::show_error(texts::kTextNameAlreadyInUse);
    return false;
  }
  int failure = 0;
  // Carried over before the semaphore is taken, so other users of the destination wait only while
  // it is being written.
  const std::vector<std::uint8_t> bytes = carried_format(format, failure);
  if (bytes.empty()) {
    show_with_name(failure, format.name);
    return false;
  }
  DestinationSemaphore semaphore;
  if (!semaphore.held()) {
    sp::show_error(texts::kTextSemaphoreInterrupted);
    return false;
  }
  OnDestination on;
  const std::uint16_t block = add_on_current_access(format, name, failure);
  if (block == 0) {
    sp::show_error(failure);
    return false;
  }
  if (const int result = fill_and_save(block, bytes); result != 0) {
    // The entry made for the copy goes again: no empty format is left behind.
    delete_on_current_access(block);
    sp::show_error(result);
    return false;
  }
  return true;
}

int copy_formats_overwriting(const std::vector<ListedFormat>& formats) {
  if (!destination_open()) return 0;
  shell::open_working_message(shell::WorkingSize::large, shell::WorkingPlace::above_main_bottom,
                              shell::CancelButton::yes, shell::RecordCount::yes, 0, 0, texts::kTextCopyingFormats);
  int copied = 0;
  for (const ListedFormat& f : formats) {
    if (shell::check_interruption(1)) break;
    shell::show_working_count(1);
    if (entry_protected(f.first_block)) {
      sp::show_error(texts::kTextProtectedFormatsLeftOut);
      continue;
    }
    // Three cases follow. A free name gets a new entry; the same kind is overwritten in place;
    // another kind is deleted after a question and then copied as new.
    const ListedFormat existing = destination_format(f.name);
    if (existing.kind != 0 && existing.protected_format) {
      show_with_name(texts::kTextFormatIsProtected, f.name);
      continue;
    }
    if (existing.kind != 0 && existing.kind != f.kind) {
      // Another kind of format of that name goes only when the user agrees.
      sp::get_resource_text(texts::kTextFormatNameInUseDelete);
      if (!sp::ask_yes_no(0, false)) continue;
      if (!delete_destination_format(f.name)) continue;
    }
    // Asked again because the deletion above may have freed the name. copy_format_to_destination
    // takes the semaphore itself, so this path must not hold it yet.
    if (destination_format(f.name).kind == 0) {
      if (copy_format_to_destination(f, f.name)) ++copied;
      continue;
    }
    int failure = 0;
    const std::vector<std::uint8_t> bytes = carried_format(f, failure);
    if (bytes.empty()) {
      show_with_name(failure, f.name);
      continue;
    }
    // Made anew for each format, so the semaphore is let go and access returns to the open file
    // before the next round reads its source.
    DestinationSemaphore semaphore;
    if (!semaphore.held()) {
      sp::show_error(texts::kTextSemaphoreInterrupted);
      break;
    }
    OnDestination on;
    // Over the same-named format of the same kind: its entry and first block stay. A save
    // that fails writes nothing, so the old content stays too.
    if (const int result = fill_and_save(existing.first_block, bytes); result != 0) {
      sp::show_error(result);
      continue;
    }
    ++copied;
  }
  shell::close_working_message();
  return copied;
}

// Only forgets the flag; the file slot is not closed here.
void reset_app_file_formats_state() { state() = FormatsState{}; }

}  // namespace z5::tools
