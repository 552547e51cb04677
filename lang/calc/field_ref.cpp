/*
 * Converts field descriptors to and from their 10 stored bytes, and splits a span of variables
 * into strings and numbers. from_bytes and to_bytes must agree on offsets and byte order.
 */
#include "lang/calc/field_ref.h"

namespace z5::calc {

FieldDescriptor FieldDescriptor::from_bytes(std::span<const std::uint8_t> b) {
  FieldDescriptor d;
  // Longer input is fine and its rest is ignored, so a caller may pass the whole remainder of a
  // format.
  if (b.size() < kSize) return missing();
  d.type = b[0];
  d.decimals = b[1];
  d.length = static_cast<std::uint16_t>(b[2] | b[3] << 8);
  d.word = static_cast<std::uint16_t>(b[4] | b[5] << 8);
  d.name_reference = static_cast<std::int32_t>(std::uint32_t{b[6]} | std::uint32_t{b[7]} << 8 |
                                               std::uint32_t{b[8]} << 16 | std::uint32_t{b[9]} << 24);
  return d;
}

std::array<std::uint8_t, FieldDescriptor::kSize> FieldDescriptor::to_bytes() const {
  const auto r = static_cast<std::uint32_t>(name_reference);
  return {type,
          decimals,
          static_cast<std::uint8_t>(length),
          static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(word),
          static_cast<std::uint8_t>(word >> 8),
          static_cast<std::uint8_t>(r),
          static_cast<std::uint8_t>(r >> 8),
          static_cast<std::uint8_t>(r >> 16),
          static_cast<std::uint8_t>(r >> 24)};
}

namespace {

bool is_string_variable(FieldRef r) {
  return r.file == kSpecialFile && r.field >= kFirstStringVariable && r.field <= kLastStringVariable;
}

}  // namespace

VariableRange variable_range(FieldRef start, FieldRef end) {
  VariableRange r;
  r.first_number = start.field;
  if (is_string_variable(start)) {
    r.first_string = start.field;
    // From #S2 to #S4 this gives strings 65-67 and no numbers, as 67 is above 60; from #S2 to #10
    // it gives strings 65-68 and numbers 1-10.
    r.last_string = is_string_variable(end) ? int{end.field} : static_cast<int>(kLastStringVariable);
    r.first_number = kFirstNumberVariable;
  }
  if (end.field <= kLastNumberVariable && end.field >= r.first_number)
    r.last_number = end.field;
  else
    r.last_number = r.first_number - 1;
  return r;
}

}  // namespace z5::calc
