// The writer of the private clipboard stream: a loaded format, one object, one procedure, one
// command line, a text or a picture turned into items.
//
// References travel as names and calculations as their source text, so that the reader can
// resolve and compile them again in another application whose file and field numbers differ.
#pragma once

#include <cstdint>
#include <span>

namespace z5::exchange {

// Codes of write_clipboard_stream besides the item tags.
inline constexpr int kWriteBegin = 0;
inline constexpr int kWriteEnd = 1;
inline constexpr int kWritePutReady = 2;

// The one entry for writers:
//   0 begin, 1 end (puts the stream and its renderings on the clipboard), 2 put a complete
//   stream (`data`) under the private format alone;
//   0x0100, 0x0200, 0x0300, 0x0400, 0x0500, 0x0700: `data` is a whole format (its header and
//   parts, the object table in part 2 as it stands); the whole format is written;
//   0x0202, 0x0302: object `number` (1 = first) of the window or report format at `data`;
//   0x0502: procedure `number` of the format at `data` (an absent one as the empty placeholder);
//   0x0504: the command line at `data` (its stored form);
//   0x0804: the text at `data`, with the plain-text rendering;
//   0x0809: the picture at `data`, with its bitmap or metafile rendering;
//   any other code: a raw item of that tag holding `data`.
// Every code but 0, 1 and 2 is ignored unless a stream is being written. A format or an item
// that the stream cannot hold (an item passes 65,535 bytes) is refused with its message: the
// stream is dropped, so the end puts nothing rather than a truncated copy.
void write_clipboard_stream(int code, std::span<const std::uint8_t> data, std::uint32_t number = 0);

// The format in cache slot `slot` written with `code` (its live object table taken).
void write_cached_format(int code, int slot);

// Whether the last end (or put of a ready stream) left the stream on the clipboard.
bool clipboard_stream_failed();

}  // namespace z5::exchange
