// Window formats for tests and for the builder: a plain description of a window (its settings,
// its fields and background objects, their value blocks, its title and procedures) laid out
// byte by byte as the application file stores it.
//
// Like the rest of appfile_builder it shares no code with the engine, so a reader of window
// formats can be checked against it. The format it lays out (kind 2, as the directory's add
// operation makes a format: part 0 at offset 24):
//   part 0: the window settings (24 bytes), then one 22-byte object per field and per
//     background object, the fields first (object n at 24 + 22 × (n − 1));
//   part 1: one leading byte, the title at offset 1 (a length byte and the text), then each
//     object's value block in object order: a 16-bit length and that many bytes; the object
//     holds the block's offset in part 1 (0: no block);
//   parts 2 and 3: the procedures, procedure n as object n.
//
// The encoder refuses only what the layout cannot hold (a title over 255 bytes, a value block
// over 65,535 bytes, more than 65,535 objects); the window's own limits (240 fields, 2000
// objects, 32,000 or 64,000 bytes a value block) are left to the reader to refuse, so that
// tests can build formats that break them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "builder/appfile_builder.h"

namespace z5::testing {

// Object kinds: 0-6 fields shown by a control, 16-24 background objects.
namespace window_kind {
inline constexpr std::uint8_t kEntry = 0;
inline constexpr std::uint8_t kCheckBox = 1;
inline constexpr std::uint8_t kRadioButton = 2;
inline constexpr std::uint8_t kPushButton = 3;
inline constexpr std::uint8_t kUserButton = 4;
inline constexpr std::uint8_t kListField = 5;
inline constexpr std::uint8_t kPictureField = 6;
inline constexpr std::uint8_t kText = 16;
inline constexpr std::uint8_t kLineOrBox = 17;
inline constexpr std::uint8_t kBitmap = 18;
inline constexpr std::uint8_t kNothing = 19;
inline constexpr std::uint8_t kRoundedBox = 20;
inline constexpr std::uint8_t kOval = 21;
inline constexpr std::uint8_t kLine = 22;
inline constexpr std::uint8_t kBox = 23;
inline constexpr std::uint8_t kPicture = 24;
}  // namespace window_kind

// The window's flag word: the frame kind in bits 0-2, then (frame kinds 0 and 1 only) these.
namespace window_flag {
inline constexpr std::uint16_t kCaption = 0;
inline constexpr std::uint16_t kCaptionAndSystemMenu = 1;
inline constexpr std::uint16_t kDialogFrame = 2;
inline constexpr std::uint16_t kBorder = 3;
inline constexpr std::uint16_t kNoFrame = 4;
inline constexpr std::uint16_t kSizing = 1u << 3;
inline constexpr std::uint16_t kMaximiseBox = 1u << 4;
inline constexpr std::uint16_t kHorizontalScroll = 1u << 5;
inline constexpr std::uint16_t kVerticalScroll = 1u << 6;
}  // namespace window_flag

// An object's flag word. Some bits mean one thing for one kind and another for another.
namespace object_flag {
inline constexpr std::uint16_t kHidden = 1u << 0;
inline constexpr std::uint16_t kCalculated = 1u << 1;        // entry
inline constexpr std::uint16_t kFramed = 1u << 2;            // entry: frame mode 1
inline constexpr std::uint16_t kScrolling = 2u << 2;         // entry: frame mode 2
inline constexpr std::uint16_t kListHorizontalScroll = 1u << 2;  // list
inline constexpr std::uint16_t kWholeCalculation = 1u << 4;  // entry: one calculation, or validation
inline constexpr std::uint16_t kListLine = 1u << 5;          // entry, check box, radio button
inline constexpr std::uint16_t kPictureOption = 1u << 6;     // picture
inline constexpr std::uint16_t kUniqueIndex = 1u << 6;       // entry
inline constexpr std::uint16_t kPictureHorizontalScroll = 1u << 7;
inline constexpr std::uint16_t kLookUp = 1u << 7;            // entry
inline constexpr std::uint16_t kPictureVerticalScroll = 1u << 8;
inline constexpr std::uint16_t kUpperCase = 1u << 8;         // entry
inline constexpr std::uint16_t kMinusAllowed = 1u << 9;      // entry
inline constexpr std::uint16_t kInputOption = 1u << 10;      // entry
inline constexpr std::uint16_t kShownEnteringData = 1u << 11;  // buttons
inline constexpr std::uint16_t kShownDisplaying = 1u << 12;    // buttons
inline constexpr std::uint16_t kOnlyWithRecord = 1u << 13;     // buttons
inline constexpr std::uint16_t kHideNotGrey = 1u << 14;        // buttons
}  // namespace object_flag

// The window settings at the start of part 0. The rectangle is the client area in stored units.
struct WindowSettingsDesc {
  std::uint16_t flags = window_flag::kCaptionAndSystemMenu;
  std::uint8_t commands_menu = 0;  // byte 6 (bit 0: show the Commands menu)
  std::uint8_t option7 = 0;
  std::int16_t left = 0, top = 0, right = 0, bottom = 0;
  std::uint8_t option18 = 0;
};

// One 22-byte object. Bytes 16-17 of the settings and 19-23 are not read and stay 0; byte 13
// is kept as given.
struct WindowObjectDesc {
  std::uint8_t kind = window_kind::kEntry;
  std::int16_t left = 0, top = 0, width = 0, height = 0;  // height 0: one line, −n: n lines
  std::uint8_t file = 0;   // byte 8: the field's file; buttons 1 OK, 2 Cancel; lists the list
  std::uint8_t field = 0;  // byte 9
  std::uint8_t style = 0;  // byte 11: justification, picture mode or line style; emphasis high
  std::uint8_t colours = 0;  // byte 12: text or line colour low, fill colour high
  std::uint8_t byte13 = 0;
  std::uint16_t font_style = 0;
  std::uint16_t flags = 0;
  // The value block's bytes (stored as they are: compiled calculations, compiled bracket
  // texts, pictures); nullopt gives the object offset 0.
  std::optional<std::vector<std::uint8_t>> value;
};

struct WindowFormatDesc {
  std::string name;
  std::string description;
  WindowSettingsDesc settings;
  std::string title;  // the stored bytes (compiled bracket text)
  std::vector<WindowObjectDesc> fields;      // objects 1 to the field count
  std::vector<WindowObjectDesc> background;  // the objects after the fields
  std::vector<std::optional<BuiltObject>> procedures;  // procedure n is object n
};

// A value block's bytes from a text.
std::vector<std::uint8_t> value_bytes(const std::string& text);

// The two parts as laid out. `value_offsets`, when given, receives each object's value offset
// (0 for none), fields first.
std::vector<std::uint8_t> window_part0(const WindowFormatDesc& w);
std::vector<std::uint8_t> window_part1(const WindowFormatDesc& w, std::vector<std::uint32_t>* value_offsets = nullptr);

// The format for AppFileBuilder::add.
BuiltFormat built_window_format(const WindowFormatDesc& w);
// The whole format stream (header and parts 0-3).
std::vector<std::uint8_t> window_format_stream(const WindowFormatDesc& w);

}  // namespace z5::testing
