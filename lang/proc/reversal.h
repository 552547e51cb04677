// The reversal store of a procedure level: what commands inside a reversible block changed,
// logged so that it can be undone, last first, when the level ends.
//
// The undo of each record kind is done here for the state this library reaches (field
// values, current records, the main file, the number variables, the event variables, the
// cancel test, the lists); the kinds whose state lives in the layers above (windows, menus,
// reports, channels) are undone through ReversalServices, and a kind nobody owns is passed
// over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/support/services.h"

namespace z5::proc {

// Record kinds (as a rule the number of the command whose change is recorded).
inline constexpr std::uint16_t kReverseFieldValue = 1;
inline constexpr std::uint16_t kReversePortName = 3;
inline constexpr std::uint16_t kReversePrinter = 50;
inline constexpr std::uint16_t kReverseFileState = 60;
inline constexpr std::uint16_t kReverseEventContext = 83;
inline constexpr std::uint16_t kReverseNumberRange = 124;
inline constexpr std::uint16_t kReverseMainFile = 160;
inline constexpr std::uint16_t kReverseFileMode = 161;
inline constexpr std::uint16_t kReverseFormatName = 187;
inline constexpr std::uint16_t kReverseCurrentList = 260;
inline constexpr std::uint16_t kReverseListLines = 261;
inline constexpr std::uint16_t kReverseListDescriptor = 262;
inline constexpr std::uint16_t kReverseListPages = 263;
inline constexpr std::uint16_t kReverseCancelTestOff = 294;
inline constexpr std::uint16_t kReverseCancelTestOn = 295;

// A kind-1 record whose value B carries this bit holds the field's stored value (see
// record_stored_field_value); without it the data are the value's text.
inline constexpr std::int32_t kStoredValueMark = 0x40000000;

struct ReversalRecord {
  std::uint16_t kind = 0;
  std::int32_t value_a = 0;
  std::int32_t value_b = 0;
  std::vector<std::uint8_t> data;
};

class ReversalStore {
 public:
  // The size the store's block would have: the 8-byte header, and 16 bytes before each
  // record's data.
  static constexpr std::size_t kHeaderSize = 8;
  static constexpr std::size_t kRecordHeaderSize = 16;

  void append(std::uint16_t kind, std::int32_t value_a, std::int32_t value_b, std::span<const std::uint8_t> data);
  // Undoes every record, last first, and empties the store.
  void undo();
  const std::vector<ReversalRecord>& records() const { return records_; }
  bool empty() const { return records_.empty(); }
  std::size_t used_size() const { return used_; }

 private:
  std::vector<ReversalRecord> records_;
  std::size_t used_ = kHeaderSize;
};

// Replaces the undo of every kind by `reverser` (tests); an empty one gives the kinds their
// own undo back.
using RecordReverser = std::function<void(const ReversalRecord&)>;
void set_record_reverser(RecordReverser reverser);

// The undo step of one kind, installed by the commands of this library that own its state
// (the file modes) or by a test; it replaces the undo done here for that kind. An empty step
// removes it.
void set_reversal_undo(std::uint16_t kind, RecordReverser undo);

// Undoes one record.
void reverse_recorded_state(const ReversalRecord& record);

// Appends one record to the top level's store when that level's reversible flag is set;
// does nothing otherwise (or with no level). When the store cannot grow, it is given up
// (nothing of it will be undone) and 8129 is reported.
void record_reversible_state(std::uint16_t kind, std::int32_t value_a, std::int32_t value_b,
                             std::span<const std::uint8_t> data = {});
void record_kind_only(std::uint16_t kind);

// Kind 1 for (file, field) holding the value as it is stored, not its display text, so that
// the undo gives back a date's century, every digit of a number and a whole picture.
void record_stored_field_value(int file, int field);
// Kind 60 for `file` (its current record settled by the caller): the record's place and
// sequence number, or no current record.
// The undo makes that record current again only when the place still holds it.
void record_current_record(int file);
// Kind 83: the event variables #EM and #EF (value A: #EM in the high word, #EF in the low),
// #ER (value B) and the text of #EN (the data), so that a prompt or data entry gives the
// procedure that started it back its own event context when its level ends. The default
// action and the data-entry mode belong to data entry, which records them itself.
void record_event_variables();
// Kind 187: format-choice slot `slot` (3 report, 4 search) had `value`.
void record_format_name_state(int slot, std::int32_t value);
// A list's state before a command changes it: its lines first (261, the whole line store
// whatever its size), then its descriptor (262), so that the undo clears the list from its
// descriptor and then puts every line back.
void record_list_state(int list, std::span<const std::uint8_t> descriptor, std::span<const std::uint8_t> lines);

// What the undo needs of the layers above (a service, installed by the program's wiring).
class ReversalServices {
 public:
  virtual ~ReversalServices() = default;
  // Undoes a record of a kind whose state a layer above owns (the windows, data entry);
  // false when none owns it, and the record is passed over.
  virtual bool undo_owned_kind(const ReversalRecord& record) = 0;
  // The undo of a current record (kind 60) takes the record's semaphore again: false when it
  // is held elsewhere, and work on the record ends.
  virtual bool retake_record_semaphore(int file) = 0;
};
extern support::ServiceSlot<ReversalServices> reversal_services;

// The most bytes a store may use (tests of the no-memory path); nullopt: no limit but memory.
void set_reversal_store_limit(std::optional<std::size_t> bytes);

void reset_reversal_state();

}  // namespace z5::proc
