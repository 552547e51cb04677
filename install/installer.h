// The product installer: a window that offers the destination folder, copies the files of the
// numbered disks listed in the source's INSTALL.INI, adds the programs it names to the
// desktop's menu and opens the product's read-me.
//
// The disks are folders: drive A: is the source folder, and the prompt for the next disk waits
// until that folder holds the files listed for it. Drive C: is the user's home folder, so a
// destination such as "C:\ZELPA5" lands in the home; a Linux path ("/opt/x") is taken as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace z5::install {

struct InstallerOptions {
  // The source folder (drive A:): the first argument, else [install] source= of WIN.INI, else
  // the installer's own folder.
  std::vector<std::string> arguments;
  // Called each time the installer has handled everything that was waiting (the tests act
  // here, as a user would).
  std::function<void()> on_idle;
};

// Runs the installer until its window closes; the exit code.
int installer_main(const InstallerOptions& options);

// The installer's window while it runs (0 before and after).
std::uint16_t installer_window();

// Control identifiers of the installer's window.
inline constexpr int kDestinationEdit = 102;
inline constexpr int kInstallButton = 105;
inline constexpr int kQuitButton = 106;

}  // namespace z5::install
