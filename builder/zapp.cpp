// zapp: builds an application file from its text description.
//
//   zapp DESCRIPTION OUTPUT
//   zapp --empty-data-file OUTPUT     writes a new, empty data file instead
//
// Errors go to standard error as "description:line: message" and the command ends with 1;
// the output is only replaced when the whole application was built.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string_view>

#include "builder/app_description.h"
#include "builder/empty_data_file.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zapp DESCRIPTION OUTPUT | zapp --empty-data-file OUTPUT\n");
    return 2;
  }
  if (std::string_view(argv[1]) == "--empty-data-file") {
    const auto bytes = z5::testing::empty_data_file_bytes();
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::fprintf(stderr, "%s: cannot be written\n", argv[2]);
      return 1;
    }
    return 0;
  }
  try {
    z5::testing::build_application_file(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
