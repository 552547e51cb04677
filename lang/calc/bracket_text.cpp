/*
 * Handles text that holds calculations in square brackets, in two separate ways. The expanding
 * functions evaluate the parts and put their values into the text, leaving the result in the
 * working value, the resource-text buffer or a memory block for an ExpandedTextBlock to own. The
 * converting functions turn a long text into a stored form, where a part is a mark, compiled bytes
 * and "]", and back. In both, "[[" is a literal "[". The working value is shared, so a result must
 * be read before the next evaluation.
 */
#include "lang/calc/bracket_text.h"

#include <algorithm>
#include <cstring>

#include "core/support/texts.h"
#include "lang/calc/compiler.h"
#include "lang/calc/decompiler.h"
#include "lang/calc/evaluator.h"
#include "lang/calc/field_names.h"
#include "resources/text_names.h"

namespace z5::calc {

namespace {

constexpr std::uint32_t kExpandedBlockFirstSize = 300;
constexpr std::uint32_t kExpandedBlockSlack = 100;
// Count word and NUL around the characters of an expansion block.
constexpr std::uint32_t kExpandedBlockOverhead = 3;

constexpr char kLineBreak = 13;
constexpr char kStyleMark = 14;
constexpr char kColourMark = 15;

// Clamps to the 16 bits of a CharacterRange field: 70000 becomes 65535 instead of wrapping to
// 4464.
CharacterRange range_of(std::size_t before, std::size_t after) {
  return {static_cast<std::uint16_t>(std::min<std::size_t>(before, 0xFFFF)),
          static_cast<std::uint16_t>(std::min<std::size_t>(after, 0xFFFF))};
}

}  // namespace

// ---- Expanding ----

std::string expanded_bracket_text(std::string_view text, bool cut) {
  std::string out;
  const auto add = [&](std::string_view piece) {
    if (cut) piece = piece.substr(0, kMaxExpandedShortText - std::min(out.size(), kMaxExpandedShortText));
    out.append(piece);
  };
  const std::size_t n = text.size();
  std::size_t p = 0;
  while (p < n) {
    if (cut && out.size() >= kMaxExpandedShortText) break;  // a "[" beyond the limit is lost
    const std::size_t open = text.find('[', p);
    if (open == std::string_view::npos) {
      add(text.substr(p));
      break;
    }
    add(text.substr(p, open - p));
    p = open + 1;
    if (p >= n) break;  // a "[" that is the last character is dropped
    if (text[p] == '[') {
      add("[");
      ++p;
      continue;
    }
    std::size_t end = n;
    // end goes in as the end of the text and comes back at the closing "]", from which the scan
    // continues. In "a[[b" nothing is evaluated: the loop adds "a", "[" and "b".
    evaluate_calculation(1, 0, text, p, end);
    const WorkingValue& wv = working_value();
    if (cut) add(wv.text);
    else add(wv.full_text());
    p = end + 1;  // past the "]"
  }
  return out;
}

// With whole set, the text itself is one calculation and its value stays in the working value.
// Otherwise file_or_mode merely chooses where the expanded text goes and field isn't used, as
// expanded_bracket_text evaluates with 1 and 0.
void expand_bracket_text(std::string_view text, int file_or_mode, int field, bool whole) {
  if (whole) {
    std::size_t end = text.size();
    evaluate_calculation(file_or_mode, field, text, 0, end);
    return;
  }
  if (file_or_mode == kExpandToBlock) {
    const support::Handle h = make_expanded_text_block(expanded_bracket_text(text, false));
    // The handle travels as two characters, low byte first; adopt_from_working_value reads them
    // back and takes over the block.
    std::string handle_text(2, '\0');
    handle_text[0] = static_cast<char>(h & 0xFF);
    handle_text[1] = static_cast<char>(h >> 8);
    working_value().text = std::move(handle_text);
    return;
  }
  // Evaluating may itself use the resource-text buffer, so the result goes there last.
  const std::string result = expanded_bracket_text(text, true);
  support::string_to_text_buffer(result);
  working_value().conversion_status = static_cast<std::uint16_t>(result.size());
}

support::Handle make_expanded_text_block(std::string_view expanded) {
  // The block grows as the pieces came in; its final size is what that growth gives for the
  // whole text.
  std::uint32_t size = kExpandedBlockFirstSize;
  const auto needed = static_cast<std::uint32_t>(expanded.size()) + kExpandedBlockOverhead;
  // 297 characters need 300 bytes and keep the first size; 298 need 301 and get 401.
  if (needed > size) size = needed + kExpandedBlockSlack;
  const support::Handle h = support::alloc_handle(static_cast<std::int32_t>(size));
  std::uint8_t* p = support::lock_handle(h);
  // The count includes its own two bytes but not the NUL: "abc" is stored as 5, 0, a, b, c, 0. For
  // longer texts it stops at 65535.
  const auto count = static_cast<std::uint16_t>(std::min<std::size_t>(expanded.size() + 2, 0xFFFF));
  p[0] = static_cast<std::uint8_t>(count & 0xFF);
  p[1] = static_cast<std::uint8_t>(count >> 8);
  std::memcpy(p + 2, expanded.data(), expanded.size());
  p[2 + expanded.size()] = 0;
  support::unlock_handle(h);
  return h;
}

ExpandedTextBlock& ExpandedTextBlock::operator=(ExpandedTextBlock&& o) noexcept {
  if (this != &o) {
    reset();
    handle_ = o.release();
  }
  return *this;
}

ExpandedTextBlock ExpandedTextBlock::adopt_from_working_value() {
  const std::string& t = working_value().text;
  if (t.size() != 2) return ExpandedTextBlock{};
  // The unsigned casts keep a character of 0x80 or more from being sign-extended over the high
  // byte. Adopt a block once: the working value keeps its two characters, so a second object would
  // own the same handle.
  const auto h = static_cast<support::Handle>(static_cast<std::uint8_t>(t[0]) | (static_cast<std::uint8_t>(t[1]) << 8));
  return ExpandedTextBlock(platform::global_valid(h) ? h : 0);
}

void ExpandedTextBlock::reset() {
  if (handle_ != 0) support::free_handle(handle_, true);
  handle_ = 0;
}

std::string ExpandedTextBlock::text() const {
  if (handle_ == 0) return {};
  const std::uint32_t size = platform::global_size(handle_);
  const std::uint8_t* p = support::lock_handle(handle_);
  std::string out;
  if (p != nullptr && size >= 2) {
    const std::uint32_t count = p[0] | (p[1] << 8);
    // A count below 2 gives no characters, and one too large is held to what the block has after
    // its count word.
    const std::uint32_t chars = std::min(count >= 2 ? count - 2 : 0, size - 2);
    out.assign(reinterpret_cast<const char*>(p + 2), chars);
  }
  support::unlock_handle(handle_);
  return out;
}

// ---- Converting long texts ----

void append_to_bracket_block(BracketBlock& block, std::string_view bytes) {
  const std::size_t room = kMaxLongBracketText - std::min(block.text_.size(), kMaxLongBracketText);
  block.text_.append(bytes.substr(0, room));
}

int compile_bracket_text(std::string_view source, BracketBlock& block, CharacterRange& range) {
  block.clear();
  range = {};
  int result = 0;
  // On an error the block gets the source back, up to its limit, in place of a half-compiled mix,
  // and the range goes to both the caller and the working value.
  const auto fail = [&](int error, CharacterRange r) {
    block.clear();
    append_to_bracket_block(block, source);
    range = r;
    working_value().error_range = r;
    return error;
  };

  const std::size_t n = source.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t open = source.find('[', i);
    if (open == std::string_view::npos) {
      append_to_bracket_block(block, source.substr(i));
      break;
    }
    append_to_bracket_block(block, source.substr(i, open - i));
    i = open + 1;
    if (i >= n) break;  // a "[" that ends the text is dropped
    if (source[i] == '[') {
      append_to_bracket_block(block, std::string_view("\x1f[", 2));
      ++i;
      continue;
    }
    // The part runs to the "]" that is not inside a quoted string.
    const std::size_t start = i;
    char quote = 0;
    std::size_t j = start;
    for (;; ++j) {
      // Tested before the "]" yet with one to spare, so a part of exactly kMaxBracketPartSource
      // characters passes. The end of the text is checked next, before source[j] is read.
      if (j - start >= kMaxBracketPartSource + 1) return fail(texts::kTextBracketTooLong, range_of(start, j));
      if (j >= n) return fail(texts::kTextUnfinishedBracket, range_of(open, n));
      const char c = source[j];
      // Refused inside quotes too, because the quote handling comes after it.
      if (c == kLineBreak) return fail(texts::kTextBracketLineBreak, range_of(j, j + 1));
      if (c == kStyleMark || c == kColourMark) return fail(texts::kTextBracketStyleChange, range_of(j, j + 1));
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == ']') {
        break;
      }
    }
    std::string compiled;
    const CompileResult r = compile_calculation(source.substr(start, j - start), compiled);
    // Moves the part's range into the whole text: in "ab[x]" the part starts at 3, so 0 to 1
    // becomes 3 to 4.
    const CharacterRange moved = range_of(r.range.before + start, r.range.after + start);
    // An unknown field name doesn't stop the conversion: the part is still stored, and the first
    // such error is returned at the end unless a later part fails for another reason.
    if (r.error == texts::kTextFieldNameNotFound) {
      if (result == 0) {
        result = texts::kTextFieldNameNotFound;
        range = moved;
        working_value().error_range = moved;
      }
    } else if (r.error != 0) {
      return fail(r.error, moved);
    }
    std::string piece(1, kLongBracketMark);
    piece += compiled;
    piece += ']';
    append_to_bracket_block(block, piece);
    i = j + 1;
  }
  return result;
}

void decompile_bracket_text(std::string_view stored, BracketBlock& block) {
  block.clear();
  const std::size_t n = stored.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t mark = stored.find(kLongBracketMark, i);
    if (mark == std::string_view::npos) {
      append_to_bracket_block(block, stored.substr(i));
      break;
    }
    append_to_bracket_block(block, stored.substr(i, mark - i));
    i = mark + 1;
    if (i >= n) break;
    if (stored[i] == '[') {
      append_to_bracket_block(block, "[[");
      ++i;
      continue;
    }
    // A part holds at most 240 compiled bytes; a damaged text without its "]" ends there.
    const std::size_t limit = std::min(n, i + kMaxCompiledLength);
    std::size_t stopped = limit;
    const std::string source = decompile_calculation(stored, i, limit, &stopped);
    append_to_bracket_block(block, "[");
    append_to_bracket_block(block, source);
    append_to_bracket_block(block, "]");
    // Reading resumes after the "]" or, where the part ended without one, at the byte where it
    // stopped, so that byte isn't lost.
    i = stopped < n && stored[stopped] == ']' ? stopped + 1 : stopped;
  }
}

}  // namespace z5::calc
