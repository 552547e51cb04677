// A new, empty data file of 40 blocks: the header block and an empty directory in block 1.
// Open data files only opens a data file that exists, so the demo's build and the tests make
// one with this before an application opens it by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace z5::testing {

inline std::vector<std::uint8_t> empty_data_file_bytes() {
  auto put_be32 = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  std::vector<std::uint8_t> bytes(40 * 512, 0);
  bytes[0] = 1;
  bytes[3] = 2;
  put_be32(bytes, 8, 38);
  put_be32(bytes, 16, 40);
  put_be32(bytes, 80, 2);
  bytes[465] = '$';
  bytes[510] = 255;
  bytes[511] = 255;
  bytes[512 + 510] = 255;
  bytes[512 + 511] = 254;
  return bytes;
}

}  // namespace z5::testing
