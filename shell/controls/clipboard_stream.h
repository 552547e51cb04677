// The program's private clipboard stream as the controls reach it.
//
// Cut and copy write a stream: begin, the items, end (which puts the stream on the clipboard
// with the plain-text, bitmap or metafile rendering of its first text or picture, so that other
// programs can paste it too). Paste opens the stream, which takes the program's own stream from
// the clipboard or else turns what another program left there (a metafile, a bitmap, text)
// into items, asks for the item it wants and closes the stream again. The stream itself lives
// above the controls; the program's wiring installs it.
#pragma once

#include <cstdint>
#include <span>

#include "core/support/services.h"

namespace z5::controls {

// Item tags the controls write and read.
inline constexpr int kStreamTextItem = 0x0804;
inline constexpr int kStreamPictureItem = 0x0809;
// Two bytes (emphasis, colour number) the edit control writes before its text.
inline constexpr int kStreamTextStyleItem = 0x0810;

// Write codes.
inline constexpr int kStreamBegin = 0;
inline constexpr int kStreamEnd = 1;
// Read codes below 256.
inline constexpr int kStreamOpen = 0;
inline constexpr int kStreamClose = 1;
inline constexpr int kStreamRewind = 2;

class ClipboardStream {
 public:
  virtual ~ClipboardStream() = default;
  // kStreamBegin, kStreamEnd, or the tag of an item holding `data`.
  virtual void write_clipboard_stream(int code, std::span<const std::uint8_t> data) = 0;
  // kStreamOpen, kStreamClose, kStreamRewind (each answers 0), or a tag of 256 or more: the tag
  // of the next item of that kind (or of an item that comes with it, such as the text style
  // before a text) with its bytes in `item`, 0 when none is left. The bytes stay valid until
  // the next read.
  virtual int read_clipboard_stream(int code, std::span<const std::uint8_t>& item) = 0;
};
extern support::ServiceSlot<ClipboardStream> clipboard_stream;

}  // namespace z5::controls
