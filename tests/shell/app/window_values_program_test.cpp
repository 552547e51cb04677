// The real program started headless on an application whose start-up procedure puts values
// into a memory-only file's fields and opens a window showing them: the screen it saves shows
// the values in the window's entry field and check box.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "builder/app_description.h"
#include "platform/gfx/png.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace z5::shell::test {
namespace {

std::string application(const std::string& startup_values) {
  return "file NOTES 1\n"
         "  mode memory-only\n"
         "  field NAME character 20\n"
         "  field DONE number 1 0\n"
         "window ORDER \"Order\"\n"
         "  rectangle 10 10 300 120\n"
         "  entry NAME at 8 8 200 0\n"
         "  check DONE \"&Done\" at 8 28 200 0\n"
         "menu STARTUP\n"
         "  title \"&Work\"\n" +
         startup_values +
         "    Open window ORDER\n";
}

// The dark pixels of the saved screen below its menu bar (the window and what it shows).
int dark_pixels_of_run(const std::string& description) {
  z5::testing::TempDir dir;
  const std::string path = dir.file("NOTES.DAP");
  const std::vector<std::uint8_t> bytes = z5::testing::build_application(description);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const auto run = z5::testing::run_program_headless(Z5_ZELPA5_PROGRAM, dir, {path});
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  auto screen = z5::platform::read_png(dir.file("zelpa5-screen.png"));
  if (!screen) {
    ADD_FAILURE() << "no screen saved";
    return -1;
  }
  int dark = 0;
  for (int y = 40; y < screen->height(); ++y)
    for (int x = 0; x < screen->width(); ++x) dark += (screen->pixel(x, y) & 0xFF) < 64;
  return dark;
}

TEST(WindowValuesProgramTest, TheOpenedWindowShowsTheValuesTheStartUpPutIntoItsFields) {
  const int empty = dark_pixels_of_run(application(""));
  const int filled = dark_pixels_of_run(application("    Calculate NAME := \"WWWWWWWWWW\"\n"
                                                    "    Calculate DONE := 1\n"));
  ASSERT_GT(empty, 0);  // the window's frame, caption and captions are there in both
  // Ten W's in the system font and a check mark are well over a hundred dots.
  EXPECT_GT(filled, empty + 100) << "empty " << empty << ", filled " << filled;
}

}  // namespace
}  // namespace z5::shell::test
