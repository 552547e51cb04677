/*
 * Assembles an application file in memory from separate formats and cuts it into 512-byte blocks
 * linked in chains. Formats are collected first; bytes() then turns each into a flat stream and
 * hands out block numbers in a fixed order: 0 for the start of the directory, 1 for the settings,
 * 2 onwards for the formats, then the rest of the directory, the free blocks and the never-used
 * ones. The directory is built after the formats have their blocks, because its entries hold each
 * format's first block and a stamp that may be derived from it. file_format_of prepares one kind
 * of format for this process.
 */
#include "builder/appfile_builder.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace z5::testing {
namespace {

constexpr std::size_t kBlock = 512;
// The last four bytes of a block are its trailer: the next block's number (two bytes), the format
// kind, and a flag that is 1 in the first block of a chain.
constexpr std::size_t kPayload = 508;

void w16(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
  v[at] = static_cast<std::uint8_t>(x & 0xFF);
  v[at + 1] = static_cast<std::uint8_t>((x >> 8) & 0xFF);
}
void w32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<std::uint8_t>((x >> (8 * i)) & 0xFF);
}
// The length goes in front as a single byte, so a text can be at most 255 bytes long.
void append_text(std::vector<std::uint8_t>& v, const std::string& s) {
  v.push_back(static_cast<std::uint8_t>(s.size()));
  v.insert(v.end(), s.begin(), s.end());
}
// Compares bytes as unsigned, so that characters above 127 sort after the ASCII ones even where
// char is signed.
bool name_less(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}
// Even an empty stream takes one block; 508 bytes still fit in one, 509 need two.
std::size_t blocks_for(std::size_t size) { return std::max<std::size_t>(1, (size + kPayload - 1) / kPayload); }

// Lays `stream` into `file` along `blocks`, with the chain words of its header filled in.
void lay_chain(std::vector<std::uint8_t>& file, std::vector<std::uint8_t> stream, const std::vector<std::uint16_t>& blocks) {
  // The block count and last block are known only now, which is why format_stream leaves these
  // words zero. The stream is taken by value, so the caller's copy stays unchanged.
  w16(stream, 2, static_cast<std::uint32_t>(blocks.size()));
  w16(stream, 4, blocks.back());
  const std::uint8_t kind = stream[1];
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    std::uint8_t* b = file.data() + std::size_t{blocks[i]} * kBlock;
    const std::size_t from = i * kPayload;
    // A chain may be longer than its stream because of spare blocks; those get no data but still
    // need their trailer.
    if (from < stream.size()) std::copy_n(stream.begin() + from, std::min(kPayload, stream.size() - from), b);
    // 0 can mark the end of a chain because block 0 starts the directory and so never follows
    // another block.
    const std::uint16_t next = i + 1 < blocks.size() ? blocks[i + 1] : 0;
    b[508] = static_cast<std::uint8_t>(next & 0xFF);
    b[509] = static_cast<std::uint8_t>(next >> 8);
    b[510] = kind;
    b[511] = i == 0 ? 1 : 0;
  }
}

}  // namespace

AppFileBuilder::AppFileBuilder() = default;

std::size_t AppFileBuilder::add(BuiltFormat format) {
  if (format.name.size() > 15) throw std::invalid_argument("format name longer than 15");
  formats_.push_back(std::move(format));
  return formats_.size() - 1;
}

// Makes a filler format for a wanted stream size. The byte pattern depends on position and name
// length, so it is repeatable. A size under 24 still gives the bare 24-byte header.
std::size_t AppFileBuilder::add_sized(const std::string& name, std::uint8_t kind, std::size_t size) {
  BuiltFormat f;
  f.name = name;
  f.kind = kind;
  f.part1.clear();
  f.part3_pad = false;
  // Header 24 + part 0; parts 1-3 empty, so the stream is exactly `size` bytes.
  const std::size_t body = size > 24 ? size - 24 : 0;
  f.part0.resize(body);
  for (std::size_t i = 0; i < body; ++i) f.part0[i] = static_cast<std::uint8_t>((i * 7 + name.size() * 31 + 1) & 0xFF);
  return add(std::move(f));
}

// Part 2 is a table of four-byte offsets into part 3, one per object slot. An empty slot keeps
// offset 0, and the pad byte at the start of part 3 keeps a real object from having that offset
// too.
std::vector<std::uint8_t> AppFileBuilder::format_stream(const BuiltFormat& f) {
  std::vector<std::uint8_t> part2, part3;
  if (f.part3_pad) part3.push_back(0);
  for (const auto& o : f.objects) {
    std::vector<std::uint8_t> entry(4, 0);
    if (o) {
      w32(entry, 0, static_cast<std::uint32_t>(part3.size()));
      append_text(part3, o->name);
      part3.push_back(static_cast<std::uint8_t>(o->word & 0xFF));
      part3.push_back(static_cast<std::uint8_t>(o->word >> 8));
      part3.push_back(static_cast<std::uint8_t>(o->data.size() & 0xFF));
      part3.push_back(static_cast<std::uint8_t>(o->data.size() >> 8));
      part3.insert(part3.end(), o->data.begin(), o->data.end());
    }
    part2.insert(part2.end(), entry.begin(), entry.end());
  }
  std::vector<std::uint8_t> s(24, 0);
  s[0] = f.level;
  s[1] = f.kind;
  w16(s, 6, f.part0_offset);
  w32(s, 8, static_cast<std::uint32_t>(f.part0.size()));
  w32(s, 12, static_cast<std::uint32_t>(f.part1.size()));
  w32(s, 16, static_cast<std::uint32_t>(part2.size()));
  w32(s, 20, static_cast<std::uint32_t>(part3.size()));
  s.insert(s.end(), f.header_area.begin(), f.header_area.end());
  // Pads the header area with zeros up to where part 0 starts; an area reaching past that offset
  // would be cut off here.
  s.resize(f.part0_offset, 0);
  s.insert(s.end(), f.part0.begin(), f.part0.end());
  s.insert(s.end(), f.part1.begin(), f.part1.end());
  s.insert(s.end(), part2.begin(), part2.end());
  s.insert(s.end(), part3.begin(), part3.end());
  return s;
}

std::vector<std::uint8_t> AppFileBuilder::bytes() {
  // Settings format at block 1.
  std::vector<std::uint8_t> settings(24, 0);
  settings[0] = settings_level_;
  settings[1] = 14;  // the settings (password and access) format
  w16(settings, 6, 192);
  w32(settings, 12, 1);
  w32(settings, 20, 1);
  // 192 bytes up to part 0, which is empty, plus one byte each for parts 1 and 3: 194 bytes, so
  // the settings fit in block 1 alone.
  settings.resize(192 + 2, 0);
  w32(settings, 26, modulus_);
  // Patches are placed from the start of the stream and applied after the modulus, so they can
  // override it. The chain words at 2 to 5 are still overwritten by lay_chain.
  for (const auto& [at, patch] : settings_bytes_) {
    if (at + patch.size() > settings.size()) throw std::out_of_range("settings bytes beyond the settings format");
    std::copy(patch.begin(), patch.end(), settings.begin() + static_cast<std::ptrdiff_t>(at));
  }

  std::vector<std::vector<std::uint8_t>> streams;
  std::vector<std::vector<std::uint16_t>> chains;
  std::uint16_t next = 2;
  // Refilled on each call, in the order of add(), so the index add() returned also finds the
  // format's first block.
  first_blocks_.clear();
  for (const auto& f : formats_) {
    streams.push_back(format_stream(f));
    const std::size_t n = blocks_for(streams.back().size()) + f.spare_blocks;
    std::vector<std::uint16_t> chain;
    for (std::size_t i = 0; i < n; ++i) chain.push_back(next++);
    first_blocks_.push_back(chain.front());
    chains.push_back(std::move(chain));
  }

  // The directory: entries by name, texts in part 1 after one leading byte.
  std::vector<std::size_t> order(formats_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Only indices are sorted, so formats_ keeps its order and still matches streams, chains and
  // first_blocks_. Equal names stay in the order they were added.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return name_less(formats_[a].name, formats_[b].name); });
  std::vector<std::uint8_t> part0, part1{0};
  for (std::size_t i : order) {
    const BuiltFormat& f = formats_[i];
    std::vector<std::uint8_t> e(10, 0);
    e[0] = f.kind;
    e[1] = f.file_number;
    w16(e, 2, first_blocks_[i]);
    // A format's own stamp wins, then the stamp function applied to its first block, else 0.
    w16(e, 4, f.stamp ? *f.stamp : (stamp_ ? stamp_(first_blocks_[i]) : 0));
    // The leading byte makes the first offset 1. A name "AB" with an empty description takes 3 + 1
    // bytes, so the next entry's texts start at 5.
    w32(e, 6, static_cast<std::uint32_t>(part1.size()));
    part0.insert(part0.end(), e.begin(), e.end());
    append_text(part1, f.name);
    append_text(part1, f.description);
  }
  std::vector<std::uint8_t> dir(128, 0);
  dir[0] = 3;
  dir[1] = 15;
  w16(dir, 6, 128);
  w32(dir, 8, static_cast<std::uint32_t>(part0.size()));
  w32(dir, 12, static_cast<std::uint32_t>(part1.size()));
  dir.insert(dir.end(), part0.begin(), part0.end());
  dir.insert(dir.end(), part1.begin(), part1.end());
  std::vector<std::uint16_t> dir_chain{0};
  for (std::size_t i = 1; i < blocks_for(dir.size()); ++i) dir_chain.push_back(next++);

  std::vector<std::uint16_t> free_list;
  for (std::size_t i = 0; i < free_blocks_; ++i) free_list.push_back(next++);
  const std::uint32_t next_unused = next;
  const std::uint32_t total = next + static_cast<std::uint32_t>(never_used_);
  if (total > 64000) throw std::length_error("more than 64000 blocks");

  // These words wait until all blocks are handed out. With one single-block format, a one-block
  // directory, 2 free and 3 never-used blocks: the free list is 3, 4, the first unused block is 5,
  // the total is 8 and the free count is 5.
  w16(dir, 24, total);
  w16(dir, 26, next_unused);
  w16(dir, 28, free_list.empty() ? 0 : free_list.front());
  w16(dir, 30, static_cast<std::uint32_t>(free_list.size() + never_used_));
  w16(dir, 32, static_cast<std::uint32_t>(formats_.size()));
  w16(dir, 34, last_file_number_);
  dir[36] = option36_;
  dir[37] = option37_;

  std::vector<std::uint8_t> file(std::size_t{total} * kBlock, 0);
  lay_chain(file, dir, dir_chain);
  lay_chain(file, settings, {1});
  for (std::size_t i = 0; i < formats_.size(); ++i) lay_chain(file, streams[i], chains[i]);
  // Free blocks are linked through the same trailer bytes as chains, but their kind and
  // first-block flag stay 0.
  for (std::size_t i = 0; i < free_list.size(); ++i) {
    const std::uint16_t link = i + 1 < free_list.size() ? free_list[i + 1] : 0;
    std::uint8_t* b = file.data() + std::size_t{free_list[i]} * kBlock;
    b[508] = static_cast<std::uint8_t>(link & 0xFF);
    b[509] = static_cast<std::uint8_t>(link >> 8);
  }
  // Has to follow lay_chain, as it changes the finished settings block in place.
  if (settings_level_ >= 3 && scramble_) scramble_(file.data() + kBlock);
  return file;
}

void AppFileBuilder::write(const std::filesystem::path& path) {
  // The bytes are built before the file is opened, so an exception from bytes() leaves an existing
  // file untouched.
  const auto data = bytes();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // A failed open also ends up here, since the stream stays in its failed state through the write.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

BuiltFormat file_format_of(const std::string& name, std::uint8_t number, std::uint16_t mode,
                           const std::vector<FileFormatField>& fields,
                           const std::array<std::uint8_t, 12>& connections) {
  BuiltFormat f;
  f.name = name;
  f.kind = 1;
  f.file_number = number;
  f.level = 3;
  // The 24-byte header plus the 24-byte area below; the two sizes must change together.
  f.part0_offset = 48;
  f.header_area.assign(24, 0);
  f.header_area[0] = static_cast<std::uint8_t>(fields.size());
  f.header_area[1] = static_cast<std::uint8_t>(fields.size() >> 8);
  f.header_area[2] = static_cast<std::uint8_t>(mode);
  for (std::size_t c = 0; c < connections.size(); ++c) f.header_area[8 + c] = connections[c];
  // The leading byte keeps offset 0 free to mean a field without a name. A first field "NAME" sits
  // at 1 and takes 1 + 4 + 1 bytes, so the next name starts at 7.
  f.part1 = {0};
  for (const FileFormatField& field : fields) {
    std::uint32_t name_at = 0;
    if (!field.name.empty()) {
      name_at = static_cast<std::uint32_t>(f.part1.size());
      f.part1.push_back(static_cast<std::uint8_t>(field.name.size()));
      f.part1.insert(f.part1.end(), field.name.begin(), field.name.end());
      f.part1.push_back(0);  // empty description
    }
    const std::uint8_t d[10] = {field.type,
                                field.decimals,
                                static_cast<std::uint8_t>(field.length),
                                static_cast<std::uint8_t>(field.length >> 8),
                                static_cast<std::uint8_t>(field.indexed ? 1 : 0),
                                field.key_length,
                                static_cast<std::uint8_t>(name_at),
                                static_cast<std::uint8_t>(name_at >> 8),
                                0,
                                0};
    f.part0.insert(f.part0.end(), d, d + 10);
  }
  return f;
}

}  // namespace z5::testing
