#include "core/support/upcalls.h"

#include <utility>

namespace z5::support {
namespace {

struct UpcallState {
  std::function<void(int)> fatal_handler;
  std::function<bool()> interruption_check;
};

UpcallState& state() {
  static UpcallState s;
  return s;
}

}  // namespace

void fatal_error(int number) {
  // The handler may itself fail; whatever happens, the caller must not continue.
  if (auto& h = state().fatal_handler) h(number);
  throw FatalError(number);
}

void set_fatal_handler(std::function<void(int)> handler) { state().fatal_handler = std::move(handler); }

bool interruption_requested() {
  auto& check = state().interruption_check;
  return check && check();
}

void set_interruption_check(std::function<bool()> check) { state().interruption_check = std::move(check); }

void reset_upcalls() { state() = UpcallState{}; }

}  // namespace z5::support
