/*
 * Answers whether a program is running by walking the numbered folders of /proc, one per process,
 * and stopping at the first match. Folders of other users are skipped before their files are read.
 * Both the wanted name and what /proc reports are lowered, but only the latter loses its folder
 * and extension.
 */
#include "platform/os/processes.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string>

namespace z5::platform {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, hence the unsigned char.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A file that cannot be opened, as when its process has just ended, gives an empty string.
std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The last part of a path without its extension.
std::string program_part(std::string_view path) {
  if (const std::size_t slash = path.find_last_of('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  // Cuts at the first dot, so "a.b.c" gives "a"; a leading dot keeps the whole name.
  if (const std::size_t dot = path.find('.'); dot != std::string_view::npos && dot > 0) path = path.substr(0, dot);
  return lower(path);
}

bool all_digits(const char* s) {
  if (*s == 0) return false;
  for (; *s != 0; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

}  // namespace

bool program_running(std::string_view name) {
  if (name.empty()) return false;
  // A name passed with its extension, such as "notepad.exe", matches nothing.
  const std::string wanted = lower(name);
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return false;
  const uid_t me = ::getuid();
  bool found = false;
  while (!found) {
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (!all_digits(entry->d_name)) continue;
    const std::string base = std::string("/proc/") + entry->d_name;
    struct stat st {};
    // The process folder belongs to the process's user; one that ended meanwhile is gone.
    if (::stat(base.c_str(), &st) != 0 || st.st_uid != me) continue;
    std::string comm = read_whole(base + "/comm");
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == 0)) comm.pop_back();
    if (program_part(comm) == wanted) {
      found = true;
      break;
    }
    // Linux cuts comm to 15 characters, so longer names can match only here.
    const std::string command_line = read_whole(base + "/cmdline");
    const std::string first(command_line.c_str());  // up to the first NUL
    if (!first.empty() && program_part(first) == wanted) found = true;
  }
  ::closedir(dir);
  return found;
}

}  // namespace z5::platform
