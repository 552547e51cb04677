// The program's wiring: every service the lower layers call through (core/support/services.h)
// gets this program's implementation here, at start-up, before anything can reach them.
#pragma once

namespace z5::shell {

// Installs every service. The implementations live as long as the program; installing again
// is harmless.
void install_program_services();

}  // namespace z5::shell
