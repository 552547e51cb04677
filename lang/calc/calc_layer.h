// Puts every module of the calculation language, and the data-file, application-file, support
// and platform layers beneath it, back to its state at program start (tests call it between
// cases; a module added to lang/calc adds its reset here).
#pragma once

namespace z5::calc {

void reset_calc_layer();

}  // namespace z5::calc
