#include "builder/add_window_format.h"

#include <algorithm>
#include <stdexcept>

#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/appfile/format_parts.h"
#include "core/appfile/layout.h"

namespace z5::testing {

std::uint16_t add_window_format(const WindowFormatDesc& w) {
  // The directory's add takes any name; its callers make sure the name is free.
  if (appfile::find_format_by_name(w.name).first_block != 0) return 0;
  appfile::DirectoryRequest add;
  add.name = w.name;
  add.description = w.description;
  add.kind = appfile::kKindWindow;
  appfile::format_directory(appfile::kDirAdd, add);
  if (add.first_block == 0) return 0;

  const std::vector<std::uint8_t> part0 = window_part0(w);
  const std::vector<std::uint8_t> part1 = window_part1(w);
  int saved = 0;
  {
    appfile::FormatUse use(add.first_block);
    const int slot = use.slot();
    // A new format has an empty part 0 and a part 1 of one byte.
    const std::size_t at0 = appfile::format_part_pointer(slot, 0, 0, static_cast<std::int32_t>(part0.size())).offset;
    std::copy(part0.begin(), part0.end(), appfile::format_image(slot).begin() + static_cast<std::ptrdiff_t>(at0));
    appfile::format_part_pointer(slot, 1, 1, static_cast<std::int32_t>(part1.size()) - 1);
    const std::size_t at1 = appfile::FormatHeader::read(appfile::format_image(slot)).part_start(1);
    std::copy(part1.begin(), part1.end(), appfile::format_image(slot).begin() + static_cast<std::ptrdiff_t>(at1));
    // Procedures keep their numbers: an absent one is added empty and taken out again.
    for (const auto& p : w.procedures) {
      const BuiltObject empty;
      const BuiltObject& o = p ? *p : empty;
      appfile::add_format_object(slot, o.name, o.word, o.data);
    }
    for (std::size_t n = 0; n < w.procedures.size(); ++n) {
      if (!w.procedures[n]) appfile::remove_format_object(slot, static_cast<int>(n));
    }
    saved = appfile::save_format(slot);
  }
  if (saved != 0) throw std::runtime_error("the window format " + w.name + " could not be saved (" + std::to_string(saved) + ")");
  return add.first_block;
}

}  // namespace z5::testing
