// What the application-file tool tests share: the applications they start from, raw reading
// and damaging of an application file's blocks (no engine code), and the list of formats.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/appfile/layout.h"
#include "core/support/blocks.h"
#include "tests/support/appfile_checker.h"
#include "tools/app_file_formats.h"

namespace z5::tools::test {

// Formats of every kind the builder makes, and a menu long enough for a chain of several blocks.
inline std::string tool_application() {
  std::string d =
      "file ITEMS 1\n"
      "  field NAME character 20\n"
      "window CARD \"An item\"\n"
      "  entry NAME at 8 8 120 0\n"
      "report LIST \"Items\"\n"
      "  main ITEMS\n"
      "  row\n"
      "    field NAME at 0 2000\n"
      "search NAMED \"Named\"\n"
      "  NAME begins \"A\"\n"
      "menu STARTUP \"Start\"\n"
      "  title \"&Work\"\n"
      "    Calculate #1 := 1\n"
      "menu LONGMENU \"A long menu\"\n"
      "  title \"&Long\"\n"
      "    Calculate #1 := 1\n";
  for (int i = 1; i <= 19; ++i)
    d += "  line \"Line number " + std::to_string(i) + " of the long menu\"\n    Calculate #1 := " + std::to_string(i) +
         " * 1000 + 17\n";
  for (int i = 21; i <= 60; ++i)
    d += "  procedure " + std::to_string(i) + "\n    Calculate #1 := " + std::to_string(i) + " * 1000 + 17\n    Calculate #2 := #1 * 3 + " +
         std::to_string(i) + "\n";
  return d;
}

// The buttons of the program's questions.
inline constexpr int kYes = 1;
inline constexpr int kNo = 2;

using Bytes = std::vector<std::uint8_t>;

inline Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::uint16_t word_at(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }
inline void set_word(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline std::size_t block_at(std::uint16_t block) { return std::size_t{block} * appfile::kBlockSize; }
inline std::uint16_t link_of(const Bytes& b, std::uint16_t block) { return word_at(b, block_at(block) + appfile::kLinkOffset); }
inline void set_link(Bytes& b, std::uint16_t block, std::uint16_t next) { set_word(b, block_at(block) + appfile::kLinkOffset, next); }

// The blocks of a chain in order, following its links (at most the file's size of them).
inline std::vector<std::uint16_t> chain_of(const Bytes& b, std::uint16_t first) {
  std::vector<std::uint16_t> out;
  for (std::uint16_t at = first; out.size() < b.size() / appfile::kBlockSize; at = link_of(b, at)) {
    out.push_back(at);
    if (link_of(b, at) == 0) break;
  }
  return out;
}

inline testing::AppFileEntry entry_named(const Bytes& bytes, const std::string& name) {
  for (const testing::AppFileEntry& e : testing::check_appfile(bytes).entries)
    if (e.name == name) return e;
  return {};
}

// The settings block (block 1) as it reads plain, and written back scrambled.
inline appfile::Block settings_block(const Bytes& b) {
  appfile::Block block;
  std::copy(b.begin() + static_cast<std::ptrdiff_t>(block_at(1)), b.begin() + static_cast<std::ptrdiff_t>(block_at(2)),
            block.begin());
  if (support::settings_block_is_scrambled(block[0])) support::unscramble_settings_block(support::BlockSpan(block));
  return block;
}
inline void set_settings_block(Bytes& b, appfile::Block block) {
  if (support::settings_block_is_scrambled(block[0])) support::scramble_settings_block(support::BlockSpan(block));
  std::copy(block.begin(), block.end(), b.begin() + static_cast<std::ptrdiff_t>(block_at(1)));
}

inline ListedFormat listed(const std::string& name) {
  for (const ListedFormat& f : list_application_formats())
    if (f.name == name) return f;
  return {};
}

inline std::vector<std::string> listed_names() {
  std::vector<std::string> out;
  for (const ListedFormat& f : list_application_formats()) out.push_back(f.name);
  return out;
}

}  // namespace z5::tools::test
