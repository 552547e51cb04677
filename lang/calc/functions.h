// The built-in functions of the calculation language: text, date, format and selection
// functions, mathematics and annuities, the list functions and the system values.
//
// install_builtin_functions puts every function into the dispatch table; the program calls it
// once at start-up (and tests after resetting the table). What the functions need of the
// lists, the windows and the files comes through hooks that those parts install; until then
// a neutral stand-in answers (no lists, no windows, no files).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/support/services.h"
#include "lang/calc/evaluator.h"

namespace z5::calc {

// The longest text a calculation builds.
inline constexpr std::size_t kMaxLongString = 32000;
// The program's version as the start-up box shows it; SYS(1) reads it as a number.
inline constexpr std::string_view kProgramVersionText = "1.20";
// SYS(109): the free memory reported (there is no meaningful global-heap figure here).
inline constexpr std::int64_t kReportedFreeMemory = 16'777'216;
// SYS(110): the processor class reported: the highest the applications know of.
inline constexpr std::string_view kReportedProcessorClass = "4";

void install_builtin_functions();

// ---- What the shell provides to SYS ----

// A service, installed by the program's wiring.
class SystemValues {
 public:
  virtual ~SystemValues() = default;
  // Answers the codes that name windows, menus, files and formats (10-23, 30-83, 101, 104,
  // 105) and may override any other; false leaves the code to the built-in answer (the empty
  // text for those above).
  virtual bool answer(int code, Operand& result) = 0;
};
extern support::ServiceSlot<SystemValues> system_values;
// SYS(2): the application is bound into the program file.
void set_bound_application(bool bound);

// Forgets the hooks (the stand-ins answer again).
void reset_builtin_functions_state();

// ---- Shared by the function groups ----

namespace functions_detail {
// Functions of each group, installed by install_builtin_functions.
void install_text_functions();
void install_date_functions();
void install_math_functions();

// Results.
Operand text_result(std::string text);
// A number and its text: the date and time functions.
Operand both_result(double number, std::string text);
// Halves to the even neighbour.
double rounded(double x);
// The hooks in force, with stand-ins for those not installed.
int list_line_count(int list);
int list_current_line(int list);
bool list_cell(int list, int line, FieldRef column, Operand& cell);
// The list a list function names: a number 1-8, else (outside 1-8, or not given) #CLIST.
int chosen_list(int list);
}  // namespace functions_detail

}  // namespace z5::calc
