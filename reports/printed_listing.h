// Printed listings: the tools' lists (a search format, the formats of the application file,
// the data files) as plain lines in the fixed style, with a heading on every page, through the
// report's page buffer to the current destination. A listing owns the ReportState while it
// runs, so a listing and a report never run at the same time.
#pragma once

#include <string>
#include <string_view>

namespace z5::reports {

// Listing kinds: 1-7 list the current format of that kind, above that the caller names it.
inline constexpr int kListingSearchFormat = 4;
inline constexpr int kListingNamed = 8;

// Starts a listing titled by text `title_text` (its column heading is the next text);
// `name` is the listing's name for the kinds above 7. False (with the message shown) when
// the destination is not ready or cannot be opened.
bool begin_printed_list(int kind, int title_text, std::string_view name = {});
// Adds one line (an empty text an empty line). False when the listing was cancelled: it is
// ended then, and the caller stops listing.
bool print_list_line(std::string_view text);
// Finishes the last page and closes the destination; on the screen the listing stays in the
// report window, which closes the destination when the user closes it.
void end_printed_list();

}  // namespace z5::reports
