/*
 * Runs the reset of each calculation module in turn, from the current search down to the dates,
 * and ends with the data-file layer's reset; no value passes between the calls and none is
 * returned.
 */
#include "lang/calc/calc_layer.h"

#include "core/datafile/datafile_layer.h"
#include "lang/calc/compiler.h"
#include "lang/calc/current_search.h"
#include "lang/calc/dates.h"
#include "lang/calc/evaluator.h"
#include "lang/calc/function_dispatch.h"
#include "lang/calc/functions.h"
#include "lang/calc/special_variables.h"
#include "lang/calc/working_value.h"

namespace z5::calc {

void reset_calc_layer() {
  reset_current_search_state();
  reset_function_dispatch_state();
  reset_builtin_functions_state();
  reset_evaluator_state();
  reset_compiler_state();
  reset_working_value_state();
  reset_special_variables_state();
  reset_dates_state();
  datafile::reset_datafile_layer();
}

}  // namespace z5::calc
