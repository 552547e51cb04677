// The main loop and the message filter, driven through the queue as a user would: the idle
// message, the run request, the recovery point, accelerators, Ctrl+F-keys, mnemonics, the
// field character filter and the mouse over fields that are not focused.
#include <gtest/gtest.h>

#include <vector>

#include "core/support/upcalls.h"
#include "lang/proc/procedure_stack.h"
#include "platform/ui/edit.h"
#include "platform/ui/input.h"
#include "platform/os/sound.h"
#include "platform/ui/window.h"
#include "tests/shell/app/startup_fixture.h"

namespace z5::shell::test {
namespace {

// A message as a window procedure received it. What the filter dropped never gets here, and what
// it changed is recorded in its changed form, so the tests judge the filter by what is and is not
// in the list.
struct Seen {
  pf::WindowHandle hwnd;
  std::uint16_t message;
  pf::WParam wparam;
  pf::LParam lparam;
};

// Builds a main window whose procedure records its messages, then leaves the test to queue input,
// run the loop and read the record. Hooks set by a test stand in for the parts of the program that
// the loop asks.
class MainLoopTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    z5::program::install_program_services();
    install_program_hooks();
    pf::WindowClass c;
    c.name = "Recorder";
    c.style = pf::CS_DBLCLKS;
    // The order matters: the message is recorded first, then on_message may react to it, and last
    // answer may give a result. With a result the default procedure is not called, so an answered
    // message is still counted but has no default effect.
    c.proc = [this](pf::WindowHandle h, std::uint16_t m, pf::WParam w, pf::LParam l) -> pf::LResult {
      seen.push_back({h, m, w, l});
      if (on_message) on_message(h, m, w, l);
      if (answer)
        if (const auto r = answer(h, m)) return *r;
      return pf::def_window_proc(h, m, w, l);
    };
    ASSERT_TRUE(pf::register_class(c));
    main = pf::create_window("Recorder", "Main", pf::WS_OVERLAPPEDWINDOW | pf::WS_VISIBLE, 0, 0, 640, 480, 0, 0);
    ASSERT_NE(main, 0);
    // Both calls are needed: one tells the program which window is its main one, the other makes
    // it active on the platform, so typed keys have a window to start from.
    set_main_window(main);
    pf::set_active_window(main);
  }
  // A program window in slot 1 of the window table, made current.
  pf::WindowHandle current_window(std::uint32_t style, WindowNumber number = 150) {
    const pf::WindowHandle w =
        pf::create_window("Recorder", "Window", pf::WS_CHILD | pf::WS_VISIBLE | style, 10, 10, 300, 200, main,
                          static_cast<std::uint16_t>(number));
    // The one window is at both ends of the window order and current as well, so front, back and
    // current all name slot 1. A second call in the same test takes the slot over for the new
    // window.
    auto& t = window_table();
    t[1].window = w;
    t[1].number = number;
    t[1].open = true;
    t.front = t.back = t.current = 1;
    return w;
  }
  // Creates a control of the named class, registering the class on first use. These controls
  // record their messages too, but do not call on_message or answer. All lie at 5,5 with size 80
  // by 20, so two children of one parent cover each other.
  pf::WindowHandle child(pf::WindowHandle parent, const char* cls, const char* text, std::uint32_t style,
                         std::uint16_t id) {
    if (!pf::get_class_info(cls)) {
      pf::WindowClass c;
      c.name = cls;
      c.proc = [this](pf::WindowHandle h, std::uint16_t m, pf::WParam w, pf::LParam l) -> pf::LResult {
        seen.push_back({h, m, w, l});
        return pf::def_window_proc(h, m, w, l);
      };
      pf::register_class(c);
    }
    return pf::create_window(cls, text, pf::WS_CHILD | pf::WS_VISIBLE | style, 5, 5, 80, 20, parent, id);
  }
  // Handles the input that was posted, typed or scheduled beforehand and then returns, so a test
  // queues first, calls this and then looks at the record. It may be called again for more input.
  void loop() { pf::run_loop([] { run_main_loop(); }); }
  // Counts since the record was last cleared, not since the last loop, so a test that runs the
  // loop twice sees the sum.
  int count(pf::WindowHandle h, std::uint16_t m) const {
    int n = 0;
    for (const auto& s : seen) n += (s.hwnd == h && s.message == m) ? 1 : 0;
    return n;
  }

  pf::WindowHandle main = 0;
  std::vector<Seen> seen;
  std::function<void(pf::WindowHandle, std::uint16_t, pf::WParam, pf::LParam)> on_message;
  // An empty result leaves the message to the default procedure; a value, even 0, is the window's
  // answer.
  std::function<std::optional<pf::LResult>(pf::WindowHandle, std::uint16_t)> answer;
};

constexpr std::uint16_t kPoke = pf::WM_USER + 500;

TEST_F(MainLoopTest, ASettledLoopHandlesOneIdleMessagePerMessage) {
  loop();
  EXPECT_TRUE(main_loop_settled());
  // The first run has its own idle messages, so the test counts from here. The three pokes are
  // spaced 100 apart to arrive one by one, and each should add one idle message.
  const int settled_idles = idle_messages_handled();
  for (int i = 1; i <= 3; ++i) pf::schedule_input(100 * i, [this] { pf::post_message(main, kPoke, 0, 0); });
  loop();
  EXPECT_EQ(count(main, kPoke), 3);
  EXPECT_EQ(idle_messages_handled() - settled_idles, 3);
}

TEST_F(MainLoopTest, APushedLevelRunsFromTheLoopAndAFatalErrorReturnsToIt) {
  std::vector<int> arguments;
  // Takes the place of running a procedure: the level's argument arrives as the wparam of a
  // command event. It is noted before the fatal error is raised, so 13 is in the list although its
  // run was broken off.
  dispatcher_hooks().format_list_window_message = [&](WindowNumber, EventKind kind, EventRecord& r) {
    if (kind != EventKind::command) return 0;
    arguments.push_back(r.wparam);
    if (r.wparam == 13) support::fatal_error(5);
    return 0;
  };
  // The level is pushed while a message is being handled, and the loop runs it afterwards.
  on_message = [](pf::WindowHandle, std::uint16_t m, pf::WParam w, pf::LParam) {
    if (m == kPoke) proc::push_procedure_level(150, static_cast<std::uint16_t>(w));
  };
  pf::schedule_input(10, [this] { pf::post_message(main, kPoke, 13, 0); });
  // This poke comes after the one that fails, so seeing 7 shows that the loop goes on working
  // after the recovery. The empty stack shows that the broken level was not left behind.
  pf::schedule_input(20, [this] { pf::post_message(main, kPoke, 7, 0); });
  loop();
  EXPECT_EQ(arguments, (std::vector<int>{13, 7}));
  EXPECT_EQ(recoveries(), 1);
  EXPECT_EQ(proc::stack_depth(), 0);
}

TEST_F(MainLoopTest, AcceleratorsOfInstalledMenus) {
  const pf::WindowHandle window = current_window(pf::WS_SYSMENU);
  const pf::WindowHandle edit = child(window, "Ex", "", 0, 1);
  // The focus is in the field, so a key that the accelerators did not take would turn up in its
  // messages.
  set_focus_window(edit);
  // The key is the character code with the Ctrl bit, so Ctrl+K is 0x400 with 0x4B, or 0x44B. A
  // match that is not enabled still takes the key but sends no command; no match would let the key
  // go on.
  message_filter_hooks().find_accelerator_entry = [](std::uint16_t key) -> std::optional<AcceleratorMatch> {
    if (key == (0x400 | 'K')) return AcceleratorMatch{false, 21};  // its menu line is disabled
    if (key == (0x400 | 'P')) return AcceleratorMatch{true, 22};
    return std::nullopt;
  };
  // Without the filter the field would get K and P as key presses and then the control characters
  // 11 and 16, their places in the alphabet. The check below covers both forms.
  pf::press_key('K', pf::kCtrl);
  pf::press_key('P', pf::kCtrl);
  loop();
  int commands = 0;
  for (const auto& s : seen) {
    if (s.hwnd == main && s.message == pf::WM_COMMAND) {
      ++commands;
      EXPECT_EQ(s.wparam, 22);
      // The high word 1 marks a command that came from an accelerator and not from a menu choice.
      EXPECT_EQ(pf::hiword(s.lparam), 1);
    }
    // Neither key reaches the field.
    EXPECT_FALSE(s.hwnd == edit && (s.message == pf::WM_KEYDOWN || s.message == pf::WM_CHAR) &&
                 (s.wparam == 'K' || s.wparam == 'P' || s.wparam == 11 || s.wparam == 16));
  }
  EXPECT_EQ(commands, 1);
}

TEST_F(MainLoopTest, CtrlF4ClosesTheCurrentWindowOnlyWithASystemMenu) {
  for (const bool sysmenu : {true, false}) {
    SCOPED_TRACE(sysmenu);
    seen.clear();
    const pf::WindowHandle window = current_window(sysmenu ? pf::WS_SYSMENU | pf::WS_CAPTION : pf::WS_CAPTION);
    pf::press_key(pf::VK_F4, pf::kCtrl);
    loop();
    bool closed = false;
    for (const auto& s : seen) closed |= s.hwnd == window && s.message == pf::WM_SYSCOMMAND && s.wparam == pf::SC_CLOSE;
    EXPECT_EQ(closed, sysmenu);
    // The close command also reaches the default procedure, which may have destroyed the window
    // already, so it is destroyed here only if it still exists.
    if (pf::is_window(window)) pf::destroy_window(window);
  }
}

TEST_F(MainLoopTest, MnemonicsSkipADoubledAmpersand) {
  const pf::WindowHandle window = current_window(0);
  const pf::WindowHandle save = child(window, "Bx", "Save &&Go", 0, 1);
  const pf::WindowHandle run = child(window, "Bx", "&Run", 0, 2);
  // The message is built by hand and given straight to press_mnemonic, so its changes can be read
  // without the loop sending it on.
  auto sys_char = [window](char c) {
    pf::Message m;
    m.hwnd = window;
    m.message = pf::WM_SYSCHAR;
    m.wparam = static_cast<pf::WParam>(c);
    return m;
  };
  // In "Save &&Go" the doubled ampersand stands for a plain one, so G is no mnemonic. The result
  // true means the message goes on, here unchanged.
  pf::Message go = sys_char('g');
  EXPECT_TRUE(press_mnemonic(go));
  EXPECT_EQ(go.message, pf::WM_SYSCHAR);  // nothing reacts to "G"
  // With the button not focused, the message itself is turned into a mouse press on the button at
  // 5,5, and true lets it go on. Nothing has been sent to the button yet.
  pf::Message r = sys_char('r');
  EXPECT_TRUE(press_mnemonic(r));
  EXPECT_EQ(r.hwnd, run);
  EXPECT_EQ(r.message, pf::WM_LBUTTONDOWN);
  EXPECT_EQ(r.lparam, pf::make_lparam(5, 5));
  // The focused button is clicked at once and the message consumed.
  (void)save;
  pf::set_focus(run);
  pf::Message now = sys_char('R');
  // False means there is nothing left to send on: the press and the release were already
  // delivered. The press counts once because the earlier message was only rewritten, never sent.
  EXPECT_FALSE(press_mnemonic(now));
  EXPECT_EQ(count(run, pf::WM_LBUTTONDOWN), 1);
  EXPECT_EQ(count(run, pf::WM_LBUTTONUP), 1);
}

TEST_F(MainLoopTest, TheMouseNeverPassesOverAFieldThatIsNotFocused) {
  const pf::WindowHandle window = current_window(0);
  const pf::WindowHandle field = child(window, "Ex", "", 0, 1);
  pf::mouse_move(field, {10, 5});
  loop();
  EXPECT_EQ(count(field, pf::WM_MOUSEMOVE), 0);
  // The same kind of move is now let through, so the focus alone makes the difference.
  set_focus_window(field);
  pf::mouse_move(field, {12, 6});
  loop();
  EXPECT_GE(count(field, pf::WM_MOUSEMOVE), 1);
}

TEST_F(MainLoopTest, TheExternalRoutineSeesEveryMessageFirstAndMayTakeOrChangeIt) {
  std::vector<std::uint16_t> offered;
  // The hook gets the message by reference. Poke 1 is marked consumed and reaches no window; poke
  // 2 goes on with its wparam changed to 20. Other messages pass untouched, so the loop's own work
  // is not disturbed.
  message_filter_hooks().call_message_hook = [&](pf::Message& m, bool& consumed) -> pf::LResult {
    if (m.message != kPoke) return 0;
    offered.push_back(static_cast<std::uint16_t>(m.wparam));
    if (m.wparam == 1) consumed = true;
    if (m.wparam == 2) m.wparam = 20;
    return 0;
  };
  pf::post_message(main, kPoke, 1, 0);
  pf::post_message(main, kPoke, 2, 0);
  loop();
  EXPECT_EQ(offered, (std::vector<std::uint16_t>{1, 2}));
  std::vector<pf::WParam> arrived;
  for (const auto& s : seen)
    if (s.message == kPoke) arrived.push_back(s.wparam);
  EXPECT_EQ(arrived, (std::vector<pf::WParam>{20}));
}

TEST_F(MainLoopTest, KindsOfWindows) {
  const pf::WindowHandle window = current_window(0);
  // For a button the style chooses the kind: 0 is a push button, 4 a radio button, 2 and 3 check
  // boxes, 7 none of them. For class Zx the control id decides: 999 still counts as a program
  // window, 1000 does not.
  struct Case {
    const char* cls;
    std::uint32_t style;
    std::uint16_t id;
    int kind;
  } cases[] = {
      {"Bx", 7, 1, kKindOther},        {"Bx", 0, 2, kKindPushButton},      {"Bx", 4, 3, kKindRadioButton},
      {"Bx", 2, 5, kKindCheckBox},        {"Bx", 3, 6, kKindCheckBox},
      {"Ex", 0, 7, kKindEdit},         {"Ex", pf::ES_MULTILINE, 8, kKindMultiLineEdit},
      {"Lx", 0, 9, kKindList},         {"Px", 0, 10, kKindPicture},        {"Sx", 0, 11, kKindStatic},
      {"Zx", 0, 700, kKindProgramWindow}, {"Zx", 0, 999, kKindProgramWindow}, {"Zx", 0, 1000, kKindOther},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cls) + " " + std::to_string(c.id));
    EXPECT_EQ(control_kind_of_window(child(window, c.cls, "", c.style, c.id)), c.kind);
  }
  EXPECT_EQ(control_kind_of_window(0), kKindOther);
}

// Two program windows: slot 1 in front, slot 2 behind it, slot 1 current.
struct TwoWindows {
  pf::WindowHandle front = 0;
  pf::WindowHandle behind = 0;
};

class ClickTest : public MainLoopTest {
 protected:
  // Links the slots in both directions, and the front, back and current entries must agree with
  // those links. The windows do not overlap: the one behind ends at 160,110 and the front one
  // starts at 200,200, so a click meant for the one behind really hits it.
  TwoWindows two(WindowNumber front_number, WindowNumber behind_number = 150) {
    TwoWindows w;
    w.front = pf::create_window("Recorder", "Front", pf::WS_CHILD | pf::WS_VISIBLE, 200, 200, 200, 150, main,
                                static_cast<std::uint16_t>(front_number));
    w.behind = pf::create_window("Recorder", "Behind", pf::WS_CHILD | pf::WS_VISIBLE, 10, 10, 150, 100, main,
                                 static_cast<std::uint16_t>(behind_number));
    auto& t = window_table();
    t[1].window = w.front;
    t[1].number = front_number;
    t[1].open = true;
    t[2].window = w.behind;
    t[2].number = behind_number;
    t[2].open = true;
    t[1].next = 2;
    t[2].prev = 1;
    t.front = 1;
    t.back = 2;
    t.current = 1;
    set_focus_window(w.front);
    return w;
  }
};

TEST_F(ClickTest, AClickBehindAUserWindowIsHandedToItOrDropped) {
  for (const bool takes : {true, false}) {
    SCOPED_TRACE(takes);
    // The windows of the pass before are destroyed, so their slots must be cleared before new ones
    // are entered.
    reset_window_table_state();
    seen.clear();
    const TwoWindows w = two(kUserWindowGroup, kUserWindowGroup);
    // The question is about the front window's slot, 1, and not the clicked one. If it takes
    // clicks it gets a message with the clicked slot, 2, and the point inside that window;
    // otherwise the click is lost.
    message_filter_hooks().user_window_takes_clicks = [takes](int slot) { return takes && slot == 1; };
    pf::click(w.behind, {20, 30});
    pf::double_click(w.behind, {20, 30});
    loop();
    int handed = 0;
    for (const auto& s : seen)
      if (s.hwnd == w.front && s.message == kMsgClickElsewhere) {
        ++handed;
        EXPECT_EQ(s.wparam, 2);
        EXPECT_EQ(s.lparam, pf::make_lparam(20, 30));
      }
    EXPECT_EQ(handed, takes ? 2 : 0);  // the click and the double click's first press
    EXPECT_EQ(count(w.behind, pf::WM_LBUTTONDOWN), 0);
    EXPECT_EQ(count(w.behind, pf::WM_LBUTTONDBLCLK), 0);  // field entry did not take the click on
    EXPECT_EQ(window_table().current, 1);
    pf::destroy_window(w.front);
    pf::destroy_window(w.behind);
  }
}

TEST_F(ClickTest, AClickMakesTheWindowCurrentUnlessAModalOneIs) {
  TwoWindows w = two(151);
  // While the current window is modal, a click elsewhere neither changes the current window nor
  // reaches the window clicked.
  window_table()[1].modal = true;
  pf::click(w.behind, {5, 5});
  loop();
  EXPECT_EQ(window_table().current, 1);
  EXPECT_EQ(count(w.behind, pf::WM_LBUTTONDOWN), 0);
  window_table()[1].modal = false;
  pf::click(w.behind, {60, 40});  // away from the first, so it is no double click
  loop();
  EXPECT_EQ(window_table().current, 2);
  EXPECT_EQ(count(w.behind, pf::WM_LBUTTONDOWN), 1);
}

TEST_F(ClickTest, ADesignWindowInFrontMayRefuse) {
  TwoWindows w = two(401);
  bool refuse = true;
  // The front window is asked before another becomes current, and a result other than 0 refuses.
  // The variable is captured by reference, so changing it below changes the next answer. Other
  // messages get no answer here and take their default course.
  answer = [&](pf::WindowHandle h, std::uint16_t m) -> std::optional<pf::LResult> {
    if (h == w.front && m == kMsgBeforeOtherCurrent) return refuse ? 1 : 0;
    return std::nullopt;
  };
  pf::click(w.behind, {5, 5});
  loop();
  EXPECT_EQ(count(w.front, kMsgBeforeOtherCurrent), 1);
  EXPECT_EQ(window_table().current, 1);
  EXPECT_EQ(count(w.behind, pf::WM_LBUTTONDOWN), 0);
  refuse = false;
  pf::click(w.behind, {60, 40});
  loop();
  // The count includes the refused click, so 2 means the window was asked again and its first
  // answer was not kept.
  EXPECT_EQ(count(w.front, kMsgBeforeOtherCurrent), 2);
  EXPECT_EQ(window_table().current, 2);
}

TEST_F(MainLoopTest, FocusFieldAndTheChildAtAPoint) {
  const pf::WindowHandle window = current_window(0);
  const pf::WindowHandle shown_field = child(window, "Ex", "", 0, 3);
  const pf::WindowHandle hidden_field = child(window, "Ex", "", 0, 4);
  pf::show_window(hidden_field, pf::SW_HIDE);
  // The three calls show the rule for the field sent: visible field 3 is sent as 3, hidden field 4
  // as 0, and -3 as 3.
  focus_field(window, 3);
  focus_field(window, 4);
  focus_field(window, -3);
  pf::pump_until_idle();
  std::vector<pf::WParam> fields;
  for (const auto& s : seen)
    if (s.hwnd == window && s.message == kMsgFocusField) fields.push_back(s.wparam);
  EXPECT_EQ(fields, (std::vector<pf::WParam>{3, 0, 3}));

  // Both fields lie on the same spot, so leaving out the hidden one decides which is found at
  // 10,10. The point 200,150 is inside the 300 by 200 window but on no field, which gives the
  // window itself; 400,10 is outside and gives 0.
  fill_child_window_list(window, true);
  ASSERT_EQ(child_window_list().size(), 1u);  // the hidden field is not listed
  EXPECT_EQ(child_window_at(window, {10, 10}), shown_field);
  EXPECT_EQ(child_window_at(window, {200, 150}), window);
  EXPECT_EQ(child_window_at(window, {400, 10}), 0);
}

TEST(FieldFilterTest, CharactersOfNumericAndTextFields) {
  struct Case {
    int type, decimals;
    bool minus, exponent, upper, ret;
    char typed;
    FilterResult result;
    char stored;
  } cases[] = {
      {1, 0, false, false, false, false, 'x', FilterResult::drop, 'x'},
      {1, 0, false, false, false, false, '7', FilterResult::accept, '7'},
      {1, 0, false, false, false, false, ' ', FilterResult::accept, ' '},
      {4, 0, false, false, false, false, '\'', FilterResult::accept, '\''},  // the thousands character
      {1, 0, false, false, false, false, 'e', FilterResult::drop, 'e'},
      {9, 0, false, true, false, false, 'e', FilterResult::accept, 'e'},
      {9, 0, false, true, false, false, '-', FilterResult::accept, '-'},
      {10, 0, false, false, false, false, '-', FilterResult::drop, '-'},
      {10, 0, true, false, false, false, '-', FilterResult::accept, '-'},
      {12, 2, false, false, false, false, '.', FilterResult::accept, '.'},  // even with "," as decimal
      {12, 2, false, false, false, false, ',', FilterResult::accept, ','},
      {12, 0, false, false, false, false, '.', FilterResult::drop, '.'},
      {1, 0, false, false, false, false, '\b', FilterResult::accept, '\b'},
      {2, 0, false, false, true, false, 'q', FilterResult::accept, 'Q'},
      {2, 0, false, false, true, false, '\xe9', FilterResult::accept, '\xc9'},
      {2, 0, false, false, false, false, 'q', FilterResult::accept, 'q'},
      {2, 0, false, false, false, false, '\t', FilterResult::redirect, '\t'},
      {2, 0, false, false, false, false, '\r', FilterResult::redirect, '\r'},
      {2, 0, false, false, false, true, '\r', FilterResult::accept, '\r'},
  };
  // Beeps are counted over the whole table, so the counter must start at 0. Only a dropped
  // character adds one; an accepted or redirected one stays silent.
  pf::reset_sound_state();
  int beeps = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("type ") + std::to_string(c.type) + " '" + c.typed + "'");
    // The members are set by position, and their order differs from the table's: upper comes
    // before minus, and exponent is last.
    FieldFilterInput f{c.type, c.decimals, c.upper, c.minus, c.ret, c.exponent};
    // The filter may replace the character in place, as with q stored as Q and 0xE9 as 0xC9. The
    // unsigned type keeps codes above 127 from turning negative.
    auto ch = static_cast<std::uint8_t>(c.typed);
    EXPECT_EQ(filter_field_character(ch, f, '\'', ','), c.result);
    EXPECT_EQ(ch, static_cast<std::uint8_t>(c.stored));
    beeps += c.result == FilterResult::drop ? 1 : 0;
    EXPECT_EQ(pf::beep_count(), beeps);
  }
}

TEST_F(MainLoopTest, TypedCharactersPassTheFieldFilter) {
  const pf::WindowHandle window = current_window(0);
  const pf::WindowHandle field = child(window, "Ex", "", 0, 1);
  // The idle step keeps the keyboard on the control of the current field.
  window_table_hooks().current_field = [] { return std::uint16_t{1}; };
  // Type 1 with no decimals takes digits, so of "4x2" the x is dropped before the field sees it.
  message_filter_hooks().field_input = [] { return std::optional<FieldFilterInput>(FieldFilterInput{1, 0}); };
  // This run comes before the typing so that the idle step has already put the focus on the field.
  loop();
  EXPECT_EQ(pf::get_focus(), field);
  pf::type_text("4x2");
  loop();
  std::string typed;
  for (const auto& s : seen)
    if (s.hwnd == field && s.message == pf::WM_CHAR) typed += static_cast<char>(s.wparam);
  EXPECT_EQ(typed, "42");
}

}  // namespace
}  // namespace z5::shell::test
