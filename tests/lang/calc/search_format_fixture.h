// Search formats made for a test: lines written in source form, compiled as the designer
// would store them, and laid out as the stored search format image.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/appfile/layout.h"
#include "core/datafile/search_hook.h"
#include "lang/calc/compiler.h"

namespace z5::calc::test {

using datafile::kSearchAnd;
using datafile::kSearchAtLeast;
using datafile::kSearchAtMost;
using datafile::kSearchBeginsWith;
using datafile::kSearchCalculation;
using datafile::kSearchContains;
using datafile::kSearchEqual;
using datafile::kSearchNotEqual;
using datafile::kSearchOr;

// A line of a search format before it is stored: its text in source form.
struct Line {
  int mode;
  int field = 0;
  std::string text;
  bool has_text = true;
};
inline Line cmp(int mode, int field, std::string text) { return {mode, field, std::move(text)}; }
inline Line calc(std::string text) { return {kSearchCalculation, 0, std::move(text)}; }
inline Line sep(int mode) { return {mode, 0, "", false}; }

// A search format image: the header with kind 4, the count at 24, the lines from 26 in part 0,
// the texts length-prefixed in part 1 (which starts with one byte, so place 0 is no text).
struct FormatImage {
  std::vector<std::uint8_t> part0;
  std::vector<std::uint8_t> part1{0};
  int count = 0;

  void add(int file, int field, int mode, const std::string* stored_text) {
    std::uint32_t place = 0;
    if (stored_text != nullptr) {
      place = static_cast<std::uint32_t>(part1.size());
      part1.push_back(static_cast<std::uint8_t>(stored_text->size()));
      part1.insert(part1.end(), stored_text->begin(), stored_text->end());
    }
    const datafile::SearchLine l{static_cast<std::uint8_t>(file), static_cast<std::uint8_t>(field),
                                 static_cast<std::uint8_t>(mode), 0, place};
    const auto b = l.to_bytes();
    part0.insert(part0.end(), b.begin(), b.end());
    ++count;
  }
  // `stored_count` (when not negative) is the count the header claims instead of the lines'.
  std::vector<std::uint8_t> bytes(int stored_count = -1) const {
    std::vector<std::uint8_t> img(26, 0);
    img[appfile::kHdrLevel] = 3;
    img[appfile::kHdrKind] = appfile::kKindSearch;
    appfile::put16(img, appfile::kHdrPart0Offset, 26);
    appfile::put32(img, appfile::kHdrPartSize0, static_cast<std::uint32_t>(part0.size()));
    appfile::put32(img, appfile::kHdrPartSize0 + 4, static_cast<std::uint32_t>(part1.size()));
    appfile::put16(img, 24, static_cast<std::uint16_t>(stored_count < 0 ? count : stored_count));
    img.insert(img.end(), part0.begin(), part0.end());
    img.insert(img.end(), part1.begin(), part1.end());
    return img;
  }
};

// The lines compiled (a calculation line as a calculation, the others as bracket texts), the
// field lines on `file`; a text that does not compile is a test failure.
inline FormatImage format_of(const std::vector<Line>& lines, int file = 1) {
  FormatImage f;
  for (const Line& l : lines) {
    if (!l.has_text) {
      f.add(l.field ? file : 0, l.field, l.mode, nullptr);
      continue;
    }
    std::string stored;
    const CompileResult r = l.mode == kSearchCalculation ? compile_calculation(l.text, stored)
                                                                   : compile_bracket_text(l.text, stored);
    EXPECT_EQ(r.error, 0) << l.text;
    f.add(l.field ? file : 0, l.field, l.mode, &stored);
  }
  return f;
}

}  // namespace z5::calc::test
