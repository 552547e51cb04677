#include "platform/os/codepage.h"

#include <gtest/gtest.h>

#include <string>

namespace z5::platform {
namespace {

struct CasePair {
  std::uint8_t lower, upper;
};

TEST(CodePageCase, PairsConvertBothWays) {
  const CasePair pairs[] = {
      {'a', 'A'}, {'z', 'Z'}, {0xE9, 0xC9} /* é É */, {0xE0, 0xC0} /* à À */, {0xFE, 0xDE} /* þ Þ */,
      {0xFF, 0x9F} /* ÿ Ÿ */, {0x9A, 0x8A} /* š Š */, {0x9C, 0x8C} /* œ Œ */, {0x9E, 0x8E} /* ž Ž */,
      {0xF1, 0xD1} /* ñ Ñ */, {0xE6, 0xC6} /* æ Æ */, {0xF8, 0xD8} /* ø Ø */,
  };
  for (auto [lo, up] : pairs) {
    SCOPED_TRACE(::testing::Message() << "lower 0x" << std::hex << int(lo));
    EXPECT_EQ(ansi_upper(lo), up);
    EXPECT_EQ(ansi_lower(up), lo);
    EXPECT_EQ(ansi_upper(up), up);
    EXPECT_EQ(ansi_lower(lo), lo);
    EXPECT_TRUE(ansi_is_lower(lo));
    EXPECT_TRUE(ansi_is_upper(up));
    EXPECT_FALSE(ansi_is_upper(lo));
    EXPECT_FALSE(ansi_is_lower(up));
    EXPECT_TRUE(ansi_is_alpha(lo) && ansi_is_alpha(up));
  }
}

TEST(CodePageCase, CharactersWithoutACounterpartStay) {
  // ß, µ, ƒ have no capital in the set; ÷ and × sit among the letters but are not letters;
  // 0x81 is an empty position; the ASCII neighbours of the letters are not letters.
  for (std::uint8_t c : std::initializer_list<std::uint8_t>{0xDF, 0xB5, 0x83, 0xF7, 0xD7, 0x81, 0x8D, '@', '[', '`', '{', '1', 0xAA, 0xBA}) {
    SCOPED_TRACE(::testing::Message() << "0x" << std::hex << int(c));
    EXPECT_EQ(ansi_upper(c), c);
    EXPECT_EQ(ansi_lower(c), c);
  }
  EXPECT_TRUE(ansi_is_lower(0xDF));
  EXPECT_TRUE(ansi_is_alpha(0xB5));
  EXPECT_FALSE(ansi_is_alpha(0xF7));
  EXPECT_FALSE(ansi_is_alpha(0xD7));
  EXPECT_FALSE(ansi_is_alpha('@'));
  EXPECT_FALSE(ansi_is_alpha(0x81));
}

TEST(CodePageCase, TableIsAConsistentBijectionOfSixtyPairs) {
  int pairs = 0;
  for (int c = 0; c < 256; ++c) {
    auto ch = static_cast<std::uint8_t>(c);
    if (ansi_upper(ch) != ch) {
      ++pairs;
      EXPECT_EQ(ansi_lower(ansi_upper(ch)), ch) << c;
    }
    if (ansi_lower(ch) != ch) {
      EXPECT_EQ(ansi_upper(ansi_lower(ch)), ch) << c;
    }
  }
  EXPECT_EQ(pairs, 26 + 30 + 4);
}

TEST(CodePageUtf8, EveryByteRoundTrips) {
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  std::string utf8 = ansi_to_utf8(all);
  EXPECT_EQ(utf8_to_ansi(utf8), all);
  for (int c = 0; c < 256; ++c) {
    auto ch = static_cast<std::uint8_t>(c);
    EXPECT_EQ(unicode_to_ansi(ansi_to_unicode(ch)), ch) << c;
  }
}

TEST(CodePageUtf8, KnownEncodings) {
  struct Case {
    std::uint8_t ansi;
    const char* utf8;
  };
  const Case cases[] = {
      {0x80, "\xE2\x82\xAC"}, {0x9F, "\xC5\xB8"}, {0x8A, "\xC5\xA0"}, {0x93, "\xE2\x80\x9C"},
      {0xE9, "\xC3\xA9"},     {0xA0, "\xC2\xA0"}, {0x81, "\xC2\x81"}, {'A', "A"},
  };
  for (auto [a, u] : cases) {
    EXPECT_EQ(ansi_to_utf8(std::string(1, static_cast<char>(a))), u) << int(a);
    EXPECT_EQ(utf8_to_ansi(u), std::string(1, static_cast<char>(a))) << int(a);
  }
}

TEST(CodePageUtf8, UnrepresentableAndBrokenInputBecomesQuestionMarks) {
  struct Case {
    std::string utf8, ansi;
  };
  const Case cases[] = {
      {"\xE4\xB8\xAD", "?"},             // a CJK character
      {"\xF0\x9F\x98\x80x", "?x"},       // outside the BMP: one mark, not four
      {"\xC2\x85", "?"},                 // U+0085: 0x85 in 1252 is the ellipsis, not this
      {"a\x80z", "a?z"},                 // stray continuation byte
      {"a\xC3", "a?"},                   // cut short at the end
      {"\xC3z", "?z"},                   // cut short before an ASCII byte, which survives
      {"\xC0\xAF", "?"},                 // overlong "/"
      {"\xED\xA0\x80", "?"},             // surrogate
      {"\xFF", "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_to_ansi(c.utf8), c.ansi) << c.utf8;
  EXPECT_EQ(unicode_to_ansi(0x4E2D), 0);
  EXPECT_EQ(unicode_to_ansi(0x20AC), 0x80);
}

class CodePageOem : public ::testing::Test {
 protected:
  void TearDown() override { set_oem_code_page(OemCodePage::cp850); }
};

TEST_F(CodePageOem, SharedCharactersMapAndRoundTrip) {
  struct Case {
    std::uint8_t ansi, cp850, cp437;
  };
  const Case cases[] = {
      {0xE9, 0x82, 0x82} /* é */, {0xFC, 0x81, 0x81} /* ü */, {0xC4, 0x8E, 0x8E} /* Ä */,
      {0xF1, 0xA4, 0xA4} /* ñ */, {0xA3, 0x9C, 0x9C} /* £ */, {0xC7, 0x80, 0x80} /* Ç */,
      {0xDF, 0xE1, 0xE1} /* ß */, {0xB5, 0xE6, 0xE6} /* µ */, {0xB0, 0xF8, 0xF8} /* ° */,
      {0xFF, 0x98, 0x98} /* ÿ */, {0xA2, 0xBD, 0x9B} /* ¢ */, {0xA5, 0xBE, 0x9D} /* ¥ */,
      {0xB6, 0xF4, 0x14} /* ¶ */, {0xA7, 0xF5, 0x15} /* § */, {0xA0, 0xFF, 0xFF} /* nbsp */,
  };
  for (auto [ansi, o850, o437] : cases) {
    SCOPED_TRACE(::testing::Message() << "ansi 0x" << std::hex << int(ansi));
    set_oem_code_page(OemCodePage::cp850);
    EXPECT_EQ(ansi_to_oem(ansi), o850);
    EXPECT_EQ(oem_to_ansi(o850), ansi);
    set_oem_code_page(OemCodePage::cp437);
    EXPECT_EQ(ansi_to_oem(ansi), o437);
    EXPECT_EQ(oem_to_ansi(o437), ansi);
  }
}

TEST_F(CodePageOem, Cp850HoldsAllOfLatin1) {
  for (int c = 0xA0; c < 0x100; ++c) {
    auto ch = static_cast<std::uint8_t>(c);
    EXPECT_GE(ansi_to_oem(ch), 0x80) << c;
    EXPECT_EQ(oem_to_ansi(ansi_to_oem(ch)), ch) << c;
  }
}

TEST_F(CodePageOem, OemCharactersWithAnAnsiFormRoundTrip) {
  // 850 has 97 characters of its upper half in Windows-1252 (all of Latin-1 and ƒ), 437 has 54;
  // the rest are frame and block graphics and Greek, which only get look-alikes. The lower half
  // always round-trips (in 437 that includes ¶ and § at 0x14 and 0x15).
  struct Case {
    OemCodePage cp;
    int round_trips;
  };
  for (auto [cp, expected] : {Case{OemCodePage::cp850, 128 + 97}, Case{OemCodePage::cp437, 128 + 54}}) {
    set_oem_code_page(cp);
    int n = 0;
    for (int c = 0; c < 256; ++c)
      if (ansi_to_oem(oem_to_ansi(static_cast<std::uint8_t>(c))) == c) ++n;
    EXPECT_EQ(n, expected);
  }
}

TEST_F(CodePageOem, MissingCharactersBecomeLookAlikes) {
  struct Case {
    OemCodePage cp;
    bool to_oem;
    std::uint8_t from, to;
  };
  const Case cases[] = {
      {OemCodePage::cp850, true, 0x80, 'E'},   // €
      {OemCodePage::cp850, true, 0x93, '"'},   // left double quote
      {OemCodePage::cp850, true, 0x8A, 'S'},   // Š
      {OemCodePage::cp850, true, 0x97, '-'},   // em dash
      {OemCodePage::cp850, true, 0x95, 0xFA},  // bullet -> middle dot
      {OemCodePage::cp850, true, 0x81, '_'},   // empty position
      {OemCodePage::cp437, true, 0xC0, 'A'},   // À
      {OemCodePage::cp437, true, 0xD8, 'O'},   // Ø
      {OemCodePage::cp437, true, 0xA9, 'c'},   // ©
      {OemCodePage::cp850, false, 0xC4, '-'},  // single horizontal line
      {OemCodePage::cp850, false, 0xBA, '|'},  // double vertical line
      {OemCodePage::cp850, false, 0xDA, '+'},  // corner
      {OemCodePage::cp850, false, 0xD5, 'i'},  // dotless i
      {OemCodePage::cp850, false, 0xDB, '_'},  // full block
      {OemCodePage::cp437, false, 0xE0, 'a'},  // alpha
      {OemCodePage::cp437, false, 0xF9, 0xB7}, // bullet operator -> middle dot
      {OemCodePage::cp437, false, 0xA9, 0xAC}, // reversed not -> not
      {OemCodePage::cp437, false, 0xCE, '+'},
  };
  for (const auto& c : cases) {
    set_oem_code_page(c.cp);
    std::uint8_t got = c.to_oem ? ansi_to_oem(c.from) : oem_to_ansi(c.from);
    EXPECT_EQ(got, c.to) << (c.to_oem ? "to oem " : "to ansi ") << std::hex << int(c.from);
  }
}

TEST_F(CodePageOem, AsciiAndControlsPassUnchangedAndStringsConvertInPlace) {
  for (int c = 0; c < 0x80; ++c) {  // 850: no control position carries a glyph
    auto ch = static_cast<std::uint8_t>(c);
    EXPECT_EQ(ansi_to_oem(ch), ch);
    EXPECT_EQ(oem_to_ansi(ch), ch);
  }
  std::string text = "Caf\xE9 \x80" "5\r\n";
  ansi_to_oem(text);
  EXPECT_EQ(text, "Caf\x82 E5\r\n");
  oem_to_ansi(text);
  EXPECT_EQ(text, "Caf\xE9 E5\r\n");
}

TEST_F(CodePageOem, NoAnsiCharacterMapsToAControlPositionIn850) {
  for (int c = 0x80; c < 0x100; ++c) EXPECT_GE(ansi_to_oem(static_cast<std::uint8_t>(c)), 0x20) << c;
}

}  // namespace
}  // namespace z5::platform
