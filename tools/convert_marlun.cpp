// The reader of Marlun applications (convert_family.h): a scrambled header, windows of up to 12
// sub-windows on a character grid (each becomes a window of its own, NAME#k), menus whose lines
// are procedures, reports of object records, and a report font table that becomes the new
// application's "#RFONTS".
#include <algorithm>
#include <array>
#include <utility>

#include "core/support/texts.h"
#include "tools/convert_family.h"

namespace z5::tools {

namespace {

using namespace family;

// A header belongs to this reader if its first byte is 2 and the word at 348 is 23.
constexpr std::size_t kSignature = 348;
constexpr std::uint16_t kMarlunSignature = 23;
constexpr std::size_t kLockByte = 508;
constexpr std::uint8_t kLocked = 3;
// 32 bytes of the header with one bit for a format number; a set bit marks the format as
// protected.
constexpr std::size_t kBitmap = 256;
constexpr int kConnectedFiles = 12;
constexpr int kMaxFields = 120;
constexpr int kSubWindows = 12;
constexpr std::size_t kFieldRecord = 10;
// A place holds 12 field records of 10 bytes, so the ten texts 22 to 31 together reach the 120
// fields of kMaxFields.
constexpr std::size_t kFieldPlace = 120;
constexpr std::size_t kWindowColumns = 120;
constexpr int kLineBoxes = 40;
constexpr int kSearchLinesAtMost = 69;
constexpr int kMenuLines = 100;
constexpr std::size_t kLongestSource = 240;

HeaderUnscramble& unscramble() {
  // One function shared by the readers, set to the placeholder until set_marlun_unscramble
  // replaces it. It is given by reference so that it can be assigned through this call.
  static HeaderUnscramble u = placeholder_marlun_unscramble;
  return u;
}

// The commands whose plain text names formats, which are named in capitals.
bool names_formats(int command) {
  static constexpr int kCommands[] = {40,  68,  86,  123, 160, 161, 162, 163, 164, 180, 181, 184, 185,
                                      187, 194, 216, 240, 244, 245, 248, 249, 280, 281, 282, 283, 290};
  return std::find(std::begin(kCommands), std::end(kCommands), command) != std::end(kCommands);
}

struct Connected {
  std::uint16_t number = 0;
  // 0 when the place is free or no file format of that name is in the directory; the name lookups
  // test this before they read a block.
  std::uint16_t first_block = 0;
  std::string name;
};

// Listing uses directory_, position_, pending_ and kept_: one directory slot can give several
// windows, which next_format() hands out one call at a time. A conversion uses first_, files_ and
// out_, set up afresh by convert() before the method for the format's kind runs. start() comes
// before listing, since it fills the directory and the protection bits.
class MarlunReader final : public ApplicationReader {
 public:
  MarlunReader(std::span<const std::uint8_t> file, const ReaderHost& host) : file_(file), host_(host) {}

  int recognise() override {
    const Block h = header();
    if (h[0] != 2 || w16(h, kSignature) != kMarlunSignature) return kReaderNotThisKind;
    return h[kLockByte] == kLocked ? kReaderLocked : kReaderOk;
  }

  int start(OldAccessBlock& access) override {
    try {
      const Block h = header();
      // Places the header has nothing for stay zero.
      access.fill(0);
      for (int n = 0; n <= 8; ++n) {
        // Nine passwords of 7 bytes from byte 4 on go into 16-byte slots that begin with a length
        // byte.
        const std::string password = padded_name(h, 4 + 7 * static_cast<std::size_t>(n), 7);
        const std::size_t at = kOldPasswords + 16 * static_cast<std::size_t>(n);
        access[at] = static_cast<std::uint8_t>(password.size());
        std::copy(password.begin(), password.end(), access.begin() + static_cast<std::ptrdiff_t>(at + 1));
      }
      // The words of users 1 to 7 lie 16 bytes apart, from 96 to 192, and go to the first seven
      // places. The header supplies no eighth, so the next line fills that place with a fixed
      // value.
      for (int u = 1; u <= 7; ++u) put16(access, kOldAccessWords + 2 * static_cast<std::size_t>(u - 1), w16(h, 80 + 16 * static_cast<std::size_t>(u)));
      put16(access, kOldAccessWords + 14, kEveryRightDenied);
      std::copy_n(h.begin() + kBitmap, bitmap_.size(), bitmap_.begin());
      directory_ = read_old_directory(file_);
      // Both must be reset, or a second start() would go on in the middle of the earlier listing.
      position_ = 0;
      pending_.clear();
      return kReaderOk;
    } catch (const OldFileDamaged&) {
      return kReaderDamaged;
    }
  }

  int next_format(OldFormatEntry& entry) override {
    try {
      // A slot is read when nothing is waiting from the one before. A window puts the numbers of
      // its sub-windows into pending_; other formats put a single 0, which means the name stays as
      // it is.
      while (pending_.empty()) {
        if (position_ >= kDirectorySlots) return kReaderNoMore;
        const OldDirectoryEntry& e = directory_[static_cast<std::size_t>(position_++)];
        if (e.name.empty()) continue;
        if (e.kind == kOldReportFonts) {
          // The font table is not listed as a format: its 480 bytes go to the host in passing, if
          // the host takes them. They therefore arrive while the formats are being listed, not
          // during a conversion.
          if (host_.copy_report_fonts && e.first_block != 0) {
            const Block f = file_.block(e.first_block);
            host_.copy_report_fonts(std::span<const std::uint8_t>(f.data(), 480));
          }
          continue;
        }
        const int kind = kind_word(e.kind);
        if (kind == 0) continue;
        // Format number 19 is bit 3 of byte 2.
        const bool locked = (bitmap_[static_cast<std::size_t>(e.number / 8)] >> (e.number % 8)) & 1;
        // Kept between calls, because the sub-windows of one window share its kind, protection and
        // name.
        kept_ = {static_cast<std::uint16_t>(kind), locked, e.name, {}};
        if (e.kind == kOldWindow) {
          // The byte tested is the one convert_window reads as the number of fields (103 for
          // sub-window 1), so a sub-window without fields is not listed.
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
      // Sub-window 3 of MAIN is listed as MAIN#3; convert() takes the name apart again.
      if (j > 0) entry.name = (entry.name + "#" + std::to_string(j)).substr(0, 15);
      return kReaderOk;
    } catch (const OldFileDamaged&) {
      return kReaderDamaged;
    }
  }

  // Finds the directory entry behind a listed name and writes its items into a new builder.
  // `stream` is assigned at the end, so a damaged format leaves it unchanged.
  int convert(const std::string& name, std::vector<std::uint8_t>& stream) override {
    try {
      // Lets a conversion work before start() has read the directory.
      if (directory_.empty()) directory_ = read_old_directory(file_);
      int sub = 0;
      const OldDirectoryEntry* found = nullptr;
      for (const OldDirectoryEntry& e : directory_) {
        // The given name must begin with the entry's name. For a window the rest has to give a
        // sub-window number other than 0; other formats must match in full.
        if (e.name.empty() || kind_word(e.kind) == 0 || name.compare(0, e.name.size(), e.name) != 0) continue;
        if (e.kind != kOldWindow) {
          if (name == e.name) found = &e;
        } else if ((sub = sub_window_number(std::string_view(name).substr(e.name.size()))) != 0) {
          found = &e;
        }
        if (found != nullptr) break;
      }
      if (found == nullptr) return kReaderNotThisKind;
      // build_file_table takes the names of the connected files from this block, so it must be
      // read first.
      first_ = file_.block(found->first_block);
      build_file_table();
      out_ = StreamBuilder{};
      switch (found->kind) {
        case kOldFileFormat: convert_file_format(); break;
        case kOldWindow: convert_window(sub); break;
        case kOldReport: convert_report(); break;
        case kOldSearch: convert_search_format(); break;
        case kOldMenu: convert_menu(); break;
        default: break;
      }
      stream = out_.finish();
      return kReaderOk;
    } catch (const OldFileDamaged&) {
      return kReaderDamaged;
    }
  }

 private:
  // Works on a copy of the header. A first byte of 0 means the block is used as it is; otherwise
  // it is unscrambled before its fields are read.
  Block header() const {
    Block h = file_.header();
    if (h[0] != 0) unscramble()(h);
    return h;
  }

  // Translates the stored kind into the kind word of the listing. 0 stands for kinds that are not
  // offered as formats, and both next_format() and convert() pass over those.
  static int kind_word(std::uint8_t kind) {
    switch (kind) {
      case kOldFileFormat: return 1;
      case kOldWindow: return 2;
      case kOldReport: return 3;
      case kOldSearch: return 4;
      case kOldMenu: return 5;
      default: return 0;
    }
  }

  // The format's first block names up to 12 connected files in 7-byte places from byte 4. Each
  // name is looked up among the file formats of the directory, so that field references can later
  // go from a file number straight to a block.
  void build_file_table() {
    for (int n = 1; n <= kConnectedFiles; ++n) {
      Connected& c = files_[static_cast<std::size_t>(n - 1)];
      // Cleared first, since the table still holds the files of the format converted before.
      c = Connected{};
      const std::string wanted = padded_name(first_, 4 + 7 * static_cast<std::size_t>(n - 1), 7);
      if (wanted.empty()) continue;
      for (const OldDirectoryEntry& e : directory_)
        if (e.kind == kOldFileFormat && e.name == wanted) c = {static_cast<std::uint16_t>(e.number), e.first_block, e.name};
    }
  }

  std::string field_name(int n, int m) const {
    if (m == 0) return {};
    if (n == 0) return host_.field_name(100, m);
    if (n >= 16) return host_.field_name(n + 85, m);
    if (n > kConnectedFiles || m < 1 || m > kMaxFields) return "#???";
    const Connected& c = files_[static_cast<std::size_t>(n - 1)];
    if (c.first_block == 0) return "#???";
    const Block g = file_.block(c.first_block);
    // The word at 336 is the file's number of fields; a field beyond it has an empty name.
    if (w16(g, 336) < m) return {};
    const std::vector<std::uint8_t> data = concatenated_data(file_, g, 4);
    // Field records have 8 bytes with the text offset in the last two, so field m has its offset
    // at 8m - 2: for field 3 that is 22.
    const std::size_t offset = w16(data, 8 * static_cast<std::size_t>(m) - 2);
    if (offset == 0) return {};
    const std::size_t length = b8(data, offset);
    // The length byte may promise more than the data holds, and the string below is built from a
    // bare pointer.
    if (offset + 1 + length > data.size()) throw OldFileDamaged{};
    return std::string(reinterpret_cast<const char*>(data.data() + offset + 1), std::min<std::size_t>(length, 15));
  }

  FieldNamer namer() const {
    // The function given back holds this reader's address, so it must not outlive the reader. It
    // looks names up in files_ as filled for the current format.
    return [this](int file, int field) { return field_name(file, field); };
  }

  void write_field_name(int file, int field) { out_.item(0x0800, field_name(file, field)); }
  void write_calculation(std::string_view text, bool whole) {
    out_.item(whole ? 0x0802 : 0x0801, calculation_to_text(text.substr(0, 255), whole, namer(), host_.decimal));
  }
  void write_file_name(int n) {
    // A number outside 1 to 12, or a file that was not found, writes no item at all.
    if (n < 1 || n > kConnectedFiles) return;
    const Connected& c = files_[static_cast<std::size_t>(n - 1)];
    if (c.first_block != 0) out_.item(0x0806, c.name);
  }
  std::string text(int block_index, int id) const { return text_by_id(file_, first_, block_index, id); }

  // ---- File formats ----

  void convert_file_format() {
    std::vector<std::uint8_t> h = format_head(1, 48);
    // The word 23 at 334 marks a block with field data. Without it the head goes out alone, with
    // no fields or connected files.
    const bool has_fields = w16(first_, 334) == 23;
    int count = 0;
    if (has_fields) {
      count = std::min<int>(w16(first_, 336), 255);
      put16(h, 24, count);
      put16(h, 26, w16(first_, 340));
      std::copy_n(first_.begin() + 288, 4, h.begin() + 44);
    }
    out_.item(0x0100, h);
    if (!has_fields) return;
    for (int n = 1; n <= kConnectedFiles; ++n) write_file_name(n);
    const std::vector<std::uint8_t> data = concatenated_data(file_, first_, 4);
    for (int m = 1; m <= count; ++m) {
      // A record is six bytes that pass unchanged into the field item and the offset of its texts.
      const std::size_t r = 8 * static_cast<std::size_t>(m - 1);
      if (r + 8 > data.size()) throw OldFileDamaged{};
      std::array<std::uint8_t, 10> e{};
      // The item's last four bytes stay zero: the texts follow as an item of their own and need no
      // offset.
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(r), 6, e.begin());
      out_.item(0x0102, e);
      const std::size_t offset = w16(data, r + 6);
      if (offset == 0) continue;
      // The name and the description, as the stream carries a field's texts.
      const std::size_t name = b8(data, offset);
      // The description's length byte stands right behind the name.
      const std::size_t description = b8(data, offset + 1 + name);
      if (offset + 2 + name + description > data.size()) throw OldFileDamaged{};
      out_.item(0x0807, std::span<const std::uint8_t>(data).subspan(offset, 2 + name + description));
    }
  }

  // ---- Procedures ----

  void procedure_head(std::uint16_t options, const std::string* name) {
    std::array<std::uint8_t, 4> h{};
    put16(h, 0, options);
    out_.item(0x0502, h);
    // A null name writes no name item, while an empty one still writes an empty calculation.
    if (name != nullptr) write_calculation(*name, false);
  }

  // Stands in for a procedure number by making a procedure of one line: command 40 with the target
  // format's name and the number. With target MENU and number 3 its text is "MENU/3". A number
  // below 1 or an empty target writes nothing.
  void procedure_call(int p) {
    if (p < 1) return;
    const std::string target = [&] {
      // The target's name has its length at byte 346 of the format's first block; at most 9
      // characters are taken.
      const std::size_t length = std::min<std::size_t>(first_[346], 9);
      return std::string(reinterpret_cast<const char*>(first_.data() + 347), length);
    }();
    if (target.empty()) return;
    procedure_head(0, nullptr);
    command_line(40, 0, 0, (target + "/" + std::to_string(p)).substr(0, 80));
  }

  // Writes a line and then its names and text as items. The form decides how the text is read: 1
  // is a whole calculation, 2 a field reference, 3 a list of fields, and 0 a text with
  // calculations in brackets.
  void command_line(int command, int form, int parameter, const std::string& text) {
    std::array<std::uint8_t, 7> line{};
    // The command fills the low nine bits and the form the two above them: command 40 with form 3
    // gives 1576.
    put16(line, 0, (command & 0x1FF) | (form << 9));
    put16(line, 2, parameter);
    if (form == 2) {
      // With form 2 the line itself carries the length 2 and the two reference bytes; a text that
      // is too short gives zeros for them.
      line[4] = 2;
      line[5] = text.size() > 0 ? static_cast<std::uint8_t>(text[0]) : 0;
      line[6] = text.size() > 1 ? static_cast<std::uint8_t>(text[1]) : 0;
    }
    out_.item(0x0504, std::span<const std::uint8_t>(line).first(form == 2 ? 7 : 4));
    // In these files the low byte is the file and the high byte the field: 0x0502 is field 5 of
    // file 2. Values with the top bit set count as negative and name no field.
    if (static_cast<std::int16_t>(parameter) > 0) write_field_name(parameter & 255, parameter >> 8);
    if (text.empty()) return;
    switch (form) {
      case 1: write_calculation(text, true); break;
      case 2: {
        const int reference = line[5] | (line[6] << 8);
        if (reference > 0) write_field_name(reference & 255, reference >> 8);
        break;
      }
      case 3: out_.item(0x0803, field_list(text)); break;
      default: {
        std::string source = calculation_to_text(text, false, namer(), host_.decimal);
        const int number = command & 0x1FF;
        // Comes after the calculation has been turned into source, so field names inside brackets
        // are put into capitals too.
        if (names_formats(number)) support::string_upper(source);
        // For these three commands the first slash becomes "#", the form under which next_format()
        // lists sub-windows: MAIN/2 turns into MAIN#2.
        if (number == 184 || number == 185 || number == 249) {
          if (const std::size_t slash = source.find('/'); slash != std::string::npos) source[slash] = '#';
        }
        out_.item(0x0801, source);
      }
    }
  }

  std::string field_list(const std::string& text) const {
    std::vector<std::string> entries;
    std::string entry;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // A comma can be part of an entry: right behind the byte 0xE4, or as the second reference
      // byte after "+". Splitting there would tear the reference apart.
      const bool belongs = text[i] == ',' && ((!entry.empty() && static_cast<std::uint8_t>(entry.back()) == 0xE4) ||
                                              (entry.size() >= 2 && entry[entry.size() - 2] == '+'));
      if (text[i] == ',' && !belongs) {
        entries.push_back(entry);
        entry.clear();
      } else {
        entry += text[i];
      }
    }
    entries.push_back(entry);
    std::string out;
    for (std::string e : entries) {
      if (e.empty()) continue;
      // An entry is cut to 7 bytes before it is looked at; a reference needs just the first three.
      e = e.substr(0, 7);
      if (e[0] == '+' && e.size() >= 3)
        e = field_name(static_cast<std::uint8_t>(e[1]) & 0x7F, static_cast<std::uint8_t>(e[2]) & 0x7F);
      // An entry that would take the list beyond 240 characters is left out whole, and later ones
      // are still tried. At 235 characters an entry of 6 is dropped, while one of 4 still fits
      // with its comma.
      const std::size_t needed = out.size() + (out.empty() ? 0 : 1) + e.size();
      if (needed > kLongestSource) continue;
      if (!out.empty()) out += ',';
      out += e;
    }
    return out;
  }

  // ---- Windows ----

  void convert_window(int k) {
    // The sub-window's description has 20 bytes, at 102 for the first and at 322 for the twelfth.
    const std::size_t d = 82 + 20 * static_cast<std::size_t>(k);
    std::vector<std::uint8_t> h = format_head(2, 48);
    put16(h, 40, 0xFFFF);
    // Without the mark 23 the sub-window holds nothing to convert, and an empty window is written.
    if (first_[d + 3] != 23) {
      out_.item(0x0200, h);
      return;
    }
    // This first text is an index: its byte t - 1 tells through which block text t is found. Texts
    // are numbered 256k + t, so text 22 of sub-window 2 has the number 534.
    const std::string index = text(first_[d], k * 256);
    auto text_t = [&](int t) {
      const int block_index = t - 1 < static_cast<int>(index.size()) ? static_cast<std::uint8_t>(index[static_cast<std::size_t>(t - 1)]) : 0;
      return text(block_index, k * 256 + t);
    };
    struct FieldRecord {
      std::array<std::uint8_t, 10> bytes{};
      std::uint16_t a() const { return static_cast<std::uint16_t>(bytes[2] | (bytes[3] << 8)); }
      std::uint16_t b() const { return static_cast<std::uint16_t>(bytes[4] | (bytes[5] << 8)); }
    };
    std::vector<FieldRecord> records;
    const int count = std::min<int>(first_[d + 1], kMaxFields);
    // Texts 22 to 31 hold the field records, 12 in each, until the count from the description is
    // reached.
    for (int t = 22; t <= 31 && static_cast<int>(records.size()) < count; ++t) {
      // Each text fills a place of 120 bytes, never more.
      std::string place = text_t(t).substr(0, kFieldPlace);
      // Filled up with zeros, so that a short text gives empty records and the fields of the next
      // text keep their numbers.
      place.resize(kFieldPlace, '\0');
      for (std::size_t r = 0; r < kFieldPlace / kFieldRecord && static_cast<int>(records.size()) < count; ++r) {
        FieldRecord f;
        std::copy_n(place.begin() + static_cast<std::ptrdiff_t>(r * kFieldRecord), kFieldRecord, f.bytes.begin());
        records.push_back(f);
      }
    }
    // Forty boxes of six bytes. The filling makes each of the forty readable, and a zero first
    // byte marks an unused one.
    std::string boxes = text_t(32).substr(0, 240);
    boxes.resize(240, '\0');
    const std::string heights = text_t(35).substr(0, 120);

    std::vector<std::vector<TextRun>> lines;
    std::size_t text_objects = 0;
    for (int r = 0; r < 30; ++r) {
      // The window's 30 rows come from two ranges of texts: rows 0 to 20 from texts 1 to 21, rows
      // 21 to 29 from texts 42 to 50. A row may break into several runs, and each becomes an
      // object.
      lines.push_back(text_runs(lay_out_line(text_t(r <= 20 ? r + 1 : r + 21), kWindowColumns)));
      text_objects += lines.back().size();
    }
    int box_count = 0;
    for (int n = 0; n < kLineBoxes; ++n) box_count += boxes[6 * static_cast<std::size_t>(n)] != 0;
    // Both counts go out in the head before any object, so rows and boxes have to be counted
    // first. The sum must agree with the objects written below: one for a field, one for a run of
    // text and one for a used box.
    put16(h, 24, static_cast<int>(records.size() + text_objects) + box_count);
    put16(h, 26, static_cast<int>(records.size()));
    int left = w16(first_, d + 12), top = w16(first_, d + 14), right = w16(first_, d + 16), bottom = w16(first_, d + 18);
    const int frame = w16(first_, d + 10);
    // The frame takes up part of the stored rectangle, differently for the styles 0, 1 and 2: with
    // frame 0, right 322 and bottom 110 become 320 and 100. Other frames leave it alone.
    if (frame == 0) {
      right -= 2;
      bottom -= 10;
    } else if (frame == 1) {
      right -= 10;
      bottom -= 10;
    } else if (frame == 2) {
      right -= 2;
      bottom -= 2;
    }
    // Multiplies by 12 and halves three times, dropping the fraction at each step: 10 gives 15,
    // and 11 gives 132, 66, 33 and then 16.
    auto rows = [](int v) {
      int x = static_cast<std::int16_t>(v * 12);
      for (int i = 0; i < 3; ++i) x /= 2;
      return x;
    };
    put16(h, 32, left);
    put16(h, 34, rows(top));
    put16(h, 36, right);
    put16(h, 38, rows(bottom));
    put16(h, 28, frame);
    h[30] = w16(first_, 100) != 0 ? 1 : 0;
    out_.item(0x0200, h);
    out_.item(0x0801, calculation_to_text(text_t(34), false, namer(), host_.decimal));
    // The window's procedure comes after its text and before its objects, the order the Macintosh
    // reader writes too.
    procedure_call(w16(first_, d + 8));

    // Fields come first, in stored order, because the head's second count speaks of the objects at
    // the front. A field without a height byte gets 0, which window_field raises to one line.
    for (std::size_t n = 0; n < records.size(); ++n) window_field(records[n].bytes, n < heights.size() ? static_cast<std::uint8_t>(heights[n]) : 0);
    for (std::size_t r = 0; r < lines.size(); ++r) {
      for (const TextRun& run : lines[r]) {
        std::array<std::uint8_t, 22> o{};
        // A character cell is 8 wide and 12 high, columns counted from 1 and rows from 0: column 5
        // in row 2 lies at 32, 24.
        put16(o, 0, (run.column - 1) * 8);
        put16(o, 2, static_cast<int>(r) * 12);
        put16(o, 4, static_cast<int>(run.text.size()) * 8);
        put16(o, 6, 0xFFFF);
        o[10] = 16;
        put16(o, 14, 12);
        out_.item(0x0202, o);
        // A "[" typed in the window is plain text here; unescaped it would open a calculation.
        out_.item(0x0804, escape_brackets(run.text));
      }
    }
    for (int n = 0; n < kLineBoxes; ++n) {
      // A box is its style, left and right column, top and bottom row and one more byte that is
      // passed on. Its columns count from 0, unlike those of the text runs.
      const auto* r = reinterpret_cast<const std::uint8_t*>(boxes.data() + 6 * n);
      if (r[0] == 0) continue;
      std::array<std::uint8_t, 22> o{};
      int x = r[1] * 8, y = r[3] * 12, width = (r[2] - r[1] + 1) * 8, height = (r[4] - r[3] + 1) * 12;
      // A box one column wide becomes a vertical line through the middle of the cells, one a
      // single row high a horizontal line. Others run from the middle of the first cell to the
      // middle of the last: columns 2 to 5 and rows 1 to 3 give 20, 18 with a size of 24 by 24.
      if (r[1] == r[2]) {
        width = 1;
        x += 4;
      } else if (r[3] == r[4]) {
        height = 1;
        y += 6;
      } else {
        x += 4;
        y += 6;
        width -= 8;
        height -= 12;
      }
      put16(o, 0, x);
      put16(o, 2, y);
      put16(o, 4, width);
      put16(o, 6, height);
      o[10] = 17;
      o[11] = static_cast<std::uint8_t>(r[0] + 1);
      o[12] = r[5];
      out_.item(0x0202, o);
    }
  }

  // Unpacks a 10-byte field record. The first word holds the width in its low 7 bits, the column
  // in the next 7 and a type in the top two; the second word holds the row in its low 5 bits and a
  // set of options.
  void window_field(const std::array<std::uint8_t, 10>& rec, std::uint8_t lines) {
    const std::uint16_t a = static_cast<std::uint16_t>(rec[2] | (rec[3] << 8));
    const std::uint16_t b = static_cast<std::uint16_t>(rec[4] | (rec[5] << 8));
    const std::uint8_t c = rec[7];
    auto bit = [](int w, int n) { return (w >> n) & 1; };
    const int type = a >> 14;
    static constexpr int kKinds[] = {1, 2, 3, 5};
    // Bit 5 of the eighth byte chooses between a plain field, kind 0, and the four kinds of the
    // table. The type is two bits, so it cannot reach outside the table.
    const int kind = bit(c, 5) ? kKinds[type] : 0;
    std::array<std::uint8_t, 22> o{};
    o[10] = static_cast<std::uint8_t>(kind);
    o[11] = static_cast<std::uint8_t>(kind == 0 && type > 0 ? type - 1 : 0);
    const bool boxed = kind == 0 && bit(b, 15);
    // A boxed field moves one cell to the right and loses 10 of its width to make room for the
    // box: column 5 and width 20 give 48 and 150 in place of 40 and 160.
    put16(o, 0, ((a >> 7) & 127) * 8 + (boxed ? 8 : 0));
    put16(o, 2, (b & 31) * 12);
    put16(o, 4, (a & 127) * 8 - (boxed ? 10 : 0) - (kind == 3 ? 8 : 0));
    // A negative height counts lines of text: three lines are stored as -3.
    put16(o, 6, kind == 0 || kind == 5 ? -std::max<int>(lines, 1) : -1);
    // What the two reference bytes mean depends on the kind: file and field up to kind 2, a number
    // for kind 3, and for kind 5 a value from 1 to 8 out of three bits of the second word.
    if (kind <= 2) {
      o[8] = rec[0];
      o[9] = rec[1];
    } else if (kind == 3) {
      // Numbers from 100 up are passed on counted from 1, so 102 becomes 3. Those from 1 to 99 are
      // procedure numbers, which the last line of this method turns into a call.
      o[8] = static_cast<std::uint8_t>(rec[0] >= 100 ? rec[0] - 99 : 0);
    } else {
      o[8] = static_cast<std::uint8_t>(((b >> 5) & 7) + 1);
    }
    o[12] = c & 7;
    put16(o, 14, 12);
    // The options move to other bit places. Bit 12 of the second word becomes 0x10, the flag for a
    // whole calculation, and the same bit chooses how the text below is written.
    const int flags = bit(b, 11) | (bit(b, 13) << 1) | (bit(b, 15) << 2) | (bit(b, 12) << 4) | (bit(c, 4) << 5) |
                      (bit(b, 5) << 6) | (bit(b, 6) << 7) | (bit(b, 10) << 8) | (bit(b, 9) << 9) | (bit(b, 8) << 10) |
                      (bit(c, 6) << 11) | (bit(c, 7) << 12) | (bit(b, 14) << 13);
    put16(o, 16, flags);
    out_.item(0x0202, o);
    if (kind <= 2 && o[9] > 0) write_field_name(o[8], o[9]);
    if (rec[6] != 0) write_calculation(text(rec[6], rec[8] | (rec[9] << 8)), bit(b, 12));
    if (kind == 3 && rec[0] >= 1 && rec[0] <= 99) procedure_call(rec[0]);
  }

  // ---- Reports ----

  void convert_report() {
    // Stays zero if the report has no continuation block 1; the count of objects is then 0 as well
    // and none is written.
    std::array<std::uint8_t, 78> s{};
    if (const std::uint16_t n = continuation_block(first_, 1); n != 0) {
      const Block b = file_.block(n);
      std::copy_n(b.begin(), s.size(), s.begin());
    }
    std::vector<std::uint8_t> h = format_head(3, 112);
    // Pairs of places, from the stored settings to the new head; the four single bytes and the
    // sort fields are copied separately below.
    static constexpr std::pair<int, int> kWords[] = {{0, 24}, {4, 26}, {6, 28}, {8, 30}, {10, 32}, {14, 36}, {18, 40}, {22, 44}};
    for (const auto& [from, to] : kWords) put16(h, static_cast<std::size_t>(to), w16(s, static_cast<std::size_t>(from)));
    h[38] = s[16];
    h[39] = s[17];
    h[42] = s[20];
    h[43] = s[21];
    std::copy_n(s.begin() + 24, 54, h.begin() + 46);
    out_.item(0x0300, h);
    write_file_name(s[22]);
    for (int i = 0; i < 9; ++i) {
      const auto* f = s.data() + 24 + 6 * i;
      if (f[1] == 0) continue;
      out_.item(0x0303, std::span<const std::uint8_t>(f, 6));
      write_field_name(f[0], f[1]);
    }
    const std::vector<std::uint8_t> data = concatenated_data(file_, first_, 2);
    const std::size_t count = w16(s, 0);
    // The texts begin behind the last 16-byte record, and a record's text offset counts from
    // there. With 5 records offset 10 means a length word at 90 and characters from 92.
    const std::size_t texts = 16 * count;
    // Checked once for the whole table, as the loop reads the records through a bare pointer.
    if (texts > data.size()) throw OldFileDamaged{};
    auto text_at = [&](std::size_t offset) {
      const std::size_t at = texts + offset;
      const std::size_t length = w16(data, at);
      if (at + 2 + length > data.size()) throw OldFileDamaged{};
      return std::string(reinterpret_cast<const char*>(data.data() + at + 2), length);
    };
    for (std::size_t n = 0; n < count; ++n) {
      const auto* r = data.data() + 16 * n;
      std::array<std::uint8_t, 22> o{};
      const int width = r[2] | (r[3] << 8);
      put16(o, 0, r[0] | (r[1] << 8));
      put16(o, 2, r[4]);
      put16(o, 4, static_cast<std::uint16_t>(100 * width));
      // Heights are counted in lines and stored as negative numbers, as in windows; the line
      // shapes below replace this with a plain height.
      put16(o, 6, -r[5]);
      const int value = r[10] | (r[11] << 8);
      const int flags = r[12] | (r[13] << 8);
      const std::size_t offset = r[14] | (r[15] << 8);
      switch (r[8]) {
        case 0:
          o[10] = 16;
          o[11] = r[9] & 15;
          put16(o, 14, value);
          // For this style the width is reckoned anew, in whole tens times 12: a stored width of
          // 85 gives 96.
          if (r[5] == 0xFF && o[11] == 3) put16(o, 4, (width / 10) * 12);
          out_.item(0x0302, o);
          if (offset > 0) out_.item(0x0804, text_object(text_at(offset)));
          break;
        case 1:
          o[10] = 0;
          put16(o, 14, value);
          // The top four flag bits move into the high half of the style byte, and the flags keep
          // the lower twelve: 0x3004 adds 0x30 to the style and leaves 0x0004, the mark of a whole
          // calculation.
          o[11] = static_cast<std::uint8_t>((r[9] & 15) | ((flags >> 12) << 4));
          put16(o, 16, flags & 0x0FFF);
          o[8] = r[6];
          o[9] = r[7];
          out_.item(0x0302, o);
          if (r[7] != 0) write_field_name(r[6], r[7]);
          if (offset > 0) write_calculation(text_at(offset).substr(0, 240), (flags >> 2) & 1);
          break;
        case 2:
          o[10] = 32;
          // This kind does not use its stored place and width: it starts at 0 with a fixed width
          // and a height of one line.
          put16(o, 0, 0);
          put16(o, 4, 30000);
          put16(o, 6, 0xFFFF);
          o[11] = r[9];
          o[8] = r[6];
          put16(o, 14, value);
          put16(o, 16, flags);
          out_.item(0x0302, o);
          break;
        case 3:
          o[10] = 17;
          o[11] = static_cast<std::uint8_t>(r[9] + 1);
          // Three shapes share this record: a narrow one becomes a vertical line of width 1, a
          // height of 255 a horizontal line of height 1, and the rest a box. A box of 3 lines is
          // 12 * 3 - 11 = 25 high.
          if (width <= 100) {
            put16(o, 0, (r[0] | (r[1] << 8)) + 4);
            put16(o, 4, 1);
          } else if (r[5] == 0xFF) {
            o[13] = 6;
            put16(o, 6, 1);
          } else {
            put16(o, 0, (r[0] | (r[1] << 8)) + 4);
            o[13] = 6;
            put16(o, 6, 12 * r[5] - 11);
            put16(o, 4, static_cast<std::uint16_t>(100 * width - 7));
          }
          out_.item(0x0302, o);
          break;
        default: break;
      }
    }
  }

  // A report text: 0x1F opens a calculation up to "]", 0x1F "[" stands for a literal "[".
  std::string text_object(const std::string& t) const {
    std::string out;
    std::size_t i = 0;
    while (i < t.size() && out.size() < 5000) {
      const std::size_t mark = t.find('\x1F', i);
      out += t.substr(i, mark == std::string::npos ? std::string::npos : mark - i);
      if (mark == std::string::npos) break;
      i = mark + 1;
      if (i < t.size() && t[i] == '[') {
        out += "[[";
        ++i;
        continue;
      }
      std::size_t close = t.find(']', i);
      // A calculation without "]" runs to the end of the text.
      if (close == std::string::npos) close = t.size();
      // At most 240 bytes are converted, but the walk goes on behind the bracket, so the surplus
      // of a longer calculation is left out and not shown as text.
      const std::size_t length = std::min<std::size_t>(close - i, 240);
      out += '[' + calculation_to_text(std::string_view(t).substr(i, length), true, namer(), host_.decimal) + ']';
      i = close + 1;
    }
    return out.substr(0, 5000);
  }

  // ---- Search formats ----

  void convert_search_format() {
    const int count = std::min<int>(w16(first_, 396), kSearchLinesAtMost);
    std::vector<std::uint8_t> h = format_head(4, 26);
    put16(h, 24, count);
    out_.item(0x0400, h);
    for (int n = 1; n <= count; ++n) {
      const std::size_t at = 90 + 6 * static_cast<std::size_t>(n);
      // The line item carries the mode alone. The field and the value follow as items of their
      // own, so their places in it stay zero.
      std::array<std::uint8_t, 8> line{};
      const std::uint8_t mode = first_[at + 2];
      line[2] = mode;
      out_.item(0x0402, line);
      if (first_[at + 1] != 0) write_field_name(first_[at], first_[at + 1]);
      const std::uint16_t id = w16(first_, at + 4);
      // Mode 0 has no value. With mode 8 the value is a whole calculation; otherwise it is a text
      // with calculations in brackets.
      if (mode != 0 && id > 0) write_calculation(text(first_[at + 3], id), mode == 8);
    }
  }

  // ---- Menus ----

  void convert_menu() {
    out_.item(0x0500, format_head(5, 32));
    const std::vector<std::uint8_t> data = concatenated_data(file_, first_, 1);
    // Empty lines behind the last used one are dropped, but those in between are written as empty
    // procedures: calls name a line by its number, so the numbering must hold.
    int last = 0;
    for (int i = 0; i < kMenuLines; ++i)
      if (w16(data, 98 + 2 * static_cast<std::size_t>(i)) != 0) last = i;
    for (int i = 0; i <= last; ++i) {
      const std::size_t at = w16(data, 98 + 2 * static_cast<std::size_t>(i));
      if (at == 0) {
        procedure_head(0, nullptr);
        continue;
      }
      // A line's record has a name of up to 40 characters behind its length byte, the options at
      // 42, the size of the commands at 44 and the commands from 46.
      const std::size_t length = std::min<std::size_t>(b8(data, at), 40);
      if (at + 46 > data.size()) throw OldFileDamaged{};
      const std::string name(reinterpret_cast<const char*>(data.data() + at + 1), length);
      const std::uint16_t options = w16(data, at + 42);
      std::uint16_t header = 0;
      // Keeps option bits 1 to 12 and clears bit 0 and the top three, so 0xFFFF would become
      // 0x1FFE.
      for (int j = 1; j <= 12; ++j) header = static_cast<std::uint16_t>(header | (options & (1u << j)));
      procedure_head(header, &name);
      const std::size_t area = at + 46;
      const std::size_t size = w16(data, at + 44);
      // Commands start at byte 1 of their area. One takes 5 bytes and its text, so the walk moves
      // forward on every turn.
      for (std::size_t p = 1; p < size;) {
        const std::size_t l = area + p;
        // Checked twice: first for the five fixed bytes that hold the text's length, then for the
        // text itself.
        if (l + 5 > data.size()) throw OldFileDamaged{};
        const std::uint16_t word = w16(data, l);
        const std::uint16_t parameter = w16(data, l + 2);
        const std::size_t text_length = data[l + 4];
        if (l + 5 + text_length > data.size()) throw OldFileDamaged{};
        const std::string t(reinterpret_cast<const char*>(data.data() + l + 5), text_length);
        command_line(word & 0x1FF, (word >> 9) & 3, parameter, t);
        p += 5 + text_length;
      }
    }
  }

  OldFile file_;
  ReaderHost host_;
  std::array<std::uint8_t, 32> bitmap_{};
  std::vector<OldDirectoryEntry> directory_;
  int position_ = 0;
  // Sub-window numbers of the current slot that have not been handed out yet.
  std::vector<int> pending_;
  OldFormatEntry kept_;
  // The first block of the format being converted. field_name, text and procedure_call depend on
  // it or on the table built from it.
  Block first_{};
  std::array<Connected, kConnectedFiles> files_{};
  StreamBuilder out_;
};

}  // namespace

// An empty function brings the placeholder back. The choice holds for readers that exist already,
// since header() asks for the function on each call.
void set_marlun_unscramble(HeaderUnscramble u) { unscramble() = u ? std::move(u) : placeholder_marlun_unscramble; }

// This edition's own placeholder: each byte after the first carries a running sum of the plain
// bytes before it and its place.
void placeholder_marlun_unscramble(std::span<std::uint8_t, 512> block) {
  std::uint8_t previous = block[0];
  // Takes off the plain byte before this one and seven times the place, modulo 256. With a first
  // byte of 2, a stored 20 at place 1 gives 20 - (2 + 7) = 11. Byte 0 is left as it is, which lets
  // header() test it beforehand.
  for (std::size_t i = 1; i < block.size(); ++i) {
    block[i] = static_cast<std::uint8_t>(block[i] - (previous + 7 * i));
    // Read after the byte has been restored: the next step needs the plain value, not the stored
    // one.
    previous = block[i];
  }
}

void placeholder_marlun_scramble(std::span<std::uint8_t, 512> block) {
  std::uint8_t previous = block[0];
  for (std::size_t i = 1; i < block.size(); ++i) {
    // Saved before it is overwritten, because the next byte is scrambled with this plain value. It
    // is the reverse of the example above: 11 + 2 + 7 = 20.
    const std::uint8_t plain = block[i];
    block[i] = static_cast<std::uint8_t>(plain + previous + 7 * i);
    previous = plain;
  }
}

std::unique_ptr<ApplicationReader> make_marlun_reader(std::span<const std::uint8_t> file, const ReaderHost& host) {
  return std::make_unique<MarlunReader>(file, host);
}

}  // namespace z5::tools
