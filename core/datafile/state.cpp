/*
 * Builds the engine's single state on first use; a reset assigns defaults.
 */
#include "core/datafile/state.h"

namespace z5::datafile {

DataFileState& datafile_state() {
  static DataFileState s;
  return s;
}

void reset_datafile_state() { datafile_state() = DataFileState{}; }

}  // namespace z5::datafile
