// DOS-style names on a Linux file system: drive letters, "\" separators, current drive and
// directory, and lookup without regard to case.
//
// A DOS name is Windows-1252 bytes. "\" and "/" both separate components. "X:" at the start
// names drive X, which maps to a host folder (every drive maps to "/" until told otherwise).
// Each drive has its own current directory, kept here and never through chdir(), so that
// nothing else in the process sees it change.
//
// How a name becomes a host path:
//  - "X:\a\b" or "X:/a/b": the folder of drive X, then a/b.
//  - "X:a\b": the folder of drive X, then the current directory of X, then a/b.
//  - "\a\b": the folder of the current drive, then a/b (DOS's "root of the current drive").
//  - "/a/b" (a forward slash first, no drive): the Linux absolute path itself, so names a
//    Linux user types or the program finds (/proc/self/exe, $PATH) work as they are.
//  - "a\b": the current drive's folder and current directory, then a/b.
// "." is dropped and ".." goes up one level (never above the drive's folder). Each component
// that does not exist as written is matched against the folder's entries without regard to
// case (Windows-1252 casing); the first match in byte order wins. A final component that
// matches nothing keeps the case given, so files the system creates are named as asked.
#pragma once

#include <string>
#include <string_view>

namespace z5::platform {

// Drive numbers: 0 = A, 1 = B, ... 25 = Z.
inline constexpr int kDriveCount = 26;

// The host folder (UTF-8) a drive letter maps to; an empty folder restores the default "/".
// A drive's current directory becomes its root when its folder changes.
void set_drive_folder(char letter, std::string_view host_folder);
std::string drive_folder(char letter);

// The current drive (0 = A). The default is C.
int current_drive_number();
// 0, or 15 (invalid drive) for a number outside 0-25.
int set_current_drive_number(int drive);

// The current directory of `drive` (0-25) in DOS form: no drive, no leading "\", components
// separated by "\" ("" at the root), Windows-1252. Until a directory is set, a drive whose
// folder contains the process's working directory reports that directory below its folder;
// any other drive reports its root.
std::string current_directory_of(int drive);
// Makes `dos_path` (which may name a drive) the current directory of its drive: 0, or 3 when
// it is not an existing directory below the drive's folder, 15 for a bad drive.
int set_current_directory(std::string_view dos_path);

struct ResolvedPath {
  std::string host;         // the host path (UTF-8), absolute
  bool folder_missing = false;  // a component before the last does not exist (DOS error 3)
  bool bad_drive = false;       // "X:" with X not a letter (DOS error 15)
};
ResolvedPath resolve_dos_path(std::string_view dos_name);

// The host path for a DOS name, or "" when its folder does not exist.
std::string host_path(std::string_view dos_name);
// A host path (UTF-8) as a DOS name (Windows-1252, the path unchanged otherwise).
std::string dos_name_from_host(std::string_view host_path);

// The one case rule of file names: Windows-1252 upper case of every byte.
std::string file_name_upper(std::string_view name);

// Every drive back to "/", drive C current, no directories set.
void reset_paths_state();

}  // namespace z5::platform
