// "Data file $" (window 1400, "Examine Data File" of the Utilities menu): the files stored in
// the open data file with their statistics, and the free-block check of its menu.
//
// While the window is open every file format is detached from the data file, so nothing keeps
// a control block while the tool rewrites headers; closing binds them again by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/app/dispatcher.h"

namespace z5::tools {

// One line of the list: the file's slot, its share of the record blocks and the line.
struct DataFileListLine {
  int slot = 0;
  std::uint32_t share = 0;
  std::string name;
  std::string text;
  std::uint32_t blocks = 0;
};

// The statistics of every named file of the open data file, sorted by name. The record blocks
// are shared out among the files of the chunked layout in proportion to their data totals,
// the remainder going to the last such file in slot order, so that the shares add up.
std::vector<DataFileListLine> data_file_statistics();

// The shares of `record_blocks` among files with data totals `totals` (0: no share), as above.
std::vector<std::uint32_t> share_record_blocks(std::uint32_t record_blocks, const std::vector<std::uint32_t>& totals);

// "Check data file $" (window 1250): the chosen files reindexed, with or without the
// free-block check, or the free blocks checked alone.
int check_data_window_message(shell::WindowNumber number, shell::EventKind kind, shell::EventRecord& record);

// Installs both data-file tool windows (1250 and 1400).
void install_data_file_window(shell::DispatcherHooks& hooks);

}  // namespace z5::tools
