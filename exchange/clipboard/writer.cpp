/*
 * Breaks formats, objects, procedures and command lines into tagged items and appends them to the
 * stream being written. References held as file and field numbers are followed by items with the
 * names, and compiled calculations are turned back into source, so that another application can
 * resolve them afresh. The public entry routes a code to one of the put functions, which call each
 * other downwards from format to object to procedure to command line. A refused copy resets the
 * stream to idle, and what the rest of the walk appends is then ignored.
 */
#include "exchange/clipboard/writer.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/appfile/format_cache.h"
#include "core/appfile/format_parts.h"
#include "core/appfile/layout.h"
#include "core/datafile/control_block.h"
#include "core/support/messages.h"
#include "exchange/clipboard/renderings.h"
#include "exchange/clipboard/stream.h"
#include "lang/calc/bracket_text.h"
#include "lang/calc/compiler.h"
#include "lang/calc/decompiler.h"
#include "lang/calc/field_names.h"
#include "resources/text_names.h"

namespace z5::exchange {

using appfile::get16;
using appfile::get32;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The stream cannot hold the copy: nothing of it goes to the clipboard.
void refuse_copy() {
  reset_clipboard_stream();
  support::show_error(texts::kTextFormatTooLargeToCopy);
}

void put_item(std::uint16_t tag, std::span<const std::uint8_t> data) {
  // Appending would cut the data to the limit without a word, so longer items are refused here
  // first.
  if (data.size() > kLongestItem) return refuse_copy();
  append_clipboard_item(tag, data);
}

void put_field_name(int file, int field) {
  put_item(kTagFieldName, as_bytes(calc::field_name_of_reference(file, field, calc::kMaxFieldName)));
}

// The compiled bytes turned back into source (whole or as a bracket text).
void put_calculation(std::span<const std::uint8_t> compiled, bool whole) {
  // At most 240 compiled bytes are taken. The conversion then rewrites `text` in place, and the
  // tag tells which of the two forms it holds.
  std::string text(reinterpret_cast<const char*>(compiled.data()), std::min<std::size_t>(compiled.size(), 240));
  calc::convert_calculation_text(text, whole ? calc::CalculationForm::kWhole : calc::CalculationForm::kBracketed,
                                 calc::TextConversion::kDecompile);
  put_item(whole ? kTagWholeCalculation : kTagCalculation, as_bytes(text));
}

std::string file_format_name(int number) {
  // An invalid number gives an empty name, and put_file_name still writes an item for it; only
  // number 0 writes none.
  if (!datafile::valid_file_number(number)) return {};
  const std::string& name = datafile::file_entry(number).name;
  return name.substr(0, 15);
}

void put_file_name(int number) {
  if (number == 0) return;
  put_item(kTagFileName, as_bytes(file_format_name(number)));
}

// The fixed part and the 4 bytes after it (zero where the format ends sooner).
void put_head(std::uint16_t tag, std::span<const std::uint8_t> image, std::size_t fixed) {
  Bytes head(fixed + 4, 0);
  std::copy_n(image.begin(), std::min(head.size(), image.size()), head.begin());
  put_item(tag, head);
}

// The data an object's or a line's 32-bit offset names in part 1: a 16-bit length and the
// bytes (`length_bytes` 2), or a length byte and the bytes (1). Empty when the offset is not
// above 0 or the data do not lie inside part 1.
std::span<const std::uint8_t> part1_data(std::span<const std::uint8_t> image, std::uint32_t offset, int length_bytes) {
  // The offset is read as signed, so one with its top bit set counts as absent. With offset 1,
  // `length_bytes` 2 and a stored length of 5, the result is bytes 3 to 7 of part 1.
  if (static_cast<std::int32_t>(offset) <= 0) return {};
  const auto part1 = appfile::format_part(image, 1);
  if (offset + static_cast<std::size_t>(length_bytes) > part1.size()) return {};
  const std::size_t length = length_bytes == 2 ? get16(part1, offset) : part1[offset];
  if (offset + length_bytes + length > part1.size()) return {};
  return part1.subspan(offset + static_cast<std::size_t>(length_bytes), length);
}

// ---- Command lines and procedures ----

void put_command_line(std::span<const std::uint8_t> line) {
  // A line is a 16-bit word, a 16-bit parameter, a text length byte and the text; one shorter than
  // it claims is dropped whole.
  if (line.size() < 5 || line.size() < 5u + line[4]) return;
  const std::uint16_t word = get16(line, 0);
  // Bits 9 and 10 of the word say what the text holds; a word of 0x0400 gives form 2.
  const int form = (word >> 9) & 3;
  const std::size_t text_length = line[4];
  const auto text = line.subspan(5, text_length);
  // In form 2 the text begins with a field reference, so the length byte and those 2 bytes travel
  // inside the item. In the other forms the text follows as an item of its own.
  put_item(kTagCommandLine, line.first(form == 2 && text_length >= 2 ? 7 : 4));
  const auto parameter = static_cast<std::int16_t>(get16(line, 2));
  // The high byte is the file and the low byte the field: 0x0305 names file 3, field 5. Zero and
  // negative values get no name item.
  if (parameter > 0) put_field_name(parameter >> 8, parameter & 0xFF);
  if (text.empty()) return;
  switch (form) {
    case 0: put_calculation(text, false); break;
    case 1: put_calculation(text, true); break;
    case 2:
      if (text.size() >= 2) {
        const auto ref = static_cast<std::int16_t>(get16(text, 0));
        if (ref > 0) put_field_name(ref >> 8, ref & 0xFF);
      }
      break;
    default: {
      std::string names(reinterpret_cast<const char*>(text.data()), text.size());
      // The list is converted in place, so `names` holds the new form when it is written.
      calc::convert_field_name_list(names, true);
      put_item(kTagFieldNameList, as_bytes(names));
      break;
    }
  }
}

void put_procedure(std::span<const std::uint8_t> image, int number, bool placeholder) {
  const std::optional<appfile::FormatObjectView> object =
      number >= 0 ? appfile::format_object(image, number) : std::nullopt;
  if (!object) {
    // With `placeholder` set, a missing procedure still takes its place in the sequence, so those
    // after it can be counted. Its item has 2 bytes where a present one has 4.
    if (placeholder) put_item(kTagProcedure, Bytes{0, 0});
    return;
  }
  const std::size_t area = object->data.size();
  const Bytes head{static_cast<std::uint8_t>(object->word), static_cast<std::uint8_t>(object->word >> 8),
                   static_cast<std::uint8_t>(area), static_cast<std::uint8_t>(area >> 8)};
  put_item(kTagProcedure, head);
  if (!object->name.empty()) {
    const std::string name = calc::decompile_bracket_text(
        std::string_view(reinterpret_cast<const char*>(object->name.data()), object->name.size()));
    put_item(kTagCalculation, as_bytes(name));
  }
  const auto lines = object->data;
  // The first byte of the data is not part of a line. A line at 1 with 3 text bytes is 8 long, so
  // the next starts at 9. Each step is at least 5 bytes, so the loop ends, and a line running past
  // the data stops it.
  for (std::size_t at = 1; at + 5 <= lines.size();) {
    const std::size_t length = 5u + lines[at + 4];
    if (at + length > lines.size()) break;
    put_command_line(lines.subspan(at, length));
    at += length;
  }
}

// ---- Objects ----

void put_object(std::span<const std::uint8_t> image, bool window, int number) {
  const auto part0 = appfile::format_part(image, 0);
  // Objects count from 1 and records are 22 bytes, so object 3 lies at bytes 44 to 65 of part 0.
  const std::size_t at = 22u * static_cast<std::size_t>(number - 1);
  if (number < 1 || at + 22 > part0.size()) return;
  const auto record = part0.subspan(at, 22);
  put_item(window ? kTagWindowObject : kTagReportObject, record);
  if (record[8] != 0 && record[9] != 0) put_field_name(record[8], record[9]);
  const int kind = record[10];
  const std::uint16_t flags = get16(record, 16);
  const auto data = part1_data(image, get32(record, 18), 2);
  // In windows the kinds below 16 carry a calculation, in reports only kind 0; the flag bit that
  // selects the whole form differs too.
  const bool calculation = window ? kind < 16 : kind == 0;
  if (!data.empty()) {
    if (calculation) {
      put_calculation(data, (flags & (window ? 0x10 : 0x04)) != 0);
    } else if (kind == 16) {
      calc::BracketBlock text;
      calc::decompile_bracket_text(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), text);
      // Texts and pictures go through the public entry, not put_item, because only that path also
      // keeps the renderings for other programs.
      write_clipboard_stream(kTagText, as_bytes(text.text()));
    } else if (kind == 18) {
      put_item(kTagData18, data);
    } else if (kind == 19) {
      put_item(kTagData19, data);
    } else if (kind == 24) {
      write_clipboard_stream(kTagPicture, data);
    }
  }
  // A window object's procedure has the object's own number. No placeholder is written, so an
  // object without one leaves no item.
  if (window && kind < 16) put_procedure(image, number, false);
}

// ---- Whole formats ----

std::size_t object_table_entries(std::span<const std::uint8_t> image) { return appfile::format_object_count(image); }

void put_file_format(std::span<const std::uint8_t> image, std::size_t fixed) {
  put_head(kTagFileFormat, image, fixed);
  // The header fields read below reach up to byte 43, so a shorter fixed part gives the head item
  // alone.
  if (fixed < 48) return;
  for (std::size_t i = 32; i < 44; ++i)
    if (image[i] != 0) put_file_name(image[i]);
  const auto part0 = appfile::format_part(image, 0);
  const int count = get16(image, 24);
  // The count comes from the header, so the size of part 0 bounds the loop as well.
  for (int f = 0; f < count && 10u * (f + 1) <= part0.size(); ++f) {
    const auto entry = part0.subspan(10u * static_cast<std::size_t>(f), 10);
    put_item(kTagField, entry);
    const std::uint32_t offset = get32(entry, 6);
    if (static_cast<std::int32_t>(offset) <= 0) continue;
    const auto part1 = appfile::format_part(image, 1);
    if (offset + 1 > part1.size()) continue;
    // Two texts lie back to back, each after its length byte. Lengths 3 and 5 put the second
    // length byte at offset + 4 and make an item of 10 bytes. If they do not fit in part 1, the
    // field item stands without its texts.
    const std::size_t first = part1[offset];
    if (offset + 1 + first + 1 > part1.size()) continue;
    const std::size_t second = part1[offset + 1 + first];
    if (offset + 2 + first + second > part1.size()) continue;
    put_item(kTagFieldTexts, part1.subspan(offset, first + second + 2));
  }
}

void put_window_format(std::span<const std::uint8_t> image, std::size_t fixed) {
  put_head(kTagWindowFormat, image, fixed);
  if (fixed < 48) return;
  // The window's own calculation sits at offset 1 of part 1 behind a single length byte; its item
  // is written even when there is no data.
  put_calculation(part1_data(image, 1, 1), false);
  put_procedure(image, 0, false);
  const int objects = get16(image, 24);
  for (int n = 1; n <= objects; ++n) put_object(image, true, n);
  // Marks where the objects stop, since the procedures after it are not tied to an object item.
  put_item(kTagWindowObjectsEnd, {});
  const int entries = static_cast<int>(object_table_entries(image));
  // If the field at 26 holds 10 and the table has 13 entries, procedures 11 and 12 are written,
  // with placeholders for missing ones.
  for (int n = get16(image, 26) + 1; n < entries; ++n) put_procedure(image, n, true);
}

void put_report_format(std::span<const std::uint8_t> image, std::size_t fixed) {
  put_head(kTagReportFormat, image, fixed);
  if (fixed < 112) return;
  put_file_name(image[44]);
  // Nine slots of 6 bytes fill bytes 46 to 99, inside the 112 required above. A slot with field 0
  // is unused and skipped.
  for (std::size_t s = 0; s < 9; ++s) {
    const auto sort = image.subspan(46 + 6 * s, 6);
    if (sort[1] == 0) continue;
    put_item(kTagSortField, sort);
    put_field_name(sort[0], sort[1]);
  }
  const int objects = get16(image, 24);
  for (int n = 1; n <= objects; ++n) put_object(image, false, n);
}

void put_search_format(std::span<const std::uint8_t> image, std::size_t fixed) {
  put_head(kTagSearchFormat, image, fixed);
  if (fixed < 26) return;
  const auto part0 = appfile::format_part(image, 0);
  const int lines = get16(image, 24);
  for (int n = 0; n < lines && 8u * (n + 1) <= part0.size(); ++n) {
    const auto line = part0.subspan(8u * static_cast<std::size_t>(n), 8);
    put_item(kTagSearchLine, line);
    if (line[1] != 0) put_field_name(line[0], line[1]);
    const auto value = part1_data(image, get32(line, 4), 1);
    // An offset above 0 gives a calculation item even when its data does not fit and `value` is
    // empty.
    if (static_cast<std::int32_t>(get32(line, 4)) > 0) put_calculation(value, line[2] == 8);
  }
}

void put_menu_format(std::span<const std::uint8_t> image, std::size_t fixed) {
  put_head(kTagMenuFormat, image, fixed);
  if (fixed < 24) return;
  const int entries = static_cast<int>(object_table_entries(image));
  // Menu procedures start at 0, and placeholders keep each entry's number equal to its place in
  // the stream.
  for (int n = 0; n < entries; ++n) put_procedure(image, n, true);
}

void put_whole_format(std::span<const std::uint8_t> image) {
  const appfile::FormatHeader header = appfile::FormatHeader::read(image);
  const std::uint64_t total = header.total();
  // This form is a single item, so the limit applies to the whole format; the other forms are held
  // to it only item by item.
  if (total > kLongestItem) return refuse_copy();
  put_item(kTagWholeFormat, image.first(std::min<std::size_t>(image.size(), static_cast<std::size_t>(total))));
}

void put_format(int code, std::span<const std::uint8_t> image) {
  if (image.size() < appfile::kHeaderSize) return;
  const appfile::FormatHeader header = appfile::FormatHeader::read(image);
  // A header that does not match its image drops the entire stream, including items written before
  // this format.
  if (!header.plausible() || header.total() > image.size()) {
    support::show_error(texts::kTextBadInformationPointer);
    reset_clipboard_stream();
    return;
  }
  // Part 0 begins where the fixed part ends, so its offset is the length the put functions test
  // before reading header fields.
  const std::size_t fixed = header.part0_offset;
  switch (code) {
    case kTagFileFormat: put_file_format(image, fixed); break;
    case kTagWindowFormat: put_window_format(image, fixed); break;
    case kTagReportFormat: put_report_format(image, fixed); break;
    case kTagSearchFormat: put_search_format(image, fixed); break;
    case kTagMenuFormat: put_menu_format(image, fixed); break;
    default: put_whole_format(image); break;
  }
}

}  // namespace

void write_clipboard_stream(int code, std::span<const std::uint8_t> data, std::uint32_t number) {
  switch (code) {
    case kWriteBegin: begin_clipboard_stream(); return;
    case kWriteEnd: end_clipboard_stream(); return;
    case kWritePutReady: put_ready_clipboard_stream(data); return;
    default: break;
  }
  // Begin, end and the ready put work in any state; items count only between a begin and an end.
  if (clipboard_stream_state().state != kStreamWriting) return;
  switch (code) {
    case kTagFileFormat:
    case kTagWindowFormat:
    case kTagReportFormat:
    case kTagSearchFormat:
    case kTagMenuFormat:
    case kTagWholeFormat: put_format(code, data); return;
    case kTagWindowObject:
    case kTagReportObject: put_object(data, code == kTagWindowObject, static_cast<int>(number & 0xFFFF)); return;
    case kTagProcedure: put_procedure(data, static_cast<int>(number & 0xFFFF), true); return;
    case kTagCommandLine: put_command_line(data); return;
    case kTagText:
      put_item(kTagText, data);
      // The item may have been refused or have run out of memory, which resets the stream; the
      // test keeps a rendering from being stored without it.
      if (clipboard_stream_state().state == kStreamWriting) keep_text_rendering(plain_text_rendering(data));
      return;
    case kTagPicture:
      put_item(kTagPicture, data);
      if (clipboard_stream_state().state == kStreamWriting) keep_picture_renderings(data);
      return;
    default: put_item(static_cast<std::uint16_t>(code), data); return;
  }
}

void write_cached_format(int code, int slot) {
  // The image with the live object table in its part 2.
  std::vector<std::uint8_t> image = appfile::format_image(slot);
  const appfile::FormatHeader header = appfile::FormatHeader::read(image);
  const auto& table = appfile::format_part2_copy(slot);
  const std::size_t at = static_cast<std::size_t>(header.part_start(2));
  const std::size_t size = header.part_size[2];
  // The table is copied over only when both sides can hold the stated size; otherwise the image
  // goes out with the part 2 it already had.
  if (at + size <= image.size() && table.size() >= size) std::copy_n(table.begin(), size, image.begin() + static_cast<std::ptrdiff_t>(at));
  write_clipboard_stream(code, image);
}

// A new begin does not clear this flag, so it tells of the last end or ready put.
bool clipboard_stream_failed() { return clipboard_stream_state().failed; }

}  // namespace z5::exchange
