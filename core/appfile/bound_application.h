// The bound application: an application stored inside the program file itself.
//
// Resource text 80 then begins with the decimal byte offset of the application's block 0 in
// the program file, followed (after spaces) by the name of the companion file whose byte 0 is
// the application semaphore. Text that begins with anything but a digit (the shipped marker
// "VordelmastBlockOffset0000000000") means no application is bound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace z5::appfile {

struct BoundApplication {
  std::uint64_t offset = 0;  // the seek base of every block of the application file
  std::string companion;     // empty when nothing follows the digits (the opening fails)
};

// nullopt when no application is bound; also when the digits do not fit a file offset.
std::optional<BoundApplication> parse_bound_application(std::string_view text80);

}  // namespace z5::appfile
