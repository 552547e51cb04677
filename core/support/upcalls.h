// The few calls the support library makes upward: the fatal path and the interruption check.
// The shell installs the real ones at start-up; until then the fatal path only throws and the
// interruption check answers "not interrupted".
#pragma once

#include <exception>
#include <functional>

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

// Shows the message and cleans up (installed by the shell); then throws FatalError.
[[noreturn]] void fatal_error(int number);
void set_fatal_handler(std::function<void(int number)> handler);

// True when the user asked to stop the running operation (Esc, Ctrl+Break, Cancel).
bool interruption_requested();
void set_interruption_check(std::function<bool()> check);

void reset_upcalls();

}  // namespace z5::support
