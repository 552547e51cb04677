// The support layer's dialog helpers in the running program, on real controls of the window
// system: the default button moves from button to button, a prompt takes its text and its
// size and pushes its control along, and a left-button release is seen (and taken) as the
// mouse gives it.
#include <gtest/gtest.h>

#include <string>

#include "core/support/messages.h"
#include "core/support/texts.h"
#include "platform/ui/controls.h"
#include "platform/ui/input.h"
#include "tests/shell/app/startup_fixture.h"

namespace z5::shell::test {
namespace {

constexpr const char* kApplication =
    "menu STARTUP \"Start\"\n"
    "  title \"&Start\"\n"
    "    Calculate #1 := 1\n";

bool highlighted(pf::WindowHandle button) {
  return (pf::send_message(button, pf::BM_GETSTATE, 0, 0) & 0x0004) != 0;
}

pf::Rect placement(pf::WindowHandle w) {
  const pf::Rect r = pf::get_window_rect(w);
  const pf::Point corner = pf::screen_to_client(pf::get_parent(w), {r.left, r.top});
  return {corner.x, corner.y, corner.x + r.width(), corner.y + r.height()};
}

class DialogHelpersTest : public StartupTest {
 protected:
  // A window of the program's with children as a dialog has them.
  pf::WindowHandle dialog() {
    const pf::WindowHandle d = pf::create_window("Static", "", pf::WS_CHILD | pf::WS_VISIBLE, 10, 10, 400, 200,
                                                 main_window(), 7000);
    EXPECT_NE(d, 0);
    return d;
  }
  static pf::WindowHandle child(pf::WindowHandle parent, const char* cls, const char* text, int x, int width, int id) {
    const pf::WindowHandle w =
        pf::create_window(cls, text, pf::WS_CHILD | pf::WS_VISIBLE, x, 20, width, 20, parent, static_cast<std::uint16_t>(id));
    EXPECT_NE(w, 0);
    return w;
  }
};

TEST_F(DialogHelpersTest, TheDefaultButtonMovesAndIsClearedWithoutADialog) {
  run_steps({[&] {
              const pf::WindowHandle d = dialog();
              const pf::WindowHandle ok = child(d, "Button", "OK", 10, 60, 254);
              const pf::WindowHandle cancel = child(d, "Button", "Cancel", 80, 60, 255);
              support::set_default_button(d, 254);
              EXPECT_TRUE(highlighted(ok));
              EXPECT_FALSE(highlighted(cancel));
              support::set_default_button(d, 255);
              EXPECT_FALSE(highlighted(ok)) << "the previous default button was not told";
              EXPECT_TRUE(highlighted(cancel));
              // Control 0, or no dialog, only clears.
              support::set_default_button(d, 0);
              EXPECT_FALSE(highlighted(cancel));
              support::set_default_button(d, 254);
              support::set_default_button(0, 255);
              EXPECT_FALSE(highlighted(ok));
              EXPECT_FALSE(highlighted(cancel));
              // A default button that went with its window is forgotten, not written to.
              support::set_default_button(d, 255);
              pf::destroy_window(cancel);
              support::set_default_button(d, 254);
              EXPECT_TRUE(highlighted(ok));
              // An identifier that names no control sets none.
              support::set_default_button(d, 77);
              EXPECT_FALSE(highlighted(ok));
            }},
            kApplication);
}

TEST_F(DialogHelpersTest, APromptTakesItsTextAndSizeAndPushesItsControlAlong) {
  run_steps({[&] {
              const pf::WindowHandle d = dialog();
              const pf::WindowHandle prompt = child(d, "Static", "", 10, 30, 901);
              const pf::WindowHandle field = child(d, "Button", "", 50, 90, 1);
              const int field_width = placement(field).width();
              support::string_to_text_buffer("Name of the customer");
              support::fit_prompt_to_text(d, 1);
              EXPECT_EQ(pf::get_window_text(prompt), "Name of the customer");
              const pf::Rect p = placement(prompt);
              const pf::Rect f = placement(field);
              // Sized to its text: 20 characters of the prompt's font and 2 pixels.
              const int cw = (p.width() - 2) / 20;
              EXPECT_GT(cw, 0);
              EXPECT_EQ(p.width(), 20 * cw + 2);
              EXPECT_EQ(p.left, 10);
              EXPECT_EQ(f.left, p.right + cw / 2);
              EXPECT_EQ(f.width(), field_width);
              EXPECT_EQ(f.top, 20);
              // A negative identifier reads the prompt into the buffer and fits it the same way.
              pf::set_window_text(prompt, "Town");
              support::string_to_text_buffer("something else");
              support::fit_prompt_to_text(d, -1);
              EXPECT_EQ(support::resource_text_buffer(), "Town");
              EXPECT_EQ(placement(prompt).width(), 4 * cw + 2);
              EXPECT_EQ(placement(field).left, placement(prompt).right + cw / 2);
            }},
            kApplication);
}

TEST_F(DialogHelpersTest, ALeftButtonReleaseIsSeenAndTaken) {
  pf::Point p{};
  bool while_up = false, while_down = true, release_waiting = false, release_left = true;
  run_steps({[&] {
               while_up = support::left_button_released();
               p = center(pf::get_client_rect(main_window()));
               p = pf::client_to_screen(main_window(), p);
               pf::queue_mouse_button(pf::MouseButton::left, true, p);
             },
             [&] {
               // The press has been taken by the loop: the button is down, nothing waits.
               while_down = support::left_button_released();
               pf::queue_mouse_button(pf::MouseButton::left, false, p);
               pf::Message msg;
               // The release waits in the queue; the helper takes it out.
               release_waiting = pf::peek_message(msg, 0, pf::WM_LBUTTONUP, pf::WM_LBUTTONUP, 0);
               const bool released = support::left_button_released();
               EXPECT_TRUE(released);
               release_left = pf::peek_message(msg, 0, pf::WM_LBUTTONUP, pf::WM_LBUTTONUP, 0) ||
                              pf::peek_message(msg, 0, pf::WM_NCLBUTTONUP, pf::WM_NCLBUTTONUP, 0);
             }},
            kApplication);
  EXPECT_TRUE(while_up);
  EXPECT_FALSE(while_down);
  EXPECT_TRUE(release_waiting);
  EXPECT_FALSE(release_left) << "the release was left in the queue";
}

}  // namespace
}  // namespace z5::shell::test
