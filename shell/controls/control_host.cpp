#include "shell/controls/control_host.h"

namespace z5::controls {

support::ServiceSlot<ControlHost> control_host("controls.control_host");

}  // namespace z5::controls
