// Values and entry-mode states put into the controls of a user window's fields.
//
// A whole window is redrawn after every command of a procedure, so each call changes a
// control only where its value or state differs from what it shows: an entry field whose text
// and justification are the same is left alone (no flicker, no lost selection).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/ui/message.h"
#include "shell/windows/field_modes.h"

namespace z5::windows {

// An entry field's text with the edit style's justification (0 left, 1 centred, 2 right).
// True when the control's text was set.
bool show_entry_text(platform::WindowHandle control, std::string_view text, int justification);
// A check box or radio button checked or not.
void show_choice(platform::WindowHandle control, bool checked);
// A list field's current line (-1: none), set with redrawing off; `redraw` invalidates and
// updates the control afterwards.
void show_list_line(platform::WindowHandle control, int line, bool redraw);
// A picture field's picture (the bytes after the picture's count word).
void show_picture(platform::WindowHandle control, std::span<const std::uint8_t> picture);

// A button made unavailable by its grayed look (still shown), or by hiding it. A user button
// is drawn by its window, so hiding it only changes its visible style bit.
void grey_field_control(platform::WindowHandle control, bool grey);
void show_field_control(platform::WindowHandle control, int kind, bool show);

// The entry mode's outcome for one field applied to its control: greyed or shown as its
// style says, an entry field told whether it may be edited, any other control enabled or
// disabled.
void apply_field_mode(platform::WindowHandle control, int kind, const FieldModeOutcome& outcome);

}  // namespace z5::windows
