// The built-in functions by token: the table the evaluator calls through when a function's
// bracket closes, and for the per-argument functions (CON, FLD, JST, CHR, PICK, MIN, MAX)
// also at each comma.
//
// A token without an entry (and the plain bracket, token 5) leaves the current operand as it
// is; in every case the call's arguments are then removed unless the function keeps them.
#pragma once

#include "lang/calc/evaluator.h"

namespace z5::calc {

using CalcFunction = void (*)(CalcCall& call);

// Installs (or, with null, removes) the function of a token 15-79.
void set_calc_function(int token, CalcFunction function);
CalcFunction calc_function(int token);
// Runs the entry of the call's token.
void call_calc_function(CalcCall& call);

// MIN and MAX: the first call keeps its argument; each later one compares the new argument
// with the value kept, as texts when both are texts, else as numbers.
void calc_min_max(CalcCall& call);

// Puts the table back as the program starts it.
void reset_function_dispatch_state();

}  // namespace z5::calc
