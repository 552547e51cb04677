/*
 * Keeps the module's one shared state, built on first use.
 */
#include "core/appfile/state.h"

#include "core/appfile/directory.h"

namespace z5::appfile {

AppFileState& appfile_state() {
  static AppFileState s;
  return s;
}

// Assigns in place, so references already handed out stay valid.
void reset_appfile_state() { appfile_state() = AppFileState{}; }

}  // namespace z5::appfile
