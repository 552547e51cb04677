// The two commands that leave an application, through the whole program: Quit to a Zelpa 5
// application closes the running one (its procedures, windows and files) and opens the one
// named, whose start-up procedure then runs; a name that leads nowhere leaves the running
// application as it was. Quit Zelpa 5 ends the program with everything written back and, in
// multi-user mode, every lock given up before the main window is asked to close.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/appfile/format_cache.h"
#include "core/datafile/datafile_semaphore.h"
#include "core/datafile/fproc.h"
#include "core/datafile/open_datafile.h"
#include "core/datafile/record_locks.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "lang/calc/field_ref.h"
#include "lang/calc/working_value.h"
#include "lang/proc/data_commands.h"
#include "lang/proc/flow.h"
#include "platform/ui/input.h"
#include "platform/os/profile.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/appfile_checker.h"
#include "tests/support/application_fixture.h"

namespace z5::shell::test {
namespace {

namespace df = z5::datafile;

double number(int n) { return calc::special_variables_state().numbers[static_cast<std::size_t>(n - 1)]; }

bool contains(const std::vector<std::string>& texts, const std::string& part) {
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

// Upper case, with the DOS separator a folder search puts in read as "/".
std::string upper(std::string s) {
  for (char& c : s) c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The application name the settings record keeps at offset 8 (length-prefixed).
std::string recorded_application(const std::vector<std::uint8_t>& inf) {
  if (inf.size() < 512) return "<short>";
  return std::string(inf.begin() + 9, inf.begin() + 9 + inf[8]);
}

std::string menu_titles() {
  std::string titles;
  const pf::MenuHandle bar = pf::get_menu(main_window());
  for (int i = 0; i < pf::get_menu_item_count(bar); ++i)
    titles += pf::get_menu_string(bar, static_cast<unsigned>(i), pf::MF_BYPOSITION) + "|";
  return titles;
}

// A's start-up procedure sets #1, leaves for the application named `target` and, when it is
// still running afterwards, sets #2.
std::string first_application(const std::string& target) {
  return "menu STARTUP \"First\"\n"
         "  title \"&First\"\n"
         "    Calculate #1 := 11\n"
         "    Quit to a Zelpa 5 application \"" + target + "\"\n"
         "    Calculate #2 := 99\n";
}

constexpr const char* kSecond =
    "file PARTS 1\n"
    "  field NAME character 20\n"
    "menu STARTUP \"Second\"\n"
    "  title \"&Second\"\n"
    "    Calculate #3 := 33\n";

class QuitTest : public StartupTest {
 protected:
  std::string seed_carl();
  void TearDown() override {
    pf::set_env_override("ZELPA5", std::nullopt);
    StartupTest::TearDown();
  }

  // What the program showed once it had settled after the switch.
  struct Seen {
    bool settled = false;
    std::string application_file;
    std::string slot_name;
    bool application_open = false;
    int depth = -1;
    std::string titles;
    double first = 0, second = 0, third = 0;
  };

  int run_and_look(const std::string& app, Seen& seen) {
    return run({app}, [&] {
      seen.settled = true;
      seen.application_file = program_values().application_file;
      seen.slot_name = support::file_slot(support::kApplicationSlot).name;
      seen.application_open = appfile::application_open();
      seen.depth = proc::stack_depth();
      seen.titles = menu_titles();
      seen.first = number(1);
      seen.second = number(2);
      seen.third = number(3);
    });
  }
};

// ---- Quit to a Zelpa 5 application ----

TEST_F(QuitTest, TheNamedApplicationOpensAndTheFirstOneIsClosed) {
  const std::string second = application(kSecond, "SECOND.DAP");
  struct Case {
    const char* what;
    std::string target;  // as the procedure names it
    bool along_zelpa5;   // the program's variable lists the folder
  };
  const Case cases[] = {
      // A full name in lower case: the name is upper-cased and still found.
      {"full name", home.path().string() + "/second", false},
      {"full name with extension", home.path().string() + "/Second.dap", false},
      // A bare name that is not in the current directory is looked for along ZELPA5.
      {"bare name along ZELPA5", "second", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pf::stop_test_driver();
    reset_whole_program();
    pf::set_zelpa_home_override(home.path().string());
    pf::set_env_override("ZELPA5", c.along_zelpa5 ? std::optional<std::string>(home.path().string()) : std::nullopt);
    std::ofstream(home.file("zelpa5.inf"), std::ios::binary).flush();
    pf::start_test_driver();
    const std::string first = application(first_application(c.target), "FIRST.DAP");

    Seen seen;
    const int code = run_and_look(first, seen);
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(seen.settled);
    EXPECT_FALSE(contains(shown(), "Unable to open specified application file")) << shown().front();
    // B is the current application; its start-up procedure ran and its menu replaced A's.
    EXPECT_TRUE(seen.application_open);
    EXPECT_EQ(upper(seen.application_file), upper(second));
    EXPECT_EQ(upper(seen.slot_name), upper(second));
    EXPECT_EQ(seen.third, 33);
    EXPECT_EQ(seen.titles.find("&First"), std::string::npos) << seen.titles;
    EXPECT_NE(seen.titles.find("&Second"), std::string::npos) << seen.titles;
    // A's procedure ran up to the quit and ended there.
    EXPECT_EQ(seen.first, 11);
    EXPECT_NE(seen.second, 99);
    EXPECT_EQ(seen.depth, 0);

    // A was closed as an application closes: its font tables went back into its file, which
    // is still sound.
    const testing::AppFileReport report = testing::check_appfile(std::filesystem::path(first));
    EXPECT_TRUE(report.ok()) << report.text();
    EXPECT_TRUE(std::any_of(report.entries.begin(), report.entries.end(),
                            [](const testing::AppFileEntry& e) { return e.name == "#WFONTS"; }));
    // The settings file was written at the end and names the application open then.
    const auto inf = file_bytes("zelpa5.inf");
    ASSERT_GE(inf.size(), 512u);
    EXPECT_EQ(inf[0] | (inf[1] << 8), 23);
    EXPECT_EQ(upper(recorded_application(inf)), "SECOND");
  }
}

// Leaving for the running application itself, or for another file of the same layout (whose
// menu format sits at the same block), runs the start-up procedure anew and leaves every
// menu line working: nothing the old application's procedure held in the format cache is
// taken for the new application's formats.
TEST_F(QuitTest, TheSameApplicationOrOneOfTheSameLayoutOpensAfresh) {
  struct Case {
    const char* what;
    bool same;  // the target is the running file itself, else a copy of it
  };
  const Case cases[] = {{"the same application", true}, {"a copy of the same layout", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pf::stop_test_driver();
    reset_whole_program();
    pf::set_zelpa_home_override(home.path().string());
    std::ofstream(home.file("zelpa5.inf"), std::ios::binary).flush();
    pf::start_test_driver();
    const std::string target = home.path().string() + (c.same ? "/LOOP.DAP" : "/COPY.DAP");
    const std::string description =
        "menu STARTUP \"Loop\"\n"
        "  title \"&Loop\"\n"
        "    Calculate #3 := #3 + 1\n"
        "    Next\n"  // refused (no main file): its message shows while the level runs
        "  line \"&Again\" key Ctrl+Q\n"
        "    Quit to a Zelpa 5 application \"" + target + "\"\n"
        "    Calculate #2 := 99\n"
        "  line \"&Count\" key Ctrl+K\n"
        "    Calculate #4 := #4 + 1\n";
    const std::string app = application(description, "LOOP.DAP");
    if (!c.same) application(description, "COPY.DAP");
    // Whether the running start-up procedure's format is held in the cache, each time.
    std::vector<bool> held;
    pf::set_message_box_presenter([&](const pf::MessageBoxRequest&) {
      const int slot = appfile::find_cached_format(appfile::find_format_by_name("STARTUP").first_block);
      held.push_back(slot != 0 && appfile::format_slot(slot).present && appfile::format_slot(slot).use_count > 0);
      return pf::IDOK;
    });
    int step = 0;
    double starts_before = 0, starts_after = 0, counted = 0;
    std::string file_after;
    bool open_after = false;
    main_loop_hooks().settled = [&] {
      if (pf::queued_input_count() > 0 || pf::scheduled_input_count() > 0) return;
      if (step == 0) {
        starts_before = number(3);
        pf::press_key('Q', pf::kCtrl);
      } else if (step == 1) {
        starts_after = number(3);
        file_after = program_values().application_file;
        open_after = appfile::application_open();
        pf::press_key('K', pf::kCtrl);
      } else if (step == 2) {
        counted = number(4);
        pf::post_message(main_window(), pf::WM_CLOSE, 0, 0);
      }
      ++step;
    };
    ProgramOptions options;
    options.arguments = {app};
    EXPECT_EQ(z5::program::run_program(options), 0);
    pf::set_message_box_presenter({});
    EXPECT_GE(step, 3);
    EXPECT_EQ(held, (std::vector<bool>{true, true}));
    for (const std::string& m : shown()) EXPECT_NE(m.find("no main file"), std::string::npos) << m;
    EXPECT_EQ(starts_before, 1);
    EXPECT_EQ(starts_after, 2) << "the start-up procedure did not run again";
    EXPECT_NE(number(2), 99);
    EXPECT_TRUE(open_after);
    EXPECT_EQ(upper(file_after), upper(target));
    EXPECT_EQ(counted, 1) << "a menu line of the new application did not run";
    EXPECT_TRUE(testing::check_appfile(std::filesystem::path(target)).ok());
  }
}

TEST_F(QuitTest, ANameThatLeadsNowhereIsReportedAndTheApplicationStaysOpen) {
  // NOSUCH is neither in the current directory nor along ZELPA5 (which lists the home).
  pf::set_env_override("ZELPA5", home.path().string());
  const std::string first = application(first_application("nosuch"), "FIRST.DAP");
  Seen seen;
  const int code = run_and_look(first, seen);
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(seen.settled);
  EXPECT_TRUE(contains(shown(), "Unable to open specified application file"));
  EXPECT_FALSE(std::filesystem::exists(home.file("NOSUCH.DAP")));
  // The old name was put back and A is still the current application ...
  EXPECT_TRUE(seen.application_open);
  EXPECT_EQ(upper(seen.application_file), upper(first));
  EXPECT_EQ(upper(seen.slot_name), upper(first));
  EXPECT_NE(seen.titles.find("&First"), std::string::npos) << seen.titles;
  // ... but its procedures ended with the error.
  EXPECT_EQ(seen.first, 11);
  EXPECT_NE(seen.second, 99);
  EXPECT_EQ(seen.depth, 0);
  const auto inf = file_bytes("zelpa5.inf");
  EXPECT_EQ(upper(recorded_application(inf)), "FIRST");
}

// There is no application chooser to fall back on: a target that is found but cannot be
// opened never leaves the program without an application. One that is no application file
// at all is refused before anything closes; one that fails later in its opening (here: no
// start-up menu) has its message shown and the first application comes back, its menu in
// the bar and its start-up procedure not run again.
TEST_F(QuitTest, ATargetThatCannotBeOpenedLeavesTheFirstApplicationOpen) {
  struct Case {
    const char* what;
    std::string target_bytes;  // written as BROKEN.DAP; empty: built without a start-up menu
    const char* message;
  };
  const Case cases[] = {
      {"not an application file", std::string(2048, 'x'), "Unable to open specified application file"},
      {"no start-up menu", "", "No startup menu within application file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pf::stop_test_driver();
    reset_whole_program();
    pf::set_zelpa_home_override(home.path().string());
    std::ofstream(home.file("zelpa5.inf"), std::ios::binary).flush();
    pf::start_test_driver();
    if (c.target_bytes.empty()) {
      application("file PARTS 1\n  field NAME character 20\n", "BROKEN.DAP");
    } else {
      std::ofstream(home.file("BROKEN.DAP"), std::ios::binary) << c.target_bytes;
    }
    const std::string first = application(
        "menu STARTUP \"First\"\n"
        "  title \"&First\"\n"
        "    Calculate #1 := #1 + 1\n"
        "    Quit to a Zelpa 5 application \"" + home.file("BROKEN.DAP") + "\"\n"
        "    Calculate #2 := 99\n",
        "FIRST.DAP");
    Seen seen;
    EXPECT_EQ(run_and_look(first, seen), 0);
    ASSERT_TRUE(seen.settled);
    EXPECT_TRUE(contains(shown(), c.message)) << (shown().empty() ? "" : shown().front());
    EXPECT_FALSE(contains(shown(), "is not available")) << "the program fell back on a chooser it has not";
    EXPECT_TRUE(seen.application_open);
    EXPECT_EQ(upper(seen.application_file), upper(first));
    EXPECT_EQ(upper(seen.slot_name), upper(first));
    EXPECT_NE(seen.titles.find("&First"), std::string::npos) << seen.titles;
    EXPECT_EQ(seen.first, 1) << "the start-up procedure ran again";
    EXPECT_NE(seen.second, 99);
    EXPECT_EQ(seen.depth, 0);
    EXPECT_TRUE(testing::check_appfile(std::filesystem::path(first)).ok());
  }
}

// ---- Quit Zelpa 5 ----

TEST_F(QuitTest, QuitZelpa5EndsTheProgramWithEverythingWrittenBack) {
  const std::string app = application(
      "menu STARTUP \"Start\"\n"
      "  title \"&Start\"\n"
      "    Calculate #1 := 5\n"
      "    Quit Zelpa 5\n"
      "    Calculate #2 := 99\n",
      "LEAVE.DAP");
  pf::WindowHandle main = 0;
  ProgramOptions options;  // no close of the test's own: the procedure ends the program
  options.arguments = {app};
  main_loop_hooks().settled = [&] { main = main_window(); };
  EXPECT_EQ(z5::program::run_program(options), 0);
  EXPECT_EQ(number(1), 5);
  EXPECT_NE(number(2), 99);
  EXPECT_EQ(proc::stack_depth(), 0);
  EXPECT_FALSE(appfile::application_open());
  if (main != 0) {
    EXPECT_FALSE(pf::is_window(main));
  }
  EXPECT_TRUE(shown().empty()) << shown().front();

  const auto inf = file_bytes("zelpa5.inf");
  ASSERT_GE(inf.size(), 512u);
  EXPECT_EQ(inf[0] | (inf[1] << 8), 23);
  EXPECT_EQ(upper(recorded_application(inf)), "LEAVE");
  EXPECT_TRUE(testing::check_appfile(std::filesystem::path(app)).ok());
  // WIN.INI on disk holds the keys the start wrote.
  std::ifstream ini(pf::win_ini_path(), std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(ini), std::istreambuf_iterator<char>()};
  EXPECT_NE(text.find("looplocktics=150"), std::string::npos) << text;
  EXPECT_NE(text.find("DAP=zelpa5.exe ^.dap"), std::string::npos) << text;
}

// In multi-user mode, with a record lock, the data-file semaphore and the application
// semaphore held when the procedure runs: by the time the main window is asked to
// close, the lock, the data-file semaphore and the application semaphore are all given up.
constexpr const char* kCarlFiles = "file PARTS 1\n  field NAME character 20 index key 10\n";

// A run of its own puts the record CARL into a new data file; gives the procedure lines that
// open that file and make PARTS the main file.
std::string QuitTest::seed_carl() {
  const std::string data = home.file("PARTS.ZD1");
  testing::write_empty_data_file(data);
  const std::string open = "    Open data files \"" + data + "\"\n    Set main file PARTS\n";
  const std::string seed =
      application(std::string(kCarlFiles) + "menu STARTUP \"Seed\"\n  title \"&Seed\"\n" + open, "SEED.DAP");
  EXPECT_EQ(run({seed}, [] {
              ASSERT_EQ(df::fproc(df::kRecordClear, 1, 0), 0);
              calc::working_value().set_text("CARL");
              calc::field_value(-calc::kAsText, 1, 1);
              df::file_entry(1).changed = true;
              ASSERT_EQ(df::fproc(df::kRecordInsert, 1, 0), 0);
            }),
            0);
  pf::stop_test_driver();
  reset_whole_program();
  proc::reset_data_commands_state();
  pf::set_zelpa_home_override(home.path().string());
  pf::start_test_driver();
  return open;
}

TEST_F(QuitTest, QuitZelpa5InMultiUserModeReleasesTheSemaphoresFirst) {
  const std::string files = kCarlFiles;
  const std::string open = seed_carl();
  const std::string app = application(files + "menu STARTUP \"Shared\"\n  title \"&Shared\"\n" + open +
                                          "    Find NAME := \"CARL\"\n"
                                          "  line \"&Leave\" key Ctrl+Q\n"
                                          "    Quit Zelpa 5\n",
                                      "SHARED.DAP");
  struct AtClose {
    bool asked = false;
    bool record_locked = true;
    int data_semaphores = -1;
    bool application_semaphore = true;
    int depth = -1;
  } at_close;
  // The program's own flow services, with a look at the locks when the main window is asked
  // to close.
  struct CloseWatcher final : proc::FlowServices {
    proc::FlowServices* program = nullptr;
    std::function<void()> record;
    bool interruption_requested(unsigned flags) override { return program->interruption_requested(flags); }
    bool application_bound() override { return program->application_bound(); }
    bool quit_to_application(const std::string& name) override { return program->quit_to_application(name); }
    void close_main_window() override {
      record();
      program->close_main_window();
    }
  } watcher;
  bool locked_before = false;
  bool pressed = false;
  main_loop_hooks().settled = [&] {
    if (pressed) return;
    pressed = true;
    locked_before = df::file_entry(1).current.segment != 0 && df::lock_current_record(1) &&
                    df::acquire_data_semaphore(df::SemaphoreTry::kOnce) && support::take_application_semaphore();
    watcher.record = [&] {
      at_close.asked = true;
      at_close.record_locked = !df::file_entry(1).locked.empty();
      at_close.data_semaphores = df::data_semaphore_count();
      at_close.application_semaphore = support::application_semaphore_held();
      at_close.depth = proc::stack_depth();
    };
    watcher.program = proc::flow_services.install(&watcher);
    pf::press_key('Q', pf::kCtrl);
  };
  ProgramOptions options;
  options.arguments = {"/M", app};
  EXPECT_EQ(z5::program::run_program(options), 0);
  EXPECT_TRUE(locked_before) << "CARL was not found or a semaphore not taken: " << (shown().empty() ? "" : shown().back());
  ASSERT_TRUE(at_close.asked);
  EXPECT_FALSE(at_close.record_locked);
  EXPECT_EQ(at_close.data_semaphores, 0);
  EXPECT_FALSE(at_close.application_semaphore);
  EXPECT_EQ(at_close.depth, 0);
  const auto inf = file_bytes("zelpa5.inf");
  EXPECT_EQ(upper(recorded_application(inf)), "SHARED");
}

// Whatever a procedure leaves held is given up when the procedures have ended.
TEST_F(QuitTest, LocksAreGivenUpWhenTheProceduresEnd) {
  const std::string open = seed_carl();
  const std::string app = application(std::string(kCarlFiles) + "menu STARTUP \"Shared\"\n  title \"&Shared\"\n" +
                                           open + "    Find NAME := \"CARL\"\n"
                                           "  line \"&Count\" key Ctrl+K\n"
                                           "    Calculate #1 := 7\n",
                                       "SHARED.DAP");
  int step = 0;
  bool locked_before = false, record_locked = true, application_semaphore = true;
  int data_semaphores = -1;
  main_loop_hooks().settled = [&] {
    if (pf::queued_input_count() > 0 || pf::scheduled_input_count() > 0) return;
    if (step == 0) {
      locked_before = df::file_entry(1).current.segment != 0 && df::lock_current_record(1) &&
                      df::acquire_data_semaphore(df::SemaphoreTry::kOnce) && support::take_application_semaphore();
      pf::press_key('K', pf::kCtrl);
    } else if (step == 1) {
      record_locked = !df::file_entry(1).locked.empty();
      data_semaphores = df::data_semaphore_count();
      application_semaphore = support::application_semaphore_held();
      pf::post_message(main_window(), pf::WM_CLOSE, 0, 0);
    }
    ++step;
  };
  ProgramOptions options;
  options.arguments = {"/M", app};
  EXPECT_EQ(z5::program::run_program(options), 0);
  EXPECT_TRUE(locked_before);
  EXPECT_EQ(calc::special_variables_state().numbers[0], 7);
  EXPECT_FALSE(record_locked);
  EXPECT_EQ(data_semaphores, 0);
  EXPECT_FALSE(application_semaphore);
}

}  // namespace
}  // namespace z5::shell::test
