// zrc's menus, accelerator tables and pictures for a fixture file, and their lookup by number
// and by name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resources/table.h"
#include "fixture_table.h"

namespace z5::resources {
namespace {

namespace fixture = z5::resources::fixture;
using platform::kMenuEnd;

// Checks the menus, accelerator tables and pictures that zrc generated from a fixture file,
// together with the two lookups over them. Entries are found either by number or by name, and each
// kind of lookup has to pass over entries of the other kind. The tests fetch an entry, stop if it
// is missing, and then compare its contents with values written out here. Menu items are first
// copied into a comparable form, so that a whole menu is checked in one step.
struct Item {
  std::uint16_t flags;
  std::uint16_t id;
  std::string text;
  bool operator==(const Item&) const = default;
};

std::vector<Item> items_of(const platform::MenuTemplate& m) {
  std::vector<Item> out;
  // The text is copied into an owning string, so the defaulted operator== compares contents.
  for (const auto& it : m.items) out.push_back({it.flags, it.id, std::string(it.text)});
  return out;
}

TEST(ResourceSections, MenuItemsComeDepthFirstWithEndMarksAndFlags) {
  const MenuEntry* m = find_numbered(fixture::menus, 100);
  ASSERT_NE(m, nullptr);
  // A popup's items follow it directly, and kMenuEnd marks the last item of each level. "&Deep"
  // ends the level of "&More", which itself ended "&Edit", so "&Help" is back at the top level.
  const std::vector<Item> expected = {
      {platform::MF_POPUP, 0, "&File"},
      {0, 101, "&New\tCtrl+N"},
      {platform::MF_SEPARATOR, 0, ""},
      {platform::MF_GRAYED, 102, "&Print\x85"},
      {platform::MF_CHECKED | platform::MF_DISABLED | kMenuEnd, 103, "E&xit\tAlt+F4"},
      {platform::MF_POPUP | platform::MF_GRAYED, 0, "&Edit"},
      {platform::MF_POPUP | kMenuEnd, 0, "&More"},  // the last (only) item of Edit
      {kMenuEnd, 104, "&Deep"},
      {platform::MF_HELP | kMenuEnd, 105, "&Help"},
  };
  EXPECT_EQ(items_of(m->menu), expected);
}

TEST(ResourceSections, NamesAreFoundWithoutRegardToCaseAndNumbersComeFirst) {
  ASSERT_EQ(fixture::menus.size(), 2u);
  EXPECT_EQ(fixture::menus[0].id, 100);
  EXPECT_EQ(fixture::menus[1].name, "STARTUP");
  EXPECT_EQ(find_named(fixture::menus, "startup"), &fixture::menus[1]);
  EXPECT_EQ(find_named(fixture::menus, "StartUp"), &fixture::menus[1]);
  EXPECT_EQ(find_named(fixture::menus, "START"), nullptr);
  EXPECT_EQ(find_named(fixture::menus, ""), nullptr) << "a numbered entry has no name to match";
  EXPECT_EQ(find_numbered(fixture::menus, 0), nullptr) << "a named entry is not number 0";
  EXPECT_NE(find_named(fixture::icons, "q7"), nullptr);
  EXPECT_NE(find_named(fixture::cursors, "LOCK"), nullptr);
}

TEST(ResourceSections, AcceleratorsKeepKeysFlagsAndCommands) {
  const AcceleratorEntry* a = find_numbered(fixture::accelerators, 1);
  ASSERT_NE(a, nullptr);
  using platform::FALT, platform::FCONTROL, platform::FNOINVERT, platform::FSHIFT, platform::FVIRTKEY;
  struct Row { std::uint8_t flags; std::uint16_t key, command; };
  // With FVIRTKEY the key is a virtual-key code; with flags 0 it is a character code.
  const Row expected[] = {
      {FVIRTKEY, 0x70, 201},           {FVIRTKEY | FSHIFT, 0x2D, 202}, {FVIRTKEY | FCONTROL, 'C', 203},
      {FVIRTKEY | FALT | FNOINVERT, 0x73, 204}, {0, 'a', 205},          {0, 3, 206},
  };
  ASSERT_EQ(a->entries.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a->entries[i].flags, expected[i].flags);
    EXPECT_EQ(a->entries[i].key, expected[i].key);
    EXPECT_EQ(a->entries[i].command, expected[i].command);
  }
  const AcceleratorEntry* empty = find_named(fixture::accelerators, "EDIT");
  ASSERT_NE(empty, nullptr);
  // A table without rows is still found by its name: it has an entry with no keys, not a null
  // result.
  EXPECT_TRUE(empty->entries.empty());
}

TEST(ResourceSections, PicturesKeepTheirRowsAndHotSpot) {
  const ImageEntry* b = find_numbered(fixture::bitmaps, 9);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->image.width, 4);
  EXPECT_EQ(b->image.height, 2);
  // One character per pixel, row after row without separators: 0F0F, then F0F0.
  EXPECT_EQ(b->image.pixels, "0F0FF0F0");
  const ImageEntry* icon = find_named(fixture::icons, "Q7");
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->image.width, 32);
  EXPECT_EQ(icon->image.height, 32);
  EXPECT_EQ(icon->image.pixels.size(), 32u * 32u);
  // Each row is 32 characters long, so 32 * 10 is the first pixel of row 10, counting from 0.
  EXPECT_EQ(icon->image.pixels.substr(32 * 10, 4), "0...");
  const ImageEntry* cur = find_named(fixture::cursors, "lock");
  ASSERT_NE(cur, nullptr);
  EXPECT_EQ(cur->image.hot_x, 0);
  EXPECT_EQ(cur->image.hot_y, 0);
}

}  // namespace
}  // namespace z5::resources
