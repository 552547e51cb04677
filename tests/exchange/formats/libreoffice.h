// LibreOffice Calc as the peer that opens and writes the files users exchange with spreadsheets:
// run headless with a profile of the test's own, its sheet converted to UTF-8 CSV and read back
// as cells. The peer comes with the project's set-up script; tests skip when it is missing.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace z5::exchange::test {

using Cells = std::vector<std::vector<std::string>>;

inline bool has_libreoffice() { return std::system("command -v soffice >/dev/null 2>&1") == 0; }

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

// RFC 4180 CSV as LibreOffice writes it.
inline Cells parse_csv(const std::string& text) {
  Cells rows;
  std::vector<std::string> row;
  std::string cell;
  bool quoted = false;
  bool any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') cell.push_back('"'), ++i;
      else if (c == '"') quoted = false;
      else cell.push_back(c);
    } else if (c == '"') {
      quoted = true;
      any = true;
    } else if (c == ',') {
      row.push_back(cell), cell.clear();
      any = true;
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      row.push_back(cell), cell.clear();
      rows.push_back(row), row.clear();
      any = false;
    } else {
      cell.push_back(c);
      any = true;
    }
  }
  if (any) row.push_back(cell), rows.push_back(row);
  return rows;
}

inline constexpr const char* kUtf8CsvFilter = "csv:Text - txt - csv (StarCalc):44,34,76,1";

// `path` converted by LibreOffice with the export filter `to`, read through the import filter
// `from` when one is given; the converted file's path (its name that of `path` with `extension`),
// in `work_dir`, or nothing when it failed.
inline std::optional<std::string> libreoffice_convert(const std::string& path, const std::string& work_dir,
                                                      const std::string& to, const std::string& from = "",
                                                      const std::string& extension = ".csv") {
  const std::string out = work_dir + "/out";
  std::string command = "soffice -env:UserInstallation=file://" + work_dir + "/profile --headless";
  if (!from.empty()) command += " --infilter=" + shell_quote(from);
  command += " --convert-to " + shell_quote(to) + " --outdir " + shell_quote(out) + " " + shell_quote(path) +
             " >/dev/null 2>&1";
  const std::string converted = out + "/" + std::filesystem::path(path).filename().replace_extension(extension).string();
  std::filesystem::remove(converted);  // never an older run's result
  if (std::system(command.c_str()) != 0 || !std::filesystem::exists(converted)) return std::nullopt;
  return converted;
}

// The cells LibreOffice finds in `path` (through the CSV import filter with `csv_options`, its
// separator, quote and character set, when given).
inline std::optional<Cells> libreoffice_cells(const std::string& path, const std::string& work_dir,
                                              const std::string& csv_options = "") {
  const auto converted = libreoffice_convert(path, work_dir, kUtf8CsvFilter,
                                             csv_options.empty() ? "" : "Text - txt - csv (StarCalc):" + csv_options);
  if (!converted) return std::nullopt;
  std::ifstream in(*converted, std::ios::binary);
  return parse_csv(std::string(std::istreambuf_iterator<char>(in), {}));
}

}  // namespace z5::exchange::test
