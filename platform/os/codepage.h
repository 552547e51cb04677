// Character sets. Text inside the system is Windows-1252 ("ANSI") bytes; OEM is code page 850
// (437 as a setting). Unicode appears only at the edges (glyphs, keyboard, desktop clipboard,
// Linux file names), converted here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace z5::platform {

// Upper and lower casing of one Windows-1252 character, 128-255 included (é↔É, ÿ↔Ÿ 0x9F,
// š↔Š, œ↔Œ, ž↔Ž; ß, µ and the undefined positions stay as they are).
std::uint8_t ansi_upper(std::uint8_t c);
std::uint8_t ansi_lower(std::uint8_t c);
bool ansi_is_alpha(std::uint8_t c);
bool ansi_is_upper(std::uint8_t c);
bool ansi_is_lower(std::uint8_t c);

// ANSI <-> OEM (code page 850 by default, 437 when selected). Characters without an
// equivalent become the nearest look-alike or '_' as Windows' tables did.
enum class OemCodePage { cp850, cp437 };
void set_oem_code_page(OemCodePage cp);
OemCodePage oem_code_page();
// Back to code page 850, as at start.
void reset_codepage_state();
std::uint8_t ansi_to_oem(std::uint8_t c);
std::uint8_t oem_to_ansi(std::uint8_t c);
void ansi_to_oem(std::string& text);
void oem_to_ansi(std::string& text);

// Windows-1252 <-> UTF-8. Bytes 0x81, 0x8D, 0x8F, 0x90, 0x9D map to U+0081... so every
// byte survives a round trip; a code point with no 1252 form becomes '?'.
std::string ansi_to_utf8(std::string_view ansi);
std::string utf8_to_ansi(std::string_view utf8);
char32_t ansi_to_unicode(std::uint8_t c);
// 0 when the code point has no Windows-1252 form.
std::uint8_t unicode_to_ansi(char32_t cp);

}  // namespace z5::platform
