// zrc's two headers: the texts (strings and RCDATA), which the storage core compiles without
// the window system, and the templates of dialogs, menus, accelerators and pictures.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

// Runs the zrc program through the shell on small sources in a temporary directory and judges it
// by exit status, messages and the headers it writes. The fixture's compile() sends every run's
// output to the same paths, so a test must read a header into a string before the next run
// replaces it. One test compares a single-header run with a split run of the same source; the
// other follows a good run with a faulty one.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What lies between the namespace's opening and its closing line: the tables themselves.
std::string tables_of(const std::string& header) {
  // The first opening and the last closing are taken, so braces inside the tables do not cut the
  // result short.
  const std::size_t open = header.find(" {\n\n");
  const std::size_t close = header.rfind("}  // namespace");
  if (open == std::string::npos || close == std::string::npos || close < open) return "";
  // The 4 is the length of the opening pattern: space, brace and two newlines. "namespace x
  // {\n\nA\n}  // namespace x" gives "A\n".
  return header.substr(open + 4, close - open - 4);
}

// One resource of every kind.
constexpr const char* kSource =
    "STRINGTABLE\n"
    "1 \"Zelpa 5\"\n"
    "1109 \"Insufficient memory available\"\n"
    "END\n"
    "RCDATA 2003 WORDS 2000 8000\n"
    "RCDATA 2004 BYTES\nEND\n"
    "DIALOG 5 15 85 300 50\n"
    "  CAPTION \"Working\"\n"
    "BEGIN\n"
    "  DEFPUSHBUTTON \"OK\" 1 200 4 40 14\n"
    "END\n"
    "MENU 100\n"
    "BEGIN\n"
    "  MENUITEM \"&New\" 101\n"
    "END\n"
    "ACCELERATORS 100\n"
    "  VK_F1 201\n"
    "END\n"
    "BITMAP 9\n"
    "  \"0F\"\n"
    "END\n";

class ZrcTexts : public ::testing::Test {
 protected:
  // The stream is a temporary, closed at the end of this statement, so the source is on disk
  // before zrc reads it.
  void SetUp() override { std::ofstream(source(), std::ios::binary) << kSource; }

  // Runs zrc over `input`; with `split` the texts go to texts.h.
  int compile(bool split, const std::string& input) {
    std::string command = std::string("'") + ZRC_PATH + "'";
    if (split) command += " --texts-output '" + texts() + "'";
    // The redirection truncates messages.txt, so messages() holds the last run's output only.
    command += " -o '" + table() + "' '" + input + "' >'" + dir_.file("messages.txt") + "' 2>&1";
    const int raw = std::system(command.c_str());
    // std::system returns a wait status, not the exit code; -1 stands for a shell that did not
    // exit normally.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  std::string messages() const { return read_file(dir_.file("messages.txt")); }
  std::string source() const { return dir_.file("all.rc"); }
  std::string texts() const { return dir_.file("texts.h"); }
  std::string table() const { return dir_.file("table.h"); }

  z5::testing::TempDir dir_;
};

TEST_F(ZrcTexts, TheTextsHeaderNamesNoPlatformTypeAndTheTwoHoldEveryTable) {
  ASSERT_EQ(compile(false, source()), 0) << messages();
  const std::string whole = read_file(table());
  ASSERT_EQ(compile(true, source()), 0) << messages();
  const std::string text_part = read_file(texts());
  const std::string template_part = read_file(table());

  EXPECT_NE(text_part.find("#include \"resources/texts_table.h\""), std::string::npos) << text_part;
  EXPECT_EQ(text_part.find("platform"), std::string::npos) << text_part;
  EXPECT_EQ(text_part.find("resources/table.h"), std::string::npos) << text_part;
  EXPECT_NE(template_part.find("#include \"resources/table.h\""), std::string::npos) << template_part;

  // Each table in exactly one of the two headers, as the single header writes it.
  struct Table {
    const char* name;
    bool texts;
  };
  for (const Table& t : {Table{"> strings{{", true}, Table{"> rcdata{{", true}, Table{"> dialogs{{", false},
                         Table{"> menus{{", false}, Table{"> accelerators{{", false}, Table{"> bitmaps{{", false},
                         Table{"> icons{{", false}, Table{"> cursors{{", false}}) {
    EXPECT_NE(whole.find(t.name), std::string::npos) << t.name;
    // Comparing presence with the flag checks both ways: a texts table must be here, any other
    // must not.
    EXPECT_EQ(text_part.find(t.name) != std::string::npos, t.texts) << t.name;
    EXPECT_EQ(template_part.find(t.name) != std::string::npos, !t.texts) << t.name;
  }
  // Order counts too: the single header has to hold the text tables first, then the templates,
  // byte for byte.
  EXPECT_EQ(tables_of(text_part) + tables_of(template_part), tables_of(whole));
}

TEST_F(ZrcTexts, AFaultyRunLeavesNeitherHeader) {
  // Both headers must exist beforehand, or the final checks would also pass for files never
  // written.
  ASSERT_EQ(compile(true, source()), 0) << messages();
  ASSERT_TRUE(std::filesystem::exists(texts()));
  const std::string bad = dir_.file("bad.rc");
  // The bad escape is on the source's second line, hence the "bad.rc:2:" expected below.
  std::ofstream(bad, std::ios::binary) << "STRINGTABLE\n1 \"\\q\"\nEND\n";
  EXPECT_EQ(compile(true, bad), 1);
  EXPECT_NE(messages().find("bad.rc:2:"), std::string::npos) << messages();
  EXPECT_FALSE(std::filesystem::exists(texts()));
  EXPECT_FALSE(std::filesystem::exists(table()));
}

}  // namespace
