// What the benchmarks that start the built program as a process of its own share: the
// environment it gets (this process's, without a display or settings of the program's) and
// one start timed from the spawn to its end, counted only when it ended cleanly.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_datafile.h"
#include "builder/empty_data_file.h"
#include "platform/os/env.h"

extern char** environ;

namespace z5::bench {

// The settings of this process without a display or a home of its own, and `added`.
inline std::vector<std::string> child_environment(const std::vector<std::string>& added) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v = *e;
    if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0 || v.rfind("ZELPA_", 0) == 0) continue;
    env.push_back(v);
  }
  env.insert(env.end(), added.begin(), added.end());
  return env;
}

// Runs `program` with `arguments` in `folder`, both outputs into `said`; the seconds from the
// spawn to its end, or a negative figure with what it said (or its exit status) in `why`
// when it did not end with status 0 and nothing said.
inline double start_program_once(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                 const std::filesystem::path& folder, std::vector<std::string> env,
                                 const std::filesystem::path& said, std::string& why) {
  std::vector<char*> envp;
  for (std::string& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string name = program.string();
  std::vector<std::string> args = arguments;
  std::vector<char*> argv = {name.data()};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int status = -1;
  const bool spawned = posix_spawn(&pid, name.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
  if (spawned) waitpid(pid, &status, 0);
  const auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);

  std::error_code ec;
  if (spawned && WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::filesystem::file_size(said, ec) == 0)
    return std::chrono::duration<double>(end - start).count();
  std::ifstream in(said);
  why.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (why.empty()) why = "exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return -1;
}

// build/bench/zelpa_bench finds build/program/zelpa5 and build/demo/DEMO.DAP.
inline std::filesystem::path build_folder() {
  return std::filesystem::path(platform::program_file_name()).parent_path().parent_path();
}

// The built zelpa5 started on the demo application, headless, to its first idle step, in a
// folder of its own: a copy of the program beside a settings file of its own, and its home.
// Each start gets fresh copies of the demo and of an empty data file DEMO.ZD1 (untimed).
class DemoStarts {
 public:
  explicit DemoStarts(const std::string& folder_name)
      : program_(build_folder() / "program" / "zelpa5"),
        demo_(build_folder() / "demo" / "DEMO.DAP"),
        folder_(folder_name),
        run_(folder_.file("run")),
        home_(folder_.file("home")),
        said_(folder_.file("said.txt")) {
    if (!std::filesystem::exists(program_) || !std::filesystem::exists(demo_)) {
      missing_ = "no program at " + program_.string() + " or no demo at " + demo_.string();
      return;
    }
    std::filesystem::create_directories(run_);
    std::filesystem::create_directories(home_);
    std::filesystem::copy_file(program_, run_ / "zelpa5");
    std::ofstream((run_ / "zelpa5.inf").string(), std::ios::binary).flush();
  }

  // Why nothing can be started; empty when all is there.
  const std::string& missing() const { return missing_; }
  void set_missing(std::string why) { missing_ = std::move(why); }
  const TempFolder& folder() const { return folder_; }
  const std::filesystem::path& home() const { return home_; }

  // One start with `settings` added to its environment: its time, or a negative one with
  // what the program said in `why` when it did not start cleanly.
  double start(const std::vector<std::string>& settings, std::string& why) {
    std::filesystem::copy_file(demo_, run_ / "DEMO.DAP", std::filesystem::copy_options::overwrite_existing);
    const auto empty = testing::empty_data_file_bytes();
    std::ofstream((run_ / "DEMO.ZD1").string(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(empty.data()), static_cast<std::streamsize>(empty.size()));
    std::vector<std::string> added = {"ZELPA_HOME=" + home_.string(), "ZELPA_DISPLAY=headless", "ZELPA_END_AT_IDLE=1"};
    added.insert(added.end(), settings.begin(), settings.end());
    return start_program_once(run_ / "zelpa5", {"DEMO.DAP"}, run_, child_environment(added), said_, why);
  }

 private:
  std::filesystem::path program_, demo_;
  TempFolder folder_;
  std::filesystem::path run_, home_, said_;
  std::string missing_;
};

}  // namespace z5::bench
