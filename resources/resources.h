// The program's compiled-in resources for the window system: dialog templates, menus,
// accelerator tables, bitmaps, icons and cursors, built from the readable files in this folder
// by the resource compiler (zrc) at build time. The string table and RCDATA are in texts.h,
// which this header brings along.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/ui/dialog_template.h"
#include "platform/ui/menu.h"
#include "platform/ui/resource_templates.h"
#include "resources/texts.h"

namespace z5::resources {

// Dialog template `id` (its texts and controls live as long as the program), or nullptr.
const platform::DialogTemplate* dialog(std::uint16_t id);
// Menus, accelerators and pictures by number or by name (without regard to case); nullptr or
// nullopt when there is none. Templates live as long as the program; platform/resource_load.h
// makes menus, tables, bitmaps, icons and cursors of them.
const platform::MenuTemplate* menu(std::uint16_t id);
const platform::MenuTemplate* menu(std::string_view name);
std::optional<std::span<const platform::Accelerator>> accelerators(std::uint16_t id);
std::optional<std::span<const platform::Accelerator>> accelerators(std::string_view name);
const platform::ImageTemplate* bitmap(std::uint16_t id);
const platform::ImageTemplate* bitmap(std::string_view name);
const platform::ImageTemplate* icon(std::uint16_t id);
const platform::ImageTemplate* icon(std::string_view name);
const platform::ImageTemplate* cursor(std::uint16_t id);
const platform::ImageTemplate* cursor(std::string_view name);

}  // namespace z5::resources
