/*
 * Carries single bytes between test processes through a kernel pipe and turns a child's wait
 * status into one number. The two loops that wait with a limit measure it on the steady clock, so
 * a change of the system time neither stretches nor shortens them.
 */
#include "tests/support/workstation.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace z5::testing {

Pipe::Pipe() {
  if (pipe(fd_) != 0) throw std::runtime_error("pipe");
}

Pipe::~Pipe() {
  close(fd_[0]);
  close(fd_[1]);
}

void Pipe::send(char c) { EXPECT_EQ(write(fd_[1], &c, 1), 1); }

char Pipe::receive(int ms) {
  pollfd p{fd_[0], POLLIN, 0};
  if (poll(&p, 1, ms) != 1) return '?';
  char c = 0;
  return read(fd_[0], &c, 1) == 1 ? c : '?';
}

namespace {
int code_from(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 100; }
}  // namespace

int exit_code_of(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return code_from(status);
}

int exit_code_within(pid_t pid, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid) return code_from(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  // SIGKILL cannot be caught, so this wait ends soon; it collects the child, which would otherwise
  // stay behind as a zombie.
  waitpid(pid, &status, 0);
  return -1;
}

bool still_running(pid_t pid) {
  siginfo_t info{};
  // With WNOHANG and no ended child, waitid succeeds and si_pid stays 0.
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

bool wait_until(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace z5::testing
