/*
 * Drives list windows by messages, scripted keys and mouse moves, then compares their answers,
 * notices, screen pixels and stored byte counts with values worked out in the tests. The fixture
 * creates the lists under one parent window and records what that parent hears, so a test clears
 * the records, acts and then reads them. Posted input and painting are carried out by
 * pump_until_idle, which therefore stands between an action and its check, whereas sent messages
 * answer at once. Lists with their own text are filled through messages or the bulk-fill calls.
 * Bound lists get their text from a ListBinding, which has to be installed, with a current program
 * list chosen, before the window is created.
 */
#include "shell/controls/list_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/appfile/application.h"
#include "core/support/messages.h"
#include "lang/calc/calc_layer.h"
#include "lang/calc/evaluator.h"
#include "lang/calc/field_ref.h"
#include "lang/calc/working_value.h"
#include "lang/proc/lists.h"
#include "platform/gfx/gdi.h"
#include "platform/gfx/surface.h"
#include "platform/os/sound.h"
#include "platform/ui/input.h"
#include "platform/ui/message.h"
#include "platform/ui/paint.h"
#include "platform/ui/platform_state.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/window.h"
#include "shell/controls/drawing.h"
#include "shell/controls/fonts.h"
#include "tests/shell/controls/controls_fixture.h"
#include "tests/support/temp_dir.h"

namespace z5::controls {
namespace {

namespace p = platform;

using testing::ControlWindowTest;
using testing::kChildStyle;

// One WM_COMMAND as the parent received it: the control id from wParam and the notification code
// from the high word of lParam. The defaulted comparison lets a test check a whole sequence of
// notices with one EXPECT_EQ.
struct Notice {
  p::WParam id;
  std::uint16_t code;
  bool operator==(const Notice&) const = default;
};

// Fixture for the list tests. The static helpers wrap single messages so that a test reads as
// operations on a list; the two vectors at the end collect what the lists tell their parent.
class ListControlTest : public ControlWindowTest {
 protected:
  ListControlTest() : ControlWindowTest("ListParent", 500, 400) {}
  // The lists of the languages go with the controls' state.
  void reset_control_state() override {
    // Both states outlive a window: the controls' own, such as the typed search text, and the
    // program lists that bound lists show. Resetting just one would let a test start with
    // leftovers of the one before.
    reset_list_state();
    proc::reset_lists_state();
  }
  bool register_control_class() override { return register_list_class(); }
  void parent_message(std::uint16_t m, p::WParam w, p::LParam l) override {
    // Notices are kept apart from the other messages so that a test can count selection changes
    // without seeing focus traffic. For a focus notice the recorded wParam is the handle of the
    // list that took the focus.
    if (m == p::WM_COMMAND) notices.push_back({w, p::hiword(l)});
    if (m == kListFocusNotice || m == p::WM_NCLBUTTONDOWN) to_parent.push_back({m, w});
  }

  // A list whose client area is exactly `at` in the parent (the control grows by its margins
  // at creation; it is put back here so that row arithmetic stays simple).
  p::WindowHandle make_list(std::uint32_t style = 0, p::Rect at = {20, 20, 220, 120}, int id = 7) {
    // The outer size minus the client size is what borders and scroll bar take up, and adding it
    // to the wanted size leaves exactly `at` as client area. The default rectangle gives 200 by
    // 100 pixels; with WS_VSCROLL the bar then lies to the right of those 200 pixels instead of
    // inside them.
    const p::WindowHandle l = p::create_window(kListClassName, "", kChildStyle | style, at.left, at.top, at.width(),
                                               at.height(), parent_, static_cast<std::uint16_t>(id));
    const p::Rect outer = p::get_window_rect(l), client = p::get_client_rect(l);
    p::move_window(l, at.left, at.top, at.width() + outer.width() - client.width(),
                   at.height() + outer.height() - client.height(), true);
    p::pump_until_idle();
    return l;
  }
  // Sending is synchronous, so the pointer into `text` has to stay valid just for the duration of
  // the call. The result is the index at which the line was put, or -1 when the list is full.
  static p::LResult add(p::WindowHandle l, const std::string& text) {
    return p::send_message(l, kListAdd, 0, reinterpret_cast<p::LParam>(text.c_str()));
  }
  static p::LResult insert(p::WindowHandle l, int index, const std::string& text) {
    return p::send_message(l, kListInsert, static_cast<p::WParam>(index), reinterpret_cast<p::LParam>(text.c_str()));
  }
  static void put(p::WindowHandle l, int index, const std::string& text) {
    p::send_message(l, kListPutLine, static_cast<p::WParam>(index), reinterpret_cast<p::LParam>(text.c_str()));
  }
  // The zeroed buffer reads as "" if the list writes nothing. The returned length must agree with
  // the text, so asking for a line past the end, or during a bulk fill, also checks that the
  // answer is 0.
  static std::string text(p::WindowHandle l, int index) {
    char buffer[kLongestListText + 1] = {};
    const auto n = p::send_message(l, kListGetText, static_cast<p::WParam>(index), reinterpret_cast<p::LParam>(buffer));
    EXPECT_EQ(static_cast<std::size_t>(n), std::string(buffer).size());
    return buffer;
  }
  static std::vector<std::string> texts(p::WindowHandle l) {
    std::vector<std::string> out;
    for (int i = 0; i < count(l); ++i) out.push_back(text(l, i));
    return out;
  }
  static int count(p::WindowHandle l) { return static_cast<int>(p::send_message(l, kListGetCount, 0, 0)); }
  static int current(p::WindowHandle l) { return static_cast<int>(p::send_message(l, kListGetCurrent, 0, 0)); }
  // The line goes into both wParam and lParam. A test that needs the two to differ, as the one for
  // a negative current line does, sends the message itself.
  static void set_current(p::WindowHandle l, int line) {
    p::send_message(l, kListSetCurrent, static_cast<p::WParam>(line), line);
  }
  static int mark(p::WindowHandle l, int line) {
    return static_cast<int>(p::send_message(l, kListGetMark, static_cast<p::WParam>(line), 0));
  }
  // Style 1 is the style the rows are measured by here. The pixel arithmetic of several tests
  // counts on 16, which the test of rows and scroll range asserts.
  static int row_height() { return style_line_height(false, 1); }
  // The middle of a row in client coordinates, for a row counted from the top of the window and
  // not from the first line. With rows of 16 pixels, row 3 gives y = 3 * 16 + 8 = 56.
  static p::Point row_point(int row) { return {30, row * row_height() + row_height() / 2}; }
  // Reads the composed screen and not the window's own drawing, so pending paints must have been
  // carried out before the call.
  p::Rgb screen_px(p::WindowHandle w, p::Point client) const {
    const p::Point s = p::client_to_screen(w, client);
    return p::screen_surface().pixel(s.x, s.y);
  }
  // The exact number of lines is announced and index -1 appends each of them. The pump at the end
  // lets the repaint finish, so pixels and scroll positions can be read straight after the call.
  void fill(p::WindowHandle l, int lines, const std::function<std::string(int)>& text_of) {
    list_begin_bulk_fill(l, lines, true);
    for (int i = 0; i < lines; ++i) list_add_string(l, -1, text_of(i));
    list_end_bulk_fill(l, -1);
    p::pump_until_idle();
  }
  // Filters by control id, since two lists under the same parent report into the same vector.
  std::vector<Notice> notices_of(p::WindowHandle l) const {
    std::vector<Notice> out;
    for (const Notice& n : notices)
      if (n.id == p::get_dlg_ctrl_id(l)) out.push_back(n);
    return out;
  }

  std::vector<Notice> notices;
  std::vector<std::pair<std::uint16_t, p::WParam>> to_parent;  // focus notices and frame presses
};

// ---- The store against a plain vector ----

struct ModelLine {
  // A line of the model. Its defaults, empty and unmarked, are what the list must hold for the
  // lines that come into being when something is put past the end.
  std::string text;
  bool mark = false;
};

// One text in ten is empty, one in ten has 255 to 294 characters and so meets the cut at 255, and
// the rest have 0 to 11. Short texts over a small alphabet make shared prefixes and equal texts
// likely, which the sorted order has to cope with. The -1 leaves out the array's closing NUL.
std::string random_text(std::mt19937& rng) {
  static const char letters[] = "abcdefghij KLMNOP";
  const int kind = static_cast<int>(rng() % 10);
  const std::size_t length = kind == 0 ? 0 : kind == 1 ? 255 + rng() % 40 : rng() % 12;
  std::string s;
  for (std::size_t i = 0; i < length; ++i) s += letters[rng() % (sizeof letters - 1)];
  return s;
}

// Random adds, inserts, deletes, replacements and bulk fills; after every step each text,
// each mark, the count and the store's byte counts agree with the model. A sorted list adds
// before the first line that compares greater (bytewise, a prefix first), wherever inserts
// and replacements have put the others.
TEST_F(ListControlTest, EveryTextMarkAndCountFollowsAPlainVector) {
  // Odd seeds run an unsorted list and even seeds a sorted one, each through 250 steps.
  // SCOPED_TRACE names the seed on failure, and with it the failing run can be repeated.
  for (unsigned seed = 1; seed <= 16; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const bool sorted = seed % 2 == 0;
    const p::WindowHandle l =
        make_list(kListMultiple | (sorted ? kListSorted : 0), {20, 20, 220, 120}, 100 + static_cast<int>(seed));
    std::vector<ModelLine> model;
    for (int step = 0; step < 250; ++step) {
      const int op = static_cast<int>(rng() % 100);
      const int size = static_cast<int>(model.size());
      std::string t = random_text(rng);
      // The list is handed the full text while the model keeps the first 255 characters, so each
      // way of storing a line is checked for the cut as well.
      const std::string kept = t.substr(0, 255);
      // The limits on `op` are cumulative percentages: 25 add, 20 insert, 15 delete, 18 replace,
      // 12 set marks and 10 start a bulk fill.
      if (op < 25) {
        int place = size;
        // The loop stops at the first line that compares greater, because `place` then differs
        // from `size`. Equal texts are passed over, so adding "a" to {"a", "b"} gives place 1.
        // With no greater line `place` stays at the end.
        if (sorted)
          for (int i = 0; i < size && place == size; ++i)
            if (model[static_cast<std::size_t>(i)].text.compare(kept) > 0) place = i;
        EXPECT_EQ(add(l, t), place);
        model.insert(model.begin() + place, {kept});
      } else if (op < 45) {
        const int at = static_cast<int>(rng() % (size + 3)) - 1;  // -1 and past the end append
        const int place = at < 0 || at > size ? size : at;
        EXPECT_EQ(insert(l, at, t), place);
        model.insert(model.begin() + place, {kept});
      } else if (op < 60) {
        // Yields -1 to size, so both invalid neighbours of the valid range are tried. A refused
        // delete answers -1 and a successful one the number of lines left. With an empty list both
        // possible values are invalid.
        const int at = static_cast<int>(rng() % (size + 2)) - 1;
        if (at < 0 || at >= size) {
          EXPECT_EQ(p::send_message(l, kListDelete, static_cast<p::WParam>(at), 0), -1);
        } else {
          EXPECT_EQ(p::send_message(l, kListDelete, static_cast<p::WParam>(at), 0), size - 1);
          model.erase(model.begin() + at);
        }
      } else if (op < 78) {
        // Reaches up to five lines beyond the first free index. The model is then extended with
        // empty, unmarked lines up to `at`. Just the text is assigned, because replacing a line
        // must leave its mark alone.
        const int at = static_cast<int>(rng() % (size + 6));
        put(l, at, t);
        if (at >= size) model.resize(static_cast<std::size_t>(at + 1));
        model[static_cast<std::size_t>(at)].text = kept;
      } else if (op < 90) {
        // The first part gives 0 to size, where size itself must have no effect. One time in four
        // the second part pushes the value below zero, and a negative line stands for the whole
        // list. wParam carries the mark and lParam the line.
        const int line = static_cast<int>(rng() % (size + 1)) - (rng() % 4 == 0 ? size + 1 : 0);
        const bool on = rng() % 2 == 0;
        p::send_message(l, kListSetMark, on ? 1 : 0, line < 0 ? -1 : line);
        if (line < 0)
          for (ModelLine& m : model) m.mark = on;
        else if (line < size)
          model[static_cast<std::size_t>(line)].mark = on;
      } else {
        // A bulk fill from a small guess, with indexes far past it, replacements (empty ones
        // too) and appends.
        const int expected = static_cast<int>(rng() % 20);
        // Beginning a bulk fill empties the list, marks included, hence the clear of the model.
        // The guess is at most 19 while up to 119 additions follow, so the store has to grow
        // during the fill.
        list_begin_bulk_fill(l, expected, true);
        model.clear();
        const int adds = static_cast<int>(rng() % 120);
        for (int i = 0; i < adds; ++i) {
          const int kind = static_cast<int>(rng() % 10);
          const int n = static_cast<int>(model.size());
          // Half of the additions append, three in ten hit an index from 0 to n, and the rest jump
          // up to 129 lines past the end, which must leave empty lines in between.
          const int at = kind < 5 ? -1 : kind < 8 ? static_cast<int>(rng() % (n + 1)) : n + static_cast<int>(rng() % 130);
          std::string s = random_text(rng);
          list_add_string(l, at, s);
          // No search for a place here, even when the list is sorted: lines of a bulk fill stay
          // where they are put.
          const int place = at < 0 ? n : at;
          if (place >= n) model.resize(static_cast<std::size_t>(place + 1));
          model[static_cast<std::size_t>(place)].text = s.substr(0, 255);
        }
        list_end_bulk_fill(l, -1);
      }
      ASSERT_EQ(count(l), static_cast<int>(model.size())) << "step " << step;
      // The expected string area starts at 1 byte and grows by length plus terminator for each
      // non-empty text; empty lines take no string bytes. For {"ab", "", "c"} that is 1 + 3 + 2 =
      // 6 bytes, next to a table of 3 * 4 = 12 bytes.
      std::uint32_t string_bytes = 1;
      for (int i = 0; i < count(l); ++i) {
        const ModelLine& m = model[static_cast<std::size_t>(i)];
        ASSERT_EQ(text(l, i), m.text) << "step " << step << " line " << i;
        ASSERT_EQ(p::send_message(l, kListGetTextLength, static_cast<p::WParam>(i), 0),
                  static_cast<p::LResult>(m.text.size()));
        ASSERT_EQ(mark(l, i), m.mark ? 1 : 0) << "step " << step << " line " << i;
        if (!m.text.empty()) string_bytes += static_cast<std::uint32_t>(m.text.size() + 1);
      }
      // The index just past the last line must read as empty and unmarked instead of giving the
      // remains of a deleted line.
      EXPECT_EQ(text(l, count(l)), "");
      EXPECT_EQ(mark(l, count(l)), 0);
      const ListControlData* d = list_data(l);
      ASSERT_NE(d, nullptr);
      ASSERT_EQ(d->table_bytes, 4u * model.size()) << "step " << step;
      ASSERT_EQ(d->string_bytes, string_bytes) << "step " << step;
      // The store may hold spare room, so its size is compared with a lower bound, whereas the two
      // used parts are checked exactly.
      ASSERT_GE(d->store.size(), d->table_bytes + d->string_bytes);
    }
    p::destroy_window(l);
  }
}

// ---- Messages ----

TEST_F(ListControlTest, MessagesAnswerAsTheListHoldsItsLines) {
  // Each case builds its list with `act` on a fresh window; `lines` and `current` are the state
  // expected afterwards, with -1 for no current line.
  struct Case {
    const char* name;
    std::uint32_t style;
    std::function<void(p::WindowHandle)> act;
    std::vector<std::string> lines;
    int current;
  };
  const Case cases[] = {
      {"a sorted list orders bytewise", kListSorted,
       [](p::WindowHandle l) {
         // Upper case comes before lower case by byte value ('B' is 66, 'a' is 97), so the result
         // is "B", "a", "b" and not a dictionary order.
         for (const char* t : {"b", "a", "B"}) add(l, t);
       },
       {"B", "a", "b"}, -1},
      {"a line put past the end appends empty lines", 0,
       [](p::WindowHandle l) {
         EXPECT_EQ(p::send_message(l, kListPutLine, 5, reinterpret_cast<p::LParam>("x")), 0);
       },
       {"", "", "", "", "", "x"}, -1},
      {"deleting the current last line makes the line before it current", 0,
       [](p::WindowHandle l) {
         for (const char* t : {"a", "b", "c"}) add(l, t);
         set_current(l, 2);
         p::send_message(l, kListDelete, 2, 0);
       },
       {"a", "b"}, 1},
      {"deleting a line above the current last line keeps the same line current", 0,
       [](p::WindowHandle l) {
         for (const char* t : {"a", "b", "c"}) add(l, t);
         set_current(l, 2);
         p::send_message(l, kListDelete, 0, 0);
       },
       {"b", "c"}, 1},
      {"deleting a line above the current line keeps the chosen line current", 0,
       [](p::WindowHandle l) {
         for (const char* t : {"a", "b", "c"}) add(l, t);
         set_current(l, 1);
         p::send_message(l, kListDelete, 0, 0);
       },
       {"b", "c"}, 0},
      {"the texts are cut to 255 characters", 0, [](p::WindowHandle l) { add(l, std::string(300, 'z')); },
       {std::string(255, 'z')}, -1},
      {"a negative current line means none", 0,
       [](p::WindowHandle l) {
         add(l, "a");
         set_current(l, 0);
         p::send_message(l, kListSetCurrent, 0, -1);
       },
       {"a"}, -1},
      {"a current line outside the lines does nothing", 0,
       [](p::WindowHandle l) {
         add(l, "a");
         set_current(l, 0);
         set_current(l, 4);
       },
       {"a"}, 0},
  };
  int id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const p::WindowHandle l = make_list(c.style, {20, 20, 220, 120}, ++id);
    c.act(l);
    EXPECT_EQ(texts(l), c.lines);
    EXPECT_EQ(current(l), c.current);
    p::destroy_window(l);
  }
}

TEST_F(ListControlTest, RowsAndTheScrollRangeFollowTheClientHeight) {
  ASSERT_EQ(row_height(), 16);
  // A client height of 100 holds 6 rows of 16 pixels and 4 pixels of a seventh. The cut row counts
  // as visible, so lines_visible is 7, and partial_line is 1 to record that the last one is
  // incomplete.
  const p::WindowHandle l = make_list(p::WS_VSCROLL, {20, 20, 220, 120});
  const ListControlData* d = list_data(l);
  EXPECT_EQ(d->lines_visible, 7);
  EXPECT_EQ(d->partial_line, 1);
  for (const char* t : {"a", "b", "c"}) add(l, t);
  int low = -1, high = -1;
  // Three lines fit with room to spare: 3 + 1 - 7 is negative. The upper end of the range must
  // still be 1, not zero or less.
  p::get_scroll_range(l, p::SB_VERT, low, high);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 1);
  set_current(l, 1);
  EXPECT_EQ(mark(l, 1), 0);  // a single-selection list has no marks
}

TEST_F(ListControlTest, TheWindowGrowsOutwardByItsMargins) {
  // Created directly, because make_list would undo the growth that is measured here.
  const p::WindowHandle l = p::create_window(kListClassName, "", kChildStyle, 40, 40, 100, 100, parent_, 3);
  const p::Rect r = p::get_window_rect(l);
  const p::Point at = p::screen_to_client(parent_, r.top_left());
  // The margins are an eighth of the cell height plus a border, and twice an eighth of the cell
  // width plus a border. With a cell height of 16 and a border of 1, dy is 3: the top moves up by
  // 3 - 3 / 2 = 2 pixels and the bottom down by 1, so an odd pixel goes to the top or left.
  const int dy = display_cell().height / 8 + p::get_system_metrics(p::SM_CYBORDER);
  const int dx = 2 * display_cell().width / 8 + p::get_system_metrics(p::SM_CXBORDER);
  EXPECT_EQ(at.y, 40 - (dy - dy / 2));
  EXPECT_EQ(at.x, 40 - (dx - dx / 2));
  EXPECT_EQ(r.height(), 100 + dy);
  EXPECT_EQ(r.width(), 100 + dx);
}

TEST_F(ListControlTest, TheParentHearsOfTheFocusAndOfPressesOnTheSizeBox) {
  const p::WindowHandle l = make_list(p::WS_VSCROLL);
  add(l, "a");
  struct Case {
    const char* name;
    std::function<void()> act;
    std::vector<std::pair<std::uint16_t, p::WParam>> heard;
  };
  // Presses on the size box and on the bottom-right corner are passed on with their hit code, so
  // that the parent can act on them. A press on a plain border must not reach it, which the empty
  // expectation checks.
  const Case cases[] = {
      {"focus", [&] { p::set_focus(l); }, {{kListFocusNotice, l}}},
      {"size box", [&] { p::send_message(l, p::WM_NCLBUTTONDOWN, p::HTGROWBOX, 0); }, {{p::WM_NCLBUTTONDOWN, p::HTGROWBOX}}},
      {"bottom-right corner", [&] { p::send_message(l, p::WM_NCLBUTTONDOWN, p::HTBOTTOMRIGHT, 0); },
       {{p::WM_NCLBUTTONDOWN, p::HTBOTTOMRIGHT}}},
      {"a border", [&] { p::send_message(l, p::WM_NCLBUTTONDOWN, p::HTLEFT, 0); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    to_parent.clear();
    c.act();
    p::pump_until_idle();
    EXPECT_EQ(to_parent, c.heard);
  }
}

// ---- Bulk fills ----

TEST_F(ListControlTest, ABulkFillBelongsToItsListAndEndsWithItsEnd) {
  const p::WindowHandle a = make_list(0, {20, 20, 220, 120}, 1);
  const p::WindowHandle b = make_list(0, {240, 20, 440, 120}, 2);
  // The guess of 2 is too small for the five lines that follow, so the table grows during the
  // fill. Starting the other list with `false` in between must neither end nor disturb this fill.
  list_begin_bulk_fill(a, 2, true);
  // The other list is filled line by line meanwhile: it is not in bulk mode.
  list_begin_bulk_fill(b, 0, false);
  list_add_string(b, -1, "b0");
  for (int i = 0; i < 5; ++i) list_add_string(a, -1, "a" + std::to_string(i));
  // While a fill is under way nothing reads the lines: painting, keys and texts leave them be.
  p::invalidate_rect(a, nullptr, true);
  p::update_window(a);
  // Outside a fill this key would choose a line and send a notice. During one the lines are not in
  // a readable state, so the list has to ignore it.
  p::send_message(a, p::WM_KEYDOWN, p::VK_DOWN, 0);
  p::send_message(a, p::WM_CHAR, 'A', 0);
  p::send_message(a, p::WM_VSCROLL, p::SB_PAGEDOWN, 0);
  EXPECT_EQ(text(a, 0), "");
  // The second argument becomes the current line. Ending the fill also cuts the table to what is
  // used: five lines of 4 bytes make the 20 checked below.
  list_end_bulk_fill(a, 3);
  EXPECT_EQ(texts(a), (std::vector<std::string>{"a0", "a1", "a2", "a3", "a4"}));
  EXPECT_EQ(current(a), 3);
  EXPECT_EQ(list_data(a)->table_bytes, 20u);
  // After the end, adding without a new begin puts lines one at a time into the cut table.
  list_add_string(a, -1, "after");
  // An index that exists replaces that line instead of inserting before it, so the count grows by
  // one over both calls and the table ends at 6 * 4 = 24 bytes.
  list_add_string(a, 1, "replaced");
  EXPECT_EQ(texts(a), (std::vector<std::string>{"a0", "replaced", "a2", "a3", "a4", "after"}));
  EXPECT_EQ(texts(b), (std::vector<std::string>{"b0"}));
  EXPECT_EQ(list_data(a)->table_bytes, 24u);
}

// A line count is a 16-bit number: a full list refuses more lines, whichever way they come.
TEST_F(ListControlTest, AFullListRefusesTheNextLine) {
  const p::WindowHandle l = make_list(p::WS_VSCROLL);
  // Five lines more than the list can take: the bulk fill must drop the surplus without wrapping
  // the count or damaging the lines stored before.
  fill(l, kMostListLines + 5, [](int i) { return std::to_string(i); });
  ASSERT_EQ(count(l), kMostListLines);
  EXPECT_EQ(add(l, "one more"), -1);
  EXPECT_EQ(insert(l, 0, "one more"), -1);
  put(l, kMostListLines, "one more");
  list_add_string(l, -1, "one more");
  EXPECT_EQ(count(l), kMostListLines);
  EXPECT_EQ(text(l, 0), "0");
  EXPECT_EQ(text(l, kMostListLines - 1), std::to_string(kMostListLines - 1));
  p::set_focus(l);
  // Takes the highest valid index through the keyboard path, where a line number that wrapped or
  // turned negative would show up as a wrong current line.
  p::press_key(p::VK_END);
  p::pump_until_idle();
  EXPECT_EQ(current(l), kMostListLines - 1);
}

// ---- Painting ----

TEST_F(ListControlTest, SelectedRowsAreTheComplementAndTheFocusRowIsFramedInGray) {
  const z5::testing::TempDir shots;
  const p::WindowHandle l = make_list(p::WS_VSCROLL, {20, 20, 220, 120});
  const p::WindowHandle m = make_list(kListMultiple | p::WS_VSCROLL, {240, 20, 440, 120}, 8);
  // Texts of two lengths, at most 12 characters, so the pixels probed further to the right lie on
  // the row's background and not on a letter.
  for (const p::WindowHandle w : {l, m})
    fill(w, 40, [](int i) { return "Line " + std::to_string(i) + (i % 3 ? " ijkl" : ""); });
  set_current(l, 2);
  // In a multiple list, making a line current also shows it as selected, which is why row 1 is
  // expected among the selected rows beside the marked rows 3 and 4.
  set_current(m, 1);
  p::send_message(m, kListSetMark, 1, 3);
  p::send_message(m, kListSetMark, 1, 4);
  p::pump_until_idle();
  const p::Rgb window = p::to_rgb(application_colour(0));
  // Selection turns each channel c of the window colour into 255 - c; a channel of 192 becomes 63.
  // The colour is computed from application_colour(0), so the test holds for whatever window
  // colour is set.
  const p::Rgb selected = p::to_rgb(p::rgb(255 - p::red_of(application_colour(0)), 255 - p::green_of(application_colour(0)),
                                           255 - p::blue_of(application_colour(0))));
  const p::Rgb gray = p::to_rgb(p::rgb(128, 128, 128));
  // Three pixels below the top of the row avoids the two nested focus frames, which occupy the
  // first two pixel rows. frame_px probes the topmost pixel row, where the outer frame runs.
  const auto row_corner = [&](p::WindowHandle w, int row) { return screen_px(w, {150, row * row_height() + 3}); };
  const auto frame_px = [&](p::WindowHandle w, int row) { return screen_px(w, {100, row * row_height()}); };
  EXPECT_EQ(row_corner(l, 2), selected);
  EXPECT_EQ(row_corner(l, 1), window);
  for (int row : {1, 3, 4}) EXPECT_EQ(row_corner(m, row), selected) << row;
  EXPECT_EQ(row_corner(m, 2), window);
  // The partial last row is painted too.
  EXPECT_EQ(screen_px(l, {150, 99}), window);
  // Unfocused: no frame.
  EXPECT_NE(frame_px(l, 2), gray);
  ASSERT_TRUE(p::save_screen(shots.file("lists-unfocused.png")));
  p::set_focus(l);
  p::pump_until_idle();
  EXPECT_EQ(frame_px(l, 2), gray);
  EXPECT_EQ(screen_px(l, {100, 2 * row_height() + 1}), gray);  // the second frame inside the first
  ASSERT_TRUE(p::save_screen(shots.file("list-focused.png")));
  p::set_focus(m);
  p::pump_until_idle();
  // Moving the focus must repaint both lists: the old one loses its frame and the new one gains it
  // at its own current line.
  EXPECT_NE(frame_px(l, 2), gray);
  EXPECT_EQ(frame_px(m, 1), gray);
  ASSERT_TRUE(p::save_screen(shots.file("multiple-focused.png")));
}

// ---- Keys ----

TEST_F(ListControlTest, KeysMoveTheCurrentLine) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    int start;  // -1 none
    std::uint8_t key;
    int current;
    bool notified;
  };
  const std::vector<std::string> twenty = [] {
    std::vector<std::string> v;
    for (int i = 0; i < 20; ++i) v.push_back("L" + std::to_string(i));
    return v;
  }();
  const Case cases[] = {
      {"End over trailing empty lines", {"x", "", ""}, 0, p::VK_END, 1, true},
      {"End without empty lines", {"x", "y"}, 0, p::VK_END, 1, true},
      {"End over empty lines only", {"", "", ""}, 2, p::VK_END, 0, true},
      {"Down", twenty, 3, p::VK_DOWN, 4, true},
      {"Right", twenty, 3, p::VK_RIGHT, 4, true},
      {"Up", twenty, 3, p::VK_UP, 2, true},
      {"Up at the first line", twenty, 0, p::VK_UP, 0, false},
      {"Down at the last line", twenty, 19, p::VK_DOWN, 19, false},
      {"Page Down", twenty, 3, p::VK_NEXT, 10, true},
      {"Page Up stops at the first line", twenty, 3, p::VK_PRIOR, 0, true},
      {"Home", twenty, 9, p::VK_HOME, 0, true},
      {"a letter key with a current line", twenty, 5, 'Q', 5, false},
      {"Tab without a current line takes line 0", twenty, -1, p::VK_TAB, 0, true},
      {"Shift alone without a current line does nothing", twenty, -1, p::VK_SHIFT, -1, false},
      {"Ctrl alone without a current line does nothing", twenty, -1, p::VK_CONTROL, -1, false},
      {"a letter without a current line takes line 0", twenty, -1, 'Q', 0, true},
      {"Backspace", twenty, 5, p::VK_BACK, 5, false},
  };
  int id = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const p::WindowHandle l = make_list(0, {20, 20, 220, 120}, ++id);
    for (const std::string& t : c.lines) add(l, t);
    if (c.start >= 0) set_current(l, c.start);
    p::set_focus(l);
    p::pump_until_idle();
    // Notices from filling, choosing the start line and taking the focus are dropped here, so the
    // count below belongs to the key alone. A key that leaves the current line where it was must
    // send none.
    notices.clear();
    p::press_key(c.key);
    p::pump_until_idle();
    EXPECT_EQ(current(l), c.current);
    EXPECT_EQ(notices_of(l).size(), c.notified ? 1u : 0u);
    if (c.notified) {
      EXPECT_EQ(notices_of(l)[0].code, kListSelectionChanged);
    }
    p::destroy_window(l);
  }
}

TEST_F(ListControlTest, ShiftWithArrowsMarksTheSweptLinesOfAMultipleList) {
  const p::WindowHandle l = make_list(kListMultiple);
  for (int i = 0; i < 10; ++i) add(l, "line " + std::to_string(i));
  set_current(l, 2);
  p::set_focus(l);
  p::press_key(p::VK_DOWN, p::kShift);
  p::press_key(p::VK_DOWN, p::kShift);
  p::pump_until_idle();
  EXPECT_EQ(current(l), 4);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(mark(l, i), i >= 2 && i <= 4 ? 1 : 0) << i;
  // A plain arrow selects one line alone.
  p::press_key(p::VK_DOWN);
  p::pump_until_idle();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(mark(l, i), i == 5 ? 1 : 0) << i;
  // The space key keeps only the current line marked.
  p::send_message(l, kListSetMark, 1, 0);
  p::press_key(p::VK_SPACE);
  p::pump_until_idle();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(mark(l, i), i == 5 ? 1 : 0) << i;
}

// ---- Type-ahead ----

TEST_F(ListControlTest, TypingSearchesByStartAndByPieces) {
  // Leading blanks, mixed case and pieces at different places. The search ignores blanks at the
  // start and the case of letters, so "ab" first finds "   abacus" and can also find "  ABxxCDyy".
  const std::vector<std::string> lines = {"zebra cd", "   abacus", "  ABxxCDyy", "xcd", "abcd", "abyCD"};
  struct Case {
    const char* name;
    std::string typed;
    // The current line after each character. The key of a character that finds nothing yet
    // (a "*") still gives a list without a current line its first line, as any key does.
    std::vector<int> found_after_each;
    int beeps;
  };
  const Case cases[] = {
      {"start and piece", "ab*cd", {1, 1, 1, 1, 2}, 0},
      {"piece anywhere", "*cd", {0, 0, 0}, 0},
      {"piece, then the next and past the last", "*cd+++++", {0, 0, 0, 2, 3, 4, 5, 5}, 1},
      {"the previous", "*cd++-", {0, 0, 0, 2, 3, 2}, 0},
      {"no match takes the character back", "abq", {1, 1, 1}, 1},
      {"plus with nothing typed", "+", {0}, 1},
  };
  int id = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const p::WindowHandle l = make_list(0, {20, 20, 220, 120}, ++id);
    for (const std::string& t : lines) add(l, t);
    p::set_focus(l);
    p::pump_until_idle();
    // The counter runs on from case to case, so its value before typing is subtracted.
    const int beeps = p::beep_count();
    for (std::size_t i = 0; i < c.typed.size(); ++i) {
      // One character at a time, because the search moves the current line after each of them and
      // the steps in between are part of what is checked.
      p::type_text(c.typed.substr(i, 1));
      p::pump_until_idle();
      EXPECT_EQ(current(l), c.found_after_each[i]) << "after " << c.typed.substr(0, i + 1);
    }
    EXPECT_EQ(p::beep_count() - beeps, c.beeps);
    // Wrapping the literal in std::string compares the characters; two char pointers would be
    // compared by address. The kept text is upper case and lacks the rejected q.
    if (c.name == std::string("no match takes the character back")) {
      EXPECT_EQ(list_type_ahead_text(), "AB");
    }
    p::destroy_window(l);
  }
}

TEST_F(ListControlTest, TypeAheadFindsALineAmongThirtyThousandAndScrollsItIntoView) {
  const p::WindowHandle l = make_list(p::WS_VSCROLL, {20, 20, 220, 120});
  // Shuffled so that no line's place follows from its number.
  std::vector<int> order(30000);
  for (int i = 0; i < 30000; ++i) order[static_cast<std::size_t>(i)] = i;
  // How std::shuffle uses the generator is left to the standard library, so the order may differ
  // between platforms. The expected line is therefore worked out from `order` below and not
  // written down as a number.
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  fill(l, 30000, [&](int i) {
    char t[40];
    std::snprintf(t, sizeof t, "Customer %05d", order[static_cast<std::size_t>(i)]);
    return std::string(t);
  });
  ASSERT_EQ(count(l), 30000);
  p::set_focus(l);
  p::pump_until_idle();
  // The space after "customer" belongs to the search text here; it must not act as the key that
  // resets marks.
  p::type_text("customer 2718");
  p::pump_until_idle();
  const int line = current(l);
  ASSERT_GE(line, 0);
  EXPECT_EQ(text(l, line).substr(0, 13), "Customer 2718");
  // The numbers have five digits, so "Customer 2718" fits exactly 27180 to 27189. The search must
  // stop at whichever of these ten comes first in the shuffled list, hence the minimum over their
  // places.
  const int first = static_cast<int>(std::find(order.begin(), order.end(), 27180) - order.begin());
  int expected = first;
  for (int i = 27180; i <= 27189; ++i)
    expected = std::min(expected, static_cast<int>(std::find(order.begin(), order.end(), i) - order.begin()));
  EXPECT_EQ(line, expected);
  const ListControlData* d = list_data(l);
  // The found line is placed a third of the way down: with 7 visible rows it lands in row 7 / 3 =
  // 2. Near the ends the top line is held between 0 and 30000 + 1 - 7 = 29994.
  EXPECT_EQ(d->top_line, std::clamp(line - d->lines_visible / 3, 0, 30000 + d->partial_line - d->lines_visible));
  // The row shows it, selected.
  const p::Rgb selected = p::to_rgb(p::rgb(255 - p::red_of(application_colour(0)), 255 - p::green_of(application_colour(0)),
                                           255 - p::blue_of(application_colour(0))));
  EXPECT_EQ(screen_px(l, {190, (line - d->top_line) * row_height() + 3}), selected);
  // "+" goes on to the next line with the same start, Backspace empties the search.
  p::type_text("+");
  p::pump_until_idle();
  // The search stopped at the first of ten matching lines, so nine lie below it and "+" must find
  // another one.
  EXPECT_NE(current(l), line);
  EXPECT_EQ(text(l, current(l)).substr(0, 13), "Customer 2718");
  p::press_key(p::VK_BACK);
  p::pump_until_idle();
  EXPECT_EQ(list_type_ahead_text(), "");
  // Focus moving to another list starts a new search there.
  p::type_text("cu");
  const p::WindowHandle other = make_list(0, {240, 20, 440, 120}, 9);
  // This text starts with the "cu" typed in the first list, so search text carried over with the
  // focus would fit here too. It has to be empty nevertheless.
  add(other, "cube");
  p::set_focus(other);
  p::pump_until_idle();
  EXPECT_EQ(list_type_ahead_text(), "");
}

// ---- Mouse and scrolling ----

TEST_F(ListControlTest, TheMouseSelectsAndDoubleClicksNotify) {
  const p::WindowHandle l = make_list(p::WS_VSCROLL);
  fill(l, 50, [](int i) { return "row " + std::to_string(i); });
  notices.clear();
  p::click(l, row_point(3));
  p::pump_until_idle();
  EXPECT_EQ(current(l), 3);
  EXPECT_EQ(notices_of(l), (std::vector<Notice>{{7, kListSelectionChanged}}));
  notices.clear();
  // The first press of the pair may choose the line and report that as well, so just the last
  // notice has to be the double click.
  p::double_click(l, row_point(5));
  p::pump_until_idle();
  EXPECT_EQ(current(l), 5);
  ASSERT_FALSE(notices_of(l).empty());
  EXPECT_EQ(notices_of(l).back().code, kListDoubleClicked);
  // A click below the last line does nothing.
  const p::WindowHandle few = make_list(0, {240, 20, 440, 120}, 9);
  add(few, "only");
  notices.clear();
  // Row 4 is inside the window but has no line. The list must neither pick its nearest line nor
  // send a notice.
  p::click(few, row_point(4));
  p::pump_until_idle();
  EXPECT_EQ(current(few), -1);
  EXPECT_TRUE(notices_of(few).empty());
}

TEST_F(ListControlTest, DraggingMarksFromTheAnchorAndShiftDragsTheOppositeMark) {
  const p::WindowHandle l = make_list(kListMultiple);
  for (int i = 0; i < 6; ++i) add(l, "line " + std::to_string(i));
  p::mouse_down(l, row_point(1));
  // The pointer jumps from row 1 to row 4 without a move in between, so the list has to mark the
  // rows it skipped. The line where the press began stays current.
  p::mouse_move(l, row_point(4));
  p::mouse_up(l, row_point(4));
  p::pump_until_idle();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(mark(l, i), i >= 1 && i <= 4 ? 1 : 0) << i;
  EXPECT_EQ(current(l), 1);
  // With Shift, from a marked anchor the sweep unmarks.
  p::key_down(p::VK_SHIFT);
  p::mouse_down(l, row_point(3));
  p::mouse_move(l, row_point(2));
  p::mouse_up(l, row_point(2));
  p::key_up(p::VK_SHIFT);
  p::pump_until_idle();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(mark(l, i), i == 1 || i == 4 ? 1 : 0) << i;
}

TEST_F(ListControlTest, DraggingBelowOrAboveTheRowsScrollsALineAtATimeAtASteadyPace) {
  // The pointer is pressed on a row, then moved (at virtual times after the press) below
  // the rows, above them or back inside, and let go; while it is held outside, one line
  // scrolls in every 50 ms and the line at the edge becomes current.
  constexpr int kBelow = 1000, kAbove = -1000;
  struct Move {
    std::uint64_t at_ms;
    int row;  // kBelow, kAbove, or a row inside
  };
  // Times count from the press. `current_row_after` is a row of the window, because the current
  // line is checked relative to the top line; kBelow there stands for the last visible row.
  struct Case {
    const char* name;
    int top_before;
    int pressed_row;
    std::vector<Move> moves;
    std::uint64_t released_at_ms;
    int top_after;
    int current_row_after;  // the current line's row within the rows shown
  };
  const p::WindowHandle l = make_list(p::WS_VSCROLL);
  fill(l, 100, [](int i) { return "row " + std::to_string(i); });
  const ListControlData* d = list_data(l);
  // The largest top line. One is added for the cut row, so that the last line can be shown whole:
  // 100 + 1 - 7 = 94.
  const int limit = 100 + d->partial_line - d->lines_visible;
  // The number of steps is the time held outside divided by 50. From 20 to 520 ms that is 10
  // lines, from 20 to 270 ms it is 5 (50 becomes 45), and a return at 170 ms allows 3. The last
  // two cases start two lines from an end and must stop there although time is left.
  const Case cases[] = {
      {"held below for half a second", 0, 2, {{20, kBelow}}, 520, 10, kBelow},
      {"held above", 50, 1, {{20, kAbove}}, 270, 45, 0},
      {"held still on a row scrolls nothing", 10, 3, {{20, 4}}, 520, 10, 4},
      {"back inside stops the scrolling", 0, 2, {{20, kBelow}, {170, 3}}, 520, 3, 3},
      {"below stops at the last line", limit - 2, 1, {{20, kBelow}}, 520, limit, kBelow},
      {"above stops at the first line", 2, 3, {{20, kAbove}}, 520, 0, 0},
  };
  const int height = p::get_client_rect(l).height();
  const auto point_of = [&](int row) -> p::Point {
    if (row == kBelow) return {30, height + 10};
    if (row == kAbove) return {30, -10};
    return row_point(row);
  };
  for (const Case& c : cases) {
    p::send_message(l, p::WM_VSCROLL, p::SB_THUMBPOSITION, c.top_before);
    ASSERT_EQ(d->top_line, c.top_before) << c.name;
    notices.clear();
    p::mouse_down(l, row_point(c.pressed_row));
    // The closure runs later, inside pump_until_idle, when this loop is over, so it holds its own
    // copy of the move. The release below keeps its point in the same way.
    for (const Move& m : c.moves) p::schedule_input(m.at_ms, [&, m] { p::mouse_move(l, point_of(m.row)); });
    const p::Point up = point_of(c.moves.back().row);
    p::schedule_input(c.released_at_ms, [&, up] { p::mouse_up(l, up); });
    p::pump_until_idle();
    EXPECT_EQ(p::scheduled_input_count(), 0u) << c.name;
    EXPECT_EQ(d->top_line, c.top_after) << c.name;
    EXPECT_EQ(p::get_scroll_pos(l, p::SB_VERT), c.top_after) << c.name;
    const int row_after = c.current_row_after == kBelow ? d->lines_visible - 1 : c.current_row_after;
    // At the very bottom the last visible row lies past the lines: 94 + 6 = 100, while the last
    // line is 99, hence the limit.
    EXPECT_EQ(current(l), std::min(c.top_after + row_after, 99)) << c.name;
    // One notice for the whole drag, although the current line may change with each scrolled line.
    EXPECT_EQ(notices_of(l), (std::vector<Notice>{{7, kListSelectionChanged}})) << c.name;
  }
}

TEST_F(ListControlTest, TheScrollBarAndTheWheelMoveTheTopLine) {
  const p::WindowHandle l = make_list(p::WS_VSCROLL);
  fill(l, 100, [](int i) { return "row " + std::to_string(i); });
  const ListControlData* d = list_data(l);
  const p::Rect bar = p::frame_part_rect(l, p::FramePart::vscroll);
  ASSERT_FALSE(bar.empty());
  p::click_frame(l, {bar.left + bar.width() / 2, bar.bottom - 3});  // the down arrow
  p::pump_until_idle();
  EXPECT_EQ(d->top_line, 1);
  EXPECT_EQ(p::get_scroll_pos(l, p::SB_VERT), 1);
  // The moved pixels and the row painted below them are what a whole repaint shows.
  const auto client_pixels = [&] {
    std::vector<p::Rgb> out;
    const p::Rect c = p::get_client_rect(l);
    for (int y = 0; y < c.height(); ++y)
      for (int x = 0; x < c.width(); ++x) out.push_back(screen_px(l, {x, y}));
    return out;
  };
  // The pixels after the scroll are taken before a full repaint is forced. A difference would mean
  // that moved pixels were stale or that the newly shown row was not painted.
  const std::vector<p::Rgb> scrolled = client_pixels();
  p::invalidate_rect(l, nullptr, true);
  p::update_window(l);
  EXPECT_EQ(scrolled, client_pixels());
  p::click_frame(l, {bar.left + bar.width() / 2, bar.bottom - 30});  // below the thumb: a page
  p::pump_until_idle();
  // A press on the track moves by the 7 visible rows, so the top line goes from 1 to 8.
  EXPECT_EQ(d->top_line, 1 + d->lines_visible);
  // Dragging the thumb moves the top line where it is let go.
  {
    const int top_before = d->top_line;
    const int x = p::get_client_rect(l).width() + bar.width() / 2;  // the bar lies right of the client area
    const int thumb_y = bar.top + bar.width() + (bar.height() - 3 * bar.width()) * top_before / 94 + bar.width() / 2;
    p::mouse_down(l, {x, thumb_y});
    p::mouse_move(l, {x, thumb_y + 20});
    p::mouse_up(l, {x, thumb_y + 20});
    p::pump_until_idle();
    EXPECT_GT(d->top_line, top_before + d->lines_visible);  // further than one press on the track goes
    EXPECT_EQ(p::get_scroll_pos(l, p::SB_VERT), d->top_line);
    // Returns to the top line from before the drag, since the wheel steps below count from it.
    p::send_message(l, p::WM_VSCROLL, p::SB_THUMBPOSITION, top_before);
  }
  p::set_focus(l);
  p::mouse_wheel(l, row_point(2), -120);
  p::pump_until_idle();
  // One wheel notch of 120 moves three lines: 8 + 3 = 11, which is 4 + 7. The 240 that follows are
  // two notches the other way, 11 - 6 = 5.
  EXPECT_EQ(d->top_line, 4 + d->lines_visible);
  p::mouse_wheel(l, row_point(2), 240);
  p::pump_until_idle();
  EXPECT_EQ(d->top_line, d->lines_visible - 2);
  p::send_message(l, p::WM_VSCROLL, p::SB_BOTTOM, 0);
  EXPECT_EQ(d->top_line, 100 + d->partial_line - d->lines_visible);
  // The list is already at its last top line, so a further notch down must change nothing.
  p::mouse_wheel(l, row_point(2), -120);
  p::pump_until_idle();
  EXPECT_EQ(d->top_line, 100 + d->partial_line - d->lines_visible);
}

TEST_F(ListControlTest, HorizontalScrollingMovesTheHeadingAndStopsAt299) {
  // The heading is a sibling of the list, which finds it by its own id plus kHeadingIdOffset. A
  // plain window will do, because just its position is checked.
  const p::WindowHandle heading =
      p::create_window("ListParent", "", kChildStyle, 1, 4, 200, 16, parent_, static_cast<std::uint16_t>(7 + kHeadingIdOffset));
  const p::WindowHandle l = make_list(kListHeading, {20, 20, 220, 120}, 7);
  add(l, std::string(400, 'w'));
  const auto heading_x = [&] { return p::screen_to_client(parent_, p::get_window_rect(heading).top_left()).x; };
  p::send_message(l, p::WM_HSCROLL, p::SB_THUMBPOSITION, 3);
  EXPECT_EQ(list_data(l)->horizontal_offset, 3);
  // The heading moves left by one cell width for each column of offset, counted from its first
  // position, x = 1, so that it stays above the scrolled text.
  EXPECT_EQ(heading_x(), 1 - 3 * display_cell().width);
  // One step up from 3 must end at 0 and not below it, and the heading must come back to exactly
  // where it started.
  p::send_message(l, p::WM_HSCROLL, p::SB_LINEUP, 0);
  EXPECT_EQ(list_data(l)->horizontal_offset, 0);
  EXPECT_EQ(heading_x(), 1);
  p::send_message(l, p::WM_HSCROLL, p::SB_BOTTOM, 0);
  // A further step at the right end must leave the offset at 299. That limit is fixed: it lies
  // beyond the 255 characters the list keeps of the text.
  p::send_message(l, p::WM_HSCROLL, p::SB_LINEDOWN, 0);
  EXPECT_EQ(list_data(l)->horizontal_offset, 299);
}

// ---- Bound lists ----

// A list field's calculation as a fake: the line's number as the list holds it while the row
// is computed, and an interruption check that can run anything.
// A test's own binding, in the controls' slot for as long as the test runs.
class BindingInstalled {
 public:
  // install returns the binding it replaces, which the destructor puts back. The binding has to be
  // declared before this object, so that it is still alive when the slot is restored.
  explicit BindingInstalled(ListBinding& binding) : previous_(list_binding.install(&binding)) {}
  ~BindingInstalled() { list_binding.install(previous_); }
  // A copy would restore the slot a second time, possibly while the test still needs its own
  // binding.
  BindingInstalled(const BindingInstalled&) = delete;
  BindingInstalled& operator=(const BindingInstalled&) = delete;

 private:
  ListBinding* previous_;
};

class FakeBinding final : public ListBinding {
 public:
  bool is_user_window(p::WindowHandle parent) override { return parent == user_window; }
  bool has_window_slot(p::WindowHandle parent) override { return parent == user_window && slot; }
  std::string line_text(p::WindowHandle, std::uint16_t) override {
    ++evaluations;
    const int line = proc::list_descriptor(proc::current_list()).current_line;
    return line % 1000 == 777 ? "match " + std::to_string(line) : "line " + std::to_string(line);
  }
  // The callback runs before the answer is given, so a check can repaint or destroy the window in
  // the middle of a search. With interrupt_at 0 the search is not interrupted; with 10 the tenth
  // check and later ones stop it.
  bool interrupted() override {
    ++checks;
    if (during_check) during_check();
    return interrupt_at > 0 && checks >= interrupt_at;
  }
  // With false the typed characters are left to the list's own search, which the bound-list tests
  // need.
  bool take_type_ahead(p::WindowHandle, std::uint16_t, const std::string&) override { return false; }

  p::WindowHandle user_window = 0;
  bool slot = true;
  int evaluations = 0;
  int checks = 0;
  int interrupt_at = 0;
  std::function<void()> during_check;
};

TEST_F(ListControlTest, ABoundListShowsItsProgramListAndPutsItsStateBack) {
  FakeBinding binding;
  binding.user_window = parent_;
  const BindingInstalled installed(binding);
  // The control takes over the list that is current when it is created and keeps that number, even
  // when the program later makes another list current.
  proc::set_current_list(3);
  ASSERT_TRUE(proc::reserve_list_lines(3, 10000));
  proc::list_descriptor(3).line_count = 10000;
  // 42 and, further down, list 5 are values the control has no reason to choose itself. Finding
  // them again after painting and searching shows that they were saved and put back.
  proc::list_descriptor(3).current_line = 42;
  const p::WindowHandle l = make_list(p::WS_VSCROLL);
  ASSERT_TRUE(list_data(l)->bound);
  EXPECT_EQ(list_data(l)->list_number, 3);
  EXPECT_EQ(count(l), 10000);
  EXPECT_GT(binding.evaluations, 0);  // painted through the calculation
  EXPECT_EQ(text(l, 0), "");          // bound lists store no text
  proc::set_current_list(5);
  p::set_focus(l);
  p::pump_until_idle();

  struct Case {
    const char* name;
    int interrupt_at;
    bool repaint_in_check;
    bool destroy_in_check;
    int found;  // -1 none
  };
  const Case cases[] = {
      {"found", 0, false, false, 776},
      {"a repaint during the search", 0, true, false, 776},
      {"interrupted before the match", 10, false, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_current(l, 0);
    // Empties the search left by the previous case; otherwise the "m" would be appended to it and
    // look for "mm".
    p::press_key(p::VK_BACK);
    p::pump_until_idle();
    // Reset after the pump, so that interrupt_at counts checks made during the search alone.
    binding.checks = 0;
    binding.interrupt_at = c.interrupt_at;
    // update_window paints at once, so the rows are computed while the search is itself between
    // two lines. Both use the same current line of the program list, and the search must still
    // find index 776.
    binding.during_check = c.repaint_in_check ? std::function<void()>([&] {
      p::invalidate_rect(l, nullptr, true);
      p::update_window(l);
    })
                                              : nullptr;
    p::type_text("m");
    p::pump_until_idle();
    EXPECT_EQ(current(l), c.found < 0 ? 0 : c.found);
    // The program list is as it was: its current line, and the current list.
    EXPECT_EQ(proc::list_descriptor(3).current_line, 42);
    EXPECT_EQ(proc::current_list(), 5);
    EXPECT_GT(binding.checks, 0);
  }
  // The window goes in the middle of the search: the search stops, nothing is touched.
  binding.interrupt_at = 0;
  binding.during_check = [&] { p::destroy_window(l); };
  p::press_key(p::VK_BACK);
  // No line starts with "x", so that search has nothing to find early. Its first interruption
  // check destroys the window, after which the control's data must not be touched, while the
  // program list still has to get its line and number back.
  p::type_text("+");
  p::type_text("x");
  p::pump_until_idle();
  EXPECT_FALSE(p::is_window(l));
  EXPECT_EQ(proc::list_descriptor(3).current_line, 42);
  EXPECT_EQ(proc::current_list(), 5);
}


// The column field of the list below: the variable #S1, so that no data file is needed.
void set_s1(const std::string& value) {
  // The text travels through the shared working value: the negated conversion code stores it in
  // the variable, the positive one in s1() loads it back. Both helpers therefore overwrite
  // whatever the working value held.
  calc::working_value().set_text(value);
  calc::field_value(-calc::kAsText, calc::kSpecialFile, calc::kFirstStringVariable);
}
std::string s1() {
  calc::field_value(calc::kAsText, calc::kSpecialFile, calc::kFirstStringVariable);
  return calc::working_value().full_text();
}

// The list field's calculation over a list whose one column is #S1: the column's value.
class ColumnBinding final : public ListBinding {
 public:
  bool is_user_window(p::WindowHandle parent) override { return parent == user_window; }
  bool has_window_slot(p::WindowHandle parent) override { return parent == user_window; }
  // Returns what #S1 holds at this moment, so the control has to load the wanted list line into
  // the column field before asking, and restore the field afterwards.
  std::string line_text(p::WindowHandle, std::uint16_t) override { return s1(); }
  bool interrupted() override {
    if (during_check) during_check();
    return false;
  }
  bool take_type_ahead(p::WindowHandle, std::uint16_t, const std::string&) override { return false; }
  p::WindowHandle user_window = 0;
  std::function<void()> during_check;
};

// Painting and the search each keep the column fields and the list's line 0 for themselves:
// a repaint in the middle of a search (its interruption check dispatches messages) must not
// leave a list line's values in the column fields, nor in the line where commands park them.
TEST_F(ListControlTest, ARepaintDuringASearchLeavesTheColumnFieldsAndLineZeroAsTheyWere) {
  calc::reset_calc_layer();
  ColumnBinding binding;
  binding.user_window = parent_;
  const BindingInstalled installed(binding);
  proc::ListDescriptor& d = proc::list_descriptor(2);
  d.column_count = 1;
  d.columns[0] = {calc::kSpecialFile, calc::kFirstStringVariable, calc::kCharacter, 0, 20, 0, 0};
  d.width = 20;
  constexpr int kLines = 500;
  // Room has to be reserved before lines are stored. store_list_line then copies the current value
  // of #S1 into line n, which is why the loop sets the variable first.
  ASSERT_TRUE(proc::reserve_list_lines(2, kLines));
  d.line_count = kLines;
  for (int n = 1; n <= kLines; ++n) {
    set_s1(n == 400 ? "Wanted" : "Line " + std::to_string(n));
    proc::store_list_line(2, n);
  }
  set_s1("Parked");
  proc::store_list_line(2, proc::kScratchListLine);
  proc::set_current_list(2);
  const p::WindowHandle l = make_list(p::WS_VSCROLL);
  ASSERT_TRUE(list_data(l)->bound);
  // Differs from the parked text and from the stored lines, so the final checks can tell which
  // value ended up in the field.
  set_s1("Typed by the user");
  int repaints = 0;
  binding.during_check = [&] {
    ++repaints;
    p::invalidate_rect(l, nullptr, true);
    p::update_window(l);
  };
  p::set_focus(l);
  p::type_text("w");
  p::pump_until_idle();
  EXPECT_EQ(current(l), 399);
  // Makes sure the repaint really happened several times within the search; without it the checks
  // below would prove little.
  EXPECT_GT(repaints, 5);
  EXPECT_EQ(s1(), "Typed by the user");
  proc::load_list_line(2, proc::kScratchListLine);
  EXPECT_EQ(s1(), "Parked");
  proc::load_list_line(2, 12);
  EXPECT_EQ(s1(), "Line 12");
  EXPECT_EQ(proc::current_list(), 2);
}

}  // namespace
}  // namespace z5::controls
