// The shop that the tests over real data files use: the description of its customers' file,
// the numbers of that file and its fields, and field texts put into and read from the file's
// current record.
#pragma once

#include <string>
#include <string_view>

#include "lang/calc/working_value.h"

namespace z5::testing::shop {

inline constexpr int kCustomers = 1;
inline constexpr int kName = 1;     // indexed, key length 10
inline constexpr int kCity = 2;
inline constexpr int kBalance = 3;  // a number with two decimals

inline constexpr std::string_view kCustomersFile =
    "file CUSTOMERS 1\n"
    "  field NAME character 20 index key 10\n"
    "  field CITY character 20\n"
    "  field BALANCE number 12 2\n";

// The customers' file, then `more` (further fields of it and further files), then a start-up
// menu with a title and no procedure.
inline std::string description(std::string_view more = {}) {
  return std::string(kCustomersFile) + std::string(more) + "menu STARTUP\n  title \"&Shop\"\n";
}

inline void put_text(int file, int field, const std::string& text) {
  calc::working_value().set_text(text);
  calc::field_value(-calc::kAsText, file, field);
}

inline std::string text_of(int file, int field) {
  calc::field_value(calc::kAsText, file, field);
  return calc::working_value().full_text();
}

}  // namespace z5::testing::shop
