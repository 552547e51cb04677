// The files users move to and from spreadsheets: what this program exports (commas, tabs, one
// field per line; Windows-1252 names and, with translation on, OEM ones) opened by
// LibreOffice Calc headless (converted to UTF-8 CSV) and by SheetJS, cell for cell; and the
// files those two write imported with every record and value.
//
// The peers come with the project's set-up script (scripts/install-deps); where one is
// missing its tests are skipped and say which.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <tuple>

#include "platform/os/codepage.h"
#include "platform/ui/msgbox.h"
#include "tests/exchange/formats/exchange_fixture.h"
#include "tests/exchange/formats/libreoffice.h"

namespace z5::exchange::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;
const std::string kPeers = ZELPA_EXCHANGE_PEERS;

bool has_node_package(const std::string& name) {
  return std::system("command -v node >/dev/null 2>&1") == 0 &&
         std::filesystem::exists(kPeers + "/node_modules/" + name + "/package.json");
}
bool has_sheetjs() { return has_node_package("xlsx"); }
bool has_dbffile() { return has_node_package("dbffile"); }

// Runs a command, its standard output as the result; nothing when it fails.
std::optional<std::string> run_command(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (pclose(p) != 0) return std::nullopt;
  return out;
}

// Cells separated by 0x1F, rows ended by 0x1E, as the SheetJS helper prints them.
Rows parse_marked(const std::string& text) {
  Rows rows;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\x1e', start)) != std::string::npos; start = end + 1) {
    std::vector<std::string> row;
    const std::string line = text.substr(start, end - start);
    std::size_t s = 0;
    for (std::size_t e; (e = line.find('\x1f', s)) != std::string::npos; s = e + 1) row.push_back(line.substr(s, e - s));
    row.push_back(line.substr(s));
    rows.push_back(row);
  }
  return rows;
}

// Trailing empty cells and rows are what a spreadsheet does not keep.
Rows trimmed(Rows rows) {
  for (auto& r : rows)
    while (!r.empty() && r.back().empty()) r.pop_back();
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

// Two cells agree when they are the same text, or the same number however written.
bool same_cell(const std::string& a, const std::string& b) {
  if (a == b) return true;
  char* ea = nullptr;
  char* eb = nullptr;
  const double x = std::strtod(a.c_str(), &ea);
  const double y = std::strtod(b.c_str(), &eb);
  return !a.empty() && !b.empty() && *ea == 0 && *eb == 0 && std::fabs(x - y) < 1e-9;
}

// The rows as CSV with every cell quoted (inner quotes doubled), a LF after each row.
std::string quoted_csv(const Rows& rows) {
  std::string out;
  for (const auto& r : rows) {
    for (std::size_t c = 0; c < r.size(); ++c) {
      std::string q = "\"";
      for (char ch : r[c]) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
      out += (c ? "," : "") + q + "\"";
    }
    out += "\n";
  }
  return out;
}

void expect_same_cells(const Rows& got, const Rows& expected) {
  const Rows g = trimmed(got), e = trimmed(expected);
  ASSERT_EQ(g.size(), e.size()) << "rows";
  for (std::size_t r = 0; r < e.size(); ++r) {
    ASSERT_EQ(g[r].size(), e[r].size()) << "cells of row " << r;
    for (std::size_t c = 0; c < e[r].size(); ++c)
      EXPECT_TRUE(same_cell(g[r][c], e[r][c])) << "row " << r << " cell " << c << ": " << g[r][c] << " vs " << e[r][c];
  }
}

class PeersTest : public ExchangeTest {
 protected:
  // Texts with the code pages' own characters, a quote, a comma, a tab, a line break.
  void insert_records() {
    insert(kSource, {"M\xFCller", "1234.56", "", "", "", "\xC6r\xF8 \xE9t\xE9"});
    insert(kSource, {"say \"hi\", friend", "-0.5", "", "", "", "tab\there"});
    insert(kSource, {"two\nlines", "0", "", "", "", ""});
    insert(kSource, {"", "42", "", "", "", "last"});
  }
  // The cells as the records hold them, in UTF-8: NAME, AMOUNT, LOCAL.
  Rows expected_cells() {
    Rows out;
    for (const auto& r : records(kSource)) {
      out.push_back({platform::ansi_to_utf8(r[0]), r[1], platform::ansi_to_utf8(r[5])});
    }
    return out;
  }
  // Exports NAME, AMOUNT and LOCAL (fields 1, 2, 6) of every record.
  std::string export_three(int format, const std::string& name) {
    const std::string path = file_(name);
    EXPECT_TRUE(support::open_file_slot(support::kOutputSlot, path, support::SlotOpen::kCreate,
                                        support::DosAccess::kReadWrite));
    EXPECT_TRUE(begin_export(format, kEndpointFile, 3, nullptr));
    for (int r = df::fproc(df::kRecordFirst, kSource, 1); r == 0; r = df::fproc(df::kRecordNext, kSource, 1)) {
      int n = 0;
      for (int f : {1, 2, 6}) {
        calc::field_value(calc::kAsText, kSource, f);
        EXPECT_TRUE(export_field_value(kEndpointFile, ++n, kind_of(kSource, f)));
      }
      EXPECT_TRUE(end_export_record(kEndpointFile));
    }
    EXPECT_TRUE(end_export(kEndpointFile));
    close_export(kEndpointFile);
    support::close_file_slot(support::kOutputSlot);
    return path;
  }

  // LibreOffice's CSV filter: `options` are the import filter's (separator, quote, character
  // set); the result the sheet as UTF-8 CSV.
  std::optional<Rows> libreoffice_cells(const std::string& path, const std::string& options) {
    return test::libreoffice_cells(path, file_("lo"), options);
  }

  std::optional<Rows> sheetjs_cells(const std::string& path, int codepage) {
    auto out = run_command("node " + shell_quote(kPeers + "/sheetjs.js") + " read " + shell_quote(path) + " " +
                           std::to_string(codepage));
    if (!out) return std::nullopt;
    return parse_marked(*out);
  }

  // The import of `path` into the second file: NAME, AMOUNT and LOCAL as UTF-8 cells.
  Rows imported_cells(int format, const std::string& path) {
    while (df::fproc(df::kRecordFirst, kTarget, 1) == 0) EXPECT_EQ(df::fproc(df::kRecordDelete, kTarget, 1), 0);
    EXPECT_GT(import_records(format, path, kTarget, 3, nullptr, {1, 2, 6}), 0);
    Rows out;
    for (const auto& r : records(kTarget)) out.push_back({platform::ansi_to_utf8(r[0]), r[1], platform::ansi_to_utf8(r[5])});
    return out;
  }
};

// Our CSV has NAME, AMOUNT and LOCAL in columns 1-3: a record per row.
TEST_F(PeersTest, LibreOfficeOpensWhatIsExported) {
  if (!has_libreoffice()) GTEST_SKIP() << "LibreOffice (soffice) is not installed: run scripts/install-deps";
  insert_records();
  const Rows expected = expected_cells();
  struct Case {
    const char* what;
    int format;
    bool oem;
    const char* options;  // separator, quote, character set (1 Windows-1252, 4 code page 850)
  } const cases[] = {
      {"commas in Windows-1252", kFormatCommas, false, "44,34,1,1"},
      {"tabs in Windows-1252", kFormatTabs, false, "9,34,1,1"},
      {"commas in OEM", kFormatCommas, true, "44,34,4,1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_io_translation(c.oem);
    const std::string path = export_three(c.format, std::string("EXPORT") + (c.oem ? "O" : "A") + std::to_string(c.format) + ".TXT");
    const auto cells = libreoffice_cells(path, c.options);
    ASSERT_TRUE(cells.has_value()) << "LibreOffice did not convert " << path;
    expect_same_cells(*cells, expected);
  }
  // One field per line: every value a row of its own, in record order.
  set_io_translation(false);
  const std::string lines = export_three(kFormatOnePerLine, "LINES.TXT");
  Rows one_per_line;
  for (const auto& r : expected)
    for (const auto& v : r) one_per_line.push_back({v});
  const auto cells = libreoffice_cells(lines, "9,34,1,1");
  ASSERT_TRUE(cells.has_value());
  // LibreOffice keeps the empty rows of empty values; a trailing one goes with the sheet's end.
  expect_same_cells(*cells, one_per_line);
}

TEST_F(PeersTest, SheetJsReadsWhatIsExported) {
  if (!has_sheetjs()) GTEST_SKIP() << "SheetJS is not installed: run scripts/install-deps (needs node and npm)";
  insert_records();
  const Rows expected = expected_cells();
  struct Case {
    const char* what;
    int format;
    bool oem;
    int codepage;
  } const cases[] = {
      {"commas in Windows-1252", kFormatCommas, false, 1252},
      {"tabs in Windows-1252", kFormatTabs, false, 1252},
      {"commas in OEM", kFormatCommas, true, 850},
      {"tabs in OEM", kFormatTabs, true, 850},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_io_translation(c.oem);
    const std::string path = export_three(c.format, std::string("SJ") + (c.oem ? "O" : "A") + std::to_string(c.format) + ".TXT");
    const auto cells = sheetjs_cells(path, c.codepage);
    ASSERT_TRUE(cells.has_value());
    expect_same_cells(*cells, expected);
  }
  set_io_translation(false);
  const std::string lines = export_three(kFormatOnePerLine, "SJLINES.TXT");
  Rows one_per_line;
  for (const auto& r : expected)
    for (const auto& v : r) one_per_line.push_back({v});
  const auto cells = sheetjs_cells(lines, 1252);
  ASSERT_TRUE(cells.has_value());
  expect_same_cells(*cells, one_per_line);
}

// What the peers write: LibreOffice converts a UTF-8 sheet to Windows-1252 CSV and TSV, SheetJS
// writes the same cells as CSV and TSV; every record and value imports.
TEST_F(PeersTest, FilesThePeersWriteImportWithEveryRecord) {
  const bool lo = has_libreoffice(), sj = has_sheetjs();
  if (!lo && !sj) GTEST_SKIP() << "neither LibreOffice nor SheetJS is installed: run scripts/install-deps";
  const Rows cells = {{"M\xC3\xBCller", "1234.56", "\xC3\x86r\xC3\xB8"},
                      {"say \"hi\", friend", "-0.5", "tab and, comma"},
                      {"two\nlines", "0", ""},
                      {"", "42", "last"},
                      {"\xE2\x82\xAC price", "7", "x"}};
  if (lo) {
    const std::string source = file_("SHEET.CSV");
    write_text(source, quoted_csv(cells));
    for (const auto& [sep, format] : {std::pair{44, kFormatCommas}, std::pair{9, kFormatTabs}}) {
      SCOPED_TRACE("LibreOffice " + std::to_string(sep));
      const auto written = libreoffice_convert(source, file_("lo"),
                                               "csv:Text - txt - csv (StarCalc):" + std::to_string(sep) + ",34,1,1",
                                               "Text - txt - csv (StarCalc):44,34,76,1");
      ASSERT_TRUE(written) << "LibreOffice did not write " << source;
      expect_same_cells(imported_cells(format, *written), cells);
    }
  }
  if (sj) {
    std::string marked;
    for (const auto& r : cells) {
      for (std::size_t c = 0; c < r.size(); ++c) marked += (c ? "\x1f" : "") + r[c];
      marked += "\x1e";
    }
    const std::string rows = file_("rows.txt");
    write_text(rows, marked);
    for (const auto& [sep, format] : {std::pair{"comma", kFormatCommas}, std::pair{"tab", kFormatTabs}}) {
      SCOPED_TRACE(std::string("SheetJS ") + sep);
      const std::string path = file_(std::string("SJ-") + sep + ".TXT");
      ASSERT_TRUE(run_command("node " + shell_quote(kPeers + "/sheetjs.js") + " write " + sep + " " + shell_quote(path) +
                              " 1252 < " + shell_quote(rows)));
      expect_same_cells(imported_cells(format, path), cells);
    }
  }
}

// SheetJS opens the DIF, SYLK and worksheet files the program writes with the same cells.
// SheetJS takes a SYLK record to end at its line end, so the record whose text holds a line
// break is left out of the sheets.
TEST_F(PeersTest, SheetJsOpensTheSpreadsheetFilesThatAreExported) {
  if (!has_sheetjs()) GTEST_SKIP() << "SheetJS is not installed: run scripts/install-deps (needs node and npm)";
  insert_records();
  for (int r = df::fproc(df::kRecordFirst, kSource, 1); r == 0; r = df::fproc(df::kRecordNext, kSource, 1)) {
    if (z5::testing::shop::text_of(kSource, 1) == "two\nlines") {
      ASSERT_EQ(df::fproc(df::kRecordDelete, kSource, 1), 0);
    }
  }
  const Rows expected = expected_cells();
  ASSERT_EQ(expected.size(), 3u);
  for (const auto& [what, format, name] : {std::tuple{"DIF", kFormatDif, "SHEET.DIF"}, std::tuple{"SYLK", kFormatSylk, "SHEET.SLK"},
                                           std::tuple{"worksheet", kFormatLotus, "SHEET.WKS"}}) {
    SCOPED_TRACE(what);
    const std::string path = export_three(format, name);
    const auto out = run_command("node " + shell_quote(kPeers + "/sheetjs.js") + " readbook " + shell_quote(path) + " 1252");
    ASSERT_TRUE(out.has_value());
    expect_same_cells(parse_marked(*out), expected);
  }
}

// A dBASE table with its memo file as dbffile, SheetJS and LibreOffice read it: the names of
// the columns, texts in Windows-1252, numbers, logicals, dates and the memo's long text.
TEST_F(PeersTest, DbaseTablesWithMemosOpenInThePeers) {
  const bool db = has_dbffile(), sj = has_sheetjs(), lo = has_libreoffice();
  if (!db && !sj && !lo) GTEST_SKIP() << "neither dbffile, SheetJS nor LibreOffice is installed: run scripts/install-deps";
  const std::string memo = std::string(300, 'n') + "\r\nend";
  insert(kSource, {"M\xFCller", "1234.56", "YES", "12.24.1990", "", "\xC4rger", "", "", memo});
  insert(kSource, {"say \"hi\", friend", "-0.5", "NO", "", "", "", "", "", "short"});
  insert(kSource, {"", "42", "", "", "", "last", "", "", ""});
  const std::string path = file_("PEERS.DBF");
  ASSERT_TRUE(export_records(kFormatDbase, path, kSource, 9)) << z5::testing::last_message_shown();
  // NAME, AMOUNT, DONE, BORN, LOCAL and NOTES of each record, as the peers show them.
  const Rows expected = {{"M\xC3\xBCller", "1234.56", "T", "19901224", "\xC3\x84rger", memo},
                         {"say \"hi\", friend", "-0.5", "F", "", "", "short"},
                         {"", "42", "", "", "last", ""}};
  const auto pick = [](const Rows& rows, const std::vector<std::size_t>& columns) {
    Rows out;
    for (const auto& r : rows) {
      std::vector<std::string> row;
      for (std::size_t c : columns) row.push_back(c < r.size() ? r[c] : "");
      out.push_back(row);
    }
    return out;
  };
  if (db) {
    SCOPED_TRACE("dbffile");
    const auto out = run_command("node " + shell_quote(kPeers + "/dbffile.js") + " read " + shell_quote(path));
    ASSERT_TRUE(out.has_value()) << "dbffile could not read the table";
    Rows rows = parse_marked(*out);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], (std::vector<std::string>{"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9"}));
    rows.erase(rows.begin());
    expect_same_cells(pick(rows, {0, 1, 2, 3, 5, 8}), expected);
  }
  if (sj) {
    SCOPED_TRACE("SheetJS");
    const auto out = run_command("node " + shell_quote(kPeers + "/sheetjs.js") + " readbook " + shell_quote(path) + " 1252");
    ASSERT_TRUE(out.has_value());
    Rows rows = parse_marked(*out);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0][0], "F1");
    rows.erase(rows.begin());
    // SheetJS reads the table's own columns; it does not open memo files.
    expect_same_cells(pick(rows, {0, 1, 5}), pick(expected, {0, 1, 4}));
  }
  if (lo) {
    SCOPED_TRACE("LibreOffice");
    const auto converted = libreoffice_convert(path, file_("lo"), kUtf8CsvFilter, "dBase:ANSI");
    ASSERT_TRUE(converted.has_value()) << "LibreOffice did not convert " << path;
    std::ifstream in(*converted, std::ios::binary);
    Rows rows = parse_csv(std::string(std::istreambuf_iterator<char>(in), {}));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0][0], "F1,C,20") << "the column's name, type and length";
    rows.erase(rows.begin());
    // LibreOffice reads the memo file too; it shows dates in its own way.
    Rows lo_expected = pick(expected, {0, 1, 4, 5});
    lo_expected[0][3] = std::string(300, 'n') + "\nend";  // its line ends are LF
    expect_same_cells(pick(rows, {0, 1, 5, 8}), lo_expected);
  }
}

// Tables the peers write import with every record and value: a dBASE table LibreOffice
// writes, DIF, SYLK and 1-2-3 release 2 worksheets SheetJS writes. SheetJS writes dBASE tables in the later
// FoxPro layout (version byte 30h), which this reader does not take: it says so.
TEST_F(PeersTest, TablesThePeersWriteImportWithEveryRecord) {
  const bool sj = has_sheetjs(), lo = has_libreoffice();
  if (!sj && !lo) GTEST_SKIP() << "neither SheetJS nor LibreOffice is installed: run scripts/install-deps";
  const Rows cells = {{"M\xC3\xBCller", "1234.56", "\xC3\x86r\xC3\xB8"},
                      {"say \"hi\", friend", "-0.5", "tab and, comma"},
                      {"", "42", "last"},
                      {"\xE2\x82\xAC price", "7", "x"}};
  if (sj) {
    const auto marked_file = [&](const Rows& rows, const std::string& name) {
      std::string marked;
      for (const auto& r : rows) {
        for (std::size_t c = 0; c < r.size(); ++c) marked += (c ? "\x1f" : "") + r[c];
        marked += "\x1e";
      }
      const std::string path = file_(name);
      write_text(path, marked);
      return path;
    };
    const std::string rows = marked_file(cells, "rows.txt");
    for (const auto& [type, format] :
         {std::pair{"dif", kFormatDif}, std::pair{"sylk", kFormatSylk}, std::pair{"wk1", kFormatLotus}}) {
      SCOPED_TRACE(std::string("SheetJS ") + type);
      const std::string path = file_(std::string("SJ.") + type);
      ASSERT_TRUE(run_command("node " + shell_quote(kPeers + "/sheetjs.js") + " writebook " + type + " " + shell_quote(path) +
                              " 1252 < " + shell_quote(rows)));
      // SheetJS leaves the quotes inside a text out of the SYLK it writes, and writes worksheets
      // in ASCII, a "_" for each other character.
      Rows expected = cells;
      for (auto& r : expected) {
        for (auto& v : r) {
          if (format == kFormatSylk) std::erase(v, '"');
          if (format != kFormatLotus) continue;
          std::string ascii;
          for (unsigned char ch : v) {
            if (ch < 0x80) ascii += static_cast<char>(ch);
            else if (ch >= 0xC0) ascii += '_';
          }
          v = ascii;
        }
      }
      expect_same_cells(imported_cells(format, path), expected);
    }
    SCOPED_TRACE("SheetJS dbf");
    Rows table = {{"NAME", "AMOUNT", "LOCAL"}};
    table.insert(table.end(), cells.begin(), cells.end());
    const std::string path = file_("SJ.DBF");
    ASSERT_TRUE(run_command("node " + shell_quote(kPeers + "/sheetjs.js") + " writebook dbf " + shell_quote(path) + " 1252 < " +
                            shell_quote(marked_file(table, "table.txt"))));
    platform::clear_message_box_log();
    EXPECT_EQ(import_records(kFormatDbase, path, kTarget, 3, nullptr, {1, 2, 6}), -1);
    EXPECT_NE(z5::testing::last_message_shown().find("Not a valid dBASEIII file"), std::string::npos)
        << z5::testing::last_message_shown();
  }
  if (lo) {
    SCOPED_TRACE("LibreOffice dbf");
    const std::string source = file_("TABLE.CSV");
    write_text(source, "NAME,AMOUNT,LOCAL\n" + quoted_csv(cells));
    const auto written =
        libreoffice_convert(source, file_("lo"), "dbf:dBase:ANSI", "Text - txt - csv (StarCalc):44,34,76,1", ".dbf");
    ASSERT_TRUE(written) << "LibreOffice did not write a table from " << source;
    expect_same_cells(imported_cells(kFormatDbase, *written), cells);
  }
}

}  // namespace
}  // namespace z5::exchange::test
