// The resource compiler run as the build runs it: bad sources fail with file:line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

// Runs the real zrc executable on small sources and judges it by its exit status, its messages and
// the two files it writes, the table and the names header. The fixture writes the sources to a
// temporary folder, builds a shell command, captures both output streams in a file and hands back
// status and text. Tables of faulty sources go through one shared check, which also plants old
// output files to see them removed. The remaining tests compare the output itself: its contents,
// its time stamp and its independence from line ends.
struct ZrcRun {
  int status = -1;  // zrc's exit status
  std::string messages;
};

// Binary mode keeps line ends as they are, which the comparison of tables and the CRLF test rely
// on. A file that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& content) {
  // The stream is a temporary that closes at the end of the statement, so the content is on disk
  // before zrc is started.
  std::ofstream(path, std::ios::binary) << content;
}

struct BadSource {
  const char* what;
  std::string source;
  std::string location;  // "bad.rc:LINE:"
  std::string message;   // a part of the message
};

// GoogleTest builds a new fixture object for each test, so each test starts with its own folder.
// Within one test the folder is kept between calls of compile, which lets a test look at what a
// second run does to the files of the first.
class Zrc : public ::testing::Test {
 protected:
  // Writes each source into the temporary folder and runs zrc over them in order.
  ZrcRun compile(const std::vector<std::pair<std::string, std::string>>& sources) {
    // Each path is in single quotes, so that the shell takes it as one word whatever blanks it
    // holds.
    std::string command = std::string("'") + ZRC_PATH + "' --text-names '" + names() + "' -o '" + output() + "'";
    for (const auto& [name, text] : sources) {
      write_file(dir_.file(name), text);
      // The files are named on the command line in the order given, which decides what counts as
      // the first definition when two files clash.
      command += " '" + dir_.file(name) + "'";
    }
    // The order matters: stdout goes to the file first, then 2>&1 sends stderr to the same place.
    command += " >'" + dir_.file("messages.txt") + "' 2>&1";
    const int raw = std::system(command.c_str());
    ZrcRun run;
    // A run that did not exit normally, for example one ended by a signal, gives -1 and so matches
    // neither 0 nor 1.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.messages = read_file(dir_.file("messages.txt"));
    return run;
  }
  // The fixed name bad.rc is the one that the locations in the case tables start with.
  ZrcRun compile(const std::string& source) { return compile({{"bad.rc", source}}); }
  std::string output() const { return dir_.file("table.h"); }
  std::string names() const { return dir_.file("names.h"); }

  // Each source is refused with its place and its message, and the failed run leaves neither
  // the table nor the text names behind, even where stale ones stood.
  void expect_rejected(std::span<const BadSource> cases) {
    for (const BadSource& c : cases) {
      SCOPED_TRACE(c.what);
      // compile does not touch the output files itself, so if they are gone afterwards, zrc has
      // removed them.
      write_file(output(), "stale");
      write_file(names(), "stale");
      const ZrcRun run = compile(c.source);
      EXPECT_EQ(run.status, 1);
      // The location gets the folder's path in front, as the messages name a source by the path
      // from the command line.
      EXPECT_NE(run.messages.find(dir_.file(c.location)), std::string::npos) << run.messages;
      EXPECT_NE(run.messages.find(c.message), std::string::npos) << run.messages;
      EXPECT_FALSE(std::filesystem::exists(output())) << "a failed run leaves no table behind";
      EXPECT_FALSE(std::filesystem::exists(names())) << "nor any text names";
    }
  }

  z5::testing::TempDir dir_;
};

TEST_F(Zrc, RejectsFaultySourcesWithFileAndLine) {
  // The longest text that is accepted; one more byte makes the 256 that the cases below expect in
  // the message.
  const std::string text255(255, 'x');
  const BadSource cases[] = {
      {"duplicate number", "STRINGTABLE\n1 \"a\"\n# gap\n1 \"b\"\nEND\n", "bad.rc:4:",
       "duplicate string 1 (first defined at"},
      {"overlong text", "STRINGTABLE\n2 \"" + text255 + "\"\n3 \"" + text255 + "y\"\nEND\n",
       "bad.rc:3:", "256 bytes"},
      {"overlong when joined", "STRINGTABLE\n2 \"" + text255 + "\" \"z\"\nEND\n", "bad.rc:2:",
       "256 bytes"},
      {"two-byte letter counts once", "STRINGTABLE\n2 \"" + std::string(254, 'x') +
       "\xC3\xA9\xC3\xA9\"\nEND\n", "bad.rc:2:", "256 bytes"},
      {"unknown escape", "STRINGTABLE\n5 \"a\\qb\"\nEND\n", "bad.rc:2:", "bad escape: \\q"},
      {"short hex escape", "STRINGTABLE\n\n5 \"a\\x4\"\nEND\n", "bad.rc:3:", "bad escape"},
      {"non-hex escape", "STRINGTABLE\n5 \"\\xZZ\"\nEND\n", "bad.rc:2:", "bad escape"},
      {"NUL escape", "STRINGTABLE\n5 \"a\\x00b\"\nEND\n", "bad.rc:2:", "bad escape"},
      {"escape at line end", "STRINGTABLE\n5 \"a\\\nEND\n", "bad.rc:2:", "closing quote"},
      {"no Windows-1252 form", "STRINGTABLE\n6 \"\xC4\x80\"\nEND\n", "bad.rc:2:",
       "U+0100 has no Windows-1252 form"},
      {"C1 control has no form", "STRINGTABLE\n6 \"\xC2\x81\"\nEND\n", "bad.rc:2:",
       "U+0081 has no Windows-1252 form"},
      {"malformed UTF-8", "STRINGTABLE\n6 \"\xC3\"\nEND\n", "bad.rc:2:", "malformed UTF-8"},
      {"overlong UTF-8", "STRINGTABLE\n6 \"\xC1\xA9\"\nEND\n", "bad.rc:2:", "malformed UTF-8"},
      {"unterminated text", "STRINGTABLE\n7 \"open\nEND\n", "bad.rc:2:", "closing quote"},
      {"missing END", "# c\nSTRINGTABLE\n7 \"a\"\n", "bad.rc:2:", "no END"},
      {"text without number", "STRINGTABLE\n\"a\"\nEND\n", "bad.rc:2:", "expected a number"},
      {"number out of range", "STRINGTABLE\n65536 \"a\"\nEND\n", "bad.rc:2:", "outside 0-65535"},
      {"unquoted text", "STRINGTABLE\n7 hello\nEND\n", "bad.rc:2:", "expected a number"},
      {"unknown section", "\nDIALOGUE 5\n", "bad.rc:2:", "unknown section 'DIALOGUE'"},
      {"stray character", "STRINGTABLE\n7 'a'\nEND\n", "bad.rc:2:", "unexpected"},
      {"RCDATA without type", "RCDATA 5 2000\n", "bad.rc:1:", "expected BYTES, WORDS or DWORDS"},
      {"RCDATA byte too big", "RCDATA 5 BYTES 1 256\n", "bad.rc:1:", "does not fit in BYTES"},
      {"RCDATA word too big", "\nRCDATA 5 WORDS 65536\n", "bad.rc:2:", "does not fit in WORDS"},
      {"RCDATA duplicate", "RCDATA 5 BYTES 1\nRCDATA 5 WORDS 1\n", "bad.rc:2:",
       "duplicate RCDATA 5"},
      {"RCDATA text value", "RCDATA 5 BYTES\n1 \"a\"\nEND\n", "bad.rc:2:", "expected a number"},
      {"RCDATA block without END", "RCDATA 5 BYTES\n1 2\n", "bad.rc:1:", "no END"},
      {"glued number", "RCDATA 5 BYTES 12ab\n", "bad.rc:1:", "bad number"},
      {"name in lower case", "STRINGTABLE\n7 hello \"a\"\nEND\n", "bad.rc:2:", "bad text name 'hello'"},
      {"name with underscore", "STRINGTABLE\n7 No_Data \"a\"\nEND\n", "bad.rc:2:", "bad text name 'No_Data'"},
      {"name too long", "STRINGTABLE\n7 N" + std::string(60, 'a') + " \"a\"\nEND\n", "bad.rc:2:",
       "bad text name 'N"},
      {"two names", "STRINGTABLE\n7 One Two \"a\"\nEND\n", "bad.rc:2:", "expected a number"},
      {"name after the text", "STRINGTABLE\n7 \"a\" One\nEND\n", "bad.rc:2:", "expected a number"},
      {"duplicate name", "STRINGTABLE\n1 Same \"a\"\n\n2 Same \"b\"\nEND\n", "bad.rc:4:",
       "duplicate text name Same (first given at"},
      {"name alone twice", "STRINGTABLE\n1 Gap\n2 Gap\nEND\n", "bad.rc:3:", "duplicate text name Gap"},
      {"text-less name on a used number", "STRINGTABLE\n7 \"a\"\n7 Gap\nEND\n", "bad.rc:3:",
       "duplicate string 7 (first defined at"},
  };
  expect_rejected(cases);
}

TEST_F(Zrc, RejectsFaultyMenusAcceleratorsAndPictures) {
  const std::string row32(32, 'F');
  std::string icon_rows;
  // Gives 32 rows of 32 pixels, one source line each: a picture of the right size, so that the
  // cases using it fail only for the fault they name.
  for (int i = 0; i < 32; ++i) icon_rows += "\"" + row32 + "\"\n";
  const BadSource cases[] = {
      {"menu without BEGIN", "MENU 1\nMENUITEM \"a\" 1\nEND\n", "bad.rc:1:", "BEGIN"},
      {"menu without END", "MENU 1\nBEGIN\nMENUITEM \"a\" 1\n", "bad.rc:1:", "MENU has no END"},
      {"empty menu", "MENU 1\nBEGIN\nEND\n", "bad.rc:3:", "at least one item"},
      {"empty popup", "MENU 1\nBEGIN\nPOPUP \"&F\"\nBEGIN\nEND\nEND\n", "bad.rc:5:", "POPUP needs at least one"},
      {"popup without BEGIN", "MENU 1\nBEGIN\nPOPUP \"&F\"\nMENUITEM \"a\" 1\nEND\n", "bad.rc:3:", "POPUP needs BEGIN"},
      {"unknown option", "MENU 1\nBEGIN\nMENUITEM \"a\" 1 GREYED\nEND\n", "bad.rc:3:", "unknown menu option 'GREYED'"},
      {"item without command", "MENU 1\nBEGIN\n\nMENUITEM \"a\"\nEND\n", "bad.rc:4:", "expected MENUITEM"},
      {"command out of range", "MENU 1\nBEGIN\nMENUITEM \"a\" 65536\nEND\n", "bad.rc:3:", "outside 0-65535"},
      {"checked popup", "MENU 1\nBEGIN\nPOPUP \"a\" CHECKED\nBEGIN\nMENUITEM \"b\" 2\nEND\nEND\n", "bad.rc:3:",
       "cannot be CHECKED"},
      {"duplicate named menu", "MENU go\nBEGIN\nMENUITEM \"a\" 1\nEND\nMENU GO\nBEGIN\nMENUITEM \"a\" 1\nEND\n",
       "bad.rc:5:", "duplicate MENU GO (first defined at"},
      {"unknown key", "ACCELERATORS 1\nVK_F99 5\nEND\n", "bad.rc:2:", "unknown key 'VK_F99'"},
      {"key without command", "ACCELERATORS 1\nVK_F1\nEND\n", "bad.rc:2:", "command"},
      {"long character key", "ACCELERATORS 1\n\"ab\" 5\nEND\n", "bad.rc:2:", "one character"},
      {"shift on a character", "ACCELERATORS 1\n\"a\" 5 SHIFT\nEND\n", "bad.rc:2:", "need a virtual key"},
      {"same key twice", "ACCELERATORS 1\nVK_F1 5\nVK_F1 6 NOINVERT\nEND\n", "bad.rc:3:", "twice"},
      {"accelerators without END", "ACCELERATORS 1\nVK_F1 5\n", "bad.rc:1:", "no END"},
      {"ragged bitmap", "BITMAP 1\n\"00\"\n\"000\"\nEND\n", "bad.rc:3:", "3 pixels wide"},
      {"transparent bitmap pixel", "BITMAP 1\n\"0.\"\nEND\n", "bad.rc:2:", "pixel '.'"},
      {"unknown pixel", "ICON 1\n\"0G\"\nEND\n", "bad.rc:2:", "pixel 'G'"},
      {"bitmap without rows", "BITMAP 1\nEND\n", "bad.rc:2:", "no rows"},
      {"small icon", "ICON Q7\n\"00\"\nEND\n", "bad.rc:1:", "must be 32 x 32"},
      {"cursor without hot spot", "CURSOR Lock\n" + icon_rows + "END\n", "bad.rc:1:", "HOTSPOT"},
      {"hot spot outside", "CURSOR Lock HOTSPOT 32 0\n" + icon_rows + "END\n", "bad.rc:1:", "hot spot"},
      {"duplicate icon", "ICON 4\n" + icon_rows + "END\nICON 4\n" + icon_rows + "END\n", "bad.rc:35:",
       "duplicate ICON 4"},
  };
  expect_rejected(cases);
}

// A number or a text name given twice in two files: the message names both places.
TEST_F(Zrc, DuplicateAcrossFilesNamesBothPlaces) {
  struct Case {
    const char* one;
    const char* two;
    std::string message;
  };
  // The whole message is expected in one piece. Passing its start through dir_.file puts the
  // folder's path in front of two.rc, and the second call does the same for one.rc.
  const Case cases[] = {
      {"STRINGTABLE\n\n40 \"a\"\nEND\n", "STRINGTABLE\n40 \"b\"\nEND\n",
       dir_.file("two.rc:2: duplicate string 40 (first defined at ") + dir_.file("one.rc:3)")},
      {"STRINGTABLE\n40 Shared \"a\"\nEND\n", "STRINGTABLE\n\n41 Shared \"b\"\nEND\n",
       dir_.file("two.rc:3: duplicate text name Shared (first given at ") + dir_.file("one.rc:2)")},
  };
  for (const Case& c : cases) {
    // one.rc comes first on the command line, so its definition is the one called first and the
    // error is placed in two.rc.
    const ZrcRun run = compile({{"one.rc", c.one}, {"two.rc", c.two}});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.messages.find(c.message), std::string::npos) << run.messages;
  }
}

// The names header holds exactly the named rows, by number, text-less ones included, and
// brings in nothing but <cstdint>; the table holds every row that has a text.
TEST_F(Zrc, WritesTheNamedTextsNumbers) {
  // The numbers are out of order and spread over two files, so the sorted result below cannot come
  // from source order. Number 5 has a text but no name, and 707 a name but no text.
  const ZrcRun run = compile({{"one.rc", "STRINGTABLE\n8209 NoDataFilesSelected \"No data\"\n5 \"plain\"\n"
                                         "707 DatePicture\nEND\n"},
                              {"two.rc", "STRINGTABLE\n3   Yes2   \"Y\"  \"ES\"\nEND\n"}});
  ASSERT_EQ(run.status, 0) << run.messages;
  // The local variable hides the method of the same name from its own declaration onwards, hence
  // this->.
  const std::string names = read_file(this->names());
  std::vector<std::string> lines;
  std::istringstream in(names);
  // Keeps only lines that begin with an include or a constant; comments and namespace lines are
  // left out of the comparison.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("#include", 0) == 0 || line.rfind("inline", 0) == 0) lines.push_back(line);
  // Sorted by number across both files: 3, 707, 8209. The remark behind each constant gives the
  // bare file name without its folder.
  const std::vector<std::string> expected = {
      "#include <cstdint>",
      "inline constexpr std::uint16_t kTextYes2 = 3;  // two.rc",
      "inline constexpr std::uint16_t kTextDatePicture = 707;  // no text: one.rc",
      "inline constexpr std::uint16_t kTextNoDataFilesSelected = 8209;  // one.rc",
  };
  EXPECT_EQ(lines, expected) << names;
  EXPECT_NE(names.find("namespace z5::texts {"), std::string::npos) << names;
  const std::string table = read_file(output());
  // Three rows have a text: 3, 5 and 8209.
  EXPECT_NE(table.find("StringEntry, 3> strings"), std::string::npos) << table;
  // The two quoted parts "Y" and "ES" are joined before the length 3 is taken.
  EXPECT_NE(table.find("{3, {\"YES\", 3}}"), std::string::npos) << table;
  EXPECT_EQ(table.find("{707,"), std::string::npos) << "a text-less name stores no text";
}

// A change of wording leaves the names file untouched, so nothing that names texts rebuilds;
// a new name rewrites it.
TEST_F(Zrc, RewritesTheNamesOnlyWhenTheyChange) {
  ASSERT_EQ(compile({{"one.rc", "STRINGTABLE\n9 Title \"Zelpa 5\"\nEND\n"}}).status, 0);
  // Setting the time back a whole day makes a rewrite show even where file times are coarse; two
  // quick runs could otherwise get the same stamp.
  const auto old_time = std::filesystem::last_write_time(names()) - std::chrono::hours(24);
  std::filesystem::last_write_time(names(), old_time);
  ASSERT_EQ(compile({{"one.rc", "STRINGTABLE\n9 Title \"Zelpa Five\"\nEND\n"}}).status, 0);
  EXPECT_EQ(std::filesystem::last_write_time(names()), old_time);
  // The table did take the new wording, so the unchanged time above is not the result of a run
  // that wrote nothing.
  EXPECT_NE(read_file(output()).find("Zelpa Five"), std::string::npos);
  ASSERT_EQ(compile({{"one.rc", "STRINGTABLE\n9 Caption \"Zelpa Five\"\nEND\n"}}).status, 0);
  // The number and the text stay the same here; the new name alone is enough for a rewrite.
  EXPECT_NE(std::filesystem::last_write_time(names()), old_time);
  EXPECT_NE(read_file(names()).find("kTextCaption = 9;"), std::string::npos);
}

TEST_F(Zrc, ReportsEveryErrorNotJustTheFirst) {
  const ZrcRun run = compile("STRINGTABLE\n1 \"\\q\"\n2 \"ok\"\n3 \"\\xG0\"\nEND\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.messages.find(dir_.file("bad.rc:2:")), std::string::npos) << run.messages;
  EXPECT_NE(run.messages.find(dir_.file("bad.rc:4:")), std::string::npos) << run.messages;
  EXPECT_EQ(run.messages.find(dir_.file("bad.rc:3:")), std::string::npos) << run.messages;
}

TEST_F(Zrc, AcceptsTheLongestTextAndEscapedBytes) {
  // 253 letters, one accented letter and one escaped byte give 255 bytes, exactly the limit. The
  // source spells the last two with six characters, so counting source bytes would refuse the
  // text.
  const ZrcRun run = compile("STRINGTABLE\n2 \"" + std::string(253, 'x') + "\xC3\xA9\\x80\"\nEND\n");
  EXPECT_EQ(run.status, 0) << run.messages;
  // A successful run prints nothing at all, on either stream.
  EXPECT_EQ(run.messages, "");
  EXPECT_TRUE(std::filesystem::exists(output()));
}

TEST_F(Zrc, LineEndsAndByteOrderMarkDoNotChangeTheTable) {
  const std::string lf = "# t\nSTRINGTABLE\n3 \"x\"\nEND\nRCDATA 4 WORDS 1 2\n";
  std::string crlf;
  // Each line feed becomes CR LF and every other character is kept.
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // Both runs use the same file name, so a mention of the source in the table could not make the
  // two results differ.
  ASSERT_EQ(compile({{"same.rc", lf}}).status, 0);
  const std::string from_lf = read_file(output());
  // The three bytes in front are the UTF-8 byte-order mark.
  ASSERT_EQ(compile({{"same.rc", "\xEF\xBB\xBF" + crlf}}).status, 0);
  EXPECT_EQ(read_file(output()), from_lf);
}

TEST_F(Zrc, MissingInputFails) {
  // Builds its own command, because compile would create each file that it names.
  const std::string command = std::string("'") + ZRC_PATH + "' -o '" + output() + "' '" +
                              dir_.file("absent.rc") + "' >/dev/null 2>&1";
  const int raw = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1);
  EXPECT_FALSE(std::filesystem::exists(output()));
}

}  // namespace
