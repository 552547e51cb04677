/*
 * Raises fatal errors from plain code, disk block calls, procedure lines, window procedures, a
 * message box presenter and clean-up hooks, and checks what the user sees and what state is left.
 * The failing code runs inside run_at_recovery_point, which returns false when a fatal error
 * unwound to it and true when the pass ended by itself. On the way the message box is logged,
 * where shown() reads it, and the callbacks of fatal_hooks() do the cleaning up. Tests set those
 * hooks, or the fixture's window handler, before the failing pass. The message log adds up within
 * a test, so it is cleared before another failure is judged.
 */
#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/texts.h"
#include "lang/proc/dispatch.h"
#include "lang/proc/procedure_stack.h"
#include "lang/proc/runner.h"
#include "platform/ui/paint.h"
#include "tests/shell/app/shell_fixture.h"
#include "tests/support/temp_dir.h"

namespace z5::shell::test {
namespace {

using Strings = std::vector<std::string>;

class FatalTest : public ShellTest {};

TEST_F(FatalTest, TheNumberChoosesTheMessage) {
  // A number with no text of its own: the generic text names it.
  const int missing = 1099;
  // Guards the premise of the generic cases: if 1099 had a text of its own, the expected "Error
  // number 1099" would be wrong.
  ASSERT_TRUE(support::get_resource_text(missing).empty());
  // 2 and 1002 share one text and 99 is reported as 1099, so a small number is looked up with 1000
  // added to it. 8111 is looked up as it stands, and -1 has the memory text.
  struct Case {
    int number;
    std::string text;
  } cases[] = {
      {2, "Unable to write to disk (write protected or bad disk)"},
      {1002, "Unable to write to disk (write protected or bad disk)"},
      {8111, "Too many nested procedure calls"},
      {missing, "Error number 1099"},
      {99, "Error number 1099"},
      {-1, "Insufficient memory available"},
  };
  for (const Case& c : cases) {
    // shown() returns the whole log; without this the second case would see two texts and the
    // comparison with a single one would fail.
    pf::clear_message_box_log();
    EXPECT_FALSE(run_at_recovery_point([&] { support::fatal_error(c.number); })) << c.number;
    EXPECT_EQ(shown(), Strings{c.text}) << c.number;
    EXPECT_FALSE(in_fatal());
  }
  // 0 shows what the failing code prepared.
  pf::clear_message_box_log();
  // The text must be in the buffer before the call, since number 0 has no lookup and takes what it
  // finds there.
  run_at_recovery_point([] {
    support::string_to_text_buffer("Prepared text");
    support::fatal_error(0);
  });
  EXPECT_EQ(shown(), Strings{"Prepared text"});
}

TEST_F(FatalTest, ADiskThatFailsNamesTheFileItWasOn) {
  testing::TempDir dir;
  const std::string short_name = dir.file("DATA.ZD1");
  std::string folder = dir.path().string();
  // Each turn adds 34 + 60 = 94 characters, so three turns give 282 on top of the temporary
  // folder. That is more than the 255 characters a message may have, which forces the long name to
  // be shortened.
  for (int i = 0; i < 3; ++i) {
    folder += "/a-folder-with-a-rather-long-name-" + std::string(60, static_cast<char>('k' + i));
    std::filesystem::create_directories(folder);
  }
  const std::string long_name = folder + "/ORDERS.ZD1";
  for (const std::string& name : {short_name, long_name}) {
    std::ofstream(name, std::ios::binary) << std::string(512, 'x');
  }
  std::array<std::uint8_t, support::kBlockSize> block{};
  struct Case {
    std::string name;
    bool write;
    std::string message;
  } const cases[] = {
      {short_name, false, "Unable to read disk (bad disk)"},
      {long_name, false, "Unable to read disk (bad disk)"},
      {long_name, true, "Unable to write to disk (write protected or bad disk)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pf::clear_message_box_log();
    // The slot is opened read-only on purpose: it makes write_block fail in the write case, while
    // the read cases fail by the block number.
    ASSERT_TRUE(support::open_file_slot(support::kFirstSegmentSlot, c.name, support::SlotOpen::kExisting,
                                        support::DosAccess::kReadOnly));
    EXPECT_FALSE(run_at_recovery_point([&] {
      if (c.write) {
        support::write_block(support::kFirstSegmentSlot, 0, support::ConstBlockSpan(block));
      } else {
        support::read_block(support::kFirstSegmentSlot, 5, support::BlockSpan(block));  // past the end
      }
    }));
    // The error leaves the lambda in the middle, so the slot is closed out here; the next case
    // opens the same slot again.
    support::close_file_slot(support::kFirstSegmentSlot);
    ASSERT_EQ(shown().size(), 1u);
    const std::string text = shown()[0];
    // rfind with position 0 matches at the start only: the message comes first and the file name
    // after it.
    EXPECT_EQ(text.rfind(c.message, 0), 0u) << text;
    EXPECT_LE(text.size(), 255u) << text;
    // The end of the name has to survive the shortening, so this holds for the long path too.
    EXPECT_NE(text.find("ZD1"), std::string::npos) << "the file's own name is there: " << text;
    if (c.name == short_name) { EXPECT_NE(text.find(short_name), std::string::npos) << text; }
    if (c.name == long_name) { EXPECT_NE(text.find("..."), std::string::npos) << text; }
  }
  // A failure the cause of which is not a file names none.
  pf::clear_message_box_log();
  // Same text as the read failures above, but raised directly. The exact comparison proves that no
  // file name is left over from the earlier cases.
  EXPECT_FALSE(run_at_recovery_point([] { support::fatal_error(1001); }));
  EXPECT_EQ(shown(), Strings{"Unable to read disk (bad disk)"});
}

TEST_F(FatalTest, OutOfMemoryIsASystemModalHandBoxWithTheTextKeptAtStartUp) {
  // The text is handed over before the failure, and report_out_of_memory shows this copy word for
  // word.
  keep_out_of_memory_text("kept copy");
  EXPECT_FALSE(run_at_recovery_point([] { report_out_of_memory(); }));
  ASSERT_EQ(pf::message_box_log().size(), 1u);
  const pf::MessageBoxRequest& r = pf::message_box_log()[0];
  EXPECT_EQ(r.text, "kept copy");
  EXPECT_EQ(r.caption, "");
  EXPECT_TRUE(r.system_modal);
  EXPECT_EQ(r.icon, pf::MessageIcon::stop);
}

TEST_F(FatalTest, NoMessageWhileAnExternalRoutineRunsButTheCleanUpStillHappens) {
  bool menu_rebuilt = false;
  // This answer alone suppresses the box; the menu bar hook below shows that the clean-up does not
  // depend on it.
  fatal_hooks().external_routine_running = [] { return true; };
  fatal_hooks().rebuild_menu_bar = [&] { menu_rebuilt = true; };
  EXPECT_FALSE(run_at_recovery_point([] { support::fatal_error(2); }));
  EXPECT_TRUE(shown().empty());
  EXPECT_TRUE(menu_rebuilt);
}

TEST_F(FatalTest, FromInsideAProcedureTheStackIsEmptiedAndTheLoopComesBack) {
  int after = 0;
  // Command 240 stands for the line that fails and 145 for the line after it, which counts its
  // runs. The count must stay 0, because the unwind drops the rest of the procedure.
  proc::install_command_handler(proc::command_handler_of(240), [&](proc::CommandLine&, const proc::ProcedureBody*,
                                                                   std::uint16_t) { support::fatal_error(2); });
  proc::install_command_handler(proc::command_handler_of(145),
                                [&](proc::CommandLine&, const proc::ProcedureBody*, std::uint16_t) { ++after; });
  // Records the order of two clean-up hooks: the menu bar is rebuilt before the text block is
  // resized.
  std::vector<int> steps;
  fatal_hooks().rebuild_menu_bar = [&] { steps.push_back(1); };
  fatal_hooks().resize_text_block = [&] { steps.push_back(2); };
  const std::vector<proc::CommandLine> lines = {
      proc::CommandLine{proc::CommandLine::make_word(240, 0, 0), 0, ""},
      proc::CommandLine{proc::CommandLine::make_word(145, 0, 0), 0, "after"},
  };
  // Pushing only puts the procedure on the stack, at depth 1; its lines run when
  // run_procedure_stack is called inside the recovery point.
  proc::push_command_sequence(proc::ProcedureBody::from_lines(lines));
  ASSERT_EQ(proc::stack_depth(), 1);
  EXPECT_FALSE(run_at_recovery_point([] { proc::run_procedure_stack(); }));
  EXPECT_EQ(shown(), Strings{"Unable to write to disk (write protected or bad disk)"});
  EXPECT_EQ(proc::stack_depth(), 0);
  EXPECT_EQ(proc::main_loop_request(), proc::kRequestNone);
  EXPECT_EQ(after, 0) << "the line after the failure ran";
  EXPECT_EQ(steps, (std::vector<int>{1, 2}));
  EXPECT_EQ(recoveries(), 1);
  // The next pass runs normally.
  EXPECT_TRUE(run_at_recovery_point([] { proc::run_procedure_stack(); }));
}

TEST_F(FatalTest, FromInsideAWindowProcedureAndAPaintTheNestedLoopsUnwind) {
  handler = [](pf::WindowHandle h, std::uint16_t m, pf::WParam, pf::LParam) -> std::optional<pf::LResult> {
    if (m == pf::WM_USER) support::fatal_error(3);
    if (m == pf::WM_PAINT) {
      // The painter is a local, alive when the error is raised, so that the unwind runs its
      // destructor.
      pf::Painter p(h);
      support::fatal_error(4);
    }
    return std::nullopt;
  };
  // A message loop nested inside the pass, as a dialog's would be.
  auto pass = [] {
    // PM_REMOVE takes the posted WM_USER off the queue before it is dispatched, so the failing
    // message does not come again in the next pass. A paint is different: it returns for as long
    // as the window is invalid.
    pf::Message msg;
    while (pf::peek_message(msg, 0, 0, 0, pf::PM_REMOVE)) pf::dispatch_message(msg);
  };
  pf::post_message(main, pf::WM_USER, 0, 0);
  EXPECT_FALSE(run_at_recovery_point(pass));
  EXPECT_EQ(shown(), Strings{"Environment too complex"});

  pf::clear_message_box_log();
  pf::invalidate_rect(main, nullptr, true);
  EXPECT_FALSE(run_at_recovery_point(pass));
  EXPECT_EQ(shown().size(), 1u);
  // The unwind ended the paint: the window is valid again, so the next pass does not fail.
  EXPECT_FALSE(pf::needs_paint(main));
  EXPECT_TRUE(run_at_recovery_point(pass));
  EXPECT_EQ(recoveries(), 2);
}

TEST_F(FatalTest, AFaultRepeatingWhileTheMessageIsUpDoesNotNest) {
  int boxes = 0;
  bool mark_seen = false;
  // A drawn box runs a message loop; the window that failed fails again while it paints.
  pf::set_message_box_presenter([&](const pf::MessageBoxRequest&) {
    ++boxes;
    mark_seen = in_fatal();
    if (boxes > 5) return pf::IDOK;  // would nest without end
    support::fatal_error(5);
  });
  bool cleaned = false;
  fatal_hooks().rebuild_menu_bar = [&] { cleaned = true; };
  EXPECT_FALSE(run_at_recovery_point([] { support::fatal_error(5); }));
  EXPECT_EQ(boxes, 1);
  EXPECT_TRUE(mark_seen) << "the in-fatal mark must be up before the message shows";
  EXPECT_TRUE(cleaned) << "the repeated fault skipped the clean-up";
  EXPECT_FALSE(in_fatal());
}

TEST_F(FatalTest, AFaultDuringTheCleanUpShowsNothingAndTheRestRuns) {
  std::vector<int> steps;
  // This hook fails after noting its step. The expected {1, 2} shows that the failure ends this
  // hook only and the menu bar hook still gets its turn; the one box belongs to error 2.
  fatal_hooks().close_all_windows = [&] {
    steps.push_back(1);
    support::fatal_error(7);  // a window closing fails
  };
  fatal_hooks().rebuild_menu_bar = [&] { steps.push_back(2); };
  EXPECT_FALSE(run_at_recovery_point([] { support::fatal_error(2); }));
  EXPECT_EQ(shown().size(), 1u);
  EXPECT_EQ(steps, (std::vector<int>{1, 2}));
}

TEST_F(FatalTest, DeferredActionsRunAfterTheUnwind) {
  std::vector<int> order;
  // The destructor notes 1 when the unwind leaves the failing code. The deferred action notes 2,
  // so {1, 2} proves that it waited until the frames were gone.
  struct Frame {
    std::vector<int>& order;
    ~Frame() { order.push_back(1); }
  };
  // The hook is called during the clean-up, while the failing code's frames still exist; it
  // therefore only registers the action. The two answers below let the run reach this hook.
  fatal_hooks().free_unused_external_routines = [&] { defer_until_recovered([&] { order.push_back(2); }); };
  fatal_hooks().external_routine_running = [] { return true; };
  fatal_hooks().routine_table_exists = [] { return true; };
  run_at_recovery_point([&] {
    Frame f{order};
    support::fatal_error(2);
  });
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace z5::shell::test
