#include "core/appfile/app_journal.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/appfile/format_cache.h"
#include "core/appfile/state.h"
#include "core/support/blocks.h"
#include "core/support/data_journal.h"
#include "core/support/texts.h"
#include "core/support/upcalls.h"

namespace z5::appfile {
namespace {

constexpr const char* kJournalSuffix = "-journal";
constexpr int kReadFailed = 1001;
constexpr int kWriteFailed = 1002;
constexpr int kFileNotFound = 2;

class ChangeView;

struct ChangeState {
  int depth = 0;
  bool given_up = false;
  // The device the change is open on; null when it keeps no journal (writes go straight on).
  AppBlockDevice* base = nullptr;
  // The blocks written, in the order they were first written, with their newest bytes.
  std::vector<std::pair<std::uint16_t, Block>> pending;
  std::unordered_map<std::uint16_t, std::size_t> where;
  // The first block the file grew by (its length before the change), once it grew.
  std::optional<std::uint16_t> grown_from;
};

ChangeState& change_state() {
  static ChangeState s;
  return s;
}

const Block* pending_block(std::uint16_t block) {
  const auto& s = change_state();
  const auto it = s.where.find(block);
  return it == s.where.end() ? nullptr : &s.pending[it->second].second;
}

// The file as the open change sees it: its own writes over the device's blocks.
class ChangeView final : public AppBlockDevice {
 public:
  void read_block(std::uint16_t block, Block& out) override {
    if (const Block* held = pending_block(block)) {
      out = *held;
      return;
    }
    change_state().base->read_block(block, out);
  }
  void write_block(std::uint16_t block, const Block& data) override {
    auto& s = change_state();
    if (const auto it = s.where.find(block); it != s.where.end()) {
      s.pending[it->second].second = data;
      return;
    }
    s.where.emplace(block, s.pending.size());
    s.pending.emplace_back(block, data);
  }
  void read_directory_head(std::span<std::uint8_t, kBlockSize - 1> out) override {
    if (const Block* held = pending_block(0)) {
      std::copy_n(held->begin(), out.size(), out.begin());
      return;
    }
    change_state().base->read_directory_head(out);
  }
  bool write_growth_block(std::uint16_t block) override {
    // Written at once: whether the disk takes the growth must be known now. Blocks beyond the
    // old end hold nothing anyone reads until block 0 counts them, which the change holds back.
    auto& s = change_state();
    if (!s.base->write_growth_block(block)) return false;
    if (!s.grown_from || block < *s.grown_from) s.grown_from = block;
    return true;
  }
  bool take_semaphore() override { return change_state().base->take_semaphore(); }
  void release_semaphore() override { change_state().base->release_semaphore(); }
  // The commit flushes once the blocks are written.
  void flush() override {}
};

ChangeView& change_view() {
  static ChangeView v;
  return v;
}

void clear_change() {
  auto& s = change_state();
  s.depth = 0;
  s.given_up = false;
  s.base = nullptr;
  s.pending.clear();
  s.where.clear();
  s.grown_from.reset();
}

std::string journal_name_of(AppBlockDevice& device) { return app_journal_name(device.journal_file_name()); }

// Gives the change up: nothing it held back is written, the growth is cut off again, and the
// cached directory, which may count blocks the file does not, is read again when next needed.
void abandon(AppBlockDevice& base, std::optional<std::uint16_t> grown_from) {
  if (grown_from) static_cast<void>(base.cut_to(*grown_from));
  forget_cached_directory();
}

// The journal: header, one entry per block to overwrite, synced, the mark, synced. 0 or the
// DOS error; `mark_at` receives the mark's position.
int write_journal(AppBlockDevice& base, const std::vector<support::JournalEntry>& entries,
                  std::optional<std::uint16_t> grown_from, bool full, std::uint32_t& mark_at) {
  const std::uint32_t identity = support::journal_identity(base.journal_file_name());
  // A journal still there (its deletion failed after a commit) must not lend its records.
  if (std::vector<std::uint8_t> stale; base.read_journal(stale) == 0) {
    if (int r = base.discard_journal(); r != 0) return r;
  }
  const auto header = support::journal_header(identity, support::JournalKind::kApplicationFile);
  if (int r = base.write_journal(0, header); r != 0) return r;
  std::uint32_t at = static_cast<std::uint32_t>(header.size());
  std::uint32_t running = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::uint32_t sum = 0;
    const auto record = support::journal_entry_record(entries[i], static_cast<std::uint32_t>(i), sum);
    if (int r = base.write_journal(at, record); r != 0) return r;
    at += static_cast<std::uint32_t>(record.size());
    const std::array<std::uint8_t, 4> sum_bytes{static_cast<std::uint8_t>(sum), static_cast<std::uint8_t>(sum >> 8),
                                                static_cast<std::uint8_t>(sum >> 16), static_cast<std::uint8_t>(sum >> 24)};
    running = support::crc32(sum_bytes, running);
  }
  if (full) {
    if (int r = base.sync_journal(); r != 0) return r;
  }
  const auto mark = support::journal_mark_record(static_cast<std::uint32_t>(entries.size()), running, identity,
                                                 grown_from.value_or(0));
  if (int r = base.write_journal(at, mark); r != 0) return r;
  mark_at = at;
  if (full) {
    if (int r = base.sync_journal(); r != 0) return r;
  }
  return 0;
}

// Once the blocks are in the file the journal must go. Its deletion reaches the disk only when
// the folder is written, which a power cut may forestall, and a journal that came back would
// undo a change that happened; so with full durability the mark is wiped and synced first.
// When the deletion fails the mark is wiped in any case.
void retire_journal(AppBlockDevice& base, std::uint32_t mark_at, bool full) {
  const std::array<std::uint8_t, support::kJournalRecordSize> zero{};
  if (full && base.write_journal(mark_at, zero) == 0) static_cast<void>(base.sync_journal());
  if (base.discard_journal() == 0) return;
  if (!full && base.write_journal(mark_at, zero) == 0) static_cast<void>(base.sync_journal());
}

void commit_change() {
  auto& s = change_state();
  AppBlockDevice& base = *s.base;
  std::vector<std::pair<std::uint16_t, Block>> pending = std::move(s.pending);
  const std::optional<std::uint16_t> grown_from = s.grown_from;
  clear_change();

  // The old images; a block written back unchanged needs neither an entry nor a write, and a
  // block the file grew by needs no entry (a rollback cuts it off).
  std::vector<support::JournalEntry> entries;
  std::vector<std::pair<std::uint16_t, Block>> writes;
  try {
    for (auto& [block, bytes] : pending) {
      support::JournalEntry e;
      e.segment = 0;
      e.block = block;
      if (grown_from && block >= *grown_from) {
        writes.emplace_back(block, bytes);
        continue;
      }
      Block old;
      base.read_block(block, old);
      if (old == bytes) continue;
      std::copy(old.begin(), old.end(), e.bytes.begin());
      entries.push_back(e);
      writes.emplace_back(block, bytes);
    }
  } catch (...) {
    abandon(base, grown_from);
    throw;
  }
  if (writes.empty()) {
    // Nothing differs from the file: the cache still matches it.
    if (grown_from) static_cast<void>(base.cut_to(*grown_from));
    return;
  }

  std::uint32_t mark_at = 0;
  const bool journaled = !entries.empty();
  const bool full = appfile_state().durability == support::Durability::kFull;
  if (journaled) {
    if (write_journal(base, entries, grown_from, full, mark_at) != 0) {
      static_cast<void>(base.discard_journal());
      abandon(base, grown_from);
      support::set_failed_transfer_file(journal_name_of(base));
      support::fatal_error(kWriteFailed);
    }
  }
  try {
    for (const auto& [block, bytes] : writes) base.write_block(block, bytes);
    base.flush();
  } catch (...) {
    // Put back what was there; when even that fails the journal stays for the next opening.
    try {
      for (const auto& e : entries) {
        Block old;
        std::copy(e.bytes.begin(), e.bytes.end(), old.begin());
        base.write_block(static_cast<std::uint16_t>(e.block), old);
      }
      if (grown_from) static_cast<void>(base.cut_to(*grown_from));
      base.flush();
      if (journaled) static_cast<void>(base.discard_journal());
    } catch (...) {
    }
    forget_cached_directory();
    throw;
  }
  // The change is in the file: from here on a crash keeps it.
  if (journaled) retire_journal(base, mark_at, full);
}

void end_change(bool keep) {
  auto& s = change_state();
  if (s.depth == 0) return;
  if (!keep) s.given_up = true;
  if (--s.depth > 0) return;
  if (s.base == nullptr) {
    // Nothing was held back; what was written stays, and the cache may not match it.
    if (s.given_up) forget_cached_directory();
    clear_change();
    return;
  }
  if (s.given_up) {
    AppBlockDevice& base = *s.base;
    const auto grown_from = s.grown_from;
    clear_change();
    abandon(base, grown_from);
    return;
  }
  commit_change();
}

}  // namespace

AppFileChange::AppFileChange() {
  auto& s = change_state();
  if (s.depth++ == 0) {
    AppBlockDevice& base = base_app_block_device();
    s.base = base.keeps_journal() ? &base : nullptr;
  }
}

AppFileChange::~AppFileChange() {
  if (ended_) return;
  ended_ = true;
  try {
    end_change(false);
  } catch (...) {
    // Giving up only cuts and forgets; a failure there must not end the program.
    clear_change();
  }
}

void AppFileChange::commit() {
  if (ended_) return;
  ended_ = true;
  end_change(true);
}

void AppFileChange::give_up() {
  if (ended_) return;
  ended_ = true;
  end_change(false);
}

bool app_change_open() { return change_state().depth > 0; }

AppBlockDevice* open_change_view(AppBlockDevice& base) {
  const auto& s = change_state();
  if (s.depth == 0 || s.base != &base) return nullptr;
  return &change_view();
}

void set_app_file_durability(support::Durability durability) { appfile_state().durability = durability; }

std::string app_journal_name(const std::string& file_name) { return file_name + kJournalSuffix; }

int recover_app_journal() {
  if (app_change_open()) return 0;
  AppBlockDevice& base = base_app_block_device();
  if (!base.keeps_journal()) return 0;
  std::vector<std::uint8_t> bytes;
  if (const int r = base.read_journal(bytes); r != 0) {
    if (r == kFileNotFound) return 0;
    support::set_failed_transfer_file(journal_name_of(base));
    return kReadFailed;
  }
  const support::ParsedJournal parsed = support::parse_journal(
      bytes, support::journal_identity(base.journal_file_name()), support::JournalKind::kApplicationFile);
  switch (parsed.verdict) {
    case support::JournalVerdict::kEmpty:
      // Never got as far as a commit mark (or was created and never written): the file was not
      // touched. A growth written before the crash lies beyond what block 0 counts.
      if (base.discard_journal() != 0) {
        support::set_failed_transfer_file(journal_name_of(base));
        return kWriteFailed;
      }
      return 0;
    case support::JournalVerdict::kForeign:
    case support::JournalVerdict::kDamaged:
      support::set_failed_transfer_file(journal_name_of(base));
      return kJournalRefused;
    case support::JournalVerdict::kRollBack:
      break;
  }
  // A failed block write is fatal (1002) with the journal kept.
  for (const support::JournalEntry& e : parsed.entries) {
    Block old;
    std::copy(e.bytes.begin(), e.bytes.end(), old.begin());
    base.write_block(static_cast<std::uint16_t>(e.block), old);
  }
  if (parsed.length_before != 0 && base.cut_to(static_cast<std::uint16_t>(parsed.length_before)) != 0) {
    support::set_failed_transfer_file(base.journal_file_name());
    return kWriteFailed;
  }
  // The restored blocks reach the disk before the journal goes, whatever the durability.
  base.flush();
  forget_cached_directory();
  if (base.discard_journal() != 0) {
    support::set_failed_transfer_file(journal_name_of(base));
    return kWriteFailed;
  }
  return 0;
}

}  // namespace z5::appfile
