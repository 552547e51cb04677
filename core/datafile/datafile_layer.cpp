#include "core/datafile/datafile_layer.h"

#include "core/appfile/appfile_layer.h"
#include "core/datafile/application_files.h"
#include "core/datafile/btree.h"
#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/datafile_semaphore.h"
#include "core/datafile/find.h"
#include "core/datafile/fproc.h"
#include "core/datafile/open_datafile.h"
#include "core/datafile/record_chunks.h"
#include "core/datafile/state.h"

namespace z5::datafile {

void reset_datafile_layer() {
  reset_find_state();
  reset_fproc_state();  // the record chains and the index path
  reset_btree_state();
  reset_record_chunks_state();
  reset_connections_state();
  reset_control_block_state();
  reset_open_datafile_state();
  reset_data_semaphore_state();
  reset_application_files_state();
  reset_datafile_state();
  // The data files' handles and cached blocks go with the support layer.
  appfile::reset_appfile_layer();
}

}  // namespace z5::datafile
