#include "platform/os/paths.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/os/files.h"
#include "tests/support/temp_dir.h"

namespace z5::platform {
namespace {

namespace fs = std::filesystem;

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_files_state();
    root_ = dir_.path().string();
    fs::create_directories(dir_.path() / "Data" / "Sub");
    fs::create_directories(dir_.path() / "WORK");
    std::ofstream(dir_.path() / "Data" / "Sub" / "File.TXT") << "x";
    std::ofstream(dir_.path() / "WORK" / "notes.txt") << "n";
    // "café.txt" on disk (UTF-8); the system names it in Windows-1252.
    std::ofstream(dir_.path() / "Data" / "caf\xc3\xa9.txt") << "c";
    set_drive_folder('D', root_);
  }
  void TearDown() override { reset_files_state(); }

  testing::TempDir dir_;
  std::string root_;
};

TEST_F(PathsTest, NamesResolveWithoutRegardToCase) {
  const std::string file = root_ + "/Data/Sub/File.TXT";
  const struct {
    const char* name;
    std::string host;
  } cases[] = {
      {"D:\\data\\SUB\\file.txt", file},
      {"d:/DATA/sub/FILE.TXT", file},
      {"D:\\Data\\Sub\\File.TXT", file},
      {"D:\\data\\.\\x\\..\\sub\\file.txt", file},
      {"D:\\..\\..\\data\\sub\\file.txt", file},  // never above the drive's folder
      {"D:\\DATA\\CAF\xC9.TXT", root_ + "/Data/caf\xc3\xa9.txt"},  // Windows-1252 É
      {"D:\\data\\NewName.Dat", root_ + "/Data/NewName.Dat"},  // a new name keeps its case
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResolvedPath r = resolve_dos_path(c.name);
    EXPECT_FALSE(r.folder_missing);
    EXPECT_EQ(r.host, c.host);
  }
  // A Linux absolute path works as it is, and is matched without case too.
  EXPECT_EQ(host_path(root_ + "/DATA/sub/file.txt"), file);
  EXPECT_TRUE(resolve_dos_path("D:\\nothere\\file.txt").folder_missing);
  EXPECT_EQ(host_path("D:\\nothere\\file.txt"), "");
}

TEST_F(PathsTest, CreatedFilesKeepTheirCase) {
  DosHandle h = 0;
  ASSERT_EQ(dos_create("D:\\DATA\\Report.Out", h), 0);
  EXPECT_EQ(dos_close(h), 0);
  EXPECT_TRUE(fs::exists(dir_.path() / "Data" / "Report.Out"));
  EXPECT_FALSE(fs::exists(dir_.path() / "DATA"));
  // Created again under another case, the same file is truncated rather than a twin made.
  ASSERT_EQ(dos_create("d:\\data\\REPORT.OUT", h), 0);
  EXPECT_EQ(dos_close(h), 0);
  int count = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir_.path() / "Data")) ++count;
  EXPECT_EQ(count, 3);  // Sub, café.txt, Report.Out
}

TEST_F(PathsTest, DrivesAndCurrentDirectories) {
  EXPECT_EQ(current_drive_number(), 2);  // C
  EXPECT_EQ(drive_folder('c'), "/");
  EXPECT_EQ(drive_folder('D'), root_);
  EXPECT_EQ(current_directory_of(3), "");

  ASSERT_EQ(set_current_directory("D:work"), 0);
  EXPECT_EQ(current_directory_of(3), "WORK");
  std::string dir;
  ASSERT_EQ(dos_current_directory(4, dir), 0);
  EXPECT_EQ(dir, "WORK");
  // Drive-relative names use that drive's own directory, whichever drive is current.
  EXPECT_EQ(host_path("D:notes.txt"), root_ + "/WORK/notes.txt");
  EXPECT_EQ(host_path("D:\\data"), root_ + "/Data");

  ASSERT_EQ(dos_set_current_drive(3), 0);
  EXPECT_EQ(dos_current_drive(), 3);
  EXPECT_EQ(host_path("NOTES.TXT"), root_ + "/WORK/notes.txt");
  EXPECT_EQ(host_path("\\data\\sub"), root_ + "/Data/Sub");
  ASSERT_EQ(set_current_directory("\\Data\\sub"), 0);
  EXPECT_EQ(current_directory_of(3), "Data\\Sub");  // as the folders are named on disk
  ASSERT_EQ(set_current_directory(".."), 0);
  EXPECT_EQ(current_directory_of(3), "Data");

  EXPECT_EQ(set_current_directory("D:\\nothere"), 3);
  EXPECT_EQ(set_current_directory("D:\\WORK\\notes.txt"), 3);
  EXPECT_EQ(dos_set_current_drive(26), 15);
  EXPECT_EQ(dos_current_directory(27, dir), 15);

  // The default current directory of a drive mapped to "/" is the process's own.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string expected = std::string(cwd).substr(1);
  for (auto& ch : expected) if (ch == '/') ch = '\\';
  EXPECT_EQ(current_directory_of(2), expected);
}

TEST_F(PathsTest, UpperCaseIsWindows1252) {
  EXPECT_EQ(file_name_upper("abc\xe9\xff.dat"), "ABC\xc9\x9f.DAT");
}

}  // namespace
}  // namespace z5::platform
