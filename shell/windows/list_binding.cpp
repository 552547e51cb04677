/*
 * Answers the list control's questions about lists in user windows, finding the window's data anew
 * from the parent handle when a line is asked for. The text is computed on each request and
 * nothing is kept here.
 */
#include "shell/windows/list_binding.h"

#include <string>

#include "core/support/upcalls.h"
#include "lang/calc/bracket_text.h"
#include "lang/calc/working_value.h"
#include "shell/controls/list_control.h"
#include "shell/windows/user_window.h"

namespace z5::windows {

namespace {

constexpr int kAsTextResult = 1;  // the whole calculation's result stays in the WorkingValue as text

class UserWindowLists final : public controls::ListBinding {
 public:
  bool is_user_window(platform::WindowHandle parent) override { return user_window_slot(parent) != 0; }
  bool has_window_slot(platform::WindowHandle parent) override { return user_window_slot(parent) != 0; }
  std::string line_text(platform::WindowHandle parent, std::uint16_t control_id) override {
    const WindowData* d = user_window_data(user_window_slot(parent));
    // Control ids are the field numbers create_field_controls hands out, from 1 to field_count.
    // Another id, or a parent that is not a user window, gives an empty line.
    if (d == nullptr || d->format == nullptr || control_id < 1 || control_id > d->field_count) return {};
    const WindowObject& o = d->format->object(control_id);
    if (o.kind != kListField || o.value.empty()) return {};
    const std::string calculation(o.value.begin(), o.value.end());
    calc::expand_bracket_text(calculation, kAsTextResult, 0, true);
    // Read at once, since the next evaluation reuses the same working value.
    return calc::working_value().full_text();
  }
  bool interrupted() override { return support::interruption_requested(); }
  // The lists of user windows search their own lines.
  bool take_type_ahead(platform::WindowHandle, std::uint16_t, const std::string&) override { return false; }
};

}  // namespace

controls::ListBinding& user_window_lists() {
  static UserWindowLists lists;
  return lists;
}

}  // namespace z5::windows
