// Puts every module of the data-file engine, and the application-file, support and platform
// layers beneath it, back to its state at program start (tests call it between cases; a module
// added to core/datafile adds its reset here). reset_datafile_state() is the header block's own.
#pragma once

namespace z5::datafile {

void reset_datafile_layer();

}  // namespace z5::datafile
