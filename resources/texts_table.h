// The shape of the string and RCDATA tables that zrc generates, and the lookup by number
// that every table shares. Each table is sorted by number with no number twice (checked when
// the table is compiled), so a lookup is one binary search.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

namespace z5::resources {

struct StringEntry {
  std::uint16_t id;
  std::string_view text;  // Windows-1252 bytes, at most 255
};

struct DataEntry {
  std::uint16_t id;
  std::span<const std::uint8_t> bytes;
};

// True when the entries' numbers rise strictly: the precondition of `find_entry`.
template <typename Table>
constexpr bool strictly_ascending(const Table& table) {
  return std::ranges::adjacent_find(table, [](const auto& a, const auto& b) {
           return a.id >= b.id;
         }) == std::ranges::end(table);
}

// The entry numbered `id`, or nullptr.
template <typename Table>
constexpr auto find_entry(const Table& table, std::uint16_t id) -> decltype(&*std::ranges::begin(table)) {
  const auto it = std::ranges::lower_bound(table, id, {}, [](const auto& e) { return e.id; });
  return it != std::ranges::end(table) && it->id == id ? &*it : nullptr;
}

}  // namespace z5::resources
