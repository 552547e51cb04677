// The FileTable of the application's file formats and the FileControlBlock of each file in use.
//
// Each file format (file number 1-99) has a FileEntry. When a file is first used its stored
// FileHeader (or, for a memory-only file or while no data file is open, its file format) is
// turned into a FileControlBlock that the record and index operations work on: the record
// buffer with the key area in front of it, the counters, the index table and the field table.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/datafile/data_pointer.h"
#include "core/datafile/file_header.h"

namespace z5::datafile {

enum FileMode : int {
  kModeReadWrite = 0,
  kModeReadOnly = 1,
  kModeMemoryOnly = 2,  // records are never stored
  kModeClosed = 3,
};

struct IndexEntry {
  std::uint8_t field_or_slot = 0;  // indexed field, or the connected file's DataFileSlot
  std::uint8_t entry_size = 0;     // key size K, sequence number included
  std::uint32_t key_offset = 0;    // of this index's key in the key area
  DataLocation root;
};

struct FieldEntry {
  std::uint8_t type = 0;     // the stored type (chunked), the 4-bit type (chained)
  std::uint8_t subtype = 0;  // subtype or decimals
  std::uint32_t offset = 0;  // in the record; for a variable-length field, of its prefix
  std::uint16_t length = 0;  // a fixed field's size, a variable-length field's maximum
  bool variable = false;
  std::uint8_t index = 0;  // number of the index on this field, 0 none
};

struct FileControlBlock {
  RecordLayout layout = RecordLayout::chunked;
  // Key area, then the record (capacity bytes), then 4 spare bytes.
  std::vector<std::uint8_t> buffer;
  int buffer_locks = 0;
  std::uint32_t key_area = 0;
  std::uint8_t generation = 1;
  int field_count = 0;
  int index_count = 0;
  int connection_count = 0;
  std::uint32_t record_length = 0;
  std::uint32_t minimum_length = 0;
  std::uint32_t capacity = 0;
  std::uint32_t variable_start = 0;
  std::uint32_t loaded_length = 0;
  std::uint32_t longest_length = 0;
  std::uint32_t record_count = 0;
  std::uint32_t blocks_owned = 0;
  std::uint32_t last_sequence = 0;
  std::uint32_t total_bytes = 0;
  // Chained layout only.
  DataLocation first_record_block;
  DataLocation append_position;
  DataLocation last_record_block;
  DataLocation deleted_list;
  std::vector<IndexEntry> indexes;  // index i at [i − 1]
  std::vector<FieldEntry> fields;   // field j at [j − 1]
  int lock_count = 0;

  // The record: capacity + 4 bytes behind the key area. Good until the buffer is resized.
  std::span<std::uint8_t> record() { return std::span<std::uint8_t>(buffer).subspan(key_area); }
  // The key of index i (1-based) as the record had it when it was loaded.
  std::span<std::uint8_t> kept_key(int index) {
    const IndexEntry& e = indexes.at(static_cast<std::size_t>(index - 1));
    return std::span<std::uint8_t>(buffer).subspan(e.key_offset, e.entry_size);
  }
  const IndexEntry& index(int i) const { return indexes.at(static_cast<std::size_t>(i - 1)); }
  const FieldEntry& field(int j) const { return fields.at(static_cast<std::size_t>(j - 1)); }
};

struct FileEntry {
  std::string name;                // the file format's name, at most 15 characters
  std::uint16_t format_block = 0;  // 0 = no file format with this number
  std::uint8_t data_file_slot = 0;  // 0 = not yet bound
  int mode = kModeReadWrite;
  std::unique_ptr<FileControlBlock> control_block;
  bool changed = false;
  bool settled = false;
  bool has_record = false;
  RecordLayout layout = RecordLayout::chunked;
  DataLocation current;  // segment 0 = no current record
  DataLocation header;   // offset = the header's layout byte; segment 0 = no header yet
  DataLocation locked;
  std::uint32_t sequence = 0;
};

// ---- The FileTable ----

// Entry 1-99 (anything else is fatal 1004: a caller bug, not a data fault).
FileEntry& file_entry(int file);
bool valid_file_number(int file);
// Binds file number `file` to a file format (what the application opening does).
void set_file_entry(int file, std::string name, std::uint16_t format_block, int mode);
void clear_file_entry(int file);
int highest_file_number();

// Whether a data file is open (set by the data-file opening, cleared by its closing).
void set_data_files_open(bool open);
bool data_files_open();

// The record operations (fproc) as seen from here: installed by the record engine. Until
// then a find fails and a clear is done here.
void set_record_operation(std::function<int(int operation, int file, int index)> fproc);
int call_record_operation(int operation, int file, int index);

// ---- Control blocks ----

// The control block from a header image (image form). A header that does not fit is fatal
// 1029. The record buffer is allocated; nothing else is done.
std::unique_ptr<FileControlBlock> control_block_from_header(const FileHeaderImage& image);

// The control block of `file`, made from the stored header or the file format, or refreshed
// when it exists. The public entry is lock_file_control_block.
FileControlBlock& get_file_control_block(int file);
// Refreshes the counters and index roots (and chain pointers) from the stored header.
FileControlBlock& refresh_counters(int file);
void write_file_header_counters(int file);
void make_missing_index_roots(int file, FileControlBlock& cb);
void prepare_record_state(int file, FileControlBlock& cb);
// Sets the capacity for the record and resizes the buffer; keeps the lock count.
std::span<std::uint8_t> resize_record_buffer(FileControlBlock& cb, std::uint32_t capacity);
void lock_record_buffer(FileControlBlock& cb);
void unlock_record_buffer(FileControlBlock& cb);

// Drops every control block (the data files closed, or an application closed).
void drop_all_control_blocks();

void reset_control_block_state();

}  // namespace z5::datafile
