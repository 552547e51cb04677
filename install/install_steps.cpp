/*
 * Reads INSTALL.INI into an InstallSettings, checks the names in it, copies single files and
 * composes desktop entries. Nothing is kept between calls: the caller carries settings and host
 * paths from one step to the next. first_unsafe_name has to run before a name is joined to a
 * folder, because copy_install_file and desktop_entry take their paths as given. Failures come
 * back as values, and showing them is left to the caller.
 */
#include "install/install_steps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/os/codepage.h"
#include "platform/os/env.h"
#include "platform/os/profile.h"

namespace z5::install {

namespace p = platform;

namespace {

// Floppy-era programs copied in pieces this size; any size works, this one is kept.
constexpr std::size_t kCopyChunk = 30000;

// Owns one file descriptor and closes it on scope exit, so the early returns of copy_install_file
// need no clean-up for it. Copying is barred because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now; false when the close reports an error (a write the kernel could not finish).
  bool close() {
    const int fd = fd_;
    // Cleared before the close, so that a second close() or the destructor doesn't close a number
    // that may by then belong to another file.
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Goes on until all n bytes are out, since write may take fewer than asked. An interrupted call is
// repeated; a result of 0 counts as failure, so the loop can't spin.
bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// A desktop entry's string value: backslash and the line-breaking characters escaped.
std::string escaped_value(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// One argument of an Exec line: quoted, the characters the quoting reserves escaped, a percent
// sign doubled (it would start a field code), then escaped again as a string value.
std::string exec_argument(std::string_view s) {
  std::string quoted = "\"";
  for (char c : s) {
    // A "$" gains one backslash here and escaped_value then doubles it: a$b is stored as "a\\$b",
    // while 50% becomes "50%%".
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return escaped_value(quoted);
}

std::string name_part(std::string_view s) {
  std::string out;
  for (unsigned char c : s) out.push_back(std::isalnum(c) || c == '-' || c == '_' ? static_cast<char>(c) : '_');
  return out;
}

std::string group_name(std::string_view group) { return std::string(group.substr(0, group.find(','))); }

}  // namespace

InstallSettings read_install_settings(std::string_view path) {
  InstallSettings s;
  const auto text = [&](std::string_view section, std::string_view key, std::string& value) {
    // The field's present value is handed over as the default, so a missing key leaves what
    // InstallSettings starts with.
    value = p::private_profile_string(section, key, value, path);
  };
  text("Application", "Name", s.title);
  text("Application", "DirectoryName", s.directory);
  text("Application", "InstallButton", s.install_button);
  text("Application", "QuitButton", s.quit_button);
  text("Application", "SourceDrive", s.source_drive);
  text("Application", "PlaceText", s.place_text);
  text("Application", "ChangeDisk", s.change_disk);
  for (const std::string& key : p::private_profile_keys("Files", path))
    s.files.push_back({key, p::get_private_profile_int("Files", key, 0, path)});
  text("Icons", "group", s.group);
  const int count = p::get_private_profile_int("Icons", "Number", 0, path);
  // A number without an entry still adds an empty item, which first_unsafe_name then reports, so a
  // gap in the list doesn't pass unnoticed.
  for (int j = 1; j <= count; ++j) s.items.push_back(p::private_profile_string("Icons", std::to_string(j), "", path));
  return s;
}

bool plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  return true;
}

std::string first_unsafe_name(const InstallSettings& settings) {
  for (const InstallFile& f : settings.files)
    if (!plain_file_name(f.name)) return f.name;
  for (const std::string& item : settings.items)
    if (!plain_file_name(item)) return item.empty() ? "(an empty item)" : item;
  return {};
}

CopyResult copy_install_file(const std::string& source, const std::string& target) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return CopyResult::source_missing;
  struct stat st {};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return CopyResult::source_missing;
  struct stat existing {};
  // lstat looks at the link itself, so a link is refused even when it points to a plain file. A
  // target that doesn't exist yet passes.
  if (::lstat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) return CopyResult::cannot_create;
  const std::filesystem::path t(target);
  // The part file lies in the target's own folder because rename can't cross file systems. For
  // README.TXT and process 1234 it is .README.TXT.part-1234.
  const std::string part = (t.parent_path() / ("." + t.filename().string() + ".part-" + std::to_string(::getpid()))).string();
  // O_EXCL refuses a name that already exists instead of overwriting it. The mode follows the
  // source with owner read and write added: 0444 becomes 0644, before the umask applies.
  Fd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, (st.st_mode & 0777) | 0600));
  if (out.get() < 0) return CopyResult::cannot_create;
  const auto fail = [&](CopyResult r) {
    out.close();
    ::unlink(part.c_str());
    return r;
  };
  std::array<char, kCopyChunk> buffer;
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(CopyResult::read_failed);
    if (n == 0) break;
    if (!write_all(out.get(), buffer.data(), static_cast<std::size_t>(n))) return fail(CopyResult::write_failed);
  }
  // Flush and close come before the rename, since either may report a write error that write()
  // didn't; the old target is still in place at that point.
  if (::fsync(out.get()) != 0 || !out.close()) return fail(CopyResult::write_failed);
  if (::rename(part.c_str(), target.c_str()) != 0) {
    ::unlink(part.c_str());
    return CopyResult::cannot_create;
  }
  return CopyResult::copied;
}

std::string desktop_entry(std::string_view group, const std::string& program) {
  const std::filesystem::path path(program);
  const std::string category = name_part(group_name(group));
  std::string e = "[Desktop Entry]\n";
  e += "Type=Application\n";
  e += "Name=" + escaped_value(path.stem().string()) + "\n";
  e += "Exec=" + exec_argument(program) + "\n";
  e += "Path=" + escaped_value(path.parent_path().string()) + "\n";
  e += "Terminal=false\n";
  // A main category places the entry in the menus; the group becomes a category of its own.
  e += "Categories=Office;X-" + (category.empty() ? std::string("Applications") : category) + ";\n";
  return e;
}

std::string desktop_entry_name(std::string_view group, const std::string& program) {
  return "zelpa5-install-" + name_part(group_name(group)) + "-" + name_part(std::filesystem::path(program).filename().string()) +
         ".desktop";
}

std::string applications_folder() {
  const auto data = p::get_env("XDG_DATA_HOME");
  if (data && !data->empty() && (*data)[0] == '/') return *data + "/applications";
  const auto home = p::get_env("HOME");
  return (home ? *home : std::string()) + "/.local/share/applications";
}

}  // namespace z5::install
