// Marlun application files from untrusted bytes (their header scrambled this edition's way,
// or anything else).
#include "tests/fuzz/convert_reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_old_application_reader(z5::tools::make_marlun_reader, data, size);
  return 0;
}
