// The running program with an old application written into its home folder, and the converted
// application file read back as stored.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/support/blocks.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/appfile_checker.h"
#include "tests/support/old_application_builder.h"

namespace z5::tools {

class ConvertProgramTest : public shell::test::StartupTest {
 protected:
  std::string old_file(const testing::Zelpa3Application& app, const std::string& name = "OLD3.APP") {
    return write_old(name, testing::build_zelpa3_application(app));
  }
  // The program's state made new, as for another run of it.
  void fresh_program() {
    platform::stop_test_driver();
    shell::reset_whole_program();
    platform::set_zelpa_home_override(home.path().string());
    platform::start_test_driver();
  }
  // Writes `bytes` as the file `name` of the home folder; its path.
  std::string write_old(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(home.file(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return home.file(name);
  }
};

// The checker reads the file as stored; the settings block is kept scrambled on disk.
inline testing::AppFileReport check_converted(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.size() >= 1024 && support::settings_block_is_scrambled(bytes[512]))
    support::unscramble_settings_block(std::span<std::uint8_t, 512>(bytes.data() + 512, 512));
  return testing::check_appfile(bytes);
}

// The bytes of a format as stored, read by following its chain.
inline std::string format_text(const std::string& path, const std::string& name) {
  const testing::AppFileReport report = check_converted(path);
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  for (const testing::AppFileEntry& e : report.entries) {
    if (e.name != name) continue;
    const std::vector<std::uint8_t> f = testing::read_format_stream(bytes, e.first_block);
    return std::string(f.begin(), f.end());
  }
  return {};
}

// Command words: the command's number, its text's form in bits 9-10, options from bit 11.
inline constexpr std::uint16_t kCalculate = 1 | 1 << 9;
inline constexpr std::uint16_t kFindFirstSearching = 60 | 1 << 12;
inline constexpr std::uint16_t kNextSearching = 65 | 1 << 12;
inline constexpr std::uint16_t kSetMainFile = 160;
inline constexpr std::uint16_t kOpenDataFiles = 165;

// The application the program starts with before it converts.
inline constexpr const char* kStartApp =
    "file OTHER 1\n"
    "  field X character 2\n"
    "menu STARTUP \"Start\"\n"
    "  title \"&Work\"\n"
    "    Calculate #1 := 1\n";

}  // namespace z5::tools
