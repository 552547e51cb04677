// What the program's own controls need of the program around them.
#pragma once

#include <cstdint>

#include "core/support/services.h"
#include "platform/ui/message.h"

namespace z5::controls {

class ControlHost {
 public:
  virtual ~ControlHost() = default;
  // The installed event-handler routine is offered a control's WM_CREATE first; when it
  // consumes the message (true), `result` is the answer and the control gets no state.
  virtual bool offer_creation(platform::WindowHandle hwnd, std::uint16_t message, platform::WParam wparam,
                              platform::LParam lparam, platform::LResult& result) = 0;
};
extern support::ServiceSlot<ControlHost> control_host;

}  // namespace z5::controls
