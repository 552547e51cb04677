/*
 * Decodes a stored window format into a WindowFormat in two layers. The image reader cuts the
 * parts out by the header, hands parts 0 and 1 to the part reader, and afterwards fills in the
 * procedure flags from parts 2 and 3. The part reader measures the settings and the object array
 * before settings_of and object_of pick values from fixed offsets. The first check that fails ends
 * the reading with its FormatDamage and no format.
 */
#include "shell/windows/window_format.h"

#include "core/appfile/layout.h"
#include "core/support/byte_order.h"

namespace z5::windows {

namespace {

// A window format is laid out low byte first.
constexpr auto& word_at = support::get16;
constexpr auto& long_at = support::get32;

// Reinterprets the 16 bits as signed: a stored height of 0xFFFE becomes -2, which stands for two
// lines.
std::int16_t signed_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::int16_t>(word_at(b, at));
}

WindowFormatReading refused(FormatDamage damage) { return WindowFormatReading{std::nullopt, damage}; }

// A block of 40000 bytes passes for a bitmap, a picture object or kind 19 but is refused for a
// text object. A picture field (kind 6) falls under the smaller limit too.
std::size_t value_limit(int kind) {
  return kind == kBitmapObject || kind == kHiddenObject || kind == kPictureObject ? kMaxPictureValueBlock
                                                                                   : kMaxValueBlock;
}

// Needs the full 24 bytes in `p`. Bytes 16-17 and 19-23 are passed over.
WindowSettings settings_of(std::span<const std::uint8_t> p) {
  WindowSettings s;
  s.object_count = word_at(p, 0);
  s.field_count = word_at(p, 2);
  s.flags = word_at(p, 4);
  s.commands_menu = p[6];
  s.option7 = p[7];
  s.left = signed_at(p, 8);
  s.top = signed_at(p, 10);
  s.right = signed_at(p, 12);
  s.bottom = signed_at(p, 14);
  s.option18 = p[18];
  return s;
}

WindowObject object_of(std::span<const std::uint8_t> o) {
  WindowObject w;
  w.left = signed_at(o, 0);
  w.top = signed_at(o, 2);
  w.width = signed_at(o, 4);
  w.height = signed_at(o, 6);
  w.file = o[8];
  w.field = o[9];
  w.kind = o[10];
  w.look = o[11];
  w.colours = o[12];
  w.byte13 = o[13];
  w.style = word_at(o, 14);
  w.flags = word_at(o, 16);
  w.value_offset = long_at(o, 18);
  return w;
}

}  // namespace

WindowFormatReading read_window_format(std::span<const std::uint8_t> part0, std::span<const std::uint8_t> part1) {
  if (part0.size() < kSettingsSize) return refused(FormatDamage::settings_cut);
  WindowFormat f;
  f.settings = settings_of(part0);
  const std::size_t objects = f.settings.object_count;
  if (objects > kMaxWindowObjects) return refused(FormatDamage::too_many_objects);
  if (f.settings.field_count > kMaxWindowFields) return refused(FormatDamage::too_many_fields);
  if (f.settings.field_count > objects) return refused(FormatDamage::fields_over_objects);
  // Computed in size_t after the count was limited, so the product cannot overflow. Three objects
  // need 24 + 66 = 90 bytes.
  if (part0.size() < kSettingsSize + kObjectSize * objects) return refused(FormatDamage::objects_cut);

  // A part 1 too short to hold even the title's length byte holds an empty title.
  if (part1.size() > kTitleOffset) {
    const std::size_t length = part1[kTitleOffset];
    // The length byte itself counts: a title of 5 characters needs a part 1 of at least 7 bytes.
    if (kTitleOffset + 1 + length > part1.size()) return refused(FormatDamage::title_cut);
    const auto title = part1.subspan(kTitleOffset + 1, length);
    f.title.assign(title.begin(), title.end());
  }

  f.objects.reserve(objects);
  for (std::size_t n = 0; n < objects; ++n) {
    WindowObject o = object_of(part0.subspan(kSettingsSize + kObjectSize * n, kObjectSize));
    if (o.value_offset != 0) {
      // Widened to 64 bits so that adding to an offset near 0xFFFFFFFF cannot wrap round to a
      // small number and pass the check.
      const std::uint64_t at = o.value_offset;
      if (at + 2 > part1.size()) return refused(FormatDamage::value_outside);
      // The length word may be read only now that both its bytes are known to lie inside part 1;
      // the block's own bytes are checked once the length is known.
      const std::size_t length = word_at(part1, static_cast<std::size_t>(at));
      if (length > value_limit(o.kind)) return refused(FormatDamage::value_too_long);
      if (at + 2 + length > part1.size()) return refused(FormatDamage::value_outside);
      const auto bytes = part1.subspan(static_cast<std::size_t>(at) + 2, length);
      o.value.assign(bytes.begin(), bytes.end());
    }
    f.objects.push_back(std::move(o));
  }
  return WindowFormatReading{std::move(f), FormatDamage::none};
}

WindowFormatReading read_window_format(std::span<const std::uint8_t> image) {
  if (image.size() < appfile::kHeaderSize) return refused(FormatDamage::not_window_format);
  const appfile::FormatHeader h = appfile::FormatHeader::read(image);
  // Must come before the subspan calls below, because a subspan reaching past its span is
  // undefined behaviour.
  if (h.part0_offset < appfile::kHeaderSize || h.total() > image.size())
    return refused(FormatDamage::not_window_format);
  const auto part0 = image.subspan(h.part0_offset, h.part_size[0]);
  const auto part1 = image.subspan(static_cast<std::size_t>(h.part_start(1)), h.part_size[1]);
  WindowFormatReading reading = read_window_format(part0, part1);
  // An object table entry counts as a procedure only when it points inside part 3; whoever
  // runs the procedure reads the object itself, checked.
  if (reading.format) {
    const auto table = image.subspan(static_cast<std::size_t>(h.part_start(2)), h.part_size[2]);
    const std::uint64_t part3 = h.part_size[3];
    auto& present = reading.format->procedures;
    // One flag per whole 4-byte entry: a table of 10 bytes gives two, and the last 2 bytes are
    // ignored.
    present.resize(table.size() / 4);
    for (std::size_t n = 0; n < present.size(); ++n) {
      const std::uint32_t at = long_at(table, 4 * n);
      // Offsets count from the start of part 3. With a part 3 of 100 bytes, 99 is present, while
      // 100 and 0 are not.
      present[n] = at != 0 && at < part3;
    }
  }
  return reading;
}

}  // namespace z5::windows
