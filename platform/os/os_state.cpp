/*
 * Calls the reset of each module it includes, one after another, and keeps no state of its own.
 */
#include "platform/os/os_state.h"

#include "platform/os/clock.h"
#include "platform/os/codepage.h"
#include "platform/os/country.h"
#include "platform/os/env.h"
#include "platform/os/files.h"
#include "platform/os/libraries.h"
#include "platform/os/memory.h"
#include "platform/os/paths.h"
#include "platform/os/profile.h"
#include "platform/os/serial.h"
#include "platform/os/sound.h"
#include "platform/os/spawn.h"

namespace z5::platform {

void reset_os_state() {
  reset_spawn_state();
  reset_libraries_state();
  // Open files are closed before the paths that named them are forgotten.
  reset_files_state();
  reset_comm_state();
  reset_paths_state();
  reset_profile_state();
  reset_env_state();
  reset_sound_state();
  reset_country_state();
  reset_clock_state();
  // Addresses obtained from global_lock end here, as the blocks' bytes go with the state.
  reset_memory_state();
  reset_codepage_state();
}

}  // namespace z5::platform
