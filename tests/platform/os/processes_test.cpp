#include "platform/os/processes.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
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

// A program of this user under a name of its own (a copy of sleep), asked about by other
// names while it runs and once it has ended.
TEST(ProcessesTest, AProgramOfThisUserIsFoundByItsNameInAnyCase) {
  testing::TempDir dir;
  const std::string name = "napper" + std::to_string(getpid());
  const std::string program = dir.file(name + ".exe");
  std::filesystem::copy_file("/bin/sleep", program);
  chmod(program.c_str(), 0755);
  const pid_t child = fork();
  if (child == 0) {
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
      {"Napper" + std::to_string(getpid()), true},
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
