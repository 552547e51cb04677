/*
 * Checks message boxes without a screen: a request goes to show_message_box, which takes its
 * answer from a queue, from an installed presenter or, failing both, from the default button.
 * Requests are kept in a log, which is how the tests see what message_box built from a Windows
 * style. The queue, log, presenter and beep counter outlive a single test, so they are reset
 * between tests.
 */
#include "platform/ui/msgbox.h"

#include <gtest/gtest.h>

#include "platform/os/sound.h"

namespace z5::platform {
namespace {

// Clears the shared state after each test and supplies a three-button request whose default and
// escape buttons differ, so the id returned tells which path gave the answer.
class MsgBoxTest : public ::testing::Test {
 protected:
  void TearDown() override {
    reset_msgbox_state();
    reset_sound_state();
  }
  static MessageBoxRequest yes_no_cancel() {
    MessageBoxRequest r;
    r.text = "Save?";
    r.buttons = {{"Yes", 10}, {"No", 11}, {"Cancel", 12}};
    // An index into the buttons, so 1 means "No" with id 11, whereas escape_id holds an id.
    r.default_button = 1;
    r.escape_id = 12;
    return r;
  }
};

TEST_F(MsgBoxTest, HeadlessAnswersInQueueOrder) {
  struct Case {
    std::vector<MessageBoxAnswer> queued;
    int expected;
    std::size_t left;
  };
  using A = MessageBoxAnswer;
  const Case cases[] = {
      {{}, 11, 0},                                  // nothing queued: the default button
      {{A::press_enter()}, 11, 0},
      {{A::press(10)}, 10, 0},
      {{A::press_escape()}, 12, 0},
      {{A::press(99), A::press(12)}, 12, 0},        // an id the box lacks does nothing
      {{A::press(10), A::press(12)}, 10, 1},        // one answer per box
  };
  for (const auto& c : cases) {
    reset_msgbox_state();
    // An answer that fits no button is still used up: with 99 and 12 queued the box skips 99,
    // returns 12 and leaves nothing.
    for (auto a : c.queued) queue_message_box_answer(a);
    EXPECT_EQ(show_message_box(yes_no_cancel()), c.expected);
    EXPECT_EQ(queued_message_box_answers(), c.left);
  }
}

TEST_F(MsgBoxTest, EscapeWithoutAnEscapeButtonIsIgnored) {
  MessageBoxRequest r = yes_no_cancel();
  r.escape_id.reset();
  queue_message_box_answer(MessageBoxAnswer::press_escape());
  // The ignored escape is consumed and the queue is then empty, so the default button answers.
  EXPECT_EQ(show_message_box(r), 11);
  queue_message_box_answer(MessageBoxAnswer::press_escape());
  queue_message_box_answer(MessageBoxAnswer::press(10));
  // Here another answer follows the escape, and it is used instead of the default.
  EXPECT_EQ(show_message_box(r), 10);
}

TEST_F(MsgBoxTest, EveryRequestIsRecordedUntilCleared) {
  MessageBoxRequest r = yes_no_cancel();
  r.layout = 1;
  r.position = 2;
  show_message_box(r);
  // The log must hold its own copy: changing the request now may not alter the first entry.
  r.text = "second";
  show_message_box(r);
  ASSERT_EQ(message_box_log().size(), 2u);
  EXPECT_EQ(message_box_log()[0].text, "Save?");
  EXPECT_EQ(message_box_log()[0].layout, 1);
  EXPECT_EQ(message_box_log()[0].position, 2);
  EXPECT_EQ(message_box_log()[1].text, "second");
  clear_message_box_log();
  EXPECT_TRUE(message_box_log().empty());
}

TEST_F(MsgBoxTest, WindowsStylesBuildTheBox) {
  struct Case {
    unsigned style;
    std::vector<int> ids;
    std::size_t default_button;
    // Empty where the style offers no button for Escape, as with yes/no and abort/retry/ignore.
    std::optional<int> escape;
    MessageIcon icon;
    bool system_modal;
  };
  const Case cases[] = {
      {MB_OK, {IDOK}, 0, IDOK, MessageIcon::none, false},
      {MB_OKCANCEL | MB_ICONQUESTION, {IDOK, IDCANCEL}, 0, IDCANCEL, MessageIcon::question, false},
      {MB_YESNO | MB_DEFBUTTON2 | MB_ICONEXCLAMATION, {IDYES, IDNO}, 1, std::nullopt, MessageIcon::exclamation, false},
      {MB_YESNOCANCEL | MB_DEFBUTTON3 | MB_ICONSTOP, {IDYES, IDNO, IDCANCEL}, 2, IDCANCEL, MessageIcon::stop, false},
      {MB_ABORTRETRYIGNORE | MB_SYSTEMMODAL, {IDABORT, IDRETRY, IDIGNORE}, 0, std::nullopt, MessageIcon::none, true},
      {MB_RETRYCANCEL | MB_ICONINFORMATION, {IDRETRY, IDCANCEL}, 0, IDCANCEL, MessageIcon::information, false},
      {MB_OK | MB_DEFBUTTON3, {IDOK}, 0, IDOK, MessageIcon::none, false},  // no third button: the first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "style 0x" << std::hex << c.style);
    // Keeps the log at one entry per case, so index 0 is the box just shown.
    reset_msgbox_state();
    int answer = message_box("text", "caption", c.style);
    ASSERT_EQ(message_box_log().size(), 1u);
    const MessageBoxRequest& r = message_box_log()[0];
    std::vector<int> ids;
    for (const auto& b : r.buttons) ids.push_back(b.id);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(r.default_button, c.default_button);
    // Nothing is queued, so the default answers: MB_YESNO with MB_DEFBUTTON2 has index 1 and
    // returns IDNO.
    EXPECT_EQ(answer, c.ids[c.default_button]);
    EXPECT_EQ(r.escape_id, c.escape);
    EXPECT_EQ(r.icon, c.icon);
    EXPECT_EQ(r.system_modal, c.system_modal);
    EXPECT_EQ(r.caption, "caption");
  }
}

TEST_F(MsgBoxTest, PresenterAnswersAndRequestsAreStillRecorded) {
  int seen = 0;
  set_message_box_presenter([&](const MessageBoxRequest& r) {
    ++seen;
    // Picks the last button, 12, which cannot be mistaken for the default, 11.
    return r.buttons.back().id;
  });
  EXPECT_EQ(show_message_box(yes_no_cancel()), 12);
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(message_box_log().size(), 1u);
  // Removing the presenter brings the default answer back, and it also drops a callback that
  // refers to the local counter.
  set_message_box_presenter(nullptr);
  EXPECT_EQ(show_message_box(yes_no_cancel()), 11);
}

TEST_F(MsgBoxTest, BeepsAreCounted) {
  EXPECT_EQ(beep_count(), 0);
  beep();
  beep();
  EXPECT_EQ(beep_count(), 2);
  reset_sound_state();
  EXPECT_EQ(beep_count(), 0);
}

}  // namespace
}  // namespace z5::platform
