/*
 * Defines the two slots behind which the report and exchange engines answer.
 */
#include "lang/calc/services.h"

namespace z5::calc {

support::ServiceSlot<ReportServices> report_services{"calc.report_services"};
support::ServiceSlot<ExchangeServices> exchange_services{"calc.exchange_services"};

}  // namespace z5::calc
