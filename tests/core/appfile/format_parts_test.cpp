/*
 * Tests how the parts of a format and the objects in them are read, resized and saved. Part 2 is a
 * table of 4-byte offsets to the objects in part 3, and a loaded format also keeps a separate copy
 * of that table. Most tests build a small menu, load it through FormatUse and change it by slot
 * number; many then save it and read the stored bytes back as a plain image, which has only its
 * own part 2. Refused calls are checked through fatal_number, which gives 56 for error 1056 and 0
 * when nothing fatal happened.
 */
#include "core/appfile/format_parts.h"

#include <climits>

#include "platform/os/memory.h"
#include "tests/core/appfile/appfile_fixture.h"

namespace z5::appfile::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using z5::testing::BuiltFormat;
using z5::testing::BuiltObject;

// Neighbouring bytes differ by 7 modulo 256, so values repeat only after 256 bytes and data
// shifted by a few bytes does not compare equal. pattern(6, 1) gives 1, 8, 15, 22, 29, 36.
Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return b;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string name_of(const FormatObjectView& v) { return std::string(v.name.begin(), v.name.end()); }

// A menu with parts 0 and 1 of 6 and 5 bytes and three table entries: "A", an absent one,
// and "C".
class FormatPartsTest : public AppFileTest {
 protected:
  // Also runs when an ASSERT leaves a test early, so an allocation limit or global blocks from one
  // test do not reach the next.
  void TearDown() override {
    platform::reset_memory_state();
    AppFileTest::TearDown();
  }

  // An empty optional becomes a table entry with offset 0, which means absent. With `pad`, part 3
  // starts with one extra byte, so that the first object does not itself lie at offset 0.
  std::uint16_t build(std::vector<std::optional<BuiltObject>> objects, bool pad = true) {
    z5::testing::AppFileBuilder b;
    BuiltFormat f;
    f.name = "MENU";
    f.kind = kKindMenu;
    f.part0 = pattern(6, 1);
    f.part1 = pattern(5, 100);
    f.objects = std::move(objects);
    f.part3_pad = pad;
    const std::size_t i = b.add(std::move(f));
    use(b);
    return b.first_block(i);
  }
  // Part 2 is 3 * 4 = 12 bytes. In part 3 the pad takes 1 byte, A takes 9 at offset 1 and C takes
  // 16 at offset 10, 26 in all.
  std::uint16_t build_standard() {
    return build({BuiltObject{"A", 7, text("abc")}, std::nullopt, BuiltObject{"C", 9, pattern(10, 50)}});
  }

  void expect_valid() {
    const auto report = check();
    EXPECT_TRUE(report.ok()) << report.text();
  }
  // Reads the device, not the cache, so a change made in a slot shows here only after save_format.
  Bytes stream(std::uint16_t block) const { return z5::testing::read_format_stream(device_.bytes(), block); }
  // Cached images and grown vectors can be longer than the format, so the spare bytes behind the
  // header's total are cut off before comparing.
  static Bytes format_bytes(const Bytes& image) {
    return Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(FormatHeader::read(image).total()));
  }
  // The copy can hold spare bytes too; its valid length is the part-2 size in the image's header.
  static Bytes copy_part2(int slot) {
    const auto size = FormatHeader::read(format_image(slot)).part_size[2];
    const auto& c = format_part2_copy(slot);
    return Bytes(c.begin(), c.begin() + size);
  }
};

// ---- Parts ----

TEST_F(FormatPartsTest, InsertAndRemoveTenBytesAtPartOneRoundTrip) {
  const std::uint16_t block = build_standard();
  const Bytes original = stream(block);
  {
    FormatUse use(block);
    // Snapshots by value: the calls below change the image in place and may move its memory.
    const Bytes before = format_bytes(use.image());
    const Bytes table_before = copy_part2(use.slot());
    const FormatHeader h = FormatHeader::read(before);
    const std::size_t p1 = h.part_start(1);

    const FormatPlace place = format_part_pointer(use.slot(), 1, 0, 10);
    EXPECT_EQ(place.offset, p1);
    EXPECT_FALSE(place.in_part2_copy);
    const Bytes after = format_bytes(use.image());
    ASSERT_EQ(after.size(), before.size() + 10);
    const FormatHeader ha = FormatHeader::read(after);
    EXPECT_EQ(ha.part_size[0], h.part_size[0]);
    EXPECT_EQ(ha.part_size[1], h.part_size[1] + 10);
    EXPECT_EQ(ha.part_size[2], h.part_size[2]);
    EXPECT_EQ(ha.part_size[3], h.part_size[3]);
    // Header fields other than part 1's size and all of part 0 stay; parts 1-3 moved up.
    EXPECT_TRUE(std::equal(before.begin() + kHeaderSize, before.begin() + static_cast<std::ptrdiff_t>(p1),
                           after.begin() + kHeaderSize));
    // Inserted bytes are zero, not leftovers of what was moved away.
    EXPECT_EQ(Bytes(after.begin() + static_cast<std::ptrdiff_t>(p1), after.begin() + static_cast<std::ptrdiff_t>(p1) + 10),
              Bytes(10, 0));
    EXPECT_TRUE(std::equal(before.begin() + static_cast<std::ptrdiff_t>(p1), before.end(),
                           after.begin() + static_cast<std::ptrdiff_t>(p1) + 10));
    // The place reaches to the end of the whole format, not just of part 1, so a caller must keep
    // to the part's size itself.
    EXPECT_EQ(place.bytes().size(), after.size() - p1);
    EXPECT_EQ(copy_part2(use.slot()), table_before);  // parts other than 2 leave the copy alone
    // C is still found although part 3 moved by ten bytes, because table offsets count from the
    // start of part 3.
    ASSERT_TRUE(format_object(use.slot(), 2));
    EXPECT_EQ(name_of(*format_object(use.slot(), 2)), "C");

    // A negative change removes bytes starting at the given offset, here the same ten that were
    // inserted.
    EXPECT_EQ(format_part_pointer(use.slot(), 1, 0, -10).offset, p1);
    EXPECT_EQ(format_bytes(use.image()), before);
    EXPECT_EQ(save_format(use.slot()), 0);
  }
  EXPECT_EQ(stream(block), original);
  expect_valid();
}

TEST_F(FormatPartsTest, SameRoundTripOnVectorAndGlobalBlockImages) {
  const std::uint16_t block = build_standard();
  const Bytes original = stream(block);
  const std::size_t p1 = FormatHeader::read(original).part_start(1);

  Bytes v = original;  // no spare room: the insertion must grow it
  EXPECT_EQ(resize_format_part(v, 1, 0, 10), p1);
  // Only a lower bound, as growing may leave spare room behind the format.
  EXPECT_GE(v.size(), original.size() + 10);
  EXPECT_EQ(FormatHeader::read(v).part_size[1], FormatHeader::read(original).part_size[1] + 10);
  EXPECT_EQ(resize_format_part(v, 1, 0, -10), p1);
  EXPECT_EQ(format_bytes(v), original);

  support::Handle h = platform::global_alloc(platform::GMEM_MOVEABLE, static_cast<std::uint32_t>(original.size()));
  ASSERT_NE(h, 0);
  std::memcpy(platform::global_lock(h), original.data(), original.size());
  // The second lock makes the resize deal with a block that is in use: the lock count of 2 has to
  // survive the growth.
  platform::global_lock(h);  // two holders
  EXPECT_EQ(resize_format_part(h, 1, 0, 10), p1);
  // A global block that must grow gets 500 spare bytes beyond the 10 that were asked for.
  EXPECT_EQ(platform::global_size(h), original.size() + 10 + 500);
  EXPECT_EQ(platform::global_lock_count(h), 2);
  EXPECT_EQ(resize_format_part(h, 1, 0, -10), p1);
  // Locked again for a fresh pointer, since the resize may have moved the block. This third lock
  // explains the count of 3 below.
  const std::uint8_t* p = platform::global_lock(h);
  EXPECT_EQ(Bytes(p, p + original.size()), original);
  EXPECT_EQ(platform::global_lock_count(h), 3);
}

TEST_F(FormatPartsTest, OffsetUpToTheWholeFormatIsAcceptedOneFurtherIsFatal) {
  FormatUse use(build_standard());
  const FormatHeader h = FormatHeader::read(use.image());
  const std::size_t total = h.total();
  for (int part = 0; part < 4; ++part) {
    SCOPED_TRACE(part);
    // The offset counts from the part's start but is bounded by the end of the format. For part 3
    // of the standard menu that is 26, the part's own size; for earlier parts it reaches across
    // the later ones.
    const auto to_end = static_cast<std::uint32_t>(total - h.part_start(part));
    EXPECT_EQ(format_part_pointer(use.slot(), part, to_end, 0).offset, total);
    EXPECT_TRUE(format_part_pointer(use.slot(), part, to_end, 0).bytes().empty());
    EXPECT_EQ(fatal_number([&] { format_part_pointer(use.slot(), part, to_end + 1, 0); }), 56);
    // Added to a part start in 32 bits, this offset would wrap to just before the part and look
    // valid.
    EXPECT_EQ(fatal_number([&] { format_part_pointer(use.slot(), part, 0xFFFFFFFFu, 0); }), 56);
  }
  // Parts are numbered 0 to 3 and 4 selects the part-2 copy, so 5 and -1 are the nearest numbers
  // outside.
  EXPECT_EQ(fatal_number([&] { format_part_pointer(use.slot(), 5, 0, 0); }), 56);
  EXPECT_EQ(fatal_number([&] { format_part_pointer(use.slot(), -1, 0, 0); }), 56);
}

TEST_F(FormatPartsTest, ChangesAreBoundedByTheirPart) {
  // Part 1 holds 5 bytes and part 2 follows it.
  struct Case {
    std::uint32_t offset;
    std::int32_t change;
    bool accepted;
  };
  // A removal must end inside the part: 3 + 2 = 5 is accepted, 3 + 3 = 6 is not. An insertion may
  // start at the part's end, 5, but not beyond it. INT32_MIN has no positive counterpart in 32
  // bits, so simply negating it would overflow.
  const Case cases[] = {
      {0, -5, true}, {0, -6, false}, {3, -2, true},  {3, -3, false}, {4, -1, true},
      {5, -1, false}, {5, 0, true},  {5, 1, true},  {6, 1, false},  {0, INT32_MIN, false},
  };
  FormatUse use(build_standard());
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.offset << " " << c.change);
    const Bytes before = format_bytes(use.image());
    const int fatal = fatal_number([&] { format_part_pointer(use.slot(), 1, c.offset, c.change); });
    if (c.accepted) {
      EXPECT_EQ(fatal, 0);
      EXPECT_EQ(FormatHeader::read(use.image()).part_size[1], static_cast<std::uint32_t>(5 + c.change));
      // Undoes the accepted change so that the next case again starts from 5 bytes, with spare
      // room behind the format.
      use.image() = before;
      use.image().resize(before.size() + 100);
    } else {
      EXPECT_EQ(fatal, 56);
      // A refused change must leave the image alone, so the bounds have to be checked before any
      // byte moves.
      EXPECT_EQ(format_bytes(use.image()), before);
    }
  }
}

TEST_F(FormatPartsTest, ImageOutsideTheCacheCannotGrow) {
  Bytes image = stream(build_standard());
  // Read once and not refreshed: h.total() below is the old end of the format, which places the
  // three bytes freed by the removal.
  const FormatHeader h = FormatHeader::read(image);
  // A span only views memory that someone else owns, so it cannot be made longer, and it has no
  // part-2 copy to select.
  EXPECT_EQ(fatal_number([&] { format_part_pointer(std::span<std::uint8_t>(image), 0, 0, 1); }), 56);
  EXPECT_EQ(fatal_number([&] { format_part_pointer(std::span<std::uint8_t>(image), kPart2Copy, 0, 0); }), 56);
  // Shrinking works in place: of part 0's 6 bytes, numbers 2, 3 and 4 go and 3 remain.
  EXPECT_EQ(format_part_pointer(std::span<std::uint8_t>(image), 0, 2, -3), h.part0_offset + 2u);
  EXPECT_EQ(FormatHeader::read(image).part_size[0], 3u);
  // The freed tail is cleared.
  EXPECT_EQ(Bytes(image.begin() + static_cast<std::ptrdiff_t>(h.total()) - 3, image.begin() + static_cast<std::ptrdiff_t>(h.total())),
            Bytes(3, 0));
}

TEST_F(FormatPartsTest, DamagedHeadersAreFatal) {
  const Bytes good = stream(build_standard());
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
  };
  // In the overflow case four sizes of 0xFFFFFFFF add up to -4 in 32 bits. With the part-0 offset
  // added the total would look small and pass a bounds check, so the sum needs a wider type.
  const Case cases[] = {
      {"shorter than a header", [](Bytes& b) { b.resize(kHeaderSize - 1); }},
      {"parts beyond the memory", [](Bytes& b) { put32(b, kHdrPartSize0 + 4 * 3, 0x7FFFFFFF); }},
      {"sizes that overflow 32 bits", [](Bytes& b) { for (int p = 0; p < 4; ++p) put32(b, kHdrPartSize0 + 4 * p, 0xFFFFFFFF); }},
      {"part 0 inside the header", [](Bytes& b) { put16(b, kHdrPart0Offset, 10); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = good;
    c.damage(b);
    // A call that changes nothing still has to check the header.
    EXPECT_EQ(fatal_number([&] { resize_format_part(b, 0, 0, 0); }), 56);
    EXPECT_EQ(fatal_number([&] { resize_format_part(b, 1, 0, 4); }), 56);
    EXPECT_EQ(fatal_number([&] { format_part(b, 3); }), 56);
    EXPECT_EQ(fatal_number([&] { format_object(std::span<const std::uint8_t>(b), 0); }), 56);
  }
}

// ---- The part-2 copy ----

TEST_F(FormatPartsTest, ResizingPartTwoKeepsTheImageAndTheCopyInStep) {
  const std::uint16_t block = build_standard();
  const Bytes original = stream(block);
  const FormatHeader h0 = FormatHeader::read(original);
  {
    FormatUse use(block);
    // In the standard menu these are 1 for A and 10 for C.
    const std::uint32_t a = format_object_offset(use.slot(), 0);
    const std::uint32_t c = format_object_offset(use.slot(), 2);
    // A new entry between the first two.
    format_part_pointer(use.slot(), 2, 4, 4);
    // The count is the part-2 size divided by 4: 12 + 4 = 16 bytes make 4 entries. The new one is
    // zero and so reads as absent.
    EXPECT_EQ(format_object_count(use.slot()), 4u);
    EXPECT_EQ(format_object_offset(use.slot(), 0), a);
    EXPECT_EQ(format_object_offset(use.slot(), 1), 0u);
    EXPECT_EQ(format_object_offset(use.slot(), 2), 0u);
    // C's entry moves from number 2 to 3, but its value stays, because part 3 was not touched.
    EXPECT_EQ(format_object_offset(use.slot(), 3), c);
    EXPECT_EQ(name_of(*format_object(use.slot(), 3)), "C");
    // Removing the first entry.
    format_part_pointer(use.slot(), 2, 0, -4);
    // A's entry is gone and the inserted zero entry is now first. A's bytes remain in part 3;
    // resizing the table does not remove objects.
    EXPECT_EQ(format_object_offset(use.slot(), 0), 0u);
    EXPECT_EQ(format_object_offset(use.slot(), 2), c);
    EXPECT_EQ(save_format(use.slot()), 0);
  }
  const Bytes saved = stream(block);
  const FormatHeader h = FormatHeader::read(saved);
  EXPECT_EQ(h.part_size[2], h0.part_size[2]);
  // The plain image reads its own part 2, so this shows that the save stored the same table the
  // slot was using.
  EXPECT_EQ(format_object_offset(std::span<const std::uint8_t>(saved), 2), format_object_offset(std::span<const std::uint8_t>(original), 2));
  EXPECT_EQ(format_object_offset(std::span<const std::uint8_t>(saved), 0), 0u);
  // Parts 0, 1 and 3 are untouched.
  for (int p : {0, 1, 3}) {
    const auto a = format_part(std::span<const std::uint8_t>(original), p);
    const auto b = format_part(std::span<const std::uint8_t>(saved), p);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << p;
  }
  expect_valid();
}

TEST_F(FormatPartsTest, SelectorFourReachesTheCopy) {
  FormatUse use(build_standard());
  const std::uint32_t p2 = FormatHeader::read(use.image()).part_size[2];
  // Makes the copy shorter than the table. Selecting it has to bring it back to the table's 12
  // bytes plus 50 spare.
  format_part2_copy(use.slot()).resize(2);
  const FormatPlace place = format_part_pointer(use.slot(), kPart2Copy, 999, 999);  // offset and change unused
  EXPECT_TRUE(place.in_part2_copy);
  EXPECT_EQ(place.offset, 0u);
  EXPECT_EQ(format_part2_copy(use.slot()).size(), p2 + 50u);
  // The place covers the table only, not the spare bytes of the copy.
  EXPECT_EQ(place.bytes().size(), p2);
  EXPECT_EQ(FormatHeader::read(use.image()).part_size[2], p2);  // the image keeps its layout

  EXPECT_EQ(fatal_number([] { format_part_pointer(0, 0, 0, 0); }), 56);
  EXPECT_EQ(fatal_number([] { format_part_pointer(31, kPart2Copy, 0, 0); }), 56);
}

TEST_F(FormatPartsTest, SlotWithoutMemoryIsFatal) {
  const std::uint16_t block = build_standard();
  const int slot = load_format(block);
  // The slot number stays valid while its memory is gone, so each way into the slot has to check
  // for that.
  discard_slot_memory_for_test(slot);
  EXPECT_EQ(fatal_number([&] { format_part_pointer(slot, kPart2Copy, 0, 0); }), 56);
  EXPECT_EQ(fatal_number([&] { format_part_pointer(slot, 1, 0, 0); }), 56);
  EXPECT_EQ(fatal_number([&] { format_object_size(slot, 0); }), 56);
}

// ---- Objects ----

TEST_F(FormatPartsTest, ObjectsByNumberAndByName) {
  const std::uint16_t block = build_standard();
  const Bytes image = stream(block);
  FormatUse use(block);
  const int slot = use.slot();
  EXPECT_EQ(format_object_count(slot), 3u);
  EXPECT_EQ(format_object_offset(slot, 0), 1u);  // after the leading byte of part 3

  const auto a = format_object(slot, 0);
  ASSERT_TRUE(a);
  EXPECT_EQ(name_of(*a), "A");
  EXPECT_EQ(a->word, 7);
  EXPECT_EQ(Bytes(a->data.begin(), a->data.end()), text("abc"));
  // An object takes its name, its data and 5 fixed bytes: a name length byte, the 16-bit word and
  // a 16-bit data length.
  EXPECT_EQ(format_object_size(slot, 0), 1u + 3 + 5);
  const auto place = format_object_pointer(slot, 0);
  ASSERT_TRUE(place);
  // Table offsets count from part 3, but the returned place counts from the start of the image.
  EXPECT_EQ(place->offset, FormatHeader::read(use.image()).part_start(3) + 1);
  // The place runs on behind the object, so its size has to come from its own length fields.
  EXPECT_EQ(object_size_at(place->bytes()), 9u);

  // Entry 1 exists but is empty, 3 is the first number past the table, and 1000 and -1 are far
  // outside. All give the same quiet answer instead of a fatal error.
  for (int absent : {1, 3, 1000, -1}) {
    SCOPED_TRACE(absent);
    EXPECT_EQ(format_object_offset(slot, absent), 0u);
    EXPECT_FALSE(format_object_pointer(slot, absent));
    EXPECT_EQ(format_object_size(slot, absent), 0u);
  }
  EXPECT_EQ(format_object_size(slot, 2), 1u + 10 + 5);
  // Names match only whole and in the same case. The empty name finds nothing, not even the absent
  // entry.
  EXPECT_EQ(find_format_object(slot, "C"), 2);
  EXPECT_EQ(find_format_object(slot, "A"), 0);
  EXPECT_EQ(find_format_object(slot, "c"), -1);
  EXPECT_EQ(find_format_object(slot, "CC"), -1);
  EXPECT_EQ(find_format_object(slot, ""), -1);

  // An image outside the cache reads its own part 2.
  const std::span<const std::uint8_t> plain(image);
  EXPECT_EQ(format_object_count(plain), 3u);
  EXPECT_EQ(format_object_size(plain, 2), 16u);
  EXPECT_EQ(find_format_object(plain, "C"), 2);
  // For a plain image the result is a bare offset from the start of the image, equal to the slot's
  // place.
  EXPECT_EQ(*format_object_pointer(plain, 0), place->offset);
  EXPECT_FALSE(format_object_pointer(plain, 1));
}

TEST_F(FormatPartsTest, AddingAnObjectInItsThreeSteps) {
  const std::uint16_t block = build_standard();
  {
    FormatUse use(block);
    const int slot = use.slot();
    const FormatHeader h = FormatHeader::read(use.image());
    // Name length 2, "XY", the word 0x1234 with its low byte first, data length 2 and two data
    // bytes: 5 + 2 + 2 = 9 bytes.
    const Bytes object = {2, 'X', 'Y', 0x34, 0x12, 2, 0, 0xAA, 0xBB};

    // 1: the bytes at the end of part 3; the table does not know them yet.
    const auto offset = h.part_size[3];
    // `offset` comes from the header read before the insertion, so it is the old end of part 3,
    // 26, where the new object starts.
    const auto bytes = format_part_pointer(slot, 3, offset, static_cast<std::int32_t>(object.size())).bytes();
    std::copy(object.begin(), object.end(), bytes.begin());
    EXPECT_EQ(format_object_count(slot), 3u);
    EXPECT_EQ(find_format_object(slot, "XY"), -1);
    // 2: a new table entry, absent so far.
    format_part_pointer(slot, 2, h.part_size[2], 4);
    EXPECT_EQ(format_object_count(slot), 4u);
    EXPECT_FALSE(format_object(slot, 3));
    // 3: its offset in the copy.
    put32(format_part_pointer(slot, kPart2Copy, 0, 0).bytes(), 12, offset);
    // Byte 12 of the copy is 4 * 3, the start of entry 3. Setting the offset last means the table
    // never points at bytes that are not there yet.
    const auto v = format_object(slot, 3);
    ASSERT_TRUE(v);
    EXPECT_EQ(name_of(*v), "XY");
    EXPECT_EQ(v->word, 0x1234);
    EXPECT_EQ(format_object_size(slot, 3), object.size());

    // The same through add_format_object.
    EXPECT_EQ(add_format_object(slot, "LONGER NAME", 5, pattern(300, 3)), 4);
    EXPECT_EQ(find_format_object(slot, "LONGER NAME"), 4);
    EXPECT_EQ(save_format(slot), 0);
  }
  expect_valid();
  // Read from the device: the offset put into the copy in step 3 reaches the stored part 2 only
  // through the save.
  const Bytes saved = stream(block);
  const std::span<const std::uint8_t> plain(saved);
  ASSERT_EQ(format_object_count(plain), 5u);
  EXPECT_EQ(name_of(*format_object(plain, 3)), "XY");
  const auto v = format_object(plain, 4);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->word, 5);
  EXPECT_EQ(Bytes(v->data.begin(), v->data.end()), pattern(300, 3));
  EXPECT_EQ(name_of(*format_object(plain, 0)), "A");
  EXPECT_EQ(name_of(*format_object(plain, 2)), "C");
}

TEST_F(FormatPartsTest, FirstObjectOfAnEmptyPartThreeIsNotAtOffsetZero) {
  // No objects and no pad, so parts 2 and 3 are both empty.
  const std::uint16_t block = build({}, false);
  FormatUse use(block);
  EXPECT_EQ(FormatHeader::read(use.image()).part_size[3], 0u);
  // The result is the new entry's number, 0. The object itself has to start at offset 1, because
  // an offset of 0 would read as absent.
  EXPECT_EQ(add_format_object(use.slot(), "P", 1, text("x")), 0);
  EXPECT_EQ(format_object_offset(use.slot(), 0), 1u);
  EXPECT_EQ(name_of(*format_object(use.slot(), 0)), "P");
  // The name length is one byte, at most 255, and the data length is 16 bits, at most 65535. Each
  // call here is one over its limit, and the save below shows that neither left anything half
  // added.
  EXPECT_EQ(fatal_number([&] { add_format_object(use.slot(), std::string(256, 'n'), 0, {}); }), 56);
  EXPECT_EQ(fatal_number([&] { add_format_object(use.slot(), "D", 0, Bytes(65536)); }), 56);
  EXPECT_EQ(save_format(use.slot()), 0);
  expect_valid();
}

TEST_F(FormatPartsTest, ObjectsGrowAndGoWithTheOthersFollowing) {
  // Each object takes 1 + 4 + 5 = 10 bytes, so A, B and C start at 1, 11 and 21.
  const std::uint16_t block =
      build({BuiltObject{"A", 1, text("aaaa")}, BuiltObject{"B", 2, text("bbbb")}, BuiltObject{"C", 3, text("cccc")}});
  {
    FormatUse use(block);
    const int slot = use.slot();
    const std::uint32_t a = format_object_offset(slot, 0);
    const std::uint32_t b = format_object_offset(slot, 1);
    const std::uint32_t c = format_object_offset(slot, 2);

    // Ten bytes in the middle of B's data.
    const auto place = resize_format_object(slot, 1, 2, 10).bytes();
    std::fill_n(place.begin(), 10, std::uint8_t{'x'});
    EXPECT_EQ(format_object_offset(slot, 0), a);
    EXPECT_EQ(format_object_offset(slot, 1), b);
    // Objects behind the grown one get their offsets raised by the same amount, here from 21 to
    // 31. A and B start where they did.
    EXPECT_EQ(format_object_offset(slot, 2), c + 10);
    const auto grown = format_object(slot, 1);
    // The data length inside B was raised as well, from 4 to 14, or the view would end in the
    // middle of the new bytes.
    EXPECT_EQ(std::string(grown->data.begin(), grown->data.end()), "bbxxxxxxxxxxbb");
    EXPECT_EQ(std::string(format_object(slot, 2)->data.begin(), format_object(slot, 2)->data.end()), "cccc");

    // Shrunk at its start.
    resize_format_object(slot, 1, 0, -3);
    EXPECT_EQ(std::string(format_object(slot, 1)->data.begin(), format_object(slot, 1)->data.end()), "xxxxxxxxxbb");  // "bbx" removed
    // Ten bytes in and three out leave C at 21 + 7 = 28.
    EXPECT_EQ(format_object_offset(slot, 2), c + 7);
    // B now holds 11 data bytes. Offset 12 lies past their end, removing 3 at 9 would reach 12,
    // and adding 65536 does not fit the 16-bit length.
    EXPECT_EQ(fatal_number([&] { resize_format_object(slot, 1, 12, 1); }), 56);
    EXPECT_EQ(fatal_number([&] { resize_format_object(slot, 1, 9, -3); }), 56);
    EXPECT_EQ(fatal_number([&] { resize_format_object(slot, 1, 0, 65536); }), 56);

    // Set before B is removed, so that the check below shows the word moving along with C.
    set_format_object_word(slot, 2, 0xBEEF);
    // The entry is zeroed, not taken out of the table, so C keeps its number 2 while its bytes
    // move down to B's old offset, 11.
    remove_format_object(slot, 1);
    EXPECT_EQ(format_object_offset(slot, 1), 0u);
    EXPECT_EQ(format_object_offset(slot, 0), a);
    EXPECT_EQ(format_object_offset(slot, 2), b);
    EXPECT_EQ(format_object(slot, 2)->word, 0xBEEF);
    remove_format_object(slot, 1);  // already absent
    EXPECT_EQ(format_object_count(slot), 3u);
    EXPECT_EQ(save_format(slot), 0);
  }
  expect_valid();
  const Bytes saved = stream(block);
  const std::span<const std::uint8_t> plain(saved);
  EXPECT_EQ(FormatHeader::read(saved).part_size[3], 1u + 2 * 10);  // the pad and A, C
  EXPECT_EQ(name_of(*format_object(plain, 0)), "A");
  EXPECT_FALSE(format_object(plain, 1));
  EXPECT_EQ(std::string(format_object(plain, 2)->data.begin(), format_object(plain, 2)->data.end()), "cccc");
}

TEST_F(FormatPartsTest, CopyFormatObjectIntoAGlobalBlock) {
  FormatUse use(build_standard());
  const int slot = use.slot();
  const Bytes c(format_object(slot, 2)->bytes.begin(), format_object(slot, 2)->bytes.end());
  ASSERT_EQ(c.size(), 16u);

  // No block: a new one of the object's size.
  support::Handle h = 0;
  // With a zero handle the call allocates the block itself and hands it back through the variable.
  std::uint8_t* p = copy_format_object(slot, 2, h);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(platform::global_size(h), 16u);
  EXPECT_EQ(Bytes(p, p + 16), c);

  // A larger block is kept as it is, its bytes past the object too.
  support::Handle big = platform::global_alloc(platform::GMEM_MOVEABLE, 40);
  // Filled with 0xEE, so that any write beyond the 16 copied bytes shows in the checks of bytes 16
  // and 39.
  std::fill_n(platform::global_lock(big), 40, std::uint8_t{0xEE});
  platform::global_unlock(big);
  const support::Handle kept = big;
  p = copy_format_object(slot, 2, big);
  EXPECT_EQ(big, kept);
  EXPECT_EQ(platform::global_size(big), 40u);
  EXPECT_EQ(Bytes(p, p + 16), c);
  EXPECT_EQ(p[16], 0xEE);
  EXPECT_EQ(p[39], 0xEE);

  // A smaller block grows.
  support::Handle small = platform::global_alloc(platform::GMEM_MOVEABLE, 4);
  p = copy_format_object(slot, 2, small);
  ASSERT_NE(p, nullptr);
  // Growing may leave spare room, so only the minimum is fixed.
  EXPECT_GE(platform::global_size(small), 16u);
  EXPECT_EQ(Bytes(p, p + 16), c);

  // An absent object leaves the variable.
  support::Handle none = 0;
  EXPECT_EQ(copy_format_object(slot, 1, none), nullptr);
  EXPECT_EQ(none, 0);
  // An absent object must not free or replace a block the caller already holds.
  EXPECT_EQ(copy_format_object(slot, 1, big), nullptr);
  EXPECT_EQ(big, kept);

  // No memory: null, not the fatal path; a block that could not grow is freed.
  support::Handle tiny = platform::global_alloc(platform::GMEM_MOVEABLE, 4);
  // The limit equals what is already in use, so any further allocation fails. `tiny` has to be
  // allocated before it is set.
  platform::set_allocation_limit(platform::bytes_allocated());
  EXPECT_EQ(copy_format_object(slot, 2, tiny), nullptr);
  // The variable is cleared when its block is freed, so the caller keeps no stale handle.
  EXPECT_EQ(tiny, 0);
  support::Handle fresh = 0;
  EXPECT_EQ(copy_format_object(slot, 2, fresh), nullptr);
  EXPECT_EQ(fresh, 0);
}

// Crafted tables and objects: every reader ends in 1056, never outside part 3.
TEST_F(FormatPartsTest, DamagedObjectTablesAreFatal) {
  struct Case {
    const char* what;
    // Damages the loaded format: (image, part-3 start, part-3 size, the copy).
    std::function<void(Bytes&, std::size_t, std::size_t, Bytes&)> damage;
  };
  // A starts at offset 1 of part 3: its name length is at +1 and its data length at +5, behind the
  // name "N" of one letter and the word. An offset of p3 - 4 leaves 4 bytes, one short of the 5
  // fixed ones.
  const Case cases[] = {
      {"offset at the end of part 3", [](Bytes&, std::size_t, std::size_t p3, Bytes& t) { put32(t, 0, static_cast<std::uint32_t>(p3)); }},
      {"offset far beyond", [](Bytes&, std::size_t, std::size_t, Bytes& t) { put32(t, 0, 0xFFFFFFFF); }},
      {"fields past the end", [](Bytes&, std::size_t, std::size_t p3, Bytes& t) { put32(t, 0, static_cast<std::uint32_t>(p3 - 4)); }},
      {"name past the end", [](Bytes& img, std::size_t at, std::size_t, Bytes&) { img[at + 1] = 250; }},
      {"data past the end", [](Bytes& img, std::size_t at, std::size_t, Bytes&) { put16(img, at + 1 + 1 + 1 + 2, 0xFFFF); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the cached format, so that damage from the previous case is not loaded again.
    reset_appfile_state();
    FormatUse use(build_standard());
    const int slot = use.slot();
    const FormatHeader h = FormatHeader::read(use.image());
    c.damage(use.image(), h.part_start(3), h.part_size[3], format_part2_copy(slot));
    support::Handle handle = 0;
    EXPECT_EQ(fatal_number([&] { format_object(slot, 0); }), 56);
    EXPECT_EQ(fatal_number([&] { format_object_pointer(slot, 0); }), 56);
    EXPECT_EQ(fatal_number([&] { format_object_size(slot, 0); }), 56);
    EXPECT_EQ(fatal_number([&] { copy_format_object(slot, 0, handle); }), 56);
    EXPECT_EQ(handle, 0);
    // The name matches nothing, so the search cannot end early and has to read the damaged entry
    // 0.
    EXPECT_EQ(fatal_number([&] { find_format_object(slot, "zz"); }), 56);
    EXPECT_EQ(fatal_number([&] { resize_format_object(slot, 0, 0, 1); }), 56);
    EXPECT_EQ(fatal_number([&] { remove_format_object(slot, 0); }), 56);
    // The same damage saved is caught by the readers of a plain image.
    ASSERT_EQ(save_format(slot), 0);
    // Taken after the save, which brings the copy's table into the image; before it, damage made
    // only in the copy would not show here.
    Bytes plain = format_bytes(use.image());
    EXPECT_EQ(fatal_number([&] { format_object_size(std::span<const std::uint8_t>(plain), 0); }), 56);
    // Object 2 is sound and stays readable.
    EXPECT_EQ(format_object_size(slot, 2), 16u);
  }
}

TEST_F(FormatPartsTest, ObjectAndRecordSizesStayInsideTheirBytes) {
  const Bytes object = {1, 'N', 0, 0, 3, 0, 'a', 'b', 'c'};
  EXPECT_EQ(object_size_at(object), 9u);
  // The cuts leave nothing, the name length alone, half of the data length, and all but the last
  // data byte.
  for (std::size_t cut : {0u, 1u, 5u, 8u}) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(fatal_number([&] { object_size_at(std::span<const std::uint8_t>(object).first(cut)); }), 56);
  }
  // Four bytes, a length byte of 3 and three characters make 8. The 0xFF behind them shows that
  // the size comes from the length byte, not from the end of the span.
  const Bytes record = {1, 2, 3, 4, 3, 'x', 'y', 'z', 0xFF};
  EXPECT_EQ(tagged_string_size(record), 8u);
  // Seven bytes cut off the last character, and four leave out the length byte itself.
  EXPECT_EQ(fatal_number([&] { tagged_string_size(std::span<const std::uint8_t>(record).first(7)); }), 56);
  EXPECT_EQ(fatal_number([&] { tagged_string_size(std::span<const std::uint8_t>(record).first(4)); }), 56);
}

}  // namespace
}  // namespace z5::appfile::test
