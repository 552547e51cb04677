// The program's wiring: every service the lower layers call through (core/support/services.h)
// gets this program's implementation here, at start-up, before anything can reach them. It
// lives above every layer, so that it can join each of them to the ones below.
#pragma once

#include "shell/app/program_main.h"

namespace z5::program {

// Installs every service. The implementations live as long as the program; installing again
// is harmless.
void install_program_services();

// The whole program as main runs it: the services installed, then start to quit. Tests that
// run the real program run it through this too.
int run_program(const shell::ProgramOptions& options);

}  // namespace z5::program
