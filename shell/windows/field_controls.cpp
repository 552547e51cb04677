/*
 * Turns field values and entry-mode outcomes into style bits, window words and messages for a
 * field's control. Entry text and the grayed look are read back from the control and compared
 * first; check marks, list lines and pictures are sent on every call.
 */
#include "shell/windows/field_controls.h"

#include "platform/ui/controls.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "shell/controls/button.h"
#include "shell/controls/edit_control.h"
#include "shell/controls/list_control.h"
#include "shell/controls/picture_control.h"

namespace z5::windows {

namespace p = platform;

namespace {

constexpr std::uint32_t kJustificationBits = 3;
constexpr int kEntryKind = 0;
constexpr int kUserButtonKind = 4;

}  // namespace

bool show_entry_text(p::WindowHandle control, std::string_view text, int justification) {
  const std::uint32_t style = p::get_style(control);
  const auto wanted = static_cast<std::uint32_t>(justification) & kJustificationBits;
  const bool rejustified = (style & kJustificationBits) != wanted;
  if (rejustified) {
    p::set_style(control, (style & ~kJustificationBits) | wanted);
    p::invalidate_rect(control, nullptr, true);
  }
  // After a change of justification the text is set again even when it is equal, so the result is
  // true then too.
  if (!rejustified && p::get_window_text(control) == text) return false;
  p::set_window_text(control, text);
  return true;
}

void show_choice(p::WindowHandle control, bool checked) {
  p::send_message(control, p::BM_SETCHECK, checked ? 1 : 0, 0);
}

void show_list_line(p::WindowHandle control, int line, bool redraw) {
  p::send_message(control, p::WM_SETREDRAW, 0, 0);
  p::send_message(control, controls::kListSetCurrent, 0, static_cast<p::LParam>(line));
  p::send_message(control, p::WM_SETREDRAW, 1, 0);
  // With `redraw` false nothing here asks for a repaint; that is left to the caller.
  if (redraw) {
    p::invalidate_rect(control, nullptr, true);
    p::update_window(control);
  }
}

void show_picture(p::WindowHandle control, std::span<const std::uint8_t> picture) {
  controls::set_picture_control_bytes(control, picture);
}

void grey_field_control(p::WindowHandle control, bool grey) {
  const std::uint16_t flag = grey ? 1 : 0;
  if (p::get_window_word(control, controls::kButtonGrayedWord) != flag) {
    p::set_window_word(control, controls::kButtonGrayedWord, flag);
    p::invalidate_rect(control, nullptr, false);
  }
  // Shown without activation: a control keeps its place in the tab order.
  if (!p::is_window_visible(control)) p::show_window(control, p::SW_SHOWNA);
}

void show_field_control(p::WindowHandle control, int kind, bool show) {
  if (kind == kUserButtonKind) {
    const std::uint32_t style = p::get_style(control);
    p::set_style(control, show ? style | p::WS_VISIBLE : style & ~p::WS_VISIBLE);
    return;
  }
  p::show_window(control, show ? p::SW_SHOWNA : p::SW_HIDE);
}

void apply_field_mode(p::WindowHandle control, int kind, const FieldModeOutcome& o) {
  // In grey style `shown` is not consulted: the control stays visible and its look changes. Kinds
  // that are not buttons come from field_mode_outcome without grey_style and pass both branches,
  // so their visibility is left alone.
  if (o.grey_style) grey_field_control(control, o.grey);
  else if (is_button_kind(kind)) show_field_control(control, kind, o.shown);
  // An entry field is not disabled as a window; `disabled` reaches it as 0 in the editable
  // message.
  if (kind == kEntryKind) p::send_message(control, controls::kEditSetEditable, o.disabled ? 0 : 1, 0);
  else p::enable_window(control, !o.disabled);
}

}  // namespace z5::windows
