// The few calls the support library makes upward: the fatal path and the interruption check.
// Both are services (services.h) the program's wiring installs at start-up; called before
// that, they throw ServiceMissing.
#pragma once

#include <exception>

#include "core/support/services.h"

namespace z5::support {

// The fatal path: thrown by fatal_error and caught at the main loop's recovery point.
// `number` follows fatal_error's argument: below 100 means text 1000 + n, -1 the
// out-of-memory text, 0 the text already prepared in the resource-text buffer, other values
// the text of that number.
class FatalError : public std::exception {
 public:
  explicit FatalError(int number) : number_(number) {}
  int number() const { return number_; }
  const char* what() const noexcept override { return "fatal error"; }

 private:
  int number_;
};

// What the fatal path needs above it: the message shown and the clean-up done (windows
// closed, blocks forgotten, locks given up). It may itself meet a fault; fatal_error throws
// FatalError after it whatever happens.
class FatalPresenter {
 public:
  virtual ~FatalPresenter() = default;
  virtual void present_fatal(int number) = 0;
};
extern ServiceSlot<FatalPresenter> fatal_presenter;

// Whether the user asked to stop the running operation (Esc, Ctrl+Break, Cancel).
class InterruptionSource {
 public:
  virtual ~InterruptionSource() = default;
  virtual bool interruption_requested() = 0;
};
extern ServiceSlot<InterruptionSource> interruption_source;

// Presents the message and cleans up; then throws FatalError.
[[noreturn]] void fatal_error(int number);

// True when the user asked to stop the running operation.
bool interruption_requested();

}  // namespace z5::support
