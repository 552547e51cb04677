// zapp: builds an application file from its text description.
//
//   zapp DESCRIPTION OUTPUT
//
// Errors go to standard error as "description:line: message" and the command ends with 1;
// the output is only replaced when the whole application was built.
#include <cstdio>
#include <exception>

#include "builder/app_description.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zapp DESCRIPTION OUTPUT\n");
    return 2;
  }
  try {
    z5::testing::build_application_file(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
