// Resource texts and length-prefixed texts.
//
// In memory a length-prefixed text is a std::string of at most 255 Windows-1252 bytes; the
// length byte itself exists only where such a text is stored (formats, records, settings), and
// read_stored_text / write_stored_text move between the two. "limit" arguments are the
// caller's declared length (at most 255).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace z5::support {

inline constexpr int kMaxTextLength = 255;

// ---- Resource texts and the one shared resource-text buffer ----

// Reads RCDATA 2003 into the text-library range; 1 when found, else 0.
int load_resource_limits();
// True for a number inside the text-library range (empty until load_resource_limits).
bool text_in_library_range(int number);
// Loads text `number` (at most 255 characters) into the resource-text buffer and returns the
// buffer. A missing text leaves the buffer empty.
const std::string& get_resource_text(int number);
// Loads text `number` into `out` (at most 255 characters); returns its length.
int copy_resource_text(int number, std::string& out);
// Copies `text` into the resource-text buffer (cut at 255) and returns the buffer.
const std::string& string_to_text_buffer(std::string_view text);
// The buffer (at most 255 characters), cut at `limit`.
void text_buffer_to_string(std::string& out, int limit);
// Replaces the first "$" of the buffer by `text`; no "$", or a result of 256 characters or
// more, changes nothing; an empty text removes the "$".
void insert_at_dollar(std::string_view text);
// The buffer itself, for code that builds a message in place.
std::string& resource_text_buffer();

// ---- File names in messages ----

// `name` in at most `room` characters: a longer name keeps its beginning and its end (where the
// file's own name is) with "..." between them.
std::string name_to_fit(std::string_view name, std::size_t room);
// Replaces the first "$" of the buffer by the name of a file, shortened in the middle so that
// the whole message stays within 255 characters; however long the name, it is never left out.
void insert_name_at_dollar(std::string_view name);
// The file a disk transfer has just failed on. The disk messages (1001, 1002) have no "$":
// add_failed_transfer_file puts the name on a line of its own at the end of the message in
// the buffer, fitted to the room left, and forgets it.
void set_failed_transfer_file(std::string_view name);
void add_failed_transfer_file();
void reset_texts_state();

// ---- Length-prefixed operations ----

void string_copy(std::string& out, int limit, std::string_view source);
void far_string_copy(std::string& out, int limit, std::string_view source);
void copy_string_max(std::string& out, std::string_view source, int limit);
// Inserts `source` before 1-based `position` of `destination`; positions outside
// 1..length+1 do nothing; the result is cut at 255.
void string_insert(std::string_view source, std::string& destination, int position);
void string_delete(std::string& text, int position, int count);
void string_append(std::string& destination, std::string_view source);
void far_string_append(std::string& destination, std::string_view source);
// 1-based position of the first occurrence; 0 when absent or the pattern is empty.
int string_pos(std::string_view pattern, std::string_view text);
// Negative, 0 or positive; bytes compare unsigned; a prefix sorts first.
int compare_strings(std::string_view a, std::string_view b);

// ---- Byte scans ----

// Counts bytes from `address` while they equal `byte` (mode 0) or differ from it (mode 1), at
// most |count|; a negative count walks backward from `address` (the byte at address - 1
// first) and gives a negative result.
std::int32_t scan_bytes(int mode, std::int32_t count, std::uint8_t byte, const std::uint8_t* address);
// scan_bytes forward, but a scan that runs to the count gives 0.
std::int32_t find_byte(int mode, std::int32_t count, std::uint8_t byte, const std::uint8_t* address);

// ---- Case (Windows-1252, 128-255 included) ----

std::uint8_t char_upper(std::uint8_t c);
std::uint8_t char_lower(std::uint8_t c);
void string_upper(std::string& text);

// ---- Stored form ----

// The text stored at the start of `stored` (length byte, then the characters); a length
// beyond the available bytes is cut to them, so a damaged store never reads past its end.
std::string read_stored_text(std::span<const std::uint8_t> stored);
// Writes length byte and characters; the text is cut to fit `out` (and to 255).
void write_stored_text(std::span<std::uint8_t> out, std::string_view text);

}  // namespace z5::support
