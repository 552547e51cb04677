/*
 * Copies a program into a test's folder, forks, and runs the copy there as a child with a filtered
 * environment. The child sends its two output streams to files in that folder, and the parent
 * reads them back into the result after the wait on the child has ended.
 */
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/workstation.h"

extern char** environ;

namespace z5::testing {

namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool starts_with(const std::string& v, const std::string& prefix) { return v.rfind(prefix, 0) == 0; }

}  // namespace

ProgramRun run_program_headless(const std::string& program, const TempDir& dir, const std::vector<std::string>& arguments,
                                const std::vector<std::string>& environment, const std::string& folder) {
  namespace fs = std::filesystem;
  const std::string copy = dir.file("zelpa5");
  // Overwriting lets a test run the program again in the same folder; without it the second copy
  // would throw.
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
  // A settings file the program filled at an earlier run in the folder is kept.
  if (!fs::exists(dir.file("zelpa5.inf"))) std::ofstream(dir.file("zelpa5.inf"), std::ios::binary).flush();
  const std::string output = dir.file("output.txt");
  const std::string errors = dir.file("errors.txt");
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v = *e;
    // An inherited ZELPA_HOME is dropped too, since the folder's own is appended below and a
    // second entry would make the lookup ambiguous.
    if (starts_with(v, "DISPLAY=") || starts_with(v, "WAYLAND_DISPLAY=") || starts_with(v, "ZELPA_HOME=")) continue;
    env.push_back(v);
  }
  env.push_back("ZELPA_HOME=" + dir.path().string());
  env.insert(env.end(), environment.begin(), environment.end());
  const std::string where = folder.empty() ? dir.path().string() : folder;
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // 97 stands for a failed set-up or execve. _exit leaves without running the parent's exit
    // handlers or flushing its copied stdio buffers.
    if (out < 0 || err < 0 || chdir(where.c_str()) != 0) _exit(97);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    std::vector<char*> envp;
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = {copy};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // Pointers are taken only once words is complete, as growing it could move the strings.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execve(copy.c_str(), argv.data(), envp.data());
    _exit(97);
  }
  ProgramRun r;
  r.exit_code = exit_code_within(pid, 120'000);
  r.output = read_text(output);
  r.errors = read_text(errors);
  return r;
}

}  // namespace z5::testing
