// The dialogs of one report format's stored settings, opened from the Reports list with the
// format's first block as their argument: its parameters (window 610: margins, the label
// layout, record spacing, repeat factor and the export format it prints as) and its sort
// fields (window 620: the nine sort fields with their options and the main file). Ok saves the
// settings into the format and makes it the current report.
#pragma once

#include "shell/app/dispatcher.h"

namespace z5::reports {

int report_parameters_dialog_event(shell::WindowNumber number, shell::EventKind kind, shell::EventRecord& record);
int sort_fields_dialog_event(shell::WindowNumber number, shell::EventKind kind, shell::EventRecord& record);

}  // namespace z5::reports
