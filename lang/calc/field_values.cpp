// field_value: reading and writing the value a FieldRef names, for file fields through the
// record buffer of the file's control block and for the special variables.
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>

#include "core/datafile/control_block.h"
#include "core/datafile/record_buffer.h"
#include "core/support/numbers.h"
#include "lang/calc/special_variables.h"
#include "lang/calc/working_value.h"

namespace z5::calc {

namespace {

// Unlocks the control block however field_value leaves.
class ControlBlockLock {
 public:
  // Takes the lock while constructing, so a ControlBlockLock that exists has already made its one
  // attempt; get() tells whether it succeeded.
  explicit ControlBlockLock(int file) : file_(file), cb_(datafile::lock_file_control_block(file, false)) {}
  ~ControlBlockLock() {
    // A lock call that returned null is not paired with an unlock.
    if (cb_) datafile::unlock_file_control_block(file_);
  }
  // A copy would run the destructor a second time and unlock the same file twice.
  ControlBlockLock(const ControlBlockLock&) = delete;
  ControlBlockLock& operator=(const ControlBlockLock&) = delete;
  datafile::FileControlBlock* get() const { return cb_; }

 private:
  int file_;
  datafile::FileControlBlock* cb_;
};

// Sets the descriptor alone; a caller that is reading clears the text itself.
void make_empty_character(WorkingValue& wv) {
  wv.descriptor.type = kCharacter;
  wv.descriptor.decimals = 0;
  wv.descriptor.length = 0;
}

// The conversions done before a write of modes −3, −4 and −5 (the descriptor holds the
// target's type).
void convert_before_write(int mode, WorkingValue& wv) {
  switch (mode) {
    case -kAsText:
      text_to_value(0);
      break;
    case -kAsNumber:
      value_number_conversion(0);
      break;
    case -kWithBlock:
      // A type other than picture is written as empty: the text is cleared first and then
      // converted into the target's type.
      if (wv.descriptor.type != kPicture) {
        wv.text.clear();
        text_to_value(0);
      }
      break;
    default:
      break;
  }
}

void convert_after_read(int mode, WorkingValue& wv) {
  switch (mode) {
    case kAsText:
      text_to_value(1);
      break;
    case kAsNumber:
      value_number_conversion(1);
      break;
    case kWithBlock:
      if (wv.descriptor.type != kPicture) support::clear_text_block();
      break;
    default:
      break;
  }
}

// Follows the same steps as a file field: describe, convert before a write, move the bytes,
// convert after a read. The description comes first because the conversions and field_to_value
// depend on the descriptor's type and decimals.
void variable_value(int mode, int file, int field) {
  WorkingValue& wv = working_value();
  describe_variable_value(file, field);
  if (mode == kDescribeOnly) return;
  const bool reading = mode > 0;
  const bool raw = mode == kRawBytes || mode == -kRawBytes;
  if (!reading) convert_before_write(mode, wv);

  if (field >= kFirstNumberVariable && field <= kLastNumberVariable) {
    SpecialVariablesState& s = special_variables_state();
    double& number = s.numbers[static_cast<std::size_t>(field - 1)];
    // field_to_value works on bytes, so the double is laid out low byte first whatever the
    // machine's own order. The value 1.0 has the bits 3FF0000000000000 and becomes six zero bytes,
    // then F0, then 3F.
    std::array<std::uint8_t, 8> bytes{};
    std::uint64_t bits = std::bit_cast<std::uint64_t>(number);
    for (auto& b : bytes) {
      b = static_cast<std::uint8_t>(bits);
      bits >>= 8;
    }
    field_to_value(nullptr, field, bytes, kRealNumber, wv.descriptor.decimals, reading, raw);
    // The array is a copy, so a write has to rebuild the double from it, starting with the highest
    // byte. A read leaves the variable untouched.
    if (!reading) {
      bits = 0;
      for (std::size_t i = 8; i-- > 0;) bits = bits << 8 | bytes[i];
      number = std::bit_cast<double>(bits);
    }
  } else if (field >= kFirstStringVariable && field <= kLastStringVariable) {
    // String variables are counted from 1 here. Nothing is copied back afterwards, so a write must
    // reach the variable through this span.
    field_to_value(nullptr, field, string_variable_bytes(field - kFirstStringVariable + 1), kCharacter, 0,
                   reading, raw);
  } else if (reading) {
    if (field == kNoVariable) wv.text.clear();
    else read_computed_variable(field);
  } else {
    write_computed_variable(field);
  }
  if (reading) convert_after_read(mode, wv);
}

}  // namespace

// A positive mode reads into the shared WorkingValue, a negative one writes from it, and
// kDescribeOnly just fills the descriptor. Whatever the WorkingValue held before a read is lost.
void field_value(int mode, int file, int field) {
  WorkingValue& wv = working_value();
  wv.descriptor.decimals = 0;
  if (file >= kSpecialFile) {
    variable_value(mode, file, field);
    return;
  }

  // Declared at function level so that the lock outlasts every later use of cb, the field entry
  // and the place in the record.
  std::optional<ControlBlockLock> lock;
  datafile::FileControlBlock* cb = nullptr;
  if (is_file_format_number(file) && datafile::file_entry(file).format_block != 0) {
    lock.emplace(file);
    cb = lock->get();
    // Describing needs no record contents, so it leaves the current record alone.
    if (cb && mode != kDescribeOnly) datafile::settle_current_record(file);
  }
  // The null test must stay first, since the field count is read through cb. Fields count from 1,
  // so 0 is refused as well.
  if (!cb || field < 1 || field > cb->field_count) {
    // No place: reading gives the empty Character value, writing does nothing.
    make_empty_character(wv);
    if (mode > 0) {
      wv.text.clear();
      convert_after_read(mode, wv);
    } else if (mode < 0) {
      convert_before_write(mode, wv);
    }
    return;
  }

  const datafile::FieldEntry& entry = cb->field(field);
  wv.descriptor.type = entry.type;
  wv.descriptor.decimals = entry.subtype;
  wv.descriptor.length = entry.length;
  if (mode == kDescribeOnly) return;
  const bool reading = mode > 0;
  const bool raw = mode == kRawBytes || mode == -kRawBytes;
  if (!reading) {
    // Set for each write that reaches a real field, even when the stored value turns out the same.
    datafile::file_entry(file).changed = true;
    convert_before_write(mode, wv);
  }
  // Fixed fields are passed by place; variable-length ones are located through the record
  // buffer again, since storing may move them.
  std::span<std::uint8_t> place;
  if (!entry.variable) place = datafile::locate_record_field(*cb, field).data;
  field_to_value(cb, field, place, entry.type, entry.subtype, reading, raw);
  if (reading) convert_after_read(mode, wv);
}

}  // namespace z5::calc
