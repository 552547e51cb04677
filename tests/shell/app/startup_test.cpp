// The program from start to quit: the command line, WIN.INI, the settings file, the start-up
// procedure, the refused close while a procedure runs and the shutdown's write-back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/appfile/charmap.h"
#include "lang/proc/dispatch.h"
#include "platform/os/profile.h"
#include "platform/ui/window.h"
#include "shell/controls/fonts.h"
#include "tests/shell/app/startup_fixture.h"

namespace z5::shell::test {
namespace {

namespace ap = z5::appfile;

bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// ---- The command line ----

struct CommandCase {
  const char* line;
  std::optional<bool> multi_user;
  bool no_ems;
  bool untranslated;
  const char* application;
};

TEST(CommandLineTest, SwitchesAndTheApplicationName) {
  const CommandCase cases[] = {
      {"/m app", true, false, false, "app.DAP"},
      {"app.x /n", std::nullopt, true, false, "app.x"},
      {"/A", std::nullopt, false, true, ""},
      {"/X name", std::nullopt, false, false, "name.DAP"},
      {":skip name", std::nullopt, false, false, "name.DAP"},
      {"/m/s Orders", false, false, false, "Orders.DAP"},
      {"  ,;=Orders,more", std::nullopt, false, false, "Orders.DAP"},
      {"C:\\DATA\\ORDERS /a", std::nullopt, false, true, "C:\\DATA\\ORDERS.DAP"},
      {"", std::nullopt, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const CommandLineRequest r = read_command_line(std::string_view(c.line));
    EXPECT_EQ(r.multi_user, c.multi_user);
    EXPECT_EQ(r.no_ems, c.no_ems);
    EXPECT_EQ(r.untranslated_data, c.untranslated);
    EXPECT_EQ(r.application, c.application);
  }
}

TEST(CommandLineTest, AnExistingPathIsNeitherASwitchNorCut) {
  z5::testing::TempDir dir;
  const std::string folder = dir.file("My Apps");
  std::filesystem::create_directories(folder + "/sub.d");
  std::ofstream(folder + "/Orders.dap").flush();
  const std::vector<std::string> args = {"/m", folder + "/Orders.dap"};
  const auto words = command_words(args);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_FALSE(words[0].path);
  EXPECT_TRUE(words[1].path);
  const CommandLineRequest r = read_command_line(std::span<const CommandWord>(words));
  EXPECT_EQ(r.multi_user, true);
  EXPECT_EQ(r.application, folder + "/Orders.dap");

  // A folder with a "." in its name: the application's own last part decides about ".DAP".
  const std::vector<std::string> bare = {folder + "/sub.d"};
  const auto bare_words = command_words(bare);
  EXPECT_EQ(read_command_line(std::span<const CommandWord>(bare_words)).application, folder + "/sub.d");
  // A missing file in an existing folder is still a path (its opening reports it).
  const std::vector<std::string> in_folder = {folder + "/New"};
  EXPECT_TRUE(command_words(in_folder)[0].path);
  // A word whose folder does not exist is read by the old rules: its "/" parts are switches
  // ("/S" and "/N" inside "/no/such" count) and the rest of each "/" word goes.
  const std::vector<std::string> missing = {"/q/z", "name"};
  const auto missing_words = command_words(missing);
  EXPECT_FALSE(missing_words[0].path);
  EXPECT_EQ(read_command_line(std::span<const CommandWord>(missing_words)).application, "name.DAP");
  const std::vector<std::string> literal = {"/no/such", "name"};
  const auto literal_words = command_words(literal);
  const CommandLineRequest lr = read_command_line(std::span<const CommandWord>(literal_words));
  EXPECT_EQ(lr.multi_user, false);
  EXPECT_TRUE(lr.no_ems);
  EXPECT_EQ(lr.application, "ouch.DAP");
}

// ---- WIN.INI ----

TEST_F(StartupTest, ProfileSettingsAreWrittenWhenAbsentAndTheSwitchesWin) {
  pf::write_profile_string("ZELPA5", "multiuser", "no");
  read_profile_settings();
  EXPECT_FALSE(program_values().multi_user);
  EXPECT_EQ(pf::profile_string("extensions", "DAP", ""), "zelpa5.exe ^.dap");
  EXPECT_EQ(pf::profile_string("ZELPA5", "looplocktics", ""), "150");
  EXPECT_EQ(program_values().loop_lock_tics, 150);
  EXPECT_EQ(pf::profile_string("Zelpa,MainPrintMap", "DUMMY", ""), "NOV89");

  ASSERT_TRUE(parse_command_line(read_command_line(std::string_view("/M"))));
  EXPECT_TRUE(program_values().multi_user);

  pf::write_profile_string("ZELPA5", "looplocktics", "300");
  pf::write_profile_string("ZELPA5", "multiuser", "yes");
  pf::write_profile_string("extensions", "DAP", "other ^.dap");
  mutable_program_values().multi_user = false;
  read_profile_settings();
  EXPECT_EQ(program_values().loop_lock_tics, 300);
  EXPECT_TRUE(program_values().multi_user);
  EXPECT_EQ(pf::profile_string("extensions", "DAP", ""), "other ^.dap");  // present: kept
}

// ---- The whole program ----

constexpr const char* kStartupApp =
    "file CUSTOMERS 1\n"
    "  field NAME character 30\n"
    "menu STARTUP \"Start\"\n"
    "  title \"&Start\"\n"
    "    Calculate #1 := 42\n";

TEST_F(StartupTest, TheStartupProcedureRunsAndTheShutdownWritesBack) {
  const std::string app = application(kStartupApp);
  double seen = 0;
  pf::WindowHandle main = 0;
  const int code = run({app}, [&] {
    seen = calc::special_variables_state().numbers[0];
    main = main_window();
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(seen, 42);
  EXPECT_TRUE(program_values().application_open);
  EXPECT_NE(main, 0);
  EXPECT_FALSE(pf::is_window(main));  // the close went through

  // The settings file holds a valid record now: word 0 is 23, byte 129 is 1, colour 2 is red.
  const auto inf = file_bytes("zelpa5.inf");
  ASSERT_GE(inf.size(), 512u);
  EXPECT_EQ(inf[0] | (inf[1] << 8), 23);
  EXPECT_EQ(inf[129], 1);
  EXPECT_EQ(inf[96], 255);
  EXPECT_EQ(inf[97], 0);
  EXPECT_EQ(inf[98], 0);
  // WIN.INI got its keys.
  EXPECT_EQ(pf::profile_string("extensions", "DAP", ""), "zelpa5.exe ^.dap");
  EXPECT_EQ(pf::profile_string("ZELPA5", "looplocktics", ""), "150");
}

TEST_F(StartupTest, StoredCoordinatesAreScaledByTheCellTheStartMeasured) {
  const std::string app = application(kStartupApp);
  controls::set_display_cell({10, 20, 120});  // anything but what the display has
  controls::DisplayCell cell;
  run({app}, [&] { cell = controls::display_cell(); });
  EXPECT_EQ(cell.width, program_values().cell_width);
  EXPECT_EQ(cell.height, program_values().cell_height);
  EXPECT_EQ(cell.pixels_y, program_values().pixels_y);
  EXPECT_EQ(cell.width, 8);
  EXPECT_EQ(cell.height, 16);
  EXPECT_EQ(cell.pixels_y, 96);
}

// The start-up box is the About box of the system dialogs; until they exist there is nothing
// to show in it, and no empty box comes up (nor after the eight seconds it would stay).
TEST_F(StartupTest, NoStartupBoxIsShownUntilItHasItsContents) {
  int windows_at_start = 0;
  int windows_later = -1;
  auto top_level = [] {
    int n = 0;
    for (const auto& w : pf::list_windows()) n += (w.depth == 0 && w.visible && w.hwnd != main_window()) ? 1 : 0;
    return n;
  };
  ProgramOptions options;
  options.on_settled = [&] {
    windows_at_start = top_level();
    pf::schedule_input(kBoxCloseMs + 10, [&] {
      windows_later = top_level();
      pf::post_message(main_window(), pf::WM_CLOSE, 0, 0);
    });
  };
  EXPECT_EQ(z5::program::run_program(options), 0);
  EXPECT_EQ(windows_at_start, 0);
  EXPECT_EQ(windows_later, 0);
}

TEST_F(StartupTest, AStaleSettingsRecordIsReplacedByAFreshOne) {
  std::vector<char> stale(512, '\x55');
  stale[0] = 22;
  stale[1] = 0;
  std::ofstream(home.file("zelpa5.inf"), std::ios::binary).write(stale.data(), 512);
  EXPECT_EQ(run({}), 0);
  const auto inf = file_bytes("zelpa5.inf");
  ASSERT_EQ(inf.size(), 512u);
  EXPECT_EQ(inf[0], 23);
  EXPECT_EQ(inf[128], 0);               // cleared
  EXPECT_EQ(inf[129], 1);
  // Colour 9 (grey) at 100 + 4 × 9 and colour 15 (128,255,255) at 160.
  EXPECT_EQ(std::vector<int>(inf.begin() + 136, inf.begin() + 139), (std::vector<int>{128, 128, 128}));
  EXPECT_EQ(std::vector<int>(inf.begin() + 160, inf.begin() + 163), (std::vector<int>{128, 255, 255}));
  EXPECT_EQ(inf[300], 0x55);            // beyond the fresh part: kept
}

TEST_F(StartupTest, WithoutTheSettingsFileTheProgramEnds) {
  std::filesystem::remove(home.file("zelpa5.inf"));
  EXPECT_EQ(run({}), 1);
  EXPECT_TRUE(contains(shown(), "File zelpa5.inf not found"));
}

// Settings that cannot be used are reported once, and the program starts on the defaults.
class UnusableSettingsTest : public StartupTest {
 protected:
  void expect_start_on_defaults(const std::string& message) {
    const std::string app = application(kStartupApp);
    double seen = 0;
    EXPECT_EQ(run({app}, [&] { seen = calc::special_variables_state().numbers[0]; }), 0);
    EXPECT_EQ(seen, 42);
    const auto texts = shown();
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [&](const std::string& t) { return t.find(message) != std::string::npos; }),
              1)
        << message;
    EXPECT_EQ(program_values().loop_lock_tics, 150);
    ap::CharacterMap defaults = ap::identity_char_map();
    ap::load_default_char_map(defaults);
    EXPECT_EQ(ap::charmap_state().current_map, defaults);
  }
};

TEST_F(UnusableSettingsTest, AWinIniThatIsAFolder) {
  std::filesystem::create_directory(pf::win_ini_path());
  expect_start_on_defaults("WIN.INI cannot be read");
  EXPECT_TRUE(std::filesystem::is_directory(pf::win_ini_path()));
}

TEST_F(UnusableSettingsTest, ACharacterMapWithACodeTwice) {
  const std::string section = "[Zelpa,CharMapping]\r\n65 x41=x\r\n";
  std::ofstream(pf::win_ini_path(), std::ios::binary) << section;
  expect_start_on_defaults("not a complete table");
  const auto bytes = file_bytes("WIN.INI");
  ASSERT_GE(bytes.size(), section.size());
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(section.size())), section);
}

TEST_F(StartupTest, ValuesHeldInMemoryFollowTheTablesInForce) {
  // Both holders of values in memory, the memory-only files and the string variables, are
  // re-encoded when a data file or an application brings other tables.
  EXPECT_EQ(run({}), 0);
  for (const auto& recoder : ap::charmap_state().recoders) EXPECT_TRUE(static_cast<bool>(recoder));
}

TEST_F(StartupTest, AnApplicationThatCannotBeOpenedEndsTheProgramAndIsNotCreated) {
  EXPECT_EQ(run({home.file("MISSING")}), 1);
  EXPECT_TRUE(std::filesystem::exists(home.file("zelpa5.inf")));
  EXPECT_FALSE(std::filesystem::exists(home.file("MISSING.DAP")));
  EXPECT_FALSE(shown().empty());
}

TEST_F(StartupTest, ClosingWhileAProcedureRunsIsRefused) {
  const std::string app = application(
      "menu STARTUP \"Start\"\n"
      "  title \"&Start\"\n"
      "    Ok message Closing now\n"
      "    Calculate #2 := 7\n");
  bool window_survived = false;
  // The user closes the program while the procedure's message is up.
  pf::set_message_box_presenter([&](const pf::MessageBoxRequest& box) {
    if (box.text == "Closing now") {
      pf::send_message(main_window(), pf::WM_CLOSE, 0, 0);
      window_survived = pf::is_window(main_window());
    }
    return 1;
  });
  double after = 0;
  const int code = run({app}, [&] { after = calc::special_variables_state().numbers[1]; });
  pf::set_message_box_presenter({});
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(window_survived);
  EXPECT_TRUE(contains(shown(), "Zelpa 5 is working and cannot be closed"));
  EXPECT_EQ(after, 7);  // the procedure went on after the refusal
}

TEST_F(StartupTest, ClosingWhileIdleEndsWithCodeZeroAndNoMessage) {
  const int code = run({});
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(contains(shown(), "Zelpa 5 is working and cannot be closed"));
  EXPECT_TRUE(idle_off());
}

}  // namespace
}  // namespace z5::shell::test
