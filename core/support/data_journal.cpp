/*
 * Turns journal headers, entries and marks into bytes and judges a whole journal image read back;
 * it opens no file and works on the values it is passed. The three builders each return a finished
 * block that already carries its own CRC. journal_entry_record also hands out its checksum,
 * because the `running` value given to journal_mark_record has to be the CRC chained over those
 * checksums in entry order. parse_journal rebuilds that chain while it walks the records, and so
 * decides which entries a mark closes.
 */
#include "core/support/data_journal.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace z5::support {
namespace {

constexpr std::array<std::uint8_t, 8> kMagic{'Z', '5', 'J', 'R', 'N', 'L', '\r', '\n'};
constexpr std::array<std::uint8_t, 8> kMarkWord{'C', 'O', 'M', 'M', 'I', 'T', 'T', 'D'};
constexpr std::uint8_t kEntryType = 'E';
constexpr std::uint8_t kMarkType = 'M';
// A record's own checksum covers these first 524 bytes (528 - 4) and is stored straight after
// them, at offset 524.
constexpr std::size_t kBody = kJournalRecordSize - 4;

// Stores the low byte first whatever the host's byte order, and drops bits above the low 16:
// 0x12345 is stored as 45 23.
void put16(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}
std::uint32_t get16(std::span<const std::uint8_t> b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) { return get16(b, at) | (get16(b, at + 2) << 16); }

// Tells only that the header is whole and has the magic. Version, identity and kind are compared
// in parse_journal, so that another file's header (kForeign) is not taken for a broken one
// (kDamaged).
bool header_readable(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kJournalHeaderSize) return false;
  return get32(bytes, 28) == crc32(bytes.first(28)) && std::equal(kMagic.begin(), kMagic.end(), bytes.begin());
}

}  // namespace

namespace {

// The reflected CRC-32 (polynomial EDB88320) eight bytes a step: every journal record's
// checksum covers its 512-byte image, and a bit at a time that was half of a change's CPU.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

// t[0] is the usual one-byte table. t[k][n] is what byte n contributes once k more zero bytes have
// followed it, which lets crc32 combine eight bytes by XOR in one step.
constexpr CrcTables make_crc_tables() {
  CrcTables t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    // 0u - (c & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // mixed in without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    t[0][n] = c;
  }
  for (std::size_t k = 1; k < 8; ++k) {
    for (std::size_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  }
  return t;
}

constexpr CrcTables kCrcTables = make_crc_tables();

}  // namespace

// Inverting on entry and exit makes calls chainable: crc32(b, crc32(a)) equals the CRC of a
// followed by b, which parse_journal uses for its running value. Empty input returns `crc`
// unchanged.
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
  const auto& t = kCrcTables;
  crc = ~crc;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 8; n -= 8, p += 8) {
    // The running CRC goes into the first four bytes only. p[0] has seven bytes after it in this
    // step and takes t[7]; p[7] has none and takes t[0].
    const std::uint32_t lo = crc ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                                    std::uint32_t{p[3]} << 24);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][p[4]] ^
          t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; n > 0; --n, ++p) crc = (crc >> 8) ^ t[0][(crc ^ *p) & 0xFF];
  return ~crc;
}

// Folder, drive and ASCII case do not count: "C:\DATA\club.dat" and "D:Club.DAT" give the same
// value. Changing the hash would make parse_journal refuse journals already on disk as foreign.
std::uint32_t journal_identity(std::string_view segment_name) {
  const std::size_t cut = segment_name.find_last_of("\\/:");
  const std::string_view part = cut == std::string_view::npos ? segment_name : segment_name.substr(cut + 1);
  std::uint32_t h = 2166136261u;
  for (char c : part) {
    h ^= static_cast<std::uint8_t>(std::toupper(static_cast<unsigned char>(c)));
    h *= 16777619u;
  }
  return h;
}

std::array<std::uint8_t, kJournalHeaderSize> journal_header(std::uint32_t identity, JournalKind kind) {
  std::array<std::uint8_t, kJournalHeaderSize> h{};
  std::copy(kMagic.begin(), kMagic.end(), h.begin());
  put16(h, 8, kJournalVersion);
  put16(h, 10, 512);
  put32(h, 12, identity);
  put32(h, 16, kJournalRecordSize);
  h[24] = static_cast<std::uint8_t>(kind);
  // Has to come last: it covers the fields set above, the kind byte included.
  put32(h, 28, crc32(std::span<const std::uint8_t>(h).first(28)));
  return h;
}

std::array<std::uint8_t, kJournalRecordSize> journal_entry_record(const JournalEntry& entry, std::uint32_t number,
                                                                  std::uint32_t& checksum) {
  std::array<std::uint8_t, kJournalRecordSize> r{};
  r[0] = kEntryType;
  r[1] = static_cast<std::uint8_t>(entry.segment);
  put16(r, 2, static_cast<std::uint32_t>(entry.extent));
  put32(r, 4, static_cast<std::uint32_t>(entry.block));
  put32(r, 8, number);
  std::copy(entry.bytes.begin(), entry.bytes.end(), r.begin() + 12);
  checksum = crc32(std::span<const std::uint8_t>(r).first(kBody));
  put32(r, kBody, checksum);
  return r;
}

// `count` and `running` cover all entries since the header, not since the previous mark: a mark
// after three entries and another after two more carry 3 and 5.
std::array<std::uint8_t, kJournalRecordSize> journal_mark_record(std::uint32_t count, std::uint32_t running,
                                                                 std::uint32_t identity, std::uint32_t length_before) {
  std::array<std::uint8_t, kJournalRecordSize> r{};
  r[0] = kMarkType;
  put32(r, 4, count);
  put32(r, 8, running);
  put32(r, 12, identity);
  std::copy(kMarkWord.begin(), kMarkWord.end(), r.begin() + 16);
  put32(r, 24, length_before);
  put32(r, kBody, crc32(std::span<const std::uint8_t>(r).first(kBody)));
  return r;
}

ParsedJournal parse_journal(std::span<const std::uint8_t> bytes, std::uint32_t identity, JournalKind kind) {
  ParsedJournal out;
  if (bytes.empty()) return out;
  // A header of ours that names another file, kind of file, version or block size: never ours
  // to touch, whatever follows.
  const bool readable = header_readable(bytes);
  const bool application = kind == JournalKind::kApplicationFile;
  if (readable && (get16(bytes, 8) != kJournalVersion || get16(bytes, 10) != 512 || get32(bytes, 12) != identity ||
                   get32(bytes, 16) != kJournalRecordSize || bytes[24] != static_cast<std::uint8_t>(kind))) {
    out.verdict = JournalVerdict::kForeign;
    return out;
  }
  std::vector<JournalEntry> entries;
  std::uint32_t running = 0;
  bool entries_sound = true;
  std::size_t committed = 0;
  std::uint32_t length_before = 0;
  bool any_mark = false;
  // A last record cut short is not looked at: 1188 bytes hold the header, two records and 100
  // bytes that are ignored.
  for (std::size_t at = kJournalHeaderSize; at + kJournalRecordSize <= bytes.size(); at += kJournalRecordSize) {
    const auto r = bytes.subspan(at, kJournalRecordSize);
    const std::uint32_t sum = get32(r, kBody);
    const bool intact = sum == crc32(r.first(kBody));
    if (r[0] == kMarkType && intact && std::equal(kMarkWord.begin(), kMarkWord.end(), r.begin() + 16)) {
      any_mark = true;
      // A mark must close exactly the sound entries before it, in the file it was written for.
      if (!entries_sound || get32(r, 4) != entries.size() || get32(r, 8) != running || get32(r, 12) != identity) {
        out.verdict = JournalVerdict::kDamaged;
        return out;
      }
      committed = entries.size();
      length_before = get32(r, 24);
      continue;
    }
    JournalEntry e;
    e.segment = r[1];
    e.extent = static_cast<int>(get16(r, 2));
    e.block = static_cast<std::int32_t>(get32(r, 4));
    const bool segment_fits = application ? e.segment == 0 && e.block <= 0xFFFF : e.segment >= 1 && e.segment <= 10;
    const bool valid = intact && r[0] == kEntryType && segment_fits && e.extent <= 512 && e.block >= 0 &&
                       get32(r, 8) == entries.size();
    // Not yet an error: a bad record may just be a torn tail. It makes the journal damaged only if
    // an intact mark comes after it.
    if (!valid) entries_sound = false;
    std::copy(r.begin() + 12, r.begin() + 12 + 512, e.bytes.begin());
    running = crc32(std::span<const std::uint8_t>(r).subspan(kBody, 4), running);
    entries.push_back(e);
  }
  if (!any_mark) return out;
  if (!readable) {
    out.verdict = JournalVerdict::kDamaged;
    return out;
  }
  // Entries after the last mark are dropped: with five read and a mark closing three, the first
  // three are returned.
  entries.resize(committed);
  out.entries = std::move(entries);
  out.length_before = length_before;
  out.verdict = out.entries.empty() ? JournalVerdict::kEmpty : JournalVerdict::kRollBack;
  return out;
}

}  // namespace z5::support
