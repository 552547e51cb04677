/*
 * Splits a text into its leading decimal offset and the name after the spaces.
 */
#include "core/appfile/bound_application.h"

#include <limits>

namespace z5::appfile {

std::optional<BoundApplication> parse_bound_application(std::string_view text) {
  std::size_t i = 0;
  std::uint64_t offset = 0;
  // Tested before each further digit, so that offset * 10 + 9 still fits a signed 64-bit file
  // offset.
  constexpr std::uint64_t kLimit = std::numeric_limits<std::int64_t>::max() / 10 - 9;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    if (offset > kLimit) return std::nullopt;
    offset = offset * 10 + static_cast<std::uint64_t>(text[i] - '0');
    ++i;
  }
  if (i == 0) return std::nullopt;
  while (i < text.size() && text[i] == ' ') ++i;
  return BoundApplication{offset, std::string(text.substr(i))};
}

}  // namespace z5::appfile
