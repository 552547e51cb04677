// What the tests of program A's channel waits need: program B, a separate headless zelpa5
// serving DDE on a builder-made application with a data file, and program A's application,
// whose procedures keep each command's flag in a number variable.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "lang/calc/special_variables.h"
#include "lang/calc/working_value.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/application_fixture.h"
#include "tests/support/program_run.h"

namespace z5::shell::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double number(int n) { return calc::special_variables_state().numbers[static_cast<std::size_t>(n - 1)]; }

inline std::string field_text(int file, int field) {
  calc::field_value(calc::kAsText, file, field);
  return calc::working_value().full_text();
}

// Program B: two items in its data file, the first current, advises after Find and Next.
inline std::string shop_description(const std::string& data) {
  return "password 1 \"CHAN\"\n"
         "file ITEMS 1\n"
         "  field NAME character 20 index\n"
         "  field PRICE number 8 2\n"
         "  field NOTE character 30\n"
         "menu STARTUP\n"
         "  title \"&Work\"\n"
         "    Open data files \"" + data + "\"\n"
         "    Set main file ITEMS\n"
         "    Insert\n"
         "    Calculate NAME := \"Apple\"\n"
         "    Calculate PRICE := 1.5\n"
         "    Update files\n"
         "    Insert\n"
         "    Calculate NAME := \"Bread\"\n"
         "    Calculate PRICE := 2.25\n"
         "    Update files\n"
         "    Find first NAME\n"
         "    Set advise options {1}\n";
}

// A's procedures keep each command's flag in a number variable: 1 set, 2 clear.
inline std::string flag_to(int variable) {
  const std::string v = "#" + std::to_string(variable);
  return "    If flag true\n      Calculate " + v + " := 1\n    Else\n      Calculate " + v + " := 2\n    End If\n";
}

// Program A: one record of what it saw.
inline std::string client_description(const std::string& data, const std::string& startup, const std::string& lines = "") {
  return "file SEEN 1\n"
         "  field GOT character 30\n"
         "  field ADVISED character 30\n"
         "  field PRICE number 8 2\n"
         "  field NOTE character 30\n"
         "menu STARTUP\n"
         "  title \"&Work\"\n"
         "    Open data files \"" + data + "\"\n"
         "    Set main file SEEN\n"
         "    Insert\n"
         "    Calculate NOTE := \"from A\"\n" +
         startup + lines;
}

inline bool socket_in(const fs::path& folder) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.path().extension() == ".sock") return true;
  }
  return false;
}

// Program B in a process of its own, serving DDE in the shared private folder; killed at the
// end if it has not ended by itself.
class ServingProgram {
 public:
  ServingProgram(const testing::TempDir& dir, const fs::path& rendezvous,
                 std::string (*describe)(const std::string& data) = shop_description)
      : dir_(dir) {
    const std::string data = dir.file("SHOP.ZD1");
    testing::write_empty_data_file(data);
    const auto bytes = testing::build_application(describe(data));
    std::ofstream(dir.file("SHOPB.DAP"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(dir.file("WIN.INI")) << "[ZELPA5]\r\nddeserver=1\r\n";
    pid_ = ::fork();
    if (pid_ == 0) {
      const auto run = testing::run_program_headless(Z5_ZELPA5_PROGRAM, dir, {dir.file("SHOPB.DAP")},
                                                     {"XDG_RUNTIME_DIR=" + rendezvous.string()});
      std::ofstream(dir.file("run.txt")) << run.exit_code << "\n" << run.errors;
      ::_exit(run.exit_code == 0 ? 0 : 1);
    }
    folder_ = rendezvous / "zelpa5-dde";
    while (!socket_in(folder_) && !ended()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~ServingProgram() {
    if (!ended_) {
      if (program_pid() > 0) ::kill(program_pid(), SIGCONT);
      ::kill(pid_, SIGCONT);
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  bool ended() {
    if (!ended_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return ended_;
  }
  // Waits (a bounded while) for the program to end; true when it ended with 0.
  bool ended_well() {
    for (int i = 0; i < 3000 && !ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return ended_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
  }
  std::string report() const {
    std::ifstream in(dir_.file("run.txt"));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The serving zelpa5 itself (the child above only runs it), by its socket's name.
  pid_t program_pid() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder_, ec)) {
      const std::string name = e.path().stem().string();
      if (name.rfind("ZELPA5-", 0) == 0) return static_cast<pid_t>(std::stol(name.substr(7)));
    }
    return -1;
  }

 private:
  const testing::TempDir& dir_;
  fs::path folder_;
  pid_t pid_ = -1;
  int status_ = 0;
  bool ended_ = false;
};

class ChannelWaitTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    if (old != nullptr) saved_runtime_ = old;
    ::setenv("XDG_RUNTIME_DIR", rendezvous_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_runtime_) {
      ::setenv("XDG_RUNTIME_DIR", saved_runtime_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    StartupTest::TearDown();
  }
  testing::TempDir rendezvous_;
  testing::TempDir server_dir_;
  std::optional<std::string> saved_runtime_;
};

}  // namespace z5::shell::test
