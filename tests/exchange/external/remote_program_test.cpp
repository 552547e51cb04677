// Remote channels in the running program: procedures of a builder-made application log on to
// an SQLite database through the shipped link library, create a table, insert orders with
// bind values typed with quotes and semicolons, fetch them into fields and into the channel
// file, commit and roll back; the sqlite3 program then reads the same database.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "lang/calc/special_variables.h"
#include "tests/support/application_fixture.h"
#include "tests/support/appfile_checker.h"
#include "tests/shell/app/startup_fixture.h"

namespace z5::shell::test {
namespace {

// What the sqlite3 program answers for `sql` on database `db` (its lines, "|" between
// columns).
std::string sqlite3_says(const std::string& db, const std::string& sql) {
  const std::string command = "sqlite3 -batch '" + db + "' \"" + sql + "\" 2>&1";
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    std::array<char, 512> buf{};
    while (std::fgets(buf.data(), static_cast<int>(buf.size()), p) != nullptr) out += buf.data();
    ::pclose(p);
  }
  return out;
}

// The private server ./run test starts (its socket folder), or "".
std::string postgres_folder() {
  const char* f = std::getenv("Z5_TEST_POSTGRES");
  return f != nullptr ? f : "";
}
// Under CI a missing server is a failure, elsewhere the test says it was skipped.
#define REQUIRE_POSTGRES()                                                                              \
  do {                                                                                                  \
    if (postgres_folder().empty()) {                                                                    \
      const char* ci = std::getenv("CI");                                                               \
      if (ci != nullptr && std::string(ci) == "true") FAIL() << "no private PostgreSQL server under CI"; \
      GTEST_SKIP() << "SKIPPED: no private PostgreSQL server (Z5_TEST_POSTGRES is not set; ./run test starts one)"; \
    }                                                                                                   \
  } while (false)

std::string psql_says(const std::string& sql) {
  const std::string command = "psql -X -h '" + postgres_folder() + "' -U postgres -d postgres -Atc \"" + sql + "\" 2>&1";
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    std::array<char, 512> buf{};
    while (std::fgets(buf.data(), static_cast<int>(buf.size()), p) != nullptr) out += buf.data();
    ::pclose(p);
  }
  return out;
}

std::string variable_text(int n) {
  const auto& s = calc::special_variables_state().strings[static_cast<std::size_t>(n - 1)];
  return std::string(reinterpret_cast<const char*>(s.data()), strnlen(reinterpret_cast<const char*>(s.data()), s.size()));
}
double number(int n) { return calc::special_variables_state().numbers[static_cast<std::size_t>(n - 1)]; }

std::string remote(const std::string& text) { return "    Send command to remote " + text + "\n"; }
// #n becomes 1 when the flag is true, 2 when it is false.
std::string flag_into(int n) {
  const std::string v = "#" + std::to_string(n);
  return "    If flag true\n      Calculate " + v + " := 1\n    Else\n      Calculate " + v + " := 2\n    End If\n";
}

class RemoteProgramTest : public StartupTest {
 protected:
  void write_settings() {
    std::ofstream(home.file("WIN.INI"), std::ios::binary)
        << "[ZELPA5]\nlibraries=" << Z5_LINK_LIBRARIES << "\nchannelfiles=" << home.path().string() << "\n";
  }
  int run_application(const std::string& procedure, const std::string& formats = "") {
    write_settings();
    const std::string app = application(formats + "menu STARTUP \"Start\"\n  title \"&Work\"\n" + procedure);
    return run({app});
  }
};

TEST_F(RemoteProgramTest, AProcedureStoresAndFetchesOrdersInSQLiteThroughBindValues) {
  const std::string db = home.file("orders.db");
  const std::string channel_file = home.file("rows.txt");
  // The customer's name a user typed: quotes and semicolons that pasted SQL would obey.
  const std::string typed = "O'Brien; DROP TABLE orders; --";
  std::string p = remote("<HOSTNAME>" + db) + remote("<START>") + flag_into(20) + remote("<LOGON>") + flag_into(21) +
                  remote("CREATE TABLE orders (id INTEGER, customer TEXT, amount REAL, placed DATE)") + remote("<EXECUTE>") +
                  flag_into(22) + remote("<AUTOCOMMIT>OFF") +
                  "    Calculate #1 := 0\n"
                  "    Calculate #S1 := \"" + typed + "\"\n"
                  "    While calculation #1 < 1000\n"
                  "      Calculate #1 := #1 + 1\n"
                  "      Calculate #2 := #1 * 1.25\n" +
                  remote("INSERT INTO orders (id, customer, amount, placed)") +
                  remote("VALUES (@[#1], '@[#S1]', @[#2], '2026-12-2' || (CAST(@[#1] AS INTEGER) % 8)); -- each order one row") +
                  remote("<EXECUTE>") +
                  "    End While\n" + flag_into(23) + remote("<COMMIT>") +
                  // A row that is rolled back again.
                  remote("INSERT INTO orders VALUES (5000, 'gone', 1, NULL)") + remote("<EXECUTE>") + remote("<ROLLBACK>") +
                  // One row into fields: text, number and number.
                  remote("SELECT customer, amount, id FROM orders WHERE id = 999") + remote("<EXECUTE>") +
                  remote("<DEFINE>#S2, #4, #3") + remote("<FETCH>") + flag_into(24) + remote("<FETCH>") + flag_into(25) +
                  // Three rows into the channel file, an empty value among them.
                  remote("SELECT id, customer, NULL, amount FROM orders WHERE id <= 3 ORDER BY id") + remote("<EXECUTE>") +
                  remote("<FILENAME>" + channel_file) + remote("<OPEN>") + remote("<RETRIEVE>") + flag_into(26) +
                  remote("<CLOSE>") + "    Calculate #27 := SYS(135)\n" + remote("<LOGOFF>") + remote("<QUIT>");
  ASSERT_EQ(run_application(p), 0);
  EXPECT_EQ(number(20), 1) << "started";
  EXPECT_EQ(number(21), 1) << "logged on";
  EXPECT_EQ(number(22), 1) << "the table is made";
  EXPECT_EQ(number(23), 1) << "the last insert";
  EXPECT_EQ(variable_text(2), "O'Brien; DROP TABLE orders; --");
  EXPECT_EQ(number(4), 999 * 1.25);
  EXPECT_EQ(number(3), 999);
  EXPECT_EQ(number(24), 1) << "one row fetched";
  EXPECT_EQ(number(25), 2) << "no second row";
  EXPECT_EQ(number(26), 1) << "the rows reached the file";
  EXPECT_EQ(number(27), 3) << "rows fetched";
  // The database as sqlite3 reads it: every order, the typed name as it was typed, the row
  // rolled back absent.
  EXPECT_EQ(sqlite3_says(db, "SELECT count(*), sum(amount), count(DISTINCT customer), max(id) FROM orders"), "1000|625625.0|1|1000\n");
  EXPECT_EQ(sqlite3_says(db, "SELECT customer, typeof(amount), placed FROM orders WHERE id = 10"),
            "O'Brien; DROP TABLE orders; --|real|2026-12-22\n");
  // The channel file: every value ends with a CR, the empty one too.
  std::ifstream in(channel_file, std::ios::binary);
  const std::string rows((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string name = "O'Brien; DROP TABLE orders; --";
  EXPECT_EQ(rows, "1\r" + name + "\r\r1.25\r2\r" + name + "\r\r2.5\r3\r" + name + "\r\r3.75\r");
}

TEST_F(RemoteProgramTest, AMissingLibraryOrAHostErrorMakesTheFlagFalseWithoutAMessage) {
  const std::string db = home.file("plain.db");
  std::string p = remote("<START>NOSUCHLINK") + flag_into(1) + remote("<LOGON>") + flag_into(2) + remote("<HOSTNAME>" + db) +
                  remote("<START>") + remote("<LOGON>") + remote("SELEC nothing") + remote("<EXECUTE>") + flag_into(3) +
                  "    Calculate #S1 := SYS(132)\n" + remote("<QUIT>ALL");
  ASSERT_EQ(run_application(p), 0);
  EXPECT_EQ(number(1), 2);
  EXPECT_EQ(number(2), 2);
  EXPECT_EQ(number(3), 2);
  EXPECT_NE(variable_text(1).find("syntax error"), std::string::npos) << variable_text(1);
  EXPECT_TRUE(shown().empty());
}

TEST_F(RemoteProgramTest, KeywordErrorsAreShownAsMessages) {
  ASSERT_EQ(run_application(remote("<CHANNEL>ABCDEFGHIJKLMNOP")), 0);
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_NE(shown()[0].find("<CHANNEL> must be followed by a valid name"), std::string::npos) << shown()[0];
}

// A database of four words, and the texts that start a channel on it and log on.
class RemoteWordsTest : public RemoteProgramTest {
 protected:
  void SetUp() override {
    RemoteProgramTest::SetUp();
    sqlite3_says(db, "CREATE TABLE words (n INTEGER, s TEXT); INSERT INTO words VALUES (1, 'one'), (2, 'two'), (3, 'three'), (4, 'four')");
  }
  const std::string db = home.file("words.db");
  const std::string logon = remote("<HOSTNAME>" + db) + remote("<START>") + remote("<LOGON>");
};

// The program's own channels as rows.
TEST_F(RemoteWordsTest, GetChannelsReportsEveryChannelOldestFirst) {
  const std::string channel_file = home.file("channels.txt");
  // Oldest first: each channel, its group's first channel, its library; then no more.
  std::string channels =
      remote("<CHANNEL>ONE") + logon + remote("<GROUPCHANNEL>TWO") + remote("<CHANNEL>THREE") + remote("<FILENAME>" + channel_file) +
      remote("<OPEN>") + remote("<GETCHANNELS>") + remote("<RETRIEVE>") + flag_into(10) + remote("<CLOSE>") +
      remote("<GETCHANNELS>") + remote("<DEFINE>#S1, #S2") + remote("<FETCH>") + remote("<FETCH>") + remote("<FETCH>") +
      flag_into(11) + remote("<FETCH>") + flag_into(12) + remote("<QUIT>ALL");
  ASSERT_EQ(run_application(channels), 0);
  std::ifstream in(channel_file, std::ios::binary);
  const std::string rows((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string sqlite = "SQLite " + sqlite3_says(db, "SELECT sqlite_version()").substr(0, sqlite3_says(db, "SELECT sqlite_version()").size() - 1);
  EXPECT_EQ(rows, "ONE\rONE\r" + sqlite + "\rTWO\rONE\r" + sqlite + "\rTHREE\rTHREE\r\r");
  EXPECT_EQ(number(10), 1);
  EXPECT_EQ(variable_text(1) + " " + variable_text(2), "THREE THREE");
  EXPECT_EQ(number(11), 1);
  EXPECT_EQ(number(12), 2) << "no fourth channel";
}

// Rows after the list's own line, up to its maximum of 3 lines; the column fields keep their
// values.
TEST_F(RemoteWordsTest, BuildListAppendsRowsUpToTheListsMaximum) {
  std::string list = logon + "    Define list #1, #S1\n    Calculate #1 := 100\n    Calculate #S1 := \"first\"\n" +
                     "    Add line to list\n    Calculate #LM := 3\n    Calculate #1 := 7\n    Calculate #S1 := \"kept\"\n" +
                     remote("SELECT n * 10, s FROM words ORDER BY n") + remote("<EXECUTE>") + remote("<BUILDLIST>") + flag_into(11) +
                     "    Calculate #S2 := #S1\n    Calculate #2 := #1\n    Calculate #12 := #LN\n"
                     "    Calculate #3 := LST(1, 1, #1)\n    Calculate #4 := LST(1, 2, #1)\n    Calculate #5 := LST(1, 3, #1)\n"
                     "    Calculate #S3 := LST(1, 1, #S1)\n    Calculate #S4 := LST(1, 2, #S1)\n    Calculate #S5 := LST(1, 3, #S1)\n" +
                     remote("<QUIT>ALL");
  ASSERT_EQ(run_application(list), 0);
  EXPECT_EQ(number(11), 1) << "a full list ends the rows quietly";
  EXPECT_EQ(variable_text(2) + " " + std::to_string(static_cast<int>(number(2))), "kept 7");
  EXPECT_EQ(number(12), 3);
  EXPECT_EQ(std::to_string(static_cast<int>(number(3))) + " " + variable_text(3) + ", " +
                std::to_string(static_cast<int>(number(4))) + " " + variable_text(4) + ", " +
                std::to_string(static_cast<int>(number(5))) + " " + variable_text(5),
            "100 first, 10 one, 20 two");
}

// The command text into a field (a file format's name standing for its fields), a text from a
// field compiled into it, a text that does not compile refused.
TEST_F(RemoteWordsTest, TheCommandTextGoesIntoAFieldAndComesBackCompiled) {
  const std::string formats = "file ORDERS 1\n  field ORDERNO number 6 0 index\n  field QTY number 6 0\n";
  std::string text = logon + remote("SELECT<SELECTNAMES ORDERS> FROM orders WHERE n = @[#2] AND s = '[#S3]'") +
                     remote("<GETTEXT>#S1") + "    Calculate #S2 := \"SELECT s FROM words WHERE n = @[#2]\"\n" +
                     remote("<SETTEXT>#S2") + flag_into(12) + "    Calculate #S3 := \"SELECT [1 +\"\n" + remote("<SETTEXT>#S3") +
                     flag_into(13) + "    Calculate #2 := 3\n" + remote("<EXECUTE>") + remote("<DEFINE>#S4") + remote("<FETCH>") +
                     remote("<GETTEXT>NOSUCHFIELD") + remote("<QUIT>ALL");
  ASSERT_EQ(run_application(text, formats), 0);
  EXPECT_EQ(variable_text(1), "SELECT ORDERNO,QTY FROM orders WHERE n = @[#2] AND s = '[#S3]'");
  EXPECT_EQ(number(12), 1);
  EXPECT_EQ(number(13), 2) << "an unfinished bracket does not compile";
  EXPECT_EQ(variable_text(4), "three") << "the compiled text of the field was executed";
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_NE(shown()[0].find("<GETTEXT> and <SETTEXT> must be followed"), std::string::npos) << shown()[0];
}

// A table's column list becomes a new file format: names made valid, types from the type
// names, lengths and decimals from the declared types, the key column indexed. A second
// build of the same name is refused with its message.
TEST_F(RemoteWordsTest, BuildFileMakesAFileFormatFromATablesColumns) {
  sqlite3_says(db, "CREATE TABLE parts (id SEQUENCE, \\\"part name\\\" CHAR(20), price NUMBER(8,2), \\\"1st col\\\" BOOLEAN, "
                   "made DATE, at TIME, photo PICTURE, note TEXT, price2 NUMBER, PRIMARY KEY (\\\"part name\\\"))");
  ASSERT_NE(sqlite3_says(db, "SELECT count(*) FROM pragma_table_info('parts')"), "0\n");
  std::string p = logon + remote("<GETCOLUMNS>parts") + remote("<BUILDFILE>parts") + flag_into(1) +
                  remote("CREATE TABLE copy (<CREATENAMES ID..XST_COL>") + remote("<GETTEXT>#S1") + remote("<BEGIN>") +
                  remote("<CREATENAMES MADE..PRICE2>)") + remote("<GETTEXT>#S2") + remote("<BEGIN>") +
                  remote("<GETCOLUMNS>parts") + remote("<BUILDFILE>PARTS") + flag_into(2);
  ASSERT_EQ(run_application(p), 0);
  EXPECT_EQ(number(1), 1);
  EXPECT_EQ(variable_text(1), "CREATE TABLE copy ( ID INTEGER,PART_NAME TEXT,PRICE REAL,XST_COL BOOLEAN");
  EXPECT_EQ(variable_text(2), " MADE DATE,AT TIME,PHOTO BLOB,NOTE TEXT,PRICE2 REAL)");
  EXPECT_EQ(number(2), 0) << "the message ends the procedure";
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_NE(shown()[0].find("<BUILDFILE> with the name of existing format"), std::string::npos) << shown()[0];
  // The file format as it is stored.
  const std::string app = home.file("TEST.DAP");
  EXPECT_APPFILE_VALID(std::filesystem::path(app));
  std::ifstream in(app, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const testing::AppFileReport report = testing::check_appfile(bytes);
  const auto entry = std::find_if(report.entries.begin(), report.entries.end(), [](const auto& e) { return e.name == "PARTS"; });
  ASSERT_NE(entry, report.entries.end());
  EXPECT_EQ(entry->kind, 1);
  const std::vector<std::uint8_t> image = testing::read_format_stream(bytes, entry->first_block);
  ASSERT_GE(image.size(), 48u + 90u);
  EXPECT_EQ(image[24], 9) << "fields";
  // Type, decimals, length and index flag of each field, in the order of the columns.
  std::vector<std::string> fields;
  for (int f = 0; f < 9; ++f) {
    const std::uint8_t* d = image.data() + 48 + 10 * f;
    fields.push_back(std::to_string(d[0]) + "/" + std::to_string(d[1]) + "/" + std::to_string(d[2] | d[3] << 8) + "/" +
                     std::to_string(d[4] & 1));
  }
  EXPECT_EQ(fields, (std::vector<std::string>{"4/0/0/1", "0/0/20/1", "1/2/0/0", "2/0/0/0", "7/0/0/0", "6/0/0/0", "14/0/0/0",
                                              "0/0/32000/0", "1/24/0/0"}));
}

// A picture field takes a blob's bytes as they are (a NUL, line ends, brackets and a trailing
// blank among them) and gives them back as a bound value.
TEST_F(RemoteWordsTest, APictureFieldTravelsAsItsBytes) {
  sqlite3_says(db, "CREATE TABLE pics (id INTEGER, img BLOB); INSERT INTO pics VALUES (1, X'00FF0D0A5D5B2000')");
  const std::string data = home.file("PHOTOS.ZD1");
  testing::write_empty_data_file(data);
  const std::string formats = "file PHOTOS 1\n  field N number 6 0 index\n  field PIC picture\n";
  std::string p = "    Open data files \"" + data + "\"\n" + logon + remote("SELECT img FROM pics WHERE id = 1") +
                  remote("<EXECUTE>") + remote("<DEFINE>PIC") + remote("<FETCH>") + flag_into(1) +
                  remote("INSERT INTO pics VALUES (2, @[PIC])") + remote("<EXECUTE>") + flag_into(2) + remote("<QUIT>ALL");
  ASSERT_EQ(run_application(p, formats), 0);
  EXPECT_EQ(number(1), 1);
  EXPECT_EQ(number(2), 1);
  EXPECT_EQ(sqlite3_says(db, "SELECT typeof(img), hex(img) FROM pics WHERE id = 2"), "blob|00FF0D0A5D5B2000\n");
}

TEST_F(RemoteProgramTest, AProcedureStoresAndFetchesOrdersInPostgreSQLThroughBindValues) {
  REQUIRE_POSTGRES();
  const std::string table = "orders_" + std::to_string(::getpid());
  const std::string channel_file = home.file("rows.txt");
  const std::string host = "host=" + postgres_folder() + " dbname=postgres";
  std::string p = remote("<HOSTNAME>" + host) + remote("<USERNAME>postgres") + remote("<START>POSTGRES") + flag_into(20) +
                  remote("<LOGON>") + flag_into(21) + remote("DROP TABLE IF EXISTS " + table + ";") +
                  remote("CREATE TABLE " + table + " (id INTEGER, customer TEXT, amount REAL, placed DATE)") +
                  remote("<EXECUTE>") + flag_into(22) +
                  // A function whose dollar-quoted body holds semicolons.
                  remote("CREATE OR REPLACE FUNCTION twice_" + table + "(x numeric) RETURNS numeric") +
                  remote("AS $$ BEGIN x := x * 2; RETURN x; END; $$ LANGUAGE plpgsql") + remote("<EXECUTE>") + flag_into(28) +
                  remote("<AUTOCOMMIT>OFF") +
                  "    Calculate #1 := 0\n"
                  "    Calculate #S1 := \"O'Brien; DROP TABLE " + table + "; --\"\n"
                  "    While calculation #1 < 1000\n"
                  "      Calculate #1 := #1 + 1\n"
                  "      Calculate #2 := #1 * 1.25\n" +
                  remote("INSERT INTO " + table + " VALUES (@[#1], '@[#S1]', @[#2],") +
                  remote("CAST('2026-12-2' || (CAST(@[#1] AS INTEGER) % 8) AS DATE)); -- one row") + remote("<EXECUTE>") +
                  "    End While\n" + flag_into(23) + remote("<COMMIT>") +
                  remote("INSERT INTO " + table + " VALUES (5000, 'gone', 1, NULL)") + remote("<EXECUTE>") + remote("<ROLLBACK>") +
                  remote("SELECT customer, amount, id, twice_" + table + "(@[#2]) FROM " + table + " WHERE id = 999") +
                  remote("<EXECUTE>") + remote("<DEFINE>#S2, #4, #3, #5") + remote("<FETCH>") + flag_into(24) + remote("<FETCH>") +
                  flag_into(25) + remote("SELECT id, customer, NULL, amount FROM " + table + " WHERE id <= 3 ORDER BY id") +
                  remote("<EXECUTE>") + remote("<FILENAME>" + channel_file) + remote("<OPEN>") + remote("<RETRIEVE>") +
                  flag_into(26) + remote("<CLOSE>") + "    Calculate #27 := SYS(135)\n" + remote("<GETCOLUMNS>" + table) +
                  remote("<BUILDFILE>PGORDERS") + flag_into(29) + remote("<LOGOFF>") + remote("<QUIT>");
  ASSERT_EQ(run_application(p), 0);
  EXPECT_EQ(number(20), 1) << "started";
  EXPECT_EQ(number(21), 1) << "logged on";
  EXPECT_EQ(number(22), 1) << "the table is made";
  EXPECT_EQ(number(28), 1) << "the function is made";
  EXPECT_EQ(number(29), 1) << "a file format is built from the table's columns";
  {
    const testing::AppFileReport report = testing::check_appfile(std::filesystem::path(home.file("TEST.DAP")));
    EXPECT_TRUE(report.ok()) << report.text();
    const auto entry = std::find_if(report.entries.begin(), report.entries.end(), [](const auto& e) { return e.name == "PGORDERS"; });
    ASSERT_NE(entry, report.entries.end());
    EXPECT_EQ(entry->kind, 1);
  }
  EXPECT_EQ(number(23), 1) << "the last insert";
  const std::string name = "O'Brien; DROP TABLE " + table + "; --";
  EXPECT_EQ(variable_text(2), name);
  EXPECT_EQ(number(4), 999 * 1.25);
  EXPECT_EQ(number(3), 999);
  EXPECT_EQ(number(5), 2 * 1000 * 1.25) << "the function, given the last #2";
  EXPECT_EQ(number(24), 1);
  EXPECT_EQ(number(25), 2);
  EXPECT_EQ(number(26), 1);
  EXPECT_EQ(number(27), 3);
  EXPECT_EQ(psql_says("SELECT count(*), count(DISTINCT customer), max(id) FROM " + table), "1000|1|1000\n");
  EXPECT_EQ(psql_says("SELECT customer, amount, placed FROM " + table + " WHERE id = 10"), name + "|12.5|2026-12-22\n");
  std::ifstream in(channel_file, std::ios::binary);
  const std::string rows((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rows, "1\r" + name + "\r\r1.25\r2\r" + name + "\r\r2.5\r3\r" + name + "\r\r3.75\r");
  psql_says("DROP TABLE " + table + "; DROP FUNCTION twice_" + table);
}

// A long query that the user interrupts with Ctrl+Break is cancelled on the server: the flag
// is false, no message is shown, the server's message says why, and the channel goes on.
TEST_F(RemoteProgramTest, CtrlBreakCancelsALongPostgreSQLQuery) {
  REQUIRE_POSTGRES();
  write_settings();
  const std::string host = "host=" + postgres_folder() + " dbname=postgres";
  // The query waits in the command text; the menu line's first command sends it, so the
  // Ctrl+Break after the line's key meets the query's wait.
  const std::string app = application("menu STARTUP \"Start\"\n  title \"&Work\"\n" + remote("<HOSTNAME>" + host) +
                                      remote("<USERNAME>postgres") + remote("<START>POSTGRES") + remote("<LOGON>") +
                                      remote("SELECT pg_sleep(600)") + "  line \"&Wait\" key F5\n" + remote("<EXECUTE>") +
                                      flag_into(1) + "    Calculate #S1 := SYS(132)\n" + remote("SELECT 42") +
                                      remote("<EXECUTE>") + remote("<DEFINE>#2") + remote("<FETCH>") + remote("<QUIT>"));
  run_steps_on({[] {
                  pf::press_key(pf::VK_F5);
                  pf::press_ctrl_break();
                }},
               app);
  EXPECT_EQ(number(1), 2);
  EXPECT_NE(variable_text(1).find("cancel"), std::string::npos) << variable_text(1);
  EXPECT_EQ(number(2), 42);
  EXPECT_TRUE(shown().empty());
}

}  // namespace
}  // namespace z5::shell::test
