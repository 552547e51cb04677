/*
 * Lists the fields of a user window that an import can fill, in the order of its format, and
 * passes that list to walk_import_fields. The list is built afresh on each call; a window without
 * data or a format gives an empty one.
 */
#include "shell/app/import_window_fields.h"

#include "shell/app/data_entry.h"
#include "shell/windows/user_window.h"
#include "shell/windows/window_format.h"
#include "shell/windows/window_values.h"

namespace z5::shell {

std::vector<proc::ImportTarget> UserWindowImportFields::import_targets(int window) {
  std::vector<proc::ImportTarget> targets;
  const windows::WindowData* d = window > 0 ? windows::user_window_data(window) : nullptr;
  if (d == nullptr || !d->format) return targets;
  const auto& objects = d->format->objects;
  const int count = std::min<int>(d->format->field_count(), static_cast<int>(objects.size()));
  for (int n = 1; n <= count; ++n) {
    const windows::WindowObject& o = objects[static_cast<std::size_t>(n - 1)];
    if (o.field == 0 || (o.flags & windows::kObjectHidden) != 0) continue;
    switch (o.kind) {
      case windows::kEntryField:
        if ((o.flags & windows::kEntryCalculated) != 0) continue;
        break;
      case windows::kRadioButton:
        // The buttons of one group take one value.
        if (!targets.empty() && targets.back().file == o.file && targets.back().field == o.field) continue;
        break;
      case windows::kCheckBox:
      case windows::kPictureField:
        break;
      default:
        continue;
    }
    // The last value is the object's one-based place in the format, counting skipped objects: if
    // object 1 is hidden, the first target carries 2. The upper-case flag is read only for entry
    // fields.
    targets.push_back({o.file, o.field, o.kind == windows::kEntryField && (o.flags & windows::kEntryUpperCase) != 0, n});
  }
  return targets;
}

int UserWindowImportFields::walk_fields(int window, int reason) {
  return walk_import_fields(window, reason, import_targets(window));
}

}  // namespace z5::shell
