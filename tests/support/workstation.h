// Tools for tests that play several workstations with real processes on one file: a child
// process running a body, a one-byte message between processes, memory both sides see, and
// waits that end by a deadline so that a child that died early never leaves a test hanging.
#pragma once

#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <new>
#include <stdexcept>

namespace z5::testing {

// A one-byte message between processes. Both ends stay open in both processes after a fork,
// so an ended writer is noticed by the deadline, not by an end of file.
class Pipe {
 public:
  Pipe();
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void send(char c);
  // The next byte, or '?' when none came within `ms`.
  char receive(int ms = 60'000);

 private:
  int fd_[2];
};

// Forks a child that runs `body` and exits with its result; `on_exception` when anything
// escapes it. The child never returns into the test: gtest's own ending must not run twice.
template <class F>
pid_t fork_process(F&& body, int on_exception = 98) {
  const pid_t pid = fork();
  if (pid == 0) {
    int code = on_exception;
    try {
      code = body();
    } catch (...) {
      code = on_exception;
    }
    _exit(code);
  }
  return pid;
}

// The child's exit status once it has ended; 100 when it did not exit by itself (a signal).
int exit_code_of(pid_t pid);
// The same, waiting at most `ms`; a child still running then is killed and -1 returned.
int exit_code_within(pid_t pid, int ms);
// Whether the child has not ended yet; it is left to be waited for by the calls above.
bool still_running(pid_t pid);

// Polls `done` every millisecond until it holds (true) or `ms` have passed (false).
bool wait_until(const std::function<bool()>& done, int ms);

// One `T` in memory shared with the processes forked after it was made (a fixture member, so
// each test starts with a fresh one). `T` must work across processes as it is: atomics, plain
// numbers, no pointers.
template <class T>
class SharedState {
 public:
  SharedState() {
    void* m = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::runtime_error("mmap");
    state_ = new (m) T;
  }
  ~SharedState() {
    state_->~T();
    munmap(state_, sizeof(T));
  }
  SharedState(const SharedState&) = delete;
  SharedState& operator=(const SharedState&) = delete;
  T* operator->() const { return state_; }
  T& operator*() const { return *state_; }

 private:
  T* state_;
};

}  // namespace z5::testing
