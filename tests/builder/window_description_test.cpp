// Windows in the builder's descriptions: every object kind laid out with its words, value
// blocks stored in the form the runtime reads (texts with compiled calculations, whole
// calculations, files' bytes), procedures as objects, and the errors of bad window blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "builder/add_window_format.h"
#include "builder/app_description.h"
#include "builder/window_format.h"
#include "core/appfile/directory.h"
#include "core/appfile/layout.h"
#include "lang/calc/bracket_text.h"
#include "core/support/texts.h"
#include "lang/calc/decompiler.h"
#include "lang/calc/field_names.h"
#include "resources/text_names.h"
#include "tests/support/appfile_checker.h"
#include "tests/support/damaged_window_formats.h"
#include "tests/support/application_fixture.h"
#include "tests/support/temp_dir.h"

namespace z5::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Low byte first. There is no range check, so the caller must know that at + 1 lies inside the
// stream; the result is unsigned, and signed fields are cast by whoever reads them.
std::uint16_t le16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }
// The top byte is widened to 32 bits unsigned before its shift. Left as a promoted int, a byte of
// 0x80 or more shifted by 24 would run into the sign bit.
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// A window format's stream, read by the layout alone.
struct Window {
  // The format's whole stream, held by value, so a Window stays usable after the file's bytes it
  // was read from are gone. The offsets computed below are positions in it.
  Bytes s;
  // Only the start of part 0 is stored, in the word at 6; a later part starts where the sizes
  // before it add up to. With part 0 at 24 and 464 bytes long, part 1 starts at 488.
  std::uint32_t part(int p) const {
    std::uint32_t at = le16(s, 6);
    for (int i = 0; i < p; ++i) at += le32(s, 8 + 4 * static_cast<std::size_t>(i));
    return at;
  }
  // The sizes are 32-bit values in a row from byte 8, one for each part, in the order of the
  // parts.
  std::uint32_t part_size(int p) const { return le32(s, 8 + 4 * static_cast<std::size_t>(p)); }
  // Objects count from 1. Their 22-byte records follow the 24 bytes of settings that open part 0,
  // so with part 0 at 24 object 1 is at 48 and object 3 at 92.
  std::size_t object(int n) const { return part(0) + 24 + 22 * static_cast<std::size_t>(n - 1); }
  // The record's last four bytes hold an offset into part 1, where a 16-bit length stands before
  // the value's bytes. Offset 0 means no value; it can't be a real block, since the title lies at
  // the start of part 1. An empty result therefore differs from a value of length zero.
  std::optional<std::string> value(int n) const {
    const std::uint32_t offset = le32(s, object(n) + 18);
    if (offset == 0) return std::nullopt;
    const std::size_t at = part(1) + offset;
    return std::string(s.begin() + static_cast<std::ptrdiff_t>(at + 2), s.begin() + static_cast<std::ptrdiff_t>(at + 2 + le16(s, at)));
  }
  // The title sits one byte into part 1 with a single length byte before it, unlike the 16-bit
  // length of the objects' values. What comes back is the stored form, with calculations still
  // compiled.
  std::string title() const {
    const std::size_t at = part(1) + 1;
    return std::string(s.begin() + static_cast<std::ptrdiff_t>(at + 1), s.begin() + static_cast<std::ptrdiff_t>(at + 1 + s[at]));
  }
  // Part 2 is a table of 32-bit slots indexed by procedure number from 0. A number past the
  // table's end is as absent as one whose slot is zero, and the size test comes first so that no
  // slot outside the part is read.
  bool has_procedure(std::size_t n) const { return n < part_size(2) / 4 && le32(s, part(2) + 4 * n) != 0; }
};

// Name and kind must both match, so a format of another kind with this name is passed over. The
// result is empty when nothing matches, and callers assert on it before they read.
std::optional<Window> window_named(const Bytes& bytes, const std::string& name) {
  const AppFileReport report = check_appfile(std::span<const std::uint8_t>(bytes));
  for (const AppFileEntry& e : report.entries) {
    if (e.name == name && e.kind == appfile::kKindWindow) return Window{read_format_stream(bytes, e.first_block)};
  }
  return std::nullopt;
}

// Long texts go through the overload that fills a block, whose text is then taken out; the shorter
// captions and titles use the overload that returns a string directly.
std::string long_text(const std::string& stored) {
  calc::BracketBlock block;
  calc::decompile_bracket_text(stored, block);
  return block.text();
}

const std::string kShop =
    "file CUSTOMERS 1\n"
    "  field NAME character 20 index\n"
    "  field PAID boolean\n"
    "  field PAYMENT integer\n"
    "  field PHOTO picture\n"
    "  field TOTAL number 9 2\n";

class WindowDescriptionTest : public ApplicationTest {};

TEST_F(WindowDescriptionTest, EveryObjectKindIsLaidOutWithItsWords) {
  // The path goes to the builder along with the text. The two picture files that the text names
  // without a folder are written into this path's folder.
  const std::string source = (dir_.path() / "shop.app").string();
  std::ofstream(dir_.path() / "logo.bmp", std::ios::binary) << "BM\x01\x02";
  // The length is given because the data starts with a zero byte; as a plain C string it would end
  // there and the file would be empty.
  std::ofstream(dir_.path() / "logo.pic", std::ios::binary) << std::string("\x00\x07xyz", 5);
  // Opened, so that the stored calculations decompile with the application's field names.
  const Bytes bytes = build_and_open(kShop +
                                            "window ALL \"Every kind\"\n"
                                            "  title \"All of [NAME]\"\n"
                                            "  frame caption sizing maximise hscroll vscroll\n"
                                            "  rectangle 10 20 300 -200\n"
                                            "  commands-menu\n"
                                            "  option 7 5\n"
                                            "  option 18 250\n"
                                            "  text \"Dear [NAME],\" at 0 0 80 -2 centre italic colour 1 fill 15\n"
                                            "  entry NAME at 1 2 3 0 right bold underline colour 3 fill 4 font 258 framed lookup upper\n"
                                            "  check PAID \"&Paid\" at 4 5 6 7 list-line\n"
                                            "  radio PAYMENT \"&Cash [TOTAL]\" at 8 9 10 11\n"
                                            "  radio PAYMENT \"C&heque\" at 12 13 14 15 hidden\n"
                                            "  button \"&OK\" at 16 17 18 19 ok entering\n"
                                            "  user-button \"Print\" at 20 21 22 23 cancel displaying needs-record hide\n"
                                            "  list 2 at 24 25 26 27 hscroll calculation \"NAME\"\n"
                                            "  picture PHOTO at 28 29 30 31 hscroll vscroll option mode 2\n"
                                            "  entry at 32 33 34 35 calculated \"Total [TOTAL]\" scrolling\n"
                                            "  entry #1 at 36 37 38 39 calculation \"TOTAL * 2\"\n"
                                            "  entry TOTAL at 40 41 42 43 validate \"TOTAL > 0\" minus unique input-option left\n"
                                            "  line at 44 45 46 47 line-style 3\n"
                                            "  box at 1 1 1 1\n"
                                            "  rounded-box at 2 2 2 2 font 65535\n"
                                            "  oval at 3 3 3 3\n"
                                            "  line-or-box at 4 4 4 4\n"
                                            "  nothing at 5 5 5 5\n"
                                            "  bitmap \"logo.bmp\" at 6 6 6 6\n"
                                            "  picture-object \"logo.pic\" at 7 7 7 7\n"
                                            "  procedure 3\n"
                                            "    Quit procedure\n"
                                            "  procedure 0\n"
                                            "    Find first NAME\n"
                                            "menu STARTUP\n"
                                            "  title \"&Shop\"\n",
                                        source);
  // The container is checked as a whole first, so a failure further down points at the window's
  // own layout.
  EXPECT_APPFILE_VALID(std::span<const std::uint8_t>(bytes));
  const std::optional<Window> w = window_named(bytes, "ALL");
  ASSERT_TRUE(w);
  const Bytes& s = w->s;
  EXPECT_EQ(le16(s, 6), 24) << "part 0 where the directory's add puts it";
  const std::size_t p0 = w->part(0);
  // 24 bytes of settings and 20 records of 22 bytes make 464.
  EXPECT_EQ(w->part_size(0), 24u + 22u * 20u);
  // settings: frame 0 with sizing, maximise and both bars, the Commands menu, the options,
  // the rectangle
  EXPECT_EQ(le16(s, p0 + 4), 0x78);
  // The Commands menu has a byte of its own, apart from the frame word. The next two checks show
  // that an option's number is its byte offset in part 0: option 7 lands at 7, option 18 at 18.
  EXPECT_EQ(s[p0 + 6], 1);
  EXPECT_EQ(s[p0 + 7], 5);
  EXPECT_EQ(s[p0 + 18], 250);
  EXPECT_EQ(le16(s, p0 + 8), 10);
  EXPECT_EQ(le16(s, p0 + 10), 20);
  EXPECT_EQ(le16(s, p0 + 12), 300);
  // The bottom edge of -200 as an unsigned 16-bit word: 65536 - 200 = 65336, which is 0xFF38.
  EXPECT_EQ(le16(s, p0 + 14), 0xFF38);
  // The title is stored with [NAME] compiled, so it is turned back into text before it is
  // compared.
  EXPECT_EQ(calc::decompile_bracket_text(w->title()), "All of [NAME]");

  enum class Form { none, text, long_text, calculation, raw };
  // One row for each object record, in stored order, with the numbers as they must stand in the
  // record's bytes.
  struct Row {
    int kind;
    int left, top, width, height;
    // Bytes 8 and 9 depend on the kind. For a field they are file and field number, as 1, 5 for
    // TOTAL; entry #1 gives 100, 1; a button has 1 for ok and 2 for cancel; list 2 has its list
    // number in byte 8. The colours byte holds the colour in its low half and the fill in its high
    // half: colour 3 fill 4 is 0x43, colour 1 fill 15 is 0xF1. The style byte also takes
    // line-style and a picture's mode.
    int byte8, byte9, style, colours, font, flags;
    Form form;
    std::string value;  // decompiled, or the bytes as they are
  } const rows[] = {
      // the fields in the order written
      {0, 1, 2, 3, 0, 1, 1, 0x51, 0x43, 258, 0x4 | 0x80 | 0x100, Form::none, ""},
      {1, 4, 5, 6, 7, 1, 2, 0, 0, 0, 0x20, Form::text, "&Paid"},
      {2, 8, 9, 10, 11, 1, 3, 0, 0, 0, 0, Form::text, "&Cash [TOTAL]"},
      {2, 12, 13, 14, 15, 1, 3, 0, 0, 0, 0x1, Form::text, "C&heque"},
      {3, 16, 17, 18, 19, 1, 0, 0, 0, 0, 0x800, Form::text, "&OK"},
      {4, 20, 21, 22, 23, 2, 0, 0, 0, 0, 0x1000 | 0x2000 | 0x4000, Form::text, "Print"},
      {5, 24, 25, 26, 27, 2, 0, 0, 0, 0, 0x4, Form::calculation, "NAME"},
      {6, 28, 29, 30, 31, 1, 4, 2, 0, 0, 0x40 | 0x80 | 0x100, Form::none, ""},
      {0, 32, 33, 34, 35, 0, 0, 0, 0, 0, 0x2 | 0x8, Form::text, "Total [TOTAL]"},
      {0, 36, 37, 38, 39, 100, 1, 0, 0, 0, 0x2 | 0x10, Form::calculation, "TOTAL*2"},
      {0, 40, 41, 42, 43, 1, 5, 0, 0, 0, 0x10 | 0x40 | 0x200 | 0x400, Form::calculation, "TOTAL>0"},
      // the background objects after them, the text first as written
      {16, 0, 0, 80, -2, 0, 0, 0x22, 0xF1, 0, 0, Form::long_text, "Dear [NAME],"},
      {22, 44, 45, 46, 47, 0, 0, 3, 0, 0, 0, Form::none, ""},
      {23, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, Form::none, ""},
      {20, 2, 2, 2, 2, 0, 0, 0, 0, 65535, 0, Form::none, ""},
      {21, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0, Form::none, ""},
      {17, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, Form::none, ""},
      {19, 5, 5, 5, 5, 0, 0, 0, 0, 0, 0, Form::none, ""},
      {18, 6, 6, 6, 6, 0, 0, 0, 0, 0, 0, Form::raw, "BM\x01\x02"},
      {24, 7, 7, 7, 7, 0, 0, 0, 0, 0, 0, Form::raw, std::string("\x00\x07xyz", 5)},
  };
  // Object numbers start at 1 and rows at 0, hence the n - 1 below. The bound must stay equal to
  // the number of rows.
  for (int n = 1; n <= 20; ++n) {
    SCOPED_TRACE("object " + std::to_string(n));
    const Row& r = rows[n - 1];
    const std::size_t o = w->object(n);
    EXPECT_EQ(s[o + 10], r.kind);
    // Places are signed in the file: the text's height of -2 is stored as 0xFFFE and equals -2
    // only after the cast.
    EXPECT_EQ(static_cast<std::int16_t>(le16(s, o + 0)), r.left);
    EXPECT_EQ(static_cast<std::int16_t>(le16(s, o + 2)), r.top);
    EXPECT_EQ(static_cast<std::int16_t>(le16(s, o + 4)), r.width);
    EXPECT_EQ(static_cast<std::int16_t>(le16(s, o + 6)), r.height);
    EXPECT_EQ(s[o + 8], r.byte8);
    EXPECT_EQ(s[o + 9], r.byte9);
    EXPECT_EQ(s[o + 11], r.style);
    EXPECT_EQ(s[o + 12], r.colours);
    // Byte 13 stays zero for every kind laid out here.
    EXPECT_EQ(s[o + 13], 0);
    // The font is compared unsigned, so the 65535 of the rounded box must come back as it is and
    // not as -1.
    EXPECT_EQ(le16(s, o + 14), r.font);
    EXPECT_EQ(le16(s, o + 16), r.flags);
    const std::optional<std::string> value = w->value(n);
    // A fatal check, because the code after it relies on value and form agreeing: rows without a
    // value leave at the continue, and the rest may be dereferenced.
    ASSERT_EQ(value.has_value(), r.form != Form::none);
    if (!value) continue;
    switch (r.form) {
      case Form::text: EXPECT_EQ(calc::decompile_bracket_text(*value), r.value); break;
      case Form::long_text: EXPECT_EQ(long_text(*value), r.value); break;
      // The text is rebuilt from the compiled form, so the source's spacing is lost: "TOTAL * 2"
      // comes back as "TOTAL*2".
      case Form::calculation: EXPECT_EQ(calc::decompile_calculation(*value), r.value); break;
      default: EXPECT_EQ(*value, r.value); break;
    }
  }
  // 20 objects, 11 of them fields
  EXPECT_EQ(le16(s, p0 + 0), 20);
  EXPECT_EQ(le16(s, p0 + 2), 11);
  // The text object's calculation is stored behind the long form's mark, the others' in brackets.
  EXPECT_EQ(w->value(12)->front(), 'D');
  // Object 12 is the text and object 3 the radio button with [TOTAL]. Both contain a calculation,
  // yet only the text object's value carries the mark.
  EXPECT_NE(w->value(12)->find(calc::kLongBracketMark), std::string::npos);
  EXPECT_EQ(w->value(3)->find(calc::kLongBracketMark), std::string::npos);

  // Procedures 0 and 3 are objects 0 and 3; 1 and 2 are absent.
  EXPECT_EQ(w->part_size(2), 16u);
  // The table reaches up to the highest number used: 3 needs four slots of 4 bytes, 16 in all.
  // Numbers 1 and 2 are inside it with zero slots. Procedure 3 is written before 0 in the
  // description, which doesn't change the slots.
  EXPECT_TRUE(w->has_procedure(0));
  EXPECT_FALSE(w->has_procedure(1));
  EXPECT_FALSE(w->has_procedure(2));
  EXPECT_TRUE(w->has_procedure(3));
}

// A picture object read from a .bmp file is stored as a DIB picture: the prefix with kind 4,
// then the file behind its 14-byte file header; any other file is stored as it is.
TEST_F(WindowDescriptionTest, PictureObjectFromABmpFileIsADibPicture) {
  // Two letters and twelve filler bytes make up the 14-byte file header. The filler isn't zero, so
  // header bytes left in the stored picture would show against the zeros of the prefix.
  const std::string bmp = std::string("BM") + std::string(12, '\x07') + "DIB-BYTES";
  std::ofstream(dir_.path() / "photo.bmp", std::ios::binary) << bmp;
  // This file starts with BM as well, so its unchanged bytes show that the leading letters alone
  // don't bring about the conversion.
  std::ofstream(dir_.path() / "photo.raw", std::ios::binary) << "BM";
  const Bytes bytes = build_application(kShop +
                                            "window W\n"
                                            "  picture-object \"photo.bmp\" at 0 0 10 10\n"
                                            "  picture-object \"photo.raw\" at 0 0 10 10\n"
                                            "  bitmap \"photo.bmp\" at 0 0 10 10\n",
                                        (dir_.path() / "w.app").string());
  const std::optional<Window> w = window_named(bytes, "W");
  ASSERT_TRUE(w);
  // The expected prefix is 16 bytes, zero except for the 4 at byte 1. With the nine bytes behind
  // the file header the value is 25 bytes long.
  std::string picture(16, '\0');
  picture[1] = 4;
  // An optional is compared with a string here, so a missing value counts as unequal and fails the
  // check without being dereferenced.
  EXPECT_EQ(w->value(1), picture + "DIB-BYTES");
  EXPECT_EQ(w->value(2), "BM");
  EXPECT_EQ(w->value(3), bmp) << "a bitmap object keeps the file's bytes";
}

// The demo's order form: a customer look-up field, the product's picture beside the logo,
// two check boxes, one group of three radio buttons and the order lines' list; the Orders line
// of the start-up menu opens it.
TEST_F(WindowDescriptionTest, DemoOrderFormHasEveryKindItShows) {
  std::ifstream in(Z5_DEMO_DESCRIPTION, std::ios::binary);
  const std::string demo{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The application is opened as well as built, since field references are turned into names
  // further down.
  const Bytes bytes = build_and_open(demo, Z5_DEMO_DESCRIPTION);
  EXPECT_APPFILE_VALID(std::span<const std::uint8_t>(bytes));
  const std::optional<Window> w = window_named(bytes, "ORDERFORM");
  ASSERT_TRUE(w);
  ASSERT_TRUE(window_named(bytes, "CUSTOMER"));
  const Bytes& s = w->s;
  // The settings begin with the number of objects and then the number of fields, which is part of
  // the first and not added to it.
  const std::size_t fields = le16(s, w->part(0) + 2);
  const std::size_t objects = le16(s, w->part(0));
  std::map<int, int> kinds;
  bool look_up = false;
  std::vector<std::pair<int, int>> radios;
  for (int n = 1; n <= static_cast<int>(objects); ++n) {
    const std::size_t o = w->object(n);
    ++kinds[s[o + 10]];
    // Comparing the two conditions for equality checks both directions: no background object among
    // the first records, and no field kind (below 16) after them.
    EXPECT_EQ(n <= static_cast<int>(fields), s[o + 10] < 16) << "fields first, then the background";
    // The kind is tested first because flag bits and bytes 8 and 9 change meaning with it; a list,
    // for example, keeps its list number in byte 8.
    if (s[o + 10] == window_kind::kEntry && (le16(s, o + 16) & object_flag::kLookUp) != 0 &&
        calc::field_name_of_reference(s[o + 8], s[o + 9]) == "NAME")
      look_up = true;
    // The field reference of each radio button is kept, to be compared once all objects have been
    // seen.
    if (s[o + 10] == window_kind::kRadioButton) radios.emplace_back(s[o + 8], s[o + 9]);
    if (s[o + 10] == window_kind::kPicture) {
      // Byte 1 of the picture prefix holds the kind, the same 4 that a .bmp file gets in the test
      // above.
      EXPECT_EQ(w->value(n)->at(1), 4) << "the logo is a DIB picture";
    }
  }
  EXPECT_TRUE(look_up) << "the customer is looked up by name";
  // A kind that never occurred reads as 0 from the map, so its check fails with a plain count.
  EXPECT_EQ(kinds[window_kind::kCheckBox], 2);
  EXPECT_EQ(kinds[window_kind::kRadioButton], 3);
  EXPECT_EQ(kinds[window_kind::kListField], 1);
  EXPECT_EQ(kinds[window_kind::kPictureField], 1);
  EXPECT_EQ(kinds[window_kind::kPicture], 1);
  EXPECT_GE(kinds[window_kind::kText], 1);
  // Fatal, since the next lines index the first three entries.
  ASSERT_EQ(radios.size(), 3u);
  // Radio buttons carry no group number; those that share a field form the group, so equal
  // references are what is checked.
  EXPECT_TRUE(radios[0] == radios[1] && radios[1] == radios[2]) << "one group: the same field";
  EXPECT_EQ(calc::field_name_of_reference(radios[0].first, radios[0].second), "PAYMENT");
  EXPECT_TRUE(w->has_procedure(0)) << "procedure 0 fills the order lines";
}

// The engine finds the built window by name, of its kind, and the application opens with it.
TEST_F(WindowDescriptionTest, BuiltWindowOpensWithTheApplication) {
  // The quoted words after the window's name become the format's description, a different thing
  // from the window's title, which this block leaves out.
  build_and_open(kShop + "window ORDER \"The order\"\n  entry NAME at 10 10 100 0\nmenu STARTUP\n  title \"&Shop\"\n    Open window ORDER\n");
  ASSERT_TRUE(appfile::application_open());
  const appfile::DirectoryRequest found = appfile::find_format_by_name("ORDER");
  EXPECT_NE(found.first_block, 0);
  EXPECT_EQ(found.kind, appfile::kKindWindow);
  EXPECT_EQ(found.description, "The order");
}

// A window added to the open application, as a test adds the windows it opens: it is in the
// file on disk, whole, once the application is closed.
TEST_F(WindowDescriptionTest, WindowAddedToTheOpenApplicationReachesTheFile) {
  build_and_open(kShop + "menu STARTUP\n  title \"&Shop\"\n");
  ASSERT_TRUE(appfile::application_open());
  const WindowFormatDesc w = sound_window_format("ADDED");
  // The result is the new format's first block; 0 would mean that nothing was added, so the test
  // stops there.
  const std::uint16_t block = add_window_format(w);
  ASSERT_NE(block, 0);
  // The directory in memory already knows the window before the application is closed.
  EXPECT_EQ(appfile::find_format_by_name("ADDED").kind, appfile::kKindWindow);
  // Closing must come before the file is read, as the test is about what is on disk afterwards.
  appfile::close_application(false);
  std::ifstream in(dir_.file("TEST.DAP"), std::ios::binary);
  const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_APPFILE_VALID(std::span<const std::uint8_t>(file));
  const std::optional<Window> added = window_named(file, "ADDED");
  ASSERT_TRUE(added);
  // The expected parts are laid out again from the same description. The comparisons start at each
  // part's offset in the stream read back and cover exactly the expected length.
  const Bytes part0 = window_part0(w), part1 = window_part1(w);
  EXPECT_EQ(Bytes(added->s.begin() + added->part(0), added->s.begin() + added->part(0) + static_cast<std::ptrdiff_t>(part0.size())), part0);
  EXPECT_EQ(Bytes(added->s.begin() + added->part(1), added->s.begin() + added->part(1) + static_cast<std::ptrdiff_t>(part1.size())), part1);
  EXPECT_TRUE(added->has_procedure(0));
}

TEST_F(WindowDescriptionTest, BadWindowBlocksNameTheirLineAndFault) {
  const std::string w = kShop + "window W\n";  // lines 1-7
  struct Case {
    std::string text;
    // Counted from 1 over the whole text, the shop's lines included. For a duplicate it is the
    // second occurrence, so a repeated title or procedure is reported at 9, not 8.
    int line;
    std::string message;  // the start of the message
  } const cases[] = {
      {w + "  entry NAME at 1 2 3\n", 8, "entry needs its place: at LEFT TOP WIDTH HEIGHT"},
      {w + "  entry NAME 1 2 3 4\n", 8, "entry needs its place"},
      {w + "  entry NAME at 1 2 3 40000\n", 8, "height must be a number from -32767 to 32767"},
      {w + "  entry NOSUCH at 1 2 3 4\n", 8, "unknown field name \"NOSUCH\""},
      {w + "  entry at 1 2 3 4\n", 8, "an entry without a field needs calculated or calculation"},
      {w + "  entry NAME at 1 2 3 4 ok\n", 8, "\"ok\" is not for entry"},
      {w + "  check PAID at 1 2 3 4\n", 8, "check needs its caption in double quotes"},
      {w + "  radio \"x\" at 1 2 3 4\n", 8, "radio needs a field"},
      {w + "  button \"x\" at 1 2 3 4 lookup\n", 8, "\"lookup\" is not for button"},
      {w + "  list at 1 2 3 4\n", 8, "list needs its list number"},
      {w + "  picture PHOTO at 1 2 3 4 mode 16\n", 8, "mode must be a number from 0 to 15"},
      {w + "  text at 1 2 3 4\n", 8, "text needs its text in double quotes"},
      {w + "  text \"a [NOSUCH]\" at 1 2 3 4\n", 8, support::get_resource_text(z5::texts::kTextFieldNameNotFound)},
      {w + "  bitmap \"missing.bmp\" at 1 2 3 4\n", 8, "cannot read"},
      {w + "  line at 1 2 3 4 hidden\n", 8, "\"hidden\" is not for line"},
      {w + "  entry NAME at 1 2 3 4 calculation \"1 +\"\n", 8, support::get_resource_text(z5::texts::kTextOperatorInWrongPlace)},
      {w + "  entry at 1 2 3 4 calculated \"a\" calculation \"1\"\n", 8, "entry has one value block only"},
      {w + "  frame wide\n", 8, "frame must be caption, caption-menu, dialog, border or none"},
      {w + "  frame dialog sizing\n", 8, "\"sizing\" needs the frame caption or caption-menu"},
      {w + "  rectangle 1 2 3\n", 8, "rectangle needs LEFT TOP RIGHT BOTTOM"},
      {w + "  title \"a\"\n  title \"b\"\n", 9, "the window has a title already"},
      {w + "  option 8 1\n", 8, "option needs 7 or 18 and a number"},
      {w + "  Find first\n", 8, "command outside a procedure"},
      {w + "  procedure 241\n", 8, "procedure number must be a number from 0 to 240"},
      {w + "  procedure 1\n  procedure 1\n", 9, "procedure 1 exists already"},
      {w + "  procedure 0\n    Find first NOSUCH\n", 9, "unknown field name \"NOSUCH\""},
      {w + "  text \"" + std::string(32001, 'x') + "\" at 1 2 3 4\n", 8, "text longer than 32,000 characters"},
      {kShop + "window CUSTOMERS\n", 7, "a format named \"CUSTOMERS\" exists already"},
  };
  for (const Case& c : cases) {
    // The trace leaves out the shop's lines, which each case starts with, and stops at 200
    // characters so that the case with 32,001 letters doesn't flood the output.
    SCOPED_TRACE(c.text.substr(kShop.size(), 200));
    try {
      build_application(c.text, (dir_.path() / "bad.app").string());
      // Not fatal, so the remaining cases still run when one is accepted by mistake.
      ADD_FAILURE() << "no error";
    } catch (const DescriptionError& e) {
      EXPECT_EQ(e.line(), c.line) << e.what();
      // Only the start is compared, as far as the case's text goes: "entry needs its place" also
      // accepts the longer message that names the four numbers.
      EXPECT_EQ(e.message().substr(0, c.message.size()), c.message) << e.what();
    }
  }
}

// The window's own limits: 240 fields and 2000 objects.
TEST_F(WindowDescriptionTest, WindowLimitsAreRefused) {
  std::string fields = kShop + "window W\n";
  // Every entry uses the same field; the limit counts objects on the window, not distinct fields
  // of the file.
  for (int i = 0; i < 240; ++i) fields += "  entry NAME at 0 0 1 1\n";
  // Exactly 240 must still build, which places the limit between this call and the next.
  EXPECT_NO_THROW(build_application(fields));
  try {
    // The extra field is a check box, showing that the limit covers field kinds together and not
    // entries alone.
    build_application(fields + "  check PAID \"x\" at 0 0 1 1\n");
    ADD_FAILURE() << "no error";
  } catch (const DescriptionError& e) {
    EXPECT_EQ(e.line(), 7 + 241);
    EXPECT_EQ(e.message(), "a window has at most 240 fields");
  }
  std::string objects = kShop + "window W\n";
  // Boxes are background objects, so 2000 of them don't touch the limit of 240 fields.
  for (int i = 0; i < 2000; ++i) objects += "  box at 0 0 1 1\n";
  EXPECT_NO_THROW(build_application(objects));
  try {
    // Object 2001, again of another kind than the ones before it, so the count runs across kinds.
    build_application(objects + "  oval at 0 0 1 1\n");
    ADD_FAILURE() << "no error";
  } catch (const DescriptionError& e) {
    EXPECT_EQ(e.message(), "a window has at most 2000 objects");
  }
}

}  // namespace
}  // namespace z5::testing
