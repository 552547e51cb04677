/*
 * Runs window events through the dispatcher and checks which handler each one reaches and what it
 * does on the way to the wait flag, the procedure stack, the window table and the open dialogs.
 * Events come in two ways: straight from dispatch(), or from windows that are created and sent
 * messages, whose procedures call the dispatcher themselves. The base fixture fills the handler
 * hooks with recorders that append their names to one list, and the derived one adds a main window
 * with timers on a virtual clock. Dispatcher and window table keep process-wide state, so it is
 * reset around each test. A window's number and argument must be set just before the window or
 * dialog that is to take them.
 */
#include <map>
#include <string>
#include <vector>

#include "core/support/messages.h"
#include "platform/ui/input.h"
#include "platform/ui/timer.h"
#include "platform/ui/controls.h"
#include "shell/app/dispatcher.h"
#include "shell/app/window_table.h"
#include "shell/controls/button.h"
#include "shell/controls/edit_control.h"
#include "shell/controls/list_control.h"
#include "tests/support/test_services.h"
#include "tests/shell/app/shell_fixture.h"

namespace z5::shell::test {
namespace {

using Strings = std::vector<std::string>;

// A dialog procedure answers only what it handles; the window's own class stands in for the
// dialog manager here.
pf::LResult as_dialog(pf::WindowHandle h, std::uint16_t m, pf::WParam w, pf::LParam l) {
  // Creation, sizing and the like go to the default procedure, so create_window succeeds before
  // the dialog code has seen anything. No dialog manager sends WM_INITDIALOG here, so the tests
  // send it themselves once the window exists.
  switch (m) {
    case pf::WM_INITDIALOG: case pf::WM_COMMAND: case pf::WM_TIMER: case pf::WM_DESTROY: case pf::WM_LBUTTONUP:
      return modal_dialog_proc(h, m, w, l);
    default:
      return pf::def_window_proc(h, m, w, l);
  }
}

// Base for the tests that need no main window of the program's own class. A test may replace any
// single hook after SetUp; the other hooks go on recording.
class DispatcherTest : public ShellTest {
 protected:
  // The base set-up comes first because it provides main. The main window, the classes and the
  // hooks follow the resets so that no reset can wipe what is installed here.
  void SetUp() override {
    ShellTest::SetUp();
    reset_dispatcher_state();
    reset_window_table_state();
    set_main_window(main);
    ASSERT_TRUE(register_window_classes());
    // The lambdas put in here capture the fixture, so they may be called only while it lives.
    auto& h = dispatcher_hooks();
    // Every group handler records its name.
#define Z5_RECORD(name) \
  h.name = [this](WindowNumber n, EventKind k, EventRecord& r) { return note(#name, n, k, r); };
    // This line sets h.message_dialog_proc to a lambda that calls note("message_dialog_proc", n,
    // k, r). The recorded text is made from the hook's own name, so the two cannot drift apart.
    Z5_RECORD(message_dialog_proc)
    Z5_RECORD(system_dialog_window_message)
    Z5_RECORD(select_application_window_message)
    Z5_RECORD(password_window_message)
    Z5_RECORD(select_data_file_window_message)
    Z5_RECORD(paste_from_file_dialog)
    Z5_RECORD(name_list_window_message)
    Z5_RECORD(colors_dialog_message)
    Z5_RECORD(port_settings_dialog_message)
    Z5_RECORD(report_destination_dialog_event)
    Z5_RECORD(format_list_window_message)
    Z5_RECORD(menu_format_editor_message)
    Z5_RECORD(file_format_editor_message)
    Z5_RECORD(window_format_editor_message)
    Z5_RECORD(report_format_editor_message)
    Z5_RECORD(search_format_window_message)
    Z5_RECORD(report_parameters_dialog_event)
    Z5_RECORD(sort_fields_dialog_event)
    Z5_RECORD(font_table_window_message)
    Z5_RECORD(add_font_window_message)
    Z5_RECORD(font_sizes_window_message)
    Z5_RECORD(open_user_window)
    Z5_RECORD(init_user_window)
    Z5_RECORD(handle_field_event)
    Z5_RECORD(user_window_event)
    Z5_RECORD(working_message_event)
    Z5_RECORD(report_window_event)
    Z5_RECORD(check_data_window_message)
    Z5_RECORD(application_file_window_message)
    Z5_RECORD(data_file_window_message)
    Z5_RECORD(format_browser_message)
    Z5_RECORD(export_data_window_message)
    Z5_RECORD(import_data_window_message)
    Z5_RECORD(convert_application_window_message)
#undef Z5_RECORD
    h.clear_waiting = [this] { waiting = false; };
    // The dispatcher reads and clears the fixture's own flag. Nothing but the tests sets it back
    // to true, which stands for the main loop waiting for its next message.
    h.main_loop_waiting = [this] { return waiting; };
  }
  // Undoes the set-up in reverse order: window table, dispatcher, then the base.
  void TearDown() override {
    reset_window_table_state();
    reset_dispatcher_state();
    ShellTest::TearDown();
  }

  // Shared body of the recorders. Returning the window number lets a test see that the dispatcher
  // passes the handler's result through. contains() is asked before the index operator so that
  // looking up a number adds no entry to the map.
  int note(const char* name, WindowNumber n, EventKind kind, EventRecord& rec) {
    calls.push_back(name);
    if (kind == EventKind::created) rec.answer = created_answer.contains(n) ? created_answer[n] : 3;
    return n;
  }

  // Sends one event with an otherwise fresh record; word3 travels in wparam. The result is what
  // the handler returned, or 0 where no handler took the event.
  int dispatch(WindowNumber n, EventKind kind, std::uint16_t word3 = 0) {
    EventRecord rec;
    rec.wparam = word3;
    return dispatch_window_event(n, kind, rec);
  }

  // Opens a format window and returns its slot in the window table, or 0 if creation failed. The
  // created event is dispatched inside create_window, so on return calls has grown and waiting may
  // have been cleared; tests put both right before the step they check.
  int open(WindowNumber number, std::uint16_t argument) {
    set_next_window_params(number, argument, 0);
    const pf::WindowHandle w = pf::create_window(kFormatWindowClass, "", pf::WS_CHILD | pf::WS_VISIBLE, 10, 10, 100,
                                                 60, main, static_cast<std::uint16_t>(number));
    return w ? slot_of_window(w) : 0;
  }

  // Lists the procedure stack from level 1 up to the top. Levels count from 1, so the loop
  // includes stack_depth() itself, and the level that runs next stands last.
  static std::vector<int> levels() {
    std::vector<int> out;
    for (int i = 1; i <= proc::stack_depth(); ++i) out.push_back(proc::procedure_level(i).number);
    return out;
  }

  // Hook names in the order they were called, including those set off by opening or closing a
  // window.
  Strings calls;
  bool waiting = true;
  // What the created event of a window number is answered with; numbers not entered here get 3.
  std::map<WindowNumber, std::uint16_t> created_answer;
};

// The table picks out exceptions inside a run of numbers as well as the runs: 65 goes elsewhere
// than 64 and 66, 93 elsewhere than 92 and 94, and 35 elsewhere than 33 and 36. Gaps such as 80
// and 1600 and the negative number must reach nobody.
TEST_F(DispatcherTest, EventsReachTheHandlerOfTheirGroup) {
  struct Case {
    WindowNumber number;
    const char* handler;  // nullptr: nothing is called
  } cases[] = {
      {0, "message_dialog_proc"},
      {9, "message_dialog_proc"},
      {11, "system_dialog_window_message"},
      {25, "select_application_window_message"},
      {33, "password_window_message"},
      {35, "system_dialog_window_message"},
      {36, "password_window_message"},
      {47, "system_dialog_window_message"},
      {55, "select_data_file_window_message"},
      {64, "name_list_window_message"},
      {65, "paste_from_file_dialog"},
      {66, "name_list_window_message"},
      {71, "colors_dialog_message"},
      {80, nullptr},
      {92, "report_destination_dialog_event"},
      {93, "port_settings_dialog_message"},
      {94, "report_destination_dialog_event"},
      {150, "format_list_window_message"},
      {201, "menu_format_editor_message"},
      {305, "file_format_editor_message"},
      {401, "window_format_editor_message"},
      {509, "report_format_editor_message"},
      {609, "search_format_window_message"},
      {610, "report_parameters_dialog_event"},
      {629, "sort_fields_dialog_event"},
      {630, "font_table_window_message"},
      {645, "add_font_window_message"},
      {650, "font_sizes_window_message"},
      {699, "font_sizes_window_message"},
      {800, "working_message_event"},
      {999, "report_window_event"},
      {1000, nullptr},
      {1250, "check_data_window_message"},
      {1399, "application_file_window_message"},
      {1450, "data_file_window_message"},
      {1500, "format_browser_message"},
      {1600, nullptr},
      {1799, "export_data_window_message"},
      {1850, "import_data_window_message"},
      {1999, "convert_application_window_message"},
      {2000, nullptr},
      {-5, nullptr},
  };
  // Kind 13 (refresh) sets nothing off before the handler.
  for (const Case& c : cases) {
    calls.clear();
    const int result = dispatch(c.number, EventKind::refresh);
    // For number 0 the recorder returns 0, the same as when no handler is called, so there only
    // the recorded name tells the two apart.
    EXPECT_EQ(calls, c.handler ? Strings{c.handler} : Strings{}) << c.number;
    EXPECT_EQ(result, c.handler ? c.number : 0) << c.number;
  }
  // User windows: by the kind.
  const std::pair<EventKind, const char*> user[] = {{EventKind::command, "open_user_window"},
                                                    {EventKind::created, "init_user_window"},
                                                    {EventKind::field_event, "handle_field_event"},
                                                    {EventKind::paint, "user_window_event"},
                                                    {EventKind::activation, "user_window_event"}};
  for (auto [kind, name] : user) {
    calls.clear();
    dispatch(750, kind);
    EXPECT_EQ(calls, Strings{name}) << static_cast<int>(kind);
  }
}

// Number 1000 has no handler, so whatever happens to the flag is the dispatcher's own doing.
TEST_F(DispatcherTest, EveryKindButPaintMessageAndIdleEndsTheWait) {
  for (int k = 0; k <= 13; ++k) {
    waiting = true;
    dispatch(1000, static_cast<EventKind>(k));
    const bool stays = k == 3 || k == 6 || k == 10;
    EXPECT_EQ(waiting, stays) << k;
  }
  // Field entry starts from a clean description.
  field_input().max_length = 7;
  // Two unlike members are spoiled first, so a reset that covers only part of the description
  // fails the comparison.
  field_input().words[2] = 9;
  dispatch(1000, EventKind::field_entry);
  // A default description differs from the one field entry starts with in max_length alone, which
  // must be 240.
  FieldInputDescription fresh;
  fresh.max_length = 240;
  EXPECT_EQ(field_input(), fresh);
}

TEST_F(DispatcherTest, AToolCommandWithoutDataFileAsksForOneFirstAndOnlyOnce) {
  bool data_file = false;
  dispatcher_hooks().data_file_open = [&] { return data_file; };
  dispatch(1700, EventKind::command);
  EXPECT_TRUE(calls.empty());
  // The command lies beneath the dialog level 51, so it is run again when that level has finished,
  // and can then go on if a data file was opened.
  EXPECT_EQ(levels(), (std::vector<int>{1700, 51}));
  // Level 51 ran and the user cancelled: the command comes back and is dropped.
  proc::pop_procedure_stack(1);
  // This call looks just like the first one, so the dispatcher has to remember that it has already
  // asked. Dropping the command must also forget this, or the next real request would be dropped
  // too.
  dispatch(1700, EventKind::command);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(levels().empty());
  // Asked again later, the dialog comes again; with a data file opened the window opens.
  dispatch(1700, EventKind::command);
  EXPECT_EQ(levels(), (std::vector<int>{1700, 51}));
  proc::pop_procedure_stack(1);
  data_file = true;
  dispatch(1700, EventKind::command);
  EXPECT_EQ(calls, Strings{"export_data_window_message"});
  // 30 and 1300 need no data file; 1820 reaches the import handler.
  calls.clear();
  data_file = false;
  dispatch(1300, EventKind::command);
  dispatch(30, EventKind::command);
  EXPECT_EQ(calls, (Strings{"application_file_window_message", "password_window_message"}));
}

TEST_F(DispatcherTest, AToolCommandDoesNothingWhileItsWindowIsOpen) {
  dispatcher_hooks().data_file_open = [] { return true; };
  const int tool = open(1700, 0);
  ASSERT_NE(tool, 0);
  // Opening the window has already recorded its creation; without this the check for no calls
  // would fail.
  calls.clear();
  dispatch(1700, EventKind::command);
  EXPECT_TRUE(calls.empty());
  EXPECT_NE(window_table()[tool].window, 0);
  // Another tool stops the running work first: the open window that owns itself closes.
  dispatch(1820, EventKind::command);
  EXPECT_EQ(window_table()[tool].window, 0);
  // The closing tool window may have recorded events of its own before this, so only the last
  // entry is compared.
  EXPECT_EQ(calls.back(), "import_data_window_message");
}

TEST_F(DispatcherTest, StopRunningWorkGoesStackSemaphoresWindowsReport) {
  Strings order;
  auto& h = dispatcher_hooks();
  h.semaphores_held = [] { return true; };
  // The hook looks at the stack at the moment it is called: "semaphores early" in the list means
  // that semaphores were released while procedures were still stacked.
  h.release_all_semaphores = [&] { order.push_back(proc::stack_depth() == 0 ? "semaphores" : "semaphores early"); };
  h.report_printing = [] { return true; };
  h.end_report = [&] { order.push_back("report"); };
  // Replaces the recorder for this group to catch the closing event. It must still answer the
  // creation as the recorder would, since the windows opened below depend on it.
  h.format_list_window_message = [&](WindowNumber, EventKind kind, EventRecord& rec) {
    if (kind == EventKind::closing) order.push_back("window");
    if (kind == EventKind::created) rec.answer = 3;
    return 0;
  };
  open(110, 5000);
  proc::push_procedure_level(700, 0);
  stop_running_work(kStopAll);
  EXPECT_EQ(order, (Strings{"semaphores", "window", "report"}));
  // Each flag alone.
  order.clear();
  open(110, 5000);
  // The list window just opened must stay untouched: had it been closed, "window" would be in the
  // list as well.
  stop_running_work(kStopReport);
  EXPECT_EQ(order, Strings{"report"});
  h.semaphores_held = [] { return false; };
  stop_running_work(kStopSemaphores);
  // The list was not cleared since the last check, so an unchanged list shows that with no
  // semaphore held the release is not even called.
  EXPECT_EQ(order, Strings{"report"});
}

// With 21 windows open the editor is refused and with 20 it opens, so the limit is pinned down
// from both sides.
TEST_F(DispatcherTest, AnEditorNeedsFourFreeSlots) {
  created_answer[1200] = 3;
  for (int i = 0; i < 21; ++i) ASSERT_NE(open(1200, static_cast<std::uint16_t>(64000 + i)), 0);
  pf::clear_message_box_log();
  calls.clear();
  // stop_running_work here leaves the windows alone (no windows flag).
  dispatch(600, EventKind::command, 5000);
  EXPECT_EQ(shown(), Strings{"Some windows must be closed before other windows are opened"});
  EXPECT_TRUE(std::find(calls.begin(), calls.end(), "search_format_window_message") == calls.end());
  // Destroying the window gives its slot in the table back, which makes the same command succeed
  // the second time.
  pf::destroy_window(window_table()[1].window);
  pf::clear_message_box_log();
  dispatch(600, EventKind::command, 5000);
  EXPECT_TRUE(shown().empty());
  EXPECT_EQ(calls.back(), "search_format_window_message");
}

// The editors of menus, file formats, windows and reports open nothing in this edition: a
// request for one goes to its handler with no running work stopped and no slot counted.
TEST_F(DispatcherTest, AnAbsentEditorStopsNothingAndNeedsNoSlots) {
  Strings stopped;
  auto& h = dispatcher_hooks();
  // Both kinds of running work are reported as present, so any attempt to stop them would leave a
  // mark in stopped.
  h.semaphores_held = [] { return true; };
  h.release_all_semaphores = [&] { stopped.push_back("semaphores"); };
  h.report_printing = [] { return true; };
  h.end_report = [&] { stopped.push_back("report"); };
  created_answer[1200] = 3;
  for (int i = 0; i < 21; ++i) ASSERT_NE(open(1200, static_cast<std::uint16_t>(64000 + i)), 0);
  // A level that stopping the procedure stack would remove; the depth is checked at the end. The
  // 21 windows above are as many as make command 600 fail.
  proc::push_procedure_level(700, 0);
  for (WindowNumber n : {200, 300, 400, 500}) {
    SCOPED_TRACE(n);
    pf::clear_message_box_log();
    calls.clear();
    dispatch(n, EventKind::command, 5000);
    EXPECT_TRUE(shown().empty());
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), n == 200 ? "menu_format_editor_message" : n == 300 ? "file_format_editor_message"
                            : n == 400 ? "window_format_editor_message" : "report_format_editor_message");
  }
  EXPECT_TRUE(stopped.empty());
  EXPECT_EQ(proc::stack_depth(), 1);
}

TEST_F(DispatcherTest, AToolWindowLosingTheMenusToAUserWindowClosesItself) {
  dispatcher_hooks().data_file_open = [] { return true; };
  created_answer[1200] = 0;
  created_answer[700] = 0;
  created_answer[110] = 0;
  const int tool = open(1200, 64001);  // owns itself, no format
  ASSERT_EQ(window_table().menu_owner, tool);
  open(110, 5000);                     // a format list takes the menus: the tool stays
  EXPECT_NE(window_table()[tool].window, 0);
  // The format list holds the menus at this point. The tool has to get them back first, because it
  // closes only when a user window takes the menus from it.
  activate_window_slot(tool);
  open(700, 7000);                     // a user window: the tool closes
  EXPECT_EQ(window_table()[tool].window, 0);
}

// The main window of class "Q7" on the virtual clock.
class MainWindowTest : public DispatcherTest {
 protected:
  // The window can be created only after the base set-up, which registers its class. From here on
  // it takes the place of main as the program's main window.
  void SetUp() override {
    DispatcherTest::SetUp();
    q7 = pf::create_window(kMainWindowClass, "Zelpa 5", pf::WS_OVERLAPPEDWINDOW | pf::WS_VISIBLE, 0, 0, 640, 480, 0,
                           0);
    ASSERT_NE(q7, 0);
    set_main_window(q7);
    auto& window = z5::testing::test_services().main_window;
    // Timers asked for through the services are set on this window, so their ticks arrive as
    // messages at its procedure when the virtual clock moves.
    window.set = [this](int id, int ms) { return pf::set_timer(q7, static_cast<std::uint16_t>(id), ms) != 0; };
    window.kill = [this](int id) { pf::kill_timer(q7, static_cast<std::uint16_t>(id)); };
    dispatcher_hooks().route_menu_command = [this](int command, pf::LParam, bool) {
      routed.push_back(command);
    };
    // The program's own controls offer their creation as the wiring has them do.
    controls::control_host.install(&program_control_host());
    // Messages left over from the creation are handled now, so they cannot mix with what a test
    // sends.
    pf::pump_until_idle();
  }
  // The control host is shared by the whole process, so the one of the test services is put back
  // for the fixtures that follow.
  void TearDown() override {
    DispatcherTest::TearDown();
    controls::control_host.install(&z5::testing::test_services().control_host);
  }
  // Moves the clock in steps of one second instead of one jump, so each tick of a countdown is
  // handled before the next falls due.
  void seconds(int n) {
    for (int i = 0; i < n; ++i) pf::advance_clock(1000);
  }
  pf::WindowHandle q7 = 0;
  // Commands the main window kept for itself and handed to the menu router, in order; those sent
  // on to another window do not appear.
  std::vector<int> routed;
};

TEST_F(MainWindowTest, TheTimerProcedureRunsOnlyWhileTheLoopWaits) {
  support::set_countdown_timer(4321, 7, 3);
  seconds(3);
  // The 7 comes back in level 6007 and 4321 as that level's argument. The count of 3 is the
  // argument of level 31001 beneath it, which can start the countdown again once the procedure has
  // run.
  EXPECT_EQ(levels(), (std::vector<int>{31001, 6007}));
  EXPECT_EQ(proc::procedure_level(1).argument, 3);
  EXPECT_EQ(proc::procedure_level(2).argument, 4321);
  // Here -1 means stopped. That is not the same as 0, which means due but not yet run, as the busy
  // case below shows.
  EXPECT_EQ(support::timer_procedure().seconds_left, -1);
  // Stopped until level 31001 sets the count again.
  proc::pop_procedure_stack(1);
  seconds(5);
  EXPECT_TRUE(levels().empty());

  // Due while busy: it waits for the loop.
  support::timer_procedure().seconds_left = 2;
  waiting = false;
  seconds(4);
  EXPECT_TRUE(levels().empty());
  // Four ticks on a count of 2 stop at 0. Counting on to -1 would turn a due procedure into a
  // stopped one, and it would never run.
  EXPECT_EQ(support::timer_procedure().seconds_left, 0);
  waiting = true;
  seconds(1);
  EXPECT_EQ(levels(), (std::vector<int>{31001, 6007}));
}

TEST_F(MainWindowTest, TheTimerProcedureWaitsForAUserWindowOrNoneInFront) {
  support::set_countdown_timer(4321, 7, 1);
  const int tool = open(1200, 64001);
  // Opening the tool made the program busy. Setting the flag again leaves the window in front as
  // the only thing that can hold the procedure back.
  waiting = true;
  seconds(3);
  EXPECT_TRUE(levels().empty());
  created_answer[700] = 0;
  const int user = open(700, 7000);
  activate_window_slot(user);
  EXPECT_FALSE(waiting);  // the events of the opening made the program busy
  waiting = true;         // as the next get_message would
  seconds(1);
  // The procedure was overdue, so the first tick after the conditions are met starts it without a
  // new countdown.
  EXPECT_EQ(levels(), (std::vector<int>{31001, 6007}));
  (void)tool;
}

TEST_F(MainWindowTest, MenuCommandsGoToTheCurrentWindowExceptTheFixedOnes) {
  std::vector<std::pair<int, int>> requests;
  // Stands in for field entry and keeps the event code and reason of each request the current
  // window gets.
  window_table_hooks().run_field_entry = [&] {
    requests.emplace_back(field_entry_request().event_code, field_entry_request().reason);
  };
  pf::send_message(q7, pf::WM_COMMAND, 42, 0);
  EXPECT_EQ(routed, (std::vector<int>{42}));
  created_answer[700] = 0;
  const int user = open(700, 7000);
  ASSERT_EQ(window_table().current, user);
  routed.clear();
  requests.clear();
  for (int command : {42, 65, 3, 60, 1500}) pf::send_message(q7, pf::WM_COMMAND, static_cast<pf::WParam>(command), 0);
  EXPECT_EQ(routed, (std::vector<int>{65, 3, 60}));
  // A command passed to the current window becomes a request with reason 11000 plus the command:
  // 42 gives 11042 and 1500 gives 12500. The commands 65, 3 and 60 go to the router even with a
  // window open.
  EXPECT_EQ(requests, (std::vector<std::pair<int, int>>{{3, 11042}, {3, 12500}}));
  // Forwarded back to the main window it is routed.
  pf::send_message(q7, kMsgForwardedCommand, 47, 0);
  EXPECT_EQ(routed.back(), 47);
}

TEST_F(MainWindowTest, ShiftF1InAMenuThenACommandShowsItsHelp) {
  std::vector<std::uint32_t> contexts;
  dispatcher_hooks().run_help_command = [&](std::uint32_t c) { contexts.push_back(c); };
  int index = 0;
  dispatcher_hooks().show_help_index = [&] { ++index; };
  pf::key_down(pf::VK_SHIFT);
  pf::key_down(pf::VK_F1);
  pf::pump_until_idle();
  // Command 48 is its own help context, while 90 and 1500 are moved into the upper 16 bits: 90 <<
  // 16 is 5898240. Command 12 has no context and brings up the index.
  struct Case {
    int command;
    std::uint32_t context;  // 0: the index
  } cases[] = {{48, 48}, {90, 90u << 16}, {1500, 1500u << 16}, {12, 0}};
  for (const Case& c : cases) {
    // The keys are still held down from before the loop. One command uses the mode up, so it has
    // to be entered again for every case.
    pf::send_message(q7, pf::WM_ENTERIDLE, 2, 0);
    EXPECT_TRUE(help_pick_mode());
    pf::send_message(q7, pf::WM_COMMAND, static_cast<pf::WParam>(c.command), 0);
    EXPECT_FALSE(help_pick_mode());
  }
  pf::key_up(pf::VK_F1);
  pf::key_up(pf::VK_SHIFT);
  pf::pump_until_idle();
  EXPECT_EQ(contexts, (std::vector<std::uint32_t>{48, 90u << 16, 1500u << 16}));
  EXPECT_EQ(index, 1);
  EXPECT_TRUE(routed.empty());  // command 48 (close all windows) closed nothing
}

TEST_F(MainWindowTest, TheExternalRoutineSeesMessagesFirst) {
  std::vector<std::uint16_t> offered;
  // The result is set to 77 on every call but counts only when the hook returns true, which it
  // does for command 42 alone.
  dispatcher_hooks().call_message_hook = [&](pf::WindowHandle, std::uint16_t m, pf::WParam w, pf::LParam,
                                             pf::LResult& r) {
    offered.push_back(m);
    r = 77;
    return m == pf::WM_COMMAND && w == 42;
  };
  EXPECT_EQ(pf::send_message(q7, pf::WM_COMMAND, 42, 0), 77);
  EXPECT_TRUE(routed.empty());
  pf::send_message(q7, pf::WM_COMMAND, 43, 0);
  EXPECT_EQ(routed, std::vector<int>{43});
  // The format windows' procedure offers too; plain child windows do not.
  const int list = open(110, 5000);
  // Creating the list window offered messages of its own; they are removed so that exactly one
  // remains to be compared.
  offered.clear();
  pf::send_message(window_table()[list].window, kMsgDdeFieldEntry, 0, 0);
  EXPECT_EQ(offered, std::vector<std::uint16_t>{kMsgDdeFieldEntry});
  const pf::WindowHandle plain = pf::create_window(kPlainChildClass, "", pf::WS_CHILD, 0, 0, 5, 5, q7, 905);
  offered.clear();
  pf::send_message(plain, kMsgDdeFieldEntry, 0, 0);
  EXPECT_TRUE(offered.empty());
}

// The release the button's tracking loop waits for, as the program's wiring takes it.
class QueuedButtonRelease final : public support::DialogControls {
 public:
  // This and the members down to place() are inert answers that satisfy the interface; the tests
  // using this class depend on the two mouse functions at the end.
  pf::WindowHandle control(pf::WindowHandle, int) override { return 0; }
  bool is_button(pf::WindowHandle) override { return false; }
  void send(pf::WindowHandle, std::uint16_t, std::uint16_t) override {}
  std::string text(pf::WindowHandle) override { return {}; }
  void set_text(pf::WindowHandle, const std::string&) override {}
  int character_width(pf::WindowHandle) override { return 8; }
  support::ControlPlacement placement(pf::WindowHandle) override { return {}; }
  void place(pf::WindowHandle, const support::ControlPlacement&) override {}
  // Removes a waiting release from the queue and returns at once with false if there is none, so
  // the caller can poll it in a loop.
  bool take_left_button_up() override {
    pf::Message msg;
    return pf::peek_message(msg, 0, pf::WM_LBUTTONUP, pf::WM_LBUTTONUP, pf::PM_REMOVE);
  }
  // The top bit of the key state is set while the button is held; the other bits are masked out
  // because they do not tell whether it is down now.
  bool left_button_down() override { return (pf::get_async_key_state(pf::VK_LBUTTON) & 0x8000) != 0; }
};

TEST_F(MainWindowTest, TheProgramsButtonIsRegisteredWithItsCreationOfferedFirst) {
  // Without this the button's tracking loop would ask the controls installed before for the
  // release, and not the queue in which the click below puts it.
  QueuedButtonRelease release;
  support::DialogControls* previous = support::dialog_controls.install(&release);
  // Templates write the class name in mixed case.
  const pf::WindowHandle ok = pf::create_window("ButtQ7", "OK", pf::WS_CHILD | pf::WS_VISIBLE, 10, 10, 80, 24, q7, 43);
  ASSERT_NE(ok, 0);
  ASSERT_NE(controls::button_data(ok), nullptr);
  pf::pump_until_idle();
  // The point is the middle of the 80 by 24 button, so press and release both fall inside it.
  pf::click(ok, {40, 12});
  pf::pump_until_idle();
  EXPECT_EQ(routed, std::vector<int>{43});  // the click reaches the main window as command 43
  dispatcher_hooks().call_message_hook = [](pf::WindowHandle, std::uint16_t m, pf::WParam, pf::LParam,
                                            pf::LResult& r) {
    r = 0;
    // Taking WM_CREATE with result 0 lets the creation succeed, so the window exists although the
    // button's own code never set up its data.
    return m == pf::WM_CREATE;
  };
  const pf::WindowHandle taken = pf::create_window("buttq7", "Taken", pf::WS_CHILD, 10, 40, 80, 24, q7, 44);
  ASSERT_NE(taken, 0);
  EXPECT_EQ(controls::button_data(taken), nullptr);  // the event handler made it; the button keeps out
  // A window without button data must still answer the button messages, here with 0.
  EXPECT_EQ(pf::send_message(taken, pf::BM_GETCHECK, 0, 0), 0);
  support::dialog_controls.install(previous);
}

TEST_F(MainWindowTest, TheProgramsEditControlIsRegisteredWithItsCreationOfferedFirst) {
  const pf::WindowHandle edit = pf::create_window("EditQ7", "", pf::WS_CHILD | pf::WS_VISIBLE, 10, 10, 200, 24, q7, 46);
  ASSERT_NE(edit, 0);
  ASSERT_NE(controls::edit_data(edit), nullptr);
  // Typed characters go to the window with the focus, so this has to come before the typing.
  pf::set_focus(edit);
  pf::type_text("typed");
  pf::pump_until_idle();
  EXPECT_EQ(pf::get_window_text(edit), "typed");
  dispatcher_hooks().call_message_hook = [](pf::WindowHandle, std::uint16_t m, pf::WParam, pf::LParam,
                                            pf::LResult& r) {
    r = 0;
    // The edit control's creation code is kept out in the same way: the window is made, but
    // edit_data() finds nothing for it.
    return m == pf::WM_CREATE;
  };
  const pf::WindowHandle taken = pf::create_window("editq7", "", pf::WS_CHILD, 10, 40, 200, 24, q7, 47);
  ASSERT_NE(taken, 0);
  EXPECT_EQ(controls::edit_data(taken), nullptr);
}

TEST_F(MainWindowTest, TheProgramsListIsRegisteredWithItsCreationOfferedFirst) {
  QueuedButtonRelease release;
  support::DialogControls* previous = support::dialog_controls.install(&release);
  const pf::WindowHandle list = pf::create_window("LBoxQ7", "", pf::WS_CHILD | pf::WS_VISIBLE, 10, 10, 200, 100, q7, 45);
  ASSERT_NE(list, 0);
  ASSERT_NE(controls::list_data(list), nullptr);
  for (const char* t : {"north", "south"})
    pf::send_message(list, controls::kListAdd, 0, reinterpret_cast<pf::LParam>(t));
  pf::set_focus(list);
  pf::type_text("s");
  pf::pump_until_idle();
  // "north" is entry 0 and "south" entry 1, so typing s selects 1. The search text is kept in
  // capitals, whatever was typed.
  EXPECT_EQ(pf::send_message(list, controls::kListGetCurrent, 0, 0), 1);
  EXPECT_EQ(controls::list_type_ahead_text(), "S");
  // A button taking the focus ends the search: back in the list, typing starts afresh.
  const pf::WindowHandle ok = pf::create_window("buttq7", "OK", pf::WS_CHILD | pf::WS_VISIBLE, 10, 120, 80, 24, q7, 46);
  pf::set_focus(ok);
  pf::set_focus(list);
  pf::pump_until_idle();
  EXPECT_EQ(controls::list_type_ahead_text(), "");
  dispatcher_hooks().call_message_hook = [](pf::WindowHandle, std::uint16_t m, pf::WParam, pf::LParam,
                                            pf::LResult& r) {
    r = 0;
    return m == pf::WM_CREATE;
  };
  const pf::WindowHandle taken = pf::create_window("lboxq7", "", pf::WS_CHILD, 10, 150, 80, 24, q7, 47);
  ASSERT_NE(taken, 0);
  EXPECT_EQ(controls::list_data(taken), nullptr);  // the event handler made it; the list keeps out
  // The count is asked of a window that has no list data, and it must come out as 0.
  EXPECT_EQ(pf::send_message(taken, controls::kListGetCount, 0, 0), 0);
  support::dialog_controls.install(previous);
}

TEST_F(MainWindowTest, ClosingIsRefusedWhileBusy) {
  bool busy = true;
  dispatcher_hooks().refuse_close_while_busy = [&] { return busy; };
  pf::send_message(q7, pf::WM_CLOSE, 0, 0);
  EXPECT_TRUE(pf::is_window(q7));
  EXPECT_EQ(pf::send_message(q7, pf::WM_QUERYENDSESSION, 0, 0), 0);
  busy = false;
  // The query only gives permission: the window is still there afterwards and needs WM_CLOSE to
  // go.
  EXPECT_EQ(pf::send_message(q7, pf::WM_QUERYENDSESSION, 0, 0), 1);
  const int list = open(110, 5000);
  // Closing the main window takes the open format window with it, and its slot in the table must
  // be free again.
  pf::send_message(q7, pf::WM_CLOSE, 0, 0);
  EXPECT_EQ(window_table()[list].window, 0);
  EXPECT_FALSE(pf::is_window(q7));
}

TEST_F(DispatcherTest, PlainChildWindowsPaintThroughTheirNumber) {
  std::uint16_t dc = 0;
  dispatcher_hooks().report_window_event = [&](WindowNumber n, EventKind kind, EventRecord&) {
    // The device context is read while the paint event is being handled, since paint_values() is
    // shared state that describes the current paint.
    if (kind == EventKind::paint && n == 905) dc = paint_values().dc;
    return 0;
  };
  // No window parameters are set here: a plain child window gets its number from the control
  // identifier, 905.
  const pf::WindowHandle w =
      pf::create_window(kPlainChildClass, "", pf::WS_CHILD | pf::WS_VISIBLE, 0, 0, 50, 50, main, 905);
  ASSERT_NE(w, 0);
  pf::pump_until_idle();
  EXPECT_NE(dc, 0);
}

TEST_F(DispatcherTest, TheChildWindowListFiltersAndStopsAt250) {
  const pf::WindowHandle parent = pf::create_window(kPlainChildClass, "", pf::WS_CHILD | pf::WS_VISIBLE, 0, 0, 300,
                                                    300, main, 1000);
  struct Child {
    std::uint16_t id;
    std::uint32_t style;
  } children[] = {{5, pf::WS_VISIBLE}, {300, pf::WS_VISIBLE}, {750, pf::WS_VISIBLE}, {6, 0},
                  {7, pf::WS_VISIBLE | pf::WS_DISABLED}};
  for (const Child& c : children)
    pf::create_window(kPlainChildClass, "", pf::WS_CHILD | c.style, 0, 0, 10, 10, parent, c.id);
  auto ids = [&](std::uint16_t filter) {
    std::vector<std::uint16_t> out;
    for (const ChildWindowEntry& e : list_child_windows(parent, filter)) out.push_back(e.id);
    // The order in which the children are listed is not under test, so the identifiers are sorted
    // before comparing.
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(ids(0), (std::vector<std::uint16_t>{5, 6, 7, 300, 750}));
  // Filter 256 leaves out the hidden 6 and the disabled 7, and also 300, although that one is
  // visible and enabled.
  EXPECT_EQ(ids(256), (std::vector<std::uint16_t>{5, 750}));
  for (int i = 0; i < 300; ++i) pf::create_window(kPlainChildClass, "", pf::WS_CHILD, 0, 0, 1, 1, parent, 1);
  // The parent now has 305 children, 5 from the table and 300 more, and the list must stop at its
  // maximum without an error.
  EXPECT_EQ(list_child_windows(parent, 0).size(), kChildWindowListMax);
}

// MWNDPROC with a message box's buttons as children.
TEST_F(DispatcherTest, MessageBoxButtonsEndTheDialog) {
  pf::WindowClass c;
  c.name = "TestModal";
  c.proc = as_dialog;
  ASSERT_TRUE(pf::register_class(c));
  // The result is not simply the command: number 4 ends with 1 on command 2. Which buttons exist
  // matters too, as number 2 with command 2 ends only if there is a button 3.
  struct Case {
    WindowNumber number;
    std::vector<std::uint16_t> buttons;
    pf::WParam command;
    int ended;  // -1 not ended
  } cases[] = {
      {1, {1}, 1, 1},        {2, {1, 3}, 2, 2},  // Cancel is button 3, which ends with 2
      {4, {1, 2}, 2, 1},     {2, {1}, 2, -1},    // no button 3: nothing
      {11, {1}, 1, -1},                          // the start-up box ignores commands
  };
  for (const Case& k : cases) {
    int ended = -1;
    dispatcher_hooks().end_dialog = [&](pf::WindowHandle, int r) { ended = r; };
    set_next_window_params(k.number, 0, 0);
    const pf::WindowHandle d = pf::create_window("TestModal", "", pf::WS_POPUP, 0, 0, 100, 50, main, 0);
    // The buttons must exist before the command is sent, and only their identifiers matter, so
    // plain windows will do. Creating them does not use up the number set above, which the dialog
    // takes at WM_INITDIALOG.
    for (std::uint16_t id : k.buttons) pf::create_window(kPlainChildClass, "", pf::WS_CHILD, 0, 0, 5, 5, d, id);
    pf::send_message(d, pf::WM_INITDIALOG, 0, 0);
    EXPECT_EQ(dialog_number(d), k.number);
    pf::send_message(d, pf::WM_COMMAND, k.command, 0);
    EXPECT_EQ(ended, k.ended) << k.number << " " << k.command;
    // Destroying the dialog frees its entry in the dialog table. The overflow check below counts
    // on starting with an empty table.
    pf::destroy_window(d);
    EXPECT_EQ(dialog_number(d), 0);
  }
  // A full dialog table ends the seventh dialog at once.
  std::vector<int> ends;
  dispatcher_hooks().end_dialog = [&](pf::WindowHandle, int r) { ends.push_back(r); };
  // These dialogs are left open on purpose. All but the last find an entry, so exactly one end
  // with result 0 is expected.
  for (int i = 0; i < kDialogTableSize + 1; ++i) {
    set_next_window_params(1, 0, 0);
    const pf::WindowHandle d = pf::create_window("TestModal", "", pf::WS_POPUP, 0, 0, 100, 50, main, 0);
    pf::send_message(d, pf::WM_INITDIALOG, 0, 0);
  }
  EXPECT_EQ(ends, std::vector<int>{0});
}

TEST_F(DispatcherTest, TheStartUpBoxClosesAfterEightSeconds) {
  pf::WindowClass c;
  c.name = "TestBox";
  c.proc = as_dialog;
  ASSERT_TRUE(pf::register_class(c));
  int ended = -1;
  dispatcher_hooks().end_dialog = [&](pf::WindowHandle, int r) { ended = r; };
  set_next_window_params(11, 0, 0);
  const pf::WindowHandle d = pf::create_window("TestBox", "", pf::WS_POPUP, 0, 0, 100, 50, main, 0);
  pf::send_message(d, pf::WM_INITDIALOG, 0, 0);
  EXPECT_EQ(calls, Strings{"system_dialog_window_message"});
  // One millisecond short of 8000 the box must still be open, and the next step of 1 completes the
  // time. The tick reaches the dialog code because as_dialog lets WM_TIMER through.
  pf::advance_clock(7999);
  EXPECT_EQ(ended, -1);
  pf::advance_clock(1);
  EXPECT_EQ(ended, 0);
}

}  // namespace
}  // namespace z5::shell::test
