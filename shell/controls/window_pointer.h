// The mouse pointer on the window system: the shapes the program chooses between shown as
// the system's cursors, or as its own lock cursor.
#pragma once

#include "core/support/messages.h"

namespace z5::controls {

class WindowPointer final : public support::PointerDisplay {
 public:
  bool mouse_present() override;
  bool pointer_over_program() override;
  void show_shape(support::PointerShape shape) override;
  void show_pointer(bool show) override;
};

}  // namespace z5::controls
