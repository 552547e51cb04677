// The list fields of user windows: the list control created in a user window shows the
// current list (the one its field names, made current while the field's control is created),
// and each of its lines is the field's calculation evaluated over the line's column fields.
#pragma once

#include "shell/controls/list_control.h"

namespace z5::windows {

// How the list control binds its lists in user windows: through the open user windows (the
// program's wiring installs it as the controls' list binding).
controls::ListBinding& user_window_lists();

}  // namespace z5::windows
