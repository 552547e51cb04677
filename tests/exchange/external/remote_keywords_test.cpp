// The keywords of "Send command to remote" against a mock link library that logs every call:
// the order of the operations, the statements and bind values handed over, the links of
// grouped channels, autocommit's commit and roll-back, fetching until the rows end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lang/calc/special_variables.h"
#include "tests/shell/app/startup_fixture.h"

namespace z5::shell::test {
namespace {

std::string remote(const std::string& text) { return "    Send command to remote " + text + "\n"; }
// Stores 1 for a true flag and 2 for a false one. Neither is 0, so a procedure that stopped before
// this point is not taken for a false flag.
std::string flag_into(int n) {
  const std::string v = "#" + std::to_string(n);
  return "    If flag true\n      Calculate " + v + " := 1\n    Else\n      Calculate " + v + " := 2\n    End If\n";
}
// The program runs inside the test process, so its variables can be read after the run. #1 is at
// index 0.
double number(int n) { return calc::special_variables_state().numbers[static_cast<std::size_t>(n - 1)]; }

// `script` is what the mock replays, `calls` its whole expected log, and `variables` pairs the n
// of #n with its value afterwards.
struct Case {
  const char* what;
  std::string script;
  std::string procedure;
  std::vector<std::string> calls;
  std::vector<std::pair<int, double>> variables = {};
};

class RemoteKeywordsTest : public StartupTest {
 protected:
  // Runs one case and returns the mock's log. The mock reads its script again only after its last
  // channel was closed, so a case that left one open would disturb the next.
  std::vector<std::string> run_case(const Case& c) {
    const std::string log = home.file("calls.log");
    const std::string script = home.file("script.txt");
    // The mock appends to its log, so the lines of an earlier run must go. If no call is made the
    // file stays absent and the result is empty, as the last case expects.
    std::filesystem::remove(log);
    std::ofstream(script, std::ios::binary) << c.script;
    ::setenv("Z5_MOCK_LINK_LOG", log.c_str(), 1);
    ::setenv("Z5_MOCK_LINK_SCRIPT", script.c_str(), 1);
    // The link is entered as MOCK while most cases start "mock", so the lookup has to ignore case.
    // SALES is the entry that "<PASSWORD>=SALES" names.
    std::ofstream(home.file("WIN.INI"), std::ios::binary)
        << "[ZELPA5]\nlibraries=" << Z5_MOCK_LINK_FOLDER << "\n[Zelpa5 SQL links]\nMOCK=z5mocklink\n"
        << "[Zelpa5 SQL passwords]\nSALES=from settings\n";
    const std::string app = application("menu STARTUP \"Start\"\n  title \"&Work\"\n" + c.procedure);
    // A failed run is only noted, so the environment is still restored and the log still returned
    // for comparison.
    EXPECT_EQ(run({app}), 0) << c.what;
    ::unsetenv("Z5_MOCK_LINK_LOG");
    ::unsetenv("Z5_MOCK_LINK_SCRIPT");
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(RemoteKeywordsTest, KeywordsCallTheLinkLibraryInTheirOrder) {
  // Host and user are given before the start, yet they reach the library only with the log-on,
  // operation 1.
  const std::string start = remote("<HOSTNAME>db1") + remote("<USERNAME>ann") + remote("<start>mock") + remote("<LOGON>");
  // Each expected line begins with the operation number. In the first case #1..#2 becomes two
  // names and two [][] places, with the values following as kind:value; the quotes around @[#S1]
  // vanish and "it's" passes unchanged. Operation 10 commits and 11 rolls back. When the second
  // DELETE returns -10, the third is never sent and 11 takes the place of 10. Cases without a
  // <QUIT> still end with 7, because the program closes its channels when it ends.
  const std::vector<Case> cases = {
      {"a statement with generated names and bind values, committed",
       "",
       start + "    Calculate #1 := 7\n    Calculate #2 := 2.5\n    Calculate #S1 := \"it's\"\n" +
           remote("INSERT INTO t<INSERTNAMES #1..#2>") + remote("; SELECT * FROM t WHERE a = '@[#S1]' AND b = @[#1]") +
           remote("<EXECUTE>") + flag_into(10),
       {"0 link=1 group=0", "1 host=db1 user=ann break", "2", "3 INSERT INTO t (#1,#2) VALUES ([][],[][]) | 1:7, 1:2.5",
        "3 SELECT * FROM t WHERE a = [][] AND b = [][] | 0:it's, 1:7", "4", "10", "7 channel 1"},
       {{10, 1}}},
      {"a failing second statement is rolled back",
       "fail 3 2 -10",
       start + remote("DELETE FROM a; DELETE FROM b; DELETE FROM c") + remote("<EXECUTE>") + flag_into(10),
       {"0 link=1 group=0", "1 host=db1 user=ann break", "2", "3 DELETE FROM a", "3 DELETE FROM b -> -10", "11", "7 channel 1"},
       {{10, 2}}},
      {"autocommit off: no commit until asked",
       "",
       start + remote("<AUTOCOMMIT>off") + remote("UPDATE t SET a = 1") + remote("<EXECUTE>") + remote("<COMMIT>") +
           remote("<AUTOCOMMIT>") + remote("<ROLLBACK>"),
       {"0 link=1 group=0", "1 host=db1 user=ann break", "15 0", "2", "3 UPDATE t SET a = 1", "4", "10", "15 1", "11",
        "7 channel 1"}},
      {"grouped channels share the first channel's link",
       "",
       remote("<START>MOCK") + remote("<GROUPCHANNEL>SECOND") + remote("<GROUPCHANNEL>THIRD") + remote("<QUIT>") +
           remote("<CHANNEL>CHANNEL_1") + remote("<QUIT>GROUP"),
       {"0 link=1 group=0", "0 link=2 group=1", "0 link=3 group=1", "7 channel 3", "7 channel 2", "7 channel 1"}},
      {"fetching one row at a time until the rows end, with the row count",
       "rows 3",
       start + remote("SELECT name, n FROM t") + remote("<EXECUTE>") + remote("<DEFINE>#S2, #3") +
           "    Calculate #4 := 0\n    While calculation #4 < 10\n      Calculate #4 := #4 + 1\n" + remote("<FETCH>") +
           "      If flag false\n        Calculate #4 := 100 + #4\n      End If\n    End While\n"
           "    Calculate #5 := SYS(135)\n",
       {"0 link=1 group=0", "1 host=db1 user=ann break", "2", "3 SELECT name, n FROM t", "4", "10", "5 channel 1", "5 channel 1",
        "5 channel 1", "5 channel 1 end", "7 channel 1"},
       {{3, 3}, {4, 104}, {5, 3}}},
      {"a password given, then one named in the settings",
       "",
       remote("<START>MOCK") + remote("<PASSWORD>secret") + remote("<LOGON>") + remote("<PASSWORD>=SALES") + remote("<LOGON>"),
       {"0 link=1 group=0", "1 host= user= break password=secret", "6", "1 host= user= break password=from settings",
        "7 channel 1"}},
      {"nothing reaches a library before a successful start", "",
       remote("<LOGON>") + flag_into(10) + remote("SELECT 1") + remote("<EXECUTE>") + flag_into(11) + remote("<START>NOSUCH") +
           flag_into(12),
       {}, {{10, 2}, {11, 2}, {12, 2}}},
  };
  for (const Case& c : cases) {
    // The whole list is compared, so an extra call fails as surely as a missing one. For the group
    // this fixes the closing order too: <QUIT> closes channel 3, then <QUIT>GROUP closes 2 before
    // 1.
    EXPECT_EQ(run_case(c), c.calls) << c.what;
    // In the fetching case the fourth fetch finds no row, so #4 goes from 4 to 104 and ends the
    // loop, while #3 keeps the 3 of the last row.
    for (const auto& [n, v] : c.variables) EXPECT_EQ(number(n), v) << c.what << ": #" << n;
    // Failed statements and a library that cannot be found are reported by the flag alone.
    EXPECT_TRUE(shown().empty()) << c.what;
    // The fixture is renewed by hand between cases. The messages and variables are checked before
    // this, and the order keeps each SetUp paired with a TearDown, since the framework runs the
    // first and the last.
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace z5::shell::test
