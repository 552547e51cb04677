// The application's two font tables (windows and reports) as the devices see them: when an
// application opens, each entry's face is looked up on its device (the screen for the window
// table, the printer for the report table) and the character set it offers is kept with the
// entry.
#pragma once

#include <string_view>

namespace z5::tools {

// Fills the tools' font-table services of the storage core.
void install_font_tables();

// Looks up entry `entry` (0-15) of table `table` (appfile::kWindowFontTable or
// kReportFontTable) on its device and keeps the character set of its face; a face no device
// offers keeps 0.
void load_font_table_entry_charset(int table, int entry);

// True, with message `text` shown, when the application holds the table format `name`
// ("#WFONTS", "#RFONTS", "#COLORS") protected from alteration; a missing format is not.
bool table_format_protected(std::string_view name, int text);
// The font table's format protected (message 1552 shown then).
bool font_table_protected(int table);

}  // namespace z5::tools
