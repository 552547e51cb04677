/*
 * Logs the state that commands in a reversible level change, and puts it back from the log. The
 * record functions turn a state into a kind, two numbers and some bytes, and
 * record_reversible_state appends these to the top level's store if that level is reversible.
 * Undoing a store walks it backwards and sends each record to the replacing reverser, else to a
 * step installed for its kind, else to own_undo. The functions that read the current state
 * themselves must be called before the change. Field values are read and restored through the
 * shared working value, which both directions overwrite.
 */
#include "lang/proc/reversal.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <utility>

#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/data_pointer.h"
#include "core/datafile/fproc.h"
#include "core/support/messages.h"
#include "core/support/numbers.h"
#include "core/support/texts.h"
#include "lang/calc/field_ref.h"
#include "lang/calc/services.h"
#include "lang/calc/special_variables.h"
#include "lang/calc/working_value.h"
#include "lang/proc/flow.h"
#include "lang/proc/lists.h"
#include "lang/proc/procedure_errors.h"
#include "lang/proc/procedure_stack.h"
#include "resources/text_names.h"

namespace z5::proc {
namespace {

// Shared by all stores: who undoes a record, and how large a store may grow. The records
// themselves belong to the procedure levels.
struct ReversalState {
  RecordReverser reverser;
  std::map<std::uint16_t, RecordReverser> undo_steps;
  std::optional<std::size_t> limit;
};

ReversalState& state() {
  static ReversalState s;
  return s;
}

// ---- The stored value of a field, as bytes ----

class Writer {
 public:
  // Low byte first, as Reader::u16 expects: 0x1234 is written as 34 12.
  void u16(std::uint16_t v) {
    bytes.push_back(static_cast<std::uint8_t>(v));
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  // Copies the number's own bytes, so it comes back bit for bit with no rounding through text.
  void f64(double v) {
    std::uint8_t b[sizeof v];
    std::memcpy(b, &v, sizeof v);
    bytes.insert(bytes.end(), b, b + sizeof v);
  }
  void text(std::string_view t) { bytes.insert(bytes.end(), t.begin(), t.end()); }
  std::vector<std::uint8_t> bytes;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> b) : bytes_(b) {}
  // Fails without moving when fewer than two bytes are left, so a short record is noticed and not
  // read past its end.
  bool u16(std::uint16_t& v) {
    if (at_ + 2 > bytes_.size()) return false;
    v = static_cast<std::uint16_t>(bytes_[at_] | bytes_[at_ + 1] << 8);
    at_ += 2;
    return true;
  }
  bool f64(double& v) {
    if (at_ + sizeof v > bytes_.size()) return false;
    std::memcpy(&v, bytes_.data() + at_, sizeof v);
    at_ += sizeof v;
    return true;
  }
  // Takes all that is left. The text is stored without a length, so it has to be the last part of
  // a record.
  std::string rest() const { return std::string(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), bytes_.end()); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

bool is_picture_read(const calc::WorkingValue& wv) { return wv.descriptor.type == calc::kPicture; }

void undo_field_value(const ReversalRecord& r) {
  calc::WorkingValue& wv = calc::working_value();
  const int file = r.value_a;
  // The undo calls field_value with the negative of the mode the recording used, which stores the
  // working value into the field where the positive mode reads it.
  if ((r.value_b & kStoredValueMark) == 0) {
    // An older record: the value's text, turned back into the field's type.
    wv.set_text(std::string(r.data.begin(), r.data.end()));
    calc::field_value(-calc::kAsText, file, r.value_b);
    return;
  }
  // Takes the mark off again: 0x40000007 gives field 7.
  const int field = r.value_b & ~kStoredValueMark;
  Reader in(r.data);
  std::uint16_t type = 0, decimals = 0, number_decimals = 0, boolean = 0, day = 0, month = 0, year = 0, time = 0;
  double real = 0;
  // The order must match the writes in record_stored_field_value: eight 16-bit words and one
  // double, 24 bytes before the text. A shorter record returns here, before the working value is
  // touched.
  if (!in.u16(type) || !in.u16(decimals) || !in.f64(real) || !in.u16(number_decimals) || !in.u16(boolean) ||
      !in.u16(day) || !in.u16(month) || !in.u16(year) || !in.u16(time)) {
    return;
  }
  const std::string text = in.rest();
  wv.descriptor.type = type;
  wv.descriptor.decimals = decimals;
  wv.real = real;
  wv.number_decimals = number_decimals;
  wv.boolean = boolean;
  wv.date = {day, month, year};
  // Low byte hour_plus_one, high byte minute: 7695 is 30 * 256 + 15, so 15 and 30.
  wv.time = {static_cast<std::uint8_t>(time), static_cast<std::uint8_t>(time >> 8)};
  // Replaces the status an earlier conversion may have left in the shared working value.
  wv.conversion_status = calc::kConversionValid;
  // A picture's bytes travel in the text block, other values in the working value's text; each
  // needs the mode that looks there.
  if (type == calc::kPicture) {
    support::set_text_block(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    calc::field_value(-calc::kWithBlock, file, field);
  } else {
    wv.set_text(text);
    calc::field_value(-calc::kOwnType, file, field);
  }
}

void undo_file_state(const ReversalRecord& r) {
  namespace df = z5::datafile;
  const int file = r.value_a;
  // The file may have been closed since the record was made; then there is nothing to restore.
  if (!df::valid_file_number(file) || df::file_entry(file).format_block == 0) return;
  df::FileEntry& e = df::file_entry(file);
  // Value B is 0 when the file had no current record, so restoring that state means clearing it.
  if (r.value_b == 0 || r.data.size() < 4) {
    df::clear_current_record(file);
    return;
  }
  if (r.data.size() < 8) {
    // Only the place was kept: a deleted record's place may hold another record by now, and
    // making that one current would let an update write over it.
    df::clear_current_record(file);
    return;
  }
  // Bytes 0 to 3 are the place, bytes 4 to 7 the sequence number, high byte first. Both go into
  // the entry before the reload, which gets just the file number and checks one against the other.
  e.current = df::decode_data_pointer(std::span<const std::uint8_t, 4>(r.data.data(), 4));
  e.sequence = df::get_be32(r.data, 4);
  // The reload refuses a place that no longer holds the record with that sequence number
  // (another workstation deleted it, or a command of the block did). The file is left with no
  // current record, and the user is told: the undo did not bring back what was current.
  if (const int result = df::fproc(df::kRecordReload, file, 0); result != df::kRecordDone) {
    df::clear_current_record(file);
    // Other failures also leave the file without a current record, but show no message.
    if (result == df::kRecordNotAvailable) {
      support::get_resource_text(texts::kTextReversedRecordGone);
      support::insert_at_dollar(e.name);
      support::show_error(0);
    }
    return;
  }
  // Connected records hang on the main file's record, so they are read again once it is back.
  if (file == df::main_file()) df::read_connected_records();
  // Without the semaphore the record must not stay current, because somebody else holds it.
  if (!reversal_services().retake_record_semaphore(file)) df::clear_current_record(file);
}

void undo_number_range(const ReversalRecord& r) {
  const int first = r.value_a;
  const int last = r.value_b;
  // A range is restored whole or not at all. Variables 3 to 5 need exactly 3 * 8 = 24 bytes and go
  // to numbers[2] to numbers[4].
  if (first < calc::kFirstNumberVariable || last > calc::kLastNumberVariable || last < first) return;
  const std::size_t count = static_cast<std::size_t>(last - first + 1);
  if (r.data.size() != count * sizeof(double)) return;
  auto& numbers = calc::special_variables_state().numbers;
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(&numbers[static_cast<std::size_t>(first - 1) + i], r.data.data() + i * sizeof(double), sizeof(double));
  }
}

void undo_event_variables(const ReversalRecord& r) {
  // Takes the low 16 bits and restores their sign, so a stored 0xFFFF becomes -1 again.
  const auto word = [](std::int32_t v) { return static_cast<int>(static_cast<std::int16_t>(v & 0xFFFF)); };
  calc::set_field_event(word(r.value_a >> 16), word(r.value_b), word(r.value_a));
  calc::exchange_services().set_channel_event_item_name(std::string(r.data.begin(), r.data.end()));
}

void undo_main_file(const ReversalRecord& r) {
  // 0 is let through beside the valid numbers, as it stands for having no main file. A file closed
  // since then leaves the present main file in place.
  if (r.value_a == 0 || z5::datafile::valid_file_number(r.value_a)) z5::datafile::set_main_file(r.value_a);
}

// The last resort of reverse_recorded_state, reached when neither a reverser nor an installed step
// takes the record.
void own_undo(const ReversalRecord& r) {
  switch (r.kind) {
    case kReverseFieldValue:
      undo_field_value(r);
      break;
    case kReverseFileState:
      undo_file_state(r);
      break;
    case kReverseNumberRange:
      undo_number_range(r);
      break;
    case kReverseMainFile:
      undo_main_file(r);
      break;
    case kReverseEventContext:
      undo_event_variables(r);
      break;
    case kReverseCancelTestOff:
    case kReverseCancelTestOn:
      // The kind names the command that was run, so the undo does the opposite: a record of
      // switching the test off switches it on.
      set_cancel_test_at_loops(r.kind == kReverseCancelTestOff);
      break;
    case kReverseCurrentList:
    case kReverseListLines:
    case kReverseListDescriptor:
    case kReverseListPages:
      reverse_list_record(r.kind, r.value_a, r.value_b, r.data);
      break;
    default:
      // The kinds of the layers above; a number that names no kind is passed over.
      reversal_services().undo_owned_kind(r);
      break;
  }
}

// The store cannot take `n` more bytes of data.
bool store_full(const ReversalStore* store, std::size_t n) {
  // A level without a store yet is charged for the header the new store will have. With a limit of
  // 100, a first record may carry 100 - 8 - 16 = 76 bytes of data.
  const std::size_t used = store ? store->used_size() : ReversalStore::kHeaderSize;
  const auto& limit = state().limit;
  return limit && used + ReversalStore::kRecordHeaderSize + n > *limit;
}

}  // namespace

// The data are copied, so callers may pass a span over a local buffer. The size grows after the
// record is in, so a failed allocation leaves the count unchanged.
void ReversalStore::append(std::uint16_t kind, std::int32_t value_a, std::int32_t value_b,
                           std::span<const std::uint8_t> data) {
  records_.push_back({kind, value_a, value_b, std::vector<std::uint8_t>(data.begin(), data.end())});
  used_ += kRecordHeaderSize + data.size();
}

void ReversalStore::undo() {
  // Taken out first: an undo step may record again or end levels, and must not see these.
  std::vector<ReversalRecord> records = std::move(records_);
  records_.clear();
  used_ = kHeaderSize;
  // Going backwards matters when one state changed twice: a value going from 1 to 2 to 3 logged 1
  // and then 2, and undoing 2 and then 1 ends at 1.
  for (auto it = records.rbegin(); it != records.rend(); ++it) reverse_recorded_state(*it);
}

void set_record_reverser(RecordReverser reverser) { state().reverser = std::move(reverser); }

void set_reversal_undo(std::uint16_t kind, RecordReverser undo) {
  if (undo) {
    state().undo_steps[kind] = std::move(undo);
  } else {
    state().undo_steps.erase(kind);
  }
}

// The order of the tests is the precedence: an installed step hides own_undo even for a kind that
// own_undo knows.
void reverse_recorded_state(const ReversalRecord& record) {
  ReversalState& s = state();
  if (s.reverser) {
    s.reverser(record);
    return;
  }
  if (auto it = s.undo_steps.find(record.kind); it != s.undo_steps.end()) {
    // A copy: the step may install or remove steps.
    const RecordReverser step = it->second;
    step(record);
    return;
  }
  own_undo(record);
}

void record_reversible_state(std::uint16_t kind, std::int32_t value_a, std::int32_t value_b,
                             std::span<const std::uint8_t> data) {
  if (stack_depth() == 0) return;
  ProcedureLevel& top = top_procedure_level();
  if (!top.reversible) return;
  // Tested before a store is made, so a record over the limit fails in the same way as one that
  // memory cannot hold.
  bool failed = store_full(top.reversal.get(), data.size());
  if (!failed) {
    try {
      // The store is made with the first record, so a reversible level that changes nothing has
      // none. It is inside the try because this allocation can fail too.
      if (!top.reversal) top.reversal = std::make_unique<ReversalStore>();
      top.reversal->append(kind, value_a, value_b, data);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  }
  if (failed) {
    // Half a log would undo half the changes: none of them is undone.
    top.reversal.reset();
    report_procedure_error(texts::kTextNoMemoryToReverse);
  }
}

// For changes the kind alone describes, such as the cancel test, where own_undo looks at nothing
// else.
void record_kind_only(std::uint16_t kind) { record_reversible_state(kind, 0, 0); }

void record_stored_field_value(int file, int field) {
  // record_reversible_state tests this again, but by then the working value would have been
  // overwritten for nothing.
  if (stack_depth() == 0 || !top_procedure_level().reversible) return;
  // Two reads are needed: the first finds the field's type, which decides the mode in which the
  // second fetches the contents.
  calc::field_value(calc::kDescribeOnly, file, field);
  calc::WorkingValue& wv = calc::working_value();
  const bool picture = wv.descriptor.type == calc::kPicture;
  calc::field_value(picture ? calc::kWithBlock : calc::kOwnType, file, field);
  Writer out;
  // Any change to this order or these widths must be made in undo_field_value as well.
  out.u16(wv.descriptor.type);
  out.u16(wv.descriptor.decimals);
  out.f64(wv.real);
  out.u16(wv.number_decimals);
  out.u16(wv.boolean);
  out.u16(wv.date.day);
  out.u16(wv.date.month);
  out.u16(wv.date.year);
  out.u16(static_cast<std::uint16_t>(wv.time.hour_plus_one | wv.time.minute << 8));
  if (is_picture_read(wv)) {
    out.text(support::text_block_text());
  } else {
    out.text(wv.full_text());
  }
  // The mark shares value B with the field number, which must therefore stay below 0x40000000.
  record_reversible_state(kReverseFieldValue, file, field | kStoredValueMark, out.bytes);
}

void record_current_record(int file) {
  namespace df = z5::datafile;
  if (!df::valid_file_number(file)) return;
  if (stack_depth() == 0 || !top_procedure_level().reversible) return;
  const df::FileEntry& e = df::file_entry(file);
  if (e.current.empty()) {
    // Having no current record is a state too; without this record the undo would leave current
    // whatever the block had read.
    record_reversible_state(kReverseFileState, file, 0);
    return;
  }
  const df::DataPointer pointer = df::encode_data_pointer(e.current);
  std::vector<std::uint8_t> data(pointer.begin(), pointer.end());
  // Makes room for the sequence number behind the 4-byte place. undo_file_state takes a record of
  // fewer than 8 bytes as a place alone and clears the file.
  data.resize(8);
  df::put_be32(data, 4, e.sequence);
  record_reversible_state(kReverseFileState, file, 1, data);
}

void record_event_variables() {
  if (stack_depth() == 0 || !top_procedure_level().reversible) return;
  const calc::SpecialVariablesState& v = calc::special_variables_state();
  // Each half is masked before joining, so a negative field number cannot spill into the event
  // code: code 2 with field -1 gives 0x0002FFFF. The shift is done unsigned because a code with
  // its top bit set would not fit a signed value.
  const std::int32_t a = static_cast<std::int32_t>((static_cast<std::uint32_t>(v.event_code & 0xFFFF) << 16) |
                                                   static_cast<std::uint32_t>(v.event_field & 0xFFFF));
  const std::string& name = calc::exchange_services().channel_event_item_name();
  record_reversible_state(kReverseEventContext, a, v.event_reason & 0xFFFF,
                          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
}

void record_format_name_state(int slot, std::int32_t value) {
  // own_undo has no case for this kind, so without an installed step it goes to the reversal
  // services.
  record_reversible_state(kReverseFormatName, slot, value);
}

void record_list_state(int list, std::span<const std::uint8_t> descriptor, std::span<const std::uint8_t> lines) {
  // Swapping these two calls would make the undo put the lines back first and then clear them.
  record_reversible_state(kReverseListLines, list, 0, lines);
  record_reversible_state(kReverseListDescriptor, list, 0, descriptor);
}

support::ServiceSlot<ReversalServices> reversal_services{"proc.reversal_services"};

// Applies from the next record on; a store already over the new limit is given up when something
// more is added.
void set_reversal_store_limit(std::optional<std::size_t> bytes) { state().limit = bytes; }

// Drops the installed undo steps together with the reverser and the limit, so the install
// functions must run again before records of those kinds are undone. Stores held by procedure
// levels are not touched.
void reset_reversal_state() { state() = ReversalState{}; }

}  // namespace z5::proc
