/*
 * Runs a small shell script as the child program to check how a command line is split, how its
 * program is found, and what the child receives. The fixture puts the script in a temporary folder
 * on an overridden PATH. The script writes its arguments to a file, one per line, and the test
 * reads that file back after waiting for the child. Failed starts are told apart by their return
 * codes.
 */
#include "platform/os/spawn.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/env.h"
#include "platform/os/files.h"
#include "tests/support/temp_dir.h"

namespace z5::platform {
namespace {

namespace fs = std::filesystem;

// A file that was never written gives an empty list, so a child that did not run shows up as a
// mismatch.
std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class SpawnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_files_state();
    reset_env_state();
    bin_ = dir_.file("bin");
    fs::create_directories(bin_);
    // Writes each argument after the first on a line of its own into the file the first names.
    const std::string script = bin_ + "/Echo-Args";
    std::ofstream(script) << "#!/bin/sh\nout=\"$1\"\nshift\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out\"\n";
    chmod(script.c_str(), 0755);
    // Has no execute permission, so the search must pass over it even though the name matches.
    std::ofstream(bin_ + "/not-a-program") << "data";
    // The missing folder comes first to show that the search carries on past it.
    set_env_override("PATH", "/nonexistent:" + bin_);
  }
  void TearDown() override {
    reset_spawn_state();
    reset_env_state();
    reset_files_state();
  }

  testing::TempDir dir_;
  std::string bin_;
};

TEST(CommandLine, Splitting) {
  const struct {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"prog a  b", {"prog", "a", "b"}},
      {"  prog\t\"two words\" x\"y z\"w", {"prog", "two words", "xy zw"}},
      {"prog \"\" end", {"prog", "", "end"}},
      {"prog c:\\dir\\file.txt 'q' `id` ; $(date)", {"prog", "c:\\dir\\file.txt", "'q'", "`id`", ";", "$(date)"}},
      {"   ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_command_line(c.line), c.words) << c.line;
}

TEST_F(SpawnTest, ArgumentsArriveAsPlainTextWithoutAShell) {
  const std::string out = dir_.file("out.txt");
  // This file appears only if a shell interprets the ";touch" part of the line.
  const std::string pwned = dir_.file("pwned");
  // Upper-cased and with ".EXE" as a DOS procedure would write it.
  const std::string line = "ECHO-ARGS.EXE " + out + " ; $(date) 'single' \"two words\" `id` a|b & ;touch " + pwned;
  int pid = 0;
  ASSERT_EQ(spawn_program(line, 1, &pid), 0);
  // The output file is complete only after the child has ended, so the wait comes before the read.
  ASSERT_EQ(wait_for_program(pid), 0);
  const std::vector<std::string> expected = {";", "$(date)", "'single'", "two words", "`id`", "a|b", "&", ";touch", pwned};
  EXPECT_EQ(lines_of(out), expected);
  EXPECT_FALSE(fs::exists(pwned));
}

TEST_F(SpawnTest, FindsProgramsByPathAndReportsFailures) {
  EXPECT_EQ(find_program("echo-args"), bin_ + "/Echo-Args");
  EXPECT_EQ(find_program("Echo-Args.exe"), bin_ + "/Echo-Args");
  EXPECT_EQ(find_program(bin_ + "/ECHO-ARGS"), bin_ + "/Echo-Args");
  EXPECT_EQ(find_program("not-a-program"), "");
  EXPECT_EQ(spawn_program("no-such-program x", 1), 2);
  EXPECT_EQ(spawn_program("not-a-program", 1), 2);
  EXPECT_EQ(spawn_program("", 1), 2);
  // A path through a missing folder gives 3, while a program missing from an existing place gives
  // 2.
  EXPECT_EQ(spawn_program(dir_.file("nofolder/prog"), 1), 3);
  // MANPATH is not PATH.
  set_env_override("PATH", std::nullopt);
  set_env_override("MANPATH", bin_);
  EXPECT_EQ(find_program("echo-args"), "");
}

}  // namespace
}  // namespace z5::platform
