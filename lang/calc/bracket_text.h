// Texts with calculations in square brackets: window titles, field texts, menu lines,
// messages, report and printed texts. Each bracketed calculation is replaced by its value
// when the text is shown.
//
// Two stored forms:
//   short (at most 255 characters, compiled by compile_bracket_text of compiler.h): plain
//     characters, each calculation as "[" + its compiled bytes + "]", a "[[" kept as "[[";
//   long (at most 32,000 bytes): plain characters, line breaks (13) and style and colour
//     marks (14, 15), each calculation as byte 31 + its compiled bytes (at most 240) + "]",
//     a source "[[" stored as byte 31 + "[".
// The long forms are converted here in both directions; the expansion works on the short
// form (the form a long text's parts take once they are evaluated is the same).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/support/handles.h"
#include "lang/calc/working_value.h"

namespace z5::calc {

inline constexpr std::size_t kMaxExpandedShortText = 254;
inline constexpr std::size_t kMaxLongBracketText = 32000;
// A bracketed part of a long text holds at most this many source characters.
inline constexpr std::size_t kMaxBracketPartSource = 239;
inline constexpr char kLongBracketMark = 31;
// expand_bracket_text's mode that puts the whole expansion into a new global block.
inline constexpr int kExpandToBlock = 100;

// ---- Expanding ----

// The short bracket text with each calculation replaced by its value as text. "[[" gives one
// "[", a "[" that is the last character is dropped. `cut` keeps the result to 254 characters
// (every addition is cut, a "[" beyond the limit is lost); without it the result is complete,
// long values taken whole from the TextBlock.
std::string expanded_bracket_text(std::string_view text, bool cut = true);

// The entry the callers of texts use, on the TextBuffer's text:
//   whole: `text` is one compiled calculation, evaluated into (file_or_mode, field); with
//     field 0 the result stays in the WorkingValue, as text when file_or_mode is 1, else as
//     a number;
//   not whole, mode other than 100: the expansion (at most 254 characters) is left in the
//     resource-text buffer and its length in the WorkingValue's conversion status;
//   not whole, mode 100: the complete expansion goes into a new global block (below) and the
//     WorkingValue's text is 2 bytes, the block's handle low byte first. The caller frees it
//     (ExpandedTextBlock::adopt_from_working_value takes it over).
void expand_bracket_text(std::string_view text, int file_or_mode, int field, bool whole);

// The expansion block: a 16-bit count of the characters + 2 (low byte first), the characters
// and a NUL. First 300 bytes, grown to the needed size + 100 whenever a piece would not fit.
support::Handle make_expanded_text_block(std::string_view expanded);

// Owns an expansion block and frees it when it goes.
class ExpandedTextBlock {
 public:
  ExpandedTextBlock() = default;
  explicit ExpandedTextBlock(support::Handle h) : handle_(h) {}
  ~ExpandedTextBlock() { reset(); }
  ExpandedTextBlock(const ExpandedTextBlock&) = delete;
  ExpandedTextBlock& operator=(const ExpandedTextBlock&) = delete;
  ExpandedTextBlock(ExpandedTextBlock&& o) noexcept : handle_(o.release()) {}
  ExpandedTextBlock& operator=(ExpandedTextBlock&& o) noexcept;

  // The handle that mode 100 left in the WorkingValue's text (0 when the text is no handle).
  static ExpandedTextBlock adopt_from_working_value();

  support::Handle handle() const { return handle_; }
  support::Handle release() {
    const support::Handle h = handle_;
    handle_ = 0;
    return h;
  }
  void reset();
  // The characters the block holds (its count word checked against its size).
  std::string text() const;

 private:
  support::Handle handle_ = 0;
};

// ---- Converting long texts ----

// The work block of the long-text conversions: a text that never passes 32,000 bytes.
class BracketBlock {
 public:
  const std::string& text() const { return text_; }
  std::size_t size() const { return text_.size(); }
  void clear() { text_.clear(); }

 private:
  friend void append_to_bracket_block(BracketBlock& block, std::string_view bytes);
  std::string text_;
};

// Adds bytes to the work block; what would pass 32,000 bytes is cut.
void append_to_bracket_block(BracketBlock& block, std::string_view bytes);

// The long source text turned into its stored form in `block`. Returns 0, 4062 (an unknown
// field name, compiled as #???, the first one's range kept and the text still converted) or
// an error that ends the work (5072-5075, a compile error of the calculation): the block then
// holds the source as it was given. The error's characters (offsets in the source: the first
// and the one after the last) go to `range` and to the WorkingValue's error_range.
//
// A "]" inside a quoted string of a calculation does not end the part.
int compile_bracket_text(std::string_view source, BracketBlock& block, CharacterRange& range);
// A stored long text turned back into source text in `block`: "[[" again for a stored "[[",
// each calculation written as the decompiler writes it. The parts are walked token by token,
// so a field reference or a string byte that is "]" does not end a part early.
void decompile_bracket_text(std::string_view stored, BracketBlock& block);

}  // namespace z5::calc
