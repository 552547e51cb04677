/*
 * Exercises the clipboard with two windows, A and B, acting as separate programs that copy and
 * paste. Data goes in as global memory blocks between an open and a close, and emptying the
 * clipboard is what makes the opening window its owner. The tests follow who owns each block at
 * every step, using validity checks and live counts, and use the fixture's log and handler for the
 * messages an owner receives. The last two convert text and pass it to and from a simulated
 * desktop clipboard.
 */
#include "platform/ui/clipboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/os/memory.h"
#include "platform/gfx/metafile.h"
#include "tests/platform/ui/window_fixture.h"

namespace z5::platform {
namespace {

class ClipboardTest : public testing::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    a = top(WS_OVERLAPPEDWINDOW | WS_VISIBLE, {10, 10, 300, 200}, "A");
    b = top(WS_OVERLAPPEDWINDOW | WS_VISIBLE, {320, 10, 600, 200}, "B");
    pump_until_idle();
    // Creating the windows logs messages of its own; tests should see only what they cause.
    log.clear();
  }
  void TearDown() override {
    // The desktop functions a test installs refer to its local variables, which are gone by now.
    // They must be removed before the base teardown can lead to a call to them.
    detail::set_desktop_clipboard({});
    WindowFixture::TearDown();
  }

  // The caller owns the new block until set_clipboard_data accepts it. After that the clipboard
  // decides when it is freed, except for private formats.
  static GlobalHandle block(std::string_view bytes) {
    GlobalHandle h = global_alloc(GMEM_MOVEABLE | GMEM_SHARE, static_cast<std::uint32_t>(bytes.size()));
    std::memcpy(global_lock(h), bytes.data(), bytes.size());
    global_unlock(h);
    return h;
  }
  static std::string bytes_of(GlobalHandle h) {
    const auto* p = reinterpret_cast<const char*>(global_lock(h));
    // The marker makes a freed or wrong handle fail the comparison with readable text instead of
    // crashing the test.
    if (p == nullptr) return "<invalid>";
    // Takes the block's full size, so the closing NUL and anything after it are compared too.
    std::string s(p, global_size(h));
    global_unlock(h);
    return s;
  }
  // Puts `text` (with its NUL) on the clipboard as CF_TEXT for `owner`.
  static GlobalHandle put_text(WindowHandle owner, std::string_view text) {
    // The order is fixed: emptying needs the clipboard open and makes `owner` the owner, and only
    // then may data be set. These are EXPECT checks because ASSERT cannot be used in a function
    // that returns a value. The returned block already belongs to the clipboard.
    EXPECT_TRUE(open_clipboard(owner));
    EXPECT_TRUE(empty_clipboard());
    GlobalHandle h = block(std::string(text) + '\0');
    EXPECT_EQ(set_clipboard_data(CF_TEXT, h), h);
    EXPECT_TRUE(close_clipboard());
    return h;
  }
  // Returns each message's wparam, so a test can count the messages and, for WM_RENDERFORMAT, also
  // see which format was asked for.
  std::vector<WParam> got(WindowHandle hwnd, std::uint16_t message) const {
    std::vector<WParam> out;
    for (const auto& e : log)
      if (e.hwnd == hwnd && e.message == message) out.push_back(e.wparam);
    return out;
  }

  WindowHandle a = 0, b = 0;
};

TEST_F(ClipboardTest, RegisteredFormatsAreNumberedFromC000WithoutRegardToCase) {
  const ClipboardFormat zelpa = register_clipboard_format("ZELPA5");
  const ClipboardFormat csv = register_clipboard_format("CSV");
  EXPECT_EQ(zelpa, 0xC000);
  EXPECT_EQ(csv, 0xC001);
  EXPECT_EQ(register_clipboard_format("csv"), csv);
  EXPECT_EQ(register_clipboard_format("Zelpa5"), zelpa);
  // The two repeated names above used up no number, so the third distinct name gets 0xC002.
  EXPECT_EQ(register_clipboard_format("ZDT"), 0xC002);
  EXPECT_EQ(get_clipboard_format_name(csv), "CSV");  // as first given
  EXPECT_EQ(get_clipboard_format_name(CF_TEXT), "");
  EXPECT_EQ(get_clipboard_format_name(0xC003), "");
  EXPECT_EQ(register_clipboard_format(""), 0);
  // Names may have 1 to 255 characters; anything else gives 0.
  EXPECT_EQ(register_clipboard_format(std::string(256, 'x')), 0);
  EXPECT_NE(register_clipboard_format(std::string(255, 'x')), 0);
  reset_clipboard_state();
  EXPECT_EQ(get_clipboard_format_name(zelpa), "");
  // The reset forgets the names and also restarts the numbering.
  EXPECT_EQ(register_clipboard_format("CSV"), 0xC000);
}

TEST_F(ClipboardTest, EmptyingHandsOwnershipOverAndFreesTheOldData) {
  const GlobalHandle first = put_text(a, "from A");
  EXPECT_EQ(get_clipboard_owner(), a);
  EXPECT_EQ(get_open_clipboard_window(), 0);
  EXPECT_TRUE(global_valid(first));  // the clipboard's now, kept until emptied

  ASSERT_TRUE(open_clipboard(b));
  EXPECT_EQ(bytes_of(get_clipboard_data(CF_TEXT)), std::string("from A\0", 7));
  // Cleared so that the count below covers only this call to empty_clipboard.
  log.clear();
  ASSERT_TRUE(empty_clipboard());
  EXPECT_EQ(got(a, WM_DESTROYCLIPBOARD).size(), 1u);
  EXPECT_FALSE(global_valid(first));
  EXPECT_EQ(get_clipboard_owner(), b);
  EXPECT_EQ(count_clipboard_formats(), 0);

  // Setting a format again frees the data it replaces; setting it with the same block does not.
  const GlobalHandle one = block("1"), two = block("2");
  EXPECT_EQ(set_clipboard_data(CF_TEXT, one), one);
  // Passing the block that is already there must not free it, or the clipboard would be left with
  // a dead handle.
  EXPECT_EQ(set_clipboard_data(CF_TEXT, one), one);
  EXPECT_TRUE(global_valid(one));
  EXPECT_EQ(set_clipboard_data(CF_TEXT, two), two);
  EXPECT_FALSE(global_valid(one));
  EXPECT_TRUE(close_clipboard());

  // Closed, nothing is taken: the caller keeps its block.
  const GlobalHandle late = block("3");
  // A result of 0 means the block was not taken, so the test still owns `late` and frees it at the
  // end.
  EXPECT_EQ(set_clipboard_data(CF_TEXT, late), 0);
  EXPECT_EQ(get_clipboard_data(CF_TEXT), 0);
  EXPECT_FALSE(empty_clipboard());
  EXPECT_FALSE(close_clipboard());
  ASSERT_TRUE(open_clipboard(b));
  EXPECT_EQ(get_clipboard_data(CF_TEXT), two);
  EXPECT_EQ(set_clipboard_data(CF_TEXT, 0x7777), 0);  // no such block
  EXPECT_EQ(set_clipboard_data(0, late), 0);
  EXPECT_TRUE(close_clipboard());
  global_free(late);
}

TEST_F(ClipboardTest, OpenFailsWhileAnotherWindowOrProgramHoldsIt) {
  ASSERT_TRUE(open_clipboard(a));
  EXPECT_TRUE(open_clipboard(a));  // the same window again
  EXPECT_FALSE(open_clipboard(b));
  // Asking with no window fails as well while A has the clipboard open.
  EXPECT_FALSE(open_clipboard(0));
  EXPECT_EQ(get_open_clipboard_window(), a);
  // A opened twice, yet this one close is enough; opens are not counted.
  EXPECT_TRUE(close_clipboard());
  EXPECT_FALSE(open_clipboard(0x7FFF));  // no window

  // The flag stands in for another program that has the clipboard open, so even the window that
  // could open it a moment ago is refused.
  set_clipboard_busy(true);
  EXPECT_FALSE(open_clipboard(a));
  EXPECT_EQ(get_open_clipboard_window(), 0);
  set_clipboard_busy(false);
  EXPECT_TRUE(open_clipboard(a));
  EXPECT_TRUE(close_clipboard());

  // A window destroyed while it holds the clipboard open lets it go.
  ASSERT_TRUE(open_clipboard(b));
  // The window goes without calling close_clipboard. If its hold outlived it, nobody could open
  // the clipboard again.
  destroy_window(b);
  EXPECT_EQ(get_open_clipboard_window(), 0);
  EXPECT_TRUE(open_clipboard(a));
  EXPECT_TRUE(close_clipboard());

  // Set just before the reset to show that the reset clears this flag too.
  set_clipboard_busy(true);
  reset_clipboard_state();
  EXPECT_TRUE(open_clipboard(a));
}

TEST_F(ClipboardTest, FormatsEnumerateInTheOrderSet) {
  const ClipboardFormat priv = register_clipboard_format("ZELPA5");
  ASSERT_TRUE(open_clipboard(a));
  ASSERT_TRUE(empty_clipboard());
  set_clipboard_data(priv, block("stream"));
  set_clipboard_data(CF_TEXT, block("t"));
  set_clipboard_data(CF_DIB, block("dib"));
  set_clipboard_data(CF_TEXT, block("again"));  // keeps its place
  std::vector<ClipboardFormat> order;
  // Each call takes the previous format and gives the next; 0 starts the walk and also ends it.
  for (ClipboardFormat f = enum_clipboard_formats(0); f != 0; f = enum_clipboard_formats(f)) order.push_back(f);
  EXPECT_EQ(order, (std::vector<ClipboardFormat>{priv, CF_TEXT, CF_DIB}));
  EXPECT_EQ(count_clipboard_formats(), 3);
  EXPECT_EQ(enum_clipboard_formats(CF_METAFILEPICT), 0);  // not there
  ASSERT_TRUE(close_clipboard());
  // Enumerating needs the clipboard open. Asking for one format or for the count does not.
  EXPECT_EQ(enum_clipboard_formats(0), 0);  // closed
  EXPECT_TRUE(is_clipboard_format_available(CF_DIB));
  EXPECT_FALSE(is_clipboard_format_available(CF_BITMAP));
  EXPECT_EQ(count_clipboard_formats(), 3);
}

TEST_F(ClipboardTest, EachKindOfDataIsFreedItsOwnWay) {
  // Baseline for the counts below, taken before the test allocates anything.
  const std::uint32_t blocks = live_block_count();
  // A metafile picture: its record block and the metafile it names.
  DcHandle mdc = create_metafile();
  move_to(mdc, 0, 0);
  line_to(mdc, 10, 10);
  const MetafileHandle mf = close_metafile(mdc);
  ASSERT_NE(mf, 0);
  const int metafiles = live_metafile_count();
  // The record is four 16-bit fields, low byte first: the mapping mode, two extents, and in the
  // last two bytes the metafile's handle. Freeing the block alone would leave that metafile alive.
  const std::uint8_t pict[8] = {8, 0, 100, 0, 100, 0, static_cast<std::uint8_t>(mf & 0xFF),
                                static_cast<std::uint8_t>(mf >> 8)};
  const GlobalHandle rec = block(std::string_view(reinterpret_cast<const char*>(pict), 8));
  const GlobalHandle priv_block = block("kept by its owner");
  ASSERT_TRUE(open_clipboard(a));
  ASSERT_TRUE(empty_clipboard());
  set_clipboard_data(CF_METAFILEPICT, rec);
  set_clipboard_data(CF_PRIVATEFIRST, priv_block);
  set_clipboard_data(CF_TEXT, block("x"));
  ASSERT_TRUE(empty_clipboard());
  ASSERT_TRUE(close_clipboard());
  EXPECT_FALSE(global_valid(rec));
  EXPECT_EQ(live_metafile_count(), metafiles - 1);
  EXPECT_TRUE(global_valid(priv_block));
  // The record and the text are gone, which leaves just the private block above the baseline.
  // Private formats stay with their owner, so the test frees this one itself.
  EXPECT_EQ(live_block_count(), blocks + 1);
  global_free(priv_block);

  // What is still on the clipboard goes with the reset.
  put_text(a, "left over");
  EXPECT_EQ(live_block_count(), blocks + 1);
  reset_clipboard_state();
  EXPECT_EQ(live_block_count(), blocks);
}

TEST_F(ClipboardTest, LateRenderingAsksTheOwnerWhenTheDataIsWanted) {
  handler = [this](WindowHandle h, std::uint16_t m, WParam w, LParam) -> std::optional<LResult> {
    if (h == a && m == WM_RENDERFORMAT) {
      // The owner sets the data without opening the clipboard, which B has open.
      EXPECT_EQ(get_open_clipboard_window(), b);
      const GlobalHandle made = block("rendered");
      // Taken although A has not opened the clipboard, because A is answering WM_RENDERFORMAT. `w`
      // is the format asked for.
      EXPECT_EQ(set_clipboard_data(w, made), made);
      return 0;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(open_clipboard(a));
  ASSERT_TRUE(empty_clipboard());
  // A zero handle promises the data for later. The call returns that handle, so 0 is not a failure
  // here.
  EXPECT_EQ(set_clipboard_data(CF_TEXT, 0), 0);
  EXPECT_EQ(set_clipboard_data(CF_DIB, 0), 0);
  ASSERT_TRUE(close_clipboard());
  EXPECT_TRUE(is_clipboard_format_available(CF_TEXT));
  EXPECT_TRUE(got(a, WM_RENDERFORMAT).empty());  // nobody asked yet

  ASSERT_TRUE(open_clipboard(b));
  const GlobalHandle h = get_clipboard_data(CF_TEXT);
  EXPECT_EQ(bytes_of(h), "rendered");
  // The rendered block is kept, so a second request gives the same handle and sends A no second
  // message.
  EXPECT_EQ(get_clipboard_data(CF_TEXT), h);  // rendered once
  EXPECT_EQ(got(a, WM_RENDERFORMAT), std::vector<WParam>{CF_TEXT});
  ASSERT_TRUE(close_clipboard());
  // Outside a rendering nobody may set data without opening.
  EXPECT_EQ(set_clipboard_data(CF_DIB, block("sneak")), 0);
}

TEST_F(ClipboardTest, DestroyingTheOwnerRendersEverythingFirst) {
  std::vector<std::uint16_t> order;
  handler = [&](WindowHandle h, std::uint16_t m, WParam, LParam) -> std::optional<LResult> {
    if (h != a) return std::nullopt;
    // Both messages are recorded in one list because their order matters: the owner can only
    // render while its window still works.
    if (m == WM_RENDERALLFORMATS || m == WM_DESTROY) order.push_back(m);
    if (m == WM_RENDERALLFORMATS) {
      set_clipboard_data(CF_TEXT, block("all"));  // CF_DIB it cannot make
      return 0;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(open_clipboard(a));
  ASSERT_TRUE(empty_clipboard());
  set_clipboard_data(CF_TEXT, 0);
  set_clipboard_data(CF_DIB, 0);
  // Already supplied, so it has to come through the owner's destruction unchanged.
  set_clipboard_data(CF_SYLK, block("ready"));
  ASSERT_TRUE(close_clipboard());
  destroy_window(a);
  EXPECT_EQ(order, (std::vector<std::uint16_t>{WM_RENDERALLFORMATS, WM_DESTROY}));
  EXPECT_EQ(get_clipboard_owner(), 0);
  EXPECT_TRUE(is_clipboard_format_available(CF_TEXT));
  EXPECT_FALSE(is_clipboard_format_available(CF_DIB));  // nobody is left to render it
  ASSERT_TRUE(open_clipboard(b));
  EXPECT_EQ(bytes_of(get_clipboard_data(CF_TEXT)), "all");
  EXPECT_EQ(bytes_of(get_clipboard_data(CF_SYLK)), "ready");
  ASSERT_TRUE(close_clipboard());

  // An owner with nothing owed is not asked.
  order.clear();
  // B supplies real data and owes nothing, so its text outlives it without any rendering.
  put_text(b, "done");
  log.clear();
  destroy_window(b);
  EXPECT_TRUE(got(b, WM_RENDERALLFORMATS).empty());
  EXPECT_TRUE(is_clipboard_format_available(CF_TEXT));
}

TEST_F(ClipboardTest, TextConvertsOnItsWayToAndFromTheDesktop) {
  struct Case {
    std::string desktop;
    std::string clipboard;  // NUL included
  };
  // A lone LF or CR becomes CR LF and an existing pair is kept, so "a\r\nb\rc" turns into 7 bytes
  // and a NUL. UTF-8 is turned into Windows-1252, where the euro sign is the single byte 0x80. The
  // lengths are spelled out because a plain literal would stop before its NUL.
  const std::vector<Case> in = {
      {"plain", std::string("plain\0", 6)},
      {"a\nb", std::string("a\r\nb\0", 5)},
      {"a\r\nb\rc", std::string("a\r\nb\r\nc\0", 8)},
      {"caf\xC3\xA9 \xE2\x82\xAC", std::string("caf\xE9 \x80\0", 7)},
      {"tab\there\x01\x1B!", std::string("tab\there!\0", 10)},  // control bytes other than TAB go
      {"\xE4\xB8\xAD", std::string("?\0", 2)},                 // no Windows-1252 form
  };
  for (const auto& c : in) {
    SCOPED_TRACE(c.desktop);
    EXPECT_EQ(detail::desktop_text_to_clipboard(c.desktop), c.clipboard);
  }
  // The text ends at the first NUL, so "junk" is dropped even though the block goes on. The length
  // of 12 takes in all of it.
  EXPECT_EQ(detail::clipboard_text_to_desktop(std::string("caf\xE9\r\nx\0junk", 12)), "caf\xC3\xA9\nx");
  // On the way out only the pair is shortened; a lone CR stays, unlike on the way in.
  EXPECT_EQ(detail::clipboard_text_to_desktop("lone\rcr"), "lone\rcr");
}

TEST_F(ClipboardTest, TextIsBridgedToTheDesktopWhileOneIsThere) {
  std::string desktop_text = "copied elsewhere\n";
  std::vector<std::string> offered;
  // The first function receives the text offered to the desktop and the second reads what the
  // desktop holds. Storing the offer makes the simulated desktop hold our text, so a later open
  // finds it unchanged.
  detail::set_desktop_clipboard({[&](const std::string& t) {
                                   offered.push_back(t);
                                   desktop_text = t;
                                   return true;
                                 },
                                 [&] { return desktop_text; }});
  // The first open finds what the desktop held before.
  ASSERT_TRUE(open_clipboard(a));
  EXPECT_EQ(bytes_of(get_clipboard_data(CF_TEXT)), std::string("copied elsewhere\r\n\0", 19));
  // Text taken from the desktop belongs to no window here.
  EXPECT_EQ(get_clipboard_owner(), 0);
  ASSERT_TRUE(close_clipboard());
  EXPECT_TRUE(offered.empty());  // nothing of ours to offer

  // Ours goes to the desktop at close; only text.
  put_text(a, "Gr\xFC\xDF" "e\r\nZeile 2");
  EXPECT_EQ(offered, std::vector<std::string>{"Gr\xC3\xBC\xC3\x9F" "e\nZeile 2"});
  ASSERT_TRUE(open_clipboard(a));
  ASSERT_TRUE(empty_clipboard());
  set_clipboard_data(register_clipboard_format("ZELPA5"), block("private"));
  set_clipboard_data(CF_TEXT, block("mine"));
  ASSERT_TRUE(close_clipboard());
  // Two formats were set but only one more offer was made: the private one stays here.
  EXPECT_EQ(offered.size(), 2u);
  // Unchanged on the desktop, ours stays as it is.
  ASSERT_TRUE(open_clipboard(b));
  EXPECT_EQ(count_clipboard_formats(), 2);
  EXPECT_EQ(get_clipboard_owner(), a);
  ASSERT_TRUE(close_clipboard());

  // Another desktop program copies: ours is gone (A is told), theirs is CF_TEXT.
  desktop_text = "neu";
  // Only the message caused by the coming open should be counted.
  log.clear();
  ASSERT_TRUE(open_clipboard(b));
  EXPECT_EQ(got(a, WM_DESTROYCLIPBOARD).size(), 1u);
  EXPECT_EQ(count_clipboard_formats(), 1);
  EXPECT_EQ(bytes_of(get_clipboard_data(CF_TEXT)), std::string("neu\0", 4));
  ASSERT_TRUE(close_clipboard());
  // It copies something that is not text: the clipboard is empty.
  desktop_text.clear();
  ASSERT_TRUE(open_clipboard(b));
  EXPECT_EQ(count_clipboard_formats(), 0);
  ASSERT_TRUE(close_clipboard());

  // Late text is made for the desktop when the clipboard is closed.
  handler = [&](WindowHandle h, std::uint16_t m, WParam w, LParam) -> std::optional<LResult> {
    if (h == a && m == WM_RENDERFORMAT) {
      set_clipboard_data(w, block(std::string("late\0", 5)));
      return 0;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(open_clipboard(a));
  ASSERT_TRUE(empty_clipboard());
  set_clipboard_data(CF_TEXT, 0);
  // With a desktop present, closing cannot leave the text owed: A is asked for it here, though no
  // window has pasted. The NUL it adds is not part of what is offered.
  ASSERT_TRUE(close_clipboard());
  EXPECT_EQ(offered.back(), "late");
}

}  // namespace
}  // namespace z5::platform
