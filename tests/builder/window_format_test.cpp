// The window format encoder: the bytes of a window of fields and background objects against
// the layout's offsets, written out by hand, and the same window added to an application
// through the format directory.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "builder/add_window_format.h"
#include "builder/appfile_builder.h"
#include "builder/window_format.h"
#include "core/appfile/block_device.h"
#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/appfile/format_parts.h"
#include "core/appfile/layout.h"
#include "tests/support/appfile_checker.h"
#include "tests/support/damaged_window_formats.h"

namespace z5::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

WindowObjectDesc object(std::uint8_t kind, std::int16_t left, std::int16_t top, std::int16_t width, std::int16_t height) {
  WindowObjectDesc o;
  o.kind = kind;
  o.left = left;
  o.top = top;
  o.width = width;
  o.height = height;
  return o;
}

// An order window: a sizing frame with a vertical bar, an entry field and a check box with a
// value block each, a text and a line with none, procedures 0 and 2.
WindowFormatDesc order_window() {
  WindowFormatDesc w;
  w.name = "ORDER";
  w.description = "An order";
  w.settings.flags = window_flag::kCaptionAndSystemMenu | window_flag::kSizing | window_flag::kVerticalScroll;
  w.settings.commands_menu = 1;
  w.settings.option7 = 0x5A;
  w.settings.left = 10;
  w.settings.top = 20;
  w.settings.right = 300;
  w.settings.bottom = 200;
  w.settings.option18 = 0xA5;
  w.title = "Order";
  WindowObjectDesc entry = object(window_kind::kEntry, 16, 8, 120, -2);
  entry.file = 1;
  entry.field = 2;
  entry.style = 0x12;
  entry.colours = 0x21;
  entry.byte13 = 7;
  entry.font_style = 0x0102;
  entry.flags = object_flag::kLookUp | object_flag::kUpperCase;
  entry.value = Bytes{0xAA, 0xBB, 0xCC};
  w.fields.push_back(entry);
  WindowObjectDesc check = object(window_kind::kCheckBox, 1, 2, 3, 0);
  check.file = 3;
  check.field = 4;
  check.value = value_bytes("Paid");
  w.fields.push_back(check);
  WindowObjectDesc text = object(window_kind::kText, -5, 0, 50, 10);
  text.value = value_bytes("Hi");
  w.background.push_back(text);
  w.background.push_back(object(window_kind::kLine, 0, 0, 0, 0));
  w.procedures.push_back(BuiltObject{"", 0, {0}});
  w.procedures.push_back(std::nullopt);
  w.procedures.push_back(BuiltObject{"P2", 5, {0, 1}});
  return w;
}

const Bytes kPart0 = {
    // settings: 4 objects, 2 fields, flags 0x49, Commands menu, option 7, rectangle, 2 unread,
    // option 18, 5 unread
    0x04, 0x00, 0x02, 0x00, 0x49, 0x00, 0x01, 0x5A, 0x0A, 0x00, 0x14, 0x00, 0x2C, 0x01, 0xC8, 0x00,  //
    0x00, 0x00, 0xA5, 0x00, 0x00, 0x00, 0x00, 0x00,
    // object 1 (24): left, top, width, height −2, file, field, kind, style, colours, byte 13,
    // font style, flags, value at 7
    0x10, 0x00, 0x08, 0x00, 0x78, 0x00, 0xFE, 0xFF, 0x01, 0x02, 0x00, 0x12, 0x21, 0x07, 0x02, 0x01,  //
    0x80, 0x01, 0x07, 0x00, 0x00, 0x00,
    // object 2 (46): the check box, value at 12
    0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x03, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,  //
    0x00, 0x00, 0x0C, 0x00, 0x00, 0x00,
    // object 3 (68): the text at left −5, value at 18
    0xFB, 0xFF, 0x00, 0x00, 0x32, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00,  //
    0x00, 0x00, 0x12, 0x00, 0x00, 0x00,
    // object 4 (90): the line, no value
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x16, 0x00, 0x00, 0x00, 0x00, 0x00,  //
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

const Bytes kPart1 = {
    0x00, 0x05, 'O', 'r', 'd', 'e', 'r',  // the leading byte, the title at 1
    0x03, 0x00, 0xAA, 0xBB, 0xCC,         // 7: the entry field's block
    0x04, 0x00, 'P', 'a', 'i', 'd',       // 12: the check box's caption
    0x02, 0x00, 'H', 'i'};                // 18: the text

Bytes slice(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) { return {b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n)}; }

TEST(WindowFormat, PartsFollowTheLayout) {
  const WindowFormatDesc w = order_window();
  EXPECT_EQ(window_part0(w), kPart0);
  std::vector<std::uint32_t> offsets;
  EXPECT_EQ(window_part1(w, &offsets), kPart1);
  EXPECT_EQ(offsets, (std::vector<std::uint32_t>{7, 12, 18, 0}));
}

TEST(WindowFormat, StreamIsAWindowFormatWithItsProceduresAsObjects) {
  const Bytes s = window_format_stream(order_window());
  // header: level 0, kind 2, part 0 at 24; sizes 112, 22, three table entries, part 3
  EXPECT_EQ(s[1], 2);
  EXPECT_EQ(slice(s, 6, 2), (Bytes{24, 0}));
  EXPECT_EQ(slice(s, 8, 12), (Bytes{112, 0, 0, 0, 22, 0, 0, 0, 12, 0, 0, 0}));
  EXPECT_EQ(slice(s, 24, 112), kPart0);
  EXPECT_EQ(slice(s, 136, 22), kPart1);
  // object table: procedure 0 at 1 (behind part 3's leading byte), none, procedure 2 at 7
  EXPECT_EQ(slice(s, 158, 12), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0}));
  // part 3: its leading byte; procedure 0: no name, word 0, one byte 0; procedure 2
  EXPECT_EQ(slice(s, 170, 16), (Bytes{0, 0, 0, 0, 1, 0, 0, 2, 'P', '2', 5, 0, 2, 0, 0, 1}));
  EXPECT_EQ(s.size(), 170u + 16u);
}

TEST(WindowFormat, EmptyWindowHasSettingsAndTitleOnly) {
  WindowFormatDesc w;
  w.settings = {};
  const Bytes p0 = window_part0(w);
  ASSERT_EQ(p0.size(), 24u);
  EXPECT_EQ(slice(p0, 0, 6), (Bytes{0, 0, 0, 0, 1, 0}));  // no objects, no fields, caption and system menu
  EXPECT_EQ(window_part1(w), (Bytes{0, 0}));
}

TEST(WindowFormat, RefusesWhatTheLayoutCannotHold) {
  WindowFormatDesc w;
  w.title = std::string(256, 'x');
  EXPECT_THROW(window_part1(w), std::invalid_argument);
  w.title.clear();
  w.fields.emplace_back();
  w.fields[0].value = Bytes(65536, 0);
  EXPECT_THROW(window_part0(w), std::invalid_argument);
  w.fields[0].value = Bytes(65535, 0);
  EXPECT_EQ(window_part1(w).size(), 2u + 2u + 65535u);
}

// Through the directory's add operation into an application of one menu: the format reads
// back part for part, its procedures keep their numbers and the file stays sound.
TEST(WindowFormat, AddedThroughTheDirectory) {
  appfile::reset_appfile_state();
  AppFileBuilder b;
  b.set_stamp_function([](std::uint16_t block) { return appfile::format_alteration_stamp(block); });
  BuiltFormat menu;
  menu.name = "STARTUP";
  b.add(menu);
  appfile::MemoryBlockDevice device(b.bytes());
  appfile::set_app_block_device(&device);

  const WindowFormatDesc w = order_window();
  const std::uint16_t block = add_window_format(w);
  ASSERT_NE(block, 0);
  EXPECT_EQ(add_window_format(w), 0) << "the name is taken";
  appfile::reset_format_cache();
  const appfile::DirectoryRequest found = appfile::find_format_by_name("ORDER");
  EXPECT_EQ(found.first_block, block);
  EXPECT_EQ(found.kind, appfile::kKindWindow);
  EXPECT_EQ(found.description, "An order");
  // Read back by its chain alone: the parts as laid out, procedure 2 behind the one the
  // add made absent.
  const Bytes s = read_format_stream(std::span<const std::uint8_t>(device.bytes()), block);
  ASSERT_GE(s.size(), 24u);
  const appfile::FormatHeader h = appfile::FormatHeader::read(s);
  EXPECT_EQ(h.kind, appfile::kKindWindow);
  EXPECT_EQ(h.part0_offset, 24);
  ASSERT_EQ(h.part_size[0], kPart0.size());
  ASSERT_EQ(h.part_size[1], kPart1.size());
  EXPECT_EQ(slice(s, 24, kPart0.size()), kPart0);
  EXPECT_EQ(slice(s, 24 + kPart0.size(), kPart1.size()), kPart1);
  {
    appfile::FormatUse use(block);
    EXPECT_EQ(appfile::format_object_count(use.slot()), 3u);
    ASSERT_TRUE(appfile::format_object(use.slot(), 0));
    EXPECT_FALSE(appfile::format_object(use.slot(), 1));
    const auto p2 = appfile::format_object(use.slot(), 2);
    ASSERT_TRUE(p2);
    EXPECT_EQ(std::string(p2->name.begin(), p2->name.end()), "P2");
    EXPECT_EQ(p2->word, 5);
    EXPECT_EQ(Bytes(p2->data.begin(), p2->data.end()), (Bytes{0, 1}));
  }
  appfile::reset_format_cache();
  EXPECT_APPFILE_VALID(std::span<const std::uint8_t>(device.bytes()));
  appfile::set_app_block_device(nullptr);
  appfile::reset_appfile_state();
}

// The damaged windows lie only inside the window's own layout: each sits in a sound
// application file and loads as a format, so what refuses it must be the window's reader.
TEST(WindowFormat, DamagedWindowsAreSoundFormats) {
  std::vector<DamagedWindowFormat> all = damaged_window_formats();
  const std::size_t lies = all.size();
  EXPECT_GE(lies, 20u);
  for (DamagedWindowFormat& d : window_formats_at_their_limits()) all.push_back(std::move(d));
  const BuiltFormat sound = built_window_format(sound_window_format("DAMAGED"));
  for (std::size_t i = 0; i < all.size(); ++i) {
    const DamagedWindowFormat& d = all[i];
    SCOPED_TRACE(d.lie);
    EXPECT_EQ(d.format.kind, appfile::kKindWindow);
    if (i < lies) {
      EXPECT_EQ(d.format.name, "DAMAGED");
      EXPECT_TRUE(d.format.part0 != sound.part0 || d.format.part1 != sound.part1) << "a lie that changes nothing";
    }
    appfile::reset_appfile_state();
    AppFileBuilder b;
    b.set_stamp_function([](std::uint16_t block) { return appfile::format_alteration_stamp(block); });
    const std::size_t index = b.add(d.format);
    appfile::MemoryBlockDevice device(b.bytes());
    EXPECT_APPFILE_VALID(std::span<const std::uint8_t>(device.bytes()));
    appfile::set_app_block_device(&device);
    {
      appfile::FormatUse use(b.first_block(index));
      EXPECT_EQ(Bytes(appfile::format_part(use.image(), 0).begin(), appfile::format_part(use.image(), 0).end()), d.format.part0);
      EXPECT_EQ(Bytes(appfile::format_part(use.image(), 1).begin(), appfile::format_part(use.image(), 1).end()), d.format.part1);
    }
    appfile::set_app_block_device(nullptr);
    appfile::reset_appfile_state();
  }
}

}  // namespace
}  // namespace z5::testing
