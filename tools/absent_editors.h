// The design editors of menus, file formats, windows and reports and the format browser are
// not part of this edition. Their window numbers still receive requests (a format's "modify"
// action, a menu line, an installed menu), so each has a handler: asked to open, it says the
// editor is not here; every other event it answers with nothing.
#pragma once

#include "shell/app/dispatcher.h"

namespace z5::tools {

void install_absent_editors(shell::DispatcherHooks& hooks);

}  // namespace z5::tools
