// The file table of the open application: one FileEntry for each of its file formats.
//
// The application opening (core/appfile) builds it, and closing drops the files' control
// blocks, through the application's file-table service, which install_application_file_table()
// installs. The start-up installs it once.
#pragma once

#include <cstdint>

namespace z5::datafile {

// Rebuilds the file table from the directory of the current application file: forgets the
// cached blocks of every slot above 0, clears the 99 entries and the highest number, then
// gives every file format numbered 1-99 its entry (name, first block, the mode its format
// holds at offset 26). The TextBlock is reserved for the longest field of any file format
// when that is more than it holds (up to 32,000 bytes).
void load_file_slots();

// The longest field length that load_file_slots found last.
std::uint32_t largest_field_length();
void reset_application_files_state();

// Installs the application's file-table service, and the directory's test of file-format
// numbers already given.
void install_application_file_table();

}  // namespace z5::datafile
