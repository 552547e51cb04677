/*
 * Reads blocks, directory entries and numbered texts out of an old file, turns its token
 * calculations into source text, and packs the results as tagged items of a byte stream. Block
 * access goes through OldFile::block, and the continuation helpers take the format's first block
 * and follow its list of block numbers to further blocks. Calculations pass through
 * make_order_explicit while they are still tokens, because the brackets it adds are token bytes
 * that tokens_to_text then spells out. StreamBuilder is the one part that gathers state between
 * calls: items are appended in call order and finish comes last. Damage is reported by throwing
 * OldFileDamaged.
 */
#include "tools/convert_family.h"

#include <algorithm>
#include <cctype>

#include "core/support/texts.h"

namespace z5::tools::family {

namespace {

constexpr std::size_t kLongestSource = 240;
constexpr std::size_t kLongestItem = 0xFFFF;
// Six blocks of 40 slots give the 240 places of kDirectorySlots. The three values must agree,
// because the slot index is computed from these two.
constexpr int kDirectoryBlocks = 6;
constexpr int kSlotsPerBlock = 40;
// The last four bytes of each 512-byte continuation block are left out when the data is joined.
constexpr std::size_t kContinuationData = 508;
// The words of the continuation list run down from 506; below 8 they would be F's own head.
constexpr int kMostContinuations = 249;

// Token bytes of the old calculations.
constexpr std::uint8_t kOpen = 5;
constexpr std::uint8_t kClose = 6;
constexpr std::uint8_t kSeparator = 19;
constexpr std::uint8_t kUnaryMinus = 25;
constexpr std::uint8_t kQuote = 39;
constexpr std::uint8_t kFirstLiteral = 46;
constexpr std::uint8_t kFieldLead = 128;

// The gap at 5 and 6 is the bracket pair, which opens and closes levels instead of binding
// operands.
bool is_operator(std::uint8_t b) { return (b >= 1 && b <= 4) || (b >= 7 && b <= 14); }
// Every byte below the literals that is no operator, separator, bracket, minus or quote names
// a function, and each function's arguments stand in brackets.
bool is_function(std::uint8_t b) {
  return b >= 15 && b < kFirstLiteral && b != kSeparator && b != kUnaryMinus && b != kQuote;
}

std::string function_text(std::uint8_t b) {
  // Slots of four characters: three letters and "+".
  int text = 0;
  int slot = 0;
  if (b >= 15 && b <= 32) {
    text = 705;
    slot = b - 15;
  } else if (b >= 33 && b <= 44) {
    text = 706;
    slot = b - 33;
  }
  std::string name = "???";
  if (text != 0) {
    const std::string& all = support::get_resource_text(text);
    const std::size_t at = static_cast<std::size_t>(slot) * 4;
    if (at + 3 <= all.size()) name = all.substr(at, 3);
  }
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name + "(";
}

std::string operator_text(std::uint8_t b) {
  // Two characters for each byte from 0 to 19, a one-character operator being filled with a blank
  // that is dropped below. Byte 11 reads offset 22 and gives ">=". Past byte 19 the result is
  // empty, except for the unary minus, which is handled first.
  static constexpr std::string_view kTable = "  + - * / ( ) > < <>= >=<=& | + + + + , ";
  if (b == kUnaryMinus) return "-";
  const std::size_t at = 2u * b;
  if (at + 2 > kTable.size()) return {};
  std::string t(kTable.substr(at, 2));
  if (t[1] == ' ') t.resize(1);
  return t;
}

}  // namespace

// The fixed size is stored at bytes 6 and 7, and put16 does not check its range, so `fixed` must
// be at least 4.
std::vector<std::uint8_t> format_head(std::uint8_t kind, std::size_t fixed) {
  std::vector<std::uint8_t> h(fixed + 4, 0);
  h[0] = 3;
  h[1] = kind;
  put16(h, 6, static_cast<int>(fixed));
  return h;
}

// A leading zero is accepted, so "#07" gives 7, while "#0" and "#13" give 0.
int sub_window_number(std::string_view rest) {
  if (rest.size() < 2 || rest.size() > 3 || rest[0] != '#') return 0;
  int k = 0;
  for (std::size_t i = 1; i < rest.size(); ++i) {
    if (rest[i] < '0' || rest[i] > '9') return 0;
    k = k * 10 + (rest[i] - '0');
  }
  return k >= 1 && k <= 12 ? k : 0;
}

Block OldFile::header() const {
  Block b{};
  std::copy_n(bytes_.begin(), std::min(bytes_.size(), kBlock), b.begin());
  return b;
}

Block OldFile::block(std::uint32_t n) const {
  // Widened to 64 bits before multiplying, so that a large block number cannot wrap round to an
  // offset inside the file.
  const std::uint64_t at = static_cast<std::uint64_t>(n) * kBlock;
  if (at + kBlock > bytes_.size()) throw OldFileDamaged{};
  Block b{};
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at), kBlock, b.begin());
  return b;
}

std::string padded_name(std::span<const std::uint8_t> b, std::size_t at, std::size_t width) {
  // The whole width must lie inside the block, even when a NUL would end the name earlier.
  if (at + width > b.size()) throw OldFileDamaged{};
  std::string s;
  for (std::size_t i = 0; i < width && b[at + i] != 0; ++i) s += static_cast<char>(b[at + i]);
  return s;
}

std::vector<OldDirectoryEntry> read_old_directory(const OldFile& file) {
  std::vector<OldDirectoryEntry> out(kDirectorySlots);
  const Block first = file.block(2);
  for (int d = 0; d < kDirectoryBlocks; ++d) {
    // The first directory block is block 2, and its words at 506 down to 498 number the other
    // five. A zero word leaves that group of 40 places empty.
    const std::uint16_t number = d == 0 ? 2 : w16(first, 508 - 2 * static_cast<std::size_t>(d));
    if (number == 0) continue;
    const Block b = d == 0 ? first : file.block(number);
    for (int s = 1; s <= kSlotsPerBlock; ++s) {
      OldDirectoryEntry& e = out[static_cast<std::size_t>(d * kSlotsPerBlock + s - 1)];
      e.number = d * kSlotsPerBlock + s;
      // Slot 1 has its name at byte 4, its kind at 288 and its first block at 494. Names and kinds
      // run upwards and block numbers downwards, so slot 40 uses 277, 366 and 416 and the three
      // areas stay apart.
      e.name = padded_name(b, 7u * static_cast<std::size_t>(s) - 3, 7);
      e.kind = b[286 + 2 * static_cast<std::size_t>(s)];
      e.first_block = w16(b, 496 - 2 * static_cast<std::size_t>(s));
    }
  }
  // Places whose directory block is missing were skipped above, so the numbers are set again here
  // to keep index + 1 true for all 240.
  for (int i = 0; i < kDirectorySlots; ++i) out[static_cast<std::size_t>(i)].number = i + 1;
  return out;
}

// With the limit of 249, the last word of the list is at byte 10.
int continuation_count(const Block& first) { return std::min<int>(first[508], kMostContinuations); }

std::uint16_t continuation_block(const Block& first, int k) {
  if (k < 1 || k > continuation_count(first)) return 0;
  return w16(first, 508 - 2 * static_cast<std::size_t>(k));
}

std::vector<std::uint8_t> concatenated_data(const OldFile& file, const Block& first, int d) {
  const int c = continuation_count(first);
  // At least one piece is returned, so when `d` lies past the count the caller still gets 508
  // zeros.
  const int pieces = std::max(1, c - d + 1);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(pieces) * kContinuationData, 0);
  for (int k = d; k <= c; ++k) {
    const std::uint16_t n = continuation_block(first, k);
    if (n == 0) continue;
    const Block b = file.block(n);
    std::copy_n(b.begin(), kContinuationData, out.begin() + static_cast<std::ptrdiff_t>((k - d) * kContinuationData));
  }
  return out;
}

std::string text_by_id(const OldFile& file, const Block& first, int block_index, int id) {
  if (block_index <= 0) return {};
  const std::uint16_t n = continuation_block(first, block_index);
  if (n == 0) return {};
  const Block b = file.block(n);
  // The block's first word tells how many of its bytes are in use, and it is held to the block
  // size. The entries follow from byte 2, each an id word, a length byte and the characters.
  const std::size_t used = std::min<std::size_t>(w16(b, 0), kBlock);
  std::size_t at = 2;
  while (at + 3 <= used) {
    const std::size_t length = b[at + 2];
    // The length comes from the file, so the entry is checked against the block before its
    // characters are read or skipped.
    if (at + 3 + length > kBlock) throw OldFileDamaged{};
    if (w16(b, at) == id) return std::string(reinterpret_cast<const char*>(b.data() + at + 3), length);
    at += 3 + length;
  }
  return {};
}

// ---- Stream ----

void StreamBuilder::item(std::uint16_t tag, std::span<const std::uint8_t> data) {
  // The length field has 16 bits. The check comes before the resize, so a refused item leaves the
  // stream as it was.
  if (data.size() > kLongestItem) throw OldFileDamaged{};
  const std::size_t at = bytes_.size();
  bytes_.resize(at + 4 + data.size());
  bytes_[at] = static_cast<std::uint8_t>(tag);
  bytes_[at + 1] = static_cast<std::uint8_t>(tag >> 8);
  bytes_[at + 2] = static_cast<std::uint8_t>(data.size());
  bytes_[at + 3] = static_cast<std::uint8_t>(data.size() >> 8);
  std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at + 4));
  // The first four bytes hold the total size, low byte first and counting themselves. It is
  // renewed after each item: a first item of 3 data bytes makes it 4 + 4 + 3 = 11.
  const auto total = static_cast<std::uint32_t>(bytes_.size());
  for (int i = 0; i < 4; ++i) bytes_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(total >> (8 * i));
}

void StreamBuilder::item(std::uint16_t tag, std::string_view data) {
  item(tag, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// The end mark is an empty item with tag 1. Each call appends another one, so call this once,
// after the last item.
std::vector<std::uint8_t> StreamBuilder::finish() {
  item(1, std::span<const std::uint8_t>{});
  return bytes_;
}

// ---- Calculations ----

namespace {

// How tightly the current compiler binds an operator.
int binding(std::uint8_t op) {
  if (op == 3 || op == 4) return 3;
  if (op == 1 || op == 2) return 2;
  if (op == 13 || op == 14) return 0;
  return 1;  // the comparisons
}

}  // namespace

// Works through the tokens once and edits a copy in place. Quoted text and bytes from 46 up are
// passed over, and the unary minus counts as part of its operand.
std::string make_order_explicit(std::string_view tokens) {
  struct Level {
    std::size_t start = 0;
    bool marked = false;  // an operator was seen since the start
    int loosest = 0;      // the loosest binding among the operators since the start
  };
  std::string out(tokens);
  std::vector<Level> saved;
  Level level;
  bool quoted = false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(out[i]);
    if (b == kQuote) {
      quoted = !quoted;
      continue;
    }
    if (quoted || b >= kFirstLiteral) continue;
    if (b == kOpen || is_function(b)) {
      saved.push_back(level);
      level = {i + 1, false, 0};
    } else if (b == kSeparator) {
      // An argument is a level of its own, so a group never reaches back over a separator. The
      // level outside the bracket stays saved until the closing bracket.
      level = {i + 1, false, 0};
    } else if (b == kClose) {
      if (!saved.empty()) {
        level = saved.back();
        saved.pop_back();
      } else {
        level = {i + 1, false, 0};
      }
    } else if (is_operator(b)) {
      // In a+b*c the plus leaves `loosest` at 2 and the star binds at 3, so the text becomes
      // (a+b)*c. In a*b+c the plus binds at 2 against 3, so nothing is inserted.
      if (level.marked && level.loosest < binding(b)) {
        // The compiler would bind this operator first: everything since the level's start
        // becomes one group. Only there, so that a chain of operators of one binding needs no
        // brackets and the compiler's bracket levels suffice. The input is at most 255 bytes,
        // so the text grows by at most two bytes an operator.
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(level.start), static_cast<char>(kOpen));
        // The opening bracket moved the operator one place on. The closing bracket then goes
        // directly before it, and the second step returns to the operator, so the loop does not
        // meet the inserted bytes. Saved levels start before this one, so their positions stay
        // right.
        ++i;
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char>(kClose));
        ++i;
        // The new group counts as a single operand, so only the current operator is left to decide
        // about the next one.
        level.loosest = binding(b);
      } else {
        level.loosest = level.marked ? std::min(level.loosest, binding(b)) : binding(b);
      }
      level.marked = true;
    }
  }
  return out;
}

std::string tokens_to_text(std::string_view tokens, const FieldNamer& namer, char decimal) {
  std::string out;
  std::size_t i = 0;
  while (i < tokens.size()) {
    // A run of literal bytes (and anything quoted).
    const std::size_t run_start = i;
    bool quoted = false;
    while (i < tokens.size()) {
      const auto b = static_cast<std::uint8_t>(tokens[i]);
      if (b == kQuote) {
        quoted = !quoted;
      } else if (!quoted && b < kFirstLiteral) {
        break;
      }
      ++i;
    }
    const std::string_view run = tokens.substr(run_start, i - run_start);
    // A run can only end outside quotes, so each run starts outside a string and the quotes can be
    // followed afresh here.
    bool in_string = false;
    for (std::size_t j = 0; j < run.size(); ++j) {
      const auto c = static_cast<std::uint8_t>(run[j]);
      if (c == kQuote) in_string = !in_string;
      if (!in_string && c >= kFieldLead) {
        // A field reference: 128 + file, then 128 + field.
        const int field = j + 1 < run.size() ? static_cast<std::uint8_t>(run[j + 1]) - kFieldLead : 0;
        out += namer(c - kFieldLead, field < 0 ? 0 : field);
        ++j;
        continue;
      }
      // The decimal sign is replaced only outside strings, where a point belongs to a number.
      out += (!in_string && c == '.') ? decimal : static_cast<char>(c);
    }
    if (i >= tokens.size()) break;
    const auto b = static_cast<std::uint8_t>(tokens[i++]);
    if ((b >= 1 && b <= 14) || b == kSeparator || b == kUnaryMinus) {
      // A zero byte matches neither branch and adds nothing to the text.
      out += operator_text(b);
    } else if (b != 0) {
      out += function_text(b);
    }
  }
  return out;
}

std::string calculation_to_text(std::string_view text, bool whole, const FieldNamer& namer, char decimal) {
  std::string out;
  if (whole) {
    out = tokens_to_text(make_order_explicit(text), namer, decimal);
  } else {
    std::size_t i = 0;
    while (i < text.size()) {
      const std::size_t open = text.find('[', i);
      out += text.substr(i, open == std::string_view::npos ? std::string_view::npos : open - i);
      if (open == std::string_view::npos) break;
      out += '[';
      i = open + 1;
      // A doubled bracket is a literal one and stays doubled, since the result is again a bracket
      // text.
      if (i < text.size() && text[i] == '[') {
        out += '[';
        ++i;
        continue;
      }
      const std::size_t close = text.find(']', i);
      const std::string_view calc = text.substr(i, close == std::string_view::npos ? std::string_view::npos : close - i);
      out += tokens_to_text(make_order_explicit(calc), namer, decimal);
      // A calculation without its closing bracket runs to the end of the text, and the bracket is
      // supplied here.
      out += ']';
      if (close == std::string_view::npos) break;
      i = close + 1;
    }
  }
  if (out.size() > kLongestSource) out.resize(kLongestSource);
  return out;
}

std::string escape_brackets(std::string_view text) {
  std::string out;
  for (const char c : text) {
    out += c;
    if (c == '[') out += '[';
  }
  return out;
}

// ---- Lines ----

std::string lay_out_line(std::string_view text, std::size_t columns) {
  std::string row(columns, ' ');
  std::size_t column = 0;  // from 0 here
  std::size_t reached = 0;
  std::size_t i = 0;
  while (i < text.size() && column < columns) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if (b == 16) {
      const std::size_t blanks = i + 1 < text.size() ? static_cast<std::uint8_t>(text[i + 1]) : 0;
      column = std::min(columns, column + blanks);
      i += 2;
    } else {
      row[column++] = text[i++];
    }
    // Blanks from a count are included, so the result can end in blanks.
    reached = std::max(reached, column);
  }
  row.resize(reached);
  return row;
}

std::vector<TextRun> text_runs(const std::string& laid) {
  std::vector<TextRun> runs;
  std::size_t i = 0;
  while (i < laid.size()) {
    if (laid[i] == ' ') {
      ++i;
      continue;
    }
    const std::size_t start = i;
    // One or two blanks stay inside a run. "Name  No   City" gives "Name  No" at column 1 and
    // "City" at column 12.
    std::size_t end = laid.find("   ", start);
    if (end == std::string::npos) end = laid.size();
    // Blanks at the end of a run occur only where the line itself ends in one or two of them,
    // since three would already have ended the run.
    std::string run = laid.substr(start, end - start);
    while (!run.empty() && run.back() == ' ') run.pop_back();
    runs.push_back({static_cast<int>(start) + 1, run});
    i = end;
  }
  return runs;
}

}  // namespace z5::tools::family
