/*
 * Keeps which connection of the main file leads to each other file, and moves those files along
 * with the main record. set_main_file rebuilds the table by matching the slots in the main file's
 * connection indexes with the open files' slots. read_connected_records then uses that table to
 * copy connection values into the connected files' records, leaving them unsettled, so the main
 * record must already be in its buffer.
 */
#include "core/datafile/connections.h"

#include <array>

#include "core/datafile/control_block.h"
#include "core/datafile/record_buffer.h"

namespace z5::datafile {
namespace {

struct ConnectionState {
  int main_file = 0;
  std::array<std::uint8_t, kMaxFileNumber + 1> table{};  // by file number
};

ConnectionState& state() {
  static ConnectionState s;
  return s;
}

}  // namespace

void set_main_file(int file) {
  ConnectionState& s = state();
  s.main_file = valid_file_number(file) ? file : 0;
  s.table.fill(0);
  if (s.main_file == 0) return;
  FileControlBlock* cb = lock_file_control_block(file, false);
  if (cb == nullptr) return;
  // Connection c is index c + 1, because index 1 is the record order. If two connections name the
  // same slot, the higher number stays in the table.
  for (int c = 1; c <= cb->connection_count; ++c) {
    const std::uint8_t slot = cb->index(c + 1).field_or_slot;
    if (slot == 0) continue;
    for (int f = 1; f <= kMaxFileNumber; ++f) {
      const FileEntry& e = file_entry(f);
      if (f == file || e.format_block == 0 || e.mode > kModeReadOnly) continue;
      if (e.data_file_slot == slot) s.table[static_cast<std::size_t>(f)] = static_cast<std::uint8_t>(c);
    }
  }
  unlock_file_control_block(file);
}

int main_file() { return state().main_file; }

int connection_of(int file) { return valid_file_number(file) ? state().table[static_cast<std::size_t>(file)] : 0; }

void read_connected_records() {
  ConnectionState& s = state();
  if (s.main_file == 0) return;
  FileControlBlock* main = lock_file_control_block(s.main_file, false);
  if (main == nullptr) return;
  for (int f = 1; f <= kMaxFileNumber; ++f) {
    const int c = s.table[static_cast<std::size_t>(f)];
    if (c == 0 || c > main->connection_count) continue;
    // Connection values follow the sequence number at bytes 1-4: connection 2 is at byte 9.
    const std::uint32_t value = get_be32(main->record(), 4 * static_cast<std::size_t>(c) + 1);
    FileEntry& e = file_entry(f);
    // An unchanged file already settled on this record keeps it; otherwise its changed mark is
    // dropped.
    if (e.settled && !e.changed && e.has_record && e.sequence == value) continue;
    FileControlBlock* cb = lock_file_control_block(f, false);
    if (cb == nullptr) continue;
    put_be32(cb->record(), 1, value);
    e.sequence = value;
    e.settled = false;
    e.has_record = true;
    e.changed = false;
    unlock_file_control_block(f);
  }
  unlock_file_control_block(s.main_file);
}

void clear_connection_table() { state().table.fill(0); }

void reset_connections_state() { state() = ConnectionState{}; }

}  // namespace z5::datafile
