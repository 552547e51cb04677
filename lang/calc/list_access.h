// What the calculations read of the procedures' lists: the current list's line, maximum and
// count (#L, #LM, #LN, #CLIST), the lines and current line of any list (LST, TOT, TOTC) and
// the cells of a line (a calculation run for a list line, and the list functions).
//
// The lists belong to the procedures, a layer above; they serve it (a service, installed by
// the program's wiring).
#pragma once

#include "core/support/services.h"
#include "lang/calc/field_ref.h"
#include "lang/calc/evaluator.h"

namespace z5::calc {

class ListAccess {
 public:
  virtual ~ListAccess() = default;
  // The current list, 1-8.
  virtual int current_list() = 0;
  // The lines of list 1-8 (0 when it has none, or for any other number).
  virtual int line_count(int list) = 0;
  // The list's current line (0 when none).
  virtual int current_line(int list) = 0;
  virtual void set_current_line(int list, int line) = 0;
  // The most lines the list may have.
  virtual int maximum_lines(int list) = 0;
  virtual void set_maximum_lines(int list, int lines) = 0;
  // The cell of a line (1 ... line_count) in the column whose field is `column` (and #L, #LM
  // and #LN of that line); false when the field is no column of the list, and it is read as
  // usual.
  virtual bool cell(int list, int line, FieldRef column, Operand& out) = 0;
};
extern support::ServiceSlot<ListAccess> list_access;

}  // namespace z5::calc
