// A TrueType font of one glyph under a family name of its own: what a font folder of
// thousands of families needs of each, in under 600 bytes. fontconfig and FreeType read it
// as a scalable regular face; nothing draws with it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace z5::bench {

inline std::vector<std::uint8_t> tiny_truetype_font(const std::string& family) {
  using Bytes = std::vector<std::uint8_t>;
  // Big-endian 16-bit words (a negative value as its two's complement).
  const auto words = [](Bytes& b, std::initializer_list<int> values) {
    for (const int v : values) {
      const auto u = static_cast<std::uint16_t>(v);
      b.push_back(static_cast<std::uint8_t>(u >> 8));
      b.push_back(static_cast<std::uint8_t>(u));
    }
  };
  const auto version = [&](Bytes& b, int major) { words(b, {major, 0}); };
  Bytes head, hhea, maxp, hmtx, glyf, loca, cmap, name, post;

  // Revision, no checksum adjustment, the magic number, flags, 1000 units to the em, no
  // dates, the box, no style, 8 pixels, the direction hint, short offsets, glyph format 0.
  version(head, 1);
  words(head, {1, 0, 0, 0, 0x5F0F, 0x3CF5, 0x000B, 1000, 0, 0, 0, 0, 0, 0, 0, 0});
  words(head, {0, 0, 400, 600, 0, 8, 2, 0, 0});
  // Ascender, descender, gap, widest advance, side bearings, extent, caret, 4 reserved,
  // metric format, two metrics.
  version(hhea, 1);
  words(hhea, {800, -200, 0, 500, 0, 100, 400, 1, 0, 0, 0, 0, 0, 0, 0, 2});
  // Two glyphs, the box's 4 points in 1 contour, 2 zones.
  version(maxp, 1);
  words(maxp, {2, 4, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0});
  words(hmtx, {500, 0, 500, 0});
  // Glyph 1: a box, its four corners on the curve, each step a 16-bit delta.
  words(glyf, {1, 0, 0, 400, 600, 3, 0});
  glyf.insert(glyf.end(), {1, 1, 1, 1});
  words(glyf, {0, 0, 400, 0, 0, 600, 0, -600});
  while (glyf.size() % 4 != 0) glyf.push_back(0);
  words(loca, {0, 0, static_cast<int>(glyf.size() / 2)});
  // One Windows Unicode map of format 4: "A" to glyph 1, then the closing segment.
  words(cmap, {0, 1, 3, 1, 0, 12});
  words(cmap, {4, 32, 0, 4, 4, 1, 0, 'A', 0xFFFF, 0, 'A', 0xFFFF, 1 - 'A', 1, 0, 0});
  std::string postscript;
  for (const char c : family)
    if (c != ' ') postscript += c;
  const std::pair<int, std::string> names[] = {{1, family}, {2, "Regular"}, {4, family}, {6, postscript}};
  Bytes strings;
  words(name, {0, 4, 6 + 12 * 4});
  for (const auto& [id, text] : names) {
    words(name, {3, 1, 0x409, id, static_cast<int>(2 * text.size()), static_cast<int>(strings.size())});
    for (const char c : text) words(strings, {static_cast<unsigned char>(c)});
  }
  name.insert(name.end(), strings.begin(), strings.end());
  version(post, 3);
  words(post, {0, 0, -100, 50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});

  const std::pair<const char*, Bytes*> tables[] = {{"cmap", &cmap}, {"glyf", &glyf}, {"head", &head},
                                                   {"hhea", &hhea}, {"hmtx", &hmtx}, {"loca", &loca},
                                                   {"maxp", &maxp}, {"name", &name}, {"post", &post}};
  constexpr int kTables = 9;
  Bytes font;
  version(font, 1);
  words(font, {kTables, 128, 3, kTables * 16 - 128});
  std::uint32_t at = 12 + 16 * kTables;
  const auto long_word = [&](std::uint32_t v) { words(font, {static_cast<int>(v >> 16), static_cast<int>(v & 0xFFFF)}); };
  for (const auto& [tag, data] : tables) {
    while (data->size() % 4 != 0) data->push_back(0);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < data->size(); i += 4)
      sum += (std::uint32_t{(*data)[i]} << 24) | (std::uint32_t{(*data)[i + 1]} << 16) | (std::uint32_t{(*data)[i + 2]} << 8) |
             (*data)[i + 3];
    font.insert(font.end(), tag, tag + 4);
    long_word(sum);
    long_word(at);
    long_word(static_cast<std::uint32_t>(data->size()));
    at += static_cast<std::uint32_t>(data->size());
  }
  for (const auto& [tag, data] : tables) font.insert(font.end(), data->begin(), data->end());
  return font;
}

}  // namespace z5::bench
