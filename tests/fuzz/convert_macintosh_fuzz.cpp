// Application files of the Macintosh edition from untrusted bytes (their first two bytes, the
// directory's signature, are what makes the reader look further).
#include "tests/fuzz/convert_reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_old_application_reader(z5::tools::make_macintosh_reader, data, size);
  return 0;
}
