#include "tests/support/datafile_checker.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace z5::testing {
namespace {

constexpr std::size_t kBlock = 512;
constexpr std::int32_t kMaxBlocks = 524288;

std::int32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::int32_t>((std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
                                   (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]});
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& p, bool& present) {
  std::ifstream in(p, std::ios::binary);
  present = static_cast<bool>(in);
  if (!present) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string where(int segment, std::uint32_t block) {
  return "segment " + std::to_string(segment) + " block " + std::to_string(block);
}

class Checker {
 public:
  Checker(const DataFileImage& image, const DataFileCheckOptions& options, DataFileReport& r)
      : img_(image), opt_(options), r_(r) {}

  void run() {
    if (!img_.present[0] || img_.blocks_in(1) < 1) {
      problem("segment 1 is missing or shorter than one block");
      return;
    }
    const auto b0 = img_.block(1, 0);
    r_.high_byte_first = b0[464] != 0;
    if (b0[465] != '$') problem("header signature is " + std::to_string(b0[465]) + ", not '$'");
    for (int s = 1; s <= 10; ++s) {
      const auto i = static_cast<std::size_t>(s - 1);
      r_.segment_size[i] = be32(b0, 16 + 4 * i);
      r_.next_never_used[i] = be32(b0, 80 + 4 * i);
      r_.uses[i].assign(img_.blocks_in(s), DataBlockUse::unclaimed);
    }
    r_.free_count = be32(b0, 8);
    if (!check_sizes()) return;
    claim(1, 0, DataBlockUse::header);
    walk_free_chain(pointer(b0, 4));
    check_never_used();
    std::int64_t expected = static_cast<std::int64_t>(r_.free_chain_length);
    for (std::size_t i = 0; i < 10; ++i) expected += r_.segment_size[i] - r_.next_never_used[i];
    if (expected != r_.free_count) {
      problem("free-block count " + std::to_string(r_.free_count) + " but " + std::to_string(expected) +
              " blocks are free (chain " + std::to_string(r_.free_chain_length) + " + never used)");
    }
    check_system_blocks(pointer(b0, 0), 254, 2, "directory", DataBlockUse::directory, true);
    check_system_blocks(pointer(b0, 12), 253, 1, "workstation block", DataBlockUse::workstation, false);
    const DataFileLocation map = pointer(b0, 468);
    check_system_blocks(map, 252, 1, "character-map block", DataBlockUse::char_map, false);
    if (handed_out(map) && img_.block(map.segment, map.block)[500] == 2) {
      const DataFileLocation second = pointer(img_.block(map.segment, map.block), 506);
      check_system_blocks(second, 252, 1, "second character-map block", DataBlockUse::char_map, false);
    }
    if (opt_.require_every_block_claimed) check_all_claimed();
  }

 private:
  void problem(std::string text) { r_.problems.push_back(std::move(text)); }

  DataFileLocation pointer(std::span<const std::uint8_t> b, std::size_t at) const {
    return decode_pointer_for_check(b.subspan(at, 4), r_.high_byte_first);
  }

  bool check_sizes() {
    bool sound = true;
    for (int s = 1; s <= 10; ++s) {
      const auto i = static_cast<std::size_t>(s - 1);
      const std::int32_t size = r_.segment_size[i];
      const std::int32_t mark = r_.next_never_used[i];
      const std::string seg = "segment " + std::to_string(s);
      if (size < 0 || size > kMaxBlocks) {
        problem(seg + " size " + std::to_string(size) + " out of range");
        sound = false;
        continue;
      }
      if (mark < 0 || mark > size) {
        problem(seg + " never-used mark " + std::to_string(mark) + " outside 0-" + std::to_string(size));
        sound = false;
      }
      if (size == 0) continue;
      if (!img_.present[i]) {
        problem(seg + " has size " + std::to_string(size) + " but no file");
        sound = false;
        continue;
      }
      const std::size_t bytes = img_.segments[i].size();
      if (bytes != static_cast<std::size_t>(size) * kBlock) {
        problem(seg + " file holds " + std::to_string(bytes) + " bytes, header says " + std::to_string(size) +
                " blocks");
        if (bytes < static_cast<std::size_t>(size) * kBlock) sound = false;
      }
    }
    if (r_.next_never_used[0] < 1) {
      problem("segment 1 never-used mark does not cover the header block");
      sound = false;
    }
    return sound;
  }

  bool handed_out(const DataFileLocation& l) const {
    if (l.segment < 1 || l.segment > 10) return false;
    if (l.segment == 1 && l.block == 0) return false;
    return l.block < static_cast<std::uint32_t>(r_.next_never_used[l.segment - 1u]);
  }

  // False (and a problem) when the block is already claimed.
  bool claim(int segment, std::uint32_t block, DataBlockUse use) {
    auto& uses = r_.uses[static_cast<std::size_t>(segment - 1)];
    if (block >= uses.size()) {
      problem(where(segment, block) + " lies beyond its file");
      return false;
    }
    if (uses[block] != DataBlockUse::unclaimed) {
      problem(where(segment, block) + " is " + data_block_use_name(uses[block]) + " and also " +
              data_block_use_name(use));
      return false;
    }
    uses[block] = use;
    return true;
  }

  void walk_free_chain(DataFileLocation at) {
    std::size_t handed = 0;
    for (std::size_t i = 0; i < 10; ++i) handed += static_cast<std::size_t>(r_.next_never_used[i]);
    while (at.segment != 0) {
      if (!handed_out(at)) {
        problem("free chain leads to " + where(at.segment, at.block) + ", which is not a handed-out block");
        return;
      }
      if (r_.free_chain.size() >= handed) {
        problem("free chain is longer than the handed-out blocks");
        return;
      }
      const auto& uses = r_.uses[at.segment - 1u];
      if (at.block < uses.size() && uses[at.block] == DataBlockUse::free_chain) {
        problem("free chain holds " + where(at.segment, at.block) + " twice");
        return;
      }
      if (!claim(at.segment, at.block, DataBlockUse::free_chain)) return;
      r_.free_chain.push_back(at);
      const auto b = img_.block(at.segment, at.block);
      for (std::size_t k = 0; k < kBlock; ++k) {
        if ((k < 506 || k > 509) && b[k] != 0) {
          problem("free " + where(at.segment, at.block) + " has byte " + std::to_string(k) + " = " +
                  std::to_string(b[k]));
          break;
        }
      }
      at = pointer(b, 506);
    }
    r_.free_chain_length = r_.free_chain.size();
  }

  void check_never_used() {
    for (int s = 1; s <= 10; ++s) {
      const auto i = static_cast<std::size_t>(s - 1);
      const auto end = std::min<std::size_t>(static_cast<std::size_t>(r_.segment_size[i]), img_.blocks_in(s));
      for (std::size_t k = static_cast<std::size_t>(std::max(r_.next_never_used[i], 0)); k < end; ++k) {
        claim(s, static_cast<std::uint32_t>(k), DataBlockUse::never_used);
        const auto b = img_.block(s, static_cast<std::uint32_t>(k));
        if (std::any_of(b.begin(), b.end(), [](std::uint8_t v) { return v != 0; })) {
          problem("never-used " + where(s, static_cast<std::uint32_t>(k)) + " is not zero");
        }
      }
    }
  }

  // A chain of at most `max_blocks` system blocks (owner 255) of one kind; `linked` follows
  // the link at 506-509 to the next.
  void check_system_blocks(DataFileLocation at, std::uint8_t kind, int max_blocks, const std::string& what,
                           DataBlockUse use, bool linked) {
    for (int n = 0; n < max_blocks && at.segment != 0; ++n) {
      if (!handed_out(at)) {
        problem(what + " pointer leads to " + where(at.segment, at.block) + ", which is not a handed-out block");
        return;
      }
      if (!claim(at.segment, at.block, use)) return;
      const auto b = img_.block(at.segment, at.block);
      if (b[510] != 255 || b[511] != kind) {
        problem(what + " at " + where(at.segment, at.block) + " has trailer " + std::to_string(b[510]) + ", " +
                std::to_string(b[511]));
      }
      if (!linked) return;
      at = pointer(b, 506);
    }
    if (linked && at.segment != 0) problem(what + " has more than " + std::to_string(max_blocks) + " blocks");
  }

  void check_all_claimed() {
    for (int s = 1; s <= 10; ++s) {
      const auto& uses = r_.uses[static_cast<std::size_t>(s - 1)];
      for (std::size_t k = 0; k < uses.size(); ++k) {
        if (uses[k] == DataBlockUse::unclaimed) problem(where(s, static_cast<std::uint32_t>(k)) + " is unaccounted for");
      }
    }
  }

  const DataFileImage& img_;
  const DataFileCheckOptions& opt_;
  DataFileReport& r_;
};

}  // namespace

const char* data_block_use_name(DataBlockUse use) {
  switch (use) {
    case DataBlockUse::unclaimed: return "unclaimed";
    case DataBlockUse::header: return "the header block";
    case DataBlockUse::free_chain: return "on the free chain";
    case DataBlockUse::never_used: return "never used";
    case DataBlockUse::directory: return "a directory block";
    case DataBlockUse::workstation: return "the workstation block";
    case DataBlockUse::char_map: return "a character-map block";
  }
  return "?";
}

DataFileImage DataFileImage::load(const std::filesystem::path& first_segment) {
  DataFileImage img;
  bool present = false;
  img.segments[0] = read_file(first_segment, present);
  img.present[0] = present;
  const std::string name = first_segment.filename().string();
  if (name.empty()) return img;
  for (int s = 2; s <= 10; ++s) {
    std::string other = name;
    other.back() = static_cast<char>('0' + s % 10);
    img.segments[static_cast<std::size_t>(s - 1)] = read_file(first_segment.parent_path() / other, present);
    img.present[static_cast<std::size_t>(s - 1)] = present;
  }
  return img;
}

std::span<const std::uint8_t> DataFileImage::block(int segment, std::uint32_t block) const {
  const auto& bytes = segments[static_cast<std::size_t>(segment - 1)];
  const std::size_t at = static_cast<std::size_t>(block) * kBlock;
  if (at + kBlock > bytes.size()) return {};
  return std::span<const std::uint8_t>(bytes).subspan(at, kBlock);
}

DataFileLocation decode_pointer_for_check(std::span<const std::uint8_t> p, bool high_byte_first) {
  DataFileLocation l;
  std::uint32_t w0 = 0;
  std::uint32_t w1 = 0;
  if (high_byte_first) {
    w0 = (std::uint32_t{p[0]} << 8) | p[1];
    w1 = (std::uint32_t{p[2]} << 8) | p[3];
    l.segment = static_cast<std::uint16_t>(w1 % 16);
    l.block = w0 + 65536u * ((w1 / 16) % 8);
    l.offset = static_cast<std::uint16_t>(w1 / 128);
  } else {
    w0 = p[0] + (std::uint32_t{p[1]} << 8);
    w1 = p[2] + (std::uint32_t{p[3]} << 8);
    l.offset = static_cast<std::uint16_t>(w1 % 512);
    l.segment = static_cast<std::uint16_t>((w1 / 512) % 16);
    l.block = w0 + 65536u * (w1 / 8192);
  }
  if (l.segment == 0) return {};
  return l;
}

std::string DataFileReport::text() const {
  std::ostringstream out;
  for (const auto& p : problems) out << "  " << p << "\n";
  return out.str();
}

DataFileReport check_datafile(const DataFileImage& image, const DataFileCheckOptions& options) {
  DataFileReport r;
  Checker(image, options, r).run();
  return r;
}

DataFileReport check_datafile(const std::filesystem::path& first_segment, const DataFileCheckOptions& options) {
  return check_datafile(DataFileImage::load(first_segment), options);
}

}  // namespace z5::testing
