#include "platform/os/processes.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/support/workstation.h"

namespace z5::platform {
namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A name no other process of this user runs under, now or later: other test runs, in this
// folder or another, go on beside this one, and a name made from the process number alone is
// not enough (this run's "napper1234" less its last letter is the name of a run numbered 123).
std::string unique_program_name() {
  std::random_device device;
  std::mt19937_64 rng((static_cast<std::uint64_t>(device()) << 32) ^ device() ^ static_cast<std::uint64_t>(getpid()));
  std::string name = "nap";
  // Eleven letters: with ".exe" the fifteen a process keeps of its command name.
  while (name.size() < 11) name += static_cast<char>('a' + rng() % 26);
  return name;
}

// A program of this user under a name of its own (a copy of sleep), asked about by other
// names while it runs and once it has ended.
TEST(ProcessesTest, AProgramOfThisUserIsFoundByItsNameInAnyCase) {
  testing::TempDir dir;
  const std::string name = unique_program_name();
  const std::string program = dir.file(name + ".exe");
  std::filesystem::copy_file("/bin/sleep", program);
  chmod(program.c_str(), 0755);
  const pid_t child = fork();
  if (child == 0) {
    // Ends with this test, whatever ends it, so that it never outlives the run as a stray.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    execl(program.c_str(), program.c_str(), "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  ASSERT_TRUE(testing::wait_until([&] { return program_running(name); }, 20'000)) << "the program never showed";
  struct Case {
    std::string asked;
    bool running;
  };
  const Case cases[] = {
      {name, true},
      {upper(name), true},
      {"Nap" + name.substr(3), true},
      {name.substr(0, name.size() - 1), false},  // a name is matched whole
      {name + "x", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(program_running(c.asked), c.running) << c.asked;
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_FALSE(program_running(name)) << "an ended program is still found";
}

}  // namespace
}  // namespace z5::platform
