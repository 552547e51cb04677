#include "core/support/support_state.h"

#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/handles.h"
#include "core/support/messages.h"
#include "core/support/numbers.h"
#include "core/support/texts.h"
#include "core/support/upcalls.h"
#include "platform/os/os_state.h"

namespace z5::support {

void reset_support_state() {
  // Upper modules first: the cache may hold buffers of files that dos_files closes.
  reset_blocks_state();
  reset_dos_files_state();
  reset_handles_state();
  reset_numbers_state();
  reset_messages_state();
  reset_texts_state();
  platform::reset_os_state();
}

}  // namespace z5::support
