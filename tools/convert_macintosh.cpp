// The reader of applications of the Macintosh edition. Their files have this edition's blocks,
// chains, format heads, directory and format layouts, with three differences undone here:
// every number is stored most significant byte first, texts are in the Macintosh character
// set, and a window's rectangle is measured from the top of the Macintosh screen (above the
// menu bar). A format's parts follow its head in the chain in the order 0, 2, 3, 1.
//
// Every format is turned into the items the stream writer makes of a format of this edition:
// numbers turned around, field and file references as names, calculations as source text.
// Calculations are stored in this edition's token form, so turning them into text is a plain
// walk, with string characters translated.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "core/support/blocks.h"
#include "core/support/texts.h"
#include "tools/convert_family.h"

namespace z5::tools {

namespace {

using family::OldFileDamaged;
using family::StreamBuilder;
using Bytes = std::vector<std::uint8_t>;

// The file is a row of 512-byte blocks. The first 508 bytes of a block carry data and the word at
// 508 is the number of the next block in the chain, 0 at its end.
constexpr std::size_t kBlock = 512;
constexpr std::size_t kChainData = 508;
constexpr std::uint8_t kMacLevel = 0x43;
constexpr std::uint8_t kDirectoryKind = 15;
// The shortest head accepted: read_format needs the head length at 6 and the four part sizes at 8
// to 23.
constexpr std::size_t kHeader = 24;
constexpr std::size_t kEntryCount = 32;
constexpr std::size_t kEntries = 118;  // entry n (from 1) at 118 + 10 n
constexpr std::size_t kEntrySize = 10;
constexpr std::size_t kLockByte = 24;
constexpr std::size_t kAccessWords = 32;
// Nine slots of 16 bytes, a length byte and up to 15 characters, so they run from 48 to 191.
// read_format gives at least 200 bytes, which covers them.
constexpr std::size_t kPasswords = 48;
constexpr std::size_t kLongestCalculation = 240;
constexpr std::size_t kLongestTextObject = 32000;
constexpr std::uint8_t kTextCalculationMark = 0x1F;
// Stands right behind the opening apostrophe of a text that is to come out in double quotes.
constexpr std::uint8_t kDoubleQuoteMark = 1;
// A byte from here up opens a two-byte field reference: the file number plus 128, then the field
// number.
constexpr std::uint8_t kFieldLead = 128;
constexpr std::uint8_t kListItemMark = '+';
// The Macintosh screen's menu bar: window rectangles of this edition start below it.
constexpr int kMenuBarHeight = 20;

constexpr std::uint8_t kFileFormat = 1, kWindow = 2, kReport = 3, kSearch = 4, kMenu = 5, kTable = 13;

std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  if (at + 2 > b.size()) throw OldFileDamaged{};
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}
// The bytes are widened before the shift: b[at] alone would become a signed int, and a value from
// 128 up moved 24 places would run into its sign bit.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  if (at + 4 > b.size()) throw OldFileDamaged{};
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}
// Writes the low 16 bits of `v`, least significant byte first; higher bits are dropped.
void le16(Bytes& b, std::size_t at, std::uint32_t v) {
  if (at + 2 > b.size()) throw OldFileDamaged{};
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void le32(Bytes& b, std::size_t at, std::uint32_t v) {
  if (at + 4 > b.size()) throw OldFileDamaged{};
  for (int k = 0; k < 4; ++k) b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
}
// Turns the number at `at` around in place; gives its value.
std::uint16_t turn16(Bytes& b, std::size_t at) {
  // A number must be turned exactly once. The bytes 01 02 give 258 and are left as 02 01; a second
  // call would give 513 and restore the Macintosh order. Later readers of the same place use
  // le_word or the low byte directly.
  const std::uint16_t v = be16(b, at);
  le16(b, at, v);
  return v;
}
std::uint32_t turn32(Bytes& b, std::size_t at) {
  const std::uint32_t v = be32(b, at);
  le32(b, at, v);
  return v;
}

std::string as_text(std::span<const std::uint8_t> b) { return std::string(b.begin(), b.end()); }

// One format read from its chain, its head's numbers turned around.
struct MacFormat {
  // The chain's data without the block links, followed by at least 100 zero bytes, so that fixed
  // places behind a short head can still be read.
  Bytes bytes;
  std::size_t header = 0;
  // Indexed by part number, not by place in the chain.
  std::array<std::uint32_t, 4> sizes{};

  std::size_t start(int part) const {
    // The chain order: the head, part 0, part 2, part 3, part 1.
    static constexpr int kBefore[4][3] = {{-1, -1, -1}, {0, 2, 3}, {0, -1, -1}, {0, 2, -1}};
    // With a head of 48 bytes and sizes 220, 60, 40 and 300 for parts 0 to 3, part 2 starts at
    // 268, part 3 at 308 and part 1 at 608.
    std::size_t at = header;
    for (const int p : kBefore[part])
      if (p >= 0) at += sizes[static_cast<std::size_t>(p)];
    return at;
  }
  // `length` bytes at `offset` of part `part`; outside it the format is damaged.
  std::span<std::uint8_t> part(int part, std::uint64_t offset, std::uint64_t length) {
    // The sum is made in 64 bits, so a large 32-bit offset cannot wrap around and pass.
    // read_format has checked that head and parts together fit into `bytes`, so a range inside its
    // part is inside the buffer too.
    if (offset + length > sizes[static_cast<std::size_t>(part)]) throw OldFileDamaged{};
    return std::span(bytes).subspan(start(part) + static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
  }
  std::size_t at(int part, std::uint64_t offset, std::uint64_t length) {
    // Gives an index into `bytes` in place of a span, for callers that turn numbers with turn16
    // and turn32; the range check is the one in part().
    return static_cast<std::size_t>(this->part(part, offset, length).data() - bytes.data());
  }
};

// Listing and converting share the directory that start() loads: next_format() walks its entries
// in order, and convert() looks a name up in it, reads that format's chain and writes the items.
// recognise() empties the directory's bytes, so start() must come after it and before the other
// two. The reader keeps a view of the file, whose bytes must outlive it.
class MacintoshReader final : public ApplicationReader {
 public:
  MacintoshReader(std::span<const std::uint8_t> file, const ReaderHost& host) : file_(file), host_(host) {}

  int recognise() override {
    directory_.bytes.clear();
    // The first two bytes of block 0 decide the kind; a file too short to have them is not of this
    // kind either.
    if (file_.size() < 2 || file_[0] != kMacLevel || file_[1] != kDirectoryKind) return kReaderNotThisKind;
    try {
      // Block 1 starts the settings chain, which holds the lock byte, the users' access words and
      // the passwords.
      const MacFormat access = read_format(1);
      return access.bytes.size() > kLockByte && access.bytes[kLockByte] != 0 ? kReaderLocked : kReaderOk;
    } catch (const OldFileDamaged&) {
      // Of this kind, but damaged: the conversion says so when it starts.
      return kReaderOk;
    }
  }

  // Loads the directory, puts the listing back to its beginning and hands out the settings in this
  // edition's byte order. `access` is written last, so a damaged file leaves it as it was.
  int start(OldAccessBlock& access) override {
    try {
      load_directory();
      position_ = 0;
      MacFormat settings = read_format(1);
      Bytes& a = settings.bytes;
      // The copy below takes access.size() bytes, so a shorter settings chain is filled up with
      // zeros first.
      if (a.size() < access.size()) a.resize(access.size(), 0);
      // The access words of eight users, at 32 to 46, are two-byte numbers; the lock byte and the
      // password slots are single bytes and need no turning.
      for (int u = 0; u < 8; ++u) turn16(a, kAccessWords + 2 * static_cast<std::size_t>(u));
      // The master's password is translated as well: it is typed on this system's keyboard.
      for (int n = 0; n <= 8; ++n) {
        const std::size_t at = kPasswords + 16 * static_cast<std::size_t>(n);
        // The limit of 15 keeps a wrong length byte from reaching into the next slot.
        const std::size_t length = std::min<std::size_t>(a[at], 15);
        for (std::size_t k = 1; k <= length; ++k) a[at + k] = host_.mac_map[a[at + k]];
      }
      std::copy_n(a.begin(), access.size(), access.begin());
      return kReaderOk;
    } catch (const OldFileDamaged&) {
      return kReaderDamaged;
    }
  }

  // Moves on to the next entry that can be converted; entries of other kinds are passed over
  // without a sign to the caller.
  int next_format(OldFormatEntry& entry) override {
    try {
      for (;;) {
        // position_ counts the entries already taken, while entries are numbered from 1, so it is
        // raised before entry_at is asked.
        if (position_ >= entry_count_) return kReaderNoMore;
        ++position_;
        const std::size_t e = entry_at(position_);
        const std::uint8_t kind = directory_.bytes[e];
        if (kind != kFileFormat && kind != kWindow && kind != kReport && kind != kSearch && kind != kMenu && kind != kTable)
          continue;
        std::string description;
        const std::string name = entry_name(e, &description);
        // Of the tables just the one called #COLORS is passed on. The comparison uses the name as
        // stored, before translation.
        if (kind == kTable && name != "#COLORS") continue;
        // A file format's kind word also carries its file number, the entry's second byte: file 3
        // gives 259. Other kinds give the bare kind.
        entry.kind_word = kind == kFileFormat ? static_cast<std::uint16_t>(256 + directory_.bytes[e + 1]) : kind;
        // How the Macintosh edition made the check word of an unprotected format is not
        // known here: only the word that protects for good, 0, marks a format protected.
        entry.is_protected = le_word(directory_.bytes, e + 4) == 0;
        entry.name = translate(name);
        entry.description = translate(description);
        return kReaderOk;
      }
    } catch (const OldFileDamaged&) {
      return kReaderDamaged;
    }
  }

  // Finds the entry by name, reads its chain and writes its items. `stream` is replaced when the
  // whole format has been converted, so damage found halfway leaves the caller's bytes alone.
  int convert(const std::string& name, std::vector<std::uint8_t>& stream) override {
    try {
      std::string stored;
      // The directory holds names in the Macintosh character set, while the caller passes one that
      // next_format translated, so the name is turned back before the search.
      for (const char c : name) stored += static_cast<char>(stored_code(static_cast<std::uint8_t>(c)));
      for (int n = 1; n <= entry_count_; ++n) {
        const std::size_t e = entry_at(n);
        // The first entry with this name wins, and names are compared as entry_name cuts them, at
        // 15 characters.
        if (entry_name(e, nullptr) != stored) continue;
        const std::uint8_t kind = directory_.bytes[e];
        // The entry's word at 2 is the number of the format's first block.
        MacFormat format = read_format(le_word(directory_.bytes, e + 2));
        // A format that is not of the kind its entry says contradicts the directory.
        if (format.bytes[1] != kind) throw OldFileDamaged{};
        StreamBuilder out;
        convert_format(kind, format, out);
        stream = out.finish();
        return kReaderOk;
      }
      // No entry has this name; the same answer comes when start() has not loaded a directory.
      return kReaderNotThisKind;
    } catch (const OldFileDamaged&) {
      return kReaderDamaged;
    }
  }

 private:
  // ---- The file ----

  Bytes block(std::uint32_t n) const {
    // The place is reckoned in 64 bits, and a last block that is not complete counts as damage.
    const std::uint64_t at = std::uint64_t{n} * kBlock;
    if (at + kBlock > file_.size()) throw OldFileDamaged{};
    // A copy, since unscrambling works in place and the file's own bytes must stay as they are.
    Bytes b(file_.begin() + static_cast<std::ptrdiff_t>(at), file_.begin() + static_cast<std::ptrdiff_t>(at + kBlock));
    // Block 1 is stored scrambled as this edition stores it.
    if (n == 1 && support::settings_block_is_scrambled(b[0]))
      support::unscramble_settings_block(std::span<std::uint8_t, kBlock>(b.data(), kBlock));
    return b;
  }

  // Follows a chain from block `first` and joins its data into one buffer. The first block's head
  // tells how much there is to collect; the head's common numbers are then turned, and the numbers
  // peculiar to a kind of format are left to the method that converts it.
  MacFormat read_format(std::uint32_t first) const {
    Bytes b = block(first);
    MacFormat f;
    f.header = be16(b, 6);
    std::uint64_t total = f.header;
    for (int p = 0; p < 4; ++p) {
      // The sizes are taken from the untouched block, before the copy in `bytes` is turned.
      f.sizes[static_cast<std::size_t>(p)] = be32(b, 8 + 4 * static_cast<std::size_t>(p));
      total += f.sizes[static_cast<std::size_t>(p)];
    }
    // A format longer than the whole file cannot be held by it.
    if (f.header < kHeader || total > file_.size()) throw OldFileDamaged{};
    // The buffer starts out as zeros, at least 200 of them. head() and table() send four bytes
    // beyond the data they measure, and the fixed places of a short head are read before its
    // length is checked.
    f.bytes.assign(std::max<std::size_t>(static_cast<std::size_t>(total) + 100, 200), 0);
    std::size_t copied = 0;
    std::size_t remaining = static_cast<std::size_t>(total);
    // A total of 1200 bytes takes 508 from the first block, 508 from the second and 184 from the
    // third. The remaining count falls on every turn, so a chain that leads back to itself ends as
    // well.
    while (remaining > kChainData) {
      std::copy_n(b.begin(), kChainData, f.bytes.begin() + static_cast<std::ptrdiff_t>(copied));
      copied += kChainData;
      remaining -= kChainData;
      const std::uint16_t next = be16(b, kChainData);
      // A chain that ends too early is not treated as damage: what it did not supply stays zero.
      if (next == 0) {
        remaining = 0;
        break;
      }
      b = block(next);
    }
    std::copy_n(b.begin(), remaining, f.bytes.begin() + static_cast<std::ptrdiff_t>(copied));
    // Clears the two highest bits of the first byte: 0x43 becomes 0x03.
    f.bytes[0] &= 0x3F;
    // The head goes into the stream as it stands in `bytes`, so its numbers must be turned there
    // too, although header and sizes already have their values.
    for (const std::size_t at : {2, 4, 6}) turn16(f.bytes, at);
    for (const std::size_t at : {8, 12, 16, 20}) turn32(f.bytes, at);
    return f;
  }

  // ---- The directory ----

  static std::uint16_t le_word(const Bytes& b, std::size_t at) {
    // For numbers that have been turned already; on an unturned one the two bytes would come out
    // exchanged.
    if (at + 2 > b.size()) throw OldFileDamaged{};
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
  }

  // Reads the chain at block 0 and turns the numbers of its head and entries, so that the rest of
  // the class can use le_word on them.
  void load_directory() {
    directory_ = read_format(0);
    Bytes& d = directory_.bytes;
    // Six words, among them the number of entries at 32, which has to be turned before the next
    // line reads it.
    for (std::size_t at = 24; at <= 34; at += 2) turn16(d, at);
    entry_count_ = le_word(d, kEntryCount);
    // The last entry must end where part 0 ends or before. With 3 entries the last lies at 148 and
    // ends at 158. This one check covers the entries before it, so later loops up to entry_count_
    // can read entry bytes directly.
    if (entry_count_ > 0 && entry_at(entry_count_) + kEntrySize > directory_.start(2)) throw OldFileDamaged{};
    for (int n = 1; n <= entry_count_; ++n) {
      const std::size_t e = entry_at(n);
      // An entry is two single bytes (kind and file number), the first block, the check word and a
      // 32-bit offset of its name in part 1.
      turn16(d, e + 2);
      turn16(d, e + 4);
      turn32(d, e + 6);
    }
  }

  static std::size_t entry_at(int n) { return kEntries + kEntrySize * static_cast<std::size_t>(n); }

  // The name of the entry at `e` as stored (at most 15 characters) and, when asked, the
  // description behind it.
  std::string entry_name(std::size_t e, std::string* description) {
    // load_directory has turned these four bytes as one number, so the low word comes first.
    const std::uint32_t offset = le_word(directory_.bytes, e + 6) | static_cast<std::uint32_t>(le_word(directory_.bytes, e + 8)) << 16;
    const std::size_t length = directory_.part(1, offset, 1)[0];
    const std::string name = as_text(directory_.part(1, offset + 1, length));
    if (description != nullptr) {
      // The description follows the name at its full stored length; the cut to 15 characters
      // concerns just what is given back.
      const std::size_t d = directory_.part(1, offset + 1 + length, 1)[0];
      *description = as_text(directory_.part(1, offset + 2 + length, d));
    }
    return name.substr(0, 15);
  }

  // The name of file format `number` as the new directory holds it (empty: none).
  std::string file_name(int number) {
    // File number 0 stands for no file. A number without a directory entry gives an empty name
    // too, and file_name_item then writes nothing.
    if (number == 0) return {};
    for (int n = 1; n <= entry_count_; ++n) {
      const std::size_t e = entry_at(n);
      if (directory_.bytes[e] == kFileFormat && directory_.bytes[e + 1] == number) return translate(entry_name(e, nullptr));
    }
    return {};
  }

  // ---- Characters ----

  std::string translate(std::string text) const {
    // One byte becomes one byte, so lengths and offsets stay valid after translation.
    for (char& c : text) c = static_cast<char>(host_.mac_map[static_cast<std::uint8_t>(c)]);
    return text;
  }
  std::uint8_t stored_code(std::uint8_t shown) const {
    // Searches the table backwards: the lowest code that maps to `shown` is taken, and 0 where
    // none does.
    for (int k = 0; k < 256; ++k)
      if (host_.mac_map[static_cast<std::size_t>(k)] == shown) return static_cast<std::uint8_t>(k);
    return 0;
  }

  // ---- Calculations ----

  std::string function_name(std::uint8_t b) const {
    // A function code is a place in one of three lists of names joined by "+". Codes 15 to 32
    // count in text 705, 33 to 44 in text 706 and the rest from 58 in text 715. Code 35, for
    // example, is the third name of text 706.
    int text = 715;
    int index = b - 58;
    if (b >= 15 && b <= 32) {
      text = 705;
      index = b - 15;
    } else if (b >= 33 && b <= 44) {
      text = 706;
      index = b - 33;
    }
    const std::string& all = support::get_resource_text(text);
    std::size_t from = 0;
    // Skips `index` separators. A negative index counts as 0, and a list with too few names ends
    // in npos, which gives an empty name.
    for (int k = std::max(index, 0); k > 0 && from != std::string::npos; --k) {
      from = all.find('+', from);
      if (from != std::string::npos) ++from;
    }
    std::string name = from == std::string::npos ? std::string() : all.substr(from, all.find('+', from) - from);
    name = name.substr(0, 14);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The function code covers the opening bracket as well, so the bracket is written here with
    // the name.
    return name + "(";
  }

  static std::string operator_text(std::uint8_t b, char separator) {
    // Two characters for each code from 0 to 14, the second a blank where the operator has one:
    // code 9 gives "<>", code 2 gives "-". The caller must keep to this range, apart from 19, the
    // separator between arguments.
    static constexpr std::string_view kOperators = "  + - * / ( ) > < <>= >=<=& | ";
    if (b == 19) return std::string(1, separator);
    std::string t(kOperators.substr(2u * b, 2));
    if (t[1] == ' ') t.resize(1);
    return t;
  }

  // One calculation from `i` up to its "]" (left at `i`) or the end of `t`.
  void calculation_text(std::string_view t, std::size_t& i, std::string& out) const {
    // Characters of a string_view may be signed, so they are made unsigned before they are
    // compared with 128 and the codes.
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(t[k]); };
    while (i < t.size()) {
      const std::uint8_t b = byte(i);
      // A zero byte ends a calculation just as "]" does. `i` stays on the ending byte and the
      // caller steps over it.
      if (b == ']' || b == 0) return;
      if (b == '\'' || b == '.' || std::isdigit(b) != 0) {
        // A run of literal characters.
        while (i < t.size()) {
          const std::uint8_t c = byte(i);
          // A quoted text is taken as a whole: "]" and bytes from 128 up are plain characters
          // inside it, so they neither end the calculation nor open a field reference. Without a
          // closing apostrophe it runs to the end.
          if (c == '\'') {
            const bool double_quoted = i + 1 < t.size() && byte(i + 1) == kDoubleQuoteMark;
            i += double_quoted ? 2 : 1;
            std::string content;
            while (i < t.size()) {
              if (byte(i) == '\'') {
                // Two apostrophes in a row stand for one character of the text and do not close
                // it.
                if (i + 1 < t.size() && byte(i + 1) == '\'') {
                  content += '\'';
                  i += 2;
                  continue;
                }
                ++i;
                break;
              }
              content += t[i++];
            }
            const char quote = double_quoted ? '"' : '\'';
            // Quoted text is the one place inside a calculation where characters are translated;
            // the other bytes are codes or plain characters below 128.
            out += quote + translate(content) + quote;
          } else if (c == '.') {
            out += host_.decimal;
            ++i;
          } else if (c == ']' || c <= 32 || c >= kFieldLead) {
            break;
          } else {
            out += static_cast<char>(c);
            ++i;
          }
        }
        continue;
      }
      if (b >= kFieldLead) {
        // A reference cut off after its first byte is dropped and ends the calculation.
        if (i + 1 >= t.size()) {
          i = t.size();
          return;
        }
        // The bytes 130 and 5 ask for field 5 of file 2.
        out += host_.field_name(b - kFieldLead, byte(i + 1));
        i += 2;
        continue;
      }
      // Codes 19 and 25 lie in the range 15 to 32 that function_name would look up, so both are
      // picked out first: 19 as the separator and 25 as a minus sign.
      if ((b >= 1 && b <= 14) || b == 19) out += operator_text(b, host_.separator);
      else if (b == 25) out += '-';
      else out += function_name(b);
      ++i;
    }
  }

  // A whole calculation, or a bracket text whose "[...]" parts are calculations, as source.
  std::string calculation_to_text(std::span<const std::uint8_t> compiled, bool whole) const {
    const std::string copy = as_text(compiled.first(std::min(compiled.size(), kLongestCalculation)));
    // A view into `copy`, which therefore has to live as long as the walk.
    const std::string_view t = copy;
    std::string out;
    std::size_t i = 0;
    if (whole) {
      calculation_text(t, i, out);
    } else {
      while (i < t.size()) {
        const std::size_t open = std::min(t.find('[', i), t.size());
        // Text outside brackets is plain and translated in full; inside them calculation_text
        // decides what is translated.
        out += translate(std::string(t.substr(i, open - i)));
        if (open == t.size()) break;
        out += '[';
        i = open + 1;
        // "[[" is a literal bracket and stays doubled in the source.
        if (i < t.size() && t[i] == '[') {
          out += '[';
          ++i;
          continue;
        }
        calculation_text(t, i, out);
        // The closing bracket is written even if the stored text ends without one.
        out += ']';
        if (i < t.size()) ++i;
      }
    }
    // Source is often longer than its tokens, since a two-byte reference becomes a whole field
    // name, so the limit is applied once more to the result.
    return out.substr(0, kLongestCalculation);
  }

  // A text object's text: plain text with calculations marked by 0x1F and ended by "]".
  std::string text_object(std::span<const std::uint8_t> text) const {
    std::string out;
    std::size_t i = 0;
    while (i < text.size() && out.size() < kLongestTextObject) {
      if (text[i] != kTextCalculationMark) {
        out += static_cast<char>(host_.mac_map[text[i++]]);
        continue;
      }
      ++i;
      // The mark followed by "[" is a literal bracket, which the source writes doubled.
      if (i < text.size() && text[i] == '[') {
        out += "[[";
        ++i;
        continue;
      }
      // The calculation ends at "]" or after 240 bytes. In the second case no byte is skipped, and
      // what follows is read as plain text.
      std::size_t end = i;
      while (end < text.size() && end - i < kLongestCalculation && text[end] != ']') ++end;
      out += '[' + calculation_to_text(text.subspan(i, end - i), true) + ']';
      i = end < text.size() && text[end] == ']' ? end + 1 : end;
    }
    // The loop checks the length before adding a piece, so the last calculation can go past the
    // limit.
    return out.substr(0, kLongestTextObject);
  }

  // A list of field references ("+", the reference's two bytes, separated by commas) as names.
  std::string field_name_list(std::span<const std::uint8_t> list) const {
    std::string out;
    std::size_t start = 0;
    while (start < list.size()) {
      // A comma two places behind "+" is the reference's second byte, not a separator: field
      // number 44 has the same code as ",".
      std::size_t end = start;
      while (end < list.size() && !(list[end] == ',' && !(end >= start + 2 && list[end - 2] == kListItemMark))) ++end;
      if (!out.empty()) out += ',';
      if (end - start >= 3 && list[start] == kListItemMark) out += host_.field_name(list[start + 1] & 0x7F, list[start + 2]);
      else out += translate(as_text(list.subspan(start, end - start)));
      start = end + 1;
    }
    return out;
  }

  // ---- Items ----

  void field_name(StreamBuilder& out, int file, int field) const {
    // A name item comes after the item it belongs to: the line, object, sort field or search line
    // that holds the reference as numbers.
    out.item(kFieldName, host_.field_name(file, field));
  }
  void calculation(StreamBuilder& out, std::span<const std::uint8_t> compiled, bool whole) const {
    out.item(whole ? kWholeCalculation : kCalculation, calculation_to_text(compiled, whole));
  }
  void file_name_item(StreamBuilder& out, int number) {
    if (number == 0) return;
    const std::string name = file_name(number);
    if (!name.empty()) out.item(kFileName, name);
  }
  static void head(StreamBuilder& out, std::uint16_t tag, const MacFormat& f) {
    // The head and the four bytes after it. The zeros read_format leaves behind the data keep this
    // in range even if no part follows. The callers turn the head's words first.
    out.item(tag, std::span(f.bytes).first(f.header + 4));
  }

  // A 1-byte-length text at `offset` of part 1.
  std::span<std::uint8_t> short_text(MacFormat& f, std::uint32_t offset) {
    const std::size_t length = f.part(1, offset, 1)[0];
    return f.part(1, offset + 1, length);
  }

  // ---- Procedures ----

  void command_line(MacFormat& f, std::size_t at, StreamBuilder& out) {
    // A line is a word, a parameter word, a length byte and that many bytes of text. The word's
    // low nine bits are the command and the next two the form of the text: 0x0628 is command 40
    // with form 3, a list of fields.
    Bytes& b = f.bytes;
    const std::uint16_t word = turn16(b, at);
    const auto parameter = static_cast<std::int16_t>(turn16(b, at + 2));
    const int form = (word >> 9) & 3;
    const std::size_t length = b[at + 4];
    // With form 2 the text is a field reference kept as a number. It is turned before the line is
    // sent, because the item takes it along and the switch below reads it least significant byte
    // first.
    if (form == 2 && length >= 2) turn16(b, at + 5);
    out.item(kCommandLine, std::span(b).subspan(at, form == 2 && length >= 2 ? 7 : 4));
    // The high byte is the file and the low byte the field: 0x0205 is field 5 of file 2. Zero and
    // negative values name no field.
    if (parameter > 0) field_name(out, parameter >> 8, parameter & 0xFF);
    if (length == 0) return;
    const auto text = std::span<const std::uint8_t>(b).subspan(at + 5, length);
    switch (form) {
      case 0: calculation(out, text, false); break;
      case 1: calculation(out, text, true); break;
      case 2:
        if (length >= 2) {
          const auto ref = static_cast<std::int16_t>(text[0] | text[1] << 8);
          if (ref > 0) field_name(out, ref >> 8, ref & 0xFF);
        }
        break;
      default: out.item(kFieldNameList, field_name_list(text)); break;
    }
  }

  void procedure(MacFormat& f, int n, StreamBuilder& out) {
    const std::uint32_t entries = f.sizes[2] / 4;
    // Part 2 is a table of 32-bit offsets into part 3. It is not sent, so its numbers are read
    // without being turned.
    const std::uint32_t offset = static_cast<std::uint32_t>(n) < entries ? be32(f.part(2, 4u * static_cast<std::uint32_t>(n), 4), 0) : 0;
    if (offset == 0) {
      // An unused place still gets an empty procedure, so that the ones behind it keep their
      // numbers.
      out.item(kProcedure, Bytes{0, 0});
      return;
    }
    // At the offset lie the name with its length byte, an options word, the size of the line area
    // and the area itself.
    const std::size_t name_length = f.part(3, offset, 1)[0];
    const std::string name = as_text(f.part(3, offset + 1, name_length));
    const std::size_t words = f.at(3, offset + 1 + name_length, 4);
    turn16(f.bytes, words);
    const std::uint16_t area_size = turn16(f.bytes, words + 2);
    out.item(kProcedure, std::span(f.bytes).subspan(words, 4));
    if (!name.empty()) calculation(out, std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()), false);
    const std::uint64_t area = offset + 1 + name_length + 4;
    f.part(3, area, area_size);
    // Lines start at byte 1 of the area. A line with 7 bytes of text takes 12, so the next begins
    // at 13; as a line takes at least 5 bytes, the walk comes to an end.
    for (std::uint32_t at = 1; at < area_size;) {
      const std::size_t line = f.at(3, area + at, 5);
      const std::uint32_t length = 5u + f.bytes[line + 4];
      // The line's text must end inside the area; command_line reads it without a check of its
      // own.
      if (at + length > area_size) throw OldFileDamaged{};
      command_line(f, line, out);
      at += length;
    }
  }

  // ---- Objects ----

  void object(MacFormat& f, std::size_t at, bool window, StreamBuilder& out) {
    Bytes& b = f.bytes;
    // An object record has 22 bytes: words at 0, 2, 4, 6, 14 and 16 and a 32-bit text offset at
    // 18. Bytes 8 to 13 stand alone and are not turned.
    for (const std::size_t k : {0, 2, 4, 6, 14}) turn16(b, at + k);
    const std::uint16_t flags = turn16(b, at + 16);
    const auto offset = static_cast<std::int32_t>(turn32(b, at + 18));
    out.item(window ? kWindowObject : kReportObject, std::span(b).subspan(at, 22));
    const std::uint8_t file = b[at + 8], field = b[at + 9], kind = b[at + 10];
    if (file != 0 && field != 0) field_name(out, file, field);
    if (offset <= 0) return;
    // The two-byte length in front of the data is not sent, so it is read as stored.
    const std::size_t length = be16(f.part(1, static_cast<std::uint32_t>(offset), 2), 0);
    const auto stored = f.part(1, static_cast<std::uint32_t>(offset) + 2u, length);
    const Bytes data(stored.begin(), stored.end());
    // Window objects of the kinds below 16 have a calculation here, report objects just those of
    // kind 0. Bit 0x10 in a window or 0x04 in a report says it is a whole calculation, not a text
    // with brackets.
    if (window ? kind < 16 : kind == 0) calculation(out, data, (flags & (window ? 0x10 : 0x04)) != 0);
    else if (kind == 16) out.item(kText, text_object(data));
    else if (kind == 18) out.item(kData18, data);
    else if (kind == 19) out.item(kData19, data);
    else if (kind == 24) out.item(kPicture, data);
  }

  // ---- The kinds of format ----

  void convert_format(std::uint8_t kind, MacFormat& f, StreamBuilder& out) {
    switch (kind) {
      case kFileFormat: return file_format(f, out);
      case kWindow: return window(f, out);
      case kReport: return report(f, out);
      case kSearch: return search(f, out);
      case kMenu: return menu(f, out);
      default: return table(f, out);
    }
  }

  void file_format(MacFormat& f, StreamBuilder& out) {
    Bytes& b = f.bytes;
    const std::uint16_t count = turn16(b, 24);
    turn16(b, 26);
    turn32(b, 44);
    head(out, kFileFormatTag, f);
    // A head shorter than 48 bytes does not reach over the fields used here, so the head alone is
    // sent.
    if (f.header < 48) return;
    // Twelve single bytes with the numbers of connected files; the places with 0 are left out.
    for (std::size_t k = 32; k < 44; ++k) file_name_item(out, b[k]);
    for (std::uint32_t n = 0; n < count; ++n) {
      const std::size_t e = f.at(0, 10u * n, 10);
      turn16(b, e + 2);
      const auto offset = static_cast<std::int32_t>(turn32(b, e + 6));
      out.item(kField, std::span(b).subspan(e, 10));
      if (offset <= 0) continue;
      const auto o = static_cast<std::uint32_t>(offset);
      const std::size_t name = f.part(1, o, 1)[0];
      const std::size_t description = f.part(1, o + 1 + name, 1)[0];
      // Length byte, name, length byte, description: the item keeps this layout.
      std::string texts = as_text(f.part(1, o, name + description + 2));
      for (std::size_t k = 1; k < texts.size(); ++k)
        if (k != name + 1) texts[k] = static_cast<char>(host_.mac_map[static_cast<std::uint8_t>(texts[k])]);
      out.item(kFieldTexts, texts);
    }
  }

  static std::uint16_t frame_word(std::uint16_t word) {
    // Replaces the low three bits and keeps the others: 0x0009 has 1 there, which becomes 2,
    // giving 0x000A.
    static constexpr std::uint16_t kLow[8] = {0, 2, 3, 4, 1, 4, 4, 4};
    return static_cast<std::uint16_t>((word & ~7u) | kLow[word & 7]);
  }

  void window(MacFormat& f, StreamBuilder& out) {
    Bytes& b = f.bytes;
    const std::uint16_t objects = turn16(b, 24);
    const std::uint16_t field_objects = turn16(b, 26);
    le16(b, 28, frame_word(be16(b, 28)));
    // The four sides are stored as top, left, bottom, right and go out as left, top, right,
    // bottom. They have to be read before the first is written, since both orders use the same
    // eight bytes. Top 60 and left 10 become left 10 and top 40.
    const int top = static_cast<std::int16_t>(be16(b, 32)), left = static_cast<std::int16_t>(be16(b, 34));
    const int bottom = static_cast<std::int16_t>(be16(b, 36)), right = static_cast<std::int16_t>(be16(b, 38));
    le16(b, 32, static_cast<std::uint16_t>(left));
    le16(b, 34, static_cast<std::uint16_t>(top - kMenuBarHeight));
    le16(b, 36, static_cast<std::uint16_t>(right));
    le16(b, 38, static_cast<std::uint16_t>(bottom - kMenuBarHeight));
    turn16(b, 40);
    head(out, kWindowFormatTag, f);
    if (f.header < 48) return;
    // The window's own text lies at offset 1 of part 1, behind its length byte; a part of fewer
    // than 2 bytes gives an empty text.
    const Bytes window_text = f.sizes[1] >= 2 ? Bytes(short_text(f, 1).begin(), short_text(f, 1).end()) : Bytes{};
    calculation(out, window_text, false);
    for (std::uint32_t n = 0; n < f.sizes[2] / 4; ++n) procedure(f, static_cast<int>(n), out);
    // The text objects are drawn last: behind every other object, in their own order.
    std::vector<std::size_t> order;
    for (std::uint32_t n = 0; n < objects; ++n) order.push_back(f.at(0, 22u * n, 22));
    // The first field_objects records keep their places; the sorting starts behind them. The
    // smaller of the two counts is used so that the start cannot lie past the end.
    const auto others = order.begin() + std::min<std::ptrdiff_t>(field_objects, static_cast<std::ptrdiff_t>(order.size()));
    // The partition must be stable to keep the stored order within both groups. The kind is a
    // single byte, so it can be read before object() turns the record.
    std::stable_partition(others, order.end(), [&](std::size_t at) { return b[at + 10] != 16; });
    for (const std::size_t at : order) object(f, at, true, out);
  }

  void report(MacFormat& f, StreamBuilder& out) {
    Bytes& b = f.bytes;
    const std::uint16_t objects = turn16(b, 24);
    for (const std::size_t at : {26, 28, 30, 32, 36, 40, 44}) turn16(b, at);
    head(out, kReportFormatTag, f);
    if (f.header < 112) return;
    // The word at 44 was turned above, so its low byte, the file number, is now the first.
    file_name_item(out, b[44]);
    // Nine sort places of six bytes from 46, file and field first. Field 0 marks an unused place,
    // and later places are still looked at.
    for (std::size_t s = 0; s < 9; ++s) {
      const std::size_t at = 46 + 6 * s;
      if (b[at + 1] == 0) continue;
      out.item(kSortField, std::span(b).subspan(at, 6));
      field_name(out, b[at], b[at + 1]);
    }
    for (std::uint32_t n = 0; n < objects; ++n) object(f, f.at(0, 22u * n, 22), false, out);
  }

  void search(MacFormat& f, StreamBuilder& out) {
    Bytes& b = f.bytes;
    const std::uint16_t lines = turn16(b, 24);
    head(out, kSearchFormatTag, f);
    if (f.header < 26) return;
    for (std::uint32_t n = 0; n < lines; ++n) {
      const std::size_t at = f.at(0, 8u * n, 8);
      const auto offset = static_cast<std::int32_t>(turn32(b, at + 4));
      out.item(kSearchLine, std::span(b).subspan(at, 8));
      if (b[at + 1] != 0) field_name(out, b[at], b[at + 1]);
      if (offset > 0) {
        const Bytes value(short_text(f, static_cast<std::uint32_t>(offset)).begin(),
                          short_text(f, static_cast<std::uint32_t>(offset)).end());
        // The line's third byte is its mode; with mode 8 the value is a whole calculation.
        calculation(out, value, b[at + 2] == 8);
      }
    }
  }

  void menu(MacFormat& f, StreamBuilder& out) {
    head(out, kMenuFormatTag, f);
    if (f.header < 24) return;
    for (std::uint32_t n = 0; n < f.sizes[2] / 4; ++n) procedure(f, static_cast<int>(n), out);
  }

  void table(MacFormat& f, StreamBuilder& out) {
    Bytes& b = f.bytes;
    // A table keeps its count in the first word of part 0, directly behind the head, and its
    // 32-bit numbers from byte 2 of that part.
    const std::uint16_t count = turn16(b, f.header);
    for (std::uint32_t n = 0; n < count; ++n) turn32(b, f.at(0, 2 + 4u * n, 4));
    // Head and part 0 go out as a single item, so the numbers in both have to be turned by now.
    const std::size_t length = f.header + f.sizes[0] + 4;
    if (length > b.size()) throw OldFileDamaged{};
    out.item(kTableFormatTag, std::span(b).first(length));
  }

  // The stream's item tags (those of the private clipboard stream).
  static constexpr std::uint16_t kFileFormatTag = 0x0100, kField = 0x0102, kWindowFormatTag = 0x0200,
                                 kWindowObject = 0x0202, kReportFormatTag = 0x0300, kReportObject = 0x0302,
                                 kSortField = 0x0303, kSearchFormatTag = 0x0400, kSearchLine = 0x0402,
                                 kMenuFormatTag = 0x0500, kProcedure = 0x0502, kCommandLine = 0x0504,
                                 kFieldName = 0x0800, kCalculation = 0x0801, kWholeCalculation = 0x0802,
                                 kFieldNameList = 0x0803, kText = 0x0804, kData18 = 0x0805, kFileName = 0x0806,
                                 kFieldTexts = 0x0807, kData19 = 0x0808, kPicture = 0x0809, kTableFormatTag = 0x0D00;

  std::span<const std::uint8_t> file_;
  ReaderHost host_;
  // Filled by start() with its numbers already turned.
  MacFormat directory_;
  int entry_count_ = 0;
  int position_ = 0;
};

}  // namespace

std::unique_ptr<ApplicationReader> make_macintosh_reader(std::span<const std::uint8_t> file, const ReaderHost& host) {
  return std::make_unique<MacintoshReader>(file, host);
}

}  // namespace z5::tools
