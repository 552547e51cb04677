// What the storage and the shell reach of the design and maintenance tools.
//
// The tools sit above everything else, so nothing below them may call them directly: each
// service is a slot that the tools fill when they start. An empty slot does nothing, which is
// also what this edition's design editors do (their groups 200, 300, 400, 500 and 1500 take
// every event and open nothing). Every call goes through call_tool_* below, which records it
// for tests before it runs the installed routine.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace z5::shell {
struct EventRecord;  // the dispatcher's event record
}

namespace z5::appfile {

// The font table an entry belongs to.
inline constexpr int kWindowFontTable = 0;
inline constexpr int kReportFontTable = 1;

// A tool window's procedure: (window number, EventKind, event record), as every dispatcher
// handler takes it.
using ToolWindowProcedure = std::function<void(int window, int event_kind, shell::EventRecord* event)>;

struct ToolsServices {
  // Finds the character set of entry `entry` (0-15) of font table `table` by enumerating the
  // fonts of its face (on the screen for the window table, on the printer for the report
  // table) and stores it in the entry's character-set byte.
  std::function<void(int table, int entry)> load_font_table_entry_charset;

  ToolWindowProcedure name_list_window_message;          // 60-64, 66-69
  ToolWindowProcedure colors_dialog_message;             // 70-79
  ToolWindowProcedure search_format_window_message;      // 600-609
  ToolWindowProcedure font_table_window_message;         // 630-639
  ToolWindowProcedure add_font_window_message;           // 640-649
  ToolWindowProcedure font_sizes_window_message;         // 650-699
  ToolWindowProcedure check_data_window_message;         // 1200, 1250
  ToolWindowProcedure application_file_window_message;   // 1300-1399
  ToolWindowProcedure data_file_window_message;          // 1400-1499
  ToolWindowProcedure convert_application_window_message;  // 1900-1999
  // The design editors absent from this edition (groups 200, 300, 400, 500 and 1500): one
  // procedure stands for all of their handlers.
  ToolWindowProcedure design_editor_message;
};

inline ToolsServices& tools_services() {
  static ToolsServices services;
  return services;
}

// The calls made, in order ("load_font_table_entry_charset 0 2", "colors_dialog_message 70 0").
inline std::vector<std::string>& tools_call_log() {
  static std::vector<std::string> log;
  return log;
}

inline void reset_tools_services() {
  tools_services() = ToolsServices{};
  tools_call_log().clear();
}

inline void call_load_font_table_entry_charset(int table, int entry) {
  tools_call_log().push_back("load_font_table_entry_charset " + std::to_string(table) + " " + std::to_string(entry));
  if (auto& f = tools_services().load_font_table_entry_charset) f(table, entry);
}

// Calls one of the window procedures above; `name` is only for the log.
inline void call_tool_window(const ToolWindowProcedure& procedure, const char* name, int window, int event_kind,
                             shell::EventRecord* event) {
  tools_call_log().push_back(std::string(name) + " " + std::to_string(window) + " " + std::to_string(event_kind));
  if (procedure) procedure(window, event_kind, event);
}

}  // namespace z5::appfile
