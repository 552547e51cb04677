// A window format as the runtime reads it: the window's settings, its objects (the fields
// first, then the background objects), its title and the objects' value blocks.
//
// The format's bytes come from the application file and are trusted for nothing. Reading
// checks every count, offset and length against the part that holds it and copies what it
// needs, so that nothing later reads the format's bytes again: a format that does not hold
// together is refused whole (the caller shows the damaged-format error), never read past its
// end.
//
// Part 0 begins with the 24 bytes of settings; object n (from 1) follows at 24 + 22 (n - 1).
// Part 1 holds the title at offset 1 (a length byte and the text) and the value blocks (a
// 16-bit length and the bytes) wherever the objects point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace z5::windows {

inline constexpr std::size_t kSettingsSize = 24;
inline constexpr std::size_t kObjectSize = 22;
inline constexpr int kMaxWindowFields = 240;
inline constexpr int kMaxWindowObjects = 2000;
inline constexpr std::size_t kMaxValueBlock = 32000;
inline constexpr std::size_t kMaxPictureValueBlock = 64000;  // bitmaps, pictures and kind 19
inline constexpr std::size_t kTitleOffset = 1;
inline constexpr std::uint8_t kWindowFormatKind = 2;  // the FormatKind of window formats

enum ObjectKind : std::uint8_t {
  kEntryField = 0,
  kCheckBox = 1,
  kRadioButton = 2,
  kPushButton = 3,
  kUserButton = 4,
  kListField = 5,
  kPictureField = 6,
  kTextObject = 16,
  kLineOrBox = 17,
  kBitmapObject = 18,
  kHiddenObject = 19,
  kRoundedBox = 20,
  kOvalObject = 21,
  kLineObject = 22,
  kBoxObject = 23,
  kPictureObject = 24,
};

// The window flag word.
inline constexpr std::uint16_t kFrameKindMask = 0x0007;
inline constexpr int kFrameCaption = 0;
inline constexpr int kFrameCaptionAndMenu = 1;
inline constexpr int kFrameDialog = 2;
inline constexpr int kFrameNone = 4;  // 3, 5, 6 and 7: a plain border
inline constexpr std::uint16_t kWindowSizingFrame = 0x0008;
inline constexpr std::uint16_t kWindowMaximiseBox = 0x0010;
inline constexpr std::uint16_t kWindowHorizontalScroll = 0x0020;
inline constexpr std::uint16_t kWindowVerticalScroll = 0x0040;

// The object flag word (which bits count depends on the kind).
inline constexpr std::uint16_t kObjectHidden = 1u << 0;
inline constexpr std::uint16_t kEntryCalculated = 1u << 1;
inline constexpr int kEntryFrameShift = 2;  // bits 2-3: 0 plain, 1 framed, 2 scrolling
inline constexpr std::uint16_t kListHorizontalScroll = 1u << 2;
inline constexpr std::uint16_t kEntryWholeCalculation = 1u << 4;
inline constexpr std::uint16_t kListLineField = 1u << 5;
inline constexpr std::uint16_t kPictureOption = 1u << 6;
inline constexpr std::uint16_t kEntryUniqueIndex = 1u << 6;
inline constexpr std::uint16_t kPictureHorizontalScroll = 1u << 7;
inline constexpr std::uint16_t kEntryLookUp = 1u << 7;
inline constexpr std::uint16_t kPictureVerticalScroll = 1u << 8;
inline constexpr std::uint16_t kEntryUpperCase = 1u << 8;
inline constexpr std::uint16_t kEntryMinusAllowed = 1u << 9;
inline constexpr std::uint16_t kEntryInputOption = 1u << 10;
inline constexpr std::uint16_t kButtonInEnterData = 1u << 11;
inline constexpr std::uint16_t kButtonInDisplay = 1u << 12;
inline constexpr std::uint16_t kButtonNeedsRecord = 1u << 13;
inline constexpr std::uint16_t kButtonHideWhenUnavailable = 1u << 14;

struct WindowSettings {
  std::uint16_t object_count = 0;
  std::uint16_t field_count = 0;
  std::uint16_t flags = 0;
  std::uint8_t commands_menu = 0;  // bit 0: show the Commands menu while open
  std::uint8_t option7 = 0;        // carried into the WindowData (the message filter reads it)
  std::int16_t left = 0, top = 0, right = 0, bottom = 0;  // the client area, stored units
  std::uint8_t option18 = 0;       // carried into the WindowData

  int frame_kind() const { return flags & kFrameKindMask; }
};

struct WindowObject {
  std::int16_t left = 0, top = 0, width = 0, height = 0;  // stored units; height 0 one line,
                                                          // negative that many lines
  std::uint8_t file = 0;    // the FieldRef's file; buttons 1 OK, 2 Cancel; lists the list number
  std::uint8_t field = 0;   // the FieldRef's field, 0 none
  std::uint8_t kind = 0;    // ObjectKind
  std::uint8_t look = 0;    // low nibble justification / picture mode / line style; high emphasis
  std::uint8_t colours = 0; // low nibble text or line colour, high nibble fill colour
  std::uint8_t byte13 = 0;  // not read by the runtime
  std::uint16_t style = 0;  // FontStyleWord
  std::uint16_t flags = 0;
  std::uint32_t value_offset = 0;  // in part 1; 0 none
  std::vector<std::uint8_t> value;  // the value block's bytes (its length word left off)

  bool is_field_kind() const { return kind <= kPictureField; }
  bool is_button() const { return kind >= kCheckBox && kind <= kUserButton; }
  int justification() const { return look & 0x0F; }
  int emphasis() const { return look >> 4; }
  int entry_frame_mode() const { return (flags >> kEntryFrameShift) & 3; }
  // The list a list field shows: 1-8, any other number list 1.
  int list_number() const { return file >= 1 && file <= 8 ? file : 1; }
};

struct WindowFormat {
  WindowSettings settings;
  std::string title;  // as stored: a short bracket text
  std::vector<WindowObject> objects;  // object n at [n - 1]; the fields first
  // Procedure n (the format's named object n) is present at [n]; read from a whole image only.
  std::vector<bool> procedures;

  int field_count() const { return settings.field_count; }
  // Field or object n, from 1.
  const WindowObject& object(int n) const { return objects.at(static_cast<std::size_t>(n - 1)); }
};

// What is wrong with a format that is refused.
enum class FormatDamage {
  none,
  not_window_format,   // the image is too short for a format's header and parts
  settings_cut,        // part 0 shorter than the settings
  too_many_objects,    // over 2000
  too_many_fields,     // over 240
  fields_over_objects, // more fields than objects
  objects_cut,         // the objects do not all lie inside part 0
  title_cut,           // the title runs past part 1
  value_outside,       // a value block's length word or bytes lie outside part 1
  value_too_long,      // a value block over its kind's limit
};

struct WindowFormatReading {
  std::optional<WindowFormat> format;
  FormatDamage damage = FormatDamage::none;
};

// Reads a window format from its parts 0 and 1.
WindowFormatReading read_window_format(std::span<const std::uint8_t> part0, std::span<const std::uint8_t> part1);
// The same from a whole format image (header and parts, as the format cache holds it), with
// the procedures its object table names.
WindowFormatReading read_window_format(std::span<const std::uint8_t> image);

}  // namespace z5::windows
