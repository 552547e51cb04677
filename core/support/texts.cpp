/*
 * Looks up message texts, fills in their "$" mark and edits strings under the common length limit
 * kMaxTextLength. A message is built in one shared buffer: get_resource_text or
 * string_to_text_buffer loads it, the insert functions change it in place, and
 * text_buffer_to_string copies it out. Loading a second text overwrites the first, so a message
 * must be finished or copied before the next load. The string functions further down work on the
 * caller's strings, with 1-based positions.
 */
#include "core/support/texts.h"

#include <algorithm>
#include <cstring>

#include "platform/os/codepage.h"
#include "resources/texts.h"

namespace z5::support {
namespace {

// RCDATA resource holding the lowest and the one-past-highest text number of the text library.
constexpr std::uint16_t kTextLibraryRangeResource = 2003;

struct TextsState {
  std::string buffer;  // the resource-text buffer; never longer than 255 characters
  std::string failed_transfer_file;
  // The text-library range. With one string table it no longer picks a source, but start-up
  // still reports whether it was found and callers may ask whether a number lies inside it.
  std::uint16_t library_first = 0;
  std::uint16_t library_end = 0;
};

TextsState& state() {
  static TextsState s;
  return s;
}

// A negative limit gives an empty text, and a limit above kMaxTextLength counts as kMaxTextLength.
// The result is a view into the argument, not a copy.
std::string_view cut(std::string_view text, int limit) {
  int n = std::clamp(limit, 0, kMaxTextLength);
  return text.substr(0, std::min<std::size_t>(text.size(), static_cast<std::size_t>(n)));
}

std::string_view lookup_text(int number) {
  // Checked before the cast, which would otherwise wrap 65537 to text 1.
  if (number < 0 || number > 0xFFFF) return {};
  auto id = static_cast<std::uint16_t>(number);
  // The library's texts and the program's own live in the one compiled-in table.
  std::optional<std::string_view> text = resources::string(id);
  if (!text) return {};
  // The loader stops at a NUL, as a NUL-terminated copy would.
  std::string_view t = *text;
  // Without a NUL, find gives npos and the minimum keeps the whole text.
  t = t.substr(0, std::min(t.find('\0'), t.size()));
  return cut(t, kMaxTextLength);
}

}  // namespace

// ---- Resource texts ----

int load_resource_limits() {
  auto data = resources::rcdata(kTextLibraryRangeResource);
  // Two 16-bit words are read, low byte first, so fewer than 4 bytes count as not found and leave
  // the range as it was.
  if (!data || data->size() < 4) return 0;
  auto word = [&](std::size_t at) {
    return static_cast<std::uint16_t>((*data)[at] | ((*data)[at + 1] << 8));
  };
  state().library_first = word(0);
  state().library_end = word(2);
  return 1;
}

bool text_in_library_range(int number) {
  const auto& s = state();
  // The end is exclusive. While both ends are 0, as before loading, no number lies inside.
  return number >= s.library_first && number < s.library_end;
}

// The reference is to the shared buffer, so its content changes with the next load or insertion.
const std::string& get_resource_text(int number) {
  state().buffer.assign(lookup_text(number));
  return state().buffer;
}

// Leaves the shared buffer alone, so a message under construction there survives.
int copy_resource_text(int number, std::string& out) {
  out.assign(lookup_text(number));
  return static_cast<int>(out.size());
}

const std::string& string_to_text_buffer(std::string_view text) {
  // A copy of a text that is itself the buffer must not read what it overwrites.
  std::string copy(cut(text, kMaxTextLength));
  state().buffer = std::move(copy);
  return state().buffer;
}

void text_buffer_to_string(std::string& out, int limit) {
  std::string_view b = state().buffer;
  b = b.substr(0, std::min(b.find('\0'), b.size()));
  out.assign(cut(b, limit));
}

// Replaces only the first "$", and only one that stands before a NUL. An empty text just removes
// the mark.
void insert_at_dollar(std::string_view text) {
  std::string& b = state().buffer;
  std::size_t n = std::min(b.find('\0'), b.size());
  std::size_t k = b.find('$');
  if (k == std::string::npos || k >= n) return;
  if (text.empty()) {
    b.erase(k, 1);
    return;
  }
  // The length still counts the "$", so the longest result is 254 characters. A text that does not
  // fit is left out whole and the "$" stays.
  if (n + text.size() >= 256) return;
  std::string piece(text);  // text may be a view of the buffer itself
  b.replace(k, 1, piece);
}

std::string& resource_text_buffer() { return state().buffer; }

// ---- File names in messages ----

std::string name_to_fit(std::string_view name, std::size_t room) {
  if (name.size() <= room) return std::string(name);
  static constexpr std::string_view kEllipsis = "...";
  // With no place for both dots and name, only the last characters of the name remain.
  if (room <= kEllipsis.size()) return std::string(name.substr(name.size() - room));
  // The end carries the file's own name: it gets the larger part.
  const std::size_t kept = room - kEllipsis.size();
  // For room 12, 9 characters are kept: 3 from the start and 6 from the end, with the dots
  // between.
  const std::size_t head = kept / 3;
  const std::size_t tail = kept - head;
  std::string out(name.substr(0, head));
  out += kEllipsis;
  out += name.substr(name.size() - tail);
  return out;
}

void insert_name_at_dollar(std::string_view name) {
  const std::string& b = state().buffer;
  const std::size_t n = std::min(b.find('\0'), b.size());
  if (b.find('$') >= n) return;
  // insert_at_dollar takes a text only while the buffer and it stay below 256 characters.
  const std::size_t room = n < 255 ? 255 - n : 0;
  insert_at_dollar(name_to_fit(name, room));
}

void set_failed_transfer_file(std::string_view name) { state().failed_transfer_file = std::string(name); }

void add_failed_transfer_file() {
  auto& s = state();
  // The name is taken out before any of the returns below, so it is added to one message at most,
  // even when it finds no room there.
  const std::string name = std::move(s.failed_transfer_file);
  s.failed_transfer_file.clear();
  if (name.empty()) return;
  static constexpr std::string_view kLineBreak = "//";
  std::string& b = s.buffer;
  b.resize(std::min(b.find('\0'), b.size()));
  // Past this check at least one character of room is left for the name after the line break.
  if (b.size() + kLineBreak.size() >= static_cast<std::size_t>(kMaxTextLength)) return;
  const std::size_t room = static_cast<std::size_t>(kMaxTextLength) - b.size() - kLineBreak.size();
  b += kLineBreak;
  b += name_to_fit(name, room);
}

void reset_texts_state() { state() = TextsState{}; }

// ---- Length-prefixed operations ----

void string_copy(std::string& out, int limit, std::string_view source) {
  // The copy comes first because the source may be a view of the output string.
  std::string copy(cut(source, limit));
  out = std::move(copy);
}

void far_string_copy(std::string& out, int limit, std::string_view source) { string_copy(out, limit, source); }

void copy_string_max(std::string& out, std::string_view source, int limit) { string_copy(out, limit, source); }

void string_insert(std::string_view source, std::string& destination, int position) {
  auto length = static_cast<int>(destination.size());
  // Position length + 1 is allowed and appends; positions outside the range leave the destination
  // unchanged.
  if (position < 1 || position > length + 1) return;
  // The source is shortened to the free room, so the destination's own tail is not pushed out.
  int room = std::max(0, kMaxTextLength - length);
  std::string piece(source.substr(0, std::min<std::size_t>(source.size(), static_cast<std::size_t>(room))));
  destination.insert(static_cast<std::size_t>(position - 1), piece);
  if (destination.size() > static_cast<std::size_t>(kMaxTextLength)) destination.resize(kMaxTextLength);
}

void string_delete(std::string& text, int position, int count) {
  auto length = static_cast<int>(text.size());
  if (position < 1 || position > length || count <= 0) return;
  // The count is held to what remains: in 10 characters, deleting 5 from position 8 removes 3.
  text.erase(static_cast<std::size_t>(position - 1), static_cast<std::size_t>(std::min(count, length - position + 1)));
}

void string_append(std::string& destination, std::string_view source) {
  if (destination.size() >= static_cast<std::size_t>(kMaxTextLength)) {
    destination.resize(kMaxTextLength);
    return;
  }
  std::size_t room = kMaxTextLength - destination.size();
  std::string piece(source.substr(0, std::min(source.size(), room)));
  destination += piece;
}

void far_string_append(std::string& destination, std::string_view source) { string_append(destination, source); }

// Gives the 1-based position of the first match, or 0 for no match or an empty pattern.
int string_pos(std::string_view pattern, std::string_view text) {
  auto a = static_cast<int>(pattern.size());
  auto b = static_cast<int>(text.size());
  if (a == 0) return 0;
  int position = 0;
  for (;;) {
    // Next occurrence of the pattern's first character after `position` (1-based).
    std::size_t found = text.find(pattern[0], static_cast<std::size_t>(position));
    if (found == std::string_view::npos) return 0;
    int at = static_cast<int>(found) + 1;
    // The pattern no longer fits from here on: 2 characters in a text of 3 can start at position 2
    // at the latest.
    if (at > b - a + 1) return 0;
    if (text.substr(found, pattern.size()) == pattern) return at;
    // As a 0-based index, the 1-based position just tried is the next character, so the search
    // moves on by one.
    position = at;
  }
}

// Bytes compare as unsigned, so characters from 0x80 up sort after ASCII even where char is
// signed. When one text begins the other, the shorter comes first.
int compare_strings(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<std::uint8_t>(a[i]);
    auto y = static_cast<std::uint8_t>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// ---- Byte scans ----

std::int32_t scan_bytes(int mode, std::int32_t count, std::uint8_t byte, const std::uint8_t* address) {
  if (count == 0 || address == nullptr) return 0;
  auto keeps_going = [&](std::uint8_t c) { return mode == 0 ? c == byte : c != byte; };
  if (count > 0) {
    std::int32_t n = 0;
    while (n < count && keeps_going(address[n])) ++n;
    return n;
  }
  // A negative count scans backwards from the byte before the address and gives a negative result.
  // The 64-bit type lets the lowest 32-bit count be negated without overflow.
  std::int64_t limit = -static_cast<std::int64_t>(count);
  std::int64_t n = 0;
  while (n < limit && keeps_going(*(address - 1 - n))) ++n;
  return static_cast<std::int32_t>(-n);
}

std::int32_t find_byte(int mode, std::int32_t count, std::uint8_t byte, const std::uint8_t* address) {
  if (count <= 0) return 0;
  std::int32_t n = scan_bytes(mode, count, byte, address);
  // 0 means the scan ran to the end, but also that the very first byte stopped it.
  return n == count ? 0 : n;
}

// ---- Case ----

std::uint8_t char_upper(std::uint8_t c) { return platform::ansi_upper(c); }

std::uint8_t char_lower(std::uint8_t c) { return platform::ansi_lower(c); }

void string_upper(std::string& text) {
  for (char& c : text) c = static_cast<char>(char_upper(static_cast<std::uint8_t>(c)));
}

// ---- Stored form ----

std::string read_stored_text(std::span<const std::uint8_t> stored) {
  if (stored.empty()) return {};
  // The first byte is the length; it is held to the bytes really present, so a short field is not
  // read past its end.
  std::size_t n = std::min<std::size_t>(stored[0], stored.size() - 1);
  return std::string(reinterpret_cast<const char*>(stored.data() + 1), n);
}

void write_stored_text(std::span<std::uint8_t> out, std::string_view text) {
  if (out.empty()) return;
  // One byte of the field goes to the length. Bytes after the text keep their old content.
  std::size_t n = std::min({text.size(), out.size() - 1, static_cast<std::size_t>(kMaxTextLength)});
  out[0] = static_cast<std::uint8_t>(n);
  if (n > 0) std::memcpy(out.data() + 1, text.data(), n);
}

}  // namespace z5::support
