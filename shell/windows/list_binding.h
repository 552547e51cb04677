// The list fields of user windows: the list control created in a user window shows the
// current list (the one its field names, made current while the field's control is created),
// and each of its lines is the field's calculation evaluated over the line's column fields.
#pragma once

namespace z5::windows {

// Makes the list control bind its lists in user windows through the open user windows.
void install_list_binding();

}  // namespace z5::windows
