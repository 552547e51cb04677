/*
 * Defines the slot through which controls reach the current entry mode.
 */
#include "shell/controls/entry_mode.h"

namespace z5::controls {

support::ServiceSlot<EntryModeSource> entry_mode_source("controls.entry_mode");

}  // namespace z5::controls
