/*
 * Starts programs straight through posix_spawn and keeps their process ids until they are
 * collected. A command line is split into words, the first is resolved to an executable path, and
 * the rest become arguments. Started ids go into one process-wide list and leave it when
 * wait_for_program waits for them or reap_programs finds them ended, so a child collected by one
 * is unknown to the other.
 */
#include "platform/os/spawn.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/os/codepage.h"
#include "platform/os/env.h"
#include "platform/os/files.h"
#include "platform/os/paths.h"

extern char** environ;

namespace z5::platform {

namespace {

struct SpawnState {
  std::vector<pid_t> children;
};

SpawnState& state() {
  static SpawnState s;
  return s;
}

// The regular-file test matters because folders can pass X_OK too.
bool is_program(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(host.c_str(), X_OK) == 0;
}

// Needs more than four characters, so cutting the ending never leaves an empty name.
bool ends_with_exe(std::string_view word) {
  return word.size() > 4 && file_name_upper(word.substr(word.size() - 4)) == ".EXE";
}

// `name` (UTF-8) in `dir`: as written, then without regard to case.
std::optional<std::string> find_in_folder(const std::string& dir, const std::string& name) {
  std::string exact = dir + (dir.ends_with('/') ? "" : "/") + name;
  if (is_program(exact)) return exact;
  // Let the path layer do the case-blind match: it already knows how.
  std::string dos = dos_name_from_host(exact);
  if (dos.empty() || dos[0] != '/') return std::nullopt;
  std::string found = host_path(dos);
  if (!found.empty() && is_program(found)) return found;
  return std::nullopt;
}

std::vector<std::string> search_folders() {
  std::vector<std::string> dirs;
  std::string self = program_file_name();
  if (auto cut = self.rfind('/'); cut != std::string::npos) dirs.push_back(ansi_to_utf8(self.substr(0, cut + 1)));
  // Empty and relative entries are skipped: "/usr/bin::bin:/opt" gives /usr/bin and /opt.
  if (auto path = get_env("PATH")) {
    std::size_t i = 0;
    while (i <= path->size()) {
      std::size_t j = path->find(':', i);
      if (j == std::string::npos) j = path->size();
      // An empty entry would mean the current folder; never run programs from there unasked.
      if (j > i && (*path)[i] == '/') dirs.push_back(path->substr(i, j - i));
      i = j + 1;
    }
  }
  return dirs;
}

int spawn_error(int err) {
  switch (err) {
    case ENOENT: return kDosFileNotFound;
    case ENOTDIR: return kDosPathNotFound;
    case EACCES:
    case EPERM: return kDosAccessDenied;
    case ENOMEM:
    case EAGAIN: return kDosNotEnoughMemory;
    case ENOEXEC: return 11;
    default: return kDosGeneralFailure;
  }
}

}  // namespace

// Quotes toggle grouping anywhere in a word, so a"b c"d is the one word ab cd; an unclosed quote
// runs to the end of the line.
std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    std::string word;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      if (line[i] == '"') {
        quoted = !quoted;
      } else {
        word += line[i];
      }
      ++i;
    }
    words.push_back(std::move(word));
  }
  return words;
}

// The whole name is tried in every folder before the shortened one, so "tool.exe" in the last
// folder wins over "tool" in the first.
std::string find_program(std::string_view word) {
  if (word.empty()) return {};
  std::vector<std::string_view> names{word};
  if (ends_with_exe(word)) names.push_back(word.substr(0, word.size() - 4));
  const bool is_path = word.find_first_of("\\/:") != std::string_view::npos;
  for (std::string_view name : names) {
    if (is_path) {
      std::string host = host_path(name);
      if (!host.empty() && is_program(host)) return host;
      continue;
    }
    for (const auto& dir : search_folders()) {
      if (auto found = find_in_folder(dir, ansi_to_utf8(name))) return *found;
    }
  }
  return {};
}

int spawn_program(std::string_view command_line, int /*show_mode*/, int* process_id) {
  std::vector<std::string> words = split_command_line(command_line);
  if (words.empty() || words[0].empty()) return kDosFileNotFound;
  std::vector<std::string> arguments;
  // Arguments are converted here; the program word goes on unconverted because find_program
  // handles that itself.
  for (std::size_t i = 1; i < words.size(); ++i) arguments.push_back(ansi_to_utf8(words[i]));
  return spawn_program_with_arguments(words[0], arguments, process_id);
}

int spawn_program_with_arguments(std::string_view program_word, const std::vector<std::string>& arguments,
                                 int* process_id) {
  // Collecting first keeps ended children from piling up as zombies.
  reap_programs();
  if (program_word.empty()) return kDosFileNotFound;
  std::string program = find_program(program_word);
  if (program.empty()) {
    const bool is_path = program_word.find_first_of("\\/:") != std::string_view::npos;
    return is_path && resolve_dos_path(program_word).folder_missing ? kDosPathNotFound : kDosFileNotFound;
  }
  std::vector<std::string> args;
  args.push_back(program);
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers refer into args, which must not change from here until the spawn; the list has to
  // end in null.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn returns the error number itself instead of setting errno.
  int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return spawn_error(rc);
  state().children.push_back(pid);
  if (process_id != nullptr) *process_id = static_cast<int>(pid);
  return 0;
}

int wait_for_program(int process_id) {
  auto& children = state().children;
  auto it = std::find(children.begin(), children.end(), static_cast<pid_t>(process_id));
  if (it == children.end()) return -1;
  // An id left in the list would be asked for again by reap_programs, when it may already belong
  // to a newer child.
  children.erase(it);
  int status = 0;
  pid_t r;
  do {
    r = waitpid(process_id, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  // A child ended by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Polls without blocking: a result of 0 means still running and keeps the id, while ECHILD means
// nothing is left to collect and drops it.
void reap_programs() {
  auto& children = state().children;
  std::erase_if(children, [](pid_t pid) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  });
}

// Children still running stay listed, so a later call can collect them.
void reset_spawn_state() { reap_programs(); }

}  // namespace z5::platform
