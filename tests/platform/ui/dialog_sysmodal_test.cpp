// A modal dialog holds its owner; a system-modal one (DS_SYSMODAL) holds every other top-level
// window of the program, and when it ends gives back exactly what it took.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/ui/dialog.h"
#include "tests/platform/ui/window_fixture.h"

namespace z5::platform {
namespace {

constexpr DialogItemTemplate kItems[] = {
    {"Button", "OK", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 10, 10, 44, 14},
    {"Button", "Cancel", IDCANCEL, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 60, 10, 44, 14},
};

DialogTemplate dialog_template(std::uint32_t extra) {
  DialogTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE | extra;
  t.x = 10;
  t.y = 10;
  t.cx = 120;
  t.cy = 40;
  t.caption = "Hold";
  t.items = kItems;
  return t;
}

class DialogSysModalTest : public testing::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    reset_dialog_state();
  }
  void TearDown() override {
    reset_dialog_state();
    WindowFixture::TearDown();
  }
};

TEST_F(DialogSysModalTest, ItHoldsEveryOtherTopLevelWindowAndGivesBackWhatItTook) {
  struct Case {
    const char* name;
    std::uint32_t style;
    bool other_held;  // a top-level window that is not the owner
  };
  for (const Case c : {Case{"modal", 0, false}, Case{"system modal", DS_SYSMODAL, true}}) {
    SCOPED_TRACE(c.name);
    const WindowHandle owner = top(WS_OVERLAPPEDWINDOW | WS_VISIBLE, {100, 80, 500, 380}, "Owner");
    const WindowHandle other = top(WS_OVERLAPPEDWINDOW | WS_VISIBLE, {520, 80, 800, 380}, "Other");
    const WindowHandle hidden = top(WS_OVERLAPPED, {0, 0, 50, 50}, "Hidden");
    const WindowHandle off = top(WS_OVERLAPPEDWINDOW | WS_VISIBLE, {0, 400, 200, 500}, "Off");
    enable_window(off, false);  // the program's own doing: it stays disabled
    pump_until_idle();
    WindowHandle helper = 0;  // a window the dialog makes for itself
    struct Seen {
      bool owner = true, other = true, hidden = true, dialog = false, helper = false;
    } seen;
    const DialogProc proc = [&](WindowHandle h, std::uint16_t m, WParam w, LParam) -> LResult {
      if (m == WM_INITDIALOG) {
        helper = create_window("Logger", "Helper", WS_POPUP | WS_VISIBLE, 0, 0, 40, 40, h, 0);
        return 1;
      }
      if (m == WM_COMMAND && (w == IDOK || w == IDCANCEL)) {
        end_dialog(h, static_cast<int>(w));
        return 1;
      }
      return 0;
    };
    schedule_input(10, [&] {
      const WindowHandle dlg = get_active_window();
      seen = {is_window_enabled(owner), is_window_enabled(other), is_window_enabled(hidden),
              is_window_enabled(dlg), is_window_enabled(helper)};
      press_key(VK_ESCAPE);
    });
    EXPECT_EQ(dialog_box(dialog_template(c.style), owner, proc), IDCANCEL);
    EXPECT_FALSE(seen.owner);
    EXPECT_EQ(seen.other, !c.other_held);
    EXPECT_EQ(seen.hidden, !c.other_held);
    EXPECT_TRUE(seen.dialog);
    EXPECT_TRUE(seen.helper);
    // Given back: all it disabled, and only that.
    EXPECT_TRUE(is_window_enabled(owner));
    EXPECT_TRUE(is_window_enabled(other));
    EXPECT_TRUE(is_window_enabled(hidden));
    EXPECT_FALSE(is_window_enabled(off));
    EXPECT_EQ(get_active_window(), owner);
    for (WindowHandle w : {owner, other, hidden, off}) destroy_window(w);
    if (is_window(helper)) destroy_window(helper);
  }
}

TEST_F(DialogSysModalTest, WindowsGoneWhileItRunsAreLeftAlone) {
  // One held window is destroyed by the dialog; ending it must not touch the dead handle nor
  // fail to give back the others.
  const WindowHandle owner = top(WS_OVERLAPPEDWINDOW | WS_VISIBLE, {100, 80, 500, 380}, "Owner");
  WindowHandle doomed = top(WS_OVERLAPPEDWINDOW | WS_VISIBLE, {520, 80, 800, 380}, "Doomed");
  const WindowHandle other = top(WS_OVERLAPPEDWINDOW | WS_VISIBLE, {0, 400, 200, 500}, "Other");
  pump_until_idle();
  const DialogProc proc = [&](WindowHandle h, std::uint16_t m, WParam w, LParam) -> LResult {
    if (m == WM_COMMAND && w == IDCANCEL) {
      destroy_window(doomed);
      end_dialog(h, IDCANCEL);
      return 1;
    }
    return m == WM_INITDIALOG ? 1 : 0;
  };
  schedule_input(10, [] { press_key(VK_ESCAPE); });
  EXPECT_EQ(dialog_box(dialog_template(DS_SYSMODAL), owner, proc), IDCANCEL);
  EXPECT_FALSE(is_window(doomed));
  EXPECT_TRUE(is_window_enabled(owner));
  EXPECT_TRUE(is_window_enabled(other));
}

}  // namespace
}  // namespace z5::platform
