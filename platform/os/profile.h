// Settings files with Windows profile semantics: WIN.INI and private ".INI" files.
//
// A file is Windows-1252 text of "[section]" lines, "key=value" lines, ";" comment lines and
// blank lines. Section and key names compare without regard to case; the first matching
// section, and in it the first matching key, is the one that counts. Values are returned with
// leading and trailing blanks trimmed and one pair of surrounding quotes ("..." or '...')
// removed. Lines are read with LF or CR LF endings and always written with CR LF; a rewrite
// keeps every other line (comments included) as it was and replaces the file atomically
// (a temporary file in the same folder, then rename), so a reader in another process sees the
// old file or the new one, never half of either.
//
// Other processes may change a file at any time, so every call looks at it again, but it is
// read again only when it is another version than the one read last (its inode, size or
// modification time differ). A change is made under a lock (see ProfileLock) across the read,
// the change and the rename, so that programs writing at once lose none of each other's
// settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace z5::platform {

// $ZELPA_HOME/WIN.INI (see zelpa_home()).
std::string win_ini_path();
// Where a private profile named `file` lives: a name without a folder ("/" or "\") is taken in
// the home folder, as Windows took it in its own folder; any other name is used as given (a
// DOS-style path must be mapped by the caller first).
std::string private_profile_path(std::string_view file);

// The buffer forms, as Windows has them. With a key: the value, or `default_value` when the
// section or key is absent, cut to buffer.size() - 1 characters and NUL-terminated; returns
// the characters copied. With no key: the section's keys in file order, each NUL-terminated,
// then one more NUL; a list that does not fit is cut so that the buffer ends in two NULs and
// the result is buffer.size() - 2. With no section: the section names, listed the same way.
// An empty buffer receives nothing and gives 0.
std::size_t get_profile_string(std::optional<std::string_view> section, std::optional<std::string_view> key,
                               std::string_view default_value, std::span<char> buffer);
std::size_t get_private_profile_string(std::optional<std::string_view> section,
                                       std::optional<std::string_view> key, std::string_view default_value,
                                       std::span<char> buffer, std::string_view file);

// The same without a buffer limit.
std::string profile_string(std::string_view section, std::string_view key, std::string_view default_value);
std::string private_profile_string(std::string_view section, std::string_view key, std::string_view default_value,
                                   std::string_view file);
// The keys of a section in file order (empty when the section is absent).
std::vector<std::string> profile_keys(std::string_view section);
std::vector<std::string> private_profile_keys(std::string_view section, std::string_view file);

// The leading integer of the value (an optional sign, then digits; none gives 0), or
// `default_value` when the key is absent. Values beyond the int range are clamped.
int get_profile_int(std::string_view section, std::string_view key, int default_value);
int get_private_profile_int(std::string_view section, std::string_view key, int default_value, std::string_view file);

// Sets a value; a new key goes after the last key of its section, a new section at the end of
// the file. No value deletes the key; no key deletes the whole section. No section (and no
// key) only flushes, which with no cache does nothing. A line break in a name or value ends
// it there: the file must stay one setting per line. Returns false when the file cannot be
// written.
bool write_profile_string(std::optional<std::string_view> section, std::optional<std::string_view> key,
                          std::optional<std::string_view> value);
bool write_private_profile_string(std::optional<std::string_view> section, std::optional<std::string_view> key,
                                  std::optional<std::string_view> value, std::string_view file);

// False when the file is there but cannot be read (a folder of that name, no permission);
// reads then give the defaults and writes fail. A missing file is readable: it is empty.
bool win_ini_readable();
bool private_profile_readable(std::string_view file);

// Holds the lock that every change of the settings file takes, for reads and changes that
// must see no other program's change between them: a section looked at and filled with its
// defaults, or read key by key. The lock is this process's while any ProfileLock of the file
// lives (changes made meanwhile take it again without waiting). When the lock file cannot be
// made, the lock is not held and the work goes on without it. Changes made while it is held
// are seen at once by this process and written together, in one rewrite, when the last
// ProfileLock of the file ends: other programs see none of them or all of them. Such a change
// answers true; should the rewrite fail, the file is left as it was.
class ProfileLock {
 public:
  ProfileLock();                                // WIN.INI
  explicit ProfileLock(std::string_view file);  // a private profile, named as above
  ~ProfileLock();
  ProfileLock(const ProfileLock&) = delete;
  ProfileLock& operator=(const ProfileLock&) = delete;
  bool held() const { return held_; }

 private:
  std::string path_;
  bool held_;
};

// How often a settings file was read from disk since the last reset (for tests).
std::uint64_t profile_file_reads();
// Forgets the files read and gives up the locks held.
void reset_profile_state();

}  // namespace z5::platform
