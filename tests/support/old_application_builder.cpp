/*
 * Builds complete application images in memory, in three layouts, from plain structs that describe
 * formats, passwords and access values. The first two layouts share one scheme: a Builder hands
 * out zeroed 512-byte blocks, a Format fills its first block and the continuation blocks listed in
 * it, and a directory in block 2 names each format's first block. They store numbers low byte
 * first. The Macintosh layout stores them high byte first and works the other way round: each
 * format becomes one byte string, which is cut into linked blocks once every block number is
 * known. In all three the header or access data and the directory are finished after the formats,
 * and a scramble callback, where there is one, runs last on a single block.
 */
#include "tests/support/old_application_builder.h"

#include <algorithm>
#include <stdexcept>

namespace z5::testing {

namespace {

using Block = std::array<std::uint8_t, 512>;

// Low byte first. Only the low 16 bits of `v` are kept, and a position outside the block throws
// through at().
void put16(Block& b, std::size_t at, int v) {
  b.at(at) = static_cast<std::uint8_t>(v);
  b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}

// Pads with zero bytes and cuts a longer name. A name of exactly `width` characters has no
// terminator, so a reader has to go by the width.
void put_name(Block& b, std::size_t at, const std::string& name, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) b.at(at + i) = i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0;
}

// Owns the blocks of one image; a block's number is its position in the vector. allocate() may
// move all blocks, so a Block& must be fetched again with at() after anything that can allocate,
// Format::text and Format::add_continuation included.
class Builder {
 public:
  // Blocks 0 to 2 exist from the start, so the first format gets block 3. Block 0 becomes the
  // header and block 2 the directory; block 1 stays zero.
  Builder() : blocks_(3) {}
  int allocate() {
    blocks_.emplace_back();
    return static_cast<int>(blocks_.size()) - 1;
  }
  Block& at(int n) { return blocks_.at(static_cast<std::size_t>(n)); }
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out;
    for (const Block& b : blocks_) out.insert(out.end(), b.begin(), b.end());
    return out;
  }

 private:
  std::vector<Block> blocks_;
};

// A format under construction: its first data block and continuation blocks; texts are put into
// text blocks (continuation blocks of their own), a new one when the last is full.
class Format {
 public:
  Format(Builder& b) : b_(b), first_(b.allocate()) {}
  Block& first() { return b_.at(first_); }
  int first_number() const { return first_; }
  // Adds a continuation block; its continuation index.
  int add_continuation() {
    // Allocates before first() is called, because the new block can move the one that `f` refers
    // to.
    const int n = b_.allocate();
    Block& f = first();
    // Byte 508 counts the continuations and their block numbers grow downwards from it: number 1
    // at 506, number 2 at 504. Numbering from 1 leaves 0 free to mean "none".
    const int k = ++f[508];
    put16(f, 508 - 2 * static_cast<std::size_t>(k), n);
    return k;
  }
  // Reads back the block number that add_continuation stored, so `k` must be an index it returned.
  Block& continuation(int k) { return b_.at(first()[508 - 2 * k] | (first()[509 - 2 * k] << 8)); }
  // Puts text `id`; its block index.
  int text(int id, const std::string& chars) {
    // The length is stored in one byte. The limit also ensures that any text fits into a fresh
    // block, as 2 + 3 + 255 is well below 512.
    if (chars.size() > 255) throw std::invalid_argument("text too long");
    if (text_block_ == 0 || used_ + 3 + chars.size() > 512) {
      text_block_ = add_continuation();
      // Bytes 0-1 hold the used length, so texts begin at byte 2. A first text of 10 characters
      // takes bytes 2-14 (id, length, characters) and makes the used length 15.
      used_ = 2;
    }
    Block& b = continuation(text_block_);
    put16(b, used_, id);
    b[used_ + 2] = static_cast<std::uint8_t>(chars.size());
    std::copy(chars.begin(), chars.end(), b.begin() + static_cast<std::ptrdiff_t>(used_ + 3));
    used_ += 3 + chars.size();
    // Rewritten after each text, so the stored length is right whenever the block is left for a
    // new one.
    put16(b, 0, static_cast<int>(used_));
    return text_block_;
  }
  void connect(const std::vector<std::string>& names) {
    // Twelve names of 7 bytes fill bytes 4-87; further names are ignored.
    for (std::size_t n = 0; n < names.size() && n < 12; ++n) put_name(first(), 4 + 7 * n, names[n], 7);
  }

 private:
  Builder& b_;
  int first_;
  int text_block_ = 0;
  std::size_t used_ = 0;
};

// Lays `data` out over new continuation blocks, the first of them continuation d (the ones
// before it missing).
void put_concatenated(Format& f, int d, const std::vector<std::uint8_t>& data, Builder& b) {
  // Presets the count so that the next continuation gets number d. With d = 4 the first block
  // number lands at byte 500, and 502-507 stay zero. This overwrites the count, so it has to come
  // before any other continuation is added to the format.
  f.first()[508] = static_cast<std::uint8_t>(d - 1);
  // Runs once even for empty data, so continuation d always exists. Each block carries 508 bytes
  // and leaves its last four zero: 1,100 bytes take three blocks of 508, 508 and 84.
  for (std::size_t at = 0; at == 0 || at < data.size(); at += 508) {
    const int k = f.add_continuation();
    Block& block = f.continuation(k);
    for (std::size_t i = 0; i < 508 && at + i < data.size(); ++i) block[i] = data[at + i];
    static_cast<void>(b);
  }
}

void put_search(Format& f, const Zelpa3Search& search) {
  f.connect(search.connected);
  put16(f.first(), 396, static_cast<int>(search.lines.size()));
  for (std::size_t n = 1; n <= search.lines.size(); ++n) {
    const Zelpa3SearchLine& l = search.lines[n - 1];
    const std::size_t at = 90 + 6 * n;
    f.first()[at] = static_cast<std::uint8_t>(l.file);
    f.first()[at + 1] = static_cast<std::uint8_t>(l.field);
    f.first()[at + 2] = l.mode;
    if (!l.value.empty()) {
      const int id = 500 + static_cast<int>(n);
      // The right side of an assignment is evaluated first, so text() has finished allocating
      // before first() is called. The same holds wherever a text's block index is stored straight
      // into a block. A line without a value keeps block index and id 0.
      f.first()[at + 3] = static_cast<std::uint8_t>(f.text(id, l.value));
      put16(f.first(), at + 4, id);
    }
  }
}

// What the directory needs to know of a finished format. The entries are collected in building
// order, which becomes their slot order.
struct DirectoryPlace {
  std::string name;
  std::uint8_t kind;
  int first;
};

}  // namespace

std::string tokens(std::initializer_list<Token> parts) {
  std::string s;
  for (const Token& t : parts) s += t.text;
  return s;
}

// Each Format is filled completely before the next is started, and the directory is written once
// all first blocks are known. The order of the loops (files, windows, searches, reports, menus)
// therefore decides both block numbers and directory slots.
std::vector<std::uint8_t> build_zelpa3_application(const Zelpa3Application& app) {
  Builder b;
  std::vector<DirectoryPlace> places;

  for (const Zelpa3File& file : app.files) {
    Format f(b);
    // Name-list block 1 is named at 506 of F, blocks 2 and 3 at 506 and 504 of block 1.
    std::vector<int> lists;
    int slot = 0;
    for (const Zelpa3Field& field : file.fields) {
      // A slot above 0 is taken as given and any other continues from the previous field: 0, 5, 0
      // gives slots 1, 5 and 6.
      slot = field.slot > 0 ? field.slot : slot + 1;
      const std::size_t list_index = static_cast<std::size_t>((slot - 1) / 40);
      // Also creates the lists a jump passes over: if the first field has slot 85, all three lists
      // are allocated and the first two stay empty. Slots up to 120 have a place of their own for
      // the list's number.
      while (lists.size() <= list_index) {
        const int n = b.allocate();
        // Written directly rather than through add_continuation, so the continuation count of a
        // file format stays 0.
        if (lists.empty()) put16(f.first(), 506, n);
        else put16(b.at(lists[0]), lists.size() == 1 ? 506 : 504, n);
        lists.push_back(n);
      }
      // Position 1-40 within the list: slot 41 is position 1 of the second list. Names fill bytes
      // 4-283 and the three attribute bytes of position 1 start at 288.
      const std::size_t j = static_cast<std::size_t>((slot - 1) % 40 + 1);
      Block& l = b.at(lists[list_index]);
      put_name(l, 7 * j - 3, field.name, 7);
      l[284 + 4 * j] = field.s0;
      l[285 + 4 * j] = field.s1;
      l[286 + 4 * j] = field.s2;
    }
    places.push_back({file.name, 0x11, f.first_number()});
  }

  for (const Zelpa3Window& window : app.windows) {
    Format f(b);
    f.connect(window.connected);
    for (const Zelpa3SubWindow& sub : window.subs) {
      const int k = sub.number;
      // Entry t - 1 holds the continuation index of the text with id k * 256 + t, and 0 means no
      // such text. The id can be computed from k and t, so only the block has to be stored: text 3
      // of sub-window 2 has id 515.
      std::string index(35, '\0');
      auto put_text = [&](int t, const std::string& chars) { index[static_cast<std::size_t>(t - 1)] = static_cast<char>(f.text(k * 256 + t, chars)); };
      for (std::size_t r = 0; r < sub.lines.size() && r < 21; ++r) put_text(static_cast<int>(r) + 1, sub.lines[r]);
      // Twelve fields of 10 bytes go into each string, which keeps it at 120 bytes, below the 255
      // a text can hold. Ten strings limit a sub-window to 120 fields.
      std::vector<std::string> records(10);
      int calc_id = 1000 + k;
      for (std::size_t n = 0; n < sub.fields.size(); ++n) {
        const Zelpa3WindowField& w = sub.fields[n];
        std::string rec(10, '\0');
        rec[0] = static_cast<char>(w.file);
        rec[1] = static_cast<char>(w.field);
        // Width in bits 0-6, column in bits 7-13, type in bits 14-15. Width 20, column 5 and type
        // 1 give 20 + 640 + 16384 = 17044, stored as bytes 148 and 66.
        const int a = (w.width & 127) | ((w.column & 127) << 7) | ((w.type & 3) << 14);
        // The row takes the low 5 bits and the options keep theirs above it. Bit 12 is set in
        // addition when there is a calculation in the single-string form; in the two-string form
        // it is set only if the options have it.
        const int bw = (w.row & 31) | (w.options & 0xFFE0) | (w.two_strings ? 0 : (w.calculation.empty() ? 0 : 1 << 12));
        rec[2] = static_cast<char>(a);
        rec[3] = static_cast<char>(a >> 8);
        rec[4] = static_cast<char>(bw);
        rec[5] = static_cast<char>(bw >> 8);
        rec[7] = static_cast<char>(w.c);
        if (!w.calculation.empty()) {
          std::string t = w.calculation;
          // Two length-prefixed strings in one text: a fixed three-character one, then the
          // calculation. This adds 5 bytes, so here a calculation can have at most 250 characters
          // before text() throws.
          if (w.two_strings) t = std::string(1, '\3') + "old" + static_cast<char>(w.calculation.size()) + w.calculation;
          const int id = calc_id++;
          rec[6] = static_cast<char>(f.text(id, t));
          rec[8] = static_cast<char>(id);
          rec[9] = static_cast<char>(id >> 8);
        }
        records[n / 12] += rec;
      }
      // Field records are texts 22-31, right behind the 21 possible screen lines. An empty group
      // is skipped and keeps 0 in the index.
      for (std::size_t t = 0; t < records.size(); ++t)
        if (!records[t].empty()) put_text(22 + static_cast<int>(t), records[t]);
      const std::size_t d = 82 + 20 * static_cast<std::size_t>(k);
      // The index is stored last, as text k * 256, because it is complete only after every other
      // text of the sub-window has its block. The descriptor of sub-window 1 starts at byte 102.
      f.first()[d] = static_cast<std::uint8_t>(f.text(k * 256, index));
      f.first()[d + 1] = static_cast<std::uint8_t>(sub.fields.size());
    }
    places.push_back({window.name, 0x21, f.first_number()});
  }

  for (const Zelpa3Search& search : app.searches) {
    Format f(b);
    put_search(f, search);
    places.push_back({search.name, 0x41, f.first_number()});
  }

  for (const Zelpa3Report& report : app.reports) {
    Format f(b);
    f.connect(report.connected);
    // Added before any text, so the settings are always continuation 1.
    const int settings_index = f.add_continuation();
    // Filled as a local copy, because the texts added below can move the blocks and would leave a
    // reference to the real one dangling.
    Block settings{};
    settings[1] = static_cast<std::uint8_t>(report.main_file);
    settings[2] = report.left_margin;
    settings[3] = report.labels_across;
    settings[4] = report.bottom_margin;
    settings[5] = report.top_margin;
    settings[6] = report.spacing;
    settings[7] = report.label_width;
    put16(settings, 22, 1);
    for (std::size_t i = 0; i < report.sorts.size() && i < 9; ++i) put16(settings, 228 + 2 * i, report.sorts[i]);
    // Presets the first-line byte of all 13 sections to 255; a section the report does not give
    // keeps that value.
    for (int i = 1; i <= 13; ++i) settings[160 + 4 * static_cast<std::size_t>(i) + 3] = 255;
    int line = 0;
    for (const Zelpa3Section& s : report.sections) {
      const std::size_t at = 160 + 4 * static_cast<std::size_t>(s.number);
      settings[at] = s.a;
      settings[at + 1] = s.b;
      settings[at + 3] = static_cast<std::uint8_t>(line);
      for (const Zelpa3ReportLine& l : s.lines) {
        std::string t(1, static_cast<char>(l.entries.size()));
        const int base = 2000 + 10 * line;
        t += static_cast<char>(base);
        t += static_cast<char>(base >> 8);
        for (std::size_t v = 0; v < l.entries.size(); ++v) {
          const Zelpa3ReportEntry& e = l.entries[v];
          std::string entry(6, '\0');
          entry[0] = static_cast<char>(e.column);
          // Packed as in a window field, but with the field number where the column was; the
          // column has a byte of its own. The second word holds the file in bits 0-3 and the
          // justification in bits 10-11.
          const int a = (e.width & 127) | ((e.field & 127) << 7) | ((e.type & 3) << 14);
          const int bw = (e.file & 15) | ((e.justification & 3) << 10);
          entry[2] = static_cast<char>(a);
          entry[3] = static_cast<char>(a >> 8);
          entry[4] = static_cast<char>(bw);
          entry[5] = static_cast<char>(bw >> 8);
          // The calculation first, so that the entry can name its text block.
          if (!e.calculation.empty()) entry[1] = static_cast<char>(f.text(base + static_cast<int>(v) + 1, e.calculation));
          t += entry;
        }
        t += l.text;
        // The text is the 3-byte head, 6 bytes per entry and the literal characters, which
        // together must stay within 255 bytes. Its id is line + 1, and its block index goes into a
        // table that starts behind the nine sort words.
        settings[246 + static_cast<std::size_t>(line)] = static_cast<std::uint8_t>(f.text(line + 1, t));
        ++line;
      }
      settings[at + 2] = static_cast<std::uint8_t>(line - 1);
      // Without this an empty section would name the line before it as its last, or 255 when no
      // line has been laid out yet.
      if (s.lines.empty()) settings[at + 2] = 0;
    }
    // Has to follow the loop, since section 4 may come after section 3 and sets its own first line
    // there.
    if (report.share_first_line_3_4) settings[160 + 4 * 3 + 3] = settings[160 + 4 * 4 + 3];
    // Only 500 bytes are copied, so the end of the block stays zero.
    std::copy(settings.begin(), settings.begin() + 500, f.continuation(settings_index).begin());
    places.push_back({report.name, 0x31, f.first_number()});
  }

  for (const std::string& menu : app.menus) {
    // A menu consists of its zeroed first block alone; only its name and place matter here.
    Format f(b);
    places.push_back({menu, 0x51, f.first_number()});
  }

  // Header and directory.
  Block& h = b.at(0);
  for (int n = 0; n <= 8; ++n) put_name(h, 4 + 7 * static_cast<std::size_t>(n), app.passwords[static_cast<std::size_t>(n)], 7);
  // Users 1-7 have their words at bytes 96 to 192 in steps of 16; element 0 of the array is not
  // written.
  for (int u = 1; u <= 7; ++u) put16(h, 80 + 16 * static_cast<std::size_t>(u), app.user_flags[static_cast<std::size_t>(u)]);
  put16(h, 348, 1);
  h[508] = app.locked ? 3 : 0;
  // The name table ends at byte 283 after 40 names, and the kinds begin at 288, so a 41st name
  // would run into them.
  if (places.size() > 40) throw std::invalid_argument("one directory block holds 40 formats");
  Block& dir = b.at(2);
  for (std::size_t i = 0; i < places.size(); ++i) {
    const std::size_t s = i + 1;
    put_name(dir, 7 * s - 3, places[i].name, 7);
    dir[286 + 2 * s] = places[i].kind;
    // First-block numbers run downwards while names and kinds run upwards: slot 1 has its name at
    // 4, its kind at 288 and its block at 494.
    put16(dir, 496 - 2 * s, places[i].first);
  }
  return b.bytes();
}

// Builds formats and directory the same way as the other low-byte-first layout, with files and
// menus stored as concatenated data. `scramble` is called unconditionally, so it must not be null;
// a function that does nothing leaves the header readable.
std::vector<std::uint8_t> build_marlun_application(const MarlunApplication& app,
                                                   void (*scramble)(std::span<std::uint8_t, 512> block)) {
  Builder b;
  std::vector<DirectoryPlace> places;

  for (const MarlunFile& file : app.files) {
    Format f(b);
    put16(f.first(), 334, 23);
    put16(f.first(), 336, static_cast<int>(file.fields.size()));
    // A table of 8 bytes per field, with the variable-length names and descriptions appended
    // behind it.
    std::vector<std::uint8_t> data(8 * file.fields.size(), 0);
    for (std::size_t m = 0; m < file.fields.size(); ++m) {
      const MarlunField& field = file.fields[m];
      // Valid only until `data` grows, which the push_back calls below cause; it is taken anew for
      // each field.
      std::uint8_t* r = data.data() + 8 * m;
      r[0] = field.type;
      r[1] = field.option;
      r[2] = static_cast<std::uint8_t>(field.length);
      r[3] = static_cast<std::uint8_t>(field.length >> 8);
      r[4] = field.decimals;
      // Offsets count from the start of the data. With two fields the first entry begins at 16; a
      // two-letter name without description takes 1 + 2 + 1 + 2 = 6 bytes, so the second begins at
      // 22.
      const std::size_t offset = data.size();
      data[8 * m + 6] = static_cast<std::uint8_t>(offset);
      data[8 * m + 7] = static_cast<std::uint8_t>(offset >> 8);
      data.push_back(static_cast<std::uint8_t>(field.name.size()));
      data.insert(data.end(), field.name.begin(), field.name.end());
      data.push_back(static_cast<std::uint8_t>(field.description.size()));
      data.insert(data.end(), field.description.begin(), field.description.end());
      data.push_back(0);
      data.push_back(0);
    }
    // The field data starts at continuation 4; numbers 1-3 are counted but have no block.
    put_concatenated(f, 4, data, b);
    places.push_back({file.name, 0x11, f.first_number()});
  }

  for (const MarlunWindow& window : app.windows) {
    Format f(b);
    f.connect(window.connected);
    f.first()[346] = static_cast<std::uint8_t>(window.procedure_format.size());
    for (std::size_t i = 0; i < window.procedure_format.size() && i < 9; ++i)
      f.first()[347 + i] = static_cast<std::uint8_t>(window.procedure_format[i]);
    for (const MarlunSubWindow& sub : window.subs) {
      const int k = sub.number;
      std::string index(50, '\0');
      auto put_text = [&](int t, const std::string& chars) { index[static_cast<std::size_t>(t - 1)] = static_cast<char>(f.text(k * 256 + t, chars)); };
      for (std::size_t r = 0; r < sub.lines.size() && r < 30; ++r) put_text(r <= 20 ? static_cast<int>(r) + 1 : static_cast<int>(r) + 21, sub.lines[r]);
      std::vector<std::string> records(10);
      int calc_id = 1000 + k;
      for (std::size_t n = 0; n < sub.fields.size(); ++n) {
        const MarlunWindowField& w = sub.fields[n];
        std::string rec(10, '\0');
        rec[0] = static_cast<char>(w.file);
        rec[1] = static_cast<char>(w.field);
        const int a = (w.width & 127) | ((w.column & 127) << 7) | ((w.type & 3) << 14);
        // Unlike the other window layout, a calculation sets no bit of its own here; only the
        // given options count.
        const int bw = (w.row & 31) | (w.options & 0xFFE0);
        rec[2] = static_cast<char>(a);
        rec[3] = static_cast<char>(a >> 8);
        rec[4] = static_cast<char>(bw);
        rec[5] = static_cast<char>(bw >> 8);
        rec[7] = static_cast<char>(w.c);
        if (!w.calculation.empty()) {
          const int id = calc_id++;
          rec[6] = static_cast<char>(f.text(id, w.calculation));
          rec[8] = static_cast<char>(id);
          rec[9] = static_cast<char>(id >> 8);
        }
        records[n / 12] += rec;
      }
      for (std::size_t t = 0; t < records.size(); ++t)
        if (!records[t].empty()) put_text(22 + static_cast<int>(t), records[t]);
      if (!sub.boxes.empty()) {
        std::string boxes;
        for (const MarlunBox& x : sub.boxes)
          boxes += std::string{static_cast<char>(x.style), static_cast<char>(x.left), static_cast<char>(x.right),
                               static_cast<char>(x.top), static_cast<char>(x.bottom), static_cast<char>(x.colour)};
        // Each box takes 6 bytes, so 42 boxes fit into one text and a 43rd makes text() throw.
        put_text(32, boxes);
      }
      if (!sub.calculation.empty()) put_text(34, sub.calculation);
      const std::size_t d = 82 + 20 * static_cast<std::size_t>(k);
      // As above, the index can be stored only when all other texts of the sub-window are placed.
      f.first()[d] = static_cast<std::uint8_t>(f.text(k * 256, index));
      f.first()[d + 1] = static_cast<std::uint8_t>(sub.fields.size());
      f.first()[d + 3] = 23;
      put16(f.first(), d + 8, sub.procedure);
      put16(f.first(), d + 10, sub.frame);
      put16(f.first(), d + 12, sub.left);
      put16(f.first(), d + 14, sub.top);
      put16(f.first(), d + 16, sub.right);
      put16(f.first(), d + 18, sub.bottom);
    }
    places.push_back({window.name, 0x21, f.first_number()});
  }

  for (const Zelpa3Search& search : app.searches) {
    Format f(b);
    put_search(f, search);
    places.push_back({search.name, 0x41, f.first_number()});
  }

  for (const MarlunMenu& menu : app.menus) {
    Format f(b);
    f.connect(menu.connected);
    std::vector<std::uint8_t> data(300, 0);
    for (const MarlunMenuLine& line : menu.lines) {
      const std::size_t at = data.size();
      data[98 + 2 * static_cast<std::size_t>(line.line)] = static_cast<std::uint8_t>(at);
      data[99 + 2 * static_cast<std::size_t>(line.line)] = static_cast<std::uint8_t>(at >> 8);
      // A fixed record: text length, the text from byte 1, options at 42 and the area's size at
      // 44. The text must not exceed 41 characters, or it reaches into the options.
      std::vector<std::uint8_t> record(46, 0);
      record[0] = static_cast<std::uint8_t>(line.text.size());
      std::copy(line.text.begin(), line.text.end(), record.begin() + 1);
      record[42] = static_cast<std::uint8_t>(line.options);
      record[43] = static_cast<std::uint8_t>(line.options >> 8);
      // The area opens with a zero byte that its size includes, so a line without commands has
      // size 1. One command with a 4-character text makes it 1 + 5 + 4 = 10.
      std::vector<std::uint8_t> area{0};
      for (const MarlunCommand& c : line.commands) {
        // The command number takes the low 9 bits and the form the bits above: command 300 with
        // form 2 gives 300 + 1024 = 1324.
        const int word = (c.command & 0x1FF) | (c.form << 9);
        area.push_back(static_cast<std::uint8_t>(word));
        area.push_back(static_cast<std::uint8_t>(word >> 8));
        area.push_back(static_cast<std::uint8_t>(c.parameter));
        area.push_back(static_cast<std::uint8_t>(c.parameter >> 8));
        area.push_back(static_cast<std::uint8_t>(c.text.size()));
        area.insert(area.end(), c.text.begin(), c.text.end());
      }
      record[44] = static_cast<std::uint8_t>(area.size());
      record[45] = static_cast<std::uint8_t>(area.size() >> 8);
      data.insert(data.end(), record.begin(), record.end());
      data.insert(data.end(), area.begin(), area.end());
    }
    put_concatenated(f, 1, data, b);
    places.push_back({menu.name, 0x51, f.first_number()});
  }

  Block& h = b.at(0);
  h[0] = 2;
  for (int n = 0; n <= 8; ++n) put_name(h, 4 + 7 * static_cast<std::size_t>(n), app.passwords[static_cast<std::size_t>(n)], 7);
  for (int u = 1; u <= 7; ++u) put16(h, 80 + 16 * static_cast<std::size_t>(u), app.access[static_cast<std::size_t>(u)]);
  // One bit per number, lowest bit first: number 13 sets bit 5 of byte 257.
  for (const int n : app.protected_numbers) h[256 + static_cast<std::size_t>(n / 8)] |= static_cast<std::uint8_t>(1 << (n % 8));
  put16(h, 348, 23);
  h[508] = app.locked ? 3 : 0;
  if (places.size() > 40) throw std::invalid_argument("one directory block holds 40 formats");
  Block& dir = b.at(2);
  for (std::size_t i = 0; i < places.size(); ++i) {
    const std::size_t s = i + 1;
    put_name(dir, 7 * s - 3, places[i].name, 7);
    dir[286 + 2 * s] = places[i].kind;
    put16(dir, 496 - 2 * s, places[i].first);
  }
  // Must follow every write to the header, because a later one would put plain bytes into a
  // scrambled block. The directory and the formats are left as they are.
  scramble(std::span<std::uint8_t, 512>(h));
  return b.bytes();
}

}  // namespace z5::testing

namespace z5::testing {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Counterparts of put16 for this layout: high byte first, into byte strings of any length. The
// `_at` functions overwrite existing bytes and throw outside them; the `add` functions append.
void be16_at(Bytes& b, std::size_t at, std::uint32_t v) {
  b.at(at) = static_cast<std::uint8_t>(v >> 8);
  b.at(at + 1) = static_cast<std::uint8_t>(v);
}
void be32_at(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b.at(at + static_cast<std::size_t>(k)) = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}
void add16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void add32(Bytes& b, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * k)));
}
// One length byte, then the characters. Names are passed with a limit of 15; anything longer
// throws instead of being cut.
void add_text(Bytes& b, const std::string& t, std::size_t longest = 255) {
  if (t.size() > longest) throw std::invalid_argument("text too long: " + t);
  b.push_back(static_cast<std::uint8_t>(t.size()));
  b.insert(b.end(), t.begin(), t.end());
}

// A format of the Macintosh edition: its head (cut to `header` bytes) and its four parts.
struct MacImage {
  std::uint8_t kind = 0;
  std::size_t header = 24;
  // Larger than any header used, so values can be set at their fixed places before the cut;
  // chain() drops whatever lies at or beyond `header`.
  Bytes head = Bytes(256, 0);
  std::array<Bytes, 4> parts;

  // The bytes its chain carries: the head, part 0, part 2, part 3, part 1.
  Bytes chain() const {
    // Works on a copy, so the image stays unchanged. `header` must be at least 24 to hold the
    // sizes written here and at most the 256 bytes of `head`.
    Bytes h(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(header));
    h[0] = 0x43;
    h[1] = kind;
    be16_at(h, 6, static_cast<std::uint32_t>(header));
    // The sizes are listed in the order 0, 1, 2, 3 although the parts follow as 0, 2, 3, 1. With a
    // 24-byte header and sizes 10, 20, 30, 40, part 0 starts at 24, part 2 at 34, part 3 at 64 and
    // part 1 at 104.
    for (int p = 0; p < 4; ++p) be32_at(h, 8 + 4 * static_cast<std::size_t>(p), static_cast<std::uint32_t>(parts[static_cast<std::size_t>(p)].size()));
    for (const int p : {0, 2, 3, 1}) h.insert(h.end(), parts[static_cast<std::size_t>(p)].begin(), parts[static_cast<std::size_t>(p)].end());
    return h;
  }
};

// Rounds up to blocks of 508 data bytes: 508 bytes need one block, 509 need two. Even an empty
// chain gets one.
std::size_t blocks_for(const Bytes& chain) { return std::max<std::size_t>(1, (chain.size() + 507) / 508); }

// Data at the end of part 1 behind a 16-bit length; its offset.
std::uint32_t add_data(Bytes& part1, const std::string& data) {
  // Offsets count from the start of part 1. The callers put one zero byte there first, so no real
  // data has offset 0 and 0 can stand for "none".
  const auto offset = static_cast<std::uint32_t>(part1.size());
  add16(part1, static_cast<std::uint32_t>(data.size()));
  part1.insert(part1.end(), data.begin(), data.end());
  return offset;
}

void add_objects(MacImage& f, const std::vector<MacObject>& objects) {
  for (const MacObject& o : objects) {
    Bytes& r = f.parts[0];
    for (const std::int16_t v : o.place) add16(r, static_cast<std::uint16_t>(v));
    r.push_back(o.file);
    r.push_back(o.field);
    r.push_back(o.kind);
    r.insert(r.end(), 3, 0);
    add16(r, o.value14);
    add16(r, o.flags);
    // Present but empty data still gets an offset, leading to a length of 0, which keeps it
    // distinct from an object without data.
    add32(r, o.has_data ? add_data(f.parts[1], o.data) : 0);
  }
}

// Part 2 becomes a table of 4-byte offsets into part 3, where the bodies lie. A missing procedure
// still takes its table entry, with offset 0, so the numbers of those after it do not shift.
void add_procedures(MacImage& f, const std::vector<std::optional<MacProcedure>>& procedures) {
  f.parts[3].push_back(0);  // offset 0 names no procedure
  for (const std::optional<MacProcedure>& p : procedures) {
    if (!p) {
      add32(f.parts[2], 0);
      continue;
    }
    // Taken before the body is appended. The first procedure starts at 1; with a two-letter name
    // and no lines it takes 3 + 2 + 2 + 1 = 8 bytes, so the next starts at 9.
    add32(f.parts[2], static_cast<std::uint32_t>(f.parts[3].size()));
    Bytes area{0};
    for (const MacCommandLine& line : p->lines) {
      add16(area, line.word);
      add16(area, static_cast<std::uint16_t>(line.parameter));
      add_text(area, line.text);
    }
    Bytes& body = f.parts[3];
    add_text(body, p->name);
    add16(body, p->word);
    // The size comes before the area, so the area is built separately first. It counts the leading
    // zero byte.
    add16(body, static_cast<std::uint32_t>(area.size()));
    body.insert(body.end(), area.begin(), area.end());
  }
}

// A format together with what the directory lists for it. The entry functions set the kind twice,
// here for the directory and in the image for the format's own header.
struct Entry {
  std::string name, description;
  std::uint8_t kind = 0, number = 0;
  MacImage image;
};

Entry file_entry(const MacFileFormat& m) {
  Entry e{m.name, m.description, 1, static_cast<std::uint8_t>(m.number), {}};
  MacImage& f = e.image;
  f.kind = 1;
  f.header = 48;
  f.parts[1].push_back(0);
  be16_at(f.head, 24, static_cast<std::uint32_t>(m.fields.size()));
  be16_at(f.head, 26, m.value26);
  for (std::size_t k = 0; k < m.connected.size() && k < 12; ++k) f.head[32 + k] = static_cast<std::uint8_t>(m.connected[k]);
  be32_at(f.head, 44, m.value44);
  for (const MacField& field : m.fields) {
    Bytes& r = f.parts[0];
    r.push_back(field.b0);
    r.push_back(field.b1);
    add16(r, field.value2);
    r.push_back(field.b4);
    r.push_back(field.b5);
    // A field with neither text keeps its full 10-byte record with offset 0. If one of the two is
    // given, both are written and the empty one is a single zero length byte.
    if (field.name.empty() && field.description.empty()) {
      add32(r, 0);
      continue;
    }
    add32(r, static_cast<std::uint32_t>(f.parts[1].size()));
    add_text(f.parts[1], field.name, 15);
    add_text(f.parts[1], field.description);
  }
  return e;
}

Entry window_entry(const MacWindow& m) {
  Entry e{m.name, m.description, 2, 0, {}};
  MacImage& f = e.image;
  f.kind = 2;
  // Given by the description, so a header shorter than 42 bytes loses the last of the values set
  // below.
  f.header = m.header;
  be16_at(f.head, 24, static_cast<std::uint32_t>(m.objects.size()));
  be16_at(f.head, 26, static_cast<std::uint32_t>(m.field_objects));
  be16_at(f.head, 28, m.frame);
  // The cast keeps negative coordinates in two's complement: -1 is stored as 65535.
  for (const auto& [at, v] : {std::pair{32, m.top}, {34, m.left}, {36, m.bottom}, {38, m.right}})
    be16_at(f.head, static_cast<std::size_t>(at), static_cast<std::uint16_t>(v));
  be16_at(f.head, 40, m.value40);
  f.parts[1].push_back(0);
  // Written before the objects add their data, so the calculation is always at offset 1, as a zero
  // length byte when it is empty.
  add_text(f.parts[1], m.calculation);
  add_objects(f, m.objects);
  add_procedures(f, m.procedures);
  return e;
}

Entry report_entry(const MacReport& m) {
  Entry e{m.name, m.description, 3, 0, {}};
  MacImage& f = e.image;
  f.kind = 3;
  f.header = m.header;
  be16_at(f.head, 24, static_cast<std::uint32_t>(m.objects.size()));
  be16_at(f.head, 44, m.main_file);
  // Nine sorts of 6 bytes fill bytes 46-99, so the header must reach 100 for all of them to be
  // carried.
  for (std::size_t s = 0; s < m.sorts.size() && s < 9; ++s) {
    f.head[46 + 6 * s] = m.sorts[s].file;
    f.head[47 + 6 * s] = m.sorts[s].field;
    std::copy(m.sorts[s].flags.begin(), m.sorts[s].flags.end(), f.head.begin() + static_cast<std::ptrdiff_t>(48 + 6 * s));
  }
  f.parts[1].push_back(0);
  add_objects(f, m.objects);
  return e;
}

Entry search_entry(const MacSearch& m) {
  Entry e{m.name, m.description, 4, 0, {}};
  MacImage& f = e.image;
  f.kind = 4;
  f.header = m.header;
  be16_at(f.head, 24, static_cast<std::uint32_t>(m.lines.size()));
  f.parts[1].push_back(0);
  for (const MacSearchLine& l : m.lines) {
    Bytes& r = f.parts[0];
    r.insert(r.end(), {l.file, l.field, l.mode, 0});
    // A line without a value has offset 0, while an empty value gets a real offset to a zero
    // length byte.
    if (!l.has_value) {
      add32(r, 0);
      continue;
    }
    add32(r, static_cast<std::uint32_t>(f.parts[1].size()));
    add_text(f.parts[1], l.value);
  }
  return e;
}

Entry menu_entry(const MacMenu& m) {
  Entry e{m.name, m.description, 5, 0, {}};
  e.image.kind = 5;
  e.image.header = 24;
  e.image.parts[1].push_back(0);
  add_procedures(e.image, m.procedures);
  return e;
}

Entry table_entry(const MacTable& m) {
  Entry e{m.name, "", m.kind, 0, {}};
  e.image.kind = m.kind;
  // Part 0 is the number of values followed by the values, 4 bytes each.
  add16(e.image.parts[0], static_cast<std::uint32_t>(m.values.size()));
  for (const std::uint32_t v : m.values) add32(e.image.parts[0], v);
  e.image.parts[1].push_back(0);
  return e;
}

}  // namespace

int MacBuild::first_block(const std::string& name) const {
  // Returns the first match in layout order, so of two formats sharing a name the one laid out
  // earlier is found.
  for (const auto& [n, block] : first_blocks)
    if (n == name) return block;
  throw std::invalid_argument("no format " + name);
}

// Works in passes: build the images, measure the directory, give out block numbers, then lay every
// chain. The directory names the first blocks but also takes blocks before them, so its length has
// to be known first.
MacBuild build_macintosh_application(const MacApplication& app, void (*scramble)(std::span<std::uint8_t, 512> block)) {
  std::vector<Entry> entries;
  for (const MacFileFormat& m : app.files) entries.push_back(file_entry(m));
  for (const MacWindow& m : app.windows) entries.push_back(window_entry(m));
  for (const MacReport& m : app.reports) entries.push_back(report_entry(m));
  for (const MacSearch& m : app.searches) entries.push_back(search_entry(m));
  for (const MacMenu& m : app.menus) entries.push_back(menu_entry(m));
  for (const MacTable& m : app.tables) entries.push_back(table_entry(m));

  MacImage access;
  access.kind = 14;
  // Nine password slots of 16 bytes from byte 48 end exactly at 192. A length byte in each slot
  // leaves 15 characters.
  access.header = 192;
  access.head[24] = app.lock;
  be32_at(access.head, 26, app.identity);
  for (std::size_t u = 0; u < 8; ++u) be16_at(access.head, 32 + 2 * u, app.access[u]);
  for (std::size_t n = 0; n < 9; ++n) {
    const std::string& p = app.passwords[n];
    if (p.size() > 15) throw std::invalid_argument("password too long");
    access.head[48 + 16 * n] = static_cast<std::uint8_t>(p.size());
    std::copy(p.begin(), p.end(), access.head.begin() + static_cast<std::ptrdiff_t>(49 + 16 * n));
  }

  // The directory, once with its first blocks unknown (its size does not depend on them).
  auto directory = [&](const std::vector<int>& firsts) {
    MacImage d;
    d.kind = 15;
    d.header = 128;
    be16_at(d.head, 32, static_cast<std::uint32_t>(entries.size()));
    d.parts[1].push_back(0);
    for (std::size_t n = 0; n < entries.size(); ++n) {
      const Entry& e = entries[n];
      // The default for formats without a word in `check_words`; if a name is listed there twice,
      // the last one counts.
      std::uint16_t check = 0x5A5A;
      for (const auto& [name, word] : app.check_words)
        if (name == e.name) check = word;
      Bytes& r = d.parts[0];
      r.push_back(e.kind);
      r.push_back(e.number);
      add16(r, static_cast<std::uint32_t>(firsts.empty() ? 0 : firsts[n]));
      add16(r, check);
      add32(r, static_cast<std::uint32_t>(d.parts[1].size()));
      add_text(d.parts[1], e.name, 15);
      add_text(d.parts[1], e.description);
    }
    return d.chain();
  };

  // Each directory record has a fixed size whatever the first block is, so this trial run has the
  // length of the final one.
  const std::size_t directory_blocks = blocks_for(directory({}));
  const Bytes access_chain = access.chain();
  // Blocks 0 and 1 begin the directory's and the access format's chains; their further blocks
  // follow, then the formats one after the other.
  std::vector<std::vector<int>> chains;
  int next = 2;
  // The first block is given by the caller and the others are taken from `next`, so a chain can
  // begin at a reserved block and go on elsewhere.
  auto allocate = [&](std::size_t count, int first) {
    std::vector<int> blocks{first};
    for (std::size_t k = 1; k < count; ++k) blocks.push_back(next++);
    return blocks;
  };
  const std::vector<int> directory_chain = allocate(directory_blocks, 0);
  const std::vector<int> access_blocks = allocate(blocks_for(access_chain), 1);
  MacBuild build;
  std::vector<int> firsts;
  std::vector<Bytes> images;
  for (const Entry& e : entries) {
    images.push_back(e.image.chain());
    // `next++` takes effect before the call runs, so the chain's further blocks follow its first:
    // with next at 5, three blocks become 5, 6 and 7, and next ends at 8.
    chains.push_back(allocate(blocks_for(images.back()), next++));
    firsts.push_back(chains.back().front());
    build.first_blocks.emplace_back(e.name, chains.back().front());
  }
  std::vector<Block> blocks(static_cast<std::size_t>(next));
  auto lay = [&](const Bytes& chain, const std::vector<int>& numbers) {
    for (std::size_t k = 0; k < numbers.size(); ++k) {
      Block& b = blocks.at(static_cast<std::size_t>(numbers[k]));
      const std::size_t from = 508 * k;
      // The inner minimum keeps the subtraction from wrapping below zero if a block begins beyond
      // the end of the chain.
      const std::size_t n = std::min<std::size_t>(508, chain.size() - std::min(chain.size(), from));
      std::copy_n(chain.begin() + static_cast<std::ptrdiff_t>(from), n, b.begin());
      // Bytes 508-509 link to the next block, high byte first, and 0 ends the chain. No chain
      // continues at block 0, since the directory begins there.
      const int following = k + 1 < numbers.size() ? numbers[k + 1] : 0;
      b[508] = static_cast<std::uint8_t>(following >> 8);
      b[509] = static_cast<std::uint8_t>(following);
    }
  };
  lay(directory(firsts), directory_chain);
  lay(access_chain, access_blocks);
  for (std::size_t n = 0; n < entries.size(); ++n) lay(images[n], chains[n]);
  // Runs after the block is laid, so its link bytes are scrambled as well. The access format has
  // empty parts and is 192 bytes long, so block 1 holds all of it.
  scramble(std::span<std::uint8_t, 512>(blocks[1].data(), 512));
  for (const Block& b : blocks) build.bytes.insert(build.bytes.end(), b.begin(), b.end());
  return build;
}

}  // namespace z5::testing
