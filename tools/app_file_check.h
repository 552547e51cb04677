// The commands on the application file as a whole: the free-block check, growing the file,
// locking the application for good and the printed list of its formats.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/app_file_formats.h"

namespace z5::tools {

// The largest application file, in blocks (block numbers are 16-bit).
inline constexpr std::uint16_t kLargestApplicationFile = 64000;

struct FreeBlockCheck {
  bool done = false;
  std::uint16_t free_blocks = 0;  // the free chain and the never-used blocks together
  int removed_formats = 0;        // entries whose chain was lost, taken out of the directory
};

// The check itself, on the current format access, as one change of the file (a crash leaves
// the file as it was before or as it is after): every chain is walked from its first block,
// a link into a block already reached or into another chain's first block is cut there, each
// chain's block count and last block are corrected, a format whose chain is lost or too short
// for its contents leaves the directory, every block no chain reached is zeroed and made free
// (the never-used area grows down over the free blocks at the end of the file), and the
// directory is put in name order. The caller holds the application semaphore. `progress` is
// called with each unit of work done.
FreeBlockCheck check_free_blocks(const std::function<void()>& progress = {});

// The menu command: asks, takes the file for itself alone (no other workstation may have it
// open), checks under the semaphore with the working message, and shows what it found.
void check_application_free_blocks();

// Grows the file to `blocks` blocks with zero blocks; answers the size reached. Shows 13013
// or 13014 when the disk takes fewer.
std::uint16_t extend_application_file(std::uint16_t blocks);
// The file's size in blocks as its directory states it.
std::uint16_t application_file_blocks();

// Asks, then the master password, then locks the application file for good and the running
// application at once; false when nothing changed.
bool lock_application_file();

// Prints the list lines with the totals; false when the listing did not start or was cancelled.
bool print_format_list(const std::vector<ListedFormat>& formats, const std::string& application_name);

}  // namespace z5::tools
