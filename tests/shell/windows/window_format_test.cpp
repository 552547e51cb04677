// Reading window formats: every part of the settings and objects comes out where the layout
// puts it, and a format that lies about its counts, offsets or lengths is refused whole.
#include <gtest/gtest.h>

#include "builder/appfile_builder.h"
#include "shell/windows/window_format.h"
#include "tests/shell/windows/window_bytes.h"

namespace z5::windows::test {
namespace {

WindowFormatReading read(const WindowBytes& w) {
  const auto [part0, part1] = window_parts(w);
  return read_window_format(part0, part1);
}

TEST(WindowFormatTest, SettingsObjectsTitleAndValueBlocksAreReadWhereTheLayoutPutsThem) {
  WindowBytes w;
  w.flags = 0x0059;
  w.commands_menu = 1;
  w.option7 = 7;
  w.option18 = 18;
  w.left = -3;
  w.top = 4;
  w.right = 500;
  w.bottom = 300;
  w.title = "Orders";
  // After the kind come left, top, width, height, file and field, then the byte 0x21, the flags,
  // the colours, the style and byte 13. No two numbers are the same, so members read from each
  // other's place show up below.
  ObjectBytes entry = object(kEntryField, 10, 20, 30, -2, 1, 3, 0x21, 0x0484, 0x5A, 0x1234, 99);
  ObjectBytes button = with_value(object(kPushButton, 1, 2, 3, 4, 1), "&OK");
  // The length 7 is given because a NUL sits inside the value. Built from the literal alone, the
  // string would end after "Total" and the test could not show that bytes past a NUL are kept.
  ObjectBytes text = with_value(object(kTextObject, 5, 6, 7, 8), std::string("Total\0x", 7));
  w.objects = {entry, button, text};
  const WindowFormatReading r = read(w);
  ASSERT_TRUE(r.format) << static_cast<int>(r.damage);
  const WindowFormat& f = *r.format;
  EXPECT_EQ(f.settings.object_count, 3);
  // The entry field and the push button count as fields and the text object does not, hence 2 of
  // 3.
  EXPECT_EQ(f.settings.field_count, 2);
  EXPECT_EQ(f.settings.flags, 0x0059);
  EXPECT_EQ(f.settings.frame_kind(), 1);
  EXPECT_EQ(f.settings.commands_menu, 1);
  EXPECT_EQ(f.settings.option7, 7);
  EXPECT_EQ(f.settings.option18, 18);
  EXPECT_EQ(f.settings.left, -3);
  EXPECT_EQ(f.settings.top, 4);
  EXPECT_EQ(f.settings.right, 500);
  EXPECT_EQ(f.settings.bottom, 300);
  EXPECT_EQ(f.title, "Orders");
  ASSERT_EQ(f.objects.size(), 3u);
  const WindowObject& e = f.object(1);
  EXPECT_EQ(e.left, 10);
  EXPECT_EQ(e.top, 20);
  EXPECT_EQ(e.width, 30);
  EXPECT_EQ(e.height, -2);
  EXPECT_EQ(e.file, 1);
  EXPECT_EQ(e.field, 3);
  EXPECT_EQ(e.justification(), 1);
  EXPECT_EQ(e.emphasis(), 2);
  EXPECT_EQ(e.colours, 0x5A);
  EXPECT_EQ(e.byte13, 99);
  EXPECT_EQ(e.style, 0x1234);
  EXPECT_EQ(e.flags, 0x0484);
  EXPECT_EQ(e.entry_frame_mode(), 1);
  EXPECT_EQ(e.value_offset, 0u);
  EXPECT_TRUE(e.value.empty());
  EXPECT_EQ(std::string(f.object(2).value.begin(), f.object(2).value.end()), "&OK");
  // Two bytes and the six characters of "Orders" come first in part 1, so the first value block
  // lies at 8. Place 0 belongs to the title, which leaves offset 0 free to mean no value, as for
  // object 1.
  EXPECT_EQ(f.object(2).value_offset, 2u + 6u);
  EXPECT_EQ(std::string(f.object(3).value.begin(), f.object(3).value.end()), std::string("Total\0x", 7));
}

TEST(WindowFormatTest, AListFieldShowsListOneForAnyNumberOutsideOneToEight) {
  // The pairs sit on both sides of each limit: 1 and 8 are kept, 0 and 9 fall back to 1, and 255
  // is the highest number the byte can hold.
  const std::pair<int, int> cases[] = {{0, 1}, {1, 1}, {5, 5}, {8, 8}, {9, 1}, {255, 1}};
  for (const auto& [stored, shown] : cases) {
    WindowObject o;
    o.kind = kListField;
    o.file = static_cast<std::uint8_t>(stored);
    EXPECT_EQ(o.list_number(), shown) << stored;
  }
}

TEST(WindowFormatTest, AWindowWithoutFieldsOrObjectsIsRead) {
  WindowBytes w;
  w.title = "";
  const WindowFormatReading r = read(w);
  ASSERT_TRUE(r.format);
  EXPECT_EQ(r.format->field_count(), 0);
  EXPECT_TRUE(r.format->objects.empty());
  EXPECT_EQ(r.format->title, "");
}

// Each case starts from a sound window of two fields and a text and tells one lie.
struct Lie {
  const char* what;
  // Changes the description before it is laid out; null when the lie is told by cut instead.
  std::function<void(WindowBytes&)> tell;
  // Changes the finished bytes, for damage the description cannot express, such as a part that
  // ends too early.
  std::function<void(std::vector<std::uint8_t>& part0, std::vector<std::uint8_t>& part1)> cut;
  FormatDamage damage;
};

TEST(WindowFormatTest, AFormatThatLiesAboutItsCountsOffsetsOrLengthsIsRefused) {
  const auto sound = [] {
    WindowBytes w;
    w.objects = {object(kEntryField, 0, 0, 80, 0, 1, 1), with_value(object(kPushButton, 0, 20, 80, 0), "OK"),
                 with_value(object(kTextObject, 0, 40, 80, 0), "Label")};
    return w;
  };
  // The 241 fields come with 241 objects, or they would be refused as more fields than objects.
  // Part 0 holds three objects, yet the limit is the damage expected, so limits have to be checked
  // before sizes. The settings take 24 bytes and each object 22, with the value offset 18 bytes
  // in: 24 + 22 * 2 + 18 = 86 is the offset of the third object. Pointed at part 1's last byte, it
  // leaves no room for the length word's second byte.
  const std::vector<Lie> lies = {
      {"more objects than part 0 holds", [](WindowBytes& w) { w.object_count = 4; }, nullptr, FormatDamage::objects_cut},
      {"an object cut by the end of part 0", nullptr, [](auto& p0, auto&) { p0.resize(p0.size() - 1); },
       FormatDamage::objects_cut},
      {"more fields than objects", [](WindowBytes& w) { w.field_count = 4; }, nullptr,
       FormatDamage::fields_over_objects},
      {"over 240 fields", [](WindowBytes& w) { w.field_count = 241; w.object_count = 241; }, nullptr,
       FormatDamage::too_many_fields},
      {"over 2000 objects", [](WindowBytes& w) { w.object_count = 2001; }, nullptr, FormatDamage::too_many_objects},
      {"an object count of 65535", [](WindowBytes& w) { w.object_count = 65535; }, nullptr,
       FormatDamage::too_many_objects},
      {"settings cut short", nullptr, [](auto& p0, auto&) { p0.resize(23); }, FormatDamage::settings_cut},
      {"a value block beyond part 1", [](WindowBytes& w) { w.objects[1].value_offset = 4000; }, nullptr,
       FormatDamage::value_outside},
      {"a value offset far past 32 bits of part 1", [](WindowBytes& w) { w.objects[2].value_offset = 0xFFFFFFFF; },
       nullptr, FormatDamage::value_outside},
      {"a value block's length word on part 1's last byte", nullptr,
       [](auto& p0, auto& p1) { put16(p0, 24 + 22 * 2 + 18, static_cast<std::uint16_t>(p1.size() - 1)); },
       FormatDamage::value_outside},
      {"a value block longer than the rest of part 1", nullptr, [](auto&, auto& p1) { p1.resize(p1.size() - 1); },
       FormatDamage::value_outside},
      {"a text value over 32000 bytes", [](WindowBytes& w) { w.objects[2].value = std::string(32001, 'x'); },
       nullptr, FormatDamage::value_too_long},
      {"a title longer than part 1", nullptr, [](auto&, auto& p1) { p1[1] = 255; }, FormatDamage::title_cut},
  };
  for (const Lie& lie : lies) {
    WindowBytes w = sound();
    // Either function may be null, and calling an empty std::function throws.
    if (lie.tell) lie.tell(w);
    auto [part0, part1] = window_parts(w);
    if (lie.cut) lie.cut(part0, part1);
    const WindowFormatReading r = read_window_format(part0, part1);
    // The exact damage is compared, so a format refused for some reason other than the lie told
    // fails the test too.
    EXPECT_EQ(r.damage, lie.damage) << lie.what;
    EXPECT_EQ(r.format.has_value(), lie.damage == FormatDamage::none) << lie.what;
  }
}

TEST(WindowFormatTest, PicturesAndBitmapsMayHoldValueBlocksUpTo64000Bytes) {
  const std::pair<int, bool> cases[] = {{kBitmapObject, true}, {kPictureObject, true}, {kHiddenObject, true},
                                        {kTextObject, false}, {kPictureField, false}};
  for (const auto& [kind, taken] : cases) {
    WindowBytes w;
    w.objects = {with_value(object(static_cast<std::uint8_t>(kind), 0, 0, 80, 0), std::string(64000, 'p'))};
    // Kinds up to kPictureField count as fields, so the field count has to follow the kind or the
    // format would be refused for its counts.
    w.field_count = kind <= kPictureField ? 1 : 0;
    EXPECT_EQ(read(w).format.has_value(), taken) << kind;
    // At 64,001 bytes even the kinds with the wider limit are refused; the other two were refused
    // at 64,000 already.
    w.objects[0].value.push_back('p');
    EXPECT_EQ(read(w).damage, FormatDamage::value_too_long) << kind;
  }
}

TEST(WindowFormatTest, AWholeImageNamesItsProceduresAndAShortImageIsRefused) {
  WindowBytes w;
  w.objects = {object(kEntryField, 0, 0, 80, 0, 1, 1)};
  z5::testing::BuiltFormat f = window_format("ORDERS", w, 3);
  f.objects[1].reset();  // procedure 1 absent
  const std::vector<std::uint8_t> image = z5::testing::AppFileBuilder::format_stream(f);
  const WindowFormatReading r = read_window_format(image);
  ASSERT_TRUE(r.format);
  // The absent procedure keeps its place as false, so procedure 2 is still found at index 2.
  EXPECT_EQ(r.format->procedures, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(r.format->field_count(), 1);

  for (std::size_t size : {std::size_t{0}, std::size_t{10}, std::size_t{24}, image.size() - 30}) {
    const std::vector<std::uint8_t> cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_FALSE(read_window_format(cut).format) << size;
  }
}

}  // namespace
}  // namespace z5::windows::test
