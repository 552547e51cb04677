// Execute strings from outside programs: any bytes, never read past the block.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "exchange/dde/execute_string.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's size, so that a read past it is seen.
  std::vector<std::uint8_t> block(data, data + size);
  const auto commands = z5::exchange::dde::parse_execute_string(block);
  if (commands && commands->size() > z5::exchange::dde::kMaxExecuteCommands) std::abort();
  return 0;
}
