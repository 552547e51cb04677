// The journal's checksum: every record's is on disk, so the fast form must give exactly the
// bytes a bit-at-a-time CRC-32 gives, for every length and alignment and when chained.
#include "core/support/data_journal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <string_view>
#include <vector>

namespace z5::support {
namespace {

// The reflected CRC-32 one bit at a time: the reference.
std::uint32_t bitwise_crc(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0) {
  crc = ~crc;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(JournalChecksum, KnownValues) {
  struct Case {
    std::string_view text;
    std::uint32_t crc;
  };
  const Case cases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const Case& c : cases) EXPECT_EQ(crc32(bytes_of(c.text)), c.crc) << c.text;
}

TEST(JournalChecksum, EveryLengthAndStartAgreesWithTheBitwiseFormAndChains) {
  std::mt19937 rng(20);
  std::vector<std::uint8_t> data(600);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  const std::span<const std::uint8_t> all(data);
  for (std::size_t start = 0; start < 9; ++start) {
    for (std::size_t length = 0; length + start <= 530; ++length) {
      const auto part = all.subspan(start, length);
      ASSERT_EQ(crc32(part), bitwise_crc(part)) << start << "+" << length;
    }
  }
  // A running checksum over pieces is the checksum of the whole.
  for (std::size_t cut = 0; cut <= data.size(); cut += 37) {
    EXPECT_EQ(crc32(all.subspan(cut), crc32(all.first(cut))), bitwise_crc(all)) << cut;
  }
}

}  // namespace
}  // namespace z5::support
