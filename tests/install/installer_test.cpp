// The installer as a user runs it, through the test driver: the product's disk folders (as the
// build lays them out) go one after the other into the folder drive A: names, the user clicks
// Install and answers the disk prompts, and the installed program, its desktop entry and the
// read-me opener are checked. Then what must stop it: a disk never inserted, a hostile
// INSTALL.INI, a file already there, a link in the destination, a disk that fills up.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "install/install_steps.h"
#include "install/installer.h"
#include "platform/os/env.h"
#include "platform/os/paths.h"
#include "platform/os/profile.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/window.h"
#include "tests/support/temp_dir.h"

namespace z5::install::test {
namespace {

namespace fs = std::filesystem;
namespace pf = z5::platform;

const std::string kProduct = Z5_PRODUCT_DIR;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_.file("home");
    floppy_ = dir_.file("floppy");
    fs::create_directories(home_);
    fs::create_directories(floppy_);
    fs::create_directories(dir_.file("bin"));
    // The desktop's opener, standing in for xdg-open: it notes what it was asked to open.
    opened_ = dir_.file("opened.txt");
    // The note appears whole, by a rename, so that a note that exists is complete.
    write_file(dir_.file("bin") + "/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + opened_ +
                                                   ".part' && mv '" + opened_ + ".part' '" + opened_ + "'\n");
    fs::permissions(dir_.file("bin") + "/xdg-open", fs::perms::owner_all);
    // The environment as the installer sees it: a home, a data folder and the opener first on
    // the path, all of the test's own.
    pf::set_env_override("HOME", home_.string());
    pf::set_env_override("XDG_DATA_HOME", dir_.file("share"));
    const char* path = std::getenv("PATH");
    pf::set_env_override("PATH", dir_.file("bin") + ":" + (path ? path : "/usr/bin:/bin"));
    pf::reset_profile_state();
    pf::start_test_driver();
  }
  void TearDown() override {
    pf::set_message_box_presenter({});
    pf::stop_test_driver();
    for (char drive : {'A', 'C'}) pf::set_drive_folder(drive, "");
    pf::reset_profile_state();
    pf::reset_env_state();
  }
  // The folder drive A: names now holds disk `n` of the product (or of `product`).
  void insert_disk(int n, const std::string& product = kProduct) {
    for (const auto& e : fs::directory_iterator(floppy_)) fs::remove_all(e.path());
    for (const auto& e : fs::directory_iterator(product + "/DISK" + std::to_string(n))) fs::copy(e.path(), floppy_ / e.path().filename());
  }
  // Runs the installer: the user clicks Install once it is up, and each box is answered by
  // `answer` (the disk prompts too); the boxes' texts are kept.
  int install(const std::function<int(const pf::MessageBoxRequest&)>& answer) {
    pf::set_message_box_presenter([&](const pf::MessageBoxRequest& r) {
      boxes_.push_back(r.caption.empty() ? r.text : r.caption + ": " + r.text);
      return answer(r);
    });
    bool clicked = false;
    InstallerOptions options;
    options.arguments = {floppy_.string()};
    options.on_idle = [&] {
      if (clicked) return;
      clicked = true;
      const pf::WindowHandle button = pf::get_dlg_item(installer_window(), kInstallButton);
      ASSERT_NE(button, 0);
      pf::click(button, {10, 10});
    };
    int code = -1;
    pf::run_loop([&] { code = installer_main(options); });
    return code;
  }
  // The answer of a user who swaps in each disk asked for, replaces nothing and says OK.
  std::function<int(const pf::MessageBoxRequest&)> swapping_user(const std::string& product = kProduct) {
    return [this, product](const pf::MessageBoxRequest& r) {
      if (r.caption == "Change disk") {
        insert_disk(r.text.back() - '0', product);
        return pf::IDOK;
      }
      return r.text.find("Replace it?") != std::string::npos ? pf::IDNO : pf::IDOK;
    };
  }
  std::string opened() const { return fs::exists(opened_) ? read_file(opened_) : ""; }
  // The opener runs as a program of its own: its note, once it has written one (it gives up
  // after ten seconds, so a lost opener fails the test instead of hanging it).
  std::string opened_when_done() const {
    for (int i = 0; i < 1000 && !fs::exists(opened_); ++i) ::usleep(10000);
    return opened();
  }
  std::vector<std::string> desktop_entries() const {
    std::vector<std::string> out;
    const fs::path folder = dir_.file("share") + "/applications";
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().string());
    return out;
  }
  // A product of the test's own: DISK1 with `ini` and the files `disk1`, DISK2 with `disk2`.
  std::string product(const std::string& ini, const std::vector<std::string>& disk1, const std::vector<std::string>& disk2 = {}) {
    const std::string root = dir_.file("product");
    fs::create_directories(root + "/DISK1");
    fs::create_directories(root + "/DISK2");
    write_file(root + "/DISK1/INSTALL.INI", ini);
    write_file(root + "/DISK2/INSTALL.INI", ini);
    for (const auto& f : disk1) write_file(root + "/DISK1/" + f, "new " + f);
    for (const auto& f : disk2) write_file(root + "/DISK2/" + f, "new " + f);
    return root;
  }

  testing::TempDir dir_;
  fs::path home_, floppy_;
  std::string opened_;
  std::vector<std::string> boxes_;
};

TEST_F(InstallerTest, TheProductInstallsFromItsTwoDisksAndTheInstalledProgramStartsTheDemo) {
  insert_disk(1);
  ASSERT_EQ(install(swapping_user()), 0);
  EXPECT_EQ(boxes_, (std::vector<std::string>{"Change disk: Insert Disk  1", "Change disk: Insert Disk  2"}));
  const fs::path installed = home_ / "ZELPA5";
  for (const char* disk1 : {"zelpa5", "zelpa5.inf"})
    EXPECT_TRUE(read_file(installed / disk1) == read_file(kProduct + "/DISK1/" + disk1)) << disk1;
  for (const char* disk2 : {"DEMO.DAP", "DEMO.ZD1", "README.TXT"})
    EXPECT_TRUE(read_file(installed / disk2) == read_file(kProduct + "/DISK2/" + disk2)) << disk2;
  EXPECT_TRUE((fs::status(installed / "zelpa5").permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_EQ(opened_when_done(), (installed / "README.TXT").string() + "\n");
  // One desktop entry, which the freedesktop validator accepts, starting the installed program.
  const std::vector<std::string> entries = desktop_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(fs::path(entries[0]).filename(), "zelpa5-install-Zelpa_5-zelpa5.desktop");
  ASSERT_EQ(std::system("command -v desktop-file-validate >/dev/null 2>&1"), 0)
      << "desktop-file-validate is not installed: run scripts/install-deps";
  EXPECT_EQ(std::system(("desktop-file-validate '" + entries[0] + "'").c_str()), 0) << read_file(entries[0]);
  EXPECT_NE(read_file(entries[0]).find("Exec=\"" + (installed / "zelpa5").string() + "\"\n"), std::string::npos);
  // The installed program opens the installed demo and reaches its first idle moment.
  const std::string run = "cd '" + installed.string() + "' && ZELPA_END_AT_IDLE=1 SDL_VIDEODRIVER=dummy DISPLAY= WAYLAND_DISPLAY= ./zelpa5 DEMO.DAP >/dev/null 2>&1";
  EXPECT_EQ(std::system(run.c_str()), 0);
}

TEST_F(InstallerTest, WhatStopsTheInstallationSaysSoAndInstallsNothingFurther) {
  struct Case {
    const char* name;
    std::string ini;
    std::function<void(const fs::path& destination)> before;  // the destination as the user left it
    std::function<int(const pf::MessageBoxRequest&, int& prompts)> answer;
    std::string message;  // the last box
    std::vector<std::string> installed;  // what the destination then holds
  };
  const std::string files = "[Application]\nDirectoryName=C:\\DEST\n[Files]\nONE.TXT=1\nTWO.TXT=2\n";
  auto ok = [](const pf::MessageBoxRequest&, int&) { return pf::IDOK; };
  const Case cases[] = {
      {"disk 2 never inserted: asked again, then given up",
       files, {},
       [](const pf::MessageBoxRequest& r, int& prompts) {
         if (r.caption != "Change disk") return pf::IDOK;
         ++prompts;
         return prompts <= 2 ? pf::IDOK : pf::IDCANCEL;  // disk 1 is in; disk 2 never comes
       },
       "The installation was stopped: disk 2 was not inserted", {"ONE.TXT"}},
      {"a file key climbing out of the destination",
       "[Application]\nDirectoryName=C:\\DEST\n[Files]\nONE.TXT=1\n..\\EVIL=1\n", {}, ok,
       "INSTALL.INI names \"..\\EVIL\", which is not a plain file name: nothing was installed", {}},
      {"an absolute file key", "[Files]\nONE.TXT=1\n/tmp/EVIL=1\n", {}, ok,
       "INSTALL.INI names \"/tmp/EVIL\", which is not a plain file name: nothing was installed", {}},
      {"an item naming a path", "[Application]\nDirectoryName=C:\\DEST\n[Files]\nONE.TXT=1\n[Icons]\nNumber=1\n1=../../bin/sh\n", {}, ok,
       "INSTALL.INI names \"../../bin/sh\", which is not a plain file name: nothing was installed", {}},
      {"a link where a file goes", files,
       [](const fs::path& d) {
         fs::create_directories(d);
         fs::create_symlink("/etc/passwd", d / "ONE.TXT");
       },
       ok, "ONE.TXT in the destination is not a plain file: the installation was stopped", {"ONE.TXT"}},
      {"a destination whose folder is missing", "[Application]\nDirectoryName=C:\\NO\\SUCH\n[Files]\nONE.TXT=1\n", {}, ok,
       "Invalid directory path", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.file("product"));
    fs::remove_all(home_ / "DEST");
    fs::remove(opened_);
    boxes_.clear();
    const std::string root = product(c.ini, {"ONE.TXT"}, {"TWO.TXT"});
    insert_disk(1, root);
    if (c.before) c.before(home_ / "DEST");
    int prompts = 0;
    bool closed_by_user = false;
    pf::set_message_box_presenter({});
    // The installer stays open after a stop: the user then quits.
    InstallerOptions options;
    options.arguments = {floppy_.string()};
    int step = 0;
    options.on_idle = [&] {
      if (step == 0) pf::click(pf::get_dlg_item(installer_window(), kInstallButton), {10, 10});
      else if (step == 1 && installer_window() != 0) {
        closed_by_user = true;
        pf::click(pf::get_dlg_item(installer_window(), kQuitButton), {10, 10});
      }
      ++step;
    };
    pf::set_message_box_presenter([&](const pf::MessageBoxRequest& r) {
      boxes_.push_back(r.text);
      return c.answer(r, prompts);
    });
    pf::run_loop([&] { installer_main(options); });
    EXPECT_TRUE(closed_by_user) << "the installer went on to its end";
    ASSERT_FALSE(boxes_.empty());
    EXPECT_EQ(boxes_.back(), c.message);
    std::vector<std::string> held;
    if (fs::exists(home_ / "DEST")) {
      for (const auto& e : fs::directory_iterator(home_ / "DEST")) held.push_back(e.path().filename().string());
    }
    std::sort(held.begin(), held.end());
    EXPECT_EQ(held, c.installed);
    EXPECT_EQ(opened(), "") << "no read-me after a stop";
    EXPECT_TRUE(desktop_entries().empty());
    EXPECT_EQ(read_file("/etc/passwd").substr(0, 4), "root");
  }
}

TEST_F(InstallerTest, AFileAlreadyThereIsReplacedOnlyWhenTheUserSaysSo) {
  const std::string root = product("[Application]\nDirectoryName=C:\\DEST\n[Files]\nONE.TXT=1\n", {"ONE.TXT"});
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace);
    fs::create_directories(home_ / "DEST");
    write_file(home_ / "DEST" / "ONE.TXT", "the user's own");
    insert_disk(1, root);
    boxes_.clear();
    ASSERT_EQ(install([&](const pf::MessageBoxRequest& r) {
                if (r.text.find("Replace it?") != std::string::npos) return replace ? pf::IDYES : pf::IDNO;
                return pf::IDOK;
              }),
              0);
    EXPECT_NE(std::find(boxes_.begin(), boxes_.end(), "ONE.TXT already exists. Replace it?"), boxes_.end());
    EXPECT_EQ(read_file(home_ / "DEST" / "ONE.TXT"), replace ? "new ONE.TXT" : "the user's own");
  }
}

// A desktop entry keeps every character of the program's path inside its one Exec argument.
TEST(DesktopEntryTest, ThePathStaysOneArgumentWhateverItHolds) {
  testing::TempDir dir;
  const std::string program = "/home/a b/$(touch x)/\"q\"/100%/back\\slash/zelpa5";
  const std::string entry = desktop_entry("Zelpa 5;Evil=1,ZELPA5.GRP", program);
  EXPECT_NE(entry.find("Exec=\"/home/a b/\\\\$(touch x)/\\\\\"q\\\\\"/100%%/back\\\\\\\\slash/zelpa5\"\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Categories=Office;X-Zelpa_5_Evil_1;\n"), std::string::npos) << entry;
  EXPECT_EQ(desktop_entry_name("Zelpa 5;Evil=1,ZELPA5.GRP", program), "zelpa5-install-Zelpa_5_Evil_1-zelpa5.desktop");
  if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0) GTEST_SKIP() << "desktop-file-validate is not installed: run scripts/install-deps";
  const std::string path = dir.file("x.desktop");
  write_file(path, entry);
  EXPECT_EQ(std::system(("desktop-file-validate '" + path + "'").c_str()), 0) << entry;
}

// A destination that fills up (a file-size limit in a child process) stops the copy with a
// write failure and leaves neither a part file nor a changed target.
TEST(CopyInstallFileTest, AFullDiskIsAWriteFailureAndLeavesNothingBehind) {
  testing::TempDir dir;
  const std::string source = dir.file("BIG"), target = dir.file("out/BIG");
  fs::create_directories(dir.file("out"));
  write_file(source, std::string(200000, 'x'));
  write_file(target, "old");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{65536, 65536};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(static_cast<int>(copy_install_file(source, target)));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(CopyResult::write_failed));
  EXPECT_EQ(read_file(target), "old");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.file("out"))) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"BIG"});
  // And a source that cannot be read whole (a folder in its place) is a missing source.
  EXPECT_EQ(copy_install_file(dir.path().string(), dir.file("out/DIR")), CopyResult::source_missing);
}

}  // namespace
}  // namespace z5::install::test
