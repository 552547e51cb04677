/*
 * Turns numbered command lines into bytes and back, and takes a command's parameters out of its
 * line. A body is built once from object data, a sequence block or a list of lines, and its
 * constructor walks the lines to decide whether it is valid. Later lookups go through
 * checked_text_length, so a caller steps from offset 1 with line_at and offset_after until the end
 * offset. The readers below work on one line, and those that expand brackets leave their result in
 * the shared resource-text buffer, where the next text load replaces it.
 */
#include "lang/proc/command_line.h"

#include <algorithm>

#include "core/appfile/directory.h"
#include "core/support/texts.h"
#include "lang/calc/bracket_text.h"
#include "lang/calc/evaluator.h"
#include "lang/calc/working_value.h"
#include "lang/proc/procedure_errors.h"
#include "resources/text_names.h"

namespace z5::proc {
namespace {

constexpr std::size_t kMaxReferenceText = 79;
constexpr std::size_t kMaxFormatName = 15;
constexpr std::size_t kMaxNumberDigits = 4;
// A command sequence's block: the unread word, the end offset word, then the line area.
constexpr std::size_t kSequenceEndAt = 2;
constexpr std::size_t kSequenceAreaAt = 4;
constexpr std::uint32_t kMaxLineArea = 0xFFFF;  // a 16-bit data length

std::uint16_t read_word(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

void put_word(std::vector<std::uint8_t>& out, std::uint16_t w) {
  out.push_back(static_cast<std::uint8_t>(w));
  out.push_back(static_cast<std::uint8_t>(w >> 8));
}

}  // namespace

// ---- Lines ----

std::vector<std::uint8_t> command_line_bytes(const CommandLine& line) {
  const std::size_t n = std::min(line.text.size(), kMaxCommandText);
  std::vector<std::uint8_t> out;
  out.reserve(kLineHeader + n);
  put_word(out, line.command_word);
  put_word(out, static_cast<std::uint16_t>(line.parameter));
  out.push_back(static_cast<std::uint8_t>(n));
  out.insert(out.end(), line.text.begin(), line.text.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

std::optional<CommandLine> read_command_line(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kLineHeader) return std::nullopt;
  const std::size_t n = bytes[4];
  if (kLineHeader + n > bytes.size()) return std::nullopt;
  CommandLine line;
  line.command_word = read_word(bytes, 0);
  line.parameter = static_cast<std::int16_t>(read_word(bytes, 2));
  line.text.assign(reinterpret_cast<const char*>(bytes.data() + kLineHeader), n);
  return line;
}

// ---- Bodies ----

ProcedureBody::ProcedureBody(std::vector<std::uint8_t> area, std::uint32_t end) : data_(std::move(area)) {
  // On this early return end_ stays 0, so checked_text_length refuses every offset and the body
  // has no readable line. An end of 0 with no data passes and gives a valid, empty body.
  if (end > kMaxLineArea || end > data_.size()) return;
  end_ = static_cast<std::uint16_t>(end);
  // Every line must lie wholly before the end offset and inside the bytes, so that neither a
  // line's reader nor a forward scan over the lines can step outside the body.
  std::uint32_t o = 1;
  // Each step adds at least the 5 header bytes, so the walk ends, and the 32-bit o cannot wrap
  // near 65535. A line with 3 text bytes at offset 1 leads to offset 9.
  while (o < end_) {
    const int n = checked_text_length(static_cast<std::uint16_t>(o));
    if (n < 0) return;
    o += kLineHeader + static_cast<std::uint32_t>(n);
  }
  valid_ = true;
}

int ProcedureBody::checked_text_length(std::uint16_t offset) const {
  if (offset == 0 || offset >= end_) return -1;
  if (std::size_t{offset} + kLineHeader > end_) return -1;
  const std::size_t n = data_[std::size_t{offset} + 4];
  if (std::size_t{offset} + kLineHeader + n > end_) return -1;
  return static_cast<int>(n);
}

ProcedureBody ProcedureBody::from_object_data(std::span<const std::uint8_t> data) {
  // The size is capped at 65536, one more than the constructor accepts, so data that is too long
  // is refused there and not silently cut to its low 16 bits.
  return ProcedureBody(std::vector<std::uint8_t>(data.begin(), data.end()), static_cast<std::uint32_t>(
                                                                                std::min<std::size_t>(data.size(), kMaxLineArea + 1)));
}

ProcedureBody ProcedureBody::from_sequence_block(std::span<const std::uint8_t> block) {
  // A block too short for its two words gets an end offset of 1 over no bytes, which the
  // constructor refuses, so the result is invalid and not merely empty.
  if (block.size() < kSequenceAreaAt) return ProcedureBody(std::vector<std::uint8_t>{}, 1);
  const std::span<const std::uint8_t> area = block.subspan(kSequenceAreaAt);
  return ProcedureBody(std::vector<std::uint8_t>(area.begin(), area.end()), read_word(block, kSequenceEndAt));
}

std::vector<std::uint8_t> ProcedureBody::stored_data(std::span<const CommandLine> lines) {
  std::vector<std::uint8_t> out = {0};
  for (const CommandLine& line : lines) {
    std::vector<std::uint8_t> b = command_line_bytes(line);
    // Stops at the first line that does not fit, even if a shorter one follows, so the stored
    // lines are an unbroken beginning of the given list.
    if (out.size() + b.size() > kMaxLineArea) break;
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

ProcedureBody ProcedureBody::from_lines(std::span<const CommandLine> lines) { return from_object_data(stored_data(lines)); }

std::optional<CommandLine> ProcedureBody::line_at(std::uint16_t offset) const {
  if (checked_text_length(offset) < 0) return std::nullopt;
  return read_command_line(std::span<const std::uint8_t>(data_).subspan(offset));
}

std::uint16_t ProcedureBody::offset_after(std::uint16_t offset) const {
  const int n = checked_text_length(offset);
  if (n < 0) return 0;
  // The sum fits in 16 bits because checked_text_length has shown that the line ends at or before
  // end_.
  return static_cast<std::uint16_t>(offset + kLineHeader + static_cast<std::size_t>(n));
}

int ProcedureBody::command_number_at(std::uint16_t offset) const {
  if (checked_text_length(offset) < 0) return -1;
  return read_word(data_, offset) & kCommandNumberMask;
}

// ---- Readers ----

const std::string& load_command_text(const CommandLine& line) {
  if (line.text.find('[') == std::string::npos) return support::string_to_text_buffer(line.text);
  // Evaluating may use the resource-text buffer itself, so the result is put there at the end.
  std::string expanded = calc::expanded_bracket_text(line.text, true);
  return support::string_to_text_buffer(expanded);
}

void evaluate_command_calculation(const CommandLine& line, int file, int field) {
  std::size_t end = line.text.size();
  calc::evaluate_calculation(file, field, line.text, 0, end);
}

NumberParameter get_command_number_parameter(const CommandLine& line, int which) {
  int v = 0;
  if (which == 1) {
    v = line.parameter;
  } else if (which == 2 && line.parameter_form() == kSecondNumberForm && line.text.size() >= 2) {
    const auto lo = static_cast<std::uint8_t>(line.text[0]);
    const auto hi = static_cast<std::uint8_t>(line.text[1]);
    v = static_cast<std::int16_t>(lo | (hi << 8));
  }
  if (v >= 0) return {v / 256, v % 256};
  // Parameter -13 gives high 12 and low -1, while 25601 gives high 100 and low 1. Callers
  // therefore test low for 1 or more to see whether a field was given.
  return {-(v + 1), -1};
}

bool get_command_option(const CommandLine& line, int n) { return line.option(n); }

bool strip_line_marker(CommandLine& line) {
  if (line.text.empty()) return false;
  const char c = line.text.front();
  // Just one character goes, so "**A" becomes "*A". A leading blank is removed as well but gives
  // false, like a text without a marker.
  if (c != '*' && c != ' ') return false;
  line.text.erase(0, 1);
  return c == '*';
}

int find_standard_menu(std::string_view title) {
  static constexpr int kTitles[] = {140, 8020, 160, 180, 100, 120};
  // The position in kTitles makes the result, so the order of the text numbers must stay as it is.
  for (int i = 0; i < 6; ++i) {
    std::string t;
    support::copy_resource_text(kTitles[i], t);
    if (const std::size_t amp = t.find('&'); amp != std::string::npos) t.erase(amp, 1);
    if (t == title) return i + 1;
  }
  return 0;
}

FormatReference parse_format_reference(const CommandLine& line, int required_kind, int highest_number) {
  // Copied out of the shared buffer, because fail loads its message into that same buffer and then
  // needs this text to insert.
  const std::string text = load_command_text(line).substr(0, kMaxReferenceText);
  FormatReference r;
  if (text.empty()) return r;

  std::string name = text;
  std::string digits;
  // Trailing digits are split off first: "NAME/12" and "NAME12" both give "NAME" and "12", and
  // "/3" gives an empty name and "3". A slash is dropped only when digits follow it.
  if (highest_number > 0) {
    std::size_t k = name.size();
    while (k > 0 && name[k - 1] >= '0' && name[k - 1] <= '9') --k;
    digits = name.substr(k);
    name.erase(k);
    if (!digits.empty() && !name.empty() && name.back() == '/') name.pop_back();
  }

  const auto fail = [&text, &r](int message) {
    support::get_resource_text(message);
    support::insert_at_dollar(text);
    report_procedure_error(0);
    // Clears what was already found, so a good name with a bad number does not hand back a first
    // block.
    r = FormatReference{};
    return r;
  };

  if (!name.empty()) {
    if (name.size() > kMaxFormatName) return fail(texts::kTextFormatNotFound);
    const appfile::DirectoryRequest found = appfile::find_format_by_name(name);
    if (found.first_block == 0) return fail(texts::kTextFormatNotFound);
    if (required_kind != 0 && found.kind != required_kind) return fail(texts::kTextFormatWrongType);
    r.first_block = found.first_block;
  }
  if (!digits.empty()) {
    // Checked before std::stoi, so the conversion sees at most four digits and cannot overflow.
    if (digits.size() > kMaxNumberDigits) return fail(texts::kTextInvalidFormatNumber);
    const int number = std::stoi(digits);
    if (number > highest_number) return fail(texts::kTextInvalidFormatNumber);
    r.number = number;
  }
  r.ok = true;
  return r;
}

}  // namespace z5::proc
