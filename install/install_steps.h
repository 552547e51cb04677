// The installer's work without its windows: the product's settings read from INSTALL.INI, the
// names it lists checked, one file copied with every read and write checked, and the desktop
// entries of the programs it adds.
//
// INSTALL.INI is read once, before anything is copied: a later disk may carry another one.
// Every name it gives is a plain file name, so that no key or value can reach outside the
// destination folder or into a desktop entry's other lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace z5::install {

struct InstallFile {
  std::string name;  // as INSTALL.INI has it (Windows-1252)
  int disk = 0;
};

struct InstallSettings {
  std::string title = "Not Found";
  std::string directory = "C:\\APPS";
  std::string install_button = "Install";
  std::string quit_button = "Quit";
  std::string source_drive = "Source Drive:";
  std::string place_text = "Enter Destination Directory";
  std::string change_disk = "Insert Disk ";
  std::vector<InstallFile> files;  // in the order of the file
  std::string group = "New Applications,NEWAPPS.GRP";
  std::vector<std::string> items;  // the programs to add, relative to the destination
};

// Reads the settings file at host path `path` (drive A:'s INSTALL.INI); a missing file gives
// the defaults, no files and no items.
InstallSettings read_install_settings(std::string_view path);

// True for a name the installer may create in the destination: not empty, not "." or "..",
// no folder separator, drive colon or control character.
bool plain_file_name(std::string_view name);

// The first name of the settings that is not a plain file name, or "" when all are.
std::string first_unsafe_name(const InstallSettings& settings);

enum class CopyResult { copied, source_missing, read_failed, cannot_create, write_failed };

// Copies host file `source` to `target` (host paths) through a new file beside the target,
// which replaces the target only once every byte is written and flushed; on any failure the
// new file is removed and the target is as it was. A target that is a symbolic link is never
// written through (cannot_create).
CopyResult copy_install_file(const std::string& source, const std::string& target);

// The text of a desktop entry for the program at host path `program`, in the menu category of
// `group` (the name before the comma of the [Icons] group value).
std::string desktop_entry(std::string_view group, const std::string& program);
// The file name of that entry: "zelpa5-install-<group>-<program file name>.desktop", every
// character other than a letter, digit, "-" or "_" as "_".
std::string desktop_entry_name(std::string_view group, const std::string& program);
// Where the entries go: $XDG_DATA_HOME/applications, else ~/.local/share/applications.
std::string applications_folder();

}  // namespace z5::install
