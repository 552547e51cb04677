// Outside data brought into the program's own paste: the clipboard loaded as a stream (the
// program's private stream, or what another program left there turned into items), and a
// file pasted through the clipboard.
//
// A picture becomes a picture item behind a window object and a report object sized for it
// (each with its placement item), so that it can be pasted as a picture field of either kind
// of format or into a picture control. Bitmaps and metafiles come from other programs and from
// files: every header is checked against the bytes before it is used.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace z5::exchange {

// Pictures whose bits pass this are not pasted ("Picture uses too much memory and cannot be
// pasted").
inline constexpr std::size_t kLongestPastedBits = 64000;
// Plain text is taken up to its first NUL, at most this long.
inline constexpr std::size_t kLongestPastedText = 30000;

// The "open" of the reader: drops any stream, then takes the first of: the private stream, a
// metafile picture, a DIB (or else a bitmap), plain text. Leaves the stream loaded (position
// at the first item) when something was taken, idle otherwise.
void load_clipboard_stream();

// The picture bytes (without the count word) of a metafile picture: 16 bytes of prefix with the
// kind (3), the 8-byte METAFILEPICT record, the metafile's bits. Nullopt when the bits pass the
// limit (with its message) or there are none.
std::optional<std::vector<std::uint8_t>> metafile_picture_bytes(std::span<const std::uint8_t, 8> record,
                                                                std::span<const std::uint8_t> bits);
// The width and height in pixels a packed DIB's header gives: a header of 40 bytes or more
// (the later headers too) is read as the 40-byte one, with a top-down height's magnitude;
// the 12-byte core header has 16-bit sizes. Nullopt when the header is too short to say.
std::optional<std::pair<int, int>> dib_dimensions(std::span<const std::uint8_t> packed_dib);

// What kind of clipboard data a file pasted from file gives, by its extension: the text after
// the last "." of its name (the last part of the path), compared without regard to case.
enum class PasteFileKind { text, bitmap, metafile, nothing };
PasteFileKind paste_file_kind(const std::string& path);

// Reads the file onto the clipboard as its kind says (a bitmap as a DIB, a metafile with its
// METAFILEPICT, anything else that is pasted as text followed by a NUL), asking again while
// another program holds the clipboard. True when the data reached the clipboard; the caller
// then forwards Paste to the current window.
bool paste_file_to_clipboard(const std::string& path);

}  // namespace z5::exchange
