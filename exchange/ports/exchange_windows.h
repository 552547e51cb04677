// The Export data window (1700, with its file dialog 1720) and the Import data window (1800,
// reached through the format and file dialog 1820) of the Utilities menu: the user chooses the
// exchange format, the main file and up to 260 field lines, and the records of the data file
// go out to a file, or come in from one, inserting records or updating them by key.
//
// Both windows edit the same field lines, which live until either window closes. Each window's
// own menu inserts, deletes and clears field lines and loads them from a file format or a
// report (the load-fields dialog, 1710 and 1711); the export window's also selects through the
// search. The export window stays open after an export for another one; an import run always
// closes its window.
#pragma once

#include <array>
#include <cstdint>

#include "shell/app/dispatcher.h"

namespace z5::exchange {

inline constexpr int kExchangeFieldLines = 260;

// What the two windows share.
struct ExchangeWindowState {
  bool made = false;
  int format = 1;
  int main_file = 0;
  int index_file = 0;
  int index_number = 0;
  int field_count = 0;
  bool select_using_search = false;
  bool update = false;
  struct Line {
    int file = 0;
    int field = 0;  // 0: the line is empty
  };
  std::array<Line, kExchangeFieldLines> lines{};
  std::array<bool, kExchangeFieldLines> index_flags{};
  int current_line = 0;  // 1-260, 0 before the first selection
};
ExchangeWindowState& exchange_window_state();
void reset_exchange_window_state();

// The dispatcher's handlers of window numbers 1700-1799 and 1800-1899.
int export_data_window_message(shell::WindowNumber number, shell::EventKind kind, shell::EventRecord& record);
int import_data_window_message(shell::WindowNumber number, shell::EventKind kind, shell::EventRecord& record);

}  // namespace z5::exchange
