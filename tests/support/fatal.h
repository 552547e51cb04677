// The number a call ends with on the fatal path, 0 when it returns normally.
#pragma once

#include "core/support/upcalls.h"

namespace z5::testing {

template <class F>
int fatal_number(F&& f) {
  try {
    f();
  } catch (const support::FatalError& e) {
    return e.number();
  }
  return 0;
}

}  // namespace z5::testing
