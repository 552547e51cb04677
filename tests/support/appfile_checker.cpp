/*
 * Checks an application file held in memory as 512-byte blocks and reports broken rules as text,
 * going on after most of them so that one run lists many. The central state is a table with one
 * owner per block: the never-used range and the free chain are marked first, then the directory
 * chain, the settings chain and the chain of each directory entry claim theirs, and a block met
 * twice or left over is a problem. The total is cut down to the real file size before the table is
 * made, which keeps later block reads inside the file. Reading a single format's stream back is a
 * separate path that uses no owner table and reports nothing.
 */
#include "tests/support/appfile_checker.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace z5::testing {
namespace {

constexpr std::size_t kBlock = 512;
// The last four bytes of a block are not stream data: the link to the next block is at 508-509,
// the kind at 510 and the flags at 511.
constexpr std::size_t kPayload = 508;

// Low byte first: bytes 0x34, 0x12 give 0x1234. There is no bounds check, so the caller must know
// that at + 1 lies inside the span.
std::uint16_t r16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t r32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(r16(b, at)) | (static_cast<std::uint32_t>(r16(b, at + 2)) << 16);
}

struct Checker {
  std::span<const std::uint8_t> file;
  AppFileReport report;
  std::size_t file_blocks = 0;
  // Chain 0 is the directory, chain 1 the settings format, and the directory entry at index i is
  // chain i + 2, so the first entry is chain 2.
  std::vector<int> owner;  // per block: -1 nothing, -2 free chain, -3 never used, else chain id

  void problem(std::string s) { report.problems.push_back(std::move(s)); }
  // Needs n below the number of whole blocks in the file. Callers compare with total_blocks first,
  // which run() has limited to that number.
  std::span<const std::uint8_t> block(std::size_t n) const { return file.subspan(n * kBlock, kBlock); }

  // Walks a chain, claiming its blocks; returns its stream (empty on a broken chain).
  std::vector<std::uint8_t> walk(std::uint16_t first, int id, const std::string& what, std::uint8_t expected_kind) {
    std::vector<std::uint8_t> stream;
    // Must come before the header is read, since block() does not check its argument.
    if (first >= report.total_blocks) {
      problem(what + ": first block " + std::to_string(first) + " beyond the total");
      return {};
    }
    const auto head = block(first);
    const std::uint8_t kind = head[1];
    const std::uint16_t length = r16(head, 2);
    const std::uint16_t last = r16(head, 4);
    // The stream length is the offset of part 0 plus the four part sizes. It is summed in 64 bits
    // because four 32-bit sizes can overflow 32.
    std::uint64_t total = r16(head, 6);
    for (int p = 0; p < 4; ++p) total += r32(head, 8 + 4 * p);
    // An expected kind of 0 accepts whatever kind the header names; the settings chain is walked
    // that way. The trailers are still compared with the header's kind.
    if (expected_kind != 0 && kind != expected_kind)
      problem(what + ": header kind " + std::to_string(kind) + ", expected " + std::to_string(expected_kind));
    std::uint16_t b = first;
    std::uint16_t seen_last = first;
    std::size_t count = 0;
    while (true) {
      if (b >= report.total_blocks) {
        problem(what + ": link to block " + std::to_string(b) + " beyond the total");
        break;
      }
      // This also ends a circular chain: a block claimed earlier in the same walk no longer holds
      // -1, so the loop takes at most total_blocks steps.
      if (owner[b] != -1) {
        problem(what + ": block " + std::to_string(b) + " already belongs to " +
                (owner[b] == -2 ? std::string("the free chain") : owner[b] == -3 ? std::string("the never-used range")
                                                                              : "chain " + std::to_string(owner[b])));
        break;
      }
      owner[b] = id;
      const auto blk = block(b);
      if (blk[510] != kind) problem(what + ": block " + std::to_string(b) + " has kind " + std::to_string(blk[510]));
      const bool first_mark = (blk[511] & 1) != 0;
      // The mark must be set on the first block and clear on the rest. Block 0 at the start of a
      // chain is exempt, so the directory may have it either way.
      if (first_mark != (count == 0) && !(b == 0 && count == 0))
        problem(what + ": block " + std::to_string(b) + " has the wrong first-block mark");
      stream.insert(stream.end(), blk.begin(), blk.begin() + kPayload);
      ++count;
      seen_last = b;
      const std::uint16_t next = r16(blk, 508);
      // Block 0 starts the directory and can't follow another block, so a link of 0 is free to
      // mean the end.
      if (next == 0) break;
      b = next;
    }
    // After a break in the chain the checks from here on still run, so one bad link can give
    // several problems, and the bytes gathered so far are still returned.
    if (count != length)
      problem(what + ": chain has " + std::to_string(count) + " blocks, header says " + std::to_string(length));
    if (seen_last != last)
      problem(what + ": last block " + std::to_string(seen_last) + ", header says " + std::to_string(last));
    // The fixed header, with its four sizes at 8-23, ends at byte 24, so part 0 can't begin
    // earlier.
    if (r16(head, 6) < 24) problem(what + ": part 0 offset below 24");
    if (total > count * kPayload) problem(what + ": sizes (" + std::to_string(total) + ") exceed the chain");
    // The minimum keeps resize from padding the stream with zeros when the header claims more than
    // the chain holds.
    stream.resize(std::min<std::size_t>(stream.size(), total));
    return stream;
  }

  void run() {
    // Whole blocks only: a file of 700 bytes counts as one block and the remaining 188 bytes are
    // not looked at.
    file_blocks = file.size() / kBlock;
    if (file_blocks == 0) {
      problem("file shorter than one block");
      return;
    }
    const auto b0 = block(0);
    if (b0[0] != 3 || b0[1] != 15) problem("block 0 does not start with 3, 15");
    if (r16(b0, 6) != 128) problem("directory part 0 offset is not 128");
    report.total_blocks = r16(b0, 24);
    report.next_unused = r16(b0, 26);
    report.free_head = r16(b0, 28);
    report.free_count = r16(b0, 30);
    if (report.total_blocks > 64000) problem("total above 64000");
    if (report.total_blocks > file_blocks) {
      problem("total " + std::to_string(report.total_blocks) + " beyond the file's " + std::to_string(file_blocks) + " blocks");
      // From here on, a block number below total_blocks is inside the file. The cast loses
      // nothing, as file_blocks is smaller than a 16-bit total here.
      report.total_blocks = static_cast<std::uint16_t>(file_blocks);
    }
    if (report.next_unused > report.total_blocks) problem("next never-used block beyond the total");
    owner.assign(report.total_blocks, -1);

    // Never-used range.
    for (std::size_t b = report.next_unused; b < report.total_blocks; ++b) {
      // Marked before any chain is followed, so that a chain running into this range is reported
      // where it enters.
      owner[b] = -3;
      const auto blk = block(b);
      if (std::any_of(blk.begin(), blk.end(), [](std::uint8_t x) { return x != 0; }))
        problem("never-used block " + std::to_string(b) + " is not zero");
    }
    // Free chain.
    for (std::uint16_t b = report.free_head; b != 0;) {
      if (b >= report.total_blocks) {
        problem("free chain reaches block " + std::to_string(b) + " beyond the total");
        break;
      }
      // Stops a circular free chain as well, because its own blocks already hold -2.
      if (owner[b] != -1) {
        problem("free chain meets block " + std::to_string(b) + " twice or in the never-used range");
        break;
      }
      owner[b] = -2;
      ++report.free_chain_length;
      const auto blk = block(b);
      // Only the link at 508-509 may be non-zero. One problem per block is enough, so the scan
      // stops at the first bad byte.
      for (std::size_t i = 0; i < kBlock; ++i)
        if (i != 508 && i != 509 && blk[i] != 0) {
          problem("free block " + std::to_string(b) + " is not zero at byte " + std::to_string(i));
          break;
        }
      b = r16(blk, 508);
    }
    // The comparison keeps a mark beyond the total from turning into a huge unsigned number. With
    // total 40, mark 30 and a free chain of 3, the count has to be 3 + 10 = 13.
    const std::size_t never_used = report.total_blocks > report.next_unused ? report.total_blocks - report.next_unused : 0;
    if (report.free_count != report.free_chain_length + never_used)
      problem("free count " + std::to_string(report.free_count) + " but " + std::to_string(report.free_chain_length) +
              " free-chain and " + std::to_string(never_used) + " never-used blocks");

    const auto dir = walk(0, 0, "directory", 15);
    // Block 1 is taken as the settings chain only when it is still unowned and carries the
    // first-block mark. Otherwise it is left for an entry to claim or for the final scan to
    // report.
    if (report.total_blocks > 1 && owner[1] == -1 && (block(1)[511] & 1)) walk(1, 1, "settings format", 0);
    check_directory(dir);

    for (std::size_t b = 0; b < report.total_blocks; ++b)
      if (owner[b] == -1) problem("block " + std::to_string(b) + " belongs to nothing");
  }

  void check_directory(const std::vector<std::uint8_t>& dir) {
    if (dir.size() < 128) {
      problem("directory shorter than its header");
      return;
    }
    const std::uint16_t count = r16(dir, 32);
    const std::uint32_t p0 = r32(dir, 8);
    const std::uint32_t p1 = r32(dir, 12);
    if (count > 2000) problem("more than 2000 entries");
    if (p0 != std::uint32_t{count} * 10) problem("part 0 size " + std::to_string(p0) + " for " + std::to_string(count) + " entries");
    // The 128ull makes the whole sum 64-bit, so two large part sizes can't wrap round and pass.
    if (128ull + p0 + p1 > dir.size()) {
      problem("directory parts beyond its stream");
      return;
    }
    std::set<int> numbers;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    // Bounded by both the count and part 0, so entries are read only where part 0 has them whole:
    // a count of 5 with a part 0 of 30 bytes reads 3.
    for (std::size_t i = 0; i < count && 128 + 10 * (i + 1) <= 128 + p0; ++i) {
      const std::size_t e = 128 + 10 * i;
      AppFileEntry entry;
      entry.kind = dir[e];
      entry.file_number = dir[e + 1];
      entry.first_block = r16(dir, e + 2);
      entry.stamp = r16(dir, e + 4);
      const std::uint32_t off = r32(dir, e + 6);
      const std::string label = "entry " + std::to_string(i + 1);
      if (off >= p1) {
        problem(label + ": name offset beyond part 1");
      } else {
        const std::size_t at = 128 + p0 + off;
        const std::size_t nl = dir[at];
        // A name block is a length byte, the name, a length byte and the description. If the
        // second length byte would lie outside part 1 it is taken as 0, and the next test then
        // fails anyway because of the + 2.
        const std::size_t dl = at + 1 + nl < 128 + p0 + p1 ? dir[at + 1 + nl] : 0;
        if (off + 2 + nl + dl > p1) {
          problem(label + ": name and description run beyond part 1");
        } else {
          entry.name.assign(reinterpret_cast<const char*>(&dir[at + 1]), nl);
          entry.description.assign(reinterpret_cast<const char*>(&dir[at + 2 + nl]), dl);
          ranges.emplace_back(off, off + 2 + nl + dl);
        }
        if (nl > 15) problem(label + ": name longer than 15");
        if (off == 0) problem(label + ": name offset 0");
      }
      if (entry.kind == 1) {
        // Only a number in range goes into the set, so a bad number is not reported a second time
        // as a duplicate.
        if (entry.file_number < 1 || entry.file_number > 99) problem(label + ": file format number out of range");
        else if (!numbers.insert(entry.file_number).second) problem(label + ": file format number used twice");
      } else if (entry.file_number != 0) {
        problem(label + ": file-format number on a format that is not a file format");
      }
      if (entry.first_block == 0 || entry.first_block >= report.total_blocks) {
        problem(label + " \"" + entry.name + "\": first block " + std::to_string(entry.first_block) + " out of range");
      } else {
        const auto head = block(entry.first_block);
        // The first block is examined before walking, so an entry pointing into the middle of
        // another chain claims none of its blocks.
        if ((head[511] & 1) == 0 || head[510] != entry.kind || head[1] != entry.kind)
          problem(label + " \"" + entry.name + "\": block " + std::to_string(entry.first_block) + " is not a first block of kind " +
                  std::to_string(entry.kind));
        else
          walk(entry.first_block, static_cast<int>(i) + 2, label + " \"" + entry.name + "\"", entry.kind);
      }
      if (!report.entries.empty()) {
        const std::string& prev = report.entries.back().name;
        // Strictly less, so equal names are reported too. Bytes compare as unsigned because char
        // may be signed, which would put 0xE9 before 'A'.
        const bool less = std::lexicographical_compare(prev.begin(), prev.end(), entry.name.begin(), entry.name.end(),
                                                       [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
        if (!less) problem(label + ": \"" + entry.name + "\" not sorted after \"" + prev + "\"");
      }
      report.entries.push_back(std::move(entry));
    }
    // Once sorted by start, comparing neighbours is enough to find an overlap. Ends are exclusive:
    // 1-13 and 13-20 touch without sharing a byte.
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t i = 1; i < ranges.size(); ++i)
      if (ranges[i].first < ranges[i - 1].second) problem("two entries share part-1 bytes");
  }
};

}  // namespace

std::string AppFileReport::text() const {
  std::ostringstream out;
  for (const auto& p : problems) out << "  " << p << "\n";
  return out.str();
}

// The report is a member of a local object, so returning it without the move would copy its
// vectors.
AppFileReport check_appfile(std::span<const std::uint8_t> bytes) {
  Checker c{bytes, {}, 0, {}};
  c.run();
  return std::move(c.report);
}

// A file that can't be opened reads as no bytes and so comes back as a problem, not as an
// exception.
AppFileReport check_appfile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return check_appfile(std::span<const std::uint8_t>(bytes));
}

std::vector<std::uint8_t> read_format_stream(std::span<const std::uint8_t> bytes, std::uint16_t first_block) {
  std::vector<std::uint8_t> stream;
  const std::size_t blocks = bytes.size() / kBlock;
  if (first_block >= blocks) return stream;
  const auto head = bytes.subspan(std::size_t{first_block} * kBlock, kBlock);
  std::uint64_t total = r16(head, 6);
  for (int p = 0; p < 4; ++p) total += r32(head, 8 + 4 * p);
  std::set<std::uint16_t> seen;
  // Ends at the stated size, outside the file, or at a block seen before, so a damaged chain gives
  // a short stream. A total of 1200 takes three blocks, 1524 bytes, and is cut to 1200 below.
  for (std::uint16_t b = first_block; stream.size() < total && b < blocks && seen.insert(b).second;) {
    const auto blk = bytes.subspan(std::size_t{b} * kBlock, kBlock);
    stream.insert(stream.end(), blk.begin(), blk.begin() + kPayload);
    b = r16(blk, 508);
    if (b == 0) break;
  }
  stream.resize(std::min<std::size_t>(stream.size(), total));
  return stream;
}

}  // namespace z5::testing
