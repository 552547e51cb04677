// Builds application files for tests, byte by byte from the file's layout.
//
// It shares no code with the engine, so a test can build a file here, have the engine read or
// change it, and compare with what the layout says. The file it writes:
//   block 0 and on: the format directory (level 3, kind 15, part 0 at 128), entries sorted by
//   name; block 1: the settings format (part 0 at 192, the stamp modulus at offset 26); then
//   every format's chain, then the directory's further blocks, then the requested free-chain
//   blocks and never-used blocks.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace z5::testing {

struct BuiltObject {
  std::string name;
  std::uint16_t word = 0;
  std::vector<std::uint8_t> data;
};

struct BuiltFormat {
  std::string name;
  std::string description;
  std::uint8_t kind = 5;
  std::uint8_t file_number = 0;  // file formats: 1-99
  std::uint8_t level = 0;
  std::uint16_t part0_offset = 24;
  std::vector<std::uint8_t> header_area;  // the bytes from 24 up to part0_offset
  std::vector<std::uint8_t> part0;
  std::vector<std::uint8_t> part1{0};  // a new format's part 1 is one byte
  // Parts 2 and 3: the object table and the objects. An absent object (nullopt) has table
  // entry 0. Part 3 starts with one byte (part3_pad), so no present object has offset 0.
  std::vector<std::optional<BuiltObject>> objects;
  bool part3_pad = true;               // the leading byte of part 3
  std::optional<std::uint16_t> stamp;  // default: the builder's stamp function
  std::size_t spare_blocks = 0;        // blocks the chain holds beyond what it needs
};

// One field of a file format, as tests describe it.
struct FileFormatField {
  std::uint8_t type = 0;
  std::uint8_t decimals = 0;
  std::uint16_t length = 0;
  bool indexed = false;
  std::uint8_t key_length = 0;
  std::string name;  // empty: the field has no name (name reference 0)
};

// A file format as the designer stores it: field count at 24, mode at 26, connections at
// 32-43, field j at 38 + 10 × j (low byte first), each name length-prefixed in part 1 (followed
// by an empty description) at its name reference.
BuiltFormat file_format_of(const std::string& name, std::uint8_t number, std::uint16_t mode,
                           const std::vector<FileFormatField>& fields,
                           const std::array<std::uint8_t, 12>& connections = {});

class AppFileBuilder {
 public:
  AppFileBuilder();

  // Formats are listed in the directory by name; returns the index for first_block().
  std::size_t add(BuiltFormat format);
  // A format of `size` bytes in all (header included, at least 26), its part 0 filled with a
  // pattern that tells its bytes apart.
  std::size_t add_sized(const std::string& name, std::uint8_t kind, std::size_t size);

  void set_stamp_modulus(std::uint32_t m) { modulus_ = m; }
  void set_stamp_function(std::function<std::uint16_t(std::uint16_t)> f) { stamp_ = std::move(f); }
  void set_options(std::uint8_t shared_pictures, std::uint8_t own_mac_map) {
    option36_ = shared_pictures;
    option37_ = own_mac_map;
  }
  void set_last_file_number(std::uint16_t n) { last_file_number_ = n; }
  void set_free_chain_blocks(std::size_t n) { free_blocks_ = n; }
  void set_never_used_blocks(std::size_t n) { never_used_ = n; }
  // Keeps the settings block plain (level below 3) unless a scrambler is given.
  void set_settings_level(std::uint8_t level, std::function<void(std::uint8_t*)> scramble = {}) {
    settings_level_ = level;
    scramble_ = std::move(scramble);
  }

  // Puts `bytes` at `offset` of the settings format's stream (its header included, so offset 6
  // changes word 6); later calls win where they overlap. The stream is 194 bytes.
  void set_settings_bytes(std::size_t offset, std::vector<std::uint8_t> bytes) {
    settings_bytes_.emplace_back(offset, std::move(bytes));
  }

  // Lays the file out; first_block() is valid afterwards.
  std::vector<std::uint8_t> bytes();
  void write(const std::filesystem::path& path);
  std::uint16_t first_block(std::size_t index) const { return first_blocks_.at(index); }

  // The format's byte stream as the builder lays it out (header and parts 0-3).
  static std::vector<std::uint8_t> format_stream(const BuiltFormat& f);

 private:
  std::vector<BuiltFormat> formats_;
  std::vector<std::uint16_t> first_blocks_;
  std::uint32_t modulus_ = 0;
  std::function<std::uint16_t(std::uint16_t)> stamp_;
  std::uint8_t option36_ = 0;
  std::uint8_t option37_ = 0;
  std::uint16_t last_file_number_ = 0;
  std::size_t free_blocks_ = 0;
  std::size_t never_used_ = 0;
  std::uint8_t settings_level_ = 0;
  std::function<void(std::uint8_t*)> scramble_;
  std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> settings_bytes_;
};

}  // namespace z5::testing
