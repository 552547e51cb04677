// The reversal store of a procedure level: what commands inside a reversible block changed,
// logged so that it can be undone, last first, when the level ends.
//
// This file gives the store, the append and the "level ends -> undo" call. The undo of each
// record kind belongs to the commands that record it; they reach it through the reverser
// installed here (until one is installed, undoing only forgets the records).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace z5::proc {

struct ReversalRecord {
  std::uint16_t kind = 0;  // as a rule the number of the command whose change is recorded
  std::int32_t value_a = 0;
  std::int32_t value_b = 0;
  std::vector<std::uint8_t> data;
};

class ReversalStore {
 public:
  void append(std::uint16_t kind, std::int32_t value_a, std::int32_t value_b, std::span<const std::uint8_t> data);
  // Hands every record, last first, to the installed reverser and empties the store.
  void undo();
  const std::vector<ReversalRecord>& records() const { return records_; }
  bool empty() const { return records_.empty(); }

 private:
  std::vector<ReversalRecord> records_;
};

using RecordReverser = std::function<void(const ReversalRecord&)>;
void set_record_reverser(RecordReverser reverser);

// Appends one record to the top level's store when that level's reversible flag is set;
// does nothing otherwise (or with no level).
void record_reversible_state(std::uint16_t kind, std::int32_t value_a, std::int32_t value_b,
                             std::span<const std::uint8_t> data = {});
void record_kind_only(std::uint16_t kind);

void reset_reversal_state();

}  // namespace z5::proc
