// The real program started headless as a user (or a script) would: without a display it saves
// the screen once the start-up has settled and says where; with ZELPA_END_AT_IDLE it ends at
// its first idle step, after the whole start-up procedure, and saves nothing.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "builder/app_description.h"
#include "platform/gfx/png.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace z5::shell::test {
namespace {

namespace fs = std::filesystem;

// The last step of its start-up procedure opens a data file that is not there: the message
// that gives, on the standard error (a message box's text, headless), shows that the start-up
// ran to its end.
const char* const kApplication =
    "file STOCK 1\n"
    "  field NAME character 20 index\n"
    "menu STARTUP\n"
    "  title \"&Stock\"\n"
    "    Calculate #1 := 1\n"
    "    Open data files NOWHERE\n"
    "  line \"&Count\"\n"
    "    Calculate #1 := #1 + 1\n";

constexpr const char* kStartupDone =
    "zelpa5: Error when executing procedure STARTUP/0\nUnable to open specified data files\n";

std::string write_application(const z5::testing::TempDir& dir) {
  const std::string path = dir.file("STOCK.DAP");
  const std::vector<std::uint8_t> bytes = z5::testing::build_application(kApplication);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

TEST(HeadlessRunTest, SavesTheScreenOnceTheStartUpHasSettledAndSaysWhere) {
  z5::testing::TempDir dir;
  const auto run = z5::testing::run_program_headless(Z5_ZELPA5_PROGRAM, dir, {write_application(dir)});
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_NE(run.errors.find(kStartupDone), std::string::npos) << run.errors;
  const std::string png = dir.file("zelpa5-screen.png");
  EXPECT_EQ(run.output, "zelpa5: no display; the screen after start-up is in " + png + "\n");
  auto screen = z5::platform::read_png(png);
  ASSERT_TRUE(screen) << "no readable screen at " << png;
  EXPECT_EQ(screen->width(), 1024);
  EXPECT_EQ(screen->height(), 768);
  // The main window fills the screen: its active caption along the top, the gray workspace
  // below the menu bar, and the menu bar's black text on white between them.
  EXPECT_EQ(screen->pixel(512, 2), 0x000080u);
  EXPECT_EQ(screen->pixel(512, 400), 0xC0C0C0u);
  int black = 0, white = 0;
  for (int y = 20; y < 36; ++y) {
    for (int x = 0; x < 80; ++x) {
      black += screen->pixel(x, y) == 0x000000u;
      white += screen->pixel(x, y) == 0xFFFFFFu;
    }
  }
  EXPECT_GT(black, 20) << "the menu bar shows no title";
  EXPECT_GT(white, 400) << "the menu bar is not white";
}

TEST(HeadlessRunTest, EndAtIdleEndsAfterTheWholeStartUpAndSavesNoScreen) {
  z5::testing::TempDir dir;
  const std::string application = write_application(dir);
  const auto run =
      z5::testing::run_program_headless(Z5_ZELPA5_PROGRAM, dir, {application}, {"ZELPA_END_AT_IDLE=1"});
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_EQ(run.errors, kStartupDone);
  EXPECT_EQ(run.output, "");
  EXPECT_FALSE(fs::exists(dir.file("zelpa5-screen.png")));
  // It ended as a user closing it would: the settings file, empty before, was written back.
  EXPECT_GT(fs::file_size(dir.file("zelpa5.inf")), 0u);
  // An empty setting is no setting: the screen is saved as without it.
  z5::testing::TempDir plain;
  const auto empty = z5::testing::run_program_headless(Z5_ZELPA5_PROGRAM, plain, {write_application(plain)},
                                                       {"ZELPA_END_AT_IDLE="});
  ASSERT_EQ(empty.exit_code, 0) << empty.errors;
  EXPECT_TRUE(fs::exists(plain.file("zelpa5-screen.png")));
}

// The times WIN.INI in `folder` was put in place by a rewrite while `run` ran.
template <class Run>
int win_ini_rewrites(const std::string& folder, Run&& run) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(fd, 0);
  // The moves from the temporary names are watched too: each rewrite's move to WIN.INI then
  // differs from the one before it in the queue, which would otherwise merge them.
  EXPECT_GE(inotify_add_watch(fd, folder.c_str(), IN_MOVED_FROM | IN_MOVED_TO), 0);
  run();
  int rewrites = 0;
  alignas(inotify_event) char buffer[64 * 1024];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      if ((e->mask & IN_MOVED_TO) != 0 && e->len > 0 && std::strcmp(e->name, "WIN.INI") == 0) ++rewrites;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  close(fd);
  return rewrites;
}

// A first start fills WIN.INI's missing sections with their defaults: the ones filled in one
// step (the national order, the character map, the program's own settings) each in a single
// rewrite, not one rewrite (and sync) per key; a start after it rewrites nothing.
TEST(HeadlessRunTest, AFirstStartWritesWinIniOncePerStepAndTheNextNotAtAll) {
  z5::testing::TempDir dir;
  const std::string application = write_application(dir);
  auto start = [&] {
    const auto run =
        z5::testing::run_program_headless(Z5_ZELPA5_PROGRAM, dir, {application}, {"ZELPA_END_AT_IDLE=1"});
    EXPECT_EQ(run.exit_code, 0) << run.errors;
  };
  EXPECT_EQ(win_ini_rewrites(dir.path().string(), start), 3);
  const std::string settings = dir.file("WIN.INI");
  ASSERT_TRUE(fs::exists(settings));
  std::ifstream in(settings, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* row : {"NATORD3=", "= MAC: 242 TO 255\r\n", "[extensions]\r\nDAP=", "looplocktics=", "DUMMY="})
    EXPECT_NE(text.find(row), std::string::npos) << row;
  EXPECT_EQ(win_ini_rewrites(dir.path().string(), start), 0);
}

}  // namespace
}  // namespace z5::shell::test
