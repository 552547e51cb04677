// Checks the invariants of an application file, independently of the engine:
//   - block 0 is a directory (level 3, kind 15); counters in range;
//   - every chain (directory, settings format, every directory entry) ends, has its first
//     mark on the first block only, the owner's kind in every trailer, and the length and
//     last block its header states; the header's sizes fit the chain;
//   - no block is in two chains, or in a chain and on the free chain or in the never-used
//     range; every block below the total is in exactly one of them (nothing leaks);
//   - free blocks are zero but for their link, never-used blocks are zero;
//   - the free-block count is the free chain plus the never-used range;
//   - the directory's count agrees with part 0, entries are sorted and unique by name, each
//     entry's first block is the first block of a chain of the entry's kind, name offsets lie
//     inside part 1, file formats have distinct numbers 1-99.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace z5::testing {

struct AppFileEntry {
  std::uint8_t kind = 0;
  std::uint8_t file_number = 0;
  std::uint16_t first_block = 0;
  std::uint16_t stamp = 0;
  std::string name;
  std::string description;
};

struct AppFileReport {
  std::vector<std::string> problems;
  std::vector<AppFileEntry> entries;
  std::uint16_t total_blocks = 0;
  std::uint16_t next_unused = 0;
  std::uint16_t free_head = 0;
  std::uint16_t free_count = 0;
  std::size_t free_chain_length = 0;
  bool ok() const { return problems.empty(); }
  std::string text() const;
};

AppFileReport check_appfile(std::span<const std::uint8_t> bytes);
AppFileReport check_appfile(const std::filesystem::path& path);

// A format's byte stream read back by following its chain (no engine code).
std::vector<std::uint8_t> read_format_stream(std::span<const std::uint8_t> bytes, std::uint16_t first_block);

}  // namespace z5::testing

// Fails the test, listing the problems, when the file breaks an invariant.
#define EXPECT_APPFILE_VALID(path_or_bytes)                                   \
  do {                                                                        \
    const auto z5_report_ = ::z5::testing::check_appfile(path_or_bytes);      \
    EXPECT_TRUE(z5_report_.ok()) << z5_report_.text();                        \
  } while (0)
