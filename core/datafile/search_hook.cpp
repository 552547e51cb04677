/*
 * Decodes the installed search block for the record search and defines the service slot that
 * supplies it. A caller fetches a line by number, then hands it to search_value for the bytes it
 * points to. Requests outside the block give nullopt or an empty span.
 */
#include "core/datafile/search_hook.h"

#include <algorithm>

namespace z5::datafile {

support::ServiceSlot<RecordSearch> record_search{"datafile.record_search"};

// The caller must supply at least eight bytes; no size is checked here.
SearchLine SearchLine::from_bytes(std::span<const std::uint8_t> b) {
  SearchLine l;
  l.file = b[0];
  l.field = b[1];
  l.mode = b[2];
  l.index = b[3];
  l.place = static_cast<std::uint32_t>(b[4]) | (static_cast<std::uint32_t>(b[5]) << 8) |
            (static_cast<std::uint32_t>(b[6]) << 16) | (static_cast<std::uint32_t>(b[7]) << 24);
  return l;
}

std::array<std::uint8_t, kSearchLineSize> SearchLine::to_bytes() const {
  return {file,
          field,
          mode,
          index,
          static_cast<std::uint8_t>(place),
          static_cast<std::uint8_t>(place >> 8),
          static_cast<std::uint8_t>(place >> 16),
          static_cast<std::uint8_t>(place >> 24)};
}

int search_line_count(std::span<const std::uint8_t> block) {
  if (block.size() < kSearchLinesOffset) return 0;
  const int stored = block[kSearchCountOffset] | (block[kSearchCountOffset + 1] << 8);
  const auto held = static_cast<int>((block.size() - kSearchLinesOffset) / kSearchLineSize);
  // A stored count of 60 in a 50-byte block gives 3, as (50 - 26) / 8 lines fit.
  return std::min({stored, held, kMaxSearchLines});
}

std::optional<SearchLine> search_line(std::span<const std::uint8_t> block, int i) {
  if (i < 0 || i >= search_line_count(block)) return std::nullopt;
  return SearchLine::from_bytes(block.subspan(kSearchLinesOffset + kSearchLineSize * static_cast<std::size_t>(i)));
}

std::span<const std::uint8_t> search_value(std::span<const std::uint8_t> block, const SearchLine& line) {
  if (line.place == 0 || line.place >= block.size()) return {};
  const std::size_t length = block[line.place];
  // A 4-byte value at place 40 needs a block of at least 45 bytes.
  if (line.place + 1 + length > block.size()) return {};
  return block.subspan(line.place + 1, length);
}

}  // namespace z5::datafile
