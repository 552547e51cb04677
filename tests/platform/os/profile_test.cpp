#include "platform/os/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/os/env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/workstation.h"

namespace z5::platform {
namespace {

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override { set_zelpa_home_override(dir.path().string()); }
  void TearDown() override { reset_env_state(); }

  void write_ini(const std::string& bytes) { write_file(win_ini_path(), bytes); }
  static void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::string ini() const { return read_file(win_ini_path()); }

  testing::TempDir dir;
};

const char* const kSample =
    "; settings\n"
    "[Intl]\n"
    "sDecimal = ,\n"
    " Key2=  \"quoted value\"  \n"
    "empty=\n"
    "single='x'\n"
    "inner=a \"b\" c\n"
    "dup=first\n"
    "DUP=second\n"
    ";key=commented out\n"
    "not a setting\n"
    "\n"
    "[intl]\n"
    "other=in the second section\n"
    "[Other]\n"
    "k=v";  // no final line break

TEST_F(ProfileTest, LookupFollowsWindowsRules) {
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"intl", "sdecimal", ","},             // names without regard to case, blanks trimmed
      {"INTL", "key2", "quoted value"},       // surrounding quotes removed
      {"intl", "empty", ""},                  // present but empty is not the default
      {"intl", "single", "x"},
      {"intl", "inner", "a \"b\" c"},         // quotes inside stay
      {"intl", "dup", "first"},               // first key wins
      {"intl", "other", "(default)"},         // only the first section of a name counts
      {"intl", ";key", "(default)"},          // comments are not keys
      {"intl", "not a setting", "(default)"},
      {"other", "k", "v"},                    // last line without a line break
      {"missing", "k", "(default)"},
      {"intl", "missing", "(default)"},
  };
  write_ini(kSample);
  for (const auto& c : cases) EXPECT_EQ(profile_string(c.section, c.key, "(default)"), c.expected) << c.key;

  // The same file with CR LF endings reads the same.
  std::string crlf;
  for (char ch : std::string(kSample)) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  write_ini(crlf);
  for (const auto& c : cases) EXPECT_EQ(profile_string(c.section, c.key, "(default)"), c.expected) << c.key;
}

TEST_F(ProfileTest, NamesCompareWithWindows1252Case) {
  write_ini("[\xCFntl]\n\xE9t\xE9=\xC9T\xC9\n");  // [Ïntl] été=ÉTÉ
  EXPECT_EQ(profile_string("\xEFNTL", "\xC9T\xC9", ""), "\xC9T\xC9");
}

TEST_F(ProfileTest, NullKeyListsKeysInFileOrderAndNullSectionListsSections) {
  write_ini(kSample);
  EXPECT_EQ(profile_keys("INTL"),
            (std::vector<std::string>{"sDecimal", "Key2", "empty", "single", "inner", "dup", "DUP"}));
  EXPECT_TRUE(profile_keys("missing").empty());

  char buf[256];
  std::size_t n = get_profile_string("other", std::nullopt, "ignored", buf);
  EXPECT_EQ(std::string(buf, n + 1), std::string("k\0\0", 3));
  n = get_profile_string(std::nullopt, std::nullopt, "", buf);
  EXPECT_EQ(std::string(buf, n + 1), std::string("Intl\0intl\0Other\0\0", 17));
  n = get_profile_string("missing", std::nullopt, "ignored", buf);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(buf[0], '\0');
}

TEST_F(ProfileTest, BufferCutsAsWindowsDoes) {
  write_ini("[s]\nab=hello\ncd=x\n");
  struct Case {
    bool list;
    std::size_t size;
    std::size_t result;
    std::string contents;  // the buffer's first min(size, result + 2) bytes
  };
  const Case cases[] = {
      {true, 32, 6, std::string("ab\0cd\0\0", 7)},
      {true, 7, 6, std::string("ab\0cd\0\0", 7)},
      {true, 6, 4, std::string("ab\0c\0\0", 6)},
      {true, 4, 2, std::string("ab\0\0", 4)},
      {true, 2, 0, std::string("\0\0", 2)},
      {true, 1, 0, std::string("\0", 1)},
      {false, 32, 5, std::string("hello\0", 6)},
      {false, 6, 5, std::string("hello\0", 6)},
      {false, 3, 2, std::string("he\0", 3)},
      {false, 1, 0, std::string("\0", 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.list ? "list" : "value") << " size " << c.size);
    std::vector<char> buf(c.size, '#');
    std::size_t got = c.list ? get_profile_string("s", std::nullopt, "", buf)
                             : get_profile_string("s", "ab", "", buf);
    EXPECT_EQ(got, c.result);
    EXPECT_EQ(std::string(buf.data(), c.contents.size()), c.contents);
  }
  std::span<char> none;
  EXPECT_EQ(get_profile_string("s", "ab", "", none), 0u);
  // The default is cut the same way.
  char small[4];
  EXPECT_EQ(get_profile_string("s", "zz", "default", small), 3u);
  EXPECT_STREQ(small, "def");
}

TEST_F(ProfileTest, IntegerValues) {
  write_ini(
      "[n]\na=42\nb=-7\nc=+5\nd=12abc\ne=abc\nf=   9  \ng=\nh=99999999999\ni=-99999999999\nj=\"17\"\n");
  struct Case {
    const char* key;
    int expected;
  };
  const Case cases[] = {{"a", 42}, {"b", -7},      {"c", 5},        {"d", 12},      {"e", 0}, {"f", 9},
                        {"g", 0},  {"h", INT_MAX}, {"i", INT_MIN}, {"zz", 1234}, {"j", 17}};
  for (const auto& c : cases) EXPECT_EQ(get_profile_int("N", c.key, 1234), c.expected) << c.key;
}

TEST_F(ProfileTest, WritingANewFileCreatesTheFolderAndUsesCrLf) {
  set_zelpa_home_override(dir.file("new/home"));
  ASSERT_TRUE(write_profile_string("ZELPA5", "ems", "yes"));
  ASSERT_TRUE(write_profile_string("ZELPA5", "looplocktics", "150"));
  ASSERT_TRUE(write_profile_string("extensions", "dap", "zelpa5.exe ^.dap"));
  EXPECT_EQ(ini(), "[ZELPA5]\r\nems=yes\r\nlooplocktics=150\r\n[extensions]\r\ndap=zelpa5.exe ^.dap\r\n");
  EXPECT_EQ(get_profile_int("zelpa5", "LOOPLOCKTICS", 0), 150);
}

TEST_F(ProfileTest, RewriteKeepsEverythingElseInPlace) {
  write_ini(
      "; top comment\n"
      "[one]\n"
      "Alpha=1\n"
      "; note about beta\n"
      "beta=2\n"
      "\n"
      "; comment before two\n"
      "[two]\n"
      "x=y\n");
  ASSERT_TRUE(write_profile_string("ONE", "ALPHA", "changed"));  // the file's spelling of the key stays
  ASSERT_TRUE(write_profile_string("one", "gamma", "3"));        // after the last key of the section
  ASSERT_TRUE(write_profile_string("three", "z", "\xE9"));        // a new section at the end
  EXPECT_EQ(ini(),
            "; top comment\r\n"
            "[one]\r\n"
            "Alpha=changed\r\n"
            "; note about beta\r\n"
            "beta=2\r\n"
            "gamma=3\r\n"
            "\r\n"
            "; comment before two\r\n"
            "[two]\r\n"
            "x=y\r\n"
            "[three]\r\n"
            "z=\xE9\r\n");
}

TEST_F(ProfileTest, NullValueDeletesKeyAndNullKeyDeletesSection) {
  write_ini("[a]\nk1=1\nk2=2\n[b]\n; inside b\nq=1\n[c]\nr=1\n");
  ASSERT_TRUE(write_profile_string("a", "K1", std::nullopt));
  ASSERT_TRUE(write_profile_string("B", std::nullopt, std::nullopt));
  EXPECT_EQ(ini(), "[a]\r\nk2=2\r\n[c]\r\nr=1\r\n");
}

TEST_F(ProfileTest, ChangingNothingLeavesTheFileAlone) {
  const std::string original = "[a]\nk=1\n";
  write_ini(original);
  EXPECT_TRUE(write_profile_string("a", "missing", std::nullopt));
  EXPECT_TRUE(write_profile_string("missing", std::nullopt, std::nullopt));
  EXPECT_TRUE(write_profile_string("a", "k", "1"));
  EXPECT_TRUE(write_profile_string(std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(ini(), original);

  set_zelpa_home_override(dir.file("elsewhere"));
  EXPECT_TRUE(write_profile_string("a", "k", std::nullopt));
  EXPECT_FALSE(std::filesystem::exists(win_ini_path()));
}

TEST_F(ProfileTest, LineBreaksCannotSmuggleInSettings) {
  ASSERT_TRUE(write_profile_string("s", "k", "safe\r\n[evil]\r\nx=1"));
  ASSERT_TRUE(write_profile_string("s", "k2\nx", "v"));
  EXPECT_EQ(profile_string("s", "k", ""), "safe");
  EXPECT_TRUE(profile_keys("evil").empty());
  EXPECT_EQ(profile_keys("s"), (std::vector<std::string>{"k", "k2"}));
}

TEST_F(ProfileTest, WriteIsAtomicAndKeepsPermissions) {
  write_ini("[a]\nk=1\n");
  ASSERT_EQ(chmod(win_ini_path().c_str(), 0600), 0);
  ASSERT_TRUE(write_profile_string("a", "k", "2"));
  struct stat st {};
  ASSERT_EQ(stat(win_ini_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  // No temporary file left behind; the lock file stays, as open to others as the file is.
  EXPECT_EQ(names, (std::vector<std::string>{"WIN.INI", "WIN.INI.lock"}));
  ASSERT_EQ(stat((win_ini_path() + ".lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A directory that cannot be written makes the write fail, leaving the file as it was.
  ASSERT_EQ(chmod(dir.path().c_str(), 0500), 0);
  bool can_write_anyway = access(dir.path().c_str(), W_OK) == 0;  // root ignores the mode
  if (!can_write_anyway) {
    EXPECT_FALSE(write_profile_string("a", "k", "3"));
    EXPECT_EQ(profile_string("a", "k", ""), "2");
  }
  chmod(dir.path().c_str(), 0700);
}

TEST_F(ProfileTest, ReaderInAnotherProcessNeverSeesAHalfWrittenFile) {
  // Each version of the file has 200 keys holding the same value; a reader must always find
  // all of them, all alike.
  auto version = [](char v) {
    std::string s = "[big]\r\n";
    for (int i = 0; i < 200; ++i) s += "key" + std::to_string(i) + "=" + std::string(40, v) + "\r\n";
    return s;
  };
  write_ini(version('a'));
  const pid_t child = z5::testing::fork_process([] {
    for (int round = 0; round < 100; ++round)
      for (int i = 0; i < 200; i += 50)
        write_profile_string("big", "key" + std::to_string(i), std::string(40, round % 2 ? 'a' : 'b'));
    return 0;
  });
  ASSERT_GE(child, 0);
  int bad = 0;
  for (int r = 0; r < 300; ++r) {
    auto keys = profile_keys("big");
    if (keys.size() != 200) ++bad;
    std::string v = profile_string("big", "key199", "");
    if (v.size() != 40) ++bad;
  }
  EXPECT_EQ(z5::testing::exit_code_within(child, 60'000), 0);
  EXPECT_EQ(bad, 0);
}

// ---- Several programs at once ----

// Lets forked processes wait until all are there and then start together.
struct StartLine {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<int> saw_empty{0};
  std::atomic<int> saw_whole{0};
  std::atomic<int> saw_other{0};
};

void wait_for_start(StartLine& line) {
  ++line.ready;
  z5::testing::wait_until([&] { return line.go.load(); }, 60'000);
}

std::vector<pid_t> start_processes(StartLine& line, int count, const std::function<int(int)>& body) {
  std::vector<pid_t> children;
  for (int p = 0; p < count; ++p)
    children.push_back(z5::testing::fork_process([&line, &body, p] {
      wait_for_start(line);
      return body(p);
    }));
  z5::testing::wait_until([&] { return line.ready.load() == count; }, 60'000);
  line.go = true;
  return children;
}

std::string row_name(int process, int row) { return "p" + std::to_string(process) + "r" + std::to_string(row); }

TEST_F(ProfileTest, ProgramsWritingAtOnceLoseNoneOfEachOthersRows) {
  // Each process adds rows of its own to one section and to a section of its own, and all add
  // the same rows to a third, in the same order, as first starts fill a default section.
  constexpr int kProcesses = 6;
  constexpr int kRows = 25;
  write_ini("[keep]\r\nk=1\r\n");
  z5::testing::SharedState<StartLine> line;
  const auto children = start_processes(*line, kProcesses, [](int p) {
    for (int r = 0; r < kRows; ++r) {
      if (!write_profile_string("rows", row_name(p, r), std::to_string(r))) return 1;
      if (!write_profile_string("shared", "row" + std::to_string(r), "same")) return 2;
      if (!write_profile_string("own" + std::to_string(p), "r" + std::to_string(r), "x")) return 3;
    }
    return 0;
  });
  for (pid_t c : children) EXPECT_EQ(z5::testing::exit_code_within(c, 120'000), 0);

  std::vector<std::string> shared;
  for (int r = 0; r < kRows; ++r) shared.push_back("row" + std::to_string(r));
  EXPECT_EQ(profile_keys("shared"), shared);
  const auto rows = profile_keys("rows");
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(kProcesses * kRows));
  for (int p = 0; p < kProcesses; ++p) {
    // Every row of the process, in the order it wrote them.
    auto at = rows.begin();
    for (int r = 0; r < kRows; ++r) {
      at = std::find(at, rows.end(), row_name(p, r));
      ASSERT_NE(at, rows.end()) << row_name(p, r);
    }
    std::vector<std::string> own;
    for (int r = 0; r < kRows; ++r) own.push_back("r" + std::to_string(r));
    EXPECT_EQ(profile_keys("own" + std::to_string(p)), own);
  }
  EXPECT_EQ(profile_string("keep", "k", ""), "1");
}

TEST_F(ProfileTest, ALockedLookAndFillIsOneStepForOtherPrograms) {
  // Each process looks at a section under the lock and fills it when empty: exactly one finds
  // it empty, every other finds all of its rows, and the rows stand once, in order.
  constexpr int kProcesses = 6;
  constexpr int kRows = 19;
  z5::testing::SharedState<StartLine> line;
  const auto children = start_processes(*line, kProcesses, [&line](int) {
    ProfileLock lock;
    if (!lock.held()) return 1;
    const std::size_t found = profile_keys("defaults").size();
    if (found == 0) {
      ++line->saw_empty;
      for (int r = 0; r < kRows; ++r)
        if (!write_profile_string("defaults", "row" + std::to_string(r), "v")) return 2;
    } else if (found == kRows) {
      ++line->saw_whole;
    } else {
      ++line->saw_other;
    }
    return 0;
  });
  for (pid_t c : children) EXPECT_EQ(z5::testing::exit_code_within(c, 120'000), 0);
  EXPECT_EQ(line->saw_empty.load(), 1);
  EXPECT_EQ(line->saw_whole.load(), kProcesses - 1);
  EXPECT_EQ(line->saw_other.load(), 0);
  std::vector<std::string> expected;
  for (int r = 0; r < kRows; ++r) expected.push_back("row" + std::to_string(r));
  EXPECT_EQ(profile_keys("defaults"), expected);
}

// Changes made under a ProfileLock are this program's at once and reach the file together,
// once the last lock of it ends: another program sees none of them until then, and all after.
TEST_F(ProfileTest, ChangesUnderALockReachTheFileTogetherWhenItEnds) {
  write_ini("[keep]\r\nk=old\r\n");
  const std::string before = ini();
  auto inode = [this] {
    struct stat st {};
    return ::stat(win_ini_path().c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const ino_t first = inode();
  // What another program reads meanwhile: the keys of [defaults] and the value of [keep] k.
  auto seen_elsewhere = [] {
    const pid_t child = z5::testing::fork_process([] {
      reset_profile_state();  // another program: nothing of this one's memory
      const std::size_t rows = profile_keys("defaults").size();
      const bool old = profile_string("keep", "k", "") == "old";
      return rows == 0 && old ? 0 : rows == 3 && !old ? 1 : 2;
    });
    return z5::testing::exit_code_within(child, 60'000);
  };
  {
    ProfileLock outer;
    ASSERT_TRUE(outer.held());
    {
      ProfileLock inner;
      EXPECT_TRUE(write_profile_string("defaults", "a", "1"));
      EXPECT_TRUE(write_profile_string("defaults", "b", "2"));
    }
    EXPECT_TRUE(write_profile_string("defaults", "c", "3"));
    EXPECT_TRUE(write_profile_string("keep", "k", "new"));
    EXPECT_EQ(profile_keys("defaults"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(profile_string("keep", "k", ""), "new");
    EXPECT_EQ(ini(), before) << "written before the last lock ended";
    EXPECT_EQ(inode(), first);
    // Readers take no lock: another program reads the file as it was.
    EXPECT_EQ(seen_elsewhere(), 0);
  }
  EXPECT_EQ(ini(), "[keep]\r\nk=new\r\n[defaults]\r\na=1\r\nb=2\r\nc=3\r\n");
  EXPECT_NE(inode(), first);
  EXPECT_EQ(seen_elsewhere(), 1);
  // Without a lock held, each change is written at once.
  ASSERT_TRUE(write_profile_string("defaults", "d", "4"));
  EXPECT_NE(ini().find("d=4"), std::string::npos);
}

// ---- Reading once ----

// Gives the settings file a time long past, as it has once the moment of a change is over.
void make_old(const std::string& path, long nanoseconds) {
  const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(ProfileTest, TheFileIsReadAgainOnlyWhenItChanged) {
  write_ini("[a]\r\nk=1\r\nn=12\r\n");
  make_old(win_ini_path(), 1);
  const auto reads = [start = profile_file_reads()] { return profile_file_reads() - start; };
  for (int i = 0; i < 500; ++i) {
    EXPECT_EQ(profile_string("a", "k", ""), "1");
    EXPECT_EQ(get_profile_int("a", "n", 0), 12);
    EXPECT_EQ(profile_keys("a").size(), 2u);
  }
  EXPECT_EQ(reads(), 1u);

  // This program's own change is known without reading.
  ASSERT_TRUE(write_profile_string("a", "k", "2"));
  EXPECT_EQ(profile_string("a", "k", ""), "2");
  EXPECT_EQ(reads(), 1u);

  // Another program's change is seen at the next look.
  const pid_t child = z5::testing::fork_process([] { return write_profile_string("a", "k", "3") ? 0 : 1; });
  ASSERT_EQ(z5::testing::exit_code_within(child, 60'000), 0);
  make_old(win_ini_path(), 2);
  EXPECT_EQ(profile_string("a", "k", ""), "3");
  EXPECT_EQ(profile_string("a", "k", ""), "3");
  EXPECT_EQ(reads(), 2u);

  // So is an editor's change in place that keeps the size: the time tells it.
  {
    std::fstream f(win_ini_path(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(std::string("[a]\r\nk=").size()));
    f.put('4');
  }
  make_old(win_ini_path(), 3);
  EXPECT_EQ(profile_string("a", "k", ""), "4");
  EXPECT_EQ(reads(), 3u);

  // A file changed in place twice in a moment, to the same size, may keep its time: one changed
  // a moment ago is read each time until that moment is over.
  write_ini("[b]\r\nk=1\r\n");
  EXPECT_EQ(profile_string("b", "k", ""), "1");
  write_ini("[b]\r\nk=2\r\n");
  EXPECT_EQ(profile_string("b", "k", ""), "2");
}

TEST_F(ProfileTest, AFileThatCannotBeReadGivesTheDefaultsAndTakesNoWrite) {
  EXPECT_TRUE(win_ini_readable());  // missing: simply empty
  std::filesystem::create_directory(win_ini_path());
  EXPECT_FALSE(win_ini_readable());
  EXPECT_EQ(profile_string("a", "k", "default"), "default");
  EXPECT_EQ(get_profile_int("a", "k", 7), 7);
  EXPECT_TRUE(profile_keys("a").empty());
  char buffer[8];
  EXPECT_EQ(get_profile_string("a", "k", "d", buffer), 1u);
  EXPECT_EQ(get_profile_string(std::nullopt, std::nullopt, "", buffer), 0u);
  EXPECT_FALSE(write_profile_string("a", "k", "v"));
  EXPECT_TRUE(std::filesystem::is_directory(win_ini_path()));

  // A file this user may not read (root reads anything, so only then is there a case).
  const std::string file = dir.file("SECRET.INI");
  write_file(file, "[a]\r\nk=1\r\n");
  ASSERT_EQ(chmod(file.c_str(), 0), 0);
  if (access(file.c_str(), R_OK) != 0) {
    EXPECT_FALSE(private_profile_readable(file));
    EXPECT_EQ(private_profile_string("a", "k", "default", file), "default");
  }
}

TEST_F(ProfileTest, PrivateProfiles) {
  ASSERT_TRUE(write_private_profile_string("Application", "name", "demo", "INSTALL.INI"));
  EXPECT_EQ(read_file(dir.file("INSTALL.INI")), "[Application]\r\nname=demo\r\n");
  EXPECT_EQ(private_profile_string("application", "NAME", "", "INSTALL.INI"), "demo");

  std::string elsewhere = dir.file("sub");
  std::filesystem::create_directory(elsewhere);
  std::string path = elsewhere + "/my.ini";
  ASSERT_TRUE(write_private_profile_string("s", "n", "12", path));
  EXPECT_EQ(get_private_profile_int("s", "n", 0, path), 12);
  EXPECT_EQ(private_profile_keys("s", path), std::vector<std::string>{"n"});
  char buf[8];
  EXPECT_EQ(get_private_profile_string("s", "n", "", buf, path), 2u);
  EXPECT_STREQ(buf, "12");
  EXPECT_EQ(profile_string("s", "n", "none"), "none");  // WIN.INI is another file
}

}  // namespace
}  // namespace z5::platform
