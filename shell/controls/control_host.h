// What the program's own controls need of the program around them.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/support/services.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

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

// Registers one of the program's own control classes: double clicks reach it, its state
// handle lives in its `window_extra` bytes and the system cursor `cursor` (IDC_*) shows over
// it.
bool register_control_class(std::string_view name, platform::WindowProc proc, int window_extra, int cursor);

// A control's WM_CREATE: the host is offered it first; when the host leaves it, `create`
// gives the control its state and answers.
platform::LResult create_control(platform::WindowHandle hwnd, std::uint16_t message, platform::WParam wparam,
                                 platform::LParam lparam, platform::LResult (*create)(platform::WindowHandle));

}  // namespace z5::controls
