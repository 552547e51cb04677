// The shape of the tables of dialogs, menus, accelerators and pictures that zrc generates, and
// their lookup; the string and RCDATA tables are in texts_table.h.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/ui/dialog_template.h"
#include "platform/ui/menu.h"
#include "platform/ui/resource_templates.h"
#include "resources/texts_table.h"

namespace z5::resources {

struct DialogEntry {
  std::uint16_t id;
  platform::DialogTemplate dialog;
};

// Menus, accelerator tables and pictures are known by a number or by a name: `name` is empty
// for a numbered entry, else upper-case (and `id` 0). Numbered entries come first, by number.
struct MenuEntry {
  std::uint16_t id;
  std::string_view name;
  platform::MenuTemplate menu;
};

struct AcceleratorEntry {
  std::uint16_t id;
  std::string_view name;
  std::span<const platform::Accelerator> entries;
};

struct ImageEntry {
  std::uint16_t id;
  std::string_view name;
  platform::ImageTemplate image;
};

// The entry with that name (compared without regard to case, as Windows compares resource
// names), or nullptr.
template <typename Table>
constexpr auto find_named(const Table& table, std::string_view name) -> decltype(&*std::ranges::begin(table)) {
  const auto same = [&](std::string_view stored) {
    if (stored.size() != name.size() || stored.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      char c = name[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != stored[i]) return false;
    }
    return true;
  };
  for (const auto& e : table)
    if (same(e.name)) return &e;
  return nullptr;
}

// The numbered entry `id` of a table of numbered and named entries, or nullptr.
template <typename Table>
constexpr auto find_numbered(const Table& table, std::uint16_t id) -> decltype(&*std::ranges::begin(table)) {
  for (const auto& e : table)
    if (e.name.empty() && e.id == id) return &e;
  return nullptr;
}

}  // namespace z5::resources
