#include "lang/proc/reversal.h"

#include <utility>

#include "lang/proc/procedure_stack.h"

namespace z5::proc {
namespace {

struct ReversalState {
  RecordReverser reverser;
};

ReversalState& state() {
  static ReversalState s;
  return s;
}

}  // namespace

void ReversalStore::append(std::uint16_t kind, std::int32_t value_a, std::int32_t value_b,
                           std::span<const std::uint8_t> data) {
  records_.push_back({kind, value_a, value_b, std::vector<std::uint8_t>(data.begin(), data.end())});
}

void ReversalStore::undo() {
  // Taken out first: an undo step may record again or end levels, and must not see these.
  std::vector<ReversalRecord> records = std::move(records_);
  records_.clear();
  const RecordReverser reverser = state().reverser;
  if (!reverser) return;
  for (auto it = records.rbegin(); it != records.rend(); ++it) reverser(*it);
}

void set_record_reverser(RecordReverser reverser) { state().reverser = std::move(reverser); }

void record_reversible_state(std::uint16_t kind, std::int32_t value_a, std::int32_t value_b,
                             std::span<const std::uint8_t> data) {
  if (stack_depth() == 0) return;
  ProcedureLevel& top = top_procedure_level();
  if (!top.reversible) return;
  if (!top.reversal) top.reversal = std::make_unique<ReversalStore>();
  top.reversal->append(kind, value_a, value_b, data);
}

void record_kind_only(std::uint16_t kind) { record_reversible_state(kind, 0, 0); }

void reset_reversal_state() { state() = ReversalState{}; }

}  // namespace z5::proc
