// The program's own compiled-in resources.
#include "resources/resources.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace {

using z5::resources::rcdata;
using z5::resources::string;

struct Present {
  std::uint16_t id;
  std::string_view text;
};

TEST(ProgramStrings, PresentTextsHaveTheirExactBytes) {
  const Present cases[] = {
      {1, "ZELPA5"},
      {8, "zelpa5.inf    "},  // the four trailing blanks are part of the text
      {9, "Zelpa 5"},
      {80, "VordelmastBlockOffset0000000000"},
      {220, "Delete the existing $ ?"},
      {229, "$ is in use elsewhere and cannot be shared"},
      {700, "YES"},
      {701, "NO"},
      {709, "Ok"},
      {1001, "Unable to read disk (bad disk)"},
      {1004, "Unexpected error (bad uprocu parameter)"},
      {1109, "Insufficient memory available"},
      {150, "-\\csF6 63"},  // one backslash byte before the accelerator
      {508, "Unable to convert Zelpa 3.25 and Zelpa 3.3 data files on the PC.//"
            "Please convert on the Mac first! "},
      {6011, "   FIELD          MODE  VALUE/CALCULATION"},
  };
  for (const Present& c : cases) {
    SCOPED_TRACE(c.id);
    const auto text = string(c.id);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.text);
    EXPECT_EQ(text->size(), c.text.size());
  }
}

TEST(ProgramStrings, AbsentNumbersGiveNothing) {
  // Below the lowest, between neighbours (around the marker text 80), and above the highest.
  for (const std::uint16_t id : {0, 5, 11, 79, 81, 1999, 4000, 65535}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(string(id).has_value());
  }
}

TEST(ProgramStrings, EveryTextFitsTheTextBuffer) {
  std::size_t seen = 0;
  for (std::uint32_t id = 0; id <= 0xFFFF; ++id) {
    const auto text = string(static_cast<std::uint16_t>(id));
    if (!text) continue;
    ++seen;
    EXPECT_LE(text->size(), 255u) << id;
    EXPECT_EQ(text->find('\0'), std::string_view::npos) << id;
  }
  EXPECT_EQ(seen, z5::resources::string_count());
}

TEST(ProgramStrings, BoundApplicationMarkerStartsWithNoDigit) {
  // A binding tool finds the marker and overwrites the digits; as shipped no offset is read.
  const auto text = string(80);
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(text->starts_with("VordelmastBlockOffset"));
  EXPECT_EQ(text->substr(21, 10), "0000000000");
}

TEST(ProgramRcdata, TextLibraryRangeHoldsTwoLittleEndianWords) {
  const auto data = rcdata(2003);
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(std::vector<std::uint8_t>(data->begin(), data->end()),
            (std::vector<std::uint8_t>{0xD0, 0x07, 0x40, 0x1F}));  // 2000, 8000
}

TEST(ProgramRcdata, AbsentNumbersGiveNothing) {
  for (const std::uint16_t id : {0, 1, 2002, 2004, 65535}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(rcdata(id).has_value());
  }
}

}  // namespace
