// install: installs a product from its disk folders (see installer.h). It needs a display: the
// user types the destination and answers the disk prompts.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "install/installer.h"
#include "platform/ui/display.h"
#include "platform/ui/dialog.h"

int main(int argc, char** argv) {
  namespace pf = z5::platform;
  // A file-size limit makes a write fail with EFBIG, which the copy reports; the signal would
  // end the program with the file half written instead.
  std::signal(SIGXFSZ, SIG_IGN);
  if (pf::open_display() == pf::DisplayKind::headless) {
    std::fprintf(stderr, "install: no display (DISPLAY or WAYLAND_DISPLAY): the installer asks its questions on screen\n");
    return 1;
  }
  pf::use_drawn_message_boxes(true);
  z5::install::InstallerOptions options;
  options.arguments.assign(argv + 1, argv + argc);
  return z5::install::installer_main(options);
}
