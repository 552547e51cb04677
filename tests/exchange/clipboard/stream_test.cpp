// The stream's container and its outside input: damaged streams refused, renderings for other
// programs, refusals instead of truncated copies, and what the clipboard of another program
// becomes.
#include <gtest/gtest.h>

#include <fstream>

#include "exchange/clipboard/paste.h"
#include "exchange/clipboard/service.h"
#include "platform/gfx/dib.h"
#include "platform/gfx/metafile.h"
#include "platform/gfx/surface.h"
#include "platform/os/memory.h"
#include "tests/exchange/clipboard/clipboard_fixture.h"

namespace z5::testing {
namespace {

using exchange::make_clipboard_stream;

std::string clipboard_text() {
  std::string text = "<none>";
  if (!platform::open_clipboard(0)) return "<busy>";
  if (const std::uint16_t block = platform::get_clipboard_data(platform::CF_TEXT))
    text = reinterpret_cast<const char*>(platform::global_lock(block));
  platform::close_clipboard();
  return text;
}

// Replaces the clipboard's content with one block in the given format. The bytes go in exactly as
// given: a caller who wants terminated text must supply the zero byte.
void put_on_clipboard(platform::ClipboardFormat format, const Bytes& bytes) {
  ASSERT_TRUE(platform::open_clipboard(0));
  platform::empty_clipboard();
  const platform::GlobalHandle block = platform::global_alloc(platform::GMEM_MOVEABLE, static_cast<std::uint32_t>(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), platform::global_lock(block));
  // The block is unlocked before it is handed over and is not freed here, following the Windows
  // clipboard convention that the clipboard then owns it.
  platform::global_unlock(block);
  platform::set_clipboard_data(format, block);
  platform::close_clipboard();
}

class StreamTest : public ClipboardStreamTest {
 protected:
  void SetUp() override {
    ClipboardStreamTest::SetUp();
    // The clipboard and the stream's state outlive a single test, so both are reset to keep one
    // test's leftovers out of the next.
    platform::reset_clipboard_state();
    exchange::reset_clipboard_stream();
  }
};

// A begin followed directly by an end has no items to offer: the write counts as failed and no
// stream is found on the clipboard.
TEST_F(StreamTest, AnEmptyStreamPutsNothingAndFails) {
  exchange::write_clipboard_stream(exchange::kWriteBegin, {});
  exchange::write_clipboard_stream(exchange::kWriteEnd, {});
  EXPECT_TRUE(exchange::clipboard_stream_failed());
  exchange::write_clipboard_stream(exchange::kWriteEnd, {});  // an end without a begin
  EXPECT_TRUE(exchange::clipboard_stream_failed());
  EXPECT_TRUE(stream_on_clipboard().empty());
}

TEST_F(StreamTest, ItemsAndTheTextRendering) {
  exchange::write_clipboard_stream(exchange::kWriteBegin, {});
  exchange::write_clipboard_stream(0x0810, Bytes{1, 4});
  // Each control byte tests one rule of the plain rendering: the tab disappears, 0x0E goes
  // together with the byte after it, and the lone carriage return at the end becomes a full line
  // end. The stream itself must keep the text unchanged.
  const std::string text = "one\ttwo\r\nthree\x0E\x05red\r";
  exchange::write_clipboard_stream(exchange::kTagText, Bytes(text.begin(), text.end()));
  exchange::write_clipboard_stream(exchange::kTagText, Bytes{'x'});  // only the first renders
  exchange::write_clipboard_stream(0x4321, {});                     // a tag nobody reads
  exchange::write_clipboard_stream(exchange::kWriteEnd, {});
  EXPECT_FALSE(exchange::clipboard_stream_failed());
  EXPECT_EQ(clipboard_text(), "onetwo\r\nthreered\r\n");
  Bytes stream = stream_on_clipboard();
  // The expected stream holds the four items in the order written, then an empty item with tag 1.
  std::vector<std::pair<std::uint16_t, Bytes>> items = {
      {0x0810, {1, 4}}, {exchange::kTagText, Bytes(text.begin(), text.end())}, {exchange::kTagText, {'x'}}, {0x4321, {}}, {1, {}}};
  EXPECT_EQ(stream, make_clipboard_stream(items));
  // The text editor's paste: the style first, then the text; then nothing is left.
  exchange::ControlsClipboardStream controls;
  std::span<const std::uint8_t> item;
  controls.read_clipboard_stream(0, item);
  // The return value is the tag of the item delivered, which need not be the tag asked for: a
  // request for text first yields the style item standing before it.
  EXPECT_EQ(controls.read_clipboard_stream(exchange::kTagText, item), 0x0810);
  EXPECT_EQ(Bytes(item.begin(), item.end()), (Bytes{1, 4}));
  EXPECT_EQ(controls.read_clipboard_stream(exchange::kTagText, item), exchange::kTagText);
  EXPECT_EQ(std::string(item.begin(), item.end()), text);
  EXPECT_EQ(controls.read_clipboard_stream(exchange::kTagText, item), exchange::kTagText);
  // The item 0x4321 still follows the second text, but a reader asking for text is not given it
  // and gets 0.
  EXPECT_EQ(controls.read_clipboard_stream(exchange::kTagText, item), 0);
  // Reading past the end dropped the stream.
  EXPECT_EQ(exchange::clipboard_stream_state().state, exchange::kStreamIdle);
  EXPECT_EQ(controls.read_clipboard_stream(exchange::kTagText, item), 0);
  controls.read_clipboard_stream(1, item);
}

TEST_F(StreamTest, AFormatTheStreamCannotHoldIsRefusedNotTruncated) {
  open("FIRST", kFirstApplication);
  platform::clear_message_box_log();
  // 70000 is more than a 16-bit length can count; cut to 16 bits it would read 70000 - 65536 =
  // 4464, and the copy would look whole while most of it was gone.
  Bytes big = format_image(appfile::kKindTable, 24, {}, Bytes(70000, 7), {0}, {}, {0});
  // Known text is put there first, so that the last check can tell a clipboard left alone from one
  // that was emptied.
  put_on_clipboard(platform::CF_TEXT, Bytes{'o', 'l', 'd', 0});
  exchange::write_clipboard_stream(exchange::kWriteBegin, {});
  exchange::write_clipboard_stream(exchange::kTagWholeFormat, big);
  exchange::write_clipboard_stream(exchange::kWriteEnd, {});
  EXPECT_TRUE(exchange::clipboard_stream_failed());
  EXPECT_EQ(last_message_shown(), "The format is too large to be copied through the clipboard");
  // The clipboard keeps what it held.
  EXPECT_EQ(clipboard_text(), "old");
}

// Streams that do not hold together, and items of the wrong size: refused as damaged, nothing
// read, the stream dropped.
TEST_F(StreamTest, DamagedStreamsAreRefused) {
  open("FIRST", kFirstApplication);
  // In the heads built in this test, byte 6 is four less than the item's length: 28 and 24 here,
  // 30 and 26, 52 and 48 below. Change the two together, or a case may be refused for another
  // reason than the one it names.
  Bytes head(28, 0);
  head[1] = 4;
  head[6] = 24;
  Bytes long_total = make_clipboard_stream({{0x0804, {'a'}}});
  // The total sits in the first four bytes of the stream. Here it claims 200 bytes, far more than
  // the stream has.
  appfile::put32(long_total, 0, 200);
  Bytes item_past_total = make_clipboard_stream({{0x0804, {'a', 'b'}}});
  // With a total of 8 the two data bytes of the item no longer fit inside it, although they are
  // present in the block.
  appfile::put32(item_past_total, 0, 8);
  Bytes half_header = make_clipboard_stream({{0x0804, {'a'}}});
  // The total is set to the shortened length of 7 as well, so the broken item header is the only
  // thing wrong.
  half_header.resize(7);
  appfile::put32(half_header, 0, 7);
  // The field loads tells where the refusal is due: false when the container itself does not hold
  // together, true when it loads and the damage is found on reading the item named by wanted.
  const struct {
    const char* what;
    Bytes stream;
    int wanted;
    bool loads;
  } cases[] = {
      {"total past the block", long_total, 0x0804, false},
      {"item past the total", item_past_total, 0x0804, false},
      {"half an item header", half_header, 0x0804, false},
      {"window object of 21 bytes", make_clipboard_stream({{0x0202, Bytes(21, 0)}}), 0x0202, true},
      {"search line of 9 bytes", make_clipboard_stream({{0x0400, [] { Bytes h(30, 0); h[1] = 4; h[6] = 26; return h; }()},
                                                       {0x0402, Bytes(9, 0)}}),
       0x0400, true},
      {"format head shorter than its fixed part", make_clipboard_stream({{0x0500, Bytes(20, 0)}}), 0x0500, true},
      {"procedure of 3 bytes", make_clipboard_stream({{0x0502, {1, 2, 3}}}), 0x0502, true},
      {"placement of 6 bytes", make_clipboard_stream({{0x0210, Bytes(6, 0)}}), 0x0210, true},
      {"whole format longer than its parts", make_clipboard_stream({{0x0700, head}}), 0x0700, true},
      {"field texts that do not fit", make_clipboard_stream({{0x0100, [] { Bytes h(52, 0); h[1] = 1; h[6] = 48; return h; }()},
                                                            {0x0102, Bytes(10, 0)},
                                                            {0x0807, {5, 'a', 0}}}),
       0x0100, true},
  };
  for (const auto& c : cases) {
    platform::clear_message_box_log();
    EXPECT_EQ(exchange::load_clipboard_stream_bytes(c.stream), c.loads) << c.what;
    exchange::ClipboardReadResult result;
    // The read must give 0 and neither part of a result, whether the load was refused or the item
    // was, so a caller cannot pick up half an item.
    EXPECT_EQ(exchange::read_clipboard_stream(c.wanted, result), 0) << c.what;
    EXPECT_FALSE(result.has_first || result.has_second) << c.what;
    // The message is checked here just for streams that loaded; for a bad container it is checked
    // below, through the clipboard.
    if (c.loads) {
      EXPECT_EQ(last_message_shown(), "The data on the clipboard are damaged and cannot be pasted") << c.what;
    }
    EXPECT_EQ(exchange::clipboard_stream_state().state, exchange::kStreamIdle) << c.what;
  }
  // The private format's block shorter than the total it claims is refused when loaded.
  put_on_clipboard(exchange::clipboard_stream_state().private_format, long_total);
  // With the log cleared and no read following, the message must come from the load itself.
  platform::clear_message_box_log();
  exchange::load_clipboard_stream();
  EXPECT_EQ(last_message_shown(), "The data on the clipboard are damaged and cannot be pasted");
  EXPECT_EQ(exchange::clipboard_stream_state().state, exchange::kStreamIdle);
}

TEST_F(StreamTest, PlainTextFromAnotherProgramIsCutAtItsEndOr30000) {
  // The length 10 is given explicitly because a string built from the literal alone would end at
  // the zero byte. Five characters stand before that byte, so 5 are expected. The 40000 characters
  // have no zero byte, so there the limit of 30000 decides.
  for (const auto& [given, expected] : std::vector<std::pair<std::string, std::size_t>>{
           {std::string("short\0rest", 10), 5}, {std::string(40000, 'y'), 30000}}) {
    put_on_clipboard(platform::CF_TEXT, Bytes(given.begin(), given.end()));
    exchange::ClipboardReadResult result;
    // Each pass opens and closes its own reading, so the second text is not read from the state
    // the first one left.
    exchange::read_clipboard_stream(exchange::kReadOpen, result);
    EXPECT_EQ(exchange::read_clipboard_stream(exchange::kTagText, result), exchange::kTagText);
    // The text arrives in the second part of the result.
    EXPECT_EQ(result.second.size(), expected);
    exchange::read_clipboard_stream(exchange::kReadClose, result);
  }
}

// A picture another program left: a picture item behind window and report objects sized for it.
TEST_F(StreamTest, ABitmapBecomesAPictureSizedForWindowsAndReports) {
  platform::Surface surface(640, 480);
  const Bytes dib = platform::encode_dib(surface, {0, 0, 640, 480}, 1);
  put_on_clipboard(platform::CF_DIB, dib);
  exchange::ClipboardReadResult result;
  exchange::read_clipboard_stream(exchange::kReadOpen, result);
  // The same request is made twice: the first answer is the placement, the next the object with
  // the picture. ASSERT is used because the lines below read into the result at fixed offsets.
  ASSERT_EQ(exchange::read_clipboard_stream(exchange::kTagReportObject, result), exchange::kTagReportPlacement);
  // The placement's width is counted in hundredths of the object's width, less one: 6400 / 100 - 1
  // = 63.
  EXPECT_EQ(appfile::get16(result.first, 4), 6400 / 100 - 1);
  ASSERT_EQ(exchange::read_clipboard_stream(exchange::kTagReportObject, result), exchange::kTagReportObject);
  EXPECT_EQ(appfile::get16(result.first, 4), 6400);  // (640 × 1000 + 40) / 100 on a 96-dpi display
  // The height from 480 pixels is (5760 + 6) / 16 = 360, the fraction being dropped.
  EXPECT_EQ(appfile::get16(result.first, 6), (480 * 12 + 6) / 16);
  EXPECT_EQ(result.first[10], 24);
  // The picture data has 16 bytes before the bitmap. The size is checked first because the
  // comparison below would otherwise run past the end of a short result.
  ASSERT_GE(result.second.size(), 16 + dib.size());
  EXPECT_EQ(result.second[1], 4);
  EXPECT_TRUE(std::equal(dib.begin(), dib.end(), result.second.begin() + 16));
  exchange::read_clipboard_stream(exchange::kReadClose, result);
  EXPECT_EQ(exchange::dib_dimensions(dib), std::make_pair(640, 480));
}

// A dot in a folder name must not count, so "my.pics/photo" is text. Both kinds of slash separate
// folders, upper and lower case are equal, and only the last extension matters: "archive.tar.zdt"
// is judged by zdt. An extension such as doc falls back to text, while dif and zdt give nothing.
TEST_F(StreamTest, ThePasteFileKindComesFromTheNamesOwnExtension) {
  const struct {
    const char* path;
    exchange::PasteFileKind kind;
  } cases[] = {
      {"/home/u/my.pics/photo.bmp", exchange::PasteFileKind::bitmap},
      {"/home/u/my.pics/photo", exchange::PasteFileKind::text},
      {"C:\\DATA.OLD\\DRAWING.WmF", exchange::PasteFileKind::metafile},
      {"notes.txt", exchange::PasteFileKind::text},
      {"table.dif", exchange::PasteFileKind::nothing},
      {"archive.tar.zdt", exchange::PasteFileKind::nothing},
      {"letter.doc", exchange::PasteFileKind::text},
  };
  for (const auto& c : cases) EXPECT_EQ(exchange::paste_file_kind(c.path), c.kind) << c.path;
}

}  // namespace
}  // namespace z5::testing
