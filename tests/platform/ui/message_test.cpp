/*
 * Drives the window system's message queue and checks what comes out, in which order and at what
 * clock time. A test installs `handler` as the window procedure, returning nullopt for messages it
 * leaves alone, and reads `log` for what reached the windows. Posts, input, damage and timers are
 * taken out by peek_message or get_message and handed on by dispatch_message, while send_message
 * calls the procedure directly. Setup usually drains the queue with pump_until_idle first, since
 * leftovers from window creation would upset the counts. Time is virtual except in the last test,
 * so waits end at once and a wait that nothing can end throws QueueStopped.
 */
#include <poll.h>
#include <unistd.h>

#include "tests/platform/ui/window_fixture.h"

namespace z5::platform {
namespace {

using testing::WindowFixture;

class MessageTest : public WindowFixture {};

// Everything queued at once comes out as posted, input, paint, timer; a send never waits.
TEST_F(MessageTest, QueueOrderIsPostedThenInputThenPaintThenTimer) {
  WindowHandle w = top();
  ASSERT_NE(w, 0);
  // Keys go to the focus window, so the focus has to be set before press_key.
  set_focus(w);
  pump_until_idle();
  log.clear();

  // The sources are filled in the reverse of the expected order (timer, paint, key, posts), so
  // arrival order alone cannot produce the result.
  set_timer(w, 7, 10);
  advance_virtual_clock(20);  // the timer is due
  invalidate_rect(w, nullptr, false);
  press_key('A');
  post_message(w, WM_USER + 1, 0, 0);
  post_message(w, WM_USER + 2, 0, 0);
  EXPECT_EQ(send_message(w, WM_USER + 9, 0, 0), 0);  // handled at once, before anything queued
  // Just the sent message has reached the window here; the queued ones are still waiting.
  ASSERT_EQ(messages(w), std::vector<std::uint16_t>{WM_USER + 9});
  log.clear();

  std::vector<std::uint16_t> taken;
  Message m;
  // Dispatching is part of the check: the default procedure validates the window, and without that
  // WM_PAINT would keep coming back and the timer would never be reached.
  while (peek_message(m, 0, 0, 0, PM_REMOVE)) {
    taken.push_back(m.message);
    dispatch_message(m);
    if (m.message == WM_TIMER) break;
  }
  // One press_key accounts for both the key-down and the key-up.
  EXPECT_EQ(taken, (std::vector<std::uint16_t>{WM_USER + 1, WM_USER + 2, WM_KEYDOWN, WM_KEYUP, WM_PAINT, WM_TIMER}));
}

TEST_F(MessageTest, SendsAreReentrantAndNest) {
  WindowHandle a = top();
  WindowHandle b = top();
  std::vector<std::string> trace;
  handler = [&](WindowHandle h, std::uint16_t m, WParam wp, LParam) -> std::optional<LResult> {
    if (m != WM_USER) return std::nullopt;
    // Records the window, the depth and an "s" while a send is in progress, so "b1s" is window b
    // at depth 1 inside a send.
    trace.push_back((h == a ? "a" : "b") + std::to_string(wp) + (in_send_message() ? "s" : ""));
    if (wp < 3) {
      LResult r = send_message(h == a ? b : a, WM_USER, static_cast<WParam>(wp + 1), 0);
      return r + 10;
    }
    return 1;
  };
  // The innermost call, with wparam 3, returns 1 and the three callers above it add 10 each: 1,
  // 11, 21, 31.
  EXPECT_EQ(send_message(a, WM_USER, 0, 0), 31);
  EXPECT_EQ(trace, (std::vector<std::string>{"a0s", "b1s", "a2s", "b3s"}));
  // The mark must be gone once the outermost send has returned, not just after an inner one.
  EXPECT_FALSE(in_send_message());
}

TEST_F(MessageTest, WindowDestroyedInsideItsOwnHandler) {
  WindowHandle w = top();
  WindowHandle c = child(w, 5, {0, 0, 50, 50});
  post_message(w, WM_USER + 5, 0, 0);  // still queued when the window goes
  handler = [&](WindowHandle h, std::uint16_t m, WParam, LParam) -> std::optional<LResult> {
    if (m == WM_USER && h == w) {
      // Destruction completes before the call returns, so both the window and its child are
      // already invalid while the handler is still running for that window.
      EXPECT_TRUE(destroy_window(h));
      EXPECT_FALSE(is_window(h));
      EXPECT_FALSE(is_window(c));
      // Calls on the dead handle fail quietly.
      EXPECT_EQ(send_message(h, WM_USER + 1, 0, 0), 0);
      EXPECT_FALSE(set_window_text(h, "x"));
      return 42;
    }
    return std::nullopt;
  };
  // The handler's own result still reaches the sender, although its window died before the return.
  EXPECT_EQ(send_message(w, WM_USER, 0, 0), 42);
  // WM_DESTROY parent first, WM_NCDESTROY children first.
  std::vector<std::pair<WindowHandle, std::uint16_t>> seq;
  for (auto& e : log)
    if (e.message == WM_DESTROY || e.message == WM_NCDESTROY) seq.emplace_back(e.hwnd, e.message);
  EXPECT_EQ(seq, (std::vector<std::pair<WindowHandle, std::uint16_t>>{
                     {w, WM_DESTROY}, {c, WM_DESTROY}, {c, WM_NCDESTROY}, {w, WM_NCDESTROY}}));
  // Destroying the window also dropped the message posted to it, so the pump has nothing to
  // dispatch.
  EXPECT_EQ(posted_message_count(), 0u);
  EXPECT_EQ(pump_until_idle(), 0);
}

TEST_F(MessageTest, CloseFromInsideHandlerWhileAnotherWalksTheTree) {
  WindowHandle w = top();
  std::vector<WindowHandle> kids;
  // Created in order from 0 to 4, so kids[4] is in front and the walk meets it first.
  for (int i = 0; i < 5; ++i) kids.push_back(child(w, static_cast<std::uint16_t>(i + 1), {i * 10, 0, i * 10 + 10, 10}));
  std::vector<WindowHandle> visited;
  enum_child_windows(w, [&](WindowHandle h) {
    visited.push_back(h);
    if (h == kids[4]) {  // front-most: kills the one after it and one already seen
      // WM_CLOSE with no handler installed destroys the window. kids[3] is next in line, so a walk
      // that trusted a list taken at the start would visit a dead handle.
      send_message(kids[3], WM_CLOSE, 0, 0);
      destroy_window(h);
    }
    return true;
  });
  // Front first (the last created is in front); the closed one is skipped.
  EXPECT_EQ(visited, (std::vector<WindowHandle>{kids[4], kids[2], kids[1], kids[0]}));
  EXPECT_FALSE(is_window(kids[3]));
  EXPECT_FALSE(is_window(kids[4]));
  // With 4 and 3 gone, kids[2] has moved up to the front.
  EXPECT_EQ(get_top_window(w), kids[2]);
}

TEST_F(MessageTest, PeekFiltersByWindowAndRangeAndLeavesTheRest) {
  WindowHandle a = top();
  WindowHandle b = top();
  pump_until_idle();
  post_message(a, WM_USER + 1, 1, 0);
  post_message(b, WM_USER + 2, 2, 0);
  post_message(a, WM_COMMAND, 3, 0);
  post_message(0, WM_USER + 3, 4, 0);
  Message m;
  struct Case {
    WindowHandle hwnd;
    // An inclusive range of message numbers; 0 to 0 means no filter on the number.
    std::uint16_t first, last;
    bool found;
    WParam wparam;
  };
  const Case cases[] = {
      {b, 0, 0, true, 2},                       // by window
      {a, WM_COMMAND, WM_COMMAND, true, 3},     // by window and number
      {0, WM_USER + 2, WM_USER + 3, true, 2},   // first in the range, any window
      {b, WM_COMMAND, WM_COMMAND, false, 0},    // nothing matches
      {0, 0, 0, true, 1},                       // everything: the oldest
  };
  for (const auto& c : cases) {
    // Nothing is removed, so the cases do not depend on one another and all of them see the same
    // four messages.
    bool found = peek_message(m, c.hwnd, c.first, c.last, PM_NOREMOVE);
    EXPECT_EQ(found, c.found) << c.hwnd << " " << c.first;
    if (found) {
      EXPECT_EQ(m.wparam, c.wparam);
    }
  }
  EXPECT_EQ(posted_message_count(), 4u);  // PM_NOREMOVE took nothing
  // Four messages shrink to two by the count below: the thread message goes here and the
  // WM_COMMAND for a goes next, leaving wparam 1 and 2.
  ASSERT_TRUE(peek_message(m, 0, WM_USER + 3, WM_USER + 3, PM_REMOVE));
  EXPECT_EQ(m.hwnd, 0);  // a message for the thread
  // With no window there is no procedure to call, and the result is 0.
  EXPECT_EQ(dispatch_message(m), 0);
  ASSERT_TRUE(peek_message(m, a, WM_COMMAND, WM_COMMAND, PM_REMOVE | PM_NOYIELD));
  EXPECT_EQ(posted_message_count(), 2u);
  // The removals from the middle have not disturbed the order: the oldest message is still first.
  ASSERT_TRUE(peek_message(m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wparam, 1);
}

TEST_F(MessageTest, InputFilterTakesTheMatchingEventAndKeepsOthersInOrder) {
  WindowHandle w = top();
  set_focus(w);
  pump_until_idle();
  press_key('X');
  // A click queues a move, a button-down and a button-up, which makes five events with the two
  // from the key.
  click(w, {10, 10});
  Message m;
  // The mouse is taken out from behind the keys: the button-up only.
  ASSERT_TRUE(peek_message(m, 0, WM_LBUTTONUP, WM_LBUTTONUP, PM_REMOVE));
  EXPECT_EQ(m.hwnd, w);
  EXPECT_EQ(lparam_to_point(m.lparam), (Point{10, 10}));
  std::vector<std::uint16_t> rest;
  while (peek_message(m, 0, 0, 0, PM_REMOVE)) rest.push_back(m.message);
  EXPECT_EQ(rest, (std::vector<std::uint16_t>{WM_KEYDOWN, WM_KEYUP, WM_MOUSEMOVE, WM_LBUTTONDOWN}));
}

TEST_F(MessageTest, PaintStaysUntilValidatedAndQuitComesAfterPosted) {
  WindowHandle w = top();
  pump_until_idle();
  invalidate_rect(w, nullptr, true);
  Message m;
  ASSERT_TRUE(peek_message(m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_PAINT);
  ASSERT_TRUE(peek_message(m, 0, 0, 0, PM_REMOVE));  // not validated: still there
  EXPECT_EQ(m.message, WM_PAINT);
  dispatch_message(m);  // the default procedure validates
  // The dispatch above cleared the damage, so the queue has nothing left to offer.
  EXPECT_FALSE(peek_message(m, 0, 0, 0, PM_NOREMOVE));

  // Quit is requested before the post, yet it is reported after it: it waits until the posted
  // messages are gone.
  post_quit_message(3);
  post_message(w, WM_USER, 0, 0);
  ASSERT_TRUE(get_message(m));
  EXPECT_EQ(m.message, WM_USER);
  // False marks the end of the loop, but the message is still filled in, with the exit code in
  // wparam.
  EXPECT_FALSE(get_message(m));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wparam, 3);
}

TEST_F(MessageTest, GetMessageAdvancesTheVirtualClockToTimersAndStopsWhenNothingCanCome) {
  WindowHandle w = top();
  pump_until_idle();
  const std::uint64_t t0 = monotonic_ms();
  set_timer(w, 1, 250);
  Message m;
  ASSERT_TRUE(get_message(m));
  EXPECT_EQ(m.message, WM_TIMER);
  // No real time is spent: the clock jumps straight to the moment the timer is due.
  EXPECT_EQ(monotonic_ms(), t0 + 250);
  kill_timer(w, 1);
  // With the timer gone nothing can ever arrive, so the wait throws instead of blocking for ever.
  EXPECT_THROW(get_message(m), QueueStopped);

  // A timer that repeats for ever stops at the wait limit, counted from the last message that
  // was not a timer.
  post_message(w, WM_USER, 0, 0);
  // Taking this message sets the point from which the limit below is counted.
  ASSERT_TRUE(get_message(m));
  set_virtual_wait_limit(1000);
  set_timer(w, 2, 100);
  int ticks = 0;
  EXPECT_THROW(
      {
        while (get_message(m)) ++ticks;
      },
      QueueStopped);
  // Ticks come at 100, 200 and so on up to 1000 ms; the next, at 1100, would pass the limit.
  EXPECT_EQ(ticks, 10);
}

TEST_F(MessageTest, ScheduledInputWakesGetMessage) {
  WindowHandle w = top();
  set_focus(w);
  pump_until_idle();
  const std::uint64_t t0 = monotonic_ms();
  schedule_input(500, [] { press_key(VK_RETURN); });
  Message m;
  ASSERT_TRUE(get_message(m));
  EXPECT_EQ(m.message, WM_KEYDOWN);
  EXPECT_EQ(m.wparam, VK_RETURN);
  EXPECT_EQ(monotonic_ms(), t0 + 500);
  // The message carries the time the input happened, cut to 32 bits, hence the cast.
  EXPECT_EQ(m.time, static_cast<std::uint32_t>(t0 + 500));
}

// The fatal path is an exception thrown inside a window procedure; it goes through sends,
// dispatching and painting, and leaves nothing held.
TEST_F(MessageTest, AnExceptionFromAProcedureLeavesNothingHeld) {
  struct Fatal {};
  WindowHandle w = top();
  pump_until_idle();
  const int dcs = live_dc_count();
  handler = [&](WindowHandle h, std::uint16_t m, WParam, LParam) -> std::optional<LResult> {
    // The throw happens one send deeper, so the exception has to cross two nested sends.
    if (m == WM_USER) send_message(h, WM_USER + 1, 0, 0);
    if (m == WM_USER + 1) throw Fatal{};
    if (m == WM_PAINT) {
      // Both objects hold a device context when the exception leaves, and their destructors are
      // what give them back.
      Painter paint(h);
      WindowDc extra(h);
      throw Fatal{};
    }
    return std::nullopt;
  };
  create_caret(w, 0, 2, 10);
  show_caret(w);
  EXPECT_THROW(send_message(w, WM_USER, 0, 0), Fatal);
  EXPECT_FALSE(in_send_message());
  invalidate_rect(w, nullptr, true);
  Message m;
  ASSERT_TRUE(peek_message(m, 0, WM_PAINT, WM_PAINT, PM_REMOVE));
  EXPECT_THROW(dispatch_message(m), Fatal);
  EXPECT_EQ(live_dc_count(), dcs);
  EXPECT_EQ(caret_info().hide_count, 0);  // the paint's hiding was undone
  // Unwinding still ended the paint, so the area counts as painted and WM_PAINT does not come
  // back.
  EXPECT_FALSE(needs_paint(w));
}

TEST_F(MessageTest, WaitMessageReturnsOnceSomethingIsQueuedAndTakesNothing) {
  WindowHandle w = top();
  pump_until_idle();
  const std::uint64_t t0 = monotonic_ms();
  schedule_input(300, [w] { post_message(w, WM_USER, 0, 0); });
  wait_message();
  EXPECT_EQ(monotonic_ms(), t0 + 300);
  EXPECT_EQ(posted_message_count(), 1u);
  // get_message takes the one post; the second wait then has neither a message nor scheduled input
  // to wait for.
  EXPECT_THROW(
      {
        Message m;
        get_message(m);
        wait_message();
      },
      QueueStopped);
}

TEST_F(MessageTest, WaitSourcesAreServedWhileWaiting) {
  stop_test_driver();
  reset_clock_state();  // the real clock: get_message polls the descriptor
  WindowHandle w = top();
  pump_until_idle();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int calls = 0;
  // The callback refers to locals of this test, so it must be unregistered before they go.
  int id = add_wait_source(fds[0], POLLIN, [&](short revents) {
    ++calls;
    EXPECT_TRUE(revents & POLLIN);
    char c;
    // The byte must be read here, or the descriptor stays readable and would be reported again.
    ASSERT_EQ(::read(fds[0], &c, 1), 1);
    // The cast keeps a byte above 127 from turning into a negative offset where char is signed.
    post_message(w, WM_USER + static_cast<std::uint8_t>(c), 0, 0);
  });
  ASSERT_EQ(::write(fds[1], "\x07", 1), 1);
  Message m;
  ASSERT_TRUE(get_message(m));
  EXPECT_EQ(m.message, WM_USER + 7);
  EXPECT_EQ(calls, 1);
  // Unregistered before the close, so that a closed or reused descriptor is never polled.
  remove_wait_source(id);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace z5::platform
