// The edit control's text and its line table: line breaking, stepping over characters and
// the mapping between positions and points, apart from any window, so that the layout can be
// checked with any metrics.
//
// A carriage return ends a paragraph and a line feed directly after it belongs to it; the
// pair is one character for stepping and the caret never stands between the two. The bytes
// 14 and 15 are style codes that take the byte after them along: the pair is stepped over as
// one and neither is measured or drawn. Every other byte is a character of its own.
//
// Lines are broken lazily, in order, up to the highest line asked for. An edit reflows only
// from the line before the edit until a line's start comes out where it was (shifted by the
// edit), so typing into a long text costs a line or two.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace z5::controls {

inline constexpr int kEditLargestText = 32000;
inline constexpr int kEditMostLines = 4000;
inline constexpr char kStyleCodeOn = 14;
inline constexpr char kStyleCodeOff = 15;

// Space and the punctuation a line may be wrapped after; word characters are the others
// above 32.
bool is_break_character(char c);
bool is_word_character(char c);

class TextLayout {
 public:
  // The width in pixels of a run of characters; it must add up: the extent of a + b is the
  // extent of a plus that of b.
  using Extent = std::function<int(std::string_view)>;

  TextLayout();

  // The metrics, the width lines are broken to and the most lines the text may have (line
  // `most_lines` and later do not exist). Marks the table invalid.
  void set_metrics(Extent extent, int width, int most_lines);
  int width() const { return width_; }
  int most_lines() const { return most_lines_; }

  const std::string& text() const { return text_; }
  int length() const { return static_cast<int>(text_.size()); }
  // Replaces the text and marks the table invalid.
  void set_text(std::string text);
  void invalidate();

  // The start of line n, breaking lines as needed; length() + 1 when line n does not exist.
  int line_start(int n);
  // The line holding a position (the last line whose start is at or before it).
  int line_of(int position);
  // Where line n's characters end: before its carriage return, or at the next line's start.
  int line_end(int n);
  // The lines broken so far (the table's valid entries).
  const std::vector<int>& table() const { return starts_; }

  int step_forward(int position) const;
  int step_back(int position);
  // The position moved off the inside of a CR LF pair or of a style-code pair, and into the
  // text.
  int settle(int position);

  // The extent of the characters from a to b, style-code pairs left out.
  int extent(int from, int to) const;
  // The pixel offset of a position within its line.
  int x_of_position(int position);
  // The position nearest to x on line n (0 and left of the text: the line's start).
  int position_of_x(int n, int x);

  struct Reflow {
    int edit_line = 0;   // the line the edit began on (after reflow)
    int first_changed = 0;
    int last_changed = 0;  // the last line whose start or characters changed
    bool line_starts_moved = false;  // a line after the edit line has a new start
  };
  // Replaces the characters from..to by `inserted` and reflows the lines up to `stop_line`
  // at most (those after it are dropped from the table and broken again when asked for).
  Reflow replace(int from, int to, std::string_view inserted, int stop_line);

  // Every line start of the text broken afresh, for comparison with the table.
  std::vector<int> full_break() const;

 private:
  int fit_line(int start) const;
  int next_start(int previous_start, int n) const;

  std::string text_;
  std::vector<int> starts_;  // starts_[n] valid for n < size
  Extent extent_;
  int width_ = 0;
  int most_lines_ = kEditMostLines;
  int zero_width_ = 1;
};

}  // namespace z5::controls
