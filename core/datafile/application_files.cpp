/*
 * Turns the open application's directory into file table entries: the directory image is first
 * reduced to a list of file formats, then each format is read and parsed and its result entered
 * under its number. The longest field length met on the way is kept in one function-local state,
 * which stays until the next load or reset. Two small adapter objects let the application code
 * reach these steps through its own interfaces.
 */
#include "core/datafile/application_files.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/appfile/application.h"
#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/appfile/format_parts.h"
#include "core/appfile/layout.h"
#include "core/datafile/control_block.h"
#include "core/datafile/file_header.h"
#include "core/support/blocks.h"
#include "core/support/numbers.h"
#include "core/support/texts.h"
#include "core/support/upcalls.h"
#include "resources/text_names.h"

namespace z5::datafile {
namespace {

namespace ap = z5::appfile;

struct ApplicationFilesState {
  std::uint32_t largest_field = 0;
};

ApplicationFilesState& state() {
  static ApplicationFilesState s;
  return s;
}

struct FileFormatEntry {
  int number = 0;
  std::uint16_t first_block = 0;
  std::string name;
};

// The directory's file formats numbered 1-99, read from its image with every place checked.
std::vector<FileFormatEntry> file_formats_in_directory() {
  std::vector<FileFormatEntry> out;
  ap::FormatUse use(ap::kDirectory);
  // The spans own nothing, so `use` must stay alive while they are read; what is returned is
  // copied out of the image.
  const std::span<const std::uint8_t> image(use.image());
  const auto part0 = ap::format_part(image, 0);
  const auto part1 = ap::format_part(image, 1);
  const std::size_t count = ap::get16(image, ap::kAppEntryCount);
  // This one test keeps every subspan in the loop inside part 0. A count of 0 passes and gives an
  // empty list.
  if (count * ap::kEntrySize > part0.size()) support::fatal_error(texts::kTextBadInformationPointer);
  for (std::size_t i = 0; i < count; ++i) {
    const auto entry = part0.subspan(i * ap::kEntrySize, ap::kEntrySize);
    const int number = entry[ap::kEntFileNumber];
    if (entry[ap::kEntKind] != ap::kKindFileFormat || number < 1 || number > kMaxFileNumber) continue;
    FileFormatEntry f;
    f.number = number;
    f.first_block = ap::get16(entry, ap::kEntFirstBlock);
    const std::uint32_t name_at = ap::get32(entry, ap::kEntNameOffset);
    // An offset outside part 1 leaves the name empty, but the file format is still listed.
    if (name_at < part1.size()) f.name = support::read_stored_text(part1.subspan(name_at));
    if (f.name.size() > ap::kMaxNameLength) f.name.resize(ap::kMaxNameLength);
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

void load_file_slots() {
  support::forget_data_blocks();
  for (int file = 1; file <= kMaxFileNumber; ++file) clear_file_entry(file);
  std::uint32_t largest = 0;
  // The list is complete before the first pass, so the directory's FormatUse has ended before a
  // format's own begins.
  for (const FileFormatEntry& f : file_formats_in_directory()) {
    // The whole format is read, not only its first block: a field table of more than 46
    // fields reaches past the first block's 508 bytes.
    FileFormatInfo info;
    {
      ap::FormatUse use(f.first_block);
      info = parse_file_format(use.image());
    }
    set_file_entry(f.number, f.name, f.first_block, info.mode);
    for (const FormatField& field : info.fields) largest = std::max<std::uint32_t>(largest, field.length);
  }
  state().largest_field = largest;
  const std::uint32_t reserved = support::text_block_reserved();
  // The block only grows here: with 10,000 reserved, a longest field of 40,000 asks for 32,000,
  // and one of 8,000 asks for nothing.
  if (largest > reserved && reserved < support::kTextBlockMaxReserve) {
    support::reserve_text_block(std::min(largest, support::kTextBlockMaxReserve));
  }
}

std::uint32_t largest_field_length() { return state().largest_field; }
// Forgets the remembered length only; the file table and the reserved TextBlock stay as they are.
void reset_application_files_state() { state() = ApplicationFilesState{}; }

namespace {

// The file table as the application's opening and closing reach it.
class DataFileTable final : public ap::ApplicationFileTable {
 public:
  void load_file_slots() override { datafile::load_file_slots(); }
  void drop_file_control_blocks() override { drop_all_control_blocks(); }
};

// A number is taken when the open application's file table gives it a file format.
class ApplicationFileNumbers final : public ap::FileTableNumbers {
 public:
  // The range test comes first, so file_entry is asked only for valid numbers.
  bool file_number_taken(int file) override { return valid_file_number(file) && file_entry(file).format_block != 0; }
};

}  // namespace

void install_application_file_table() {
  // Static because the installed pointer is used after this function returns; a second call
  // installs the same objects again.
  static DataFileTable table;
  ap::application_file_table.install(&table);
  static ApplicationFileNumbers numbers;
  ap::file_table_numbers.install(&numbers);
}

}  // namespace z5::datafile
