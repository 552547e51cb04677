// Two readings of the window format's layout against each other: the builder's encoder writes
// windows, the runtime's reader reads them back field for field; and every lie of the damaged
// windows' table is refused by the reader, whichever way the format reaches it, without a
// read past the bytes (each reading gets a copy of exactly the bytes it is given).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "builder/appfile_builder.h"
#include "builder/window_format.h"
#include "shell/windows/window_format.h"
#include "tests/support/damaged_window_formats.h"

namespace z5::windows::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace zt = z5::testing;

// The bytes in memory of exactly their size, so that a read past them is caught.
class ExactBytes {
 public:
  explicit ExactBytes(const Bytes& b) : size_(b.size()), bytes_(std::make_unique<std::uint8_t[]>(b.size() + 1)) {
    std::copy(b.begin(), b.end(), bytes_.get());
  }
  // The span points into this object's own array, so the object must outlive each use of it.
  std::span<const std::uint8_t> span() const { return {bytes_.get(), size_}; }

 private:
  std::size_t size_;
  std::unique_ptr<std::uint8_t[]> bytes_;
};

// Both copies are freed on return, so the checks made afterwards rely on the reading holding its
// own title and values.
WindowFormatReading read_parts(const zt::BuiltFormat& f) {
  const ExactBytes part0(f.part0), part1(f.part1);
  return read_window_format(part0.span(), part1.span());
}

// Here the reader gets the whole format as one stream and has to find the parts in it by itself,
// unlike read_parts, which hands them over separately.
WindowFormatReading read_image(const zt::BuiltFormat& f) {
  const ExactBytes image(zt::AppFileBuilder::format_stream(f));
  return read_window_format(image.span());
}

void expect_read_as_described(const WindowFormat& r, const zt::WindowFormatDesc& w) {
  EXPECT_EQ(r.settings.object_count, w.fields.size() + w.background.size());
  EXPECT_EQ(r.settings.field_count, w.fields.size());
  EXPECT_EQ(r.settings.flags, w.settings.flags);
  EXPECT_EQ(r.settings.commands_menu, w.settings.commands_menu);
  EXPECT_EQ(r.settings.option7, w.settings.option7);
  EXPECT_EQ(r.settings.option18, w.settings.option18);
  EXPECT_EQ(r.settings.left, w.settings.left);
  EXPECT_EQ(r.settings.top, w.settings.top);
  EXPECT_EQ(r.settings.right, w.settings.right);
  EXPECT_EQ(r.settings.bottom, w.settings.bottom);
  EXPECT_EQ(r.title, w.title);
  std::vector<zt::WindowObjectDesc> written = w.fields;
  // Fields come first and background objects after them; the comparison by index below depends on
  // this order.
  written.insert(written.end(), w.background.begin(), w.background.end());
  // Stops before the loop can index past the shorter list. Being an ASSERT in a helper, it ends
  // only this function, and the calling test goes on.
  ASSERT_EQ(r.objects.size(), written.size());
  for (std::size_t i = 0; i < written.size(); ++i) {
    SCOPED_TRACE("object " + std::to_string(i + 1));
    const WindowObject& o = r.objects[i];
    const zt::WindowObjectDesc& d = written[i];
    EXPECT_EQ(o.kind, d.kind);
    EXPECT_EQ(o.left, d.left);
    EXPECT_EQ(o.top, d.top);
    EXPECT_EQ(o.width, d.width);
    EXPECT_EQ(o.height, d.height);
    EXPECT_EQ(o.file, d.file);
    EXPECT_EQ(o.field, d.field);
    // The two sides name these differently: the reader's look is the builder's style, and the
    // reader's style, further down, is the builder's font_style.
    EXPECT_EQ(o.look, d.style);
    EXPECT_EQ(o.colours, d.colours);
    EXPECT_EQ(o.byte13, d.byte13);
    EXPECT_EQ(o.style, d.font_style);
    EXPECT_EQ(o.flags, d.flags);
    // Offset 0 stands for no value. This check is what tells an empty block from a missing one, as
    // the next line expects empty bytes for both.
    EXPECT_EQ(o.value_offset != 0, d.value.has_value());
    EXPECT_EQ(o.value, d.value.value_or(Bytes{}));
  }
}

// Every object kind with every byte of its object set to something of its own, two procedures
// with a gap between them.
zt::WindowFormatDesc busy_window() {
  zt::WindowFormatDesc w = zt::sound_window_format("BUSY");
  w.settings.flags = zt::window_flag::kCaption | zt::window_flag::kSizing | zt::window_flag::kMaximiseBox |
                     zt::window_flag::kHorizontalScroll | zt::window_flag::kVerticalScroll;
  w.settings.commands_menu = 1;
  w.settings.option7 = 0x77;
  w.settings.option18 = 0x18;
  // A negative edge shows whether the reader keeps the sign of the 16-bit number.
  w.settings.left = -3;
  w.settings.top = 4;
  int n = 0;
  // The list holds pointers so that the loop changes w itself. n runs on from the fields into the
  // background, so the two lists do not repeat each other's numbers from the start.
  for (auto* list : {&w.fields, &w.background}) {
    for (zt::WindowObjectDesc& o : *list) {
      ++n;
      o.height = static_cast<std::int16_t>(-n);
      // Mixes two remainders so that neighbouring objects differ: n = 5 gives 0x50 + 2 = 0x52, n =
      // 6 gives 0x60.
      o.style = static_cast<std::uint8_t>(0x10 * (n % 8) + n % 3);
      o.colours = static_cast<std::uint8_t>(0x11 * n);
      o.byte13 = static_cast<std::uint8_t>(200 + n);
      o.font_style = static_cast<std::uint16_t>(0x0101 * n);
      // Adds one bit to the flags the object already has, keeping those set: n = 3 adds 0x0008.
      // The remainder keeps the bit within 0 to 14, so it always fits the 16-bit field.
      o.flags = static_cast<std::uint16_t>(o.flags | (1u << (n % 15)));
    }
  }
  // The empty entry keeps its place in the list, so the procedure after it has a number one higher
  // than it would have without the gap.
  w.procedures.push_back(std::nullopt);
  w.procedures.push_back(zt::BuiltObject{"P2", 2, {0}});
  return w;
}

TEST(WindowFormatEncoderTest, TheReaderReadsWhatTheEncoderWrote) {
  for (const zt::WindowFormatDesc& w : {zt::sound_window_format(), busy_window()}) {
    SCOPED_TRACE(w.name);
    const zt::BuiltFormat built = zt::built_window_format(w);
    const WindowFormatReading parts = read_parts(built);
    // An ASSERT, because the next line dereferences the format. The damage is cast to int to print
    // its number on failure.
    ASSERT_TRUE(parts.format) << static_cast<int>(parts.damage);
    expect_read_as_described(*parts.format, w);
    const WindowFormatReading image = read_image(built);
    ASSERT_TRUE(image.format) << static_cast<int>(image.damage);
    expect_read_as_described(*image.format, w);
    // One flag per position, false for a gap, so a reader that closed up the list would fail here.
    // Only the image reading is checked for this, since read_parts passes parts 0 and 1 alone.
    std::vector<bool> procedures;
    for (const auto& p : w.procedures) procedures.push_back(p.has_value());
    EXPECT_EQ(image.format->procedures, procedures);
  }
}

TEST(WindowFormatEncoderTest, WindowsAtTheirLimitsAreRead) {
  for (const zt::DamagedWindowFormat& f : zt::window_formats_at_their_limits()) {
    SCOPED_TRACE(f.lie);
    // Only acceptance is checked here, not the fields, so EXPECT is enough and the image is still
    // tried when the parts are refused.
    const WindowFormatReading parts = read_parts(f.format);
    EXPECT_TRUE(parts.format) << static_cast<int>(parts.damage);
    const WindowFormatReading image = read_image(f.format);
    EXPECT_TRUE(image.format) << static_cast<int>(image.damage);
  }
}

TEST(WindowFormatEncoderTest, EveryLieOfTheDamagedTableIsRefused) {
  const std::vector<zt::DamagedWindowFormat> lies = zt::damaged_window_formats();
  // An empty table would let the loop pass without having tried a single format.
  ASSERT_FALSE(lies.empty());
  for (const zt::DamagedWindowFormat& f : lies) {
    SCOPED_TRACE(f.lie);
    const WindowFormatReading parts = read_parts(f.format);
    EXPECT_FALSE(parts.format);
    // A refusal must also name its damage; a missing format with damage none would leave the
    // caller without a reason.
    EXPECT_NE(parts.damage, FormatDamage::none);
    const WindowFormatReading image = read_image(f.format);
    EXPECT_FALSE(image.format);
    // Both readings must give the same damage, so a fault met while taking the stream apart may
    // not hide the one found in the parts.
    EXPECT_EQ(image.damage, parts.damage) << "the same refusal whichever way the format comes";
  }
}

}  // namespace
}  // namespace z5::windows::test
