// The real program, run headless as a user would start it, on applications damaged where the
// start-up reads them: every such fault ends the program with its message and exit status 1,
// never with an abort, and the damaged file is left as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "builder/app_description.h"
#include "tests/support/appfile_checker.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace z5::shell::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Runs the program without a display on `application`, in and on nothing but `dir`.
z5::testing::ProgramRun run_headless(const z5::testing::TempDir& dir, const std::string& application) {
  return z5::testing::run_program_headless(Z5_ZELPA5_PROGRAM, dir, {application});
}

const char* const kApplication =
    "file STOCK 1\n"
    "  field NAME character 20 index\n"
    "menu STARTUP\n"
    "  title \"&Stock\"\n"
    "    Comment started\n"
    "  line \"&Count\"\n"
    "    Calculate #1 := 1\n";

// The first block of the format named `name`.
std::size_t first_block(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  const z5::testing::AppFileReport report = z5::testing::check_appfile(std::span<const std::uint8_t>(bytes));
  for (const auto& e : report.entries) {
    if (e.name == name) return e.first_block;
  }
  ADD_FAILURE() << "no format " << name;
  return 0;
}

TEST(DamagedStartTest, AFaultBeforeTheMainLoopEndsWithItsMessageAndStatusOne) {
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    const char* message;
  };
  const Case cases[] = {
      // Met while the application named on the command line opens.
      {"a font table far longer than its chain",
       [](std::vector<std::uint8_t>& f) { f[first_block(f, "#RFONTS") * 512 + 8 + 2] = 0x40; },
       "Application format damaged (bad header block)"},
      {"a file format's field table beyond the format",
       [](std::vector<std::uint8_t>& f) { f[first_block(f, "STOCK") * 512 + 24] = 200; },
       "Application format damaged (bad information pointer)"},
      // Met while the menu bar is built from the STARTUP menu: the object of its second line
      // lies outside the format.
      {"a menu line beyond its format",
       [](std::vector<std::uint8_t>& f) {
         const std::size_t at = first_block(f, "STARTUP") * 512;
         ASSERT_LT(le32(f, at + 8) + le32(f, at + 12) + le32(f, at + 16) + 24, 508u) << "the menu fits its first block";
         const std::size_t table = at + 24 + le32(f, at + 8) + le32(f, at + 12);
         f[table + 4 + 2] = 0x7F;  // object 1 at an offset of some 8 MB
       },
       "Application format damaged (bad information pointer)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    z5::testing::TempDir dir;
    std::vector<std::uint8_t> bytes = z5::testing::build_application(kApplication);
    c.damage(bytes);
    const std::string path = dir.file("STOCK.DAP");
    write_all(path, bytes);

    const z5::testing::ProgramRun run = run_headless(dir, path);
    EXPECT_EQ(run.exit_code, 1) << run.errors;
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find("terminate"), std::string::npos) << run.errors;
    EXPECT_EQ(read_all(path), bytes) << "the damaged application was written to";
  }
}

TEST(DamagedStartTest, TheSoundApplicationStartsAndEnds) {
  z5::testing::TempDir dir;
  const std::string path = dir.file("STOCK.DAP");
  write_all(path, z5::testing::build_application(kApplication));
  const z5::testing::ProgramRun run = run_headless(dir, path);
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_EQ(run.errors.find("damaged"), std::string::npos) << run.errors;
}

}  // namespace
}  // namespace z5::shell::test
