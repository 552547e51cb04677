// Metafiles: the recorder behind a metafile DC, the checker every metafile passes, and
// playback.
#include "platform/gfx/metafile.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/gfx/dib.h"
#include "platform/gfx/gdi_internal.h"

namespace z5::platform {

namespace detail {

// Records drawing calls as metafile words, checks metafile bytes and plays them back as calls on
// another DC. While a metafile DC is open, meta_record and meta_select append to the recorder in
// Dc::meta; close_metafile has finish wrap those words in a header and an end record, and
// add_metafile stores the bytes under a 16-bit handle. Bytes from a caller or a disk file enter
// the same table only after check_metafile. play_metafile splits the stored bytes into Record
// views, checks them again and hands them to play_records. All finished metafiles live in one
// static MetafileState, and the checker and the player must number created objects the same way.
struct MetaRecorder {
  std::vector<std::uint16_t> words;  // the records so far
  std::string file;
  // Index in the metafile's object table of each GDI object selected so far; an object gets its
  // create record only once.
  std::map<GdiHandle, int> slot_of;
  // The next free index, and in the end the object count written to the header.
  int objects = 0;
  // Size in words of the longest record, which the header must state.
  std::uint32_t max_record = 0;
};

// Defined here because MetaRecorder is a complete type only in this file; other code can own one
// through Dc without seeing its layout.
void MetaRecorderDelete::operator()(MetaRecorder* m) const { delete m; }

// Low word first: 0x00030001 becomes 0x0001, 0x0003. Record::dword reads it back in the same
// order.
void put_dword(std::vector<std::uint16_t>& p, std::uint32_t v) {
  p.push_back(static_cast<std::uint16_t>(v & 0xFFFF));
  p.push_back(static_cast<std::uint16_t>(v >> 16));
}

void put_colorref(std::vector<std::uint16_t>& p, ColorRef c) { put_dword(p, c); }

// Packs two bytes to a word, the first in the low half; an odd last byte gets a zero partner. The
// bytes 41 42 43 (hex) become 0x4241, 0x0043.
void put_bytes(std::vector<std::uint16_t>& p, std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size(); i += 2)
    p.push_back(static_cast<std::uint16_t>(bytes[i] | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0)));
}

// Appends one record. Its size counts words and includes its own two size words and the function
// word, so a pen with 5 parameter words is stored as 8. The DC must have a recorder.
void meta_record(Dc& dc, int function, const std::vector<std::uint16_t>& params) {
  MetaRecorder& m = *dc.meta;
  const auto size = static_cast<std::uint32_t>(3 + params.size());
  put_dword(m.words, size);
  m.words.push_back(static_cast<std::uint16_t>(function));
  m.words.insert(m.words.end(), params.begin(), params.end());
  m.max_record = std::max(m.max_record, size);
}

// Records the selection of an object, writing its create record first if this metafile has not
// used it yet. Indexes are given out in order of creation, which matches playback, where each
// create record takes the lowest free slot.
void meta_select(Dc& dc, GdiHandle object) {
  MetaRecorder& m = *dc.meta;
  GdiObject* o = find_object(object);
  // An unknown handle, or an object other than a pen, brush or font, leaves no trace in the
  // recording.
  if (!o || (o->kind != GdiKind::pen && o->kind != GdiKind::brush && o->kind != GdiKind::font)) return;
  auto it = m.slot_of.find(object);
  if (it == m.slot_of.end()) {
    std::vector<std::uint16_t> p;
    if (o->kind == GdiKind::pen) {
      p = {w16(o->pen.style), w16(o->pen.width.x), w16(o->pen.width.y)};
      put_colorref(p, o->pen.color);
      meta_record(dc, META_CREATEPENINDIRECT, p);
    } else if (o->kind == GdiKind::brush) {
      // Both kinds of pattern brush are written as a DIB after two leading words, which is why the
      // checker and the player look for the DIB at word 2.
      if (o->brush.log.style == BS_PATTERN || o->brush.log.style == BS_DIBPATTERN) {
        p = {w16(BS_DIBPATTERN), w16(DIB_RGB_COLORS)};
        put_bytes(p, o->brush.dib);
        meta_record(dc, META_DIBCREATEPATTERNBRUSH, p);
      } else {
        p = {w16(o->brush.log.style)};
        put_colorref(p, o->brush.log.color);
        p.push_back(w16(o->brush.log.hatch));
        meta_record(dc, META_CREATEBRUSHINDIRECT, p);
      }
    } else {
      const LogFont& f = o->font;
      p = {w16(f.height), w16(f.width), w16(f.escapement), w16(f.orientation), w16(f.weight)};
      std::vector<std::uint8_t> b = {static_cast<std::uint8_t>(f.italic),         static_cast<std::uint8_t>(f.underline),
                                     static_cast<std::uint8_t>(f.strike_out),     static_cast<std::uint8_t>(f.char_set),
                                     static_cast<std::uint8_t>(f.out_precision),  static_cast<std::uint8_t>(f.clip_precision),
                                     static_cast<std::uint8_t>(f.quality),        static_cast<std::uint8_t>(f.pitch_and_family)};
      // At most 31 characters go into the 32-byte name field, so a terminating zero always
      // remains. With the 8 flag bytes and the 5 words before them, the record has 25 parameter
      // words.
      std::string face = f.face_name.substr(0, 31);
      b.insert(b.end(), face.begin(), face.end());
      b.resize(8 + 32, 0);
      put_bytes(p, b);
      meta_record(dc, META_CREATEFONTINDIRECT, p);
    }
    // Runs after the create record is written; the first object gets index 0, and the count moves
    // on for the next one.
    it = m.slot_of.emplace(object, m.objects++).first;
  }
  // Written on every selection, also when the object was created by an earlier one.
  meta_record(dc, META_SELECTOBJECT, {w16(it->second)});
}

}  // namespace detail

using namespace detail;

namespace {

struct Metafile {
  // Header and records together. Both ways in, finish and the checker, guarantee at least the 18
  // header bytes, and copy_metafile relies on that when it patches the type.
  std::vector<std::uint8_t> bytes;
};

struct MetafileState {
  std::map<MetafileHandle, Metafile> files;
  // Never 0, since 0 means "none".
  MetafileHandle next = 1;
};

MetafileState& state() {
  static MetafileState s;
  return s;
}

// Stores the bytes under the next unused handle. The counter runs from 1 to 0xFFFF and wraps to 1,
// so a deleted handle is not given out again until the counter comes round to it. When all 65535
// handles are taken the search ends, the bytes are dropped and the result is 0.
MetafileHandle add_metafile(std::vector<std::uint8_t> bytes) {
  auto& s = state();
  for (int tries = 0; tries < 0x10000; ++tries) {
    const MetafileHandle h = s.next;
    s.next = static_cast<MetafileHandle>(s.next == 0xFFFF ? 1 : s.next + 1);
    if (h && !s.files.contains(h)) {
      s.files.emplace(h, Metafile{std::move(bytes)});
      return h;
    }
  }
  return 0;
}

// Reads the words of one record; never past its end (a word beyond reads 0).
struct Record {
  int function = 0;
  // A view into the bytes given to walk, not a copy: those bytes must outlive the record.
  std::span<const std::uint8_t> params;  // the record's parameter bytes
  std::size_t count() const { return params.size() / 2; }
  // Unsigned word, low byte first, 0 to 65535.
  int u(std::size_t i) const { return i < count() ? params[2 * i] | params[2 * i + 1] << 8 : 0; }
  // The same word as a signed value, as coordinates need: 0xFFF6 reads as -10.
  int s(std::size_t i) const { return static_cast<std::int16_t>(u(i)); }
  std::uint32_t dword(std::size_t i) const {
    return static_cast<std::uint32_t>(u(i)) | static_cast<std::uint32_t>(u(i + 1)) << 16;
  }
  // The rest of the parameters from word i on. An index just past the last word gives an empty
  // span, as does one further out, where subspan would be undefined.
  std::span<const std::uint8_t> from_word(std::size_t i) const {
    return 2 * i <= params.size() ? params.subspan(2 * i) : std::span<const std::uint8_t>{};
  }
};

// The caller must make sure that four bytes exist at `at`. The top byte is widened to unsigned
// before its shift, because a set high bit would not fit in an int.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
int le16(std::span<const std::uint8_t> b, std::size_t at) { return b[at] | b[at + 1] << 8; }

// The records of a metafile whose header and record sizes check out.
bool walk(std::span<const std::uint8_t> bits, std::vector<Record>* out, int* objects, std::string* why) {
  // Stores the reason only if the caller asked for one, and returns false so that each test can
  // end in one statement.
  auto fail = [&](const std::string& w) {
    if (why) *why = w;
    return false;
  };
  // Must come before the header reads below, which index the bytes without a bounds check.
  if (bits.size() < 18) return fail("shorter than the header");
  const int type = le16(bits, 0), header = le16(bits, 2), version = le16(bits, 4);
  if (type != 1 && type != 2) return fail("bad metafile type");
  if (header != 9) return fail("bad header size");
  if (version != 0x0100 && version != 0x0300) return fail("bad version");
  // The header counts words. The doubling is done in 64 bits, as 0x80000000 words would wrap to 0
  // in 32.
  const std::uint64_t total = static_cast<std::uint64_t>(le32(bits, 6)) * 2;
  // Data beyond the stated total is accepted and ignored; a total beyond the data is not.
  if (total < 18 || total > bits.size()) return fail("total size disagrees with the data");
  *objects = le16(bits, 10);
  const std::uint64_t max_record = le32(bits, 12);
  std::size_t at = 18;
  for (;;) {
    // Keeps `at` + 6 within the total, so the header can be read and the subtraction further down
    // cannot wrap. A metafile without an end record fails here, once its records are used up.
    if (at + 6 > total) return fail("record header past the end at " + std::to_string(at));
    const std::uint64_t size = static_cast<std::uint64_t>(le32(bits, at)) * 2;
    const int function = le16(bits, at + 4);
    // A size of 0 would keep the loop at the same place forever, and any size under 6 would make
    // the parameter length wrap.
    if (size < 6) return fail("record smaller than its header at " + std::to_string(at));
    if (size > total - at) return fail("record runs past the end at " + std::to_string(at));
    // Compared in words, the unit of the header field. A header value of 0 sets no limit.
    if (size / 2 > max_record && max_record != 0) return fail("record larger than the header allows at " + std::to_string(at));
    // The end record is passed on too, so the later stages have a case for function 0.
    if (out) out->push_back({function, bits.subspan(at + 6, static_cast<std::size_t>(size - 6))});
    at += static_cast<std::size_t>(size);
    // Reading stops at the first end record, even when the stated total goes on behind it.
    if (function == 0) return true;
  }
}

// Words needed for n bytes, rounded up: 5 characters take 3 words. n must not be negative.
std::size_t bytes_words(int n) { return (static_cast<std::size_t>(n) + 1) / 2; }

// What each record needs of its parameters; false when it claims more than it holds.
bool record_fits(const Record& r, std::string* why) {
  // A minimum only; extra parameter words are accepted.
  auto need = [&](std::size_t n) {
    if (r.count() >= n) return true;
    if (why) *why = "record " + std::to_string(r.function) + " too short";
    return false;
  };
  // For records with `word` fixed words followed by a packed DIB. The fixed part is tested first,
  // then the DIB's own headers and size; a size of 0 marks it as bad.
  auto dib_at = [&](std::size_t word) {
    if (!need(word)) return false;
    if (packed_dib_size(r.from_word(word)) == 0) {
      if (why) *why = "record " + std::to_string(r.function) + " holds a bad DIB";
      return false;
    }
    return true;
  };
  switch (r.function) {
    case 0: return true;
    case META_SAVEDC: case META_REALIZEPALETTE: return true;
    case META_SETBKMODE: case META_SETMAPMODE: case META_SETROP2: case META_SETRELABS: case META_SETPOLYFILLMODE:
    case META_SETSTRETCHBLTMODE: case META_SETTEXTCHAREXTRA: case META_RESTOREDC: case META_SELECTOBJECT:
    case META_SETTEXTALIGN: case META_DELETEOBJECT: case META_SELECTCLIPREGION: case META_INVERTREGION:
    case META_PAINTREGION: case META_SELECTPALETTE:
      return need(1);
    case META_SETBKCOLOR: case META_SETTEXTCOLOR: case META_SETTEXTJUSTIFICATION: case META_SETWINDOWORG:
    case META_SETWINDOWEXT: case META_SETVIEWPORTORG: case META_SETVIEWPORTEXT: case META_OFFSETWINDOWORG:
    case META_OFFSETVIEWPORTORG: case META_LINETO: case META_MOVETO: case META_OFFSETCLIPRGN: case META_FILLREGION:
    case META_SETMAPPERFLAGS:
      return need(2);
    case META_SETPIXEL: return need(4);
    case META_SCALEWINDOWEXT: case META_SCALEVIEWPORTEXT: case META_EXCLUDECLIPRECT: case META_INTERSECTCLIPRECT:
    case META_ELLIPSE: case META_RECTANGLE: case META_FRAMEREGION:
      return need(4);
    case META_FLOODFILL: return need(4);
    case META_ROUNDRECT: case META_PATBLT: return need(6);
    case META_ARC: case META_PIE: case META_CHORD: return need(8);
    case META_CREATEPENINDIRECT: return need(5);
    case META_CREATEBRUSHINDIRECT: return need(4);
    case META_CREATEFONTINDIRECT: return need(9);
    // Count, text, then y and x: 5 characters need 1 + 3 + 2 = 6 words. A negative count is taken
    // as 0, here and in playback.
    case META_TEXTOUT: return need(1) && need(1 + bytes_words(std::max(0, r.s(0))) + 2);
    // Two words a point after the count, so 3 points need 7 words.
    case META_POLYGON: case META_POLYLINE: return need(1) && need(1 + 2 * static_cast<std::size_t>(std::max(0, r.s(0))));
    // The number of polygons, a point count for each, then all points together: polygons of 3 and
    // 4 points need 1 + 2 + 14 = 17 words. The list of counts must be known to fit before it is
    // summed.
    case META_POLYPOLYGON: {
      if (!need(1)) return false;
      const std::size_t n = static_cast<std::size_t>(std::max(0, r.s(0)));
      if (!need(1 + n)) return false;
      std::size_t pts = 0;
      for (std::size_t i = 0; i < n; ++i) pts += static_cast<std::size_t>(std::max(0, r.s(1 + i)));
      return need(1 + n + 2 * pts);
    }
    // The rectangle is there only if one of the two options asks for it: 5 characters with a
    // rectangle need 4 + 4 + 3 = 11 words. The character spacings after the text are optional, so
    // their absence is no error.
    case META_EXTTEXTOUT: {
      if (!need(4)) return false;
      const int n = std::max(0, r.s(2));
      const std::size_t rect = (r.u(3) & (ETO_OPAQUE | ETO_CLIPPED)) ? 4 : 0;
      return need(4 + rect + bytes_words(n));
    }
    case META_DIBBITBLT:
      // Without a source the record is nine words and has a reserved word after the operation.
      if (r.count() == 9) return true;
      return dib_at(8);
    case META_DIBSTRETCHBLT:
      // The form without a source again, two words longer because this record also carries the
      // source's height and width.
      if (r.count() == 11) return true;
      return dib_at(10);
    case META_STRETCHDIB: return dib_at(11);
    case META_SETDIBTODEV: return dib_at(9);
    case META_DIBCREATEPATTERNBRUSH: return dib_at(2);
    // Width, height and bytes per row are words 1 to 3, and the bits start at word 16. With 2
    // bytes per row and 8 rows, 16 + 8 = 24 words are needed. If a dimension is not positive no
    // bits are required, as playback makes no brush from such a record.
    case META_CREATEPATTERNBRUSH: {
      if (!need(16)) return false;
      const long long wb = r.s(3), h = r.s(2);
      if (wb <= 0 || h <= 0 || r.s(1) <= 0) return need(16);
      return need(16 + static_cast<std::size_t>((wb * h + 1) / 2));
    }
    default: return true;  // palettes, escapes, regions: passed over, their size already checked
  }
}

// These must be exactly the functions for which play_records calls place. If the two differ, the
// checker approves indexes that mean other objects in playback. Palettes and regions belong here
// although they are not drawn, since they take up slots.
bool creates_object(int function) {
  switch (function) {
    case META_CREATEPENINDIRECT: case META_CREATEBRUSHINDIRECT: case META_CREATEFONTINDIRECT:
    case META_DIBCREATEPATTERNBRUSH: case META_CREATEPATTERNBRUSH: case META_CREATEPALETTE: case META_CREATEREGION:
      return true;
    default: return false;
  }
}

// Follows the object table through the records without creating anything, so that an index is
// judged by what exists at that moment and not only by the table's size.
bool check(std::span<const std::uint8_t> bits, std::vector<Record>& records, int& objects, std::string* why) {
  if (!walk(bits, &records, &objects, why)) return false;
  std::vector<bool> used(static_cast<std::size_t>(objects), false);
  for (const Record& r : records) {
    if (!record_fits(r, why)) return false;
    if (creates_object(r.function)) {
      // A new object takes the lowest free slot: with 0, 1 and 2 in use and 1 deleted, the next
      // one becomes 1.
      auto free = std::find(used.begin(), used.end(), false);
      if (free == used.end()) {
        if (why) *why = "more objects than the header declares";
        return false;
      }
      *free = true;
    } else if (r.function == META_SELECTOBJECT || r.function == META_DELETEOBJECT ||
               r.function == META_SELECTPALETTE || r.function == META_SELECTCLIPREGION) {
      const int i = r.u(0);
      // Catches an index outside the table as well as a slot that was never filled or has been
      // emptied.
      if (i >= objects || !used[static_cast<std::size_t>(i)]) {
        if (why) *why = "object index " + std::to_string(i) + " names no object";
        return false;
      }
      if (r.function == META_DELETEOBJECT) used[static_cast<std::size_t>(i)] = false;
    }
  }
  return true;
}

LogFont read_font(const Record& r) {
  LogFont f;
  f.height = r.s(0);
  f.width = r.s(1);
  f.escapement = r.s(2);
  f.orientation = r.s(3);
  f.weight = r.s(4);
  auto b = r.from_word(5);
  // Bytes past the end read as 0. The checker asks only for the 8 flag bytes, so the face name may
  // be short or absent.
  auto byte = [&](std::size_t i) { return i < b.size() ? b[i] : 0; };
  f.italic = byte(0) != 0;
  f.underline = byte(1) != 0;
  f.strike_out = byte(2) != 0;
  f.char_set = byte(3);
  f.out_precision = byte(4);
  f.clip_precision = byte(5);
  f.quality = byte(6);
  f.pitch_and_family = byte(7);
  // The name starts at byte 8 and ends at a zero, at 31 characters or at the end of the record,
  // whichever comes first.
  for (std::size_t i = 8; i < b.size() && i < 8 + 31 && b[i]; ++i) f.face_name.push_back(static_cast<char>(b[i]));
  return f;
}

// Takes n bytes from the given word on, but no more than the record holds.
std::string read_text(const Record& r, std::size_t word, int n) {
  auto b = r.from_word(word);
  const std::size_t len = std::min(b.size(), static_cast<std::size_t>(std::max(n, 0)));
  return std::string(reinterpret_cast<const char*>(b.data()), len);
}

// Points are stored x first, unlike the coordinate arguments of most other records.
std::vector<Point> read_points(const Record& r, std::size_t word, std::size_t n) {
  std::vector<Point> pts;
  for (std::size_t i = 0; i < n; ++i) pts.push_back({r.s(word + 2 * i), r.s(word + 2 * i + 1)});
  return pts;
}

// Turns each record into a drawing call on `dc`. Expects records that have passed check with the
// same object count.
void play_records(DcHandle dc, const std::vector<Record>& records, int objects) {
  std::vector<GdiHandle> table(static_cast<std::size_t>(objects), 0);
  // Kept apart from the handles because a slot can be taken while its handle is 0, after a failed
  // creation or for a palette or region. Without it, the next object would land in that slot and
  // later indexes would be off.
  std::vector<bool> used(static_cast<std::size_t>(objects), false);
  auto place = [&](GdiHandle h) {
    auto it = std::find(used.begin(), used.end(), false);
    if (it == used.end()) {
      // With no slot left, nothing would remember the object, so it is deleted at once.
      if (h) delete_object(h);
      return;
    }
    *it = true;
    table[static_cast<std::size_t>(it - used.begin())] = h;
  };
  // Gives 0 for an index outside the table and for a slot without a handle.
  auto object = [&](int i) -> GdiHandle {
    return i >= 0 && i < objects ? table[static_cast<std::size_t>(i)] : 0;
  };
  for (const Record& r : records) {
    switch (r.function) {
      case 0: break;
      case META_SETBKCOLOR: set_bk_color(dc, r.dword(0)); break;
      case META_SETBKMODE: set_bk_mode(dc, r.u(0)); break;
      case META_SETMAPMODE: set_map_mode(dc, r.u(0)); break;
      case META_SETROP2: set_rop2(dc, r.u(0)); break;
      case META_SETPOLYFILLMODE: set_poly_fill_mode(dc, r.u(0)); break;
      case META_SETSTRETCHBLTMODE: set_stretch_blt_mode(dc, r.u(0)); break;
      case META_SETTEXTCHAREXTRA: set_text_character_extra(dc, r.s(0)); break;
      case META_SETTEXTCOLOR: set_text_color(dc, r.dword(0)); break;
      // Arguments are stored last one first, here and in the calls below that count their indexes
      // down. A META_LINETO with the words 20, 10 draws to x = 10, y = 20.
      case META_SETTEXTJUSTIFICATION: set_text_justification(dc, r.s(1), r.s(0)); break;
      case META_SETWINDOWORG: set_window_org(dc, r.s(1), r.s(0)); break;
      case META_SETWINDOWEXT: set_window_ext(dc, r.s(1), r.s(0)); break;
      case META_SETVIEWPORTORG: set_viewport_org(dc, r.s(1), r.s(0)); break;
      case META_SETVIEWPORTEXT: set_viewport_ext(dc, r.s(1), r.s(0)); break;
      case META_OFFSETWINDOWORG: offset_window_org(dc, r.s(1), r.s(0)); break;
      case META_OFFSETVIEWPORTORG: offset_viewport_org(dc, r.s(1), r.s(0)); break;
      case META_SCALEWINDOWEXT: scale_window_ext(dc, r.s(3), r.s(2), r.s(1), r.s(0)); break;
      case META_SCALEVIEWPORTEXT: scale_viewport_ext(dc, r.s(3), r.s(2), r.s(1), r.s(0)); break;
      case META_LINETO: line_to(dc, r.s(1), r.s(0)); break;
      case META_MOVETO: move_to(dc, r.s(1), r.s(0)); break;
      case META_EXCLUDECLIPRECT: exclude_clip_rect(dc, r.s(3), r.s(2), r.s(1), r.s(0)); break;
      case META_INTERSECTCLIPRECT: intersect_clip_rect(dc, r.s(3), r.s(2), r.s(1), r.s(0)); break;
      case META_ARC: arc(dc, r.s(7), r.s(6), r.s(5), r.s(4), r.s(3), r.s(2), r.s(1), r.s(0)); break;
      case META_PIE: pie(dc, r.s(7), r.s(6), r.s(5), r.s(4), r.s(3), r.s(2), r.s(1), r.s(0)); break;
      case META_CHORD: chord(dc, r.s(7), r.s(6), r.s(5), r.s(4), r.s(3), r.s(2), r.s(1), r.s(0)); break;
      case META_ELLIPSE: ellipse(dc, r.s(3), r.s(2), r.s(1), r.s(0)); break;
      case META_RECTANGLE: rectangle(dc, r.s(3), r.s(2), r.s(1), r.s(0)); break;
      case META_ROUNDRECT: round_rect(dc, r.s(5), r.s(4), r.s(3), r.s(2), r.s(1), r.s(0)); break;
      // The operation code fills words 0 and 1; height, width, y and x follow.
      case META_PATBLT: pat_blt(dc, r.s(5), r.s(4), r.s(3), r.s(2), r.dword(0)); break;
      case META_SAVEDC: save_dc(dc); break;
      case META_RESTOREDC: restore_dc(dc, r.s(0)); break;
      case META_SETPIXEL: set_pixel(dc, r.s(3), r.s(2), r.dword(0)); break;
      case META_OFFSETCLIPRGN: offset_clip_rgn(dc, r.s(1), r.s(0)); break;
      case META_SETTEXTALIGN: set_text_align(dc, r.u(0)); break;
      case META_TEXTOUT: {
        const int n = std::max(0, r.s(0));
        // The position comes after the padded text: with 5 characters the text fills words 1 to 3,
        // y is word 4 and x is word 5.
        const std::size_t after = 1 + bytes_words(n);
        text_out(dc, r.s(after + 1), r.s(after), read_text(r, 1, n));
        break;
      }
      case META_EXTTEXTOUT: {
        const int n = std::max(0, r.s(2));
        const int options = r.u(3);
        std::size_t at = 4;
        Rect rect;
        const bool has_rect = options & (ETO_OPAQUE | ETO_CLIPPED);
        if (has_rect) {
          // Stored as left, top, right, bottom, so not reversed like the position in words 0 and
          // 1.
          rect = {r.s(4), r.s(5), r.s(6), r.s(7)};
          at = 8;
        }
        const std::string text = read_text(r, at, n);
        at += bytes_words(n);
        std::vector<int> dx;
        // Spacings are used only if there is one for every character; with fewer, the list stays
        // empty.
        if (r.count() >= at + static_cast<std::size_t>(n))
          for (int i = 0; i < n; ++i) dx.push_back(r.s(at + static_cast<std::size_t>(i)));
        ext_text_out(dc, r.s(1), r.s(0), options, has_rect ? &rect : nullptr, text, dx);
        break;
      }
      case META_POLYGON: case META_POLYLINE: {
        const auto pts = read_points(r, 1, static_cast<std::size_t>(std::max(0, r.s(0))));
        if (r.function == META_POLYGON)
          polygon(dc, pts);
        else
          polyline(dc, pts);
        break;
      }
      case META_POLYPOLYGON: {
        const std::size_t n = static_cast<std::size_t>(std::max(0, r.s(0)));
        std::vector<int> counts;
        std::size_t total = 0;
        for (std::size_t i = 0; i < n; ++i) {
          counts.push_back(std::max(0, r.s(1 + i)));
          total += static_cast<std::size_t>(counts.back());
        }
        // The points of all polygons follow the counts in one run, and `counts` tells where each
        // polygon ends.
        poly_polygon(dc, read_points(r, 1 + n, total), counts);
        break;
      }
      case META_DIBBITBLT:
      case META_DIBSTRETCHBLT: {
        const bool stretch = r.function == META_DIBSTRETCHBLT;
        const std::uint32_t rop = r.dword(0);
        // The exact word count is what marks a record without a source, by the same test as in
        // record_fits.
        if (r.count() == (stretch ? 11u : 9u)) {
          // No source: a pattern operation.
          const std::size_t b = stretch ? 7 : 5;
          // `b` is the first word after the reserved one, so height, width, y and x are read from
          // there.
          pat_blt(dc, r.s(b + 3), r.s(b + 2), r.s(b + 1), r.s(b), rop);
          break;
        }
        int hs, ws, ys, xs, hd, wd, yd, xd;
        std::size_t dib_word;
        if (stretch) {
          hs = r.s(2), ws = r.s(3), ys = r.s(4), xs = r.s(5), hd = r.s(6), wd = r.s(7), yd = r.s(8), xd = r.s(9);
          dib_word = 10;
        } else {
          ys = r.s(2), xs = r.s(3), hd = r.s(4), wd = r.s(5), yd = r.s(6), xd = r.s(7);
          // This record has no source size: the source is as large as the destination.
          hs = hd, ws = wd;
          dib_word = 8;
        }
        const auto dib = r.from_word(dib_word);
        stretch_dibits(dc, Rect{xd, yd, xd + wd, yd + hd}, Rect{xs, ys, xs + ws, ys + hs}, dib, rop);
        break;
      }
      case META_STRETCHDIB: {
        const std::uint32_t rop = r.dword(0);
        const auto dib = r.from_word(11);
        // Parsed here only for the DIB's height, which the conversion below needs. If that fails,
        // this one record is skipped and playback goes on.
        auto parsed = parse_dib(dib, r.u(2) == DIB_PAL_COLORS);
        if (!parsed) break;
        const int hs = r.s(3), ws = r.s(4), ys = r.s(5), xs = r.s(6);
        // The source's y counts from the bottom of the DIB.
        const int top = parsed->header.height - ys - hs;
        stretch_dibits(dc, Rect{r.s(10), r.s(9), r.s(10) + r.s(8), r.s(9) + r.s(7)}, Rect{xs, top, xs + ws, top + hs},
                       dib, rop);
        break;
      }
      case META_SETDIBTODEV: {
        const auto dib = r.from_word(9);
        // One size serves both rectangles, as this record copies without scaling.
        const int h = r.s(5), w = r.s(6);
        stretch_dibits(dc, Rect{r.s(8), r.s(7), r.s(8) + w, r.s(7) + h}, Rect{r.s(4), r.s(3), r.s(4) + w, r.s(3) + h}, dib,
                       SRCCOPY);
        break;
      }
      case META_SELECTOBJECT:
        // A slot without a handle leaves the current selection as it is.
        if (GdiHandle h = object(r.u(0))) select_object(dc, h);
        break;
      case META_DELETEOBJECT: {
        const int i = r.u(0);
        if (i >= 0 && i < objects) {
          if (table[static_cast<std::size_t>(i)]) delete_object(table[static_cast<std::size_t>(i)]);
          table[static_cast<std::size_t>(i)] = 0;
          // Frees the slot for the next create record, in step with what check did.
          used[static_cast<std::size_t>(i)] = false;
        }
        break;
      }
      case META_CREATEPENINDIRECT:
        place(create_pen_indirect({r.s(0), {r.s(1), r.s(2)}, r.dword(3)}));
        break;
      case META_CREATEBRUSHINDIRECT: {
        const int style = r.u(0);
        GdiHandle h = 0;
        // Other styles, and a brush that could not be created as described, fall back to a solid
        // brush of the recorded colour, so later selections still find one.
        if (style == BS_SOLID || style == BS_NULL || style == BS_HATCHED)
          h = create_brush_indirect({style, r.dword(1), r.u(3)});
        if (!h) h = create_solid_brush(r.dword(1));
        place(h);
        break;
      }
      case META_CREATEFONTINDIRECT: place(create_font_indirect(read_font(r))); break;
      case META_DIBCREATEPATTERNBRUSH: place(create_dib_pattern_brush(r.from_word(2))); break;
      case META_CREATEPATTERNBRUSH: {
        const int w = r.s(1), h = r.s(2), wb = r.s(3);
        // One word holds both values: 0x0801 means 1 plane and 8 bits per pixel.
        const int planes = r.u(4) & 0xFF, bpp = r.u(4) >> 8;
        GdiHandle brush = 0;
        if (w > 0 && h > 0 && wb > 0) {
          const auto bits = r.from_word(16);
          const GdiHandle bm = create_bitmap(w, h, planes, bpp, bits);
          if (bm) brush = create_pattern_brush(bm);
          delete_object(bm);
        }
        // Placed even when it is 0, so that the objects after it keep their indexes.
        place(brush);
        break;
      }
      case META_CREATEPALETTE:
      // Takes a slot without a handle, as the checker counted one for it.
      case META_CREATEREGION: place(0); break;
      default: break;  // palettes, escapes, regions and the old device-bitmap blits
    }
  }
  // Deletes what the records left behind. Objects they deleted themselves were set to 0 in the
  // table, so none is deleted twice.
  for (GdiHandle h : table)
    if (h) delete_object(h);
}

// Builds the complete byte image from the recorded words, working on a copy of them.
std::vector<std::uint8_t> finish(MetaRecorder& m, bool disk) {
  std::vector<std::uint16_t> words = m.words;
  // The end record: 3 words long, function 0, no parameters.
  put_dword(words, 3);
  words.push_back(0);
  // The end record counts as well, so an empty recording states 3 and not 0.
  m.max_record = std::max<std::uint32_t>(m.max_record, 3);
  std::vector<std::uint8_t> out;
  auto p16 = [&](int v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  };
  auto p32 = [&](std::uint32_t v) {
    p16(static_cast<int>(v & 0xFFFF));
    p16(static_cast<int>(v >> 16));
  };
  // Type 2 marks a metafile meant for disk, 1 one in memory.
  p16(disk ? 2 : 1);
  p16(9);
  p16(0x0300);
  // Total size in words, header included: an empty recording gives 9 + 3 = 12 words, or 24 bytes.
  p32(static_cast<std::uint32_t>(9 + words.size()));
  p16(m.objects);
  p32(m.max_record);
  p16(0);
  for (std::uint16_t w : words) p16(w);
  return out;
}

}  // namespace

DcHandle create_metafile(std::string_view file) {
  auto dc = std::make_unique<Dc>();
  dc->kind = DcKind::metafile;
  dc->device = DeviceInfo{};
  // The DC owns the recorder, so deleting the DC also ends the recording.
  dc->meta.reset(new MetaRecorder());
  dc->meta->file = std::string(file);
  dc->st = default_dc_state(false);
  return register_dc(std::move(dc));
}

MetafileHandle close_metafile(DcHandle h) {
  Dc* dc = find_dc(h);
  if (!dc || dc->kind != DcKind::metafile || !dc->meta) return 0;
  const bool disk = !dc->meta->file.empty();
  // The bytes and the file name must be taken out before delete_dc, which destroys the recorder
  // holding them.
  auto bytes = finish(*dc->meta, disk);
  const std::string file = dc->meta->file;
  delete_dc(h);
  if (disk) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Catches a file that did not open as well as a failed write. The DC is gone by then, so the
    // recording is lost and no handle is given.
    if (!out) return 0;
  }
  return add_metafile(std::move(bytes));
}

bool play_metafile(DcHandle dc, MetafileHandle mf) {
  auto& s = state();
  auto it = s.files.find(mf);
  if (it == s.files.end() || !is_dc(dc)) return false;
  std::vector<Record> records;
  int objects = 0;
  // The bytes were checked when they came in; checking again costs little and keeps
  // playback safe whatever changed.
  const std::vector<std::uint8_t> bytes = it->second.bytes;
  // The records point into the local copy above, which therefore has to live until playback has
  // finished.
  if (!check(bytes, records, objects, nullptr)) return false;
  // The level is kept so that the restore goes back to exactly this state, even if the records
  // saved the DC without restoring it.
  const int level = save_dc(dc);
  play_records(dc, records, objects);
  restore_dc(dc, level);
  return true;
}

std::vector<std::uint8_t> get_metafile_bits(MetafileHandle mf) {
  auto& s = state();
  auto it = s.files.find(mf);
  if (it == s.files.end()) return {};
  // Moved out before the entry is erased, which spares a copy of the data.
  auto bytes = std::move(it->second.bytes);
  s.files.erase(it);
  return bytes;
}

MetafileHandle set_metafile_bits(std::span<const std::uint8_t> bits) {
  if (!check_metafile(bits)) return 0;
  return add_metafile(std::vector<std::uint8_t>(bits.begin(), bits.end()));
}

MetafileHandle get_metafile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return 0;
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration. An empty file gives no bytes and is turned down as shorter than the header.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return set_metafile_bits(bytes);
}

MetafileHandle copy_metafile(MetafileHandle mf, const std::string& path) {
  auto& s = state();
  auto it = s.files.find(mf);
  if (it == s.files.end()) return 0;
  std::vector<std::uint8_t> bytes = it->second.bytes;
  if (!path.empty()) {
    // A copy written to disk gets type 2 in its first word; the original keeps its own type.
    // Without a path the copy is identical.
    bytes[0] = 2;
    bytes[1] = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) return 0;
  }
  return add_metafile(std::move(bytes));
}

// False when the handle names no metafile.
bool delete_metafile(MetafileHandle mf) { return state().files.erase(mf) > 0; }

// The span points into the stored bytes. It stays valid when other metafiles are added, but not
// after this one is deleted, handed out by get_metafile_bits or dropped by a reset.
std::span<const std::uint8_t> metafile_bytes(MetafileHandle mf) {
  auto& s = state();
  auto it = s.files.find(mf);
  if (it == s.files.end()) return {};
  return it->second.bytes;
}

// Runs the same check as playback and throws the parsed records away.
bool check_metafile(std::span<const std::uint8_t> bits, std::string* why) {
  std::vector<Record> records;
  int objects = 0;
  return check(bits, records, objects, why);
}

// Drops every stored metafile and starts the handles at 1 again, so old handles may come to name
// new metafiles.
void reset_metafile_state() { state() = MetafileState{}; }

// Counts finished metafiles; one still being recorded is not in the table until close_metafile.
int live_metafile_count() { return static_cast<int>(state().files.size()); }

}  // namespace z5::platform
