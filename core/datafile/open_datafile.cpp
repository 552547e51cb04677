#include "core/datafile/open_datafile.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/appfile/application.h"
#include "core/appfile/format_cache.h"
#include "core/datafile/btree.h"
#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/datafile_semaphore.h"
#include "core/datafile/file_header.h"
#include "core/datafile/free_blocks.h"
#include "core/datafile/header_block.h"
#include "core/datafile/record_buffer.h"
#include "core/datafile/record_locks.h"
#include "core/datafile/state.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "core/support/upcalls.h"
#include "resources/text_names.h"

namespace z5::datafile {
namespace {

namespace ap = z5::appfile;


// Where the application file remembers the data file last opened with it: a length-prefixed
// text of up to 80 characters in the header area of its FormatDirectory.
constexpr std::size_t kAppDataFileName = 46;
constexpr std::size_t kMaxRememberedName = 80;

constexpr std::size_t kDirectoryNamesPerBlock = 30;

using Block = std::array<std::uint8_t, support::kBlockSize>;

struct OpenDataFileState {
  int workstation = 0;   // this workstation's lock byte, 0 = not joined
  int gate_holds = 0;    // holds of the join gate by "Test for only one user"
  bool untranslated_option = false;  // "/A"
  bool own_map = false;  // the open data file keeps its full map (state 2, mapping on)
};

OpenDataFileState& state() {
  static OpenDataFileState s;
  return s;
}

// ---- Blocks as copies ----

// A block reached through a pointer read from the data file must have been handed out.
void require_handed_out(const DataLocation& at) {
  if (!is_handed_out_block(data_file_header(), DataLocation{0, at.segment, at.block})) {
    support::fatal_error(texts::kTextBadHeaderBlock);
  }
}

Block read_block_copy(const DataLocation& at) {
  int buffer = 0;
  const auto b = support::get_block(at.segment, static_cast<std::int32_t>(at.block), buffer);
  Block out{};
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

void write_block_copy(const DataLocation& at, const Block& image) {
  int buffer = 0;
  auto b = support::get_block(at.segment, static_cast<std::int32_t>(at.block), buffer);
  std::copy(image.begin(), image.end(), b.begin());
  support::write_back_block(buffer);
}

Block checked_system_block(const DataLocation& at, std::uint8_t kind) {
  require_handed_out(at);
  Block b = read_block_copy(at);
  if (b[kOwnerByte] != kOwnerSystem || b[kKindByte] != kind) support::fatal_error(texts::kTextBadHeaderBlock);
  return b;
}

// ---- The WorkstationBlock, directly in its segment file ----

DataLocation workstation_byte(int offset) {
  DataLocation at = data_file_header().workstation_block;
  at.offset = static_cast<std::uint16_t>(offset);
  return at;
}

std::int32_t byte_position(const DataLocation& at) {
  return static_cast<std::int32_t>(at.block * support::kBlockSize + at.offset);
}

int read_direct(const DataLocation& at, std::span<std::uint8_t> out) {
  const support::DosHandle handle = support::slot_handle(at.segment);
  if (handle <= 0 || support::seek_dos_file(handle, byte_position(at)) != 0) return -1;
  return support::read_file(handle, out);
}

int write_direct(const DataLocation& at, std::span<const std::uint8_t> data) {
  const support::DosHandle handle = support::slot_handle(at.segment);
  if (handle <= 0 || support::seek_dos_file(handle, byte_position(at)) != 0) return -1;
  return support::write_file(handle, data);
}

// Locks the join gate, waiting in rounds with the "LOCK" cursor; false when the user broke in.
bool lock_join_gate_waiting() {
  const DataLocation gate = workstation_byte(kWsJoinGate);
  support::set_cursor_kind(support::kCursorSave);
  bool first_failure = true;
  bool locked = false;
  for (;;) {
    if (lock_block_bytes(gate, 1)) {
      locked = true;
      break;
    }
    if (first_failure) {
      support::set_cursor_kind(support::kCursorLock);
      first_failure = false;
    }
    if (!support::wait_or_break()) break;
  }
  support::set_cursor_kind(support::kCursorRestore);
  return locked;
}

// The count at bytes 454-455; false on a read error.
bool read_count(std::uint16_t& count) {
  std::array<std::uint8_t, 2> b{};
  if (read_direct(workstation_byte(kWsCount), b) != 0) return false;
  count = get_be16(b, 0);
  return true;
}

bool write_count(std::uint16_t count) {
  std::array<std::uint8_t, 2> b{};
  put_be16(b, 0, count);
  return write_direct(workstation_byte(kWsCount), b) == 0;
}

// Makes the WorkstationBlock of a data file that has none; false after message 1009.
bool make_workstation_block() {
  DataLocation at;
  if (!allocate_data_block(at)) {
    support::show_error(texts::kTextDataFilesFull);
    return false;
  }
  Block b{};
  b[kOwnerByte] = kOwnerSystem;
  b[kKindByte] = kKindWorkstation;
  int buffer = 0;
  auto cached = support::get_block(at.segment, static_cast<std::int32_t>(at.block), buffer);
  std::copy(b.begin(), b.end(), cached.begin());
  // Written and forgotten at once: from now on its bytes are read and written only directly,
  // and a cached copy must never be written over what other workstations store there.
  support::write_back_block(buffer);
  support::forget_block(buffer);
  data_file_header().workstation_block = at;
  write_data_file_header();
  return true;
}

// Leaving: the count goes down by one under the join gate and the lock byte is given up.
void leave_as_workstation() {
  OpenDataFileState& s = state();
  if (!support::dos_multi_user_mode() || s.workstation == 0 || data_file_header().workstation_block.empty()) return;
  bool gate = s.gate_holds > 0;
  if (!gate) {
    gate = lock_join_gate_waiting();
    if (!gate) support::show_error(texts::kTextSemaphoreInterrupted);
  }
  if (!gate) return;  // the lock byte goes with the closing of the segment file
  std::uint16_t count = 0;
  if (read_count(count) && count != 0) write_count(static_cast<std::uint16_t>(count - 1));
  unlock_block_bytes(workstation_byte(s.workstation), 1);
  unlock_block_bytes(workstation_byte(kWsJoinGate), 1);
}

// ---- Remembering the data file in the application file ----

void remember_data_file_name() {
  // The file table comes from the application: without file formats no application is current.
  if (highest_file_number() == 0) return;
  if (!ap::take_app_semaphore()) return;
  const std::string& name = support::file_slot(support::kFirstSegmentSlot).name;
  if (name.size() <= kMaxRememberedName) {
    ap::FormatUse use(ap::kDirectory);
    auto& image = use.image();
    if (image.size() >= kAppDataFileName + 1 + kMaxRememberedName) {
      auto at = image.begin() + static_cast<std::ptrdiff_t>(kAppDataFileName);
      std::fill_n(at, 1 + kMaxRememberedName, std::uint8_t{0});
      *at = static_cast<std::uint8_t>(name.size());
      std::copy(name.begin(), name.end(), at + 1);
      ap::save_format(use.slot());
    }
  }
  ap::release_app_semaphore();
}

// ---- The character map kept with the data file ----

// Settles the character map the data file's texts are stored through (`map`) and the
// national order its keys are ranked by (`list`): read from the file's own map block, or, for
// a file that has none yet, made and stored; it runs once the file is joined and before the
// directory's names are bound to the file formats, which are compared through this map.
// Returns whether mapping is off.
bool settle_char_map(bool high_byte_first, bool from_marlun, ap::CharacterMap& map, ap::NationalOrder& list) {
  OpenDataFileState& s = state();
  ap::CharMapState& cs = ap::charmap_state();
  // When no block can be had, the tables and the form stay as they are.
  map = cs.current_map;
  list = cs.current_order;
  bool mapping_off = cs.data_mapping_off;
  s.own_map = false;

  const DataLocation at = read_char_map_pointer();
  if (at.empty()) {
    DataLocation made;
    if (!allocate_data_block(made)) return mapping_off;
    mapping_off = s.untranslated_option || from_marlun;
    Block b{};
    b[kOwnerByte] = kOwnerSystem;
    b[kKindByte] = kKindCharMap;
    ap::NationalOrder order{};
    map = ap::identity_char_map();
    ap::build_national_order(mapping_off ? ap::MapSource::kIdentity : ap::MapSource::kSettings, order, map,
                             ap::OrderInstall::kBuildOnly);
    std::copy(order.begin(), order.end(), b.begin() + kCmOrder);
    list = order;
    b[kCmState] = kCmStateSet;
    b[kCmLinkLastByte] = 0;
    if (!mapping_off) ensure_char_map_block(b, map);
    write_block_copy(made, b);
    store_char_map_pointer(made);
    s.own_map = !mapping_off && b[kCmState] == kCmStateFullMap;
  } else {
    Block b = checked_system_block(at, kKindCharMap);
    std::copy_n(b.begin() + kCmOrder, list.size(), list.begin());
    const std::uint8_t st = b[kCmState];
    const bool link_bytes_clear = b[kCmLink] == 0 && b[kCmLinkLastByte] == 0;
    if ((st == kCmStateSet || (st == kCmStateNew && link_bytes_clear)) && !high_byte_first) {
      mapping_off = true;
      if (st == kCmStateNew) {
        b[kCmState] = kCmStateSet;
        b[kCmLinkLastByte] = 0;
        write_block_copy(at, b);
      }
    } else {
      mapping_off = false;
      if (st == kCmStateFullMap) {
        if (cs.app_uses_own_mac_map) {
          // The application's own map is in force; the stored one is left as it is.
          map = ap::map_in_force();
        } else {
          const Block second = checked_system_block(load_data_pointer(b, kCmLink), kKindCharMap);
          std::copy_n(second.begin(), map.size(), map.begin());
        }
      } else {
        map = ap::identity_char_map();
        if (link_bytes_clear && high_byte_first) {
          ap::build_char_mapping(map);
        } else {
          std::copy_n(b.begin() + kCmOldHighMap, 128, map.begin() + 128);
        }
        b[kCmState] = kCmStateSet;
        b[kCmLinkLastByte] = 0;
        ensure_char_map_block(b, map);
        write_block_copy(at, b);
        if (cs.app_uses_own_mac_map) map = ap::map_in_force();
      }
      s.own_map = b[kCmState] == kCmStateFullMap;
    }
  }
  if (!mapping_off) {
    for (std::uint8_t& c : list) c = map[c];
  }
  return mapping_off;
}

// Every file format is unbound and loses its current record and its control block: a
// position, an index root or a connected slot kept from one data file would address blocks of
// the next one. Control blocks made while no data file was open go too, since their
// connections name no slot.
void forget_data_file_bindings() {
  for (int f = 1; f <= kMaxFileNumber; ++f) {
    FileEntry& e = file_entry(f);
    e.data_file_slot = 0;
    e.header = DataLocation{};
    e.current = DataLocation{};
    e.locked = DataLocation{};
    e.layout = RecordLayout::chunked;
    e.sequence = 0;
    e.has_record = false;
    e.changed = false;
    e.settled = true;
  }
  drop_all_control_blocks();
  clear_connection_table();
  reset_index_path();
  DataFileState& ds = datafile_state();
  ds.header = DataFileHeader{};
  ds.header_buffer = 0;
  ds.header_changed = false;
}

}  // namespace

// ---- Byte locks ----

bool lock_block_bytes(const DataLocation& at, int count) {
  const support::DosHandle handle = support::slot_handle(at.segment);
  return handle > 0 && count > 0 && support::lock_region(true, handle, byte_position(at), count) == 0;
}

void unlock_block_bytes(const DataLocation& at, int count) {
  const support::DosHandle handle = support::slot_handle(at.segment);
  if (handle > 0 && count > 0) support::lock_region(false, handle, byte_position(at), count);
}

// ---- Workstations ----

bool join_as_workstation() {
  OpenDataFileState& s = state();
  if (data_file_header().workstation_block.empty() && !make_workstation_block()) return false;
  if (!lock_join_gate_waiting()) {
    support::show_error(texts::kTextSemaphoreInterrupted);
    return false;
  }
  int got = 0;
  for (int n = 1; n <= kWorkstationSlots && got == 0; ++n) {
    if (lock_block_bytes(workstation_byte(n), 1)) got = n;
  }
  bool ok = got != 0;
  if (!ok) support::show_error(texts::kTextTooManyWorkstations);
  if (ok && got == 1 && lock_block_bytes(workstation_byte(2), kWorkstationSlots - 1)) {
    // Alone: whatever a workstation that ended without leaving left behind is cleared.
    const std::array<std::uint8_t, kWsSharedAreaSize> zeros{};
    if (write_direct(workstation_byte(kWsSharedArea), zeros) != 0) {
      support::show_error(texts::kTextWriteFailed);
      ok = false;
    }
    unlock_block_bytes(workstation_byte(2), kWorkstationSlots - 1);
  }
  if (ok) {
    std::uint16_t count = 0;
    if (!read_count(count)) {
      support::show_error(texts::kTextReadFailed);
      ok = false;
    } else if (!write_count(static_cast<std::uint16_t>(count + 1))) {
      support::show_error(texts::kTextWriteFailed);
      ok = false;
    }
  }
  if (!ok && got != 0) unlock_block_bytes(workstation_byte(got), 1);
  s.workstation = ok ? got : 0;
  unlock_block_bytes(workstation_byte(kWsJoinGate), 1);
  return ok;
}

int workstation_number() { return state().workstation; }

int stored_workstation_count() {
  if (data_file_header().workstation_block.empty()) return -1;
  std::uint16_t count = 0;
  return read_count(count) ? count : -1;
}

bool test_only_one_user() {
  OpenDataFileState& s = state();
  if (!support::dos_multi_user_mode() || !data_files_open()) return true;
  if (s.gate_holds == 0) {
    if (data_file_header().workstation_block.empty()) return true;
    const DataLocation gate = workstation_byte(kWsJoinGate);
    if (!lock_block_bytes(gate, 1)) return false;
    for (int n = 1; n <= kWorkstationSlots; ++n) {
      if (n == s.workstation) continue;
      const DataLocation other = workstation_byte(n);
      if (!lock_block_bytes(other, 1)) {
        unlock_block_bytes(gate, 1);
        return false;
      }
      unlock_block_bytes(other, 1);
    }
  }
  ++s.gate_holds;
  return true;
}

void end_only_one_user_hold() {
  OpenDataFileState& s = state();
  if (s.gate_holds <= 0) return;
  --s.gate_holds;
  if (s.gate_holds == 0 && support::dos_multi_user_mode() && !data_file_header().workstation_block.empty()) {
    unlock_block_bytes(workstation_byte(kWsJoinGate), 1);
  }
}

int join_gate_holds() { return state().gate_holds; }

// ---- Character map ----

void ensure_char_map_block(BlockImage block, const ap::CharacterMap& map) {
  DataLocation second = load_data_pointer(block, kCmLink);
  Block b{};
  if (!second.empty()) {
    b = checked_system_block(second, kKindCharMap);
  } else {
    if (!allocate_data_block(second)) {
      block[kCmState] = kCmStateSet;
      block[kCmLinkLastByte] = 0;
      return;
    }
    b[kOwnerByte] = kOwnerSystem;
    b[kKindByte] = kKindCharMap;
    store_data_pointer(block, kCmLink, second);
  }
  std::copy(map.begin(), map.end(), b.begin());
  write_block_copy(second, b);
  block[kCmState] = kCmStateFullMap;
}

void set_untranslated_data_option(bool on) { state().untranslated_option = on; }
bool untranslated_data_option() { return state().untranslated_option; }
bool data_file_has_own_map() { return data_files_open() && state().own_map; }

// ---- The directory and the binding ----

void translate_directory_names(bool high_byte_first) {
  const DataLocation first = data_file_header().directory;
  if (first.empty()) support::fatal_error(texts::kTextBadHeaderBlock);
  Block head = checked_system_block(first, kKindDirectory);
  if (head[kDirTranslated] == 1) return;
  head[kDirTranslated] = 1;
  // With mapping off the names already are as the file formats show them.
  const bool translate = !high_byte_first && !ap::charmap_state().data_mapping_off;
  if (translate) {
    const ap::CharacterMap& map = ap::map_in_force();
    auto translate_names = [&](Block& b) {
      for (std::size_t n = 0; n < kDirectoryNamesPerBlock; ++n) {
        const std::size_t at = kDirectoryNameSize * n;
        const std::size_t length = std::min<std::size_t>(b[at], kDirectoryNameSize - 1);
        for (std::size_t k = 1; k <= length; ++k) b[at + k] = map[b[at + k]];
      }
    };
    translate_names(head);
    const DataLocation second = load_data_pointer(head, kLinkOffset);
    if (!second.empty()) {
      Block tail = checked_system_block(second, kKindDirectory);
      translate_names(tail);
      write_block_copy(second, tail);
    }
  }
  write_block_copy(first, head);
}

void bind_data_file_formats() {
  for (int f = 1; f <= kMaxFileNumber; ++f) {
    const FileEntry& e = file_entry(f);
    if (e.format_block != 0 && e.mode <= kModeReadOnly) settle_current_record(f);
  }
  read_data_file_header(true);
  const auto names = load_directory_names();
  const bool mapping_off = ap::charmap_state().data_mapping_off;
  for (int n = 1; n <= kFileSlotCount; ++n) {
    const std::string& stored = names[static_cast<std::size_t>(n - 1)];
    if (stored.empty()) continue;
    const std::string name = ap::shown_text(stored, ap::map_in_force(), mapping_off);
    for (int f = 1; f <= kMaxFileNumber; ++f) {
      FileEntry& e = file_entry(f);
      if (e.format_block == 0 || e.data_file_slot != 0 || e.name != name) continue;
      e.data_file_slot = static_cast<std::uint8_t>(n);
      e.header = read_file_header_pointer(n);
      e.layout = static_cast<RecordLayout>(e.header.offset & 1);
      break;
    }
  }
  if (main_file() != 0) {
    const bool was_open = data_files_open();
    set_data_files_open(true);
    set_main_file(main_file());
    set_data_files_open(was_open);
  }
}

namespace {

// A name of the directory that no file format took, while a file format that keeps its records
// in the data file found none: most likely that format's own name, damaged (one byte is
// enough). Such a format would be given a new, empty file, and the records stored under the
// old name could no longer be reached, so the opening asks first. A file format new to the
// application with nothing stored yet, or a name of another application's file, asks
// nothing on its own. Empty when there is no such name.
std::string unclaimed_directory_name() {
  std::array<bool, kFileSlotCount + 1> claimed{};
  bool unbound = false;
  for (int f = 1; f <= kMaxFileNumber; ++f) {
    const FileEntry& e = file_entry(f);
    if (e.format_block == 0) continue;
    if (e.data_file_slot != 0) claimed[e.data_file_slot] = true;
    else if (e.mode <= kModeReadOnly) unbound = true;
  }
  if (!unbound) return {};
  const auto names = load_directory_names();
  for (int n = 1; n <= kFileSlotCount; ++n) {
    const std::string& stored = names[static_cast<std::size_t>(n - 1)];
    if (!stored.empty() && !claimed[static_cast<std::size_t>(n)])
      return ap::shown_text(stored, ap::map_in_force(), ap::charmap_state().data_mapping_off);
  }
  return {};
}

}  // namespace

// ---- Opening and closing ----

std::string bare_data_file_name() {
  std::string bare;
  support::file_name_part(support::file_slot(support::kFirstSegmentSlot).name, 255, bare);
  return bare;
}

bool open_data_files() {
  // Nothing of an earlier data file may steer this one: in particular the semaphore must not
  // queue on the gate byte of a WorkstationBlock that belongs to another file.
  forget_data_file_bindings();
  support::detach_data_journal();
  // With its bindings gone no data file counts as open until this one is; taking the semaphore
  // must not read a header not yet checked, nor a header image look up slots meanwhile.
  set_data_files_open(false);
  state().workstation = 0;
  state().gate_holds = 0;
  if (!acquire_data_semaphore(SemaphoreTry::kUntilHad)) {
    support::show_error(texts::kTextSemaphoreInterrupted);
    return false;
  }
  auto fail = [] {
    release_data_semaphore(false);
    return false;
  };
  const std::string bare = bare_data_file_name();

  bool from_marlun = false;
  {
    const Block b0 = read_block_copy(DataLocation{0, support::kFirstSegmentSlot, 0});
    const std::uint8_t signature = b0[kHeaderSignature];
    if (signature != kSignatureCurrent) {
      bool converted = false;
      if (signature == kSignatureMarlun) {
        converted = from_marlun = convert_marlun_data_file(bare);
      } else if (signature == 0 && b0[kHeaderPointerByteOrder] == 1) {
        converted = convert_version3_data_file(bare);
      } else {
        refuse_old_mac_data_file();
      }
      if (!converted) return fail();
    }
  }
  const Block b0 = read_block_copy(DataLocation{0, support::kFirstSegmentSlot, 0});
  if (b0[kHeaderSignature] != kSignatureCurrent) {
    refuse_old_mac_data_file();
    return fail();
  }
  const bool high_byte_first = b0[kHeaderPointerByteOrder] != 0;

  if (!open_other_segments(bare)) return fail();
  // A change a crash stopped half way is undone before anything of the file is believed.
  support::attach_data_journal(support::file_slot(support::kFirstSegmentSlot).name);
  if (const int refused = support::recover_data_journal(); refused != 0) {
    support::show_error(refused);
    support::detach_data_journal();
    return fail();
  }
  remember_data_file_name();
  read_data_file_header(true);
  if (support::dos_multi_user_mode() && !join_as_workstation()) return fail();

  ap::CharacterMap map{};
  ap::NationalOrder list{};
  const bool mapping_off = settle_char_map(high_byte_first, from_marlun, map, list);
  ap::set_data_mapping_off(mapping_off);
  std::string unclaimed;
  {
    std::optional<ap::MapInForce> in_force;
    if (!mapping_off) in_force.emplace(map);
    translate_directory_names(high_byte_first);
    bind_data_file_formats();
    unclaimed = unclaimed_directory_name();
  }
  if (!unclaimed.empty()) {
    support::get_resource_text(texts::kTextUnclaimedFileName);
    support::insert_at_dollar(unclaimed);
    if (!support::ask_yes_no(0, false)) {
      forget_data_file_bindings();
      return fail();
    }
  }
  ap::recode_memory_values(list, map, false);
  release_data_semaphore(false);
  set_data_files_open(true);
  return true;
}

void close_data_files() {
  ap::application_languages().release_record_semaphores();
  for (int f = 1; f <= kMaxFileNumber; ++f) {
    if (!file_entry(f).locked.empty()) unlock_file_record(f);
  }
  release_data_semaphore(true);
  leave_as_workstation();

  OpenDataFileState& s = state();
  s.workstation = 0;
  s.gate_holds = 0;
  s.own_map = false;
  set_data_files_open(false);
  support::forget_data_blocks();
  support::detach_data_journal();
  for (int slot = support::kFirstSegmentSlot; slot <= support::kLastSegmentSlot; ++slot) support::close_file_slot(slot);
  forget_data_file_bindings();
}

namespace {

// The open data files as the application's opening and closing reach them.
class OpenDataFiles final : public ap::ApplicationDataFiles {
 public:
  void close_data_files() override { datafile::close_data_files(); }
  bool data_file_has_mac_map() override { return data_file_has_own_map(); }
};

}  // namespace

void install_data_file_opening() {
  static OpenDataFiles files;
  ap::application_data_files.install(&files);
}

void reset_open_datafile_state() { state() = OpenDataFileState{}; }

}  // namespace z5::datafile
