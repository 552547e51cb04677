// Runs the real zelpa5 as a user would start it, headless, in a test's own folder: a copy of
// the program kept in the folder beside its settings file (empty at the first run), so that
// nothing outside the folder is read or written; ZELPA_HOME the folder; no display.
#pragma once

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace z5::testing {

struct ProgramRun {
  int exit_code = -1;   // -1: it had to be killed after two minutes
  std::string output;   // what it wrote to its standard output
  std::string errors;   // and to its standard error
};

// `program` is the built zelpa5; `environment` holds NAME=VALUE settings added to the test's
// own; the program runs in `folder` (the test's folder when empty).
ProgramRun run_program_headless(const std::string& program, const TempDir& dir, const std::vector<std::string>& arguments,
                                const std::vector<std::string>& environment = {}, const std::string& folder = {});

}  // namespace z5::testing
