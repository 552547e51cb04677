// The page buffer: the order items are chained in, the limit of pending pages, fixed-pitch
// text pages to the print file and the clipboard, and the units of each device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/memory.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/msgbox.h"
#include "tests/reports/report_test_support.h"

namespace z5::reports::test {
namespace {

// Builds pages item by item and checks either the chain kept in a page slot or the bytes that
// reach the print file (destination 2) or the clipboard (destination 4). The output tests choose
// the destination, call start with the margins, open the report device and then add items, either
// directly or through lay_out. Report state is shared through report_state() and report_globals(),
// so the loops over whole reports call reset_reports before each case. Print-file tests also open
// kOutputSlot themselves and close it before reading the file back.
struct Chained {
  int kind, y, x, order;
  std::string text;
  friend bool operator==(const Chained&, const Chained&) = default;
};

// Follows the byte offsets from slot.first through each header's next. Offset 0 ends the chain, so
// no item can begin there. Only kind 0 has its text read; the other kinds compare with an empty
// string.
std::vector<Chained> chain_of(const PageSlot& slot) {
  std::vector<Chained> out;
  PageItemHeader h;
  // The header is declared outside the loop because the step to h.next runs after the body has
  // ended.
  for (std::uint32_t at = slot.first; at != 0; at = h.next) {
    h = PageItemHeader::read(slot, at);
    std::string text;
    // The stored length is one more than the text, so length 1 is an empty string. Without the
    // test for 0 the unsigned subtraction would wrap to a huge count.
    if (h.kind == 0 && h.length > 0) text.assign(reinterpret_cast<const char*>(slot.block.data()) + at + kItemHeader, h.length - 1u);
    out.push_back({h.kind, h.y, h.x, h.order, text});
  }
  return out;
}

using PageBufferTest = ReportTest;

TEST_F(PageBufferTest, ItemsAreChainedGraphicsFirstThenTextByLineAndColumn) {
  struct Add {
    int kind, y, x, order;
    std::string text;
  };
  struct Case {
    const char* name;
    std::vector<Add> adds;
    std::vector<Chained> chain;
  };
  const std::vector<Case> cases = {
      {"text by y then x, equal places in arrival order",
       {{0, 5, 10, 0, "a"}, {0, 5, 2, 0, "b"}, {0, 3, 7, 0, "c"}, {0, 5, 10, 0, "d"}},
       {{0, 3, 7, 0, "c"}, {0, 5, 2, 0, "b"}, {0, 5, 10, 0, "a"}, {0, 5, 10, 0, "d"}}},
      {"right to left on one line comes out left to right",
       {{0, 1, 30, 0, "r"}, {0, 1, 20, 0, "m"}, {0, 1, 10, 0, "l"}},
       {{0, 1, 10, 0, "l"}, {0, 1, 20, 0, "m"}, {0, 1, 30, 0, "r"}}},
      {"graphics of the current section ascend; a new section's first goes last and takes the mark",
       {{17, 9, 0, 0x8003, ""}, {0, 1, 1, 0, "t"}, {17, 8, 0, 0x8001, ""}, {18, 7, 0, 2, ""}},
       {{17, 8, 0, 1, ""}, {17, 9, 0, 3, ""}, {18, 7, 0, 0x8002, ""}, {0, 1, 1, 0, "t"}}},
      {"picture fields sort with the text",
       {{6, 4, 0, 0, ""}, {0, 2, 0, 0, "x"}, {17, 50, 0, 0x8001, ""}},
       {{17, 50, 0, 0x8001, ""}, {0, 2, 0, 0, "x"}, {6, 4, 0, 0, ""}}},
  };
  for (const Case& c : cases) {
    // The whole chain of slot 0 is compared, so an item left by the previous case would fail this
    // one.
    reset_reports();
    start(0, 0, 0);
    for (const Add& a : c.adds) ASSERT_TRUE(add_page_item(a.kind, a.y, a.x, 1, 0, a.order, a.text)) << c.name;
    EXPECT_EQ(chain_of(report_state()->slots[0]), c.chain) << c.name;
  }
}

TEST_F(PageBufferTest, AnItemPastThePendingPagesStopsTheReportWithAMessage) {
  start(0, 0, 0);
  report_globals().in_progress = true;
  ReportState& s = *report_state();
  // The page number sits in the upper 16 bits of the position. Pages 0 to 39 can wait, which makes
  // 40 the first page refused.
  s.vertical_position = 39u << 16;
  EXPECT_TRUE(add_page_item(0, 0, 0, 1, 0, 0, "last page that fits"));
  s.vertical_position = 40u << 16;
  platform::clear_message_box_log();
  EXPECT_FALSE(add_page_item(0, 0, 0, 1, 0, 0, "lost"));
  EXPECT_FALSE(add_page_item(0, 1, 0, 1, 0, 0, "lost too"));
  EXPECT_TRUE(report_globals().cancelled);
  ASSERT_EQ(platform::message_box_log().size(), 1u);  // said once, not once an item
  EXPECT_NE(platform::message_box_log()[0].text.find("pages waiting"), std::string::npos);
}

TEST_F(PageBufferTest, DeviceUnitsOfTheTextDestinations) {
  set_report_destination(2);
  struct Case {
    int character_width, lines_per_inch, thousandths, horizontal, vertical;
  };
  // The horizontal results fit 100 / character_width columns to the inch: width 12 gives 8.33, so
  // 8. Results round to the nearest unit: 150 thousandths at 10 columns is 1.5, so 2, and at 6
  // lines is 0.9, so 1.
  for (const Case c : std::vector<Case>{{10, 6, 1000, 10, 6}, {10, 6, 500, 5, 3}, {12, 8, 1000, 8, 8},
                                         {10, 6, 0, 0, 0}, {10, 6, 150, 2, 1}}) {
    ASSERT_TRUE(set_text_metrics(c.character_width, c.lines_per_inch));
    EXPECT_EQ(horizontal_device_units(c.thousandths), c.horizontal) << c.thousandths;
    EXPECT_EQ(vertical_device_units(c.thousandths), c.vertical) << c.thousandths;
  }
  EXPECT_EQ(point_device_units(12), 0);
  // A width of 0 from the port's parameters never reaches the division.
  EXPECT_FALSE(set_text_metrics(0, 6));
  // The refused call leaves the metrics of the last row in force, so an inch is still 10 columns.
  EXPECT_EQ(horizontal_device_units(1000), 10);
}

// Each item gives its page, line, column and text, with pages and lines counted from 0; pages is
// the number of pages handed to lay_out.
struct TextCase {
  const char* golden;
  TextPageSize size;
  int left, top, bottom;
  std::vector<TextItem> items;
  int pages;
};

// The cases each write a print file compared with its golden text.
std::vector<TextCase> text_cases() {
  // In limit.txt the width is 20: column 25 starts beyond it, and ten letters from column 13 would
  // reach 23 even before the left margin of 2 is added. The right-to-left and overlap cases put
  // several items on one line, which must still come out as a single line of text.
  return {
      {"overlap.txt", TextPageSize::make(10, true, 80), 0, 0, 0,
       {{0, 0, 0, "HELLO WORLD"}, {0, 0, 6, "THERE"}, {0, 2, 4, "indented"}}, 1},
      {"limit.txt", TextPageSize::make(5, true, 20), 2, 0, 0,
       {{0, 0, 25, "never seen"}, {0, 0, 13, "ABCDEFGHIJ"}, {0, 1, 0, "fits"}}, 1},
      {"fill66.txt", TextPageSize::make(66, false, 80), 0, 1, 2,
       {{0, 0, 0, "page one"}, {1, 3, 0, "page two"}}, 2},
      {"formfeed.txt", TextPageSize::make(66, true, 0), 1, 0, 0,
       {{0, 0, 0, "first"}, {1, 0, 0, "second"}}, 2},
      {"right_to_left.txt", TextPageSize::make(3, true, 80), 0, 0, 0,
       {{0, 0, 30, "right"}, {0, 0, 15, "middle"}, {0, 0, 0, "left"}}, 1},
      {"ansi.txt", TextPageSize::make(2, true, 80), 0, 0, 0, {{0, 0, 0, "Caf\xE9 na\xEFve"}}, 1},
  };
}

TEST_F(PageBufferTest, PrintFilePagesMatchTheirGoldenText) {
  for (const TextCase& c : text_cases()) {
    reset_reports();
    const std::string path = home_.file(std::string("out-") + c.golden);
    ASSERT_TRUE(support::open_file_slot(support::kOutputSlot, path, support::SlotOpen::kCreate,
                                        support::DosAccess::kReadWrite));
    report_globals().file_page_size = c.size;
    set_report_destination(2);
    start(c.left, c.top, c.bottom);
    ASSERT_TRUE(open_report_device());
    // A failed layout does not end the test here, so the slot is still closed and the next case
    // can open it again.
    EXPECT_TRUE(lay_out(c.items, c.pages)) << c.golden;
    support::close_file_slot(support::kOutputSlot);
    expect_golden(c.golden, read_file(path));
  }
}

TEST_F(PageBufferTest, TranslatedOutputIsWrittenInTheOemCodePage) {
  const std::string path = home_.file("oem.txt");
  ASSERT_TRUE(
      support::open_file_slot(support::kOutputSlot, path, support::SlotOpen::kCreate, support::DosAccess::kReadWrite));
  // With one line to the page, no blank lines come between the text and the form feed in the
  // expected bytes.
  report_globals().file_page_size = TextPageSize::make(1, true, 80);
  report_globals().translate_output = true;
  set_report_destination(2);
  start(0, 0, 0);
  ASSERT_TRUE(open_report_device());
  EXPECT_TRUE(lay_out({{0, 0, 0, "Caf\xE9"}}, 1));
  support::close_file_slot(support::kOutputSlot);
  EXPECT_EQ(read_file(path), "Caf\x82\r\n\f");  // é is 0x82 in the OEM code page
}

TEST_F(PageBufferTest, UnpagedOutputHasNoFormFeedAndStaysNearTheTop) {
  const std::string path = home_.file("unpaged.txt");
  ASSERT_TRUE(
      support::open_file_slot(support::kOutputSlot, path, support::SlotOpen::kCreate, support::DosAccess::kReadWrite));
  report_globals().file_page_size = TextPageSize::make(0, true, 80);
  set_report_destination(2);
  start(0, 2, 1);
  ASSERT_TRUE(open_report_device());
  ReportState& s = *report_state();
  EXPECT_TRUE(s.unpaged);
  EXPECT_EQ(s.y(), 2);  // the top margin, once
  for (int record = 0; record < 3; ++record) {
    ASSERT_TRUE(add_page_item(0, 0, 0, 1, 0, 0, "record " + std::to_string(record)));
    advance_vertical_position(1);
    emit_report_page();
    EXPECT_LE(report_state()->y(), 1) << record;
  }
  EXPECT_TRUE(close_report_destination());
  support::close_file_slot(support::kOutputSlot);
  expect_golden("unpaged.txt", read_file(path));
}

TEST_F(PageBufferTest, AFullDiskStopsTheReportWithItsMessage) {
  report_globals().file_page_size = TextPageSize::make(2, false, 80);
  set_report_destination(2);  // no print file open: every write fails
  start(0, 0, 0);
  ASSERT_TRUE(open_report_device());
  platform::clear_message_box_log();
  // The result is ignored: what counts is that two pages of failing output cancel the report and
  // give a single message.
  lay_out({{0, 0, 0, "x"}, {1, 0, 0, "y"}}, 2);
  EXPECT_TRUE(report_globals().cancelled);
  ASSERT_EQ(platform::message_box_log().size(), 1u);
  EXPECT_NE(platform::message_box_log()[0].text.find("print file"), std::string::npos);
}

// The markers tell a clipboard that cannot be opened from one that holds no text. The block is
// only unlocked, not freed, because the clipboard owns it.
std::string clipboard_text() {
  if (!platform::open_clipboard(0)) return "<busy>";
  const std::uint16_t h = platform::get_clipboard_data(platform::CF_TEXT);
  std::string text = h == 0 ? "<none>" : reinterpret_cast<const char*>(platform::global_lock(h));
  if (h != 0) platform::global_unlock(h);
  platform::close_clipboard();
  return text;
}

TEST_F(PageBufferTest, TheClipboardGetsTheReportsLinesAndOwnsTheBlock) {
  set_report_destination(4);
  start(0, 0, 0);
  ASSERT_TRUE(open_report_device());
  const std::string long_line(900, 'L');  // the block grows past its first 1,000 bytes
  EXPECT_TRUE(lay_out({{0, 0, 0, "one"}, {0, 1, 2, "two"}, {0, 2, 0, long_line}}, 1));
  // Column 2 becomes two leading spaces, and only 301 of the 900 characters are expected.
  EXPECT_EQ(clipboard_text(), "one\r\n  two\r\n" + long_line.substr(0, 301) + "\r\n");
  EXPECT_EQ(report_globals().clipboard_block, 0);  // handed over: not freed by the report
  EXPECT_TRUE(platform::open_clipboard(0));
  EXPECT_TRUE(platform::empty_clipboard());  // the clipboard frees it, once
  platform::close_clipboard();
}

TEST_F(PageBufferTest, AnEmptyClipboardReportLeavesTheClipboardAlone) {
  ASSERT_TRUE(platform::open_clipboard(0));
  platform::empty_clipboard();
  const platform::GlobalHandle before = platform::global_alloc(platform::GMEM_MOVEABLE, 4);
  // Four bytes take in the terminating zero, which readers of CF_TEXT need to find the end. Once
  // set on the clipboard the block belongs to it, so the test does not free it.
  std::copy_n("old", 4, platform::global_lock(before));
  platform::global_unlock(before);
  platform::set_clipboard_data(platform::CF_TEXT, before);
  platform::close_clipboard();
  set_report_destination(4);
  start(0, 0, 0);
  ASSERT_TRUE(open_report_device());
  // A page without items still counts as success, but must not replace the old text with an empty
  // one.
  EXPECT_TRUE(lay_out({}, 1));
  EXPECT_EQ(clipboard_text(), "old");
}

TEST_F(PageBufferTest, ABusyClipboardIsAskedAboutAndARefusalIsAFailure) {
  struct Case {
    std::vector<int> answers;  // to "The clipboard is in use ... Try again ?"
    bool free_after_first;
    bool ok;
    std::string text;
  };
  constexpr int yes = 1, no = 2;  // the buttons of the program's questions
  // The first row refuses at once; the second tries again, finds the clipboard still busy and then
  // refuses. In the third the presenter frees the clipboard while the question is showing and
  // answers yes, so the next try succeeds.
  for (const Case& c : std::vector<Case>{{{no}, false, false, "<none>"},
                                         {{yes, no}, false, false, "<none>"},
                                         {{}, true, true, "text\r\n"}}) {
    reset_reports();
    platform::reset_clipboard_state();
    platform::reset_msgbox_state();
    set_report_destination(4);
    start(0, 0, 0);
    ASSERT_TRUE(open_report_device());
    ASSERT_TRUE(add_page_item(0, 0, 0, 1, 0, 0, "text"));
    // Moving to the top of page 1 leaves page 0 complete for the emit that follows.
    report_state()->vertical_position = 1u << 16;
    emit_report_page();
    // The clipboard turns busy only after the text has been collected, so the question arises when
    // the report is closed.
    platform::set_clipboard_busy(true);
    for (int a : c.answers) platform::queue_message_box_answer(platform::MessageBoxAnswer::press(a));
    if (c.free_after_first) {
      platform::set_message_box_presenter([](const platform::MessageBoxRequest&) {
        platform::set_clipboard_busy(false);
        return 1;
      });
    }
    EXPECT_EQ(close_report_destination(), c.ok);
    // The clipboard must be free again before it is read, or clipboard_text would answer "<busy>"
    // in the refused cases.
    platform::set_clipboard_busy(false);
    platform::set_message_box_presenter(nullptr);
    EXPECT_EQ(clipboard_text(), c.text);
    EXPECT_EQ(report_globals().clipboard_block, 0);  // freed when it could not be handed over
  }
}

}  // namespace
}  // namespace z5::reports::test
