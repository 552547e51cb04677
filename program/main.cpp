// zelpa5: runs a Zelpa 5 application.
//
// With a desktop (DISPLAY or WAYLAND_DISPLAY) the screen is shown in a window of its own and
// the program runs until the user closes it. Without one the program starts headless, saves
// the screen as it stands once the start-up has settled (the start-up box open, the start-up
// procedure run) to a PNG, prints where it is, and ends as a user closing the program would.
//
// ZELPA_END_AT_IDLE (set, not empty) ends the program at its first idle step, with or without
// a desktop, as a user closing it then would, and saves no screen: the end of the process is
// the moment the start-up reached idle, for scripts that time the start-up from outside
// (scripts/startup-time) without the program measuring itself.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "core/support/upcalls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/display.h"
#include "platform/os/env.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "shell/app/dispatcher.h"
#include "shell/app/program_main.h"
#include "program/wiring.h"

int main(int argc, char** argv) {
  namespace pf = z5::platform;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  z5::shell::ProgramOptions options;
  options.arguments = arguments;
  // Closing the desktop window is closing the main window: refused while the program works.
  pf::set_display_close_handler([] {
    if (z5::shell::main_window() != 0) pf::post_message(z5::shell::main_window(), pf::WM_CLOSE, 0, 0);
  });
  const bool headless = pf::open_display() == pf::DisplayKind::headless;
  const auto end_at_idle_setting = pf::get_env("ZELPA_END_AT_IDLE");
  const bool end_at_idle = end_at_idle_setting && !end_at_idle_setting->empty();
  // On a display the message boxes are dialogs in the program's own screen.
  if (!headless) pf::use_drawn_message_boxes(true);
  if (headless || end_at_idle) options.end_when_settled = true;
  if (headless) {
    // Nobody sees a box without a display: its text goes to the terminal and it refuses (No
    // or Cancel), so that no question is agreed to unseen.
    pf::set_message_box_presenter([](const pf::MessageBoxRequest& request) {
      std::fprintf(stderr, "zelpa5: %s\n", request.text.c_str());
      return pf::refusing_answer(request);
    });
  }
  if (headless && !end_at_idle) {
    const std::string png = pf::zelpa_home() + "/zelpa5-screen.png";
    options.on_settled = [png] {
      if (pf::save_display_png(png))
        std::printf("zelpa5: no display; the screen after start-up is in %s\n", png.c_str());
      else
        std::printf("zelpa5: no display, and the screen could not be saved to %s\n", png.c_str());
      std::fflush(stdout);
    };
  }
  // Every fault of the program goes through the fatal path, which shows its message; one that
  // still reaches this far ends the program as a failed start does, never with an abort.
  try {
    return z5::program::run_program(options);
  } catch (const z5::support::FatalError&) {
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zelpa5: %s\n", e.what());
  }
  return 1;
}
