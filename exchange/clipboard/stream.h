// The private clipboard stream: one block of tagged items that carries whole formats, the
// objects of window and report formats, procedures, command lines, texts and pictures from one
// place of the program (or one application) to another.
//
// Layout, every number low byte first, no padding:
//   0  32 bits  total length: the bytes used, these 4 included; the position past the last item
//   4  items    each: tag (16 bits), data length n (16 bits), n data bytes
// A stream put on the clipboard ends with the end mark (tag 1, no data). The block may be
// longer than the total length; what lies beyond it is not read.
//
// The stream is program-wide: idle, being written (between a begin and an end) or loaded for
// reading (from the clipboard). While it is written, the first plain text, the first bitmap
// (from a device bitmap or a shared monochrome picture) and the first metafile met among the
// items are kept as renderings, which the end puts on the clipboard beside the stream so that
// other programs can paste them.
//
// A stream on the clipboard may come from another copy of the program, from an older edition's
// formats converted, or from anything that registered the same format name: the reader treats
// it as outside input. Every item's length is checked against the total length and the total
// against the block before a byte is read; a stream that does not hold together is refused as
// damaged and nothing of it is used.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/support/handles.h"
#include "platform/gfx/gdi.h"

namespace z5::exchange {

// ---- Item tags ----
inline constexpr std::uint16_t kTagEnd = 0x0001;
inline constexpr std::uint16_t kTagFileFormat = 0x0100;
inline constexpr std::uint16_t kTagField = 0x0102;
inline constexpr std::uint16_t kTagWindowFormat = 0x0200;
inline constexpr std::uint16_t kTagWindowObject = 0x0202;
inline constexpr std::uint16_t kTagWindowObjectsEnd = 0x0203;
inline constexpr std::uint16_t kTagWindowPlacement = 0x0210;
inline constexpr std::uint16_t kTagReportFormat = 0x0300;
inline constexpr std::uint16_t kTagReportObject = 0x0302;
inline constexpr std::uint16_t kTagSortField = 0x0303;
inline constexpr std::uint16_t kTagReportPlacement = 0x0310;
inline constexpr std::uint16_t kTagSearchFormat = 0x0400;
inline constexpr std::uint16_t kTagSearchLine = 0x0402;
inline constexpr std::uint16_t kTagMenuFormat = 0x0500;
inline constexpr std::uint16_t kTagProcedure = 0x0502;
inline constexpr std::uint16_t kTagCommandLine = 0x0504;
inline constexpr std::uint16_t kTagCommandPrefix = 0x0510;
inline constexpr std::uint16_t kTagWholeFormat = 0x0700;
inline constexpr std::uint16_t kTagFieldName = 0x0800;
inline constexpr std::uint16_t kTagCalculation = 0x0801;
inline constexpr std::uint16_t kTagWholeCalculation = 0x0802;
inline constexpr std::uint16_t kTagFieldNameList = 0x0803;
inline constexpr std::uint16_t kTagText = 0x0804;
inline constexpr std::uint16_t kTagData18 = 0x0805;
inline constexpr std::uint16_t kTagFileName = 0x0806;
inline constexpr std::uint16_t kTagFieldTexts = 0x0807;
inline constexpr std::uint16_t kTagData19 = 0x0808;
inline constexpr std::uint16_t kTagPicture = 0x0809;
inline constexpr std::uint16_t kTagTextStyle = 0x0810;
inline constexpr std::uint16_t kTagTableFormat = 0x0D00;

inline constexpr std::size_t kStreamHeader = 4;
inline constexpr std::size_t kItemHeader = 4;
inline constexpr std::size_t kLongestItem = 0xFFFF;

// The program's module name: the private format's name.
inline constexpr const char* kPrivateFormatName = "ZELPA5";

enum StreamState : int { kStreamIdle = 0, kStreamWriting = 1, kStreamLoaded = 2 };

struct ClipboardStreamState {
  bool registered = false;
  std::uint16_t private_format = 0;  // 0 when registration failed
  int state = kStreamIdle;
  // Writing: the total length so far. Reading: the offset of the next item.
  std::uint32_t position = 0;
  bool has_stream = false;
  std::vector<std::uint8_t> stream;
  // The renderings gathered while writing (none when empty or 0).
  std::optional<std::string> text_rendering;  // with its closing NUL
  platform::GdiHandle bitmap_rendering = 0;
  support::Handle metafile_rendering = 0;  // a block holding a METAFILEPICT
  // Set by the end and by putting a ready stream; cleared once the stream reached the
  // clipboard. The application-file utilities report a copy that did not.
  bool failed = false;
};

ClipboardStreamState& clipboard_stream_state();

// Registers the private format on its first call; then drops any stream and renderings and
// returns to idle.
void reset_clipboard_stream();

// Appends one item while the stream is written (nothing in any other state). Memory that
// cannot be had drops the stream with the insufficient-memory warning, and the items after it
// are ignored. An item longer than 65,535 bytes cannot be written; callers refuse such a
// format before they begin.
void append_clipboard_item(std::uint16_t tag, std::span<const std::uint8_t> data);
// Keeps `text` (its bytes, a NUL is added) as the text rendering when there is none yet.
void keep_text_rendering(std::span<const std::uint8_t> text);

// Code 0: begin a stream (idle after a failed registration).
void begin_clipboard_stream();
// Code 1: end the stream and put it and its renderings on the clipboard; true when it got
// there. Nothing is put without a stream or a text rendering, or when the clipboard is held
// by another program.
bool end_clipboard_stream();
// Code 2: a complete stream built elsewhere put on the clipboard under the private format
// alone; true when it got there. A stream that does not hold together is refused.
bool put_ready_clipboard_stream(std::span<const std::uint8_t> stream);

// ---- Reading items ----

enum class NextItem { item, end, damaged };

struct StreamItem {
  std::uint16_t tag = 0;
  std::span<const std::uint8_t> data;
  std::uint32_t start = 0;  // the item's own offset, for putting it back
};

// The item at the loaded stream's position, advancing past it. `end` at the end mark or the
// total length; `damaged` when the item's header or data would pass the total length.
NextItem next_clipboard_item(StreamItem& item);

// Whether `bytes` form a stream that holds together: a total length of at least 4 that the
// bytes hold, items that each end inside it. `why` (when given) says what does not fit.
bool check_clipboard_stream(std::span<const std::uint8_t> bytes, std::string* why = nullptr);

// Takes `bytes` as the loaded stream (state 2, the position at the first item) when they
// hold together; false (the stream idle) otherwise.
bool load_clipboard_stream_bytes(std::span<const std::uint8_t> bytes);

// A stream's total length, and the bytes of a stream of items (for tests and the conversions'
// own streams).
std::vector<std::uint8_t> make_clipboard_stream(const std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>>& items);

}  // namespace z5::exchange
