// The journal of a data file or of an application file: the old images of the blocks a change
// overwrites, kept in a side file so that a change stopped by a crash (a killed program, a
// power cut, a full disk) can be undone when the file is next opened or its semaphore next
// taken. Both files have 512-byte blocks, so one layout serves both; the header says which
// kind of file a journal belongs to.
//
// A data file's journal lies beside segment 1 and is named after it: segment 1's full name with
// "-journal" added. Segment files change only the last character of the name (2-9, 0), so no
// segment can take that name; it holds anything only while a change is being written back (and
// after a crash). A data file's commit leaves it empty, which counts as no journal, for the next
// change to write into; an empty one is deleted when the data file closes, and dropped like any
// other found at an opening. An application file's journal is the application file's full name with "-journal"
// added (core/appfile/app_journal.h).
//
// Layout (all numbers little-endian):
//   header, 32 bytes
//     0   8  magic "Z5JRNL\r\n"
//     8   2  version, 1
//    10   2  block size, 512
//    12   4  the file's identity: FNV-1a over the name part (no drive or folder) of segment 1
//            or of the application file, upper-cased, so a journal moved beside another file
//            is refused
//    16   4  record size, 528
//    20   4  count: 0 as written (each commit mark carries the count it closes)
//    24   1  the kind of file: 0 a data file, 1 an application file
//    25   3  reserved, 0
//    28   4  CRC-32 of bytes 0-27
//   then records of 528 bytes, one after the other:
//     entry ('E'): 0 type | 1 segment 1-10 (0 for the application file) | 2-3 bytes to restore
//       (512; fewer for a block moved in partial mode, whose lock bytes are never written) |
//       4-7 block number | 8-11 the entry's number from 0 | 12-523 the block as it was |
//       524-527 CRC-32 of 0-523
//     commit mark ('M'): 0 type | 1-3 zero | 4-7 entries before the mark | 8-11 CRC-32 over
//       those entries' checksums in order | 12-15 identity | 16-23 "COMMITTD" | 24-27 the
//       file's length in blocks before the change when the change grew it, else 0 (always 0
//       for a data file) | 28-523 zero | 524-527 CRC-32 of 0-523
// A change writes its entries, syncs, writes a commit mark, syncs, and only then writes the
// blocks over the data file; a change that has to write blocks back early (the cache is full)
// does the same for the entries so far and goes on appending. So only entries a valid mark
// closes can have been overwritten in the data file; later ones are a torn tail and ignored.
// Rolling back writes the entries a mark closes in order (a later entry of the same block, kept
// after a segment grew, replaces an earlier one), cuts an application file that the change grew
// back to its old length, syncs, and deletes the journal.
//
// A journal without any valid mark is dropped (the file was never touched). One whose header
// names another file, kind of file, version or block size, or whose marks do not agree with
// the entries before them, is refused: the file is not touched and the journal is kept.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace z5::support {

inline constexpr std::size_t kJournalHeaderSize = 32;
inline constexpr std::size_t kJournalRecordSize = 528;
inline constexpr std::uint16_t kJournalVersion = 1;

std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);
std::uint32_t journal_identity(std::string_view segment_name);

enum class JournalKind : std::uint8_t { kDataFile = 0, kApplicationFile = 1 };

struct JournalEntry {
  int segment = 0;
  std::int32_t block = 0;
  int extent = 512;
  std::array<std::uint8_t, 512> bytes{};
};

std::array<std::uint8_t, kJournalHeaderSize> journal_header(std::uint32_t identity,
                                                            JournalKind kind = JournalKind::kDataFile);
// The entry's record; its checksum is returned for the mark that will close it.
std::array<std::uint8_t, kJournalRecordSize> journal_entry_record(const JournalEntry& entry, std::uint32_t number,
                                                                  std::uint32_t& checksum);
std::array<std::uint8_t, kJournalRecordSize> journal_mark_record(std::uint32_t count, std::uint32_t running,
                                                                 std::uint32_t identity, std::uint32_t length_before = 0);

enum class JournalVerdict {
  kEmpty,        // no journal, or one that never got a mark: drop it
  kRollBack,     // `entries` are to be written back
  kForeign,      // another file's, kind of file's, version's or block size's journal
  kDamaged,      // marks and entries disagree, or the header is unreadable beside a mark
};
struct ParsedJournal {
  JournalVerdict verdict = JournalVerdict::kEmpty;
  std::vector<JournalEntry> entries;
  std::uint32_t length_before = 0;  // the last valid mark's: 0, or the length to cut back to
};
ParsedJournal parse_journal(std::span<const std::uint8_t> bytes, std::uint32_t identity,
                            JournalKind kind = JournalKind::kDataFile);

}  // namespace z5::support
