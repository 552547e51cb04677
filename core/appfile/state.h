// The module's state: the format cache and the directory's settings. One struct, so tests can
// start from a clean module with reset_appfile_state().
#pragma once

#include <array>
#include <cstdint>

#include "core/appfile/format_cache.h"
#include "core/support/blocks.h"

namespace z5::appfile {

struct AppFileState {
  std::array<FormatSlot, kCacheSlots> slots{};
  std::uint16_t stamp_counter = 0;
  bool cache_used = false;  // the cache has been in use since start-up
  std::uint32_t stamp_modulus = 0;
  // How hard a change to the file is made to stick (app_journal.h); taken from WIN.INI when an
  // application opens.
  support::Durability durability = support::Durability::kFull;
};

AppFileState& appfile_state();
// reset_appfile_state() (directory.h) puts a fresh one in its place.

}  // namespace z5::appfile
