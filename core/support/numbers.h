// Numbers and page measures as text, and the TextBlock.
//
// Every text that becomes a real goes through text_to_number, and every scaling by a power of
// ten through scale_by_power_of_ten (messages.h): reals in index keys compare exactly, so two
// routes that differ by one unit in the last place would make an exact find miss.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/support/handles.h"

namespace z5::support {

// Decimal places from this value on select the exponent form of real_to_text.
inline constexpr int kExponentForm = 24;
inline constexpr std::int16_t kDefaultExponentDigits = 12;

// ---- Settings ----

// The country's decimal and thousands characters ("." and "," until set).
void set_decimal_character(char c);
char decimal_character();
void set_thousands_character(char c);
char thousands_character();
// Significant digits of the exponent form; a negative setting selects the fixed-mantissa
// exponent form with that many digits.
void set_exponent_digits(std::int16_t digits);
std::int16_t exponent_digits();
// The application's measure unit: inches (false) or centimetres (true).
void set_measure_in_centimetres(bool centimetres);
bool measure_in_centimetres();

// ---- Conversions ----

void long_to_text(std::int32_t value, std::string& out);
void int_to_text(std::int16_t value, int limit, std::string& out);
// Decimal places 0-23 give the fixed form, 24 and above the exponent form; cut at `limit`.
void real_to_text(double value, int decimal_places, int limit, std::string& out);
// True when `text` is a valid number; `decimal_places` are those written, or 24 when the
// text has an exponent. An invalid text gives 0 and 0 places.
bool text_to_number(std::string_view text, double& value, int& decimal_places);
// Thousandths of an inch (0-30000) from a text in the current measure unit.
bool text_to_measure(std::string_view text, int& thousandths);
void measure_to_text(int thousandths, bool unit_word, int limit, std::string& out);
// Writes `text` into `line` at 1-based `position`: alignment 2 makes it end there, 3 centres
// it there, any other starts it there; a shorter line is padded with spaces.
void place_text_in_line(std::string_view text, int alignment, int position, std::string& line);

// ---- The TextBlock ----
//
// One movable block: a 16-bit length (low byte first), the text and a NUL, with memory of at
// least the reserved size + 16 bytes.

inline constexpr std::uint32_t kTextBlockStartSize = 4200;
inline constexpr std::uint32_t kTextBlockMaxReserve = 32000;
inline constexpr std::uint32_t kTextBlockSlack = 16;
inline constexpr std::uint32_t kTextBlockTextOffset = 2;

// The locked block, grown first when its memory is below size + 16; no memory is fatal.
std::uint8_t* grow_text_block(std::int32_t size);
// The same, but no memory shows the insufficient-memory box and gives null.
std::uint8_t* grow_text_block_checked(std::int32_t size);
// Stores length, text and NUL (the text is cut at 65,535 bytes); the block is left unlocked.
void set_text_block(std::span<const std::uint8_t> text);
void set_text_block(std::string_view text);
void clear_text_block();
// Resizes the block to size + 16 bytes; when that succeeded, size becomes the reserved size.
bool reserve_text_block(std::uint32_t size);
// Puts a block of the same layout (a received value) in the TextBlock's place; the old one
// is freed.
void replace_text_block(Handle block);
void free_text_block();
Handle text_block_handle();
std::uint32_t text_block_length();
std::uint32_t text_block_reserved();
// The current text; valid until the block next changes.
std::string_view text_block_text();

void reset_numbers_state();

}  // namespace z5::support
