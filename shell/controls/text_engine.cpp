#include "shell/controls/text_engine.h"

#include <algorithm>
#include <cstring>

namespace z5::controls {

bool is_break_character(char c) { return c == ' ' || (c != 0 && std::strchr("!&()*+,-./:;<=>?[]{|}", c) != nullptr); }

bool is_word_character(char c) { return static_cast<unsigned char>(c) > 32 && !is_break_character(c); }

namespace {

bool is_style_code(char c) { return c == kStyleCodeOn || c == kStyleCodeOff; }

}  // namespace

TextLayout::TextLayout() {
  extent_ = [](std::string_view run) { return static_cast<int>(run.size()) * 8; };
  set_metrics(extent_, 0, kEditMostLines);
}

void TextLayout::set_metrics(Extent extent, int width, int most_lines) {
  extent_ = std::move(extent);
  width_ = width;
  most_lines_ = std::clamp(most_lines, 1, kEditMostLines);
  // The first guess of the fitting search divides by this: a face without a visible "0"
  // still guesses.
  zero_width_ = std::max(1, extent_("0"));
  invalidate();
}

void TextLayout::set_text(std::string text) {
  text_ = std::move(text);
  invalidate();
}

void TextLayout::invalidate() { starts_.clear(); }

int TextLayout::step_forward(int p) const {
  const int len = length();
  if (p >= len) return len;
  if (p < 0) return 0;
  const char c = text_[static_cast<std::size_t>(p)];
  if (p + 1 < len) {
    const char next = text_[static_cast<std::size_t>(p) + 1];
    if (c == '\r' && next == '\n') return p + 2;
    // A style code before a carriage return takes nothing along: the paragraph ends there.
    if (is_style_code(c) && next != '\r') return p + 2;
  }
  return p + 1;
}

int TextLayout::step_back(int p) {
  p = std::clamp(p, 0, length());
  if (p == 0) return 0;
  int line = line_of(p);
  int q = line_start(line);
  if (q == p && line > 0) q = line_start(line - 1);
  for (;;) {
    const int n = step_forward(q);
    if (n >= p) return q;
    q = n;
  }
}

int TextLayout::settle(int p) {
  p = std::clamp(p, 0, length());
  if (p == 0 || p == length()) return p;
  int q = line_start(line_of(p));
  while (q < p) {
    const int n = step_forward(q);
    if (n > p) return q;
    q = n;
  }
  return q;
}

int TextLayout::extent(int from, int to) const {
  from = std::clamp(from, 0, length());
  to = std::clamp(to, from, length());
  int width = 0;
  int run = from;
  int i = from;
  while (i < to) {
    const char c = text_[static_cast<std::size_t>(i)];
    if (c == '\r') break;
    if (is_style_code(c) && i + 1 < length() && text_[static_cast<std::size_t>(i) + 1] != '\r') {
      if (i > run) width += extent_(std::string_view(text_).substr(static_cast<std::size_t>(run), static_cast<std::size_t>(i - run)));
      i += 2;
      run = std::min(i, to);
      continue;
    }
    ++i;
  }
  const int end = std::min(i, to);
  if (end > run) width += extent_(std::string_view(text_).substr(static_cast<std::size_t>(run), static_cast<std::size_t>(end - run)));
  return width;
}

int TextLayout::fit_line(int s) const {
  const int len = length();
  int e = s;
  while (e < len && text_[static_cast<std::size_t>(e)] != '\r') ++e;
  bool ends_paragraph = false;
  int end = s;
  if (e > s) {
    // Guided search for the largest f whose characters s..f fit: each guess moves by what
    // the last one missed, in widths of "0", so a line takes a few measurements.
    int low = s, high = e;
    int guess = std::min(e, s + std::max(0, width_) / zero_width_);
    for (;;) {
      const int ext = extent(s, guess);
      int next;
      if (ext > width_) {
        high = guess - 1;
        if (low >= high) break;
        next = std::max(low, std::min(guess - 1, guess - (ext - width_) / zero_width_));
      } else {
        low = guess;
        if (low >= high) break;
        next = std::min(high, std::max(guess + 1, guess + (width_ - ext) / zero_width_));
      }
      guess = next;
    }
    int f = low;
    // Never part of a pair: back to the last character boundary at or before f.
    int q = s;
    while (q < f) {
      const int n = step_forward(q);
      if (n > f) break;
      q = n;
    }
    f = q;
    // However narrow the rectangle, a line holds a character: otherwise every later line
    // would start at the same place and the rest of the text could not be reached.
    if (f == s) f = std::min(e, step_forward(s));
    end = f;
    if (end < e && text_[static_cast<std::size_t>(end)] == ' ') {
      while (end < e && text_[static_cast<std::size_t>(end)] == ' ') ++end;
    }
    if (end < e) {
      int wrap = -1;
      for (int i = end - 1; i >= s; --i)
        if (is_break_character(text_[static_cast<std::size_t>(i)])) {
          wrap = i + 1;
          break;
        }
      if (wrap > s) end = wrap;
    }
  }
  int next = end;
  if (end == e && e < len) {
    ends_paragraph = true;
    next = e + 1;
    if (next < len && text_[static_cast<std::size_t>(next)] == '\n') ++next;
  }
  if (next == len && !ends_paragraph) next = len + 1;
  return next;
}

int TextLayout::next_start(int previous_start, int n) const {
  if (n >= most_lines_ || previous_start > length()) return length() + 1;
  return fit_line(previous_start);
}

int TextLayout::line_start(int n) {
  const int len = length();
  if (n < 0) return 0;
  if (starts_.empty()) starts_.push_back(0);
  while (static_cast<int>(starts_.size()) <= n) {
    if (starts_.back() > len) return len + 1;
    starts_.push_back(next_start(starts_.back(), static_cast<int>(starts_.size())));
  }
  return starts_[static_cast<std::size_t>(n)];
}

int TextLayout::line_of(int position) {
  position = std::clamp(position, 0, length());
  // Break until a line starts beyond the position (or the text has no more lines).
  line_start(0);
  while (starts_.back() <= position && starts_.back() <= length()) line_start(static_cast<int>(starts_.size()));
  const auto it = std::upper_bound(starts_.begin(), starts_.end(), position);
  return static_cast<int>(it - starts_.begin()) - 1;
}

int TextLayout::line_end(int n) {
  const int s = line_start(n);
  if (s > length()) return length();
  int end = std::min(line_start(n + 1), length());
  if (end > s && text_[static_cast<std::size_t>(end) - 1] == '\n' && end - 2 >= s &&
      text_[static_cast<std::size_t>(end) - 2] == '\r')
    return end - 2;
  if (end > s && text_[static_cast<std::size_t>(end) - 1] == '\r') return end - 1;
  return end;
}

int TextLayout::x_of_position(int position) {
  position = std::clamp(position, 0, length());
  return extent(line_start(line_of(position)), position);
}

int TextLayout::position_of_x(int n, int x) {
  n = std::clamp(n, 0, most_lines_ - 1);
  const int s = line_start(n);
  if (s > length()) return length();
  if (x <= 0) return s;
  const int next = line_start(n + 1);
  int limit;
  if (next > length()) {
    limit = length();
  } else if (line_end(n) < next) {
    // Before the carriage return, never between it and its line feed.
    limit = line_end(n);
  } else {
    // A wrapped line: before its last character, which the next line's start follows.
    limit = step_back(next);
  }
  int q = s;
  int covered = 0;
  while (q < limit) {
    const int nq = std::min(limit, step_forward(q));
    const int w = extent(q, nq);
    if (x < covered + w) return (covered + w - x) < (x - covered) ? nq : q;
    covered += w;
    q = nq;
  }
  return limit;
}

TextLayout::Reflow TextLayout::replace(int from, int to, std::string_view inserted, int stop_line) {
  from = settle(from);
  to = std::max(from, settle(to));
  const int edit_line = line_of(from);
  const std::vector<int> old = starts_;
  text_.replace(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from), inserted);
  const int delta = static_cast<int>(inserted.size()) - (to - from);
  const int len = length();

  Reflow r;
  r.first_changed = edit_line;
  r.last_changed = edit_line;
  // The line two before the edit is surely untouched; the one before may take or give up
  // the edit line's first word.
  const int keep = std::max(0, edit_line - 2);
  starts_.resize(static_cast<std::size_t>(keep) + 1);
  stop_line = std::max(stop_line, edit_line + 1);
  for (int i = keep + 1;; ++i) {
    if (i > stop_line) {
      r.last_changed = stop_line;
      break;
    }
    const int ns = next_start(starts_.back(), i);
    starts_.push_back(ns);
    const bool known = i < static_cast<int>(old.size());
    if (i <= edit_line) {
      if (!known || ns != old[static_cast<std::size_t>(i)]) r.first_changed = std::min(r.first_changed, i - 1);
    } else {
      if (known) {
        const int os = old[static_cast<std::size_t>(i)];
        if (os >= to && os + delta == ns) {
          // From here on every line is the old one, moved by the edit.
          for (std::size_t k = static_cast<std::size_t>(i) + 1; k < old.size(); ++k) starts_.push_back(old[k] + delta);
          r.last_changed = i - 1;
          break;
        }
        r.line_starts_moved = true;
      } else {
        // The old table ended before this line: the rest is broken when it is asked for.
        r.line_starts_moved = true;
        r.last_changed = stop_line;
        break;
      }
    }
    if (ns > len) {
      r.last_changed = std::max(r.last_changed, i);
      if (known && static_cast<int>(old.size()) > i + 1) r.line_starts_moved = true;
      break;
    }
  }
  r.first_changed = std::max(0, r.first_changed);
  r.edit_line = line_of(std::min(from + static_cast<int>(inserted.size()), len));
  return r;
}

std::vector<int> TextLayout::full_break() const {
  std::vector<int> starts{0};
  while (starts.back() <= length())
    starts.push_back(next_start(starts.back(), static_cast<int>(starts.size())));
  return starts;
}

}  // namespace z5::controls
