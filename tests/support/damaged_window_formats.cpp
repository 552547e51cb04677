/*
 * Makes window formats for tests to open: one sound description covering many object kinds, a list
 * of formats each spoiled in a chosen way, and a list that sits exactly at the limits. A
 * description is turned into finished bytes by the builder, and most lies are then written
 * straight into part 0 or part 1, so nothing recomputes the counts and offsets around them. The
 * lies find their objects by number, which ties them to the order in which the sound window adds
 * its objects.
 */
#include "tests/support/damaged_window_formats.h"

#include <cstdint>
#include <functional>
#include <utility>

namespace z5::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Part 0 is taken as 24 bytes of settings followed by one 22-byte record per object.
constexpr std::size_t kSettings = 24;
constexpr std::size_t kObject = 22;

// Objects count from 1, fields first and background objects after them. Object 1 is at 24 and
// object 3 at 24 + 2 * 22 = 68.
std::size_t object_at(int n) { return kSettings + kObject * static_cast<std::size_t>(n - 1); }

// Low byte first, and bits above 16 are dropped. The two bytes must already exist, since the
// vector is not grown.
void put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

// The top byte is widened to unsigned before its shift, because shifting a value of 128 or more by
// 24 would not fit a signed int.
std::uint32_t get32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Without a value the object's value stays at its default. Height starts at 0, and callers that
// need another height set it afterwards.
WindowObjectDesc object(std::uint8_t kind, std::int16_t left, std::int16_t top, std::uint8_t file, std::uint8_t field,
                        std::optional<std::string> value = std::nullopt) {
  WindowObjectDesc o;
  o.kind = kind;
  o.left = left;
  o.top = top;
  o.width = 80;
  o.height = 0;
  o.file = file;
  o.field = field;
  if (value) o.value = value_bytes(*value);
  return o;
}

constexpr std::uint8_t kVariables = 100;

// The sound window with its parts changed by `lie`.
DamagedWindowFormat damaged(const std::string& name, std::string lie, const std::function<void(Bytes& part0, Bytes& part1)>& change,
                            const WindowFormatDesc& base) {
  DamagedWindowFormat d;
  d.lie = std::move(lie);
  // The change works on bytes the builder has finished, so a false count or offset stays exactly
  // as it was written.
  d.format = built_window_format(base);
  d.format.name = name;
  change(d.format.part0, d.format.part1);
  return d;
}

// A window of `fields` calculated entry fields and `boxes` boxes.
WindowFormatDesc many(int fields, int boxes) {
  WindowFormatDesc w;
  w.title = "Many";
  // The modulo keeps the top position within 0-199 however many fields are asked for.
  for (int i = 0; i < fields; ++i) {
    WindowObjectDesc o = object(window_kind::kEntry, 0, static_cast<std::int16_t>(i % 200), 0, 0, "x");
    o.flags = object_flag::kCalculated;
    w.fields.push_back(o);
  }
  for (int i = 0; i < boxes; ++i) w.background.push_back(object(window_kind::kBox, 0, 0, 0, 0));
  return w;
}

}  // namespace

WindowFormatDesc sound_window_format(const std::string& name) {
  WindowFormatDesc w;
  w.name = name;
  w.description = "Every object kind";
  w.settings.flags = window_flag::kCaptionAndSystemMenu | window_flag::kVerticalScroll;
  w.settings.right = 400;
  w.settings.bottom = 200;
  w.title = "Every kind";
  // The order of these fields is relied on by number in damaged_window_formats: 2 is the check
  // box, 3 the first radio button, 5 the push button and 7 the list. Inserting a field before them
  // would move the lies to other objects.
  WindowObjectDesc entry = object(window_kind::kEntry, 10, 10, kVariables, 1, "x");
  entry.flags = object_flag::kCalculated;
  w.fields.push_back(entry);
  w.fields.push_back(object(window_kind::kCheckBox, 10, 30, kVariables, 2, "&Check"));
  w.fields.push_back(object(window_kind::kRadioButton, 10, 50, kVariables, 3, "&One"));
  w.fields.push_back(object(window_kind::kRadioButton, 10, 70, kVariables, 3, "&Two"));
  w.fields.push_back(object(window_kind::kPushButton, 200, 10, 1, 0, "&OK"));
  w.fields.push_back(object(window_kind::kUserButton, 200, 30, 0, 0, "&User"));
  WindowObjectDesc list = object(window_kind::kListField, 200, 50, 1, 0, "x");
  list.height = -4;
  w.fields.push_back(list);
  WindowObjectDesc picture = object(window_kind::kPictureField, 300, 50, 0, 0);
  picture.height = 40;
  w.fields.push_back(picture);
  // The order matters here too: the text is background[0], the bitmap background[2] and the
  // picture background[3] when the formats at the limits replace their values.
  w.background.push_back(object(window_kind::kText, 10, 100, 0, 0, "A text"));
  w.background.push_back(object(window_kind::kBox, 5, 5, 0, 0));
  w.background.push_back(object(window_kind::kBitmap, 10, 150, 0, 0, std::string(40, '\x01')));
  w.background.push_back(object(window_kind::kPicture, 100, 150, 0, 0, std::string(40, '\x02')));
  w.procedures.push_back(BuiltObject{"", 0, {0}});
  return w;
}

std::vector<DamagedWindowFormat> damaged_window_formats(const std::string& name) {
  const WindowFormatDesc base = sound_window_format(name);
  // With 8 fields and 4 background objects this is 12, which makes the text object 9 and the
  // bitmap object 11.
  const int objects = static_cast<int>(base.fields.size() + base.background.size());
  const int fields = static_cast<int>(base.fields.size());
  const int text = fields + 1;
  const int bitmap = fields + 3;
  std::vector<DamagedWindowFormat> out;
  // `add` starts from any description, while `lie` below starts from the sound window.
  auto add = [&](std::string lie, const std::function<void(Bytes&, Bytes&)>& change, const WindowFormatDesc& from) {
    out.push_back(damaged(name, std::move(lie), change, from));
  };
  auto lie = [&](std::string what, const std::function<void(Bytes&, Bytes&)>& change) { add(std::move(what), change, base); };
  // Value offsets taken out, for the lies about part 1 as a whole.
  auto without_values = [](Bytes& p0, int count) {
    // The value offset is the last four bytes of an object's record, at 18-21.
    for (int n = 1; n <= count; ++n) put32(p0, object_at(n) + 18, 0);
  };

  // Counts.
  lie("field count over the object count", [&](Bytes& p0, Bytes&) { put16(p0, 2, static_cast<std::uint32_t>(objects + 1)); });
  lie("field count 65535", [&](Bytes& p0, Bytes&) { put16(p0, 2, 0xFFFF); });
  // The field count is left alone, so the object count is the only false number.
  lie("object count over what part 0 holds", [&](Bytes& p0, Bytes&) { put16(p0, 0, static_cast<std::uint32_t>(objects + 1)); });
  lie("object count 65535 and field count 65535", [&](Bytes& p0, Bytes&) {
    put16(p0, 0, 0xFFFF);
    put16(p0, 2, 0xFFFF);
  });
  // No bytes are changed here: the description itself is one field over the limit. The next one
  // reaches 2001 objects as 8 fields and 1993 boxes.
  add("241 fields", [](Bytes&, Bytes&) {}, many(241, 0));
  add("2001 objects", [](Bytes&, Bytes&) {}, many(8, 1993));
  // Part 0 itself.
  lie("part 0 empty", [&](Bytes& p0, Bytes&) { p0.clear(); });
  lie("part 0 shorter than the settings", [&](Bytes& p0, Bytes&) { p0.resize(10); });
  lie("part 0 cut inside the last object", [&](Bytes& p0, Bytes&) { p0.resize(p0.size() - 5); });
  lie("part 0 cut before the value offset of the last object", [&](Bytes& p0, Bytes&) { p0.resize(p0.size() - 1); });
  // Value offsets and lengths.
  lie("value offset of field 1 past part 1", [&](Bytes& p0, Bytes& p1) { put32(p0, object_at(1) + 18, static_cast<std::uint32_t>(p1.size() + 10)); });
  // An offset equal to the size is already outside, since the last byte is at size - 1.
  lie("value offset of field 1 at the end of part 1", [&](Bytes& p0, Bytes& p1) { put32(p0, object_at(1) + 18, static_cast<std::uint32_t>(p1.size())); });
  lie("value offset of the check box at the last byte of part 1 (its length word runs past)",
      [&](Bytes& p0, Bytes& p1) { put32(p0, object_at(2) + 18, static_cast<std::uint32_t>(p1.size() - 1)); });
  // Chosen to catch 32-bit wrapping: adding the two bytes of the length word to 0xFFFFFFFF gives
  // 1, and to the 0xFFFFFFFE of the next lie gives 0, both of which look like offsets inside part
  // 1.
  lie("value offset 0xFFFFFFFF", [&](Bytes& p0, Bytes&) { put32(p0, object_at(3) + 18, 0xFFFFFFFFu); });
  lie("value offset 0xFFFFFFFE of the text object", [&](Bytes& p0, Bytes&) { put32(p0, object_at(text) + 18, 0xFFFFFFFEu); });
  lie("value length of the last block one byte past part 1", [&](Bytes& p0, Bytes& p1) {
    const std::uint32_t at = get32(p0, object_at(objects) + 18);
    // The bytes behind the length word number size - at - 2, and the claim is one more. With size
    // 100 and offset 90, 8 bytes follow and the length says 9.
    put16(p1, at, static_cast<std::uint32_t>(p1.size() - at - 2 + 1));
  });
  lie("value length 65535 of the list field", [&](Bytes& p0, Bytes& p1) { put16(p1, get32(p0, object_at(7) + 18), 0xFFFF); });
  lie("text object's block of 32,001 bytes", [&](Bytes& p0, Bytes& p1) {
    // Taken before anything is appended, so the offset points at the length word pushed next. The
    // block lies wholly inside part 1, which leaves its size as the only thing to refuse.
    put32(p0, object_at(text) + 18, static_cast<std::uint32_t>(p1.size()));
    p1.push_back(0x01);
    p1.push_back(0x7D);  // 32,001
    p1.insert(p1.end(), 32001, 'x');
  });
  lie("button caption of 32,001 bytes", [&](Bytes& p0, Bytes& p1) {
    put32(p0, object_at(5) + 18, static_cast<std::uint32_t>(p1.size()));
    p1.push_back(0x01);
    p1.push_back(0x7D);
    p1.insert(p1.end(), 32001, 'x');
  });
  lie("bitmap's block of 64,001 bytes", [&](Bytes& p0, Bytes& p1) {
    put32(p0, object_at(bitmap) + 18, static_cast<std::uint32_t>(p1.size()));
    p1.push_back(0x01);
    // Low byte first: 0xFA01 is 64,001, one over the 64,000 used in the formats at the limits.
    p1.push_back(0xFA);  // 64,001
    p1.insert(p1.end(), 64001, 0);
  });
  // The title.
  lie("title length runs past part 1", [&](Bytes& p0, Bytes& p1) {
    // Cleared first, because part 1 shrinks to four bytes and the old offsets would otherwise
    // point outside it and hide the lie about the title. Only two bytes follow the 200.
    without_values(p0, objects);
    p1 = {0, 200, 'a', 'b'};
  });
  return out;
}

std::vector<DamagedWindowFormat> window_formats_at_their_limits(const std::string& name) {
  std::vector<DamagedWindowFormat> out;
  auto add = [&](std::string what, WindowFormatDesc w) {
    w.name = name;
    DamagedWindowFormat d;
    d.lie = std::move(what);
    d.format = built_window_format(w);
    out.push_back(std::move(d));
  };
  add("every object kind", sound_window_format(name));
  add("240 fields", many(240, 0));
  // 8 fields and 1992 boxes make exactly 2000 objects, none of them over the field limit.
  add("2000 objects", many(8, 1992));
  add("no objects", many(0, 0));
  WindowFormatDesc text = sound_window_format(name);
  // The value is set as raw bytes after the sound window is made, so the rest of the window keeps
  // its small values.
  text.background[0].value = Bytes(32000, 'x');
  add("a text of 32,000 bytes", text);
  WindowFormatDesc bitmap = sound_window_format(name);
  bitmap.background[2].value = Bytes(64000, 0);
  add("a bitmap of 64,000 bytes", bitmap);
  WindowFormatDesc picture = sound_window_format(name);
  picture.background[3].value = Bytes(64000, 0);
  add("a picture of 64,000 bytes", picture);
  // A window never given a title: the directory's add leaves part 1 one byte long, and one
  // shorter still holds no title either.
  WindowFormatDesc untitled = many(0, 3);
  untitled.title.clear();
  for (std::size_t part1_size : {1, 0}) {
    add(part1_size == 1 ? "part 1 of one byte: no title" : "part 1 empty: no title", untitled);
    // Part 1 is cut after building, on the format just added. The three boxes were given no
    // values, so no object depends on the bytes removed.
    out.back().format.part1.resize(part1_size);
  }
  return out;
}

}  // namespace z5::testing
