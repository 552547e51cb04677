// The device that reaches the current application file through the support library's block
// I/O and application semaphore.
#pragma once

#include "core/appfile/block_device.h"

namespace z5::appfile {

AppBlockDevice& support_block_device();

// The file slot of the current application file: 0, or 12 while the tools work on a second
// application file. Switching also needs the format cache emptied (the caller does that).
void set_application_file_slot(int slot);
int application_file_slot();

// Lets taking the application semaphore forget the cached directory. Done on first use of the
// support device; the start-up code calls it too, so a semaphore taken before any format was
// loaded finds the hook in place.
void install_appfile_hooks();

}  // namespace z5::appfile
