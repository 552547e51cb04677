// The readers of older applications: each reads one kind of old application file held whole in
// memory and hands its formats, one by one, to the conversion as private clipboard streams.
//
// An old file is outside input. Every block, offset, count and length a reader takes from it
// is checked against the file before a byte is read; a read that would pass the file's end,
// or a structure that contradicts itself, ends the operation with 1056 ("Application format
// damaged (bad information pointer)"). Nothing is ever read past the bytes handed in.
//
// Field references travel as names and calculations as source text, so that the stream
// reader resolves and compiles them again in the new application.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace z5::tools {

enum OldApplicationKind : int { kOldMacintosh = 1, kOldMarlun = 2, kOldZelpa3 = 3 };

// Statuses of the reader operations.
inline constexpr int kReaderOk = 0;
inline constexpr int kReaderNotThisKind = 1;  // recognise; convert: the name is not found
inline constexpr int kReaderNoMore = 2;       // next format: the walk is over
inline constexpr int kReaderLocked = 3;       // recognise: of this kind, but locked
inline constexpr int kReaderDamaged = 1056;

// A format of the old application, as the walk hands it out.
struct OldFormatEntry {
  // The FormatKind; above 256 a file format that keeps the number kind_word - 256.
  std::uint16_t kind_word = 0;
  bool is_protected = false;
  std::string name;         // at most 15 characters
  std::string description;  // at most 255 characters
};

// Laid out like the settings format's first 192 bytes; the conversion takes bytes 32 to 191:
// the access words of users 1-8 (16 bits each, a set bit denies) and the nine passwords
// (length-prefixed, 16 bytes each, the master's first).
using OldAccessBlock = std::array<std::uint8_t, 192>;
inline constexpr std::size_t kOldAccessWords = 32;
inline constexpr std::size_t kOldPasswords = 48;
// User 8 has no place in an older application's user table: converted, it is denied everything.
inline constexpr std::uint16_t kEveryRightDenied = 0xFFFF;

constexpr std::array<std::uint8_t, 256> identity_map() {
  std::array<std::uint8_t, 256> map{};
  for (int c = 0; c < 256; ++c) map[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c);
  return map;
}

// What a reader asks of the new application.
struct ReaderHost {
  // The name of a field reference in the new application (special variables for file 100 and
  // up), at most 15 characters; "#???" for an unknown one.
  std::function<std::string(int file, int field)> field_name;
  // The country's decimal character, written for a "." in a number, and its separator of a
  // function's arguments.
  char decimal = '.';
  char separator = ',';
  // The character map in force: entry c is the character a Macintosh code c shows.
  std::array<std::uint8_t, 256> mac_map = identity_map();
  // The report font table of a Marlun application: its 16 entries of 30 bytes.
  std::function<void(std::span<const std::uint8_t> entries)> copy_report_fonts;
};

class ApplicationReader {
 public:
  virtual ~ApplicationReader() = default;
  // kReaderOk, kReaderNotThisKind or kReaderLocked.
  virtual int recognise() = 0;
  // Reads the old header and prepares the walk; fills `access`. kReaderOk or 1056.
  virtual int start(OldAccessBlock& access) = 0;
  // The next format to convert: kReaderOk, kReaderNoMore or 1056.
  virtual int next_format(OldFormatEntry& entry) = 0;
  // The format handed out by next_format under `name`, converted into a complete stream
  // (ending with the end mark): kReaderOk, kReaderNotThisKind (no such name) or 1056.
  virtual int convert(const std::string& name, std::vector<std::uint8_t>& stream) = 0;
};

// The reader of `kind` (1-3) over the whole old file `file`, which must outlive it; null for
// another kind.
std::unique_ptr<ApplicationReader> make_application_reader(int kind, std::span<const std::uint8_t> file,
                                                           const ReaderHost& host);

// Marlun keeps its header block scrambled with a running-sum scramble of its own whose
// constants this edition does not know; the unscramble in force is replaceable. It turns
// bytes 1 to 511 of the block back in place (byte 0 is stored plain). By default it undoes
// this edition's own placeholder scramble, so Marlun files scrambled the original way are not
// read.
using HeaderUnscramble = std::function<void(std::span<std::uint8_t, 512> block)>;
void set_marlun_unscramble(HeaderUnscramble unscramble);  // empty: the placeholder again
void placeholder_marlun_unscramble(std::span<std::uint8_t, 512> block);
void placeholder_marlun_scramble(std::span<std::uint8_t, 512> block);

}  // namespace z5::tools
