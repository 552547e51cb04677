/*
 * Writes records to dBASE III tables and reads them back, with long texts in a separate memo file.
 * Both directions keep their state in a DbaseTable held by FormatState, and values pass through
 * the shared working value. An export begins with the header, fills one record buffer value by
 * value, sends it out per record, and finally returns to the header to enter the record count. An
 * import checks the header, then loads a record when its first value is asked for and keeps it
 * until a field number outside the table is requested.
 */
#include "exchange/formats/dbase.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <set>

#include "core/support/dos_files.h"
#include "core/support/messages.h"
#include "core/support/numbers.h"
#include "core/support/texts.h"
#include "lang/calc/value_text.h"
#include "lang/calc/working_value.h"

namespace z5::exchange {

// Describes one column as it lies in a fixed-length record. Offset 0 is the byte just after the
// deletion flag, so code that addresses the record adds 1.
struct DbaseField {
  char letter = 'C';
  std::uint8_t length = 0;
  std::uint8_t decimals = 0;
  std::uint32_t offset = 0;  // in the record, after the deletion flag
};

struct DbaseTable {
  std::vector<DbaseField> fields;
  // Starts at 1 for the deletion flag, which belongs to the record although no field describes it.
  std::uint16_t record_length = 1;
  std::uint32_t record_count = 0;
  // Writer: where the header stands, its bytes, the record being filled.
  std::int64_t header_place = -1;
  // Kept after it is first written, because end_dbase_export fills in the record count and writes
  // the whole block again.
  std::array<std::uint8_t, 32> header{};
  std::vector<std::uint8_t> record;
  // Reader: records the header still counts, the record in hand (open until a value past
  // its last field is asked for).
  std::uint32_t records_left = 0;
  bool in_record = false;
  bool memo_cut_told = false;
  // The memo file, open for the run; the next free block.
  support::DosHandle memo = 0;
  // Starts at 1 because block 0 is reserved for the number of the next free block.
  std::uint32_t next_block = 1;

  DbaseTable() = default;
  // The destructor closes the memo handle, so a copy would close the same handle twice.
  DbaseTable(const DbaseTable&) = delete;
  DbaseTable& operator=(const DbaseTable&) = delete;
  ~DbaseTable() {
    if (memo > 0) support::close_dos_file(memo);
  }
};

namespace {

constexpr std::uint8_t kVersion = 0x03;
constexpr std::uint8_t kVersionWithMemo = 0x83;
constexpr std::uint8_t kHeaderEnd = 0x0D;
constexpr std::uint8_t kEndMark = 0x1A;
constexpr std::uint8_t kDeleted = '*';
constexpr std::size_t kMaxCharacterField = 254;
constexpr std::uint8_t kNumberLength = 19;
constexpr int kTrueText = 10301;
constexpr int kFalseText = 10300;
constexpr int kMonthsText = 702;

// Stores the low byte first whatever the machine's own order, as the file format requires; get16
// and get32 read it back the same way.
void put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}
std::uint32_t get16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] | p[1] << 8); }
std::uint32_t get32(const std::uint8_t* p) { return get16(p) | get16(p + 2) << 16; }

bool text_kind(int kind) { return kind == calc::kKindText || kind == calc::kKindNational; }

// Chooses the column for an exported field. A text longer than 254 becomes a memo column, whose 10
// bytes hold a block number instead of the text. A text of length 0 still gets one byte, since the
// import refuses columns of zero length.
DbaseField field_of(const ExportField& f) {
  if (text_kind(f.kind)) {
    if (f.length > static_cast<int>(kMaxCharacterField)) return {'M', 10, 0, 0};
    return {'C', static_cast<std::uint8_t>(std::max(f.length, 1)), 0, 0};
  }
  switch (f.kind) {
    case calc::kKindNumber:
    case calc::kKindSequence:
      // Decimals outside 0 to 15, such as 24, are entered as 0. This affects the descriptor only;
      // the number's text is written with the places it has.
      return {'N', kNumberLength, static_cast<std::uint8_t>(f.decimals >= 0 && f.decimals <= 15 ? f.decimals : 0), 0};
    case calc::kKindDate: return {'D', 8, 0, 0};
    case calc::kKindBoolean: return {'L', 1, 0, 0};
    case calc::kKindTime: return {'C', 5, 0, 0};
    default: return {'C', 1, 0, 0};
  }
}

// Long text goes to the text block, with just its beginning in the working value. For short text
// the block is cleared, so that an earlier value's long text does not linger.
void set_value_text(std::string_view text) {
  calc::WorkingValue& wv = calc::working_value();
  if (text.size() > calc::kMaxShortText) {
    support::set_text_block(text);
    wv.text.assign(text.substr(0, calc::kLongTextMark));
  } else {
    support::clear_text_block();
    wv.set_text(text);
  }
}

std::string trimmed(std::string_view text) {
  std::size_t from = 0, to = text.size();
  while (from < to && text[from] == ' ') ++from;
  while (to > from && text[to - 1] == ' ') --to;
  return std::string(text.substr(from, to - from));
}

// The resource text is a set of accepted letters, any of which matches. A zero byte never does.
bool letter_in(char c, int text) {
  std::string letters;
  support::copy_resource_text(text, letters);
  return c != 0 && letters.find(c) != std::string::npos;
}

// Takes the first letter of the same text letter_in searches, so a Boolean written with it is
// recognised on import.
char first_letter(int text, char fallback) {
  std::string letters;
  support::copy_resource_text(text, letters);
  return letters.empty() ? fallback : letters[0];
}

// The memo in its blocks from `block` on: its text, then two end marks.
bool write_memo(DbaseTable& t, const std::string& text, std::uint32_t& block) {
  if (t.memo <= 0) return false;
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(kEndMark);
  bytes.push_back(kEndMark);
  // Seeking takes a signed 32-bit offset, so a block starting beyond 0x7FFFFFFF is refused before
  // the cast could turn it negative.
  const std::uint64_t at = std::uint64_t{t.next_block} * kDbtBlock;
  if (at > 0x7FFFFFFF) return false;
  if (support::seek_dos_file(t.memo, static_cast<std::int32_t>(at)) != 0) return false;
  if (support::write_file(t.memo, bytes) != 0) return false;
  block = t.next_block;
  // Moves on only after a successful write, so a failed memo's block is used again. With blocks of
  // 512 bytes, for example, 510 characters and two marks make 512 bytes and advance by 512 / 512 +
  // 1 = 2 blocks; one is left unused, but memos never overlap.
  t.next_block += static_cast<std::uint32_t>(bytes.size() / kDbtBlock + 1);
  return true;
}

// The memo from `block` on up to its end mark or the end of the file, at most
// kMaxMemoBytes (cut = more followed).
bool read_memo(DbaseTable& t, std::uint32_t block, std::string& text, bool& cut) {
  text.clear();
  cut = false;
  const std::uint64_t at = std::uint64_t{block} * kDbtBlock;
  if (t.memo <= 0 || at > 0x7FFFFFFF) return false;
  if (support::seek_dos_file(t.memo, static_cast<std::int32_t>(at)) != 0) return false;
  std::array<std::uint8_t, kDbtBlock> piece{};
  for (;;) {
    std::int32_t count = static_cast<std::int32_t>(piece.size());
    // The call updates count to the bytes really read; a count below the block size means the file
    // has ended.
    if (support::read_file_huge(t.memo, piece, count) < 0) return false;
    const auto end = std::find(piece.begin(), piece.begin() + count, kEndMark);
    text.append(piece.begin(), end);
    // The test is for more than the limit, so a memo of exactly kMaxMemoBytes is returned whole
    // and not reported as cut.
    if (text.size() > kMaxMemoBytes) {
      text.resize(kMaxMemoBytes);
      cut = true;
      return true;
    }
    // Stops at an end mark inside the piece or at a short read; otherwise the memo goes on in the
    // next block.
    if (end != piece.begin() + count || count < static_cast<std::int32_t>(piece.size())) return true;
  }
}

// Between records: the next record the header counts that is not deleted, into the record
// in hand; false at the end of the data.
bool start_record(TransferStream& stream, DbaseTable& t) {
  for (;;) {
    if (t.records_left == 0) return false;
    // An end mark, or too little data for a whole record, ends the import even when the header
    // counts more records.
    if (!hold_input(stream, 1) || *stream.at(0) == kEndMark) return false;
    if (!hold_input(stream, t.record_length)) return false;
    // The record is copied out before its input is discarded, so its fields stay readable in any
    // order.
    t.record.assign(stream.at(0), stream.at(0) + t.record_length);
    stream.position += t.record_length;
    discard_consumed_input(stream, stream.position);
    // Deleted records are included in the header's count and must be counted off too. With a count
    // of 3 and the second record deleted, two records are delivered.
    --t.records_left;
    if (t.record[0] != kDeleted) {
      t.in_record = true;
      return true;
    }
  }
}

// Stays inside the record because begin_dbase_import refuses a table whose fields add up to more
// than the record length.
std::string field_text(const DbaseTable& t, const DbaseField& f) {
  const std::uint32_t from = 1 + f.offset;
  return std::string(reinterpret_cast<const char*>(t.record.data()) + from, f.length);
}

// "19910305" as "05 MAR 1991"; empty unless the month is 1 to 12.
std::string date_text(const std::string& digits) {
  // Only the length and the month are checked; day and year are copied as they stand. A blank date
  // has no digits in the month's place and so gives an empty text.
  if (digits.size() != 8) return {};
  const int month = (digits[4] - '0') * 10 + (digits[5] - '0');
  if (month < 1 || month > 12 || !std::isdigit(static_cast<unsigned char>(digits[4])) ||
      !std::isdigit(static_cast<unsigned char>(digits[5]))) {
    return {};
  }
  std::string months;
  support::copy_resource_text(kMonthsText, months);
  // The names are cut out by position, three letters each, so a resource text shorter than 36
  // characters can't be used and English names replace it. March takes the three letters from
  // position 6.
  if (months.size() < 36) months = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";
  return digits.substr(6, 2) + " " + months.substr(static_cast<std::size_t>(3 * (month - 1)), 3) + " " + digits.substr(0, 4);
}

}  // namespace

// A dot counts as the extension only after the last separator: "C:\DATA\CUST.DBF" gives
// "C:\DATA\CUST.dbt", while "A.B\CUST" gives "A.B\CUST.dbt".
std::string dbase_memo_name(std::string_view table) {
  const std::size_t part = table.find_last_of("\\/:");
  const std::size_t from = part == std::string_view::npos ? 0 : part + 1;
  const std::size_t dot = table.rfind('.');
  const std::size_t cut = dot != std::string_view::npos && dot >= from ? dot : table.size();
  return std::string(table.substr(0, cut)) + ".dbt";
}

// Returns one name per input, in the same order, so both lists can be indexed together. Characters
// other than letters, digits and the underscore become underscores: "Order No." gives "ORDER_NO_",
// and "1st" gives "F1ST".
std::vector<std::string> dbase_field_names(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  std::set<std::string> taken;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string name = names[i];
    support::string_upper(name);
    for (char& c : name) {
      const unsigned char u = static_cast<unsigned char>(c);
      if (!(std::isupper(u) || std::isdigit(u) || c == '_') || u >= 0x80) c = '_';
    }
    if (name.empty() || !std::isupper(static_cast<unsigned char>(name[0]))) name = "F" + name;
    if (name.size() > kMaxDbaseName) name.resize(kMaxDbaseName);
    // A name the cut made the same as an earlier one ends in a number of its own.
    const std::string base = name;
    // The base is shortened to make room for the number. With a limit of 10, a second
    // "CUSTOMER_NAME" is cut to "CUSTOMER_N", found taken, and becomes "CUSTOMER_2". The loop goes
    // on until the name is free.
    for (int n = 2; taken.count(name) != 0; ++n) {
      const std::string suffix = "_" + std::to_string(n);
      name = base.substr(0, kMaxDbaseName - suffix.size()) + suffix;
    }
    taken.insert(name);
    out.push_back(name);
  }
  return out;
}

// ---- Writing ----

int begin_dbase_export(TransferStream& stream, FormatState& state, const std::vector<ExportField>* fields) {
  // Letting go of the earlier table also closes its memo file, unless something else still shares
  // it.
  state.dbase.reset();
  if (fields == nullptr) return 1;
  if (fields->size() > static_cast<std::size_t>(kMaxDbaseFields)) return kMessageDbaseTooManyFields;
  auto t = std::make_shared<DbaseTable>();
  std::vector<std::string> given;
  for (const ExportField& f : *fields) given.push_back(f.name);
  const std::vector<std::string> names = dbase_field_names(given);
  bool memo = false;
  for (const ExportField& f : *fields) {
    DbaseField d = field_of(f);
    // The offset is taken before the length grows. A text of 20 followed by a number gets offsets
    // 0 and 20, and the record length becomes 1 + 20 + 19 = 40.
    d.offset = t->record_length - 1u;
    t->record_length = static_cast<std::uint16_t>(t->record_length + d.length);
    memo = memo || d.letter == 'M';
    t->fields.push_back(d);
  }
  if (memo) {
    // Made anew: an older file of the name is never written into.
    const std::string name = dbase_memo_name(support::file_slot(support::kOutputSlot).name);
    support::DosHandle made = 0;
    if (support::create_dos_file(made, name) != 0) return 1;
    support::close_dos_file(made);
    if (support::open_dos_file(t->memo, name, support::DosAccess::kReadWrite, support::DosSharing::kDenyAll) != 0)
      return 1;
  }
  const std::uint32_t count = static_cast<std::uint32_t>(fields->size());
  auto& h = t->header;
  h[0] = memo ? kVersionWithMemo : kVersion;
  int day = 0, month = 0, year = 0;
  support::get_date(day, month, year);
  // The header has one byte for the year, counted from 1900: 2005 is stored as 105.
  h[1] = static_cast<std::uint8_t>(std::clamp(year - 1900, 0, 255));
  h[2] = static_cast<std::uint8_t>(month);
  h[3] = static_cast<std::uint8_t>(day);
  // The header length covers the 32-byte start, 32 bytes per field and a 32-byte end block, so
  // three fields give 160.
  put16(&h[8], 32 * count + 64);
  put16(&h[10], t->record_length);
  t->record.assign(t->record_length, ' ');
  state.dbase = t;
  // Other endpoints receive the records without a header; the table is still needed there to lay
  // the records out.
  if (!is_document_endpoint(stream.endpoint)) return 0;
  // Remembered because the record count is unknown until the export ends.
  t->header_place = output_position(stream);
  if (write_output_bytes(stream, h) != 0) return 1;
  for (std::size_t i = 0; i < t->fields.size(); ++i) {
    std::array<std::uint8_t, 32> d{};
    // The descriptor is zeroed beforehand, so a short name is padded with zero bytes, which the
    // import uses to find its end.
    std::memcpy(d.data(), names[i].data(), std::min(names[i].size(), kMaxDbaseName));
    d[11] = static_cast<std::uint8_t>(t->fields[i].letter);
    d[16] = t->fields[i].length;
    d[17] = t->fields[i].decimals;
    if (write_output_bytes(stream, d) != 0) return 1;
  }
  std::array<std::uint8_t, 32> end{};
  end[0] = kHeaderEnd;
  return write_output_bytes(stream, end) != 0 ? kMessageOutOfMemory : 0;
}

// Puts the working value into the record buffer; apart from memo text, nothing reaches a file
// until next_dbase_record. A field number outside the table is ignored and counts as success.
int write_dbase_value(TransferStream&, FormatState& state, int field_kind, int field_number) {
  DbaseTable* t = state.dbase.get();
  if (t == nullptr) return 1;
  if (field_number < 1 || field_number > static_cast<int>(t->fields.size())) return 0;
  const DbaseField& f = t->fields[static_cast<std::size_t>(field_number - 1)];
  const calc::WorkingValue& wv = calc::working_value();
  std::string text = field_kind == calc::kKindPicture ? std::string() : wv.full_text();
  bool right = false;
  switch (f.letter) {
    case 'N':
      text = trimmed(text);
      // A number is never cut: a shorter one would be another number.
      if (text.size() > f.length) return kMessageDbaseNumberTooLong;
      right = true;
      break;
    case 'D':
      if (field_kind == calc::kKindDate) {
        // A date without a year or month leaves the column blank, which the import turns back into
        // an empty value.
        if (wv.date.year == 0 || wv.date.month == 0) {
          text.clear();
        } else {
          char digits[16];
          std::snprintf(digits, sizeof digits, "%04u%02u%02u", wv.date.year % 10000u, wv.date.month % 100u,
                        wv.date.day % 100u);
          text = digits;
        }
      }
      break;
    case 'L':
      // An empty Boolean stays blank, so that it comes back empty.
      if (field_kind == calc::kKindBoolean && wv.boolean != calc::kBooleanEmpty) {
        text = std::string(1, wv.boolean == 2 ? first_letter(kTrueText, 'T') : first_letter(kFalseText, 'F'));
      } else if (field_kind == calc::kKindBoolean) {
        text.clear();
      }
      break;
    case 'M': {
      right = true;
      // The text goes to the memo file and its block number takes its place in the record. An
      // empty memo uses no block and leaves the column blank.
      if (!text.empty()) {
        std::uint32_t block = 0;
        if (!write_memo(*t, text, block)) return 1;
        text = std::to_string(block);
      }
      break;
    }
    default: break;
  }
  // Shortens character values that are too long; numbers have already been refused above.
  if (text.size() > f.length) text.resize(f.length);
  std::uint8_t* at = t->record.data() + 1 + f.offset;
  std::memset(at, ' ', f.length);
  // Numbers and memo block numbers stand at the right: block 42 in a 10-byte column fills its last
  // two bytes after eight blanks.
  std::memcpy(at + (right ? f.length - text.size() : 0), text.data(), text.size());
  return 0;
}

int next_dbase_record(TransferStream& stream, FormatState& state) {
  DbaseTable* t = state.dbase.get();
  if (t == nullptr) return 1;
  ++t->record_count;
  const int r = write_output_bytes(stream, t->record);
  // Blanks clear the deletion flag as well as the fields, so the next record starts as a live one
  // and fields given no value stay blank.
  t->record.assign(t->record_length, ' ');
  return r != 0 ? 1 : 0;
}

int end_dbase_export(TransferStream& stream, FormatState& state) {
  DbaseTable* t = state.dbase.get();
  if (t == nullptr || !is_document_endpoint(stream.endpoint)) return 0;
  const std::array<std::uint8_t, 1> mark{kEndMark};
  if (write_output_bytes(stream, mark) != 0) return 1;
  // The count can be entered only by going back to the header, so an endpoint that can't be
  // rewritten makes the export fail here.
  if (!is_rewritable_endpoint(stream.endpoint) || t->header_place < 0) return 1;
  put32(&t->header[4], t->record_count);
  const std::int64_t end = output_position(stream);
  if (end < 0 || !seek_output(stream, static_cast<std::uint32_t>(t->header_place))) return 1;
  if (write_output_bytes(stream, t->header) != 0) return 1;
  // Returns to the end so that later output does not overwrite the first records.
  if (!seek_output(stream, static_cast<std::uint32_t>(end))) return 1;
  if (t->memo > 0) {
    std::array<std::uint8_t, kDbtBlock> block0{};
    // Block 0 is written last, when the number of the next free block is final.
    put32(block0.data(), t->next_block);
    if (support::seek_dos_file(t->memo, 0) != 0 || support::write_file(t->memo, block0) != 0) return 1;
  }
  return 0;
}

// ---- Reading ----

int begin_dbase_import(TransferStream& stream, FormatState& state, std::vector<std::string>* names, int& count) {
  // Results are 0 for success, 2 when the input ends too soon, and otherwise a message number. The
  // table is stored in state as the last step, so after a failure read_dbase_value finds none and
  // returns 2.
  count = 0;
  state.dbase.reset();
  if (!hold_input(stream, 32)) return 2;
  const std::uint8_t version = *stream.at(0);
  if (version != kVersion && version != kVersionWithMemo) return kMessageNotDbase;
  auto t = std::make_shared<DbaseTable>();
  t->records_left = get32(stream.at(4));
  const std::uint32_t header_length = get16(stream.at(8));
  t->record_length = static_cast<std::uint16_t>(get16(stream.at(10)));
  stream.position += 32;
  bool memo = false;
  std::uint32_t used = 1;
  while (count < kMaxDbaseFields) {
    if (!hold_input(stream, 1)) return 2;
    if (*stream.at(0) == kHeaderEnd) break;
    if (!hold_input(stream, 32)) return 2;
    const std::uint8_t* d = stream.at(0);
    std::size_t length = 0;
    while (length < 11 && d[length] != 0) ++length;
    // The scan stops at 11 bytes, so a name without a closing zero byte is refused here if it
    // exceeds the limit.
    if (length > kMaxDbaseName) return kMessageNotDbase;
    DbaseField f;
    f.letter = static_cast<char>(d[11]);
    f.length = d[16];
    f.offset = used - 1;
    if (std::string_view("CNDLM").find(f.letter) == std::string_view::npos || f.length == 0) return kMessageNotDbase;
    memo = memo || f.letter == 'M';
    used += f.length;
    t->fields.push_back(f);
    ++count;
    if (names) names->emplace_back(reinterpret_cast<const char*>(d), length);
    stream.position += 32;
  }
  // The rest of the header: the end block and any descriptors past the 128th.
  const std::uint32_t read = 32u * static_cast<std::uint32_t>(count + 1);
  // At least the end mark must still follow what was read, which also keeps the subtraction below
  // from wrapping. The fields and the deletion flag must fit in the record, or field_text would
  // read past it.
  if (header_length < read + 1 || used > t->record_length) return kMessageNotDbase;
  if (!hold_input(stream, header_length - read)) return 2;
  stream.position += header_length - read;
  discard_consumed_input(stream, stream.position);
  // The columns decide whether a memo file is needed, not the version byte.
  if (memo) {
    const std::string name = dbase_memo_name(support::file_slot(support::kInputSlot).name);
    if (support::open_dos_file(t->memo, name, support::DosAccess::kReadOnly, support::DosSharing::kUsual) != 0)
      return kMessageNoMemoFile;
  }
  state.dbase = t;
  return 0;
}

// Returns 0 with a value, 1 when the field number is outside the table, and 2 when no record is
// left or a memo can't be read. value_type is 0 for text, 2 for a Boolean and 8 for a memo.
int read_dbase_value(TransferStream& stream, FormatState& state, int& value_type, int field_number) {
  value_type = 0;
  DbaseTable* t = state.dbase.get();
  if (t == nullptr) return 2;
  // The record is started on demand, so asking past the last field after the end of the data gives
  // 2, not 1.
  if (!t->in_record && !start_record(stream, *t)) return 2;
  if (field_number < 1 || field_number > static_cast<int>(t->fields.size())) {
    // Past the last field: the record has ended, the next one is still to be started.
    t->in_record = false;
    return 1;
  }
  const DbaseField& f = t->fields[static_cast<std::size_t>(field_number - 1)];
  const std::string raw = field_text(*t, f);
  calc::WorkingValue& wv = calc::working_value();
  switch (f.letter) {
    case 'N': set_value_text(trimmed(raw)); return 0;
    case 'D': set_value_text(date_text(raw)); return 0;
    case 'L':
      // A letter in neither set, a blank for instance, is handed on as text and not taken for
      // "no".
      if (letter_in(raw[0], kTrueText) || letter_in(raw[0], kFalseText)) {
        set_value_text("");
        wv.boolean = letter_in(raw[0], kTrueText) ? 2 : 1;
        value_type = 2;
        return 0;
      }
      set_value_text(raw);
      return 0;
    case 'M': {
      value_type = 8;
      const std::string digits = trimmed(raw);
      std::uint32_t block = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), block);
      // The whole column must be a number other than 0. Blanks, "12A" and block 0, which holds no
      // memo, all give an empty value.
      if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || block == 0) {
        set_value_text("");
        return 0;
      }
      std::string text;
      bool cut = false;
      if (!read_memo(*t, block, text, cut)) return 2;
      // The user is told once per import, however many memos are cut.
      if (cut && !t->memo_cut_told) {
        t->memo_cut_told = true;
        support::show_error(kMessageDbaseMemoCut);
      }
      set_value_text(text);
      return 0;
    }
    default: set_value_text(raw); return 0;
  }
}

// Drops the record in hand, or the next one when none is, and loads the one after it. Called right
// after begin_dbase_import, it passes over the first record and leaves the second ready for
// read_dbase_value; 2 means there is none to go on with.
int skip_dbase_record(TransferStream& stream, FormatState& state) {
  DbaseTable* t = state.dbase.get();
  if (t == nullptr) return 2;
  if (!t->in_record && !start_record(stream, *t)) return 2;
  t->in_record = false;
  return start_record(stream, *t) ? 0 : 2;
}

}  // namespace z5::exchange
