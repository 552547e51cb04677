/*
 * Carries out the numbered requests that external routines send through one C entry point. The
 * entry hands the argument words to dispatch, which narrows them and calls the field, list or
 * command helpers. Field and cell values travel through the one shared WorkingValue: a getter
 * loads it and write_value copies it out, while a setter first gives it the target's type, lets
 * read_value fill it and then stores it. Commands are built as a CommandLine, executed at once and
 * answered with the procedure flag. The first exception is kept in a static CallbackState, and
 * requests then do nothing until it is raised or reset.
 */
#include "exchange/external/callbacks.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "core/support/texts.h"
#include "exchange/external/routines.h"
#include "lang/calc/compiler.h"
#include "lang/calc/field_names.h"
#include "lang/calc/special_variables.h"
#include "lang/calc/value_text.h"
#include "lang/calc/working_value.h"
#include "lang/proc/dispatch.h"
#include "lang/proc/flow.h"
#include "lang/proc/lists.h"
#include "shell/app/working_message.h"

namespace z5::exchange {
namespace {

constexpr std::size_t kMaxSetText = 32000;
constexpr int kVariableFile = calc::kSpecialFile;
// These three numbers are the low bytes of Z5_REF_LIST_LINE, Z5_REF_LIST_MAXIMUM and
// Z5_REF_LIST_COUNT in the public header, so both places must change together.
constexpr int kListLineField = 102;
constexpr int kListMaximumField = 103;
constexpr int kListCountField = 104;

struct CallbackState {
  std::exception_ptr pending;
};

// One state serves the whole process, not one per thread or per routine, so a failure left in it
// blocks the callbacks of the next routine as well.
CallbackState& state() {
  static CallbackState s;
  return s;
}

template <class T>
T* pointer(z5_word w) {
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(w));
}

int low_byte(z5_word w) { return static_cast<int>(static_cast<std::uintptr_t>(w) & 0xFF); }
// Only the low 16 bits count and they are sign-extended: 0xFFFF gives -1 here but 65535 from
// unsigned_word. Kinds and count increments need the sign; references and buffer sizes must not
// have it.
int word(z5_word w) { return static_cast<std::int16_t>(static_cast<std::uintptr_t>(w) & 0xFFFF); }
int unsigned_word(z5_word w) { return static_cast<int>(static_cast<std::uintptr_t>(w) & 0xFFFF); }

// A null pointer gives an empty text. The length byte is cut to the limit, so with a limit of 15 a
// text announcing 20 characters yields its first 15.
std::string length_prefixed(z5_word w, std::size_t limit = 255) {
  const auto* p = pointer<const unsigned char>(w);
  if (p == nullptr) return {};
  const std::size_t n = std::min<std::size_t>(p[0], limit);
  return std::string(reinterpret_cast<const char*>(p + 1), n);
}

// Splits file * 256 + field: 25702 gives file 100, field 102. Bits above the low 16 are ignored.
calc::FieldRef reference(z5_word w) {
  const int ref = unsigned_word(w);
  return {static_cast<std::uint16_t>(ref >> 8), static_cast<std::uint16_t>(ref & 0xFF)};
}

int kind_of_type(int type) { return calc::value_kind(type); }

// ---- Values out of the WorkingValue ----

void write_value(int kind, std::size_t size, z5_word destination) {
  calc::WorkingValue& wv = calc::working_value();
  auto* out = pointer<unsigned char>(destination);
  // With no destination the value is not even converted, so the WorkingValue stays as it was
  // loaded.
  if (out == nullptr) return;
  switch (kind) {
    case Z5_KIND_NUMBER: {
      calc::value_to_number();
      const double real = wv.real;
      // Copied bytewise because the routine's buffer need not be aligned for a double.
      std::memcpy(out, &real, sizeof real);
      return;
    }
    case Z5_KIND_LENGTH_PREFIXED:
    case Z5_KIND_NUL_TERMINATED:
    case Z5_KIND_LENGTH_WORD:
    case Z5_KIND_LENGTH_ONLY: {
      calc::value_to_display_text();
      const std::string text = wv.full_text();
      // The buffer size is the whole destination: nothing is written past it.
      if (kind == Z5_KIND_LENGTH_ONLY) {
        // The length reported is that of the uncut text, up to 65535, so a routine can learn how
        // much room the text needs before fetching it.
        if (size < 2) return;
        const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), 0xFFFF));
        std::memcpy(out, &n, sizeof n);
        return;
      }
      // Bytes the destination needs besides the characters: the length byte, the closing NUL or
      // the 16-bit length. Smaller buffers are turned away next, which keeps size - header from
      // wrapping round to a huge number.
      const std::size_t header = kind == Z5_KIND_LENGTH_PREFIXED ? 1 : kind == Z5_KIND_NUL_TERMINATED ? 1 : 2;
      if (size < header) return;
      std::size_t m = std::min(text.size(), size - header);
      if (kind == Z5_KIND_LENGTH_PREFIXED) {
        // One byte can announce no more than 255 characters. A 300-character text goes out as 99
        // characters into a 100-byte buffer, and as 255 into a 512-byte one.
        m = std::min<std::size_t>(m, 255);
        out[0] = static_cast<unsigned char>(m);
        std::memcpy(out + 1, text.data(), m);
      } else if (kind == Z5_KIND_NUL_TERMINATED) {
        std::memcpy(out, text.data(), m);
        // m is at most size - 1, so the NUL still fits; a buffer of one byte receives the NUL
        // alone.
        out[m] = 0;
      } else {
        const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(m, 0xFFFF));
        std::memcpy(out, &n, sizeof n);
        std::memcpy(out + 2, text.data(), n);
      }
      return;
    }
    case Z5_KIND_DATE: {
      if (size < 6) return;
      std::uint16_t words[3] = {0, 0, 0};
      // A value of another type is not converted to a date; the routine then gets three zero
      // words.
      if (kind_of_type(wv.descriptor.type) == calc::kKindDate) {
        words[0] = wv.date.year;
        words[1] = wv.date.month;
        words[2] = wv.date.day;
      }
      std::memcpy(out, words, sizeof words);
      return;
    }
    case Z5_KIND_TIME: {
      if (size < 2) return;
      out[0] = 0;
      out[1] = 0;
      if (kind_of_type(wv.descriptor.type) == calc::kKindTime && !wv.time.empty()) {
        // The WorkingValue holds the hour plus one, so a stored 15 goes out as 14. An empty time
        // or a value of another type leaves 0:00, which a routine cannot tell from midnight.
        out[0] = static_cast<unsigned char>(wv.time.hour_plus_one - 1);
        out[1] = wv.time.minute;
      }
      return;
    }
    default:
      return;
  }
}

// The empty value a failed read gives.
void empty_working_value() {
  calc::WorkingValue& wv = calc::working_value();
  wv.text.clear();
  // The type has to change along with the text, because write_value picks dates and times by type
  // and would otherwise still send the old ones.
  wv.descriptor.type = calc::kCharacter;
}

// ---- Values into the WorkingValue (of its current type); false when nothing is to be stored ----

bool read_value(int kind, z5_word source) {
  // The descriptor must already describe the target, since the conversions below turn the source
  // into whatever type it names. The callers set it first, except for reference 0, where the type
  // already in force is used.
  calc::WorkingValue& wv = calc::working_value();
  const auto* in = pointer<const unsigned char>(source);
  if (in == nullptr) return false;
  switch (kind) {
    case Z5_KIND_NUMBER: {
      double real = 0;
      std::memcpy(&real, in, sizeof real);
      wv.real = real;
      calc::number_to_value();
      return true;
    }
    case Z5_KIND_LENGTH_PREFIXED:
    case Z5_KIND_NUL_TERMINATED:
    case Z5_KIND_LENGTH_WORD: {
      std::string text;
      if (kind == Z5_KIND_LENGTH_PREFIXED) {
        text.assign(reinterpret_cast<const char*>(in + 1), in[0]);
      } else if (kind == Z5_KIND_NUL_TERMINATED) {
        // The search for the NUL stops after kMaxSetText bytes, so a text without one is cut
        // there.
        text.assign(reinterpret_cast<const char*>(in), ::strnlen(reinterpret_cast<const char*>(in), kMaxSetText));
      } else {
        std::uint16_t n = 0;
        std::memcpy(&n, in, sizeof n);
        text.assign(reinterpret_cast<const char*>(in + 2), std::min<std::size_t>(n, kMaxSetText));
      }
      if (text.size() > kMaxSetText) text.resize(kMaxSetText);
      wv.set_text(text);
      calc::text_to_value(0);
      return true;
    }
    case Z5_KIND_DATE:
    case Z5_KIND_TIME: {
      const std::uint16_t type = wv.descriptor.type;
      const int type_kind = kind_of_type(type);
      const bool date = kind == Z5_KIND_DATE;
      if (date) {
        std::uint16_t words[3];
        std::memcpy(words, in, sizeof words);
        // The routine gives year, month, day, while the date is filled in the opposite order:
        // 1991, 5, 17 becomes {17, 5, 1991}.
        wv.date = {words[2], words[1], words[0]};
      } else {
        wv.time = {static_cast<std::uint8_t>(in[0] + 1), in[1]};
      }
      const int own_kind = date ? calc::kKindDate : calc::kKindTime;
      if (type_kind == own_kind) return true;
      // The target is not of the source's own kind, so the value is briefly labelled as a date or
      // time to be converted from. Text targets go by way of the display text and others by way of
      // a number. The target's type must be put back before the second conversion, or the value
      // would stay a date or time.
      wv.descriptor.type = static_cast<std::uint16_t>(date ? calc::kDate2000 : calc::kTime);
      if (type_kind == calc::kKindText || type_kind == calc::kKindNational) {
        calc::value_to_display_text();
        wv.descriptor.type = type;
        calc::text_to_value(0);
      } else {
        calc::value_to_number();
        wv.descriptor.type = type;
        calc::number_to_value();
      }
      return true;
    }
    default:
      return false;
  }
}

// ---- Fields ----

void get_field(z5_word ref_word, int kind, std::size_t size, z5_word destination) {
  const calc::FieldRef ref = reference(ref_word);
  // A reference other than 0 loads that field in its own type. Reference 0 loads nothing: kinds of
  // 0 or below use the working value as it stands, with -1 turned into kind 1, and positive kinds
  // read an empty value.
  if (unsigned_word(ref_word) != 0) {
    calc::field_value(calc::kOwnType, ref);
  } else if (kind <= 0) {
    kind = -kind;
  } else {
    empty_working_value();
  }
  write_value(kind, size, destination);
}

// Works in three steps: fetch the field's description, convert the source to that type in the
// WorkingValue, then store it through the negated type code. With reference 0 only the middle step
// runs, and the result stays in the WorkingValue.
void set_field(z5_word ref_word, int kind, z5_word source) {
  const calc::FieldRef ref = reference(ref_word);
  const bool field = unsigned_word(ref_word) != 0;
  // Leaving before the describing call keeps the WorkingValue's descriptor untouched when there is
  // nothing to store.
  if (kind == Z5_KIND_LENGTH_ONLY) return;
  if (field) calc::field_value(calc::kDescribeOnly, ref);
  if (!read_value(kind, source)) return;
  if (field) calc::field_value(-calc::kOwnType, ref);
}

// ---- List cells ----

struct ListCell {
  // Two results are valid: own_number with list and field set, or a column with list and line set.
  // When both own_number is false and column is null, no cell was found.
  int list = 0;
  bool own_number = false;  // #L, #LM, #LN
  int field = 0;
  const proc::ListColumn* column = nullptr;
  int line = 0;
};

ListCell find_cell(z5_word list_word, z5_word line_word, z5_word column_word, bool setting) {
  ListCell cell;
  int list = word(list_word);
  if (list == 0) list = proc::current_list();
  if (list < 1 || list > proc::kListTotal) return cell;
  const calc::FieldRef column = reference(column_word);
  // The list's own numbers are answered before the line is looked at, so they can be read from an
  // empty list too. The line count is matched for getting only; when setting, it goes on to the
  // column search like other references.
  if (column.file == kVariableFile &&
      (column.field == kListLineField || column.field == kListMaximumField || (!setting && column.field == kListCountField))) {
    cell.list = list;
    cell.own_number = true;
    cell.field = column.field;
    return cell;
  }
  const proc::ListDescriptor& d = proc::list_descriptor(list);
  for (int i = 0; i < d.column_count && i < proc::kMaxListColumns; ++i) {
    const proc::ListColumn& c = d.columns[static_cast<std::size_t>(i)];
    if (c.file == column.file && c.field == column.field) {
      cell.column = &c;
      break;
    }
  }
  if (cell.column == nullptr) return cell;
  int line = word(line_word);
  if (line == 0) line = d.current_line;
  if (line < 1 || line > d.line_count) {
    cell.column = nullptr;
    return cell;
  }
  cell.list = list;
  cell.line = line;
  return cell;
}

void describe_column(const proc::ListColumn& c) {
  calc::WorkingValue& wv = calc::working_value();
  wv.descriptor.type = c.type;
  wv.descriptor.decimals = c.decimals;
  wv.descriptor.length = c.length;
}

// The span lies directly over the line's storage, so writing to it changes the list. It is empty
// when the line has no address, and callers must test for that.
std::span<std::uint8_t> cell_bytes(const ListCell& cell) {
  std::uint8_t* line = proc::get_list_line_address(cell.list, cell.line);
  if (line == nullptr) return {};
  return {line + cell.column->offset, cell.column->length};
}

void get_list(z5_word list, z5_word line, z5_word column, int kind, std::size_t size, z5_word destination) {
  const ListCell cell = find_cell(list, line, column, false);
  calc::WorkingValue& wv = calc::working_value();
  if (cell.own_number) {
    const proc::ListDescriptor& d = proc::list_descriptor(cell.list);
    wv.descriptor.type = calc::kNumber;
    wv.descriptor.decimals = 0;
    wv.real = cell.field == kListLineField ? d.current_line : cell.field == kListMaximumField ? d.maximum_lines : d.line_count;
    calc::number_to_value();
  } else if (cell.column != nullptr) {
    describe_column(*cell.column);
    const std::span<std::uint8_t> bytes = cell_bytes(cell);
    if (bytes.empty()) empty_working_value();
    else calc::field_to_value(nullptr, 0, bytes, cell.column->type, cell.column->decimals, true, false);
  } else {
    // With no cell found, positive kinds read an empty value, while kind 0 converts the working
    // value as it stands.
    if (kind > 0 && kind != Z5_KIND_NUMBER) empty_working_value();
  }
  write_value(kind, size, destination);
}

// Runs `action` with `list` as the current list (when 1-8), the previous one restored after.
template <class F>
void with_current_list(int list, F&& action) {
  if (list < 1 || list > proc::kListTotal) {
    action();
    return;
  }
  const int previous = proc::current_list();
  // The destructor restores the list even when the action throws, which matters because the entry
  // catches the exception and the program runs on. A list outside the range, such as 0, runs the
  // action on the current list.
  struct Restore {
    int previous;
    ~Restore() { proc::set_current_list(previous); }
  } restore{previous};
  proc::set_current_list(list);
  action();
}

void set_list(z5_word list, z5_word line, z5_word column, int kind, z5_word source) {
  if (kind == Z5_KIND_LENGTH_ONLY) return;
  const ListCell cell = find_cell(list, line, column, true);
  calc::WorkingValue& wv = calc::working_value();
  if (cell.own_number) {
    wv.descriptor.type = calc::kNumber;
    wv.descriptor.decimals = 0;
    if (!read_value(kind, source)) return;
    calc::value_to_number();
    // The variables #L and #LM belong to the current list, so the addressed list must be the
    // current one while the number is stored.
    with_current_list(cell.list, [&] { calc::field_value(-calc::kAsNumber, kVariableFile, cell.field); });
    return;
  }
  if (cell.column == nullptr) return;
  describe_column(*cell.column);
  if (!read_value(kind, source)) return;
  const std::span<std::uint8_t> bytes = cell_bytes(cell);
  // The same call as in get_list with the sixth argument false, which reverses the transfer: the
  // WorkingValue goes into the cell's bytes.
  if (!bytes.empty()) calc::field_to_value(nullptr, 0, bytes, cell.column->type, cell.column->decimals, false, false);
}

// ---- Commands ----

enum class TextForm { kBracketed, kWhole, kFieldNames };

// Converts its own copy of the text in place. A text that does not compile comes back empty, and
// the callers run their command with that empty text instead of stopping.
std::string compiled(std::string text, TextForm form) {
  int error = 0;
  if (form == TextForm::kFieldNames)
    error = calc::convert_field_name_list(text, false);
  else
    error = calc::convert_calculation_text(
        text, form == TextForm::kWhole ? calc::CalculationForm::kWhole : calc::CalculationForm::kBracketed,
        calc::TextConversion::kCompile);
  return error == 0 ? text : std::string();
}

// Word k sets bit k when its low byte is not zero: {0, 1, 1} gives binary 110, or 6. A word of 256
// counts as off, as its low byte is 0.
unsigned options(std::initializer_list<z5_word> words) {
  unsigned bits = 0;
  unsigned k = 0;
  for (z5_word w : words) {
    if (low_byte(w) != 0) bits |= 1u << k;
    ++k;
  }
  return bits;
}

int flag() { return calc::procedure_flag() ? 1 : 0; }

// Executes one command and returns the procedure flag as it stands afterwards. An over-long text
// is cut, not refused. The parameter keeps its 16 bits but becomes signed, so reference 51200
// (file 200, field 0) is held as -14336.
int run(int number, int form = 0, unsigned option_bits = 0, int parameter = 0, std::string text = {}) {
  proc::CommandLine line;
  line.command_word = proc::CommandLine::make_word(number, form, option_bits);
  line.parameter = static_cast<std::int16_t>(parameter);
  line.text = std::move(text);
  if (line.text.size() > proc::kMaxCommandText) line.text.resize(proc::kMaxCommandText);
  proc::execute_command_line(line, nullptr, 0);
  return flag();
}

// Narrows each word to the width its request uses. Gets and sets return 0 whether or not they
// found their target, and an unknown number also returns 0. Exceptions are left to the entry
// function.
z5_word dispatch(z5_word w1, z5_word w2, z5_word w3, z5_word w4, z5_word w5, z5_word w6, int number) {
  switch (number) {
    case Z5_FIELD_REFERENCE: {
      std::string name = length_prefixed(w1).substr(0, calc::kMaxFieldName);
      support::string_upper(name);
      const calc::NameResolution r = calc::resolve_field_name(name);
      return r.error != 0 ? 0 : r.file * 256 + r.field;
    }
    case Z5_GET_FIELD: get_field(w1, word(w2), static_cast<std::size_t>(unsigned_word(w3)), w4); return 0;
    case Z5_GET_NUMBER: get_field(w1, Z5_KIND_NUMBER, sizeof(double), w2); return 0;
    case Z5_SET_FIELD: set_field(w1, word(w2), w3); return 0;
    case Z5_SET_NUMBER: set_field(w1, Z5_KIND_NUMBER, w2); return 0;
    case Z5_GET_LIST: get_list(w1, w2, w3, word(w4), static_cast<std::size_t>(unsigned_word(w5)), w6); return 0;
    case Z5_GET_LIST_NUMBER: get_list(w1, w2, w3, Z5_KIND_NUMBER, sizeof(double), w4); return 0;
    case Z5_SET_LIST: set_list(w1, w2, w3, word(w4), w5); return 0;
    case Z5_SET_LIST_NUMBER: set_list(w1, w2, w3, Z5_KIND_NUMBER, w4); return 0;
    case Z5_GET_FLAG: return flag();
    case Z5_FIND: {
      // Indexed by the selector. The command numbers skip 63, so they cannot be computed as 60
      // plus the selector; the range test guards the array.
      static constexpr int kFinds[] = {60, 61, 62, 64, 65, 66};
      const int selector = word(w1);
      if (selector < 0 || selector > 5) return 0;
      return run(kFinds[selector], 0, options({w3, w4}), unsigned_word(w2));
    }
    case Z5_EDIT: {
      const int selector = word(w1);
      if (selector < 0 || selector > 2) return 0;
      return run(80 + selector);
    }
    case Z5_UPDATE_FILES: return run(85);
    case Z5_DELETE: return run(101);
    case Z5_CLEAR_FILES: {
      const std::string name = length_prefixed(w1, calc::kMaxFieldName);
      // The test is on the name as given, before compiling. A name that is given but does not
      // compile still runs command 123, with an empty text.
      if (name.empty()) run(120);
      else run(123, 0, 0, 0, compiled(name, TextForm::kBracketed));
      return 0;
    }
    case Z5_SET_MAIN_FILE: run(160, 0, 0, 0, compiled(length_prefixed(w1, calc::kMaxFieldName), TextForm::kBracketed)); return 0;
    case Z5_DEFINE_LIST: {
      const std::string names = compiled(length_prefixed(w2), TextForm::kFieldNames);
      with_current_list(word(w1), [&] { run(261, 3, 0, 0, names); });
      return 0;
    }
    case Z5_LIST_LINE: {
      static constexpr int kListCommands[] = {262, 265, 266, 267, 268, 264, 278};
      const int selector = word(w1);
      if (selector < 0 || selector > 6) return 0;
      const bool numbered = selector >= 2;
      const std::string text = numbered ? compiled(std::to_string(word(w3)), TextForm::kWhole) : std::string();
      int result = 0;
      with_current_list(word(w2), [&] { result = run(kListCommands[selector], numbered ? 1 : 0, 0, 0, text); });
      return result;
    }
    case Z5_CALL_PROCEDURE: run(40, 0, 0, 0, compiled(length_prefixed(w1), TextForm::kBracketed)); return 0;
    case Z5_OK_MESSAGE: {
      const int selector = word(w1);
      // Any selector other than 1 or 2 falls back to command 140 and is not rejected.
      const int command = selector == 1 ? 141 : selector == 2 ? 142 : 140;
      return run(command, 0, options({w2, w3, w4}), 0, compiled(length_prefixed(w5), TextForm::kBracketed));
    }
    case Z5_WORKING_MESSAGE:
      run(143, 0, options({w1, w2, w3, w4}), 0, compiled(length_prefixed(w5), TextForm::kBracketed));
      return 0;
    case Z5_SHOW_COUNT:
      // Without an open working message the increment is dropped. It is signed, so a routine can
      // also count down.
      if (shell::working_message_open()) shell::show_working_count(word(w1));
      return 0;
    case Z5_CLOSE_WORKING: run(146); return 0;
    case Z5_REDRAW: run(220, 0, options({w1})); return 0;
    case Z5_REQUEST_FINISH: request_finish(); return 0;
    case Z5_CHECK_BREAK: return shell::check_interruption(proc::cancel_test_at_loops() ? 1u : 0u) ? 1 : 0;
    case Z5_TEST_BREAK: return shell::check_interruption(0) ? 1 : 0;
    default: return 0;
  }
}

}  // namespace

extern "C" z5_word z5_callback_entry(z5_word w1, z5_word w2, z5_word w3, z5_word w4, z5_word w5, z5_word w6,
                                     z5_word w7, int number) {
  static_cast<void>(w7);
  CallbackState& s = state();
  // After a failure no further request is carried out until the kept exception is raised or reset,
  // so the first failure is never replaced by a later one.
  if (s.pending) return 0;
  try {
    return dispatch(w1, w2, w3, w4, w5, w6, number);
  } catch (...) {
    // Nothing may unwind through the routine's C frames: kept until the routine returns.
    s.pending = std::current_exception();
    return 0;
  }
}

bool callback_failure_pending() { return static_cast<bool>(state().pending); }

void raise_pending_callback_failure() {
  CallbackState& s = state();
  if (!s.pending) return;
  // The state is cleared before the throw, since nothing after the throw would run and a failure
  // left behind would block later callbacks.
  std::exception_ptr failure = std::move(s.pending);
  s.pending = nullptr;
  std::rethrow_exception(failure);
}

// Drops a kept failure without raising it.
void reset_callback_state() { state() = CallbackState{}; }

}  // namespace z5::exchange
