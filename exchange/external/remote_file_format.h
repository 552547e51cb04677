// The file format "<BUILDFILE>" makes from a host's column list: each fetched row describes
// one field (name, type name, length, decimals, an ignored column, index, description), and
// the fields become a new file format of the open application.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace z5::exchange {

struct BuiltField {
  std::string name;
  std::string description;
  std::uint8_t type = 0;
  std::uint8_t decimals = 0;
  std::uint16_t length = 0;
  bool indexed = false;
  std::uint8_t key_length = 0;
};

class FileFormatFromColumns {
 public:
  // Column `column` (1-7) of row `row` (1 ...), as text. Rows beyond 255 are ignored.
  void take_value(int row, int column, std::string_view text);
  // The fields with their names made unique and at most 12 indexed fields besides sequences.
  std::vector<BuiltField> finished() const;
  void clear() { fields_.clear(); }

 private:
  std::vector<BuiltField> fields_;
};

// The file format's stored image: the header, the field table and the names with their
// descriptions.
std::vector<std::uint8_t> file_format_image(const std::vector<BuiltField>& fields);

// Adds the fields as a new file format called `name`, under the application semaphore. 0, or
// the negated message: 8727 a format of that name exists, 1053 sixty file formats exist, 1005
// the application file is full, 1028 the wait for the semaphore was interrupted.
int store_built_file_format(const std::string& name, const std::vector<BuiltField>& fields);

}  // namespace z5::exchange
