/*
 * Defines the slot through which controls reach the installed clipboard stream.
 */
#include "shell/controls/clipboard_stream.h"

namespace z5::controls {

support::ServiceSlot<ClipboardStream> clipboard_stream("controls.clipboard_stream");

}  // namespace z5::controls
