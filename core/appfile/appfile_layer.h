// Puts every module of the application-file layer, and the support and platform layers
// beneath it, back to its state at program start (tests call it between cases; a module added
// to core/appfile adds its reset here). reset_appfile_state() is the format cache's own.
#pragma once

namespace z5::appfile {

void reset_appfile_layer();

}  // namespace z5::appfile
