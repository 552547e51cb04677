// Reading back what the PDF printer wrote, through poppler's command-line tools.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace z5::testing {

// Runs a command line of the test's own making; its standard output.
inline std::string run_command(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
  ::pclose(p);
  return out;
}

// The page count pdfinfo reads from a PDF (0 when it cannot read it).
inline int pdf_pages(const std::string& pdf) {
  const std::string info = run_command("pdfinfo '" + pdf + "'");
  const std::size_t at = info.find("Pages:");
  return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + 6);
}

}  // namespace z5::testing
