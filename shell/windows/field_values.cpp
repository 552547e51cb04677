/*
 * Turns stored values into what a window shows. The pattern lookup and the number rule depend on
 * their arguments alone, while expand_text_object reads each calculation's result from the shared
 * working value straight after evaluating it.
 */
#include "shell/windows/field_values.h"

#include <algorithm>
#include <cmath>

#include "lang/calc/compiler.h"
#include "lang/calc/evaluator.h"
#include "lang/calc/working_value.h"

namespace z5::windows {

std::string display_pattern_text(std::string_view pattern, std::string_view value) {
  value = value.substr(0, kLongestShownText);
  std::string key;
  key.reserve(value.size() + 2);
  key += '/';
  key += value;
  key += '=';
  // For "d/a=x/b=y/" and the value b, "/b=" is found at 5, "y/" remains and the cut at the slash
  // leaves "y". A listed value with an empty text shows as empty.
  const std::size_t listed = pattern.find(key);
  if (listed != std::string_view::npos) pattern.remove_prefix(listed + key.size());
  pattern = pattern.substr(0, pattern.find('/'));
  if (listed != std::string_view::npos || !pattern.empty())
    return std::string(pattern.substr(0, kLongestShownText));
  return std::string(value);
}

int choice_number(double value) {
  // Tested first because NaN fails both comparisons below and has no defined conversion to int.
  if (std::isnan(value)) return 0;
  if (value < 0) return -1;
  if (value > 200) return 200;
  return static_cast<int>(std::trunc(value));
}

ExpandedText expand_text_object(std::string_view stored) {
  ExpandedText out;
  const auto add = [&](std::string_view piece) {
    const std::size_t room = kLongestPaintedText - out.text.size();
    if (piece.size() > room) {
      out.too_long = true;
      piece = piece.substr(0, room);
    }
    out.text.append(piece);
  };
  const std::size_t n = stored.size();
  std::size_t p = 0;
  while (p < n && !out.too_long) {
    const std::size_t mark = stored.find(kCalculationMark, p);
    if (mark == std::string_view::npos) {
      add(stored.substr(p));
      break;
    }
    add(stored.substr(p, mark - p));
    p = mark + 1;
    if (p >= n || out.too_long) break;
    if (stored[p] == '[') {
      add("[");
      ++p;
      continue;
    }
    // The evaluator walks the tokens and stops at the "]" token; a damaged text without one
    // ends the calculation at its longest.
    const std::size_t limit = std::min(n, p + calc::kMaxCompiledLength);
    std::size_t end = limit;
    calc::evaluate_calculation(1, 0, stored.substr(0, limit), p, end);
    add(calc::working_value().full_text());
    // Without a "]" at `end` the rest of the calculation's window is skipped, so its bytes are not
    // copied as text.
    if (end < n && stored[end] == ']') p = end + 1;
    else p = std::max(end, limit);
  }
  return out;
}

}  // namespace z5::windows
