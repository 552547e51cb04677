/*
 * Defines the one slot through which calculations reach the procedures' lists.
 */
#include "lang/calc/list_access.h"

namespace z5::calc {

support::ServiceSlot<ListAccess> list_access{"calc.list_access"};

}  // namespace z5::calc
