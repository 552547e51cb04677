// Journals beside an application file as a change a crash stopped leaves them, made without the
// engine's change code (only the record layout is shared), and the damage that change did.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/support/data_journal.h"

namespace z5::testing {

struct AppJournalSpec {
  std::string file_name;               // whose identity the journal carries
  std::vector<std::uint16_t> blocks;   // whose old images it holds (from the file before)
  bool mark = true;                    // closed by a commit mark
  std::uint32_t length_before = 0;     // the mark's length in blocks before a growth
  support::JournalKind kind = support::JournalKind::kApplicationFile;
};

inline std::vector<std::uint8_t> make_app_journal(const std::vector<std::uint8_t>& before, const AppJournalSpec& spec) {
  const std::uint32_t identity = support::journal_identity(spec.file_name);
  const auto header = support::journal_header(identity, spec.kind);
  std::vector<std::uint8_t> out(header.begin(), header.end());
  std::uint32_t running = 0;
  std::uint32_t n = 0;
  for (std::uint16_t block : spec.blocks) {
    support::JournalEntry e;
    e.segment = spec.kind == support::JournalKind::kApplicationFile ? 0 : 1;
    e.block = block;
    std::copy_n(before.begin() + static_cast<std::ptrdiff_t>(std::size_t{block} * 512), 512, e.bytes.begin());
    std::uint32_t sum = 0;
    const auto record = support::journal_entry_record(e, n++, sum);
    out.insert(out.end(), record.begin(), record.end());
    const std::array<std::uint8_t, 4> sum_bytes{static_cast<std::uint8_t>(sum), static_cast<std::uint8_t>(sum >> 8),
                                                static_cast<std::uint8_t>(sum >> 16), static_cast<std::uint8_t>(sum >> 24)};
    running = support::crc32(sum_bytes, running);
  }
  if (spec.mark) {
    const auto mark = support::journal_mark_record(n, running, identity, spec.length_before);
    out.insert(out.end(), mark.begin(), mark.end());
  }
  return out;
}

// The file as the stopped change left it: each of `blocks` half overwritten.
inline std::vector<std::uint8_t> half_written(std::vector<std::uint8_t> file, const std::vector<std::uint16_t>& blocks) {
  for (std::uint16_t block : blocks) {
    for (std::size_t i = 0; i < 256; ++i) file[std::size_t{block} * 512 + i] = static_cast<std::uint8_t>(0xA5 ^ i ^ block);
  }
  return file;
}

}  // namespace z5::testing
