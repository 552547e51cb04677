#include "platform/os/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "platform/os/codepage.h"
#include "platform/os/env.h"

namespace z5::platform {
namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view trim(std::string_view s) {
  auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ansi_upper(static_cast<std::uint8_t>(a[i])) != ansi_upper(static_cast<std::uint8_t>(b[i]))) return false;
  return true;
}

// One line of a profile file, classified once.
struct Line {
  enum Kind { other, section, key } kind = other;
  std::string text;  // without its line ending
  std::string name;  // section or key name, trimmed

  std::string_view raw_value() const { return std::string_view(text).substr(text.find('=') + 1); }
};

Line classify(std::string text) {
  Line line;
  line.text = std::move(text);
  std::string_view t = trim(line.text);
  if (t.empty() || t.front() == ';') return line;
  if (t.front() == '[') {
    auto close = t.find(']');
    line.kind = Line::section;
    line.name = std::string(trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
    return line;
  }
  if (auto eq = t.find('='); eq != std::string_view::npos) {
    line.kind = Line::key;
    line.name = std::string(trim(t.substr(0, eq)));
  }
  return line;
}

std::vector<Line> parse_lines(const std::string& content) {
  std::vector<Line> lines;
  std::size_t pos = 0;
  while (pos < content.size()) {
    auto nl = content.find('\n', pos);
    std::size_t end = nl == std::string::npos ? content.size() : nl;
    std::size_t len = end - pos;
    if (len > 0 && content[pos + len - 1] == '\r') --len;
    lines.push_back(classify(content.substr(pos, len)));
    pos = nl == std::string::npos ? content.size() : nl + 1;
  }
  return lines;
}

// What tells one version of a file from the next: a rewrite renames a new file into place
// (another inode), an editor that writes in place changes the size or the time.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  std::int64_t seconds = 0;
  long nanoseconds = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, static_cast<std::int64_t>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
}

struct CachedFile {
  FileIdentity identity;  // size -1: never matches, the next read reads again
  std::vector<Line> lines;
};

// A lock on "<file>.lock" held by this process, and how often it was taken. Changes made
// while a ProfileLock holds it wait in `pending` and go to the file together when the lock is
// given up: one rewrite (and one sync) for a whole section filled with its defaults, where a
// first start used to rewrite the file some twenty times.
struct HeldLock {
  int fd = -1;
  int depth = 0;
  std::optional<std::vector<Line>> pending;
};

struct ProfileState {
  std::map<std::string, CachedFile> files;
  std::map<std::string, HeldLock> locks;
  std::uint64_t reads = 0;
};

ProfileState& state() {
  static ProfileState s;
  return s;
}

enum class FileRead { absent, read, unreadable };

// Reads the whole file from an open descriptor; false on a read error.
bool read_all(int fd, std::string& content) {
  char chunk[8192];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    content.append(chunk, static_cast<std::size_t>(n));
  }
}

// Whether the file's time lies within two ticks of the clock the file system stamps with.
bool changed_a_moment_ago(const struct stat& st) {
  timespec tick{}, now{};
  clock_getres(CLOCK_REALTIME_COARSE, &tick);
  clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t window = std::max<std::int64_t>(2 * (tick.tv_sec * 1'000'000'000LL + tick.tv_nsec), 10'000'000);
  const std::int64_t age = (now.tv_sec - st.st_mtim.tv_sec) * 1'000'000'000LL + (now.tv_nsec - st.st_mtim.tv_nsec);
  return age < window;
}

// The lines of the file as it is now. The file is read only when it is not the version read
// last time; a file that is missing, not a plain file or cannot be read has no lines.
const std::vector<Line>& current_lines(const std::string& path, FileRead* how = nullptr) {
  static const std::vector<Line> none;
  ProfileState& s = state();
  auto nothing = [&](FileRead r) -> const std::vector<Line>& {
    s.files.erase(path);
    if (how) *how = r;
    return none;
  };
  // Under this process's lock, with changes waiting, the file is as they leave it: nobody
  // else can change it meanwhile.
  if (auto held = s.locks.find(path); held != s.locks.end() && held->second.pending) {
    if (how) *how = FileRead::read;
    return *held->second.pending;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return nothing(errno == ENOENT || errno == ENOTDIR ? FileRead::absent : FileRead::unreadable);
  if (!S_ISREG(st.st_mode)) return nothing(FileRead::unreadable);
  if (how) *how = FileRead::read;
  if (auto it = s.files.find(path); it != s.files.end() && it->second.identity == identity_of(st)) return it->second.lines;

  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nothing(errno == ENOENT ? FileRead::absent : FileRead::unreadable);
  ++s.reads;
  struct stat before {}, after {};
  std::string content;
  bool ok = ::fstat(fd, &before) == 0 && S_ISREG(before.st_mode) && read_all(fd, content) && ::fstat(fd, &after) == 0;
  ::close(fd);
  if (!ok) return nothing(FileRead::unreadable);
  CachedFile& c = s.files[path];
  c.lines = parse_lines(content);
  // A file that changed while it was read is read again next time. So is one changed only a
  // moment ago: an editor writing it in place again within the same tick of the file
  // system's clock, to the same size, would leave the same identity.
  const bool settled = identity_of(before) == identity_of(after) && static_cast<off_t>(content.size()) == after.st_size;
  c.identity = settled && !changed_a_moment_ago(after) ? identity_of(after) : FileIdentity{};
  return c.lines;
}

// The file as this process has just written it: the next read needs no reading.
void remember_written(const std::string& path, std::vector<Line> lines) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    state().files.erase(path);
    return;
  }
  state().files[path] = CachedFile{identity_of(st), std::move(lines)};
}

// Changes to a settings file are made under an exclusive lock on "<file>.lock", taken across
// the read, the change and the rename: the lock cannot be on the file itself, since the rename
// puts another file in its place. The lock is an open-file-description lock, so that it holds
// between handles of one process too, and the kernel drops it when the process ends.
bool take_lock(const std::string& path) {
  HeldLock& held = state().locks[path];
  if (held.depth > 0) {
    ++held.depth;
    return true;
  }
  namespace fs = std::filesystem;
  fs::path target(path);
  std::error_code ec;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  const std::string lock_path = path + ".lock";
  // The lock file is as open to others as the settings file is, and private without one.
  struct stat st {};
  const mode_t mode = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? (st.st_mode & 0666) : 0600;
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd >= 0) {
    fchmod(fd, mode);  // not narrowed by the umask
  } else if (errno == EEXIST) {
    fd = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
  }
  if (fd < 0) {
    state().locks.erase(path);
    return false;
  }
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  int r;
  do {
    r = ::fcntl(fd, F_OFD_SETLKW, &fl);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    ::close(fd);
    state().locks.erase(path);
    return false;
  }
  held.fd = fd;
  held.depth = 1;
  return true;
}

bool write_atomically(const std::string& path, const std::vector<Line>& lines);

// Gives up one taking of the lock; the last writes the changes waiting, if any, then drops
// it. False when they could not be written (the file is left as it was).
bool give_lock(const std::string& path) {
  auto it = state().locks.find(path);
  if (it == state().locks.end() || --it->second.depth > 0) return true;
  bool ok = true;
  if (std::optional<std::vector<Line>> pending = std::move(it->second.pending)) {
    it->second.pending.reset();
    ok = write_atomically(path, *pending);
    if (ok) remember_written(path, std::move(*pending));
  }
  ::close(it->second.fd);  // closing the only handle drops the lock
  state().locks.erase(it);
  return ok;
}

// [begin, end) of the first section named `section`: begin is its header line.
struct Range {
  std::size_t begin, end;
};

std::optional<Range> find_section(const std::vector<Line>& lines, std::string_view section) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind != Line::section || !same_name(lines[i].name, section)) continue;
    std::size_t j = i + 1;
    while (j < lines.size() && lines[j].kind != Line::section) ++j;
    return Range{i, j};
  }
  return std::nullopt;
}

std::optional<std::size_t> find_key(const std::vector<Line>& lines, Range r, std::string_view key) {
  for (std::size_t i = r.begin + 1; i < r.end; ++i)
    if (lines[i].kind == Line::key && same_name(lines[i].name, key)) return i;
  return std::nullopt;
}

std::string unquote(std::string_view v) {
  v = trim(v);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return std::string(v);
}

std::optional<std::string> lookup(const std::string& path, std::string_view section, std::string_view key) {
  const auto& lines = current_lines(path);
  auto r = find_section(lines, section);
  if (!r) return std::nullopt;
  auto k = find_key(lines, *r, key);
  if (!k) return std::nullopt;
  return unquote(lines[*k].raw_value());
}

std::vector<std::string> list_names(const std::string& path, std::optional<std::string_view> section) {
  std::vector<std::string> names;
  const auto& lines = current_lines(path);
  if (!section) {
    for (const auto& l : lines)
      if (l.kind == Line::section) names.push_back(l.name);
    return names;
  }
  if (auto r = find_section(lines, *section))
    for (std::size_t i = r->begin + 1; i < r->end; ++i)
      if (lines[i].kind == Line::key) names.push_back(lines[i].name);
  return names;
}

std::size_t copy_value(std::string_view value, std::span<char> buffer) {
  if (buffer.empty()) return 0;
  std::size_t n = std::min(value.size(), buffer.size() - 1);
  std::copy_n(value.begin(), n, buffer.begin());
  buffer[n] = '\0';
  return n;
}

std::size_t copy_list(const std::vector<std::string>& names, std::span<char> buffer) {
  if (buffer.empty()) return 0;
  std::string list;
  for (const auto& n : names) {
    list += n;
    list.push_back('\0');
  }
  if (list.size() + 1 <= buffer.size()) {
    std::copy(list.begin(), list.end(), buffer.begin());
    buffer[list.size()] = '\0';
    return list.size();
  }
  // Cut: as much of the list as leaves room for the two closing NULs.
  if (buffer.size() == 1) {
    buffer[0] = '\0';
    return 0;
  }
  std::size_t n = buffer.size() - 2;
  std::copy_n(list.begin(), n, buffer.begin());
  buffer[n] = '\0';
  buffer[n + 1] = '\0';
  return n;
}

std::string_view one_line(std::string_view s) { return s.substr(0, s.find_first_of("\r\n")); }

int leading_int(std::string_view v) {
  std::size_t i = 0;
  bool negative = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
  long long value = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
    value = value * 10 + (v[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

bool write_atomically(const std::string& path, const std::vector<Line>& lines) {
  namespace fs = std::filesystem;
  fs::path target(path);
  std::error_code ec;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);

  std::string content;
  for (const auto& l : lines) {
    content += l.text;
    content += "\r\n";
  }

  std::string tmpl = path + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) return false;
  // Keep the permissions of the file being replaced; a new file gets the usual 0644.
  struct stat st {};
  mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  bool ok = fchmod(fd, mode) == 0;
  std::size_t done = 0;
  while (ok && done < content.size()) {
    ssize_t w = ::write(fd, content.data() + done, content.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) ok = false;
    else done += static_cast<std::size_t>(w);
  }
  // Each version gets a later time than the one it replaces, to the nanosecond: a reader tells
  // versions apart by inode, size and time, and the inode of a version replaced a moment ago
  // may come back for the next one, in the same tick of the file system's clock.
  if (ok) {
    timespec when{};
    clock_gettime(CLOCK_REALTIME, &when);
    if (::stat(path.c_str(), &st) == 0 &&
        (when.tv_sec < st.st_mtim.tv_sec || (when.tv_sec == st.st_mtim.tv_sec && when.tv_nsec <= st.st_mtim.tv_nsec))) {
      when = st.st_mtim;
      if (++when.tv_nsec == 1'000'000'000) {
        when.tv_nsec = 0;
        ++when.tv_sec;
      }
    }
    const timespec times[2] = {when, when};
    futimens(fd, times);
  }
  ok = ok && fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(name.data(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(name.data());
    return false;
  }
  std::string dir = target.has_parent_path() ? target.parent_path().string() : ".";
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY); dfd >= 0) {
    fsync(dfd);
    ::close(dfd);
  }
  return true;
}

// The file's lines with the change made; nullopt when the change changes nothing.
std::optional<std::vector<Line>> edited(std::vector<Line> lines, std::string_view section,
                                        std::optional<std::string_view> key_arg,
                                        std::optional<std::string_view> value_arg) {
  auto r = find_section(lines, section);

  if (!key_arg) {
    if (!r) return std::nullopt;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(r->begin), lines.begin() + static_cast<std::ptrdiff_t>(r->end));
    return lines;
  }
  std::string_view key = trim(one_line(*key_arg));
  std::optional<std::size_t> k = r ? find_key(lines, *r, key) : std::nullopt;

  if (!value_arg) {
    if (!k) return std::nullopt;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*k));
    return lines;
  }
  std::string_view value = one_line(*value_arg);

  if (k) {
    // Keep the name as the file spells it; only the value changes.
    std::string text = lines[*k].name + "=" + std::string(value);
    if (text == lines[*k].text) return std::nullopt;
    lines[*k] = classify(std::move(text));
  } else if (r) {
    std::size_t at = r->begin + 1;
    for (std::size_t i = r->begin + 1; i < r->end; ++i)
      if (lines[i].kind == Line::key) at = i + 1;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), classify(std::string(key) + "=" + std::string(value)));
  } else {
    lines.push_back(classify("[" + std::string(section) + "]"));
    lines.push_back(classify(std::string(key) + "=" + std::string(value)));
  }
  return lines;
}

bool write_value(const std::string& path, std::optional<std::string_view> section_arg,
                 std::optional<std::string_view> key_arg, std::optional<std::string_view> value_arg) {
  if (!section_arg) return true;
  std::string_view section = trim(one_line(*section_arg));
  // A change that changes nothing needs neither the lock nor a write.
  if (!edited(current_lines(path), section, key_arg, value_arg)) return true;
  if (!take_lock(path)) return false;
  // Read again under the lock: another program may have changed the file since.
  auto lines = edited(current_lines(path), section, key_arg, value_arg);
  if (!lines) return give_lock(path);
  // Written when the lock is given up: at once when it was taken for this change alone (and
  // whether the file was written is the answer), with the other changes when a ProfileLock
  // holds it.
  state().locks[path].pending = std::move(*lines);
  return give_lock(path);
}

}  // namespace

std::string win_ini_path() { return zelpa_home() + "/WIN.INI"; }

std::string private_profile_path(std::string_view file) {
  if (file.find_first_of("/\\") == std::string_view::npos) return zelpa_home() + "/" + std::string(file);
  return std::string(file);
}

std::size_t get_private_profile_string(std::optional<std::string_view> section,
                                       std::optional<std::string_view> key, std::string_view default_value,
                                       std::span<char> buffer, std::string_view file) {
  std::string path = private_profile_path(file);
  if (!section || !key) return copy_list(list_names(path, section), buffer);
  auto v = lookup(path, *section, *key);
  return copy_value(v ? std::string_view(*v) : default_value, buffer);
}

std::size_t get_profile_string(std::optional<std::string_view> section, std::optional<std::string_view> key,
                               std::string_view default_value, std::span<char> buffer) {
  return get_private_profile_string(section, key, default_value, buffer, win_ini_path());
}

std::string private_profile_string(std::string_view section, std::string_view key, std::string_view default_value,
                                   std::string_view file) {
  auto v = lookup(private_profile_path(file), section, key);
  return v ? *v : std::string(default_value);
}

std::string profile_string(std::string_view section, std::string_view key, std::string_view default_value) {
  return private_profile_string(section, key, default_value, win_ini_path());
}

std::vector<std::string> private_profile_keys(std::string_view section, std::string_view file) {
  return list_names(private_profile_path(file), section);
}

std::vector<std::string> profile_keys(std::string_view section) { return private_profile_keys(section, win_ini_path()); }

int get_private_profile_int(std::string_view section, std::string_view key, int default_value, std::string_view file) {
  auto v = lookup(private_profile_path(file), section, key);
  return v ? leading_int(*v) : default_value;
}

int get_profile_int(std::string_view section, std::string_view key, int default_value) {
  return get_private_profile_int(section, key, default_value, win_ini_path());
}

bool write_private_profile_string(std::optional<std::string_view> section, std::optional<std::string_view> key,
                                  std::optional<std::string_view> value, std::string_view file) {
  return write_value(private_profile_path(file), section, key, value);
}

bool write_profile_string(std::optional<std::string_view> section, std::optional<std::string_view> key,
                          std::optional<std::string_view> value) {
  return write_private_profile_string(section, key, value, win_ini_path());
}

bool private_profile_readable(std::string_view file) {
  FileRead how = FileRead::absent;
  current_lines(private_profile_path(file), &how);
  return how != FileRead::unreadable;
}

bool win_ini_readable() { return private_profile_readable(win_ini_path()); }

ProfileLock::ProfileLock() : ProfileLock(win_ini_path()) {}
ProfileLock::ProfileLock(std::string_view file) : path_(private_profile_path(file)), held_(take_lock(path_)) {}
ProfileLock::~ProfileLock() {
  if (held_) give_lock(path_);
}

std::uint64_t profile_file_reads() { return state().reads; }

void reset_profile_state() {
  for (auto& [path, held] : state().locks) ::close(held.fd);
  state() = ProfileState{};
}

}  // namespace z5::platform
