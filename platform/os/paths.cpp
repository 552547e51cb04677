/*
 * Turns DOS names into host paths by mapping each drive to a host folder and matching names on
 * disk without regard to case. parse does the work: it picks the root, starts from the drive's
 * current directory for a relative name, settles "." and "..", then walks the folders;
 * resolve_dos_path, host_path and set_current_directory build on its result. Drive folders,
 * current directories and the current drive share one static state. Components are held in UTF-8
 * and converted at the DOS side.
 */
#include "platform/os/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "platform/os/codepage.h"

namespace z5::platform {

namespace {

using Components = std::vector<std::string>;  // host (UTF-8) names, one per level

struct PathsState {
  std::array<std::string, kDriveCount> folder;  // empty: "/"
  // Without a value the directory is worked out from the process's own working directory; an empty
  // list means the drive's root.
  std::array<std::optional<Components>, kDriveCount> current_dir;
  int current_drive = 2;  // C
};

PathsState& state() {
  static PathsState s;
  return s;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

int drive_of_letter(char letter) {
  if (!is_ascii_letter(letter)) return -1;
  // Clearing bit 0x20 turns a small letter into a capital: 'c' (0x63) becomes 'C' (0x43), which
  // gives drive 2.
  return (letter & ~0x20) - 'A';
}

std::string folder_of(int drive) {
  const std::string& f = state().folder[drive];
  return f.empty() ? std::string("/") : f;
}

Components split_host(std::string_view path) {
  Components out;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t j = i;
    while (j < path.size() && path[j] != '/') ++j;
    if (j > i) out.emplace_back(path.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string join_host(const std::string& root, const Components& parts) {
  std::string out = root;
  for (const auto& p : parts) {
    if (out.empty() || out.back() != '/') out += '/';
    out += p;
  }
  return out.empty() ? std::string("/") : out;
}

// `path` below `root`, as components; nullopt when it is not below it.
std::optional<Components> relative_to(const std::string& root, const std::string& path) {
  // Whole components are compared, so "/data2" is not taken to be below "/data".
  Components r = split_host(root);
  Components p = split_host(path);
  if (p.size() < r.size() || !std::equal(r.begin(), r.end(), p.begin())) return std::nullopt;
  return Components(p.begin() + static_cast<std::ptrdiff_t>(r.size()), p.end());
}

Components current_components(int drive) {
  auto& s = state();
  if (s.current_dir[drive]) return *s.current_dir[drive];
  std::vector<char> buf(4096);
  if (getcwd(buf.data(), buf.size()) == nullptr) return {};
  // A working directory outside the drive's folder has no name on that drive, so the drive's root
  // stands in for it.
  if (auto rel = relative_to(folder_of(drive), buf.data())) return *rel;
  return {};
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a link whose target is gone still counts as a name in use.
  return lstat(path.c_str(), &st) == 0;
}

// The entry of `dir` that equals `name` without regard to case (first in byte order).
std::optional<std::string> find_without_case(const std::string& dir, const std::string& name) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  const std::string wanted = file_name_upper(utf8_to_ansi(name));
  std::optional<std::string> best;
  while (dirent* e = readdir(d)) {
    std::string entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    if (file_name_upper(utf8_to_ansi(entry)) != wanted) continue;
    // readdir promises no order, so the lowest in byte order is taken to get the same answer each
    // time: "README" wins over "Readme".
    if (!best || entry < *best) best = entry;
  }
  closedir(d);
  return best;
}

struct Parsed {
  int drive = -1;        // the drive the name is on; -1 for a Linux absolute path
  std::string root;      // host folder the components hang from
  Components parts;
  // Set when a component before the last has no match; a missing last one is allowed, since the
  // name may be of a file to be created.
  bool folder_missing = false;
  bool bad_drive = false;
};

Parsed parse(std::string_view name) {
  Parsed out;
  auto& s = state();
  int drive = s.current_drive;
  bool drive_given = false;
  if (name.size() >= 2 && name[1] == ':') {
    drive = drive_of_letter(name[0]);
    if (drive < 0) {
      out.bad_drive = true;
      return out;
    }
    drive_given = true;
    name.remove_prefix(2);
  }
  // A leading "/" with no drive is a host path from the real root, while "\x" and "C:/x" start at
  // the drive's folder.
  if (!drive_given && !name.empty() && name[0] == '/') {
    out.root.assign(1, '/');
  } else {
    out.drive = drive;
    out.root = folder_of(drive);
    if (name.empty() || !is_separator(name[0])) out.parts = current_components(drive);
  }

  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < name.size()) {
    while (i < name.size() && is_separator(name[i])) ++i;
    std::size_t j = i;
    while (j < name.size() && !is_separator(name[j])) ++j;
    if (j > i) words.push_back(name.substr(i, j - i));
    i = j;
  }
  // "." and ".." are settled by name first, as DOS does, so "x\.." needs no folder x.
  std::vector<std::string_view> kept;
  // ".." takes back a word of the name first, then a level of the current directory, and does
  // nothing at the root. From "x\y", the name "a\..\..\b" drops a, then y, and ends at "x\b".
  for (std::string_view w : words) {
    if (w == ".") continue;
    if (w != "..") {
      kept.push_back(w);
    } else if (!kept.empty()) {
      kept.pop_back();
    } else if (!out.parts.empty()) {
      out.parts.pop_back();
    }
  }
  // The folder so far is grown a component at a time, and only while it exists: joining the
  // whole prefix again for every component would make a long name cost its length squared.
  std::string dir = join_host(out.root, out.parts);
  for (std::size_t w = 0; w < kept.size(); ++w) {
    const bool last = w + 1 == kept.size();
    std::string part = ansi_to_utf8(kept[w]);
    if (!out.folder_missing) {
      // The spelling as given is tried first, so the folder is read through just on a miss.
      if (!exists(dir + "/" + part)) {
        if (auto match = find_without_case(dir, part)) {
          part = *match;
        } else if (!last) {
          out.folder_missing = true;
        }
      }
      if (!out.folder_missing) {
        if (dir.back() != '/') dir += '/';
        dir += part;
      }
    }
    // Components after a missing folder are still added, spelled as given, so the full path can be
    // built.
    out.parts.push_back(std::move(part));
  }
  return out;
}

}  // namespace

std::string file_name_upper(std::string_view name) {
  std::string out(name);
  for (auto& c : out) c = static_cast<char>(ansi_upper(static_cast<std::uint8_t>(c)));
  return out;
}

void set_drive_folder(char letter, std::string_view host_folder) {
  int drive = drive_of_letter(letter);
  if (drive < 0) return;
  std::string f(host_folder);
  // A relative folder is fixed to the working directory of this moment, so a later change of that
  // directory does not move the drive.
  if (!f.empty() && f[0] != '/') {
    std::vector<char> buf(4096);
    if (getcwd(buf.data(), buf.size()) != nullptr) f = std::string(buf.data()) + "/" + f;
  }
  // Splitting and joining removes doubled and trailing slashes, so "/data//x/" is stored as
  // "/data/x".
  f = join_host("/", split_host(f));
  state().folder[drive] = f == "/" ? std::string() : f;
  // The old directory belonged to the former folder. Setting the root, and not clearing the value,
  // also keeps the process's working directory from being used.
  state().current_dir[drive] = Components{};
}

std::string drive_folder(char letter) {
  int drive = drive_of_letter(letter);
  return drive < 0 ? std::string() : folder_of(drive);
}

int current_drive_number() { return state().current_drive; }

int set_current_drive_number(int drive) {
  if (drive < 0 || drive >= kDriveCount) return 15;
  state().current_drive = drive;
  return 0;
}

std::string current_directory_of(int drive) {
  if (drive < 0 || drive >= kDriveCount) return {};
  std::string out;
  for (const auto& p : current_components(drive)) {
    if (!out.empty()) out += '\\';
    out += utf8_to_ansi(p);
  }
  return out;
}

// Changes neither the current drive nor the process's working directory: "D:\x" sets the directory
// of D alone. On an error the state stays as it was.
int set_current_directory(std::string_view dos_path) {
  Parsed p = parse(dos_path);
  if (p.bad_drive) return 15;
  if (p.folder_missing) return 3;
  const std::string host = join_host(p.root, p.parts);
  struct stat st;
  if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 3;
  int drive = p.drive;
  Components rel = p.parts;
  // A host path names no drive, so it must lie below the current drive's folder. With that folder
  // at "/data", "/data/x" gives "x" and "/etc" gives 3.
  if (drive < 0) {
    drive = state().current_drive;
    auto below = relative_to(folder_of(drive), host);
    if (!below) return 3;
    rel = *below;
  }
  state().current_dir[drive] = std::move(rel);
  return 0;
}

ResolvedPath resolve_dos_path(std::string_view dos_name) {
  Parsed p = parse(dos_name);
  ResolvedPath out;
  out.bad_drive = p.bad_drive;
  out.folder_missing = p.folder_missing;
  if (!p.bad_drive) out.host = join_host(p.root, p.parts);
  return out;
}

// A missing last component still yields a path, so a result that is not empty does not prove the
// file exists.
std::string host_path(std::string_view dos_name) {
  ResolvedPath r = resolve_dos_path(dos_name);
  if (r.bad_drive || r.folder_missing) return {};
  return r.host;
}

// Just the encoding changes. The slashes stay, and parse reads a leading "/" as a host path, so
// the name leads back to the same place.
std::string dos_name_from_host(std::string_view host_path) { return utf8_to_ansi(host_path); }

void reset_paths_state() { state() = PathsState{}; }

}  // namespace z5::platform
