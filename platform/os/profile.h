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
// Every call reads the file afresh: other processes may change it at any time.
#pragma once

#include <cstddef>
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

}  // namespace z5::platform
