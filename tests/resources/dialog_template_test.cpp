// DIALOG sections: what zrc makes of them, and the faults it refuses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "fixture_table.h"
#include "platform/os/clock.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/window.h"
#include "resources/resources.h"
#include "resources/table.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace z5::platform;
namespace fixture = z5::resources::fixture;

// Checks DIALOG sections from both ends: the templates compiled from a fixture file, and the
// messages zrc gives when it refuses a faulty source. The first tests read the generated table,
// compare it field by field and build a real dialog from one entry. The last one writes each
// faulty source to a temporary folder, runs zrc through the shell and searches its captured output
// for the place and the message. Window, dialog and clock state is global, so the test that
// creates a dialog resets it.
const DialogTemplate& fixture_dialog(std::uint16_t id) {
  const auto* e = z5::resources::find_entry(fixture::dialogs, id);
  EXPECT_NE(e, nullptr);
  // Static, so that the reference returned for a missing number stays valid after the call.
  static const DialogTemplate none{};
  return e ? e->dialog : none;
}

constexpr std::uint32_t kChild = WS_CHILD | WS_VISIBLE;

TEST(DialogTemplates, CompiledWithTheirControlsAndDefaults) {
  static_assert(z5::resources::strictly_ascending(fixture::dialogs));
  ASSERT_EQ(fixture::dialogs.size(), 2u);
  const DialogTemplate& d = fixture_dialog(5);
  EXPECT_EQ(d.style, WS_POPUP | WS_CAPTION | 0x80u /* DS_MODALFRAME */ | 0x40u /* DS_SETFONT */);
  EXPECT_EQ(d.x, 15);
  EXPECT_EQ(d.y, 85);
  EXPECT_EQ(d.cx, 300);
  EXPECT_EQ(d.cy, 50);
  EXPECT_EQ(d.caption, "Working\x85");  // Windows-1252
  EXPECT_EQ(d.font_points, 8);
  EXPECT_EQ(d.font_face, "Helv");
  EXPECT_TRUE(d.class_name.empty());
  struct Item {
    std::string_view cls, text;
    std::uint16_t id;
    std::uint32_t style;
    int x, y, cx, cy;
  };
  // Child and visible are expected even on plain statements. The list box is the exception: it is
  // not visible, so its style is spelt out from WS_CHILD instead of kChild.
  const Item expected[] = {
      {"Static", "&Name:", 900, kChild | SS_LEFT | WS_GROUP, 4, 4, 60, 8},
      {"Edit", "", 901, kChild | WS_BORDER | WS_TABSTOP | 0x80 /* ES_AUTOHSCROLL */, 70, 2, 100, 12},
      {"Button", "OK", 1, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 200, 4, 40, 14},
      {"Button", "Cancel", 2, kChild | BS_PUSHBUTTON | WS_GROUP, 200, 20, 40, 14},
      {"Button", "&One", 10, kChild | BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 4, 20, 50, 10},
      {"ButtQ7", "custom", 11, kChild | 0x8 | WS_TABSTOP, 4, 32, 50, 10},
      {"ListBox", "", 12, WS_CHILD | 0x1 /* LBS_NOTIFY */ | WS_BORDER | 0x8 /* LBS_MULTIPLESEL */, 120, 20, 60, 24},
      {"Static", "#32515", 13, kChild | SS_ICON, 260, 4, 0, 0},
  };
  // Must stop the test on a mismatch, because the loop indexes both lists by the same i.
  ASSERT_EQ(d.items.size(), std::size(expected));
  for (std::size_t i = 0; i < d.items.size(); ++i) {
    SCOPED_TRACE(i);
    const DialogItemTemplate& it = d.items[i];
    EXPECT_EQ(it.class_name, expected[i].cls);
    EXPECT_EQ(it.text, expected[i].text);
    EXPECT_EQ(it.id, expected[i].id);
    EXPECT_EQ(it.style, expected[i].style);
    // Position and size are compared as one rectangle of edges: the edit field at 70, 2 with size
    // 100 x 12 becomes 70, 2, 170, 14.
    EXPECT_EQ((Rect{it.x, it.y, it.x + it.cx, it.y + it.cy}),
              (Rect{expected[i].x, expected[i].y, expected[i].x + expected[i].cx, expected[i].y + expected[i].cy}));
  }
  const DialogTemplate& empty = fixture_dialog(6);
  EXPECT_EQ(empty.style, WS_POPUP | WS_BORDER | WS_SYSMENU | WS_CAPTION);  // the default, and a caption
  EXPECT_EQ(empty.y, -10);
  EXPECT_TRUE(empty.items.empty());
}

TEST(DialogTemplates, ACompiledTemplateBuildsADialog) {
  // Clears whatever earlier tests left in the global window and dialog state before the driver
  // starts.
  reset_window_state();
  reset_dialog_state();
  start_test_driver();
  const WindowHandle h = create_dialog(fixture_dialog(6), 0, {});
  ASSERT_NE(h, 0);
  EXPECT_EQ(get_window_text(h), "Empty");
  // A horizontal unit is a quarter of the cell width and a vertical one an eighth of its height:
  // 220 * 8 / 4 = 440 and 30 * 16 / 8 = 60.
  EXPECT_EQ(get_client_rect(h), (Rect{0, 0, 440, 60}));  // 220 × 30 units of an 8 × 16 cell
  stop_test_driver();
  reset_dialog_state();
  reset_window_state();
  reset_clock_state();
}

TEST(DialogTemplates, ProgramTableLooksUpByNumber) {
  EXPECT_EQ(z5::resources::dialog(65535), nullptr);
}

// Reads in binary mode, so the bytes arrive as zrc wrote them.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DialogTemplates, FaultyDialogsStopTheBuild) {
  struct Case {
    const char* what;
    std::string source;
    std::string location, message;
  };
  const std::string ok_head = "DIALOG 1 0 0 100 50\nBEGIN\n";
  const Case cases[] = {
      {"unknown style", "DIALOG 1 0 0 100 50\nSTYLE WS_POPUP WS_BOGUS\nBEGIN\nEND\n", "bad.rc:2:", "unknown style 'WS_BOGUS'"},
      {"unknown control", ok_head + "BUTTON \"x\" 1 0 0 10 10\nEND\n", "bad.rc:3:", "unknown control statement 'BUTTON'"},
      {"no BEGIN", "DIALOG 1 0 0 100 50\nPUSHBUTTON \"x\" 1 0 0 10 10\nEND\n", "bad.rc:2:", "expected STYLE"},
      {"no END", ok_head + "PUSHBUTTON \"x\" 1 0 0 10 10\n", "bad.rc:1:", "DIALOG has no END"},
      {"duplicate", "DIALOG 1 0 0 1 1\nBEGIN\nEND\n" + ok_head + "END\n", "bad.rc:4:", "duplicate DIALOG 1"},
      {"negative width", ok_head + "LTEXT \"x\" 1 0 0 -4 10\nEND\n", "bad.rc:3:", "out of range"},
      {"missing coordinates", ok_head + "LTEXT \"x\" 1 0 0\nEND\n", "bad.rc:3:", "expected x y width height"},
      {"text missing", ok_head + "PUSHBUTTON 1 0 0 10 10\nEND\n", "bad.rc:3:", "needs its text"},
      {"CONTROL without class", ok_head + "CONTROL \"x\" 5 0 0 10 10\nEND\n", "bad.rc:3:", "class name"},
      {"header short", "DIALOG 1 0 0\nBEGIN\nEND\n", "bad.rc:1:", "expected DIALOG NUMBER x y width height"},
      {"NOT alone", ok_head + "LTEXT \"x\" 1 0 0 4 4 NOT\nEND\n", "bad.rc:3:", "NOT needs a style"},
  };
  z5::testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The temporary stream is closed at the end of this statement, so the source is completely on
    // disk before zrc starts.
    std::ofstream(dir.file("bad.rc"), std::ios::binary) << c.source;
    // The quotes keep each path one shell word, and 2>&1 after the redirection puts both output
    // streams into m.txt.
    const std::string cmd = std::string("'") + ZRC_PATH + "' -o '" + dir.file("t.h") + "' '" + dir.file("bad.rc") +
                            "' >'" + dir.file("m.txt") + "' 2>&1";
    const int raw = std::system(cmd.c_str());
    // Anything but a normal exit becomes -1, so a crash cannot pass for the refusal status 1.
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
    const std::string messages = read_all(dir.file("m.txt"));
    // The location is put behind the folder's path, because zrc names the source by the path it
    // was given.
    EXPECT_NE(messages.find(dir.file(c.location)), std::string::npos) << messages;
    EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
  }
}

}  // namespace
