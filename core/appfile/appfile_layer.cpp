#include "core/appfile/appfile_layer.h"

#include "core/appfile/application.h"
#include "core/appfile/block_device.h"
#include "core/appfile/charmap.h"
#include "core/appfile/directory.h"
#include "core/appfile/support_device.h"
#include "core/appfile/tools_services.h"
#include "core/support/support_state.h"

namespace z5::appfile {

void reset_appfile_layer() {
  reset_application_state();
  reset_tools_services();
  reset_charmap_state();
  reset_appfile_state();
  set_app_block_device(nullptr);
  set_application_file_slot(0);
  // The cache's blocks and the application file's handle go with the support layer.
  support::reset_support_state();
}

}  // namespace z5::appfile
