// The user windows as an import into a window sees them: the fields that take the imported
// values, in their order.
#pragma once

#include "lang/proc/import_commands.h"

namespace z5::shell {

class UserWindowImportFields final : public proc::ImportWindowFields {
 public:
  std::vector<proc::ImportTarget> import_targets(int window) override;
  int walk_fields(int window, int reason) override;
};

}  // namespace z5::shell
