#include "core/support/upcalls.h"

namespace z5::support {

ServiceSlot<FatalPresenter> fatal_presenter{"support.fatal_presenter"};
ServiceSlot<InterruptionSource> interruption_source{"support.interruption_source"};

void fatal_error(int number) {
  // The presenter may itself fail; whatever happens, the caller must not continue.
  fatal_presenter().present_fatal(number);
  throw FatalError(number);
}

bool interruption_requested() { return interruption_source().interruption_requested(); }

}  // namespace z5::support
