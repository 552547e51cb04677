// A running zelpa5, started headless as a user would start it with its DDE server on, and an
// outside program (peer.py, written from the wire document) conversing with it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "builder/app_description.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace z5::exchange::dde {
namespace {

// The STARTUP procedure fills NAME with "Ann", so the field holds a known value without a key
// being pressed.
const char* const kNotes =
    "password 1 \"LONGPASSWORD-15\"\n"
    "file NOTES 1\n"
    "  mode memory-only\n"
    "  field NAME character 20\n"
    "menu STARTUP\n"
    "  title \"&Work\"\n"
    "    Calculate NAME := \"Ann\"\n";

// Passing an error code makes a folder that does not exist yet read as empty instead of throwing,
// so this can be polled before the program has made its folder.
bool socket_in(const std::filesystem::path& folder) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    if (e.path().extension() == ".sock") return true;
  }
  return false;
}

TEST(DdeProgramServer, AnOutsideProgramRequestsPokesAndEndsARunningZelpa5) {
  testing::TempDir dir;
  const std::string app = dir.file("NOTES.DAP");
  const auto bytes = testing::build_application(kNotes);
  // The unnamed stream closes at the end of the statement, so the application is complete on disk
  // before the fork.
  std::ofstream(app, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  std::ofstream(dir.file("WIN.INI")) << "[ZELPA5]\r\nddeserver=1\r\n";
  const std::filesystem::path folder = dir.path() / "zelpa5-dde";

  const pid_t program = ::fork();
  if (program == 0) {
    // Pointing XDG_RUNTIME_DIR at the temporary folder puts the socket under `folder`, apart from
    // that of a zelpa5 the user may be running.
    const auto run = testing::run_program_headless(Z5_ZELPA5_PROGRAM, dir, {app}, {"XDG_RUNTIME_DIR=" + dir.path().string()});
    // The child shares no memory with the test, so its result travels in a file, closed here
    // because _exit flushes no streams.
    std::ofstream(dir.file("run.txt")) << run.exit_code << "\n" << run.errors;
    ::_exit(run.exit_code == 0 ? 0 : 1);
  }
  // Until the program listens (or ends without having listened).
  int status = 0;
  bool ended = false;
  while (!socket_in(folder) && !ended) {
    // With WNOHANG the result is 0 while the child runs and its pid once it has ended.
    ended = ::waitpid(program, &status, WNOHANG) == program;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(ended) << "the program ended without listening";

  const pid_t peer = ::fork();
  if (peer == 0) {
    ::execlp("python3", "python3", ZELPA_DDE_PEER, folder.c_str(), "program", nullptr);
    ::_exit(127);
  }
  // Nothing here signals the program: its wait lasts until it ends by itself, and only then is
  // run.txt complete.
  int peer_status = 0;
  ::waitpid(peer, &peer_status, 0);
  ::waitpid(program, &status, 0);
  std::ifstream run(dir.file("run.txt"));
  const std::string report((std::istreambuf_iterator<char>(run)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(WIFEXITED(peer_status) && WEXITSTATUS(peer_status) == 0) << report;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
}

}  // namespace
}  // namespace z5::exchange::dde
