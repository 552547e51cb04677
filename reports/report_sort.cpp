// The report sort: a key for each record from the report's sort fields, and a quicksort of
// the records read into memory that leaves short ranges to one insertion pass.
#include <algorithm>
#include <array>
#include <cstring>

#include "core/appfile/charmap.h"
#include "core/support/texts.h"
#include "lang/calc/working_value.h"
#include "reports/report_run.h"

namespace z5::reports {

namespace {

constexpr int kMaxKeyLength = 500;
constexpr int kMaxTextKey = 70;
constexpr int kRunLength = 10;  // ranges of at most this many entries wait for the insertion pass

bool text_type(int t) { return t == 0 || t == 5 || t == 8 || t == 13; }
bool national_type(int t) { return t == 5 || t == 13; }
bool number_type(int t) { return t == 1 || t == 9 || t == 10 || t == 12; }
constexpr int kPictureType = 14;

// Each character's place in the national order in force.
std::array<std::uint8_t, 256> national_ranks() {
  // Gives the inverse of current_order, which maps a position to a character: if position 40 holds
  // character 196, rank[196] becomes 40.
  std::array<std::uint8_t, 256> rank{};
  const appfile::NationalOrder& order = appfile::charmap_state().current_order;
  // Characters that the order does not list keep their own code as rank.
  for (int i = 0; i < 256; ++i) rank[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  for (int position = 1; position < 256; ++position) rank[order[static_cast<std::size_t>(position)]] = static_cast<std::uint8_t>(position);
  return rank;
}

}  // namespace

// Lays the key out field by field without gaps, in the order of the sort fields, so the first
// field outranks the later ones. build_sort_key and compare_sort_keys both go by the offsets and
// lengths set here.
std::vector<SortKeyPart> sort_key_parts() {
  std::vector<SortKeyPart> parts;
  int offset = 0;
  for (const SortField& f : report_globals().current.sort) {
    // Field number 0 is passed over, and once 500 bytes are taken the remaining fields have no
    // influence on the order.
    if (f.field == 0 || offset >= kMaxKeyLength) continue;
    calc::field_value(calc::kDescribeOnly, f.file, f.field);
    const calc::ValueDescriptor d = calc::working_value().descriptor;
    SortKeyPart p;
    p.file = f.file;
    p.field = f.field;
    p.descending = (f.descending & 1) != 0;
    p.upper_case = (f.upper_case & 1) != 0;
    if (text_type(d.type)) {
      p.type = national_type(d.type) ? 5 : 0;
      // Texts count with their first 70 characters at most; a described length of 0 still gets one
      // byte.
      p.length = std::min<int>(std::max<int>(d.length, 1), kMaxTextKey);
    } else if (number_type(d.type)) {
      p.type = 9;
      p.length = 8;
    } else if (d.type == kPictureType) {
      // A picture takes no key bytes, so the next field starts at the same offset.
      continue;
    } else {
      p.type = d.type;
      p.length = std::max<int>(d.length, 1);
    }
    p.offset = offset;
    // The last part may be cut to what is left: a text of 70 at offset 460 gets 40 bytes.
    p.length = std::min(p.length, kMaxKeyLength - offset);
    offset += p.length;
    parts.push_back(p);
  }
  return parts;
}

// Builds the key from the values field_value leaves in the shared working value, so a part's bytes
// are taken before the next part is asked for. Values shorter than their part leave zero bytes
// behind them, which end the text in compare_sort_keys.
std::string build_sort_key(const std::vector<SortKeyPart>& parts) {
  automatic_find_first_object();
  int total = 0;
  for (const SortKeyPart& p : parts) total = std::max(total, p.offset + p.length);
  std::string key(static_cast<std::size_t>(total), '\0');
  calc::WorkingValue& wv = calc::working_value();
  for (const SortKeyPart& p : parts) {
    std::string bytes;
    if (p.type == 9) {
      calc::field_value(calc::kAsNumber, p.file, p.field);
      bytes.assign(sizeof(double), '\0');
      std::memcpy(bytes.data(), &wv.real, sizeof(double));
    } else if (p.upper_case && (p.type == 0 || p.type == 5)) {
      calc::field_value(calc::kAsText, p.file, p.field);
      bytes = wv.text;
      // Upper-casing comes before the national ranks below, because ranks are no longer character
      // codes.
      support::string_upper(bytes);
    } else {
      calc::field_value(calc::kRawBytes, p.file, p.field);
      bytes = wv.text;
    }
    if (p.type == 5) {
      const std::array<std::uint8_t, 256> rank = national_ranks();
      // With ranks in place of characters, a plain byte comparison yields the national order.
      for (char& c : bytes) c = static_cast<char>(rank[static_cast<std::uint8_t>(c)]);
    }
    if (bytes.size() > static_cast<std::size_t>(p.length)) bytes.resize(static_cast<std::size_t>(p.length));
    std::memcpy(key.data() + p.offset, bytes.data(), bytes.size());
  }
  return key;
}

// The first part that differs decides. A key too short to hold a part makes the two count as equal
// there.
int compare_sort_keys(const std::vector<SortKeyPart>& parts, std::string_view a, std::string_view b) {
  for (const SortKeyPart& p : parts) {
    const std::size_t at = static_cast<std::size_t>(p.offset), n = static_cast<std::size_t>(p.length);
    if (at + n > a.size() || at + n > b.size()) return 0;
    const std::string_view x = a.substr(at, n), y = b.substr(at, n);
    int r = 0;
    if (p.type == 9) {
      double u = 0, v = 0;
      // The bytes are copied out because a part's offset need not be aligned for a double.
      std::memcpy(&u, x.data(), sizeof u);
      std::memcpy(&v, y.data(), sizeof v);
      r = u < v ? -1 : (u > v ? 1 : 0);
    } else {
      // Text parts end at their first zero byte; a shorter equal part comes first.
      const std::string_view xs = p.type == 0 || p.type == 5 ? x.substr(0, x.find('\0')) : x;
      const std::string_view ys = p.type == 0 || p.type == 5 ? y.substr(0, y.find('\0')) : y;
      const std::size_t common = std::min(xs.size(), ys.size());
      const int c = common == 0 ? 0 : std::memcmp(xs.data(), ys.data(), common);
      // With the common bytes equal, "ab" comes before "abc".
      r = c < 0 ? -1 : (c > 0 ? 1 : (xs.size() < ys.size() ? -1 : (xs.size() > ys.size() ? 1 : 0)));
    }
    if (r != 0) return p.descending ? -r : r;
  }
  return 0;
}

// Sorts in place by partitioning and a final insertion pass. Entries with equal keys may change
// places, since the scans stop at keys equal to the pivot and swap them.
void sort_report_entries(const std::vector<SortKeyPart>& parts, std::vector<SortEntry>& entries) {
  const auto less = [&](const std::string& a, const std::string& b) { return compare_sort_keys(parts, a, b) < 0; };
  if (entries.size() > static_cast<std::size_t>(kRunLength)) {
    std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> stack;
    stack.emplace_back(0, static_cast<std::ptrdiff_t>(entries.size()) - 1);
    while (!stack.empty()) {
      auto [lo, hi] = stack.back();
      stack.pop_back();
      // Ten entries (lo 0, hi 9) are left for the insertion pass; eleven are still partitioned.
      while (lo + kRunLength - 1 < hi) {
        const std::ptrdiff_t q = (hi - lo) / 4;
        // The pivot is the median of three samples: for 0 to 40 they stand at 10, 20 and 30.
        std::array<std::ptrdiff_t, 3> m{lo + q, lo + 2 * q, lo + 3 * q};
        std::sort(m.begin(), m.end(), [&](std::ptrdiff_t x, std::ptrdiff_t y) {
          return less(entries[static_cast<std::size_t>(x)].key, entries[static_cast<std::size_t>(y)].key);
        });
        // The key is copied, as the swaps below may move the entry it came from.
        const std::string pivot = entries[static_cast<std::size_t>(m[1])].key;
        std::ptrdiff_t i = lo, j = hi;
        while (i <= j) {
          // Both scans stop at the range's ends, whatever the keys compare to.
          while (i <= hi && less(entries[static_cast<std::size_t>(i)].key, pivot)) ++i;
          while (j >= lo && less(pivot, entries[static_cast<std::size_t>(j)].key)) --j;
          if (i <= j) {
            std::swap(entries[static_cast<std::size_t>(i)], entries[static_cast<std::size_t>(j)]);
            ++i;
            --j;
          }
        }
        // The larger part waits on the stack, the smaller is worked on next.
        if (j - lo > hi - i) {
          // Going on with the smaller part at least halves the range each time, so the stack grows
          // only with the logarithm of the entry count.
          stack.emplace_back(lo, j);
          lo = i;
        } else {
          stack.emplace_back(i, hi);
          hi = j;
        }
      }
    }
  }
  // One insertion pass puts the short ranges in order.
  for (std::size_t k = 1; k < entries.size(); ++k) {
    SortEntry moving = std::move(entries[k]);
    std::size_t at = k;
    // The strict comparison stops at an equal key. After the partitioning an entry has at most
    // nine places to move, as it stays within its short range.
    while (at > 0 && less(moving.key, entries[at - 1].key)) {
      entries[at] = std::move(entries[at - 1]);
      --at;
    }
    entries[at] = std::move(moving);
  }
}

}  // namespace z5::reports
