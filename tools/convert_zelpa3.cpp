// The reader of version-3 applications. Their files are of the Marlun family (convert_family.h)
// with a plain header, no menus and no font tables; file formats keep their field names in
// name lists of 40 slots, windows have one fixed place, texts are plain, and reports are kept
// line by line, so that the reader builds each report's section markers and objects from its
// lines.
#include <algorithm>
#include <array>

#include "tools/convert_family.h"

namespace z5::tools {

namespace {

using namespace family;

// Turns the formats of a version-3 application into private clipboard streams. start loads the
// access block and the directory, next_format walks the directory slot by slot, and convert looks
// a handed-out name up again, loads the format's first block F into first_, resolves the files it
// connects to and runs the converter for its kind. The converters share first_, files_ and out_,
// so convert sets all three before any of them runs. A damaged read throws OldFileDamaged from
// deep inside; start, next_format and convert catch it and return 1056.
constexpr std::size_t kSignature = 348;
constexpr std::size_t kLockByte = 508;
constexpr std::uint8_t kLocked = 3;
constexpr int kConnectedFiles = 12;
constexpr int kMaxFields = 120;
constexpr int kSubWindows = 12;
// Ten texts of 12 records make 120, the same as kMaxFields, so a full window uses its record texts
// exactly.
constexpr int kFieldRecordsPerText = 12;
constexpr std::size_t kFieldRecord = 10;
constexpr int kTextLines = 21;
constexpr std::size_t kWindowColumns = 120;
constexpr std::size_t kReportColumns = 255;
constexpr int kSearchLinesAtMost = 69;  // the last whose 6 bytes lie inside F
constexpr int kReportLines = 240;
constexpr int kSections = 13;
constexpr int kColumnScale = 100;
constexpr int kLineScale = 167;

// One slot of the file table that build_file_table fills for the format being converted.
// first_block 0 means the slot is unused or its file was not found; name_list 0 means its field
// names cannot be looked up.
struct Connected {
  std::uint16_t number = 0;
  std::uint16_t first_block = 0;
  std::uint16_t name_list = 0;
  std::string name;
};

class Zelpa3Reader final : public ApplicationReader {
 public:
  Zelpa3Reader(std::span<const std::uint8_t> file, const ReaderHost& host) : file_(file), host_(host) {}

  int recognise() override {
    const Block h = file_.header();
    if (w16(h, kSignature) != 1) return kReaderNotThisKind;
    // The lock byte counts only once the signature has matched, so a foreign file is never
    // reported as locked.
    return h[kLockByte] == kLocked ? kReaderLocked : kReaderOk;
  }

  int start(OldAccessBlock& access) override {
    try {
      const Block h = file_.header();
      access.fill(0);
      // Nine slots of 7 bytes from byte 4 go to slots of 16 bytes, each with its length in front.
      // Password 8 moves from byte 60 to byte 176. The block was zeroed before, so an empty
      // password is simply a length of 0.
      for (int n = 0; n <= 8; ++n) {
        const std::string password = padded_name(h, 4 + 7 * static_cast<std::size_t>(n), 7);
        access[kOldPasswords + 16 * static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(password.size());
        std::copy(password.begin(), password.end(), access.begin() + static_cast<std::ptrdiff_t>(kOldPasswords + 16 * n + 1));
      }
      // The old words stand 16 bytes apart, the new ones 2: user 1 goes from byte 96 to byte 32,
      // user 7 from byte 192 to byte 44.
      for (int u = 1; u <= 7; ++u) {
        const std::uint16_t old = w16(h, 80 + 16 * static_cast<std::size_t>(u));
        put16(access, kOldAccessWords + 2 * static_cast<std::size_t>(u - 1), access_word(old));
      }
      put16(access, kOldAccessWords + 14, kEveryRightDenied);
      directory_ = read_old_directory(file_);
      // Position and queue are reset together, so a second start begins the walk anew and no
      // sub-window of an earlier walk is left over.
      position_ = 0;
      pending_.clear();
      return kReaderOk;
    } catch (const OldFileDamaged&) {
      return kReaderDamaged;
    }
  }

  // The old flag word's rights (a set bit denies) in the places the current edition keeps them;
  // a right the old edition had no bit for is denied, so that nobody gets more than before.
  static std::uint16_t access_word(std::uint16_t old) {
    struct Map {
      int from, to;
    };
    // Pairs of old bit and new bit. Adding a pair here also takes its new bit out of the set that
    // is denied by default.
    static constexpr Map kMap[] = {{7, 0}, {8, 1}, {9, 5}, {10, 2}, {11, 6}};
    std::uint16_t mapped = 0;
    std::uint16_t word = 0;
    for (const Map& m : kMap) {
      mapped = static_cast<std::uint16_t>(mapped | (1u << m.to));
      if (old & (1u << m.from)) word = static_cast<std::uint16_t>(word | (1u << m.to));
    }
    // The five mapped bits make 0x67, so every other bit, 0xFF98, is set whatever the old word
    // says. An old word of 0 gives 0xFF98; with old bit 7 set it gives 0xFF99.
    return static_cast<std::uint16_t>(word | ~mapped);
  }

  // One directory slot can yield several formats. pending_ holds what the current slot still owes:
  // sub-window numbers for a window, a single 0 for other kinds. A new slot is taken only when it
  // is empty, and start must have loaded the directory first.
  int next_format(OldFormatEntry& entry) override {
    try {
      while (pending_.empty()) {
        if (position_ >= kDirectorySlots) return kReaderNoMore;
        // The position moves on before the slot is judged, so skipped slots and windows without
        // fields are not met again.
        const OldDirectoryEntry& e = directory_[static_cast<std::size_t>(position_++)];
        const int kind = kind_word(e.kind);
        if (e.name.empty() || kind == 0) continue;
        // Kept outside the queue because later calls hand out the remaining sub-windows of the
        // same slot from it.
        kept_ = {static_cast<std::uint16_t>(kind), false, e.name, {}};
        if (e.kind == kOldWindow) {
          // A sub-window counts as present when its field count is not 0. The count sits at byte
          // 83 + 20k, the same byte convert_window reads as d + 1: 103 for the first, 323 for the
          // twelfth.
          const Block f = file_.block(e.first_block);
          for (int k = 1; k <= kSubWindows; ++k)
            if (f[83 + 20 * static_cast<std::size_t>(k)] != 0) pending_.push_back(k);
        } else {
          pending_.push_back(0);
        }
      }
      const int j = pending_.front();
      pending_.erase(pending_.begin());
      entry = kept_;
      // Sub-window 3 of "MENU" is handed out as "MENU#3"; convert takes this form apart again, so
      // both must change together.
      if (j > 0) entry.name = (entry.name + "#" + std::to_string(j)).substr(0, 15);
      return kReaderOk;
    } catch (const OldFileDamaged&) {
      return kReaderDamaged;
    }
  }

  int convert(const std::string& name, std::vector<std::uint8_t>& stream) override {
    try {
      // Lets convert work by name even when start has not run.
      if (directory_.empty()) directory_ = read_old_directory(file_);
      int sub = 0;
      const OldDirectoryEntry* found = nullptr;
      for (const OldDirectoryEntry& e : directory_) {
        // Only a prefix is compared here, since a window's name carries a "#k" suffix. Other kinds
        // must then match in full, and a window whose remainder gives no sub-window number is
        // passed over so that a later entry can still match.
        if (e.name.empty() || kind_word(e.kind) == 0 || name.compare(0, e.name.size(), e.name) != 0) continue;
        if (e.kind != kOldWindow) {
          if (name == e.name) found = &e;
        } else {
          sub = sub_window_number(std::string_view(name).substr(e.name.size()));
          if (sub != 0) found = &e;
        }
        if (found != nullptr) break;
      }
      if (found == nullptr) return kReaderNotThisKind;
      // text and field_name read first_ and files_, so both must belong to this format before a
      // converter runs.
      first_ = file_.block(found->first_block);
      build_file_table();
      // A fresh builder drops whatever an earlier conversion left behind, including one that ended
      // in the middle.
      out_ = StreamBuilder{};
      switch (found->kind) {
        case kOldFileFormat: convert_file_format(); break;
        case kOldWindow: convert_window(found->name, sub); break;
        case kOldReport: convert_report(); break;
        case kOldSearch: convert_search_format(); break;
        default: break;
      }
      // Assigned only at the very end, so the caller's stream stays as it was when the file proves
      // damaged.
      stream = out_.finish();
      return kReaderOk;
    } catch (const OldFileDamaged&) {
      return kReaderDamaged;
    }
  }

 private:
  // 0 marks a kind that is not converted; the walk and the name search both skip it.
  static int kind_word(std::uint8_t kind) {
    switch (kind) {
      case kOldFileFormat: return 1;
      case kOldWindow: return 2;
      case kOldReport: return 3;
      case kOldSearch: return 4;
      default: return 0;
    }
  }

  void build_file_table() {
    for (int n = 1; n <= kConnectedFiles; ++n) {
      Connected& c = files_[static_cast<std::size_t>(n - 1)];
      // Cleared first, so that a slot whose name is empty or not in the directory does not keep
      // the file of the previous format.
      c = Connected{};
      const std::string wanted = padded_name(first_, 4 + 7 * static_cast<std::size_t>(n - 1), 7);
      if (wanted.empty()) continue;
      for (const OldDirectoryEntry& e : directory_) {
        if (e.kind != kOldFileFormat || e.name != wanted) continue;
        c.number = static_cast<std::uint16_t>(e.number);
        c.first_block = e.first_block;
        c.name = e.name;
        // Word 506 of a file format's first block leads to its first name list.
        c.name_list = e.first_block == 0 ? 0 : w16(file_.block(e.first_block), 506);
      }
    }
  }

  // The name-list blocks of a file format whose first list block is `first_list`.
  std::array<std::uint16_t, 3> name_lists(std::uint16_t first_list) const {
    // Only the first list block carries the links to the other two, the second at 506 and the
    // third at 504. A 0 stands for a list that does not exist, and callers must test for it.
    std::array<std::uint16_t, 3> lists{first_list, 0, 0};
    if (first_list != 0) {
      const Block b = file_.block(first_list);
      lists[1] = w16(b, 506);
      lists[2] = w16(b, 504);
    }
    return lists;
  }

  std::string field_name(int n, int m, int group) const {
    if (m == 0) return {};
    if (n == 0 || n >= 16) return host_.field_name(group >= 0 && group <= 6 ? 100 + group : 100, m);
    if (n > kConnectedFiles || m < 1 || m > kMaxFields) return "#???";
    const Connected& c = files_[static_cast<std::size_t>(n - 1)];
    if (c.name_list == 0) return "#???";
    // Each list holds 40 names of 7 bytes from byte 4. Field 85 is in the third list (84 / 40 =
    // 2), slot 5 (84 % 40 + 1), at byte 7 * 5 - 3 = 32.
    const std::uint16_t list = name_lists(c.name_list)[static_cast<std::size_t>((m - 1) / 40)];
    if (list == 0) return "#???";
    const int slot = (m - 1) % 40 + 1;
    return padded_name(file_.block(list), 7 * static_cast<std::size_t>(slot) - 3, 7);
  }

  void write_field_name(int file, int field, int group) { out_.item(0x0800, field_name(file, field, group)); }

  // `whole` chooses between a text that is a calculation from end to end, which goes out as source
  // text with its field references named, and one with brackets inside. References in a
  // calculation carry no group, hence the -1.
  void write_calculation(std::string_view text, bool whole) {
    const FieldNamer namer = [this](int file, int field) { return field_name(file, field, -1); };
    if (whole) {
      out_.item(0x0802, calculation_to_text(text.substr(0, 255), true, namer, host_.decimal));
    } else {
      // Bracket texts are kept as plain text.
      std::string t = escape_brackets(text);
      if (t.size() > 240) t.resize(240);
      out_.item(0x0801, t);
    }
  }

  void write_file_name(int n) {
    // Numbers out of range and unresolved slots write nothing, so callers may pass a slot number
    // straight from the file.
    if (n < 1 || n > kConnectedFiles) return;
    const Connected& c = files_[static_cast<std::size_t>(n - 1)];
    if (c.first_block != 0) out_.item(0x0806, c.name);
  }

  // The block index is relative to the format in first_, so the same index and id mean another
  // text once another format is loaded.
  std::string text(int block_index, int id) const { return text_by_id(file_, first_, block_index, id); }

  // ---- File formats ----

  void convert_file_format() {
    const auto lists = name_lists(w16(first_, 506));
    struct Field {
      std::string name;
      std::uint8_t s0, s1, s2;
    };
    std::vector<Field> fields;
    for (const std::uint16_t list : lists) {
      if (list == 0) continue;
      const Block b = file_.block(list);
      for (int j = 1; j <= 40; ++j) {
        const std::string name = padded_name(b, 7 * static_cast<std::size_t>(j) - 3, 7);
        // Empty slots close up, so a field's place in the stream may differ from its old number.
        // References go by name and do not depend on it.
        if (name.empty()) continue;
        // The 4-byte settings follow the 40 names: slot 1 has its own at byte 288, slot 40 at byte
        // 444. Only the first three bytes are used.
        const std::size_t at = 284 + 4 * static_cast<std::size_t>(j);
        fields.push_back({name, b[at], b[at + 1], b[at + 2]});
      }
    }
    std::vector<std::uint8_t> h = format_head(1, 48);
    put16(h, 24, static_cast<int>(fields.size()));
    h[44] = 1000 & 0xFF;
    h[45] = 1000 >> 8;
    out_.item(0x0100, h);
    for (int n = 1; n <= kConnectedFiles; ++n) write_file_name(n);
    for (const Field& f : fields) {
      std::array<std::uint8_t, 10> e{};
      e[0] = static_cast<std::uint8_t>(f.s2 >> 4);
      e[1] = static_cast<std::uint8_t>(f.s2 & 15);
      put16(e, 2, f.s0);
      // With s0 = 10, s1 = 2 and a high half of 1 in s2, e[4] is 1 and e[5] is 2. An s1 not below
      // s0 still sets e[4] but leaves e[5] at 0, and a high half of 4 forces 1 and 0.
      e[4] = (f.s1 > 0 || e[0] == 4) ? 1 : 0;
      e[5] = (e[4] == 1 && f.s0 > f.s1 && e[0] != 4) ? f.s1 : 0;
      out_.item(0x0102, e);
      std::string texts;
      texts += static_cast<char>(f.name.size());
      texts += f.name;
      texts += '\0';
      out_.item(0x0807, texts);
    }
  }

  // ---- Windows ----

  struct FieldRecord {
    // Members are not in the order of the file, where the words a and b come before block and c.
    // The brace list that fills a record follows the order here, so the two must be changed
    // together.
    std::uint8_t f0 = 0, f1 = 0, block = 0, c = 0;
    std::uint16_t a = 0, b = 0, id = 0;
  };

  void convert_window(const std::string& name, int k) {
    const std::size_t d = 82 + 20 * static_cast<std::size_t>(k);
    const std::string index = text(first_[d], k * 256);
    auto text_t = [&](int t) {
      // An index too short for t gives block index 0. The cast to an unsigned byte keeps indexes
      // above 127 from turning negative.
      const int block_index = t - 1 < static_cast<int>(index.size()) ? static_cast<std::uint8_t>(index[static_cast<std::size_t>(t - 1)]) : 0;
      return text(block_index, k * 256 + t);
    };
    std::vector<FieldRecord> records;
    const int count = std::min<int>(first_[d + 1], kMaxFields);
    for (int t = 22; t <= 31 && static_cast<int>(records.size()) < count; ++t) {
      std::string place = text_t(t).substr(0, kFieldRecordsPerText * kFieldRecord);
      // A record text may be shorter than 120 bytes. Filling it up with zeros keeps every record
      // read inside the buffer.
      place.resize(kFieldRecordsPerText * kFieldRecord, '\0');
      const auto* p = reinterpret_cast<const std::uint8_t*>(place.data());
      for (int r = 0; r < kFieldRecordsPerText && static_cast<int>(records.size()) < count; ++r) {
        const std::span<const std::uint8_t> rec(p + kFieldRecord * static_cast<std::size_t>(r), kFieldRecord);
        records.push_back({rec[0], rec[1], rec[6], rec[7], w16(rec, 2), w16(rec, 4), w16(rec, 8)});
      }
    }
    std::vector<std::vector<TextRun>> lines;
    std::size_t text_objects = 0;
    // The lines are laid out before the head is written, because the head counts their text
    // objects along with the fields.
    for (int r = 0; r < kTextLines; ++r) {
      lines.push_back(text_runs(lay_out_line(text_t(r + 1), kWindowColumns)));
      text_objects += lines.back().size();
    }
    std::vector<std::uint8_t> h = format_head(2, 48);
    put16(h, 24, static_cast<int>(records.size() + text_objects));
    put16(h, 26, static_cast<int>(records.size()));
    put16(h, 28, 2);
    h[30] = 1;
    put16(h, 32, 2);
    put16(h, 34, 2);
    put16(h, 36, 79 * 8 + 2);
    put16(h, 38, 21 * 12 + 2);
    put16(h, 40, 0xFFFF);
    out_.item(0x0200, h);
    out_.item(0x0801, escape_brackets(name + "#" + std::to_string(k)));
    for (const FieldRecord& f : records) window_field(f);
    for (std::size_t r = 0; r < lines.size(); ++r) {
      for (const TextRun& run : lines[r]) {
        std::array<std::uint8_t, 22> o{};
        // Columns count from 1 and a character cell is 8 by 12 units: a run of four characters at
        // column 5 of the third line lies at 32, 24 and is 32 wide.
        put16(o, 0, (run.column - 1) * 8);
        put16(o, 2, static_cast<int>(r) * 12);
        put16(o, 4, static_cast<int>(run.text.size()) * 8);
        put16(o, 6, 0xFFFF);
        o[10] = 16;
        put16(o, 14, 12);
        out_.item(0x0202, o);
        out_.item(0x0804, escape_brackets(run.text));
      }
    }
  }

  void window_field(const FieldRecord& f) {
    auto bit = [](std::uint16_t w, int n) { return (w >> n) & 1; };
    std::array<std::uint8_t, 22> o{};
    // Word a packs the type in its top two bits, the column in bits 7 to 13 and the width in bits
    // 0 to 6. 0x4514 is type 1, column 10, width 20, giving position 80 and width 160. Types 0 and
    // 1 both become 0.
    const int type = f.a >> 14;
    o[11] = static_cast<std::uint8_t>(type > 0 ? type - 1 : 0);
    put16(o, 0, ((f.a >> 7) & 127) * 8);
    put16(o, 2, (f.b & 31) * 12);
    put16(o, 4, (f.a & 127) * 8);
    put16(o, 6, 0xFFFF);
    put16(o, 14, 12);
    o[8] = f.f0;
    o[9] = f.f1;
    // Bit 4 is always set. New bit 1 gathers three old bits, and bit 4 of c sets both new bit 1
    // and new bit 5. Old bits 10, 9 and 8 of b land in reverse order on 8, 9 and 10.
    int flags = bit(f.b, 11) | ((bit(f.b, 12) | bit(f.b, 13) | bit(f.c, 4)) << 1) | (1 << 4) | (bit(f.c, 4) << 5) |
                (bit(f.b, 5) << 6) | (bit(f.b, 6) << 7) | (bit(f.b, 10) << 8) | (bit(f.b, 9) << 9) | (bit(f.b, 8) << 10);
    put16(o, 16, flags);
    out_.item(0x0202, o);
    if (f.f1 != 0) write_field_name(f.f0, f.f1, f.c & 7);
    if (f.block == 0) return;
    const std::string t = text(f.block, f.id);
    // With bit 12 the whole text is the calculation. Otherwise it holds two length-prefixed
    // strings and only the second is one: with a first length of 3, the second length is at byte 4
    // and its characters start at byte 5.
    if (bit(f.b, 12)) {
      write_calculation(t, true);
    } else if (!t.empty()) {
      const std::size_t first = static_cast<std::uint8_t>(t[0]);
      // Guarantees that the second length byte exists and that the substr after it starts no
      // further than the end of the text.
      if (t.size() > first + 1) {
        const std::size_t second = static_cast<std::uint8_t>(t[first + 1]);
        const std::string s = t.substr(first + 2, std::min<std::size_t>(second, 79));
        write_calculation(s, true);
      }
    }
  }

  // ---- Search formats ----

  void convert_search_format() {
    const int count = std::min<int>(w16(first_, 396), kSearchLinesAtMost);
    std::vector<std::uint8_t> h = format_head(4, 26);
    put16(h, 24, count);
    out_.item(0x0400, h);
    for (int n = 1; n <= count; ++n) {
      // Six bytes a line, the first at byte 96: file, field, mode, block index of the text and its
      // id as a word.
      const std::size_t at = 90 + 6 * static_cast<std::size_t>(n);
      std::array<std::uint8_t, 8> line{};
      const std::uint8_t mode = first_[at + 2];
      line[2] = mode;
      out_.item(0x0402, line);
      if (first_[at + 1] != 0) write_field_name(first_[at], first_[at + 1], -1);
      const std::uint16_t id = w16(first_, at + 4);
      // Mode 0 has no text; mode 8 takes the text as one whole calculation, other modes as plain
      // text with brackets.
      if (mode != 0 && id > 0) write_calculation(text(first_[at + 3], id), mode == 8);
    }
  }

  // ---- Reports ----

  struct Entry {
    std::uint8_t column = 0, block = 0;
    std::uint16_t a = 0, b = 0;
  };
  // A report line taken apart: its field entries, the base of their text ids and its characters
  // laid out by column. A line without text stays empty and yields no objects.
  struct ReportLine {
    std::uint16_t base = 0;
    std::uint8_t second_block = 0;
    std::vector<Entry> entries;
    std::string laid;
  };

  // Line k is text k + 1, in the block named by byte 246 + k of the settings. It starts with an
  // entry count, the base word and 6 bytes per entry, then the characters: with two entries these
  // begin at byte 15. A count of 255 means that the entries are in text k + 301 of the block named
  // by the next byte, and the characters begin at byte 2.
  ReportLine load_line(const std::array<std::uint8_t, 488>& settings, int k) const {
    ReportLine line;
    const std::string t = text(settings[246 + static_cast<std::size_t>(k)], k + 1);
    if (t.empty()) return line;
    // Positions from the length byte: position p is t[p - 1].
    const int n = static_cast<std::uint8_t>(t[0]);
    std::string holder = t;
    std::size_t chars = 0;
    if (n == 255) {
      line.second_block = t.size() > 1 ? static_cast<std::uint8_t>(t[1]) : 0;
      holder = text(line.second_block, k + 301);
      chars = 2;
    } else {
      chars = 6 * static_cast<std::size_t>(n) + 3;
    }
    if (holder.size() >= 3) {
      line.base = static_cast<std::uint16_t>(static_cast<std::uint8_t>(holder[1]) | (static_cast<std::uint8_t>(holder[2]) << 8));
      const int count = static_cast<std::uint8_t>(holder[0]);
      for (int v = 0; v < count; ++v) {
        const std::size_t at = 3 + 6 * static_cast<std::size_t>(v);
        if (at + 6 > holder.size()) break;  // an entry count the text does not hold
        const auto* p = reinterpret_cast<const std::uint8_t*>(holder.data() + at);
        line.entries.push_back({p[0], p[1], static_cast<std::uint16_t>(p[2] | (p[3] << 8)),
                                static_cast<std::uint16_t>(p[4] | (p[5] << 8))});
      }
    }
    // The comparison keeps substr from being called with a start beyond the text.
    line.laid = chars < t.size() ? lay_out_line(std::string_view(t).substr(chars), kReportColumns) : std::string();
    return line;
  }

  void convert_report() {
    std::array<std::uint8_t, 488> settings{};
    // Without a continuation block the settings stay all zero.
    if (const std::uint16_t n = continuation_block(first_, 1); n != 0) {
      const Block b = file_.block(n);
      std::copy_n(b.begin(), settings.size(), settings.begin());
    }
    std::vector<std::uint8_t> h = format_head(3, 112);
    put16(h, 26, settings[2] * kColumnScale);
    put16(h, 28, settings[5] * kLineScale);
    put16(h, 30, settings[4] * kLineScale);
    put16(h, 32, settings[6] * kLineScale);
    put16(h, 36, w16(settings, 22));
    h[38] = settings[3] > 1 ? 1 : 0;
    h[39] = settings[3];
    put16(h, 40, settings[7] * kColumnScale);
    std::array<std::array<std::uint8_t, 6>, 9> sorts{};
    for (int i = 1; i <= 9; ++i) {
      const std::uint16_t s = w16(settings, 226 + 2 * static_cast<std::size_t>(i));
      auto& f = sorts[static_cast<std::size_t>(i - 1)];
      // The sort word holds the file in bits 0 to 3 and the field in bits 4 to 11; bits 14, 12 and
      // 13 go to bytes 2, 4 and 5. 0x4052 is field 5 of file 2 with byte 2 set. The same six bytes
      // go into the head and into an item of their own.
      f = {static_cast<std::uint8_t>(s & 15), static_cast<std::uint8_t>((s >> 4) & 255),
           static_cast<std::uint8_t>((s >> 14) & 1), 0, static_cast<std::uint8_t>((s >> 12) & 1),
           static_cast<std::uint8_t>((s >> 13) & 1)};
      std::copy(f.begin(), f.end(), h.begin() + 46 + 6 * (i - 1));
    }
    // The objects are built first, so that the head can count them.
    StreamBuilder body;
    // The write methods append to out_, so an empty builder takes its place while the objects are
    // built. If a read throws before the second swap, out_ is left half filled, and the next
    // convert replaces it.
    std::swap(body, out_);
    const int objects = report_objects(settings);
    std::swap(body, out_);
    put16(h, 24, objects);
    out_.item(0x0300, h);
    write_file_name(settings[1]);
    for (const auto& f : sorts) {
      out_.item(0x0303, f);
      if (f[1] != 0) write_field_name(f[0], f[1], -1);
    }
    append_items(body);
  }

  // Appends the items of another builder (without its end mark).
  void append_items(StreamBuilder& body) {
    const std::vector<std::uint8_t> bytes = body.finish();
    // Items start after the first 4 bytes. Each has a tag word, a length word and its bytes, so an
    // item of 22 bytes moves the position on by 26.
    std::size_t at = 4;
    while (at + 4 <= bytes.size()) {
      const std::uint16_t tag = static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
      const std::size_t length = static_cast<std::size_t>(bytes[at + 2] | (bytes[at + 3] << 8));
      if (tag == 1) break;
      out_.item(tag, std::span<const std::uint8_t>(bytes).subspan(at + 4, length));
      at += 4 + length;
    }
  }

  // Four fields share a word, 4 bits each, from byte 44 on. Field 6 is in the word at byte 46,
  // bits 4 to 7.
  int special_group(const std::array<std::uint8_t, 488>& settings, int field) const {
    const std::size_t f = static_cast<std::size_t>(field - 1);
    const std::uint16_t word = w16(settings, 44 + 2 * (f / 4));
    return (word >> (4 * (f % 4))) & 15;
  }

  static std::array<std::uint8_t, 22> marker(int row, int section) {
    std::array<std::uint8_t, 22> o{};
    put16(o, 2, row);
    put16(o, 4, 30000);
    put16(o, 6, 0xFFFF);
    o[10] = 32;
    o[11] = static_cast<std::uint8_t>(section);
    return o;
  }

  // Each section i has four bytes at 160 + 4i: two spacing values, its last line and its first
  // line. Sections come out as a marker followed by the objects of their lines, and the return
  // value counts every object written, markers included. It changes `settings`.
  int report_objects(std::array<std::uint8_t, 488>& settings) {
    auto first_line = [&](int i) -> std::uint8_t& { return settings[160 + 4 * static_cast<std::size_t>(i) + 3]; };
    for (int i = 3; i <= 11; ++i)
      if (first_line(i) == first_line(i + 1)) first_line(i) = 255;
    int objects = 0;
    int row = 0;
    // Rows are numbered in this order, with section 13 directly after section 1.
    static constexpr int kOrder[] = {1, 13, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (const int i : kOrder) {
      const std::size_t s = 160 + 4 * static_cast<std::size_t>(i);
      const int first = settings[s + 3];
      if (first >= kReportLines) continue;
      const int a = settings[s];
      const int b = settings[s + 1];
      int page_mode = 0, place_mode = 0, threshold = 0, value = 0;
      if (i > 1) {
        // The order of the tests matters, as b above 99 wins over any a. With a = 5 and b = 3 the
        // page mode is 2, the threshold 8 * 167 = 1336 and the value 501; with a = 0 and b = 3
        // only place mode 2 and the value 501 remain.
        if (b > 99) {
          place_mode = 4;
          value = a * kLineScale;
        } else if (a > 99) {
          page_mode = 1;
        } else if (a >= 1) {
          page_mode = 2;
          threshold = (a + b) * kLineScale;
          place_mode = 2;
          value = b * kLineScale;
        } else if (b > 0) {
          place_mode = 2;
          value = b * kLineScale;
        }
      }
      std::array<std::uint8_t, 22> m = marker(row, i);
      m[8] = static_cast<std::uint8_t>(page_mode + 16 * place_mode + (i == 2 ? 128 : 0));
      put16(m, 14, threshold);
      put16(m, 16, value);
      out_.item(0x0302, m);
      ++objects;
      // The marker takes a row of its own, and so does each line below it, even one without
      // objects, so that blank lines keep their height.
      ++row;
      const int last = std::min<int>(settings[s + 2], kReportLines - 1);
      for (int k = first; k <= last; ++k) {
        objects += report_line(settings, k, row);
        ++row;
      }
    }
    // The closing marker is written even when no section was, and the + 1 below counts it.
    out_.item(0x0302, marker(row, 14));
    return objects + 1;
  }

  int report_line(const std::array<std::uint8_t, 488>& settings, int k, int row) {
    const ReportLine line = load_line(settings, k);
    int objects = 0;
    for (std::size_t v = 0; v < line.entries.size(); ++v) {
      const Entry& e = line.entries[v];
      const int width = e.a & 127;
      // Bits 7 to 13 hold the field here, not the column as in a window record; the column is a
      // byte of its own.
      const int field = (e.a >> 7) & 127;
      const int type = e.a >> 14;
      // Skipped entries still advance v, which the text ids of the following entries depend on.
      if (width == 0 || type == 2) continue;
      auto bit = [&](int n) { return (e.b >> n) & 1; };
      std::array<std::uint8_t, 22> o{};
      put16(o, 0, e.column * kColumnScale);
      put16(o, 2, row);
      put16(o, 4, width * kColumnScale);
      put16(o, 6, 0xFFFF);
      const int justification = (e.b >> 10) & 3;
      // Old values 0 and 1 become 3, 2 becomes 1 and 3 becomes 2.
      o[11] = static_cast<std::uint8_t>(justification <= 1 ? 3 : justification - 1);
      put16(o, 14, 12);
      const int flags = bit(5) | (bit(4) << 1) | ((type != 0) << 2) | ((type == 3) << 3) | (bit(6) << 4) |
                        (bit(12) << 5) | (bit(15) << 7) | (bit(14) << 8) | (bit(13) << 9);
      put16(o, 16, flags);
      out_.item(0x0302, o);
      ++objects;
      const int file = e.b & 15;
      if (field > 0) write_field_name(file, field, file == 0 && field <= 60 ? special_group(settings, field) : -1);
      // Entry texts are numbered from the line's base: with base 400 the third entry has text 403.
      if (e.block != 0) write_calculation(text(e.block, line.base + static_cast<int>(v) + 1), type != 0);
    }
    for (const TextRun& run : text_runs(line.laid)) {
      std::array<std::uint8_t, 22> o{};
      put16(o, 0, (run.column - 1) * kColumnScale);
      put16(o, 2, row);
      // Half a column is added to the width: four characters give 450.
      put16(o, 4, static_cast<int>(run.text.size()) * kColumnScale + 50);
      put16(o, 6, 0xFFFF);
      o[10] = 16;
      o[11] = 3;
      put16(o, 14, 12);
      out_.item(0x0302, o);
      out_.item(0x0804, escape_brackets(run.text));
      ++objects;
    }
    return objects;
  }

  OldFile file_;
  // A copy, so the reader does not depend on the caller's ReaderHost staying alive.
  ReaderHost host_;
  std::vector<OldDirectoryEntry> directory_;
  int position_ = 0;
  std::vector<int> pending_;
  OldFormatEntry kept_;
  Block first_{};
  std::array<Connected, kConnectedFiles> files_{};
  StreamBuilder out_;
};

}  // namespace

std::unique_ptr<ApplicationReader> make_zelpa3_reader(std::span<const std::uint8_t> file, const ReaderHost& host) {
  return std::make_unique<Zelpa3Reader>(file, host);
}

}  // namespace z5::tools
