/*
 * Wraps the platform's DOS-style file calls for the rest of the program and keeps the table of
 * file slots, full file names and saved environment texts. One static state holds all of it,
 * including a single last result: a call that reaches the platform usually leaves there its error
 * code or, on success, the handle, position or byte count, so dos_result has to be read before the
 * next call. open_file_slot joins the parts: it empties the slot, opens or creates the file, talks
 * to the user on failure and records handle and name. Searches along PATH use the copy made by
 * save_environment_values, which therefore has to run first.
 */
#include "core/support/dos_files.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/support/messages.h"
#include "core/support/texts.h"
#include "platform/os/clock.h"
#include "platform/os/codepage.h"
#include "platform/os/country.h"
#include "platform/os/env.h"
#include "platform/os/memory.h"
#include "platform/os/paths.h"
#include "platform/os/serial.h"
#include "platform/os/spawn.h"
#include "resources/text_names.h"

namespace z5::support {

namespace pf = z5::platform;

namespace {

struct DosFilesState {
  int result = 0;
  bool multi_user = false;
  std::uint32_t bound_offset = 0;
  std::array<FileSlot, kFileSlotCount> slots;
  // Handed out by file_slot for a number outside the table.
  FileSlot stand_in;
  std::string last_opened;
  // These two global memory blocks belong to this state and are released through free_text.
  Handle saved_path = 0;
  Handle saved_program_value = 0;
  std::function<void()> repaint_main_window;
  std::function<void()> close_comm;
};

DosFilesState& state() {
  static DosFilesState s;
  return s;
}

// Returns its argument, so a caller can record a code and return it in one expression.
int set_result(int value) {
  state().result = value;
  return value;
}

// The message `number` with `name` in place of its "$", with an OK button.
void show_file_message(int number, std::string_view name) {
  // The text is loaded before the name goes into it. `name` must not be a view of the text buffer
  // itself, so callers pass a copy of their own.
  get_resource_text(number);
  insert_name_at_dollar(name);
  show_error(0);
}

bool ask_file_question(int number, std::string_view name) {
  get_resource_text(number);
  insert_name_at_dollar(name);
  return ask_yes_no(0, true);
}

// A short transfer still records its count: of 512 bytes wanted and 100 moved, the return is
// kResultShortTransfer and dos_result gives 100.
int transfer_result(int error, std::uint32_t moved, std::size_t wanted) {
  if (error != 0) return set_result(error);
  set_result(static_cast<int>(moved));
  return moved < wanted ? kResultShortTransfer : 0;
}

int read_any(DosHandle handle, std::span<std::uint8_t> buffer) {
  if (handle <= 0) return kResultBadHandle;
  std::uint32_t moved = 0;
  int rc = pf::dos_read(handle, buffer, moved);
  return transfer_result(rc, moved, buffer.size());
}

// Empty data is passed on to the platform, where a write of no bytes cuts the file at the current
// position; write_at in the data device filters that case out, this does not.
int write_any(DosHandle handle, std::span<const std::uint8_t> data) {
  if (handle <= 0) return kResultBadHandle;
  std::uint32_t moved = 0;
  int rc = pf::dos_write(handle, data, moved);
  return transfer_result(rc, moved, data.size());
}

// `count` comes in as the bytes wanted and leaves as the bytes moved. Returns 0 for all, 1 for
// fewer and -1 for an error, whose code is found only in dos_result.
int huge_result(int rc, std::uint32_t moved, std::int32_t& count) {
  if (rc != 0) {
    set_result(rc);
    count = 0;
    return -1;
  }
  set_result(static_cast<int>(moved));
  const bool all = static_cast<std::int32_t>(moved) == count;
  count = static_cast<std::int32_t>(moved);
  return all ? 0 : 1;
}

std::string rtrim_spaces(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string program_variable_name() {
  std::string name;
  copy_resource_text(texts::kTextProgramName, name);
  return rtrim_spaces(name);
}

// `colon` is counted from the start of the current piece, so only its second character can follow
// a drive letter: "C:\A:D:\B" splits into "C:\A" and "D:\B".
bool is_drive_colon(std::string_view piece, std::size_t colon) {
  if (colon != 1) return false;
  const char c = piece[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A directory list: ";" separates, and so does a ":" that is not a drive letter's.
std::vector<std::string> split_directory_list(std::string_view list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Runs one step past the end so that the last piece is stored too.
  for (std::size_t i = 0; i <= list.size(); ++i) {
    const bool end = i == list.size();
    if (!end && list[i] != ';' && !(list[i] == ':' && !is_drive_colon(list.substr(start), i - start))) continue;
    // Empty pieces are dropped; open_on_path relies on this when it looks at a directory's last
    // character.
    if (i > start) out.emplace_back(list.substr(start, i - start));
    start = i + 1;
  }
  return out;
}

// Gives 0 for a variable that is not set and also when no memory is to be had. The caller owns the
// block.
Handle store_text(const std::optional<std::string>& value) {
  if (!value) return 0;
  const std::string text = pf::utf8_to_ansi(*value);
  Handle h = pf::global_alloc(pf::GMEM_MOVEABLE, static_cast<std::uint32_t>(text.size() + 1));
  if (h == 0) return 0;
  if (std::uint8_t* p = pf::global_lock(h)) {
    std::memcpy(p, text.data(), text.size());
    pf::global_unlock(h);
  }
  return h;
}

void free_text(Handle& h) {
  if (h != 0) pf::global_free(h);
  h = 0;
}

// With C: current and DATA its directory, "club.dat" becomes "C:\DATA\club.dat" and "\club.dat"
// becomes "C:\club.dat". `display` also upper-cases the name. Parts such as ".." are kept as they
// are.
std::string full_name(std::string_view name, bool display) {
  std::string given(name);
  if (display) given = pf::file_name_upper(given);
  if (!given.empty() && given[0] == '/') return given;  // a Linux path names itself
  char drive;
  std::string_view rest = given;
  if (rest.size() >= 2 && rest[1] == ':') {
    drive = static_cast<char>(pf::ansi_upper(static_cast<std::uint8_t>(rest[0])));
    rest.remove_prefix(2);
  } else {
    drive = static_cast<char>('A' + current_drive());
  }
  std::string out(1, drive);
  out += ':';
  if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) {
    out += rest;
  } else {
    std::string dir;
    // Drives count from 1 here (A is 1), but from 0 in current_drive. "D:club.dat" is completed
    // with D's own directory, not the current drive's.
    current_directory(drive - 'A' + 1, dir);
    if (display) dir = pf::file_name_upper(dir);
    out += '\\';
    out += dir;
    if (!dir.empty()) out += '\\';
    out += rest;
  }
  return out;
}

}  // namespace

int dos_result() { return state().result; }

void set_dos_multi_user_mode(bool on) { state().multi_user = on; }
bool dos_multi_user_mode() { return state().multi_user; }
void set_bound_application_offset(std::uint32_t offset) { state().bound_offset = offset; }
std::uint32_t bound_application_offset() { return state().bound_offset; }

int open_dos_file(DosHandle& handle, std::string_view name, DosAccess access, DosSharing sharing) {
  using pf::ShareMode;
  const bool read_only = access == DosAccess::kReadOnly;
  const pf::FileAccess mode = read_only ? pf::FileAccess::read : pf::FileAccess::read_write;
  // Readers and all multi-user openings let others in; a single-user opening for writing keeps
  // other writers out. kDenyAll below overrides both.
  ShareMode share = read_only || state().multi_user ? ShareMode::deny_none : ShareMode::deny_write;
  if (sharing == DosSharing::kDenyAll) share = ShareMode::deny_all;
  int rc = pf::dos_open(name, mode, share, handle);
  if (rc != 0) {
    handle = 0;
    return set_result(rc);
  }
  set_result(handle);
  // Recorded only on success, so after open_on_path it names the candidate that was really opened.
  state().last_opened = std::string(name);
  return 0;
}

int create_dos_file(DosHandle& handle, std::string_view name) {
  int rc = pf::dos_create(name, handle);
  if (rc != 0) {
    handle = 0;
    return set_result(rc);
  }
  set_result(handle);
  return 0;
}

int delete_dos_file(std::string_view name) { return set_result(pf::dos_delete(name)); }

int seek_dos_file(DosHandle handle, std::int32_t position) {
  // The position is taken as unsigned, which reaches offsets from 2 GB to 4 GB; the 64-bit sum
  // keeps the added offset from wrapping.
  std::int64_t target = static_cast<std::uint32_t>(position);
  // Only the handle in the application slot is shifted. With an offset of 1000, position 24 is
  // byte 1024 of the file, and file_position then reports 1024.
  if (handle > 0 && handle == state().slots[kApplicationSlot].handle) target += state().bound_offset;
  std::uint32_t now = 0;
  int rc = pf::dos_seek(handle, target, pf::SeekOrigin::start, now);
  set_result(rc != 0 ? rc : static_cast<int>(now));
  return rc;
}

std::int32_t file_position(DosHandle handle) {
  std::uint32_t now = 0;
  int rc = pf::dos_seek(handle, 0, pf::SeekOrigin::current, now);
  set_result(rc != 0 ? rc : static_cast<int>(now));
  return rc != 0 ? -1 : static_cast<std::int32_t>(now);
}

// Measures by moving to the end and leaves the position there, so seek again before the next read
// or write.
std::int32_t file_size(DosHandle handle) {
  std::uint32_t end = 0;
  int rc = pf::dos_seek(handle, 0, pf::SeekOrigin::end, end);
  set_result(rc != 0 ? rc : static_cast<int>(end));
  return rc != 0 ? -1 : static_cast<std::int32_t>(end);
}

void close_dos_file(DosHandle handle) {
  if (handle > 0) set_result(pf::dos_close(handle));
}

// Returns nothing: a failure is heard as a beep and can be read from dos_result.
void commit_dos_file(DosHandle handle) {
  int rc = pf::dos_commit(handle);
  set_result(rc);
  if (rc != 0) beep();
}

// These five names differ for their callers only; a change in read_any or write_any reaches them
// all.
int read_file(DosHandle handle, std::span<std::uint8_t> buffer) { return read_any(handle, buffer); }
int read_file_far(DosHandle handle, std::span<std::uint8_t> buffer) { return read_any(handle, buffer); }
int write_file(DosHandle handle, std::span<const std::uint8_t> data) { return write_any(handle, data); }
int write_file_far(DosHandle handle, std::span<const std::uint8_t> data) { return write_any(handle, data); }
int write_file_far_unsigned(DosHandle handle, std::span<const std::uint8_t> data) {
  return write_any(handle, data);
}

// Returns as huge_result does. A count above the buffer's size is cut to it: 70000 asked into
// 65536 bytes counts as complete once 65536 have moved.
int read_file_huge(DosHandle handle, std::span<std::uint8_t> buffer, std::int32_t& count) {
  if (handle <= 0 || count < 0) {
    count = 0;
    return -1;
  }
  const std::size_t wanted = std::min<std::size_t>(static_cast<std::size_t>(count), buffer.size());
  // Has to hold the cut amount before huge_result compares it with the bytes moved.
  count = static_cast<std::int32_t>(wanted);
  std::uint32_t moved = 0;
  int rc = pf::dos_read(handle, buffer.first(wanted), moved);
  return huge_result(rc, moved, count);
}

int write_file_huge(DosHandle handle, std::span<const std::uint8_t> data, std::int32_t& count) {
  if (handle <= 0 || count < 0) {
    count = 0;
    return -1;
  }
  const std::size_t wanted = std::min<std::size_t>(static_cast<std::size_t>(count), data.size());
  count = static_cast<std::int32_t>(wanted);
  std::uint32_t moved = 0;
  int rc = pf::dos_write(handle, data.first(wanted), moved);
  return huge_result(rc, moved, count);
}

// Offset and length are taken as unsigned and count from the start of the file, without the bound
// offset. Unlocking needs the same pair as locking. Returns 0 or -1, with the code in dos_result.
int lock_region(bool lock, DosHandle handle, std::int32_t offset, std::int32_t length) {
  const auto off = static_cast<std::uint32_t>(offset);
  const auto len = static_cast<std::uint32_t>(length);
  int rc = lock ? pf::dos_lock(handle, off, len) : pf::dos_unlock(handle, off, len);
  set_result(rc);
  return rc == 0 ? 0 : -1;
}

int current_drive() { return pf::dos_current_drive(); }

// A drive that cannot be read gives an empty text, the same as a root directory, so full_name then
// builds a path from the root.
void current_directory(int drive, std::string& out) {
  if (pf::dos_current_directory(drive, out) != 0) out.clear();
}

int get_dos_version() { return 5; }

int get_country_info(std::span<std::uint8_t> buffer) {
  constexpr std::size_t kSize = 34;
  if (buffer.size() < kSize) return -1;
  const pf::CountrySettings& c = pf::country_settings();
  // Cleared first because put_text copies characters without a closing 0.
  std::fill(buffer.begin(), buffer.begin() + kSize, std::uint8_t{0});
  auto put_text = [&](std::size_t at, std::size_t room, std::string_view text) {
    // Text that is too long is cut to leave the last byte 0: a room of 2 keeps one character.
    const std::size_t n = std::min(text.size(), room - 1);  // room includes the closing 0
    std::memcpy(buffer.data() + at, text.data(), n);
  };
  buffer[0] = static_cast<std::uint8_t>(c.iDate);
  put_text(2, 5, c.sCurrency);
  buffer[7] = static_cast<std::uint8_t>(c.sThousand);
  buffer[9] = static_cast<std::uint8_t>(c.sDecimal);
  put_text(11, 2, c.sDate);
  put_text(13, 2, c.sTime);
  buffer[15] = static_cast<std::uint8_t>(c.iCurrency);
  buffer[16] = static_cast<std::uint8_t>(c.iCurrDigits);
  buffer[17] = static_cast<std::uint8_t>(c.iTime & 1);
  put_text(22, 2, c.sList);
  buffer[3] = static_cast<std::uint8_t>(c.iCountry & 0xFF);
  return 0;
}

void reset_disks() { set_result(pf::dos_disk_reset()); }

std::uint16_t windows_version() { return 0x0003; }

// Counted from midnight: 14:30:05.25 gives 870 * 6000 + 500 + 25 = 5220525. It starts again at 0
// each day, so a difference taken across midnight is negative.
std::int32_t time_hundredths() {
  const pf::DateTime t = pf::local_now();
  return (t.hour * 60 + t.minute) * 6000 + t.second * 100 + t.hundredths;
}

// The hour is in the high byte and the minute in the low one: 14:30 gives 14 * 256 + 30 = 3614.
int time_hour_minute() {
  const pf::DateTime t = pf::local_now();
  return t.hour * 256 + t.minute;
}

void get_date(int& day, int& month, int& year) {
  const pf::DateTime t = pf::local_now();
  day = t.day;
  month = t.month;
  year = t.year;
}

FileSlot& file_slot(int slot) {
  if (slot > kPartialSlotOffset) slot -= kPartialSlotOffset;
  if (slot < 0 || slot >= kFileSlotCount) {
    state().stand_in = FileSlot{};
    return state().stand_in;
  }
  return state().slots[static_cast<std::size_t>(slot)];
}

DosHandle slot_handle(int slot) { return file_slot(slot).handle; }

void close_file_slot(int slot) {
  FileSlot& s = file_slot(slot);
  if (&s == &state().stand_in) return;
  if (slot == kCommSlot) {
    // The port drains as it closes: what a report or an export queued still goes out.
    if (s.handle > 0) static_cast<void>(pf::close_comm(s.handle));
    if (state().close_comm) state().close_comm();
  } else {
    close_dos_file(s.handle);
  }
  // FileDataDevice may keep its journal handle in this slot. Once it is cleared, the device opens
  // the journal by name again when needed.
  if (s.journal > 0) static_cast<void>(pf::dos_close(s.journal));
  if (s.read_buffer != 0) pf::global_free(s.read_buffer);
  s = FileSlot{};
}

bool open_file_slot(int slot, std::string_view name, SlotOpen how, DosAccess access) {
  const bool create = how == SlotOpen::kCreate;
  // Done before anything can fail, so each failure below leaves the slot empty. `name` must not be
  // a view of the slot's own name, which is cleared here before the copy is made.
  close_file_slot(slot);
  FileSlot& s = file_slot(slot);
  const std::string shown(name);  // the name may live in a buffer the messages reuse

  DosHandle h = 0;
  // With create, the deny-all open asks whether the file exists and nobody else has it.
  int rc = create ? open_dos_file(h, shown, DosAccess::kReadWrite, DosSharing::kDenyAll)
                  : open_dos_file(h, shown, access, DosSharing::kUsual);
  if (rc == pf::kDosAccessDenied) {
    show_file_message(texts::kTextAccessDenied, shown);
    return false;
  }
  if (rc == pf::kDosSharingViolation) {
    show_file_message(texts::kTextInUseElsewhere, shown);
    return false;
  }
  if (create) {
    if (rc == 0) {
      // This handle only proved that the file exists. It denies all sharing and has to be closed
      // before the file can be deleted.
      close_dos_file(h);
      if (!ask_file_question(texts::kTextDeleteExisting, shown)) return false;
      if (state().repaint_main_window) state().repaint_main_window();
      if (delete_dos_file(shown) != 0) {
        show_file_message(texts::kTextUnableToDelete, shown);
        return false;
      }
    }
    // Any other error from the first open, normally that the file is not there, is passed over;
    // creating the file shows whether the name can be used.
    if (create_dos_file(h, shown) != 0) {
      show_file_message(texts::kTextUnableToCreate, shown);
      return false;
    }
  } else if (rc != 0) {
    const bool missing = rc == pf::kDosFileNotFound || rc == pf::kDosPathNotFound;
    show_file_message(missing ? texts::kTextUnableToFind : texts::kTextUnableToOpen, shown);
    return false;
  }
  s.handle = h;
  record_file_name(slot, shown);
  return true;
}

void record_file_name(int slot, std::string_view name) {
  FileSlot& s = file_slot(slot);
  // A port's name is kept as given; full_name would put a drive and directory before it.
  if (slot == kCommSlot) {
    s.name = std::string(name);
    return;
  }
  s.name = full_name(name, false);
}

// For showing only: a name longer than kDisplayNameLimit loses its end and may no longer open the
// file.
std::string dos_display_name(std::string_view name) {
  std::string out = full_name(name, true);
  if (out.size() > static_cast<std::size_t>(kDisplayNameLimit)) out.resize(kDisplayNameLimit);
  return out;
}

// "C:\DATA\CLUB.DAT" with a limit of 4 gives "CLUB"; a limit of 0 or less gives an empty text.
void file_name_part(std::string_view name, int limit, std::string& out) {
  const std::size_t cut = name.find_last_of("\\/:");
  std::string_view part = cut == std::string_view::npos ? name : name.substr(cut + 1);
  out = std::string(part.substr(0, static_cast<std::size_t>(std::max(limit, 0))));
}

void program_file_path(std::string& out) {
  out = pf::program_file_name();
  const std::size_t cut = out.find_last_of("\\/:");
  // Keeps the closing separator, so a file name can be added directly. A name without any
  // separator leaves an empty text, which find_settings_file skips.
  out.resize(cut == std::string::npos ? 0 : cut + 1);
}

const std::string& last_opened_name() { return state().last_opened; }

int open_on_path(DosHandle& handle, std::string_view name, DosAccess access, std::string_view list_name,
                 DosSharing sharing) {
  int rc = open_dos_file(handle, name, access, sharing);
  if (rc == 0) return 0;
  // A name with a drive or directory is not searched for; the first open's own error is returned.
  if (name.find_first_of(":\\/") != std::string_view::npos) return rc;
  for (const std::string& dir : split_directory_list(saved_environment_text(list_name))) {
    std::string candidate = dir;
    if (candidate.back() != '\\' && candidate.back() != '/') candidate += '\\';
    candidate += name;
    if (open_dos_file(handle, candidate, access, sharing) == 0) return 0;
  }
  handle = 0;
  // Replaces whatever error the last candidate gave, so callers see one code for a failed search.
  return set_result(kResultNotOnList);
}

// The first file that opens wins: beside the program, then in the directory zelpa_home gives, then
// by the name alone, then along the saved PATH.
int find_settings_file(DosHandle& handle) {
  std::string name;
  copy_resource_text(texts::kTextSettingsFile, name);
  if (name.size() > 15) name.resize(15);
  name = rtrim_spaces(name);
  std::string dir;
  program_file_path(dir);
  if (!dir.empty() && open_dos_file(handle, dir + name, DosAccess::kReadOnly, DosSharing::kUsual) == 0) return 0;
  std::string home = pf::dos_name_from_host(pf::zelpa_home());
  if (!home.empty() && open_dos_file(handle, home + "/" + name, DosAccess::kReadOnly, DosSharing::kUsual) == 0)
    return 0;
  int rc = open_on_path(handle, name, DosAccess::kReadOnly, "PATH", DosSharing::kUsual);
  return rc;
}

void save_environment_values() {
  auto& s = state();
  // Releasing the earlier copies first lets this be called again without losing memory.
  free_text(s.saved_path);
  free_text(s.saved_program_value);
  s.saved_path = store_text(pf::get_env("PATH"));
  const std::string variable = program_variable_name();
  if (!variable.empty()) s.saved_program_value = store_text(pf::get_env(pf::ansi_to_utf8(variable)));
}

// Any name but PATH, in either case, gets the program's own variable. The block stays owned by
// this state and must not be freed by the caller.
Handle saved_environment_value(std::string_view variable) {
  return pf::file_name_upper(variable) == "PATH" ? state().saved_path : state().saved_program_value;
}

std::string saved_environment_text(std::string_view variable) {
  Handle h = saved_environment_value(variable);
  if (h == 0) return {};
  const std::uint8_t* p = pf::global_lock(h);
  if (p == nullptr) return {};
  std::string out(reinterpret_cast<const char*>(p), pf::global_size(h));
  pf::global_unlock(h);
  // A block may be larger than its text, so the string ends at the first 0.
  out.resize(std::strlen(out.c_str()));
  return out;
}

bool start_program(int show_mode, bool message) {
  // The command line has to be in the resource text buffer already. It is copied because the
  // failure message loads its own text there.
  const std::string line = resource_text_buffer();
  if (pf::spawn_program(line, show_mode) == 0) return true;
  if (message) show_file_message(texts::kTextUnableToOpen, line);
  return false;
}

void set_repaint_main_window_hook(std::function<void()> hook) { state().repaint_main_window = std::move(hook); }
void set_comm_close_hook(std::function<void()> hook) { state().close_comm = std::move(hook); }

void reset_dos_files_state() {
  auto& s = state();
  for (int i = 0; i < kFileSlotCount; ++i) {
    FileSlot& slot = s.slots[static_cast<std::size_t>(i)];
    // Forgetting every slot: a handle that fails to close is gone all the same.
    if (i != kCommSlot && slot.handle > 0) static_cast<void>(pf::dos_close(slot.handle));
    if (slot.journal > 0) static_cast<void>(pf::dos_close(slot.journal));
    if (slot.read_buffer != 0) pf::global_free(slot.read_buffer);
  }
  free_text(s.saved_path);
  free_text(s.saved_program_value);
  // Also forgets multi-user mode, the bound offset, the last opened name and both hooks; they have
  // to be set again afterwards.
  s = DosFilesState{};
}

}  // namespace z5::support
