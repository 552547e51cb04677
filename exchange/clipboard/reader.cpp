/*
 * Rebuilds formats, objects, procedures and smaller pieces from the items of the loaded clipboard
 * stream, so that they refer to this application's files and fields. The caller asks for a tag;
 * the main loop passes over items until one fits and hands it to a reader, which goes on taking
 * the items that belong to it and puts back the first that does not. The stream position is
 * therefore shared by the nested readers. Names and calculations that cannot be resolved are
 * gathered during one read and told afterwards, while an item of impossible size throws and drops
 * the whole stream.
 */
#include "exchange/clipboard/reader.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "core/appfile/directory.h"
#include "core/appfile/format_parts.h"
#include "core/appfile/layout.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "exchange/clipboard/paste.h"
#include "exchange/clipboard/stream.h"
#include "lang/calc/bracket_text.h"
#include "lang/calc/compiler.h"
#include "lang/calc/field_names.h"
#include "resources/text_names.h"

namespace z5::exchange {

using appfile::get16;
using appfile::get32;
using appfile::put16;
using appfile::put32;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A stream whose items contradict their own sizes.
struct DamagedStream {};

PasteLosses& losses() {
  static PasteLosses l;
  return l;
}

// Limits of the rebuilt formats: reading that format ends there.
constexpr int kMaxConnectedFiles = 12;
constexpr int kMaxFields = 255;
constexpr int kMaxWindowObjects = 2000;
constexpr int kMaxFieldObjects = 240;
constexpr int kMaxWindowProcedure = 240;
constexpr int kMaxSortFields = 9;
constexpr int kMaxReportObjects = 1200;
constexpr int kMaxSearchLines = 50;
constexpr int kMaxMenuProcedure = 100;
constexpr std::size_t kMaxCompiledSource = 240;
constexpr std::uint8_t kUnresolvedFile = 100;
constexpr std::uint8_t kUnresolvedField = 240;

std::string text_of(std::span<const std::uint8_t> data, std::size_t limit = 0xFFFF) {
  return std::string(reinterpret_cast<const char*>(data.data()), std::min(data.size(), limit));
}

void need_size(const StreamItem& item, std::size_t size) {
  if (item.data.size() != size) throw DamagedStream{};
}

// Moves the stream back to where this item began, so that the next take returns it again. A reader
// does this with the first item that is not its own, which may be the head of the next object or
// format.
void put_back(const StreamItem& item) { clipboard_stream_state().position = item.start; }

// The next item; false at the end of the stream (the item is then not taken).
bool take(StreamItem& item) {
  switch (next_clipboard_item(item)) {
    case NextItem::item: return true;
    case NextItem::end:
      // The end mark stays where it is, so that the main loop meets it too.
      if (item.tag == kTagEnd) put_back(item);
      return false;
    case NextItem::damaged: throw DamagedStream{};
  }
  return false;
}

// ---- Names and calculations ----

std::pair<std::uint8_t, std::uint8_t> resolve_name(std::span<const std::uint8_t> data) {
  // File and field each have to fit one byte and start at 1, so 0 and 256 count as not found just
  // as a lookup error does. The name is then noted for the message, and the caller still gets a
  // pair to store.
  const std::string name = text_of(data, calc::kMaxFieldName);
  const calc::NameResolution r = calc::resolve_field_name(name);
  if (r.error != 0 || r.file <= 0 || r.file > 255 || r.field <= 0 || r.field > 255) {
    losses().names.push_back(name);
    return {kUnresolvedFile, kUnresolvedField};
  }
  return {static_cast<std::uint8_t>(r.file), static_cast<std::uint8_t>(r.field)};
}

std::uint8_t resolve_file(std::span<const std::uint8_t> data) {
  const std::string name = text_of(data, 15);
  // An empty name means no file and is no loss; a name that is not found, or that belongs to a
  // format of another kind, also gives 0 but is noted for the message.
  if (name.empty()) return 0;
  const appfile::DirectoryRequest found = appfile::find_format_by_name(name);
  if (found.first_block == 0 || found.kind != appfile::kKindFileFormat || found.file_number <= 0 || found.file_number > 255) {
    losses().names.push_back(name);
    return 0;
  }
  return static_cast<std::uint8_t>(found.file_number);
}

// The item's source text compiled again: a bracket text (0x0801), one whole calculation
// (0x0802) or a list of field names (0x0803). Empty when it does not compile; an unknown
// field name alone keeps the compiled text with "#???" in its place.
std::string compile_item(const StreamItem& item) {
  std::string text = text_of(item.data, kMaxCompiledSource);
  if (text.empty()) return text;
  const std::string source = text;
  const calc::CalculationForm form =
      item.tag == kTagWholeCalculation ? calc::CalculationForm::kWhole : calc::CalculationForm::kBracketed;
  const int error = item.tag == kTagFieldNameList ? calc::convert_field_name_list(text, false)
                                                  : calc::convert_calculation_text(text, form, calc::TextConversion::kCompile);
  if (error == texts::kTextFieldNameNotFound) {
    losses().names.push_back(source);
  } else if (error != 0) {
    losses().calculations.push_back(source);
    text.clear();
  }
  return text;
}

void append(Bytes& to, std::span<const std::uint8_t> bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }
void append(Bytes& to, const std::string& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// ---- Rebuilt formats ----

constexpr std::size_t minimum_fixed(std::uint16_t tag) {
  // Smallest fixed part a rebuilt format needs so that the counts and tables its reader writes
  // there lie inside it: a report's sort table ends at byte 100, a file's connected files at 44.
  // With a shorter one the reader returns the bare format and takes no further items.
  switch (tag) {
    case kTagFileFormat:
    case kTagWindowFormat: return 48;
    case kTagReportFormat: return 112;
    case kTagSearchFormat: return 26;
    default: return 24;
  }
}

// The format head as a new format: one block, parts 0-3 of 0, 1, 0 and 1 bytes in the 4 bytes
// behind the fixed part (zeroed, so that nothing of the copied format's parts comes along).
Bytes start_format(const StreamItem& item) {
  // The fixed part's length comes from the item itself, so the item must first be long enough to
  // hold it, and then be exactly that length plus 4. Parts 1 and 3 begin with one zero byte, so
  // data added to them never gets offset 0, and an offset of 0 can mean none.
  if (item.data.size() < appfile::kHeaderSize + 4) throw DamagedStream{};
  const std::size_t fixed = get16(item.data, appfile::kHdrPart0Offset);
  if (fixed < appfile::kHeaderSize || item.data.size() != fixed + 4) throw DamagedStream{};
  Bytes image(item.data.begin(), item.data.end());
  std::fill(image.begin() + static_cast<std::ptrdiff_t>(fixed), image.end(), std::uint8_t{0});
  put16(image, appfile::kHdrChainLength, 1);
  put16(image, appfile::kHdrLastBlock, 2);
  const std::array<std::uint32_t, 4> sizes{0, 1, 0, 1};
  for (int p = 0; p < 4; ++p) put32(image, appfile::kHdrPartSize0 + 4 * static_cast<std::size_t>(p), sizes[static_cast<std::size_t>(p)]);
  return image;
}

std::uint32_t part_size(const Bytes& image, int part) { return get32(image, appfile::kHdrPartSize0 + 4 * static_cast<std::size_t>(part)); }

// Inserts `bytes` into part `part` at `offset`; returns the place's offset in the image.
std::size_t insert_into(Bytes& image, int part, std::uint32_t offset, std::span<const std::uint8_t> bytes) {
  // The part is widened first, which moves what lies behind the place; image offsets into later
  // parts taken before this call no longer hold. Offsets into part 0 survive an insertion into
  // part 1.
  const std::size_t at = appfile::resize_format_part(image, part, offset, static_cast<std::int32_t>(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
  return at;
}

// Lays the data of part 1 out again in the order of the entries that point to them (the 32-bit
// offsets at `pointers`), each a length of `length_bytes` and its bytes, so that a format
// rebuilt from a copy of itself comes back byte for byte however its entries were sorted.
void relay_part1(Bytes& image, const std::vector<std::size_t>& pointers, int length_bytes) {
  // Part 1 starts with a single filler byte, so the first entry lands at 1. Take two report
  // objects whose data of 3 and 5 bytes were stored at 1 and 6, each behind a 2-byte length: if
  // sorting puts the second first, it moves to 1 and the other to 8.
  const std::size_t start = static_cast<std::size_t>(appfile::FormatHeader::read(image).part_start(1));
  const std::uint32_t size = part_size(image, 1);
  const Bytes old(image.begin() + static_cast<std::ptrdiff_t>(start), image.begin() + static_cast<std::ptrdiff_t>(start + size));
  Bytes laid(old.begin(), old.begin() + std::min<std::size_t>(1, old.size()));
  for (const std::size_t at : pointers) {
    const std::uint32_t offset = get32(image, at);
    if (static_cast<std::int32_t>(offset) <= 0 || offset >= old.size()) continue;
    const std::size_t length = length_bytes == 2 ? get16(old, offset) : old[offset];
    put32(image, at, static_cast<std::uint32_t>(laid.size()));
    laid.insert(laid.end(), old.begin() + offset, old.begin() + static_cast<std::ptrdiff_t>(offset + length_bytes + length));
  }
  if (laid.size() == old.size()) std::copy(laid.begin(), laid.end(), image.begin() + static_cast<std::ptrdiff_t>(start));
}

// Cuts the buffer to the size the header gives: start_format keeps 4 bytes behind the fixed part,
// although parts 1 and 3 take just 2 of them.
void finish_format(Bytes& image) {
  image.resize(static_cast<std::size_t>(appfile::FormatHeader::read(image).total()));
}

// ---- Command lines, procedures, objects ----

Bytes read_command_line(const StreamItem& head) {
  // A command line is 4 head bytes, a length byte and up to 255 bytes of text. In the 7-byte form
  // the text is a 2-byte value taken from bytes 5 and 6; byte 4 is replaced by the length 2.
  if (head.data.size() != 4 && head.data.size() != 7) throw DamagedStream{};
  Bytes line(head.data.begin(), head.data.begin() + 4);
  line.push_back(0);
  if (head.data.size() == 7) {
    line[4] = 2;
    line.push_back(head.data[5]);
    line.push_back(head.data[6]);
  }
  // A positive word at 2 means the line has a parameter field whose number must be replaced, and
  // the first field name that follows does it. With 0 or less there is none to name, so that first
  // field name becomes the text instead.
  bool parameter_named = static_cast<std::int16_t>(get16(line, 2)) <= 0;
  auto set_text = [&line](std::span<const std::uint8_t> text) {
    line.resize(5);
    const std::size_t n = std::min<std::size_t>(text.size(), 255);
    line[4] = static_cast<std::uint8_t>(n);
    line.insert(line.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
  };
  StreamItem item;
  while (take(item)) {
    if (item.tag == kTagFieldName) {
      const auto [file, field] = resolve_name(item.data);
      if (!parameter_named) {
        // Both forms store the field number in the low byte, which comes first: file 3 and field 7
        // give 0x0307 here and the bytes 7, 3 in the text below.
        put16(line, 2, static_cast<std::uint16_t>(file << 8 | field));
        parameter_named = true;
      } else {
        const std::uint8_t ref[2] = {field, file};
        set_text(ref);
      }
    } else if (item.tag == kTagCalculation || item.tag == kTagWholeCalculation || item.tag == kTagFieldNameList) {
      const std::string compiled = compile_item(item);
      set_text(std::span(reinterpret_cast<const std::uint8_t*>(compiled.data()), compiled.size()));
    } else {
      put_back(item);
      break;
    }
  }
  return line;
}

// A procedure object (name, header word, line-area size, the unread byte, the lines); empty
// for an absent or empty procedure.
Bytes read_procedure(const StreamItem& head) {
  if (head.data.size() == 2) {
    if (head.data[0] != 0 || head.data[1] != 0) throw DamagedStream{};
  } else if (head.data.size() != 4) {
    throw DamagedStream{};
  }
  Bytes body(4, 0);
  std::copy(head.data.begin(), head.data.end(), body.begin());
  body.push_back(0);
  std::string name;
  bool named = false;
  bool lines = false;
  StreamItem item;
  while (take(item)) {
    if (item.tag == kTagCalculation) {
      name = compile_item(item).substr(0, 255);
      named = true;
    } else if (item.tag == kTagCommandLine) {
      const Bytes line = read_command_line(item);
      if (body.size() + line.size() > 4 + 0xFFFF) break;
      append(body, line);
      lines = true;
    } else {
      put_back(item);
      break;
    }
  }
  if (!named && !lines) return {};
  // The size leaves out the 4 head bytes but counts the zero byte before the lines: one line of 5
  // bytes makes a body of 10 and a size of 6.
  put16(body, 2, static_cast<std::uint16_t>(body.size() - 4));
  Bytes object;
  object.push_back(static_cast<std::uint8_t>(name.size()));
  append(object, name);
  append(object, body);
  return object;
}

// One window or report object: its record (data offset cleared) and its data.
std::pair<Bytes, Bytes> read_object(const StreamItem& head) {
  need_size(head, 22);
  Bytes record(head.data.begin(), head.data.end());
  // The copied offset pointed into the format the object came from; it stays 0 until
  // store_object_data sets it.
  put32(record, 18, 0);
  Bytes data;
  const std::uint16_t other = head.tag == kTagWindowObject ? kTagReportObject : kTagWindowObject;
  StreamItem item;
  while (take(item)) {
    // A stream may hold a window object and a report object in front of the same data; the other
    // kind's head is stepped over so that either can claim the data. A second head of the same
    // kind ends this object.
    if (item.tag == other) continue;
    if (item.tag == kTagFieldName) {
      const auto [file, field] = resolve_name(item.data);
      record[8] = file;
      record[9] = field;
    } else if (item.tag == kTagCalculation || item.tag == kTagWholeCalculation) {
      append(data, compile_item(item));
    } else if (item.tag == kTagText) {
      calc::BracketBlock block;
      calc::CharacterRange range;
      const std::string source = text_of(item.data);
      const int error = calc::compile_bracket_text(source, block, range);
      if (error == texts::kTextFieldNameNotFound) losses().names.push_back(source.substr(0, 60));
      else if (error != 0) losses().calculations.push_back(source.substr(0, 60));
      append(data, block.text());
    } else if (item.tag == kTagData18 || item.tag == kTagData19 || item.tag == kTagPicture) {
      append(data, item.data);
    } else {
      put_back(item);
      break;
    }
  }
  if (data.size() > 0xFFFF) data.resize(0xFFFF);
  return {record, data};
}

// Stores an object's data at the end of part 1 (a 16-bit length, then the bytes) and points the
// object at `object_at` to it.
void store_object_data(Bytes& image, std::size_t object_at, const Bytes& data) {
  // Without data the record's offset stays 0. The record lies in part 0, before part 1, so
  // object_at still holds after the insertion.
  if (data.empty()) return;
  const std::uint32_t offset = part_size(image, 1);
  Bytes stored{static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(data.size() >> 8)};
  append(stored, data);
  insert_into(image, 1, offset, stored);
  put32(image, object_at + 18, offset);
}

// A procedure put at `number` of the object table unless that entry holds one already.
void store_procedure(Bytes& image, int number, const Bytes& procedure) {
  // Part 2 is a table of 32-bit offsets into part 3, with 0 for no procedure. A number beyond its
  // end adds zero entries up to and including it: number 3 in a table of 1 entry adds 12 bytes at
  // offset 4.
  const std::uint32_t entries = part_size(image, 2) / 4;
  if (entries <= static_cast<std::uint32_t>(number)) {
    const Bytes zeros((static_cast<std::size_t>(number) + 1 - entries) * 4, 0);
    insert_into(image, 2, entries * 4, zeros);
  }
  const std::size_t entry = static_cast<std::size_t>(appfile::FormatHeader::read(image).part_start(2)) + 4u * static_cast<std::size_t>(number);
  if (get32(image, entry) != 0) return;
  const std::uint32_t offset = part_size(image, 3);
  insert_into(image, 3, offset, procedure);
  const std::size_t entry_now = static_cast<std::size_t>(appfile::FormatHeader::read(image).part_start(2)) + 4u * static_cast<std::size_t>(number);
  put32(image, entry_now, offset);
}

// ---- The kinds of format ----

Bytes read_file_format(const StreamItem& head) {
  Bytes image = start_format(head);
  const std::size_t fixed = get16(image, appfile::kHdrPart0Offset);
  if (fixed < minimum_fixed(head.tag)) return image;
  put16(image, 24, 0);
  std::fill(image.begin() + 32, image.begin() + 44, std::uint8_t{0});
  int connected = 0;
  StreamItem item;
  bool more = true;
  while ((more = take(item))) {
    if (item.tag != kTagFileName) break;
    const std::uint8_t file = resolve_file(item.data);
    if (file > 0 && connected < kMaxConnectedFiles) image[32 + static_cast<std::size_t>(connected++)] = file;
  }
  // The loop above ends with an item in hand unless the stream ran out, so the field loop treats
  // that item before taking another.
  if (!more) return image;
  int fields = 0;
  std::size_t last_field = 0;
  for (;;) {
    if (item.tag == kTagField) {
      need_size(item, 10);
      if (fields + 1 > kMaxFields) {
        put_back(item);
        break;
      }
      Bytes entry(item.data.begin(), item.data.end());
      put32(entry, 6, 0);
      last_field = insert_into(image, 0, 10u * static_cast<std::uint32_t>(fields), entry);
      put16(image, 24, static_cast<std::uint16_t>(++fields));
    } else if (item.tag == kTagFieldTexts) {
      // Two texts, each behind its length byte, have to fill the item exactly: lengths 3 and 2
      // give 3 + 2 + 2 = 7 bytes. The first test keeps the second length byte inside the data
      // before it is read.
      const std::size_t first = item.data.empty() ? 0 : item.data[0];
      if (item.data.size() < first + 2 || item.data.size() != first + 2 + item.data[first + 1]) throw DamagedStream{};
      // Texts before the first field, or a second set for the same field, are dropped. last_field
      // is still right after the insertion because part 1 grows behind the fields.
      if (fields > 0 && get32(image, last_field + 6) == 0) {
        const std::uint32_t offset = part_size(image, 1);
        insert_into(image, 1, offset, item.data);
        put32(image, last_field + 6, offset);
      }
    } else {
      put_back(item);
      break;
    }
    if (!take(item)) break;
  }
  return image;
}

Bytes read_window_format(const StreamItem& head) {
  Bytes image = start_format(head);
  const std::size_t fixed = get16(image, appfile::kHdrPart0Offset);
  if (fixed < minimum_fixed(head.tag)) return image;
  put16(image, 24, 0);
  put16(image, 26, 0);
  // Part 1 gets an empty calculation, a lone length byte of 0, at offset 1; object data is stored
  // behind it, from 2 on when it stays empty.
  insert_into(image, 1, 1, Bytes{0});
  int procedure = 0;
  int objects = 0;
  int field_objects = 0;
  StreamItem item;
  while (take(item)) {
    if (item.tag == kTagCalculation) {
      if (objects > 0) continue;
      const std::string compiled = compile_item(item);
      const std::size_t calc_at = static_cast<std::size_t>(appfile::FormatHeader::read(image).part_start(1)) + 1;
      const std::size_t old = image[calc_at];
      appfile::resize_format_part(image, 1, 1, static_cast<std::int32_t>(compiled.size()) - static_cast<std::int32_t>(old));
      image[calc_at] = static_cast<std::uint8_t>(compiled.size());
      std::copy(compiled.begin(), compiled.end(), image.begin() + static_cast<std::ptrdiff_t>(calc_at + 1));
    } else if (item.tag == kTagWindowObject) {
      const auto [record, data] = read_object(item);
      // Objects whose byte 10 is below 16 are kept in front of the rest: each goes behind the
      // earlier ones of its sort, while another object goes to the end. With 2 such objects and 1
      // other, the next of the first sort becomes number 3 and moves the other to 4.
      const bool field_object = record[10] < 16;
      const int number = field_object ? field_objects + 1 : objects + 1;
      if ((field_object && number > kMaxFieldObjects) || objects >= kMaxWindowObjects) break;
      const std::size_t at = insert_into(image, 0, 22u * static_cast<std::uint32_t>(number - 1), record);
      store_object_data(image, at, data);
      if (field_object) ++field_objects;
      ++objects;
      put16(image, 24, static_cast<std::uint16_t>(objects));
      put16(image, 26, static_cast<std::uint16_t>(field_objects));
      // A procedure that follows goes to the number last set: the object's own, 0 before the first
      // object, or the one behind the field objects after the end item. Each procedure item uses
      // up a number, even an empty one.
      procedure = number;
    } else if (item.tag == kTagWindowObjectsEnd) {
      procedure = field_objects + 1;
    } else if (item.tag == kTagProcedure) {
      const Bytes body = read_procedure(item);
      if (!body.empty() && procedure <= kMaxWindowProcedure) store_procedure(image, procedure, body);
      ++procedure;
    } else {
      put_back(item);
      break;
    }
  }
  return image;
}

Bytes read_report_format(const StreamItem& head) {
  Bytes image = start_format(head);
  const std::size_t fixed = get16(image, appfile::kHdrPart0Offset);
  if (fixed < minimum_fixed(head.tag)) return image;
  put16(image, 24, 0);
  put16(image, 44, 0);
  std::fill(image.begin() + 46, image.begin() + 100, std::uint8_t{0});
  int sorts = 0;
  StreamItem item;
  bool more = true;
  while ((more = take(item))) {
    if (item.tag == kTagSortField) {
      need_size(item, 6);
      if (sorts < kMaxSortFields) std::copy(item.data.begin(), item.data.end(), image.begin() + 46 + 6 * sorts++);
    } else if (item.tag == kTagFieldName) {
      if (sorts > 0) {
        const auto [file, field] = resolve_name(item.data);
        image[46 + 6 * static_cast<std::size_t>(sorts - 1)] = file;
        image[46 + 6 * static_cast<std::size_t>(sorts - 1) + 1] = field;
      }
    } else if (item.tag == kTagFileName) {
      put16(image, 44, resolve_file(item.data));
    } else {
      break;
    }
  }
  int objects = 0;
  while (more) {
    if (item.tag != kTagReportObject || objects + 1 > kMaxReportObjects) {
      put_back(item);
      break;
    }
    const auto [record, data] = read_object(item);
    const std::size_t at = insert_into(image, 0, 22u * static_cast<std::uint32_t>(objects), record);
    store_object_data(image, at, data);
    put16(image, 24, static_cast<std::uint16_t>(++objects));
    more = take(item);
  }
  // In order of the objects' second and first words (the value at 2, then the one at 0).
  const std::size_t part0 = fixed;
  std::vector<Bytes> records;
  for (int n = 0; n < objects; ++n) {
    const auto from = image.begin() + static_cast<std::ptrdiff_t>(part0 + 22u * static_cast<std::size_t>(n));
    records.emplace_back(from, from + 22);
  }
  auto key = [](const Bytes& r) {
    // Signed, with the word at 2 in the upper half: 5 at 2 and 10 at 0 give 0x0005000A, and a word
    // at 2 of 0x8000 or more sorts before 0.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(get16(r, 2)) << 16 | get16(r, 0));
  };
  std::stable_sort(records.begin(), records.end(), [&](const Bytes& a, const Bytes& b) { return key(a) < key(b); });
  std::vector<std::size_t> pointers;
  for (int n = 0; n < objects; ++n) {
    const std::size_t at = part0 + 22u * static_cast<std::size_t>(n);
    std::copy(records[static_cast<std::size_t>(n)].begin(), records[static_cast<std::size_t>(n)].end(),
              image.begin() + static_cast<std::ptrdiff_t>(at));
    pointers.push_back(at + 18);
  }
  relay_part1(image, pointers, 2);
  return image;
}

// Works on copies of the 8-byte lines: byte 0 is the file, 1 the field, 2 the comparison, and 4 to
// 7 the offset of the value text. Lines are dropped and sorted among the copies, then written back
// over part 0, which is shortened, and part 1 is laid out to match.
void order_search_lines(Bytes& image) {
  const std::size_t part0 = get16(image, appfile::kHdrPart0Offset);
  const int count = get16(image, 24);
  struct Line {
    Bytes bytes;
    int number;
  };
  std::vector<Line> lines;
  for (int n = 0; n < count; ++n) {
    const auto from = image.begin() + static_cast<std::ptrdiff_t>(part0 + 8u * static_cast<std::size_t>(n));
    lines.push_back({Bytes(from, from + 8), n + 1});
  }
  for (Line& l : lines)
    if (l.bytes[2] < 8 && l.bytes[1] == 0) l.bytes[2] = 0;
  // Lines without a comparison go, and their value texts with them.
  std::vector<Line> kept;
  for (const Line& l : lines) {
    if (l.bytes[2] != 0) {
      kept.push_back(l);
      continue;
    }
    const std::uint32_t offset = get32(l.bytes, 4);
    if (static_cast<std::int32_t>(offset) <= 0) continue;
    const std::size_t part1 = static_cast<std::size_t>(appfile::FormatHeader::read(image).part_start(1));
    // The removed text is its length byte and the bytes it counts, and offsets behind it move down
    // by that much: a text of 4 bytes at 1 takes 5 bytes away, so an offset of 6 becomes 1. Both
    // lists are adjusted because kept holds copies of the lines.
    const std::uint32_t removed = image[part1 + offset] + 1u;
    appfile::resize_format_part(image, 1, offset, -static_cast<std::int32_t>(removed));
    for (std::vector<Line>* group : {&lines, &kept})
      for (Line& other : *group) {
        const std::uint32_t o = get32(other.bytes, 4);
        if (static_cast<std::int32_t>(o) > 0 && o > offset) put32(other.bytes, 4, o - removed);
      }
  }
  // Within each run between AND and OR lines: by field, comparisons before calculations.
  auto key = [](const Line& l) {
    const bool calculation = l.bytes[2] == 8;
    // Code 8 sorts as field 255 of file 255 and so goes behind the comparisons. The line's number
    // comes last and makes otherwise equal lines keep their order, which std::sort alone does not
    // promise.
    return std::array<int, 4>{calculation ? 255 : l.bytes[0], calculation ? 255 : l.bytes[1], l.bytes[2], l.number};
  };
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= kept.size(); ++i) {
    const bool separator = i < kept.size() && kept[i].bytes[2] > 8 && kept[i].number != 1;
    if (i == kept.size() || separator) {
      std::sort(kept.begin() + static_cast<std::ptrdiff_t>(begin), kept.begin() + static_cast<std::ptrdiff_t>(i),
                [&](const Line& a, const Line& b) { return key(a) < key(b); });
      begin = i + 1;
    }
  }
  for (std::size_t n = 0; n < kept.size(); ++n)
    std::copy(kept[n].bytes.begin(), kept[n].bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(part0 + 8 * n));
  const int removed_lines = count - static_cast<int>(kept.size());
  // The lines kept have been written to the front, so the surplus is cut from behind them: 5 lines
  // with 3 kept remove 16 bytes at offset 24.
  if (removed_lines > 0) appfile::resize_format_part(image, 0, 8u * static_cast<std::uint32_t>(kept.size()), -8 * removed_lines);
  put16(image, 24, static_cast<std::uint16_t>(kept.size()));
  std::vector<std::size_t> pointers;
  for (std::size_t n = 0; n < kept.size(); ++n) pointers.push_back(part0 + 8 * n + 4);
  relay_part1(image, pointers, 1);
}

Bytes read_search_format(const StreamItem& head) {
  Bytes image = start_format(head);
  const std::size_t fixed = get16(image, appfile::kHdrPart0Offset);
  if (fixed < minimum_fixed(head.tag)) return image;
  put16(image, 24, 0);
  int count = 0;
  std::size_t last = 0;
  StreamItem item;
  while (take(item)) {
    if (item.tag == kTagSearchLine) {
      need_size(item, 8);
      if (count + 1 > kMaxSearchLines) {
        put_back(item);
        break;
      }
      Bytes line(item.data.begin(), item.data.end());
      put32(line, 4, 0);
      last = insert_into(image, 0, 8u * static_cast<std::uint32_t>(count), line);
      put16(image, 24, static_cast<std::uint16_t>(++count));
    } else if (item.tag == kTagFieldName) {
      if (count > 0) {
        const auto [file, field] = resolve_name(item.data);
        image[last] = file;
        image[last + 1] = field;
      }
    } else if (item.tag == kTagCalculation || item.tag == kTagWholeCalculation) {
      const std::string compiled = compile_item(item);
      // Of several calculations behind a line, the first that compiles to something is kept; part
      // 1 holds it behind a single length byte, unlike the 2-byte length of object data.
      if (count > 0 && !compiled.empty() && get32(image, last + 4) == 0) {
        const std::uint32_t offset = part_size(image, 1);
        Bytes stored{static_cast<std::uint8_t>(compiled.size())};
        append(stored, compiled);
        insert_into(image, 1, offset, stored);
        put32(image, last + 4, offset);
      }
    } else {
      put_back(item);
      break;
    }
  }
  order_search_lines(image);
  return image;
}

Bytes read_menu_format(const StreamItem& head) {
  Bytes image = start_format(head);
  const std::size_t fixed = get16(image, appfile::kHdrPart0Offset);
  if (fixed < minimum_fixed(head.tag)) return image;
  // The first procedure item gets number 0. Empty ones are counted too, so that later procedures
  // keep their places.
  int procedure = -1;
  StreamItem item;
  while (take(item)) {
    if (item.tag != kTagProcedure) {
      put_back(item);
      break;
    }
    const Bytes body = read_procedure(item);
    ++procedure;
    if (!body.empty() && procedure <= kMaxMenuProcedure) store_procedure(image, procedure, body);
  }
  return image;
}

Bytes read_whole_format(const StreamItem& item) {
  if (item.data.size() < appfile::kHeaderSize) throw DamagedStream{};
  const appfile::FormatHeader header = appfile::FormatHeader::read(item.data);
  if (header.part0_offset < appfile::kHeaderSize || header.total() != item.data.size()) throw DamagedStream{};
  return Bytes(item.data.begin(), item.data.end());
}

Bytes read_table_format(const StreamItem& item) {
  if (item.data.size() < appfile::kHeaderSize + 4) throw DamagedStream{};
  const std::size_t fixed = get16(item.data, appfile::kHdrPart0Offset);
  // 64 bits wide, so that a huge part size cannot wrap the sum below back to a matching length.
  // Part 0 is taken over as it came, and the parts behind it start afresh at 1, 0 and 1 bytes.
  const std::uint64_t part0 = get32(item.data, appfile::kHdrPartSize0);
  if (fixed < appfile::kHeaderSize || item.data.size() != fixed + part0 + 4) throw DamagedStream{};
  Bytes image(item.data.begin(), item.data.end());
  put16(image, appfile::kHdrChainLength, 1);
  put16(image, appfile::kHdrLastBlock, 2);
  put32(image, appfile::kHdrPartSize0 + 4, 1);
  put32(image, appfile::kHdrPartSize0 + 8, 0);
  put32(image, appfile::kHdrPartSize0 + 12, 1);
  std::fill(image.end() - 4, image.end(), std::uint8_t{0});
  return image;
}

// ---- The main loop ----

bool wanted_with(int wanted, std::uint16_t tag) {
  if (tag == wanted) return true;
  switch (wanted) {
    case kTagWindowObject: return tag == kTagWindowPlacement || tag == kTagProcedure;
    case kTagReportObject: return tag == kTagReportPlacement;
    case kTagCommandLine: return tag == kTagCommandPrefix;
    case kTagText: return tag == kTagTextStyle;
    default: return false;
  }
}

// Tags the main loop may hand out. Others, such as field names and calculations, are read behind a
// head item and are passed over here even when asked for.
bool readable(std::uint16_t tag) {
  switch (tag) {
    case kTagFileFormat: case kTagWindowFormat: case kTagWindowObject: case kTagWindowPlacement:
    case kTagReportFormat: case kTagReportObject: case kTagReportPlacement: case kTagSearchFormat:
    case kTagMenuFormat: case kTagProcedure: case kTagCommandLine: case kTagCommandPrefix:
    case kTagWholeFormat: case kTagText: case kTagData19: case kTagPicture: case kTagTextStyle:
    case kTagTableFormat: return true;
    default: return false;
  }
}

// Formats, records and small fixed items go into first; procedures, command lines, object data,
// texts and pictures go into second. An object with data fills both.
void read_item(const StreamItem& item, ClipboardReadResult& r) {
  auto first = [&r](Bytes bytes) {
    r.first = std::move(bytes);
    r.has_first = true;
  };
  auto second = [&r](Bytes bytes) {
    r.has_second = !bytes.empty();
    r.second = std::move(bytes);
  };
  switch (item.tag) {
    case kTagFileFormat: first(read_file_format(item)); break;
    case kTagWindowFormat: first(read_window_format(item)); break;
    case kTagReportFormat: first(read_report_format(item)); break;
    case kTagSearchFormat: first(read_search_format(item)); break;
    case kTagMenuFormat: first(read_menu_format(item)); break;
    case kTagWholeFormat: first(read_whole_format(item)); break;
    case kTagTableFormat: first(read_table_format(item)); break;
    case kTagWindowObject:
    case kTagReportObject: {
      auto [record, data] = read_object(item);
      first(std::move(record));
      second(std::move(data));
      break;
    }
    case kTagProcedure: second(read_procedure(item)); break;
    case kTagCommandLine: second(read_command_line(item)); break;
    case kTagWindowPlacement:
    case kTagReportPlacement:
      need_size(item, 8);
      first(Bytes(item.data.begin(), item.data.end()));
      break;
    case kTagTextStyle:
      need_size(item, 2);
      first(Bytes(item.data.begin(), item.data.end()));
      break;
    case kTagCommandPrefix: first(Bytes(item.data.begin(), item.data.end())); break;
    default: second(Bytes(item.data.begin(), item.data.end())); break;
  }
  if (r.has_first && (item.tag == kTagFileFormat || item.tag == kTagWindowFormat || item.tag == kTagReportFormat ||
                      item.tag == kTagSearchFormat || item.tag == kTagMenuFormat))
    finish_format(r.first);
}

// The message naming what this application could not take.
void tell_losses() {
  auto list = [](const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& s : items) {
      if (!text.empty()) text += ", ";
      text += s;
    }
    if (text.size() > 180) text = text.substr(0, 177) + "...";
    return text;
  };
  const PasteLosses& l = losses();
  if (!l.names.empty()) {
    support::get_resource_text(texts::kTextPastedNamesNotFound);
    support::insert_at_dollar(list(l.names));
    support::show_error(0);
  }
  if (!l.calculations.empty()) {
    support::get_resource_text(texts::kTextPastedCalculationsEmpty);
    support::insert_at_dollar(list(l.calculations));
    support::show_error(0);
  }
}

}  // namespace

ClipboardReadResult& last_read_result() {
  static ClipboardReadResult r;
  return r;
}

const PasteLosses& last_paste_losses() { return losses(); }

// Codes from 256 up are tags to look for; below that are open, close and rewind, and other values
// do nothing. 0 means nothing was found; otherwise the tag of the item read is returned and the
// stream stays behind the last item taken, so the next call goes on from there.
int read_clipboard_stream(int code, ClipboardReadResult& result) {
  ClipboardStreamState& s = clipboard_stream_state();
  if (code == kReadOpen) {
    load_clipboard_stream();
    return 0;
  }
  if (code == kReadClose) {
    reset_clipboard_stream();
    return 0;
  }
  if (code == kReadRewind) {
    if (s.state == kStreamLoaded) s.position = kStreamHeader;
    return 0;
  }
  if (code < 256) return 0;
  // Cleared before the stream is checked, so that a failed request does not show the outcome of an
  // earlier one.
  result = ClipboardReadResult{};
  losses() = PasteLosses{};
  if (s.state != kStreamLoaded || !s.has_stream) return 0;
  try {
    StreamItem item;
    for (;;) {
      if (!take(item)) {
        // A search that reaches the end uses the stream up, and kReadOpen has to load it again
        // before the next one.
        reset_clipboard_stream();
        return 0;
      }
      if (!readable(item.tag) || !wanted_with(code, item.tag)) continue;
      read_item(item, result);
      tell_losses();
      return item.tag;
    }
  } catch (const DamagedStream&) {
    result = ClipboardReadResult{};
    reset_clipboard_stream();
    support::show_error(texts::kTextClipboardDataDamaged);
    return 0;
  }
}

}  // namespace z5::exchange
