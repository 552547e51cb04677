/*
 * Turns whatever the clipboard holds into the program's own stream of tagged items, and in the
 * other direction puts a file's contents on the clipboard. For a paste, load_clipboard_stream
 * opens the clipboard and tries one source after another, from the private format down to plain
 * text. The sources share clipboard_stream_state: while it stays idle the next source may try, and
 * a source that succeeds leaves it loaded. For a file, paste_file_to_clipboard picks a kind from
 * the extension, builds a global block or bitmap from the contents, and owns that handle until the
 * clipboard accepts it.
 */
#include "exchange/clipboard/paste.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/appfile/application.h"
#include "core/appfile/layout.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "exchange/clipboard/stream.h"
#include "exchange/formats/picture_files.h"
#include "platform/os/files.h"
#include "platform/gfx/dib.h"
#include "platform/gfx/metafile.h"
#include "platform/os/memory.h"
#include "platform/ui/clipboard.h"
#include "resources/text_names.h"
#include "shell/app/dispatcher.h"
#include "shell/controls/fonts.h"
#include "shell/controls/metafile_player.h"
#include "shell/controls/pictures.h"

namespace z5::exchange {

namespace p = platform;
using appfile::get16;
using appfile::get32;
using appfile::put16;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::size_t kPrefix = controls::kPicturePrefixBytes;
constexpr int kTextClipboardInUse = 1042;
constexpr int kTextClipboardUpdateFailed = 1043;

// Packs each value as 16 bits, low byte first, so 300 becomes the bytes 44 and 1.
Bytes words(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return out;
}

// The 22 bytes start as zeros, so every field not set here reads as 0; width is the word at offset
// 4 and height the word at offset 6.
Bytes picture_object(int width, int height) {
  Bytes record(22, 0);
  record[10] = 24;
  put16(record, 4, static_cast<std::uint16_t>(width));
  put16(record, 6, static_cast<std::uint16_t>(height));
  return record;
}

// The shared monochrome form when the application asks for it.
Bytes maybe_shared(Bytes picture) {
  if (!appfile::application_open() || !appfile::open_application_info().shared_pictures) return picture;
  // Two bytes more than the picture, because the conversion works on a block that begins with a
  // length word. Without memory the picture goes on unconverted.
  support::Handle block = p::global_alloc(p::GMEM_MOVEABLE, static_cast<std::uint32_t>(picture.size() + 2));
  if (block == 0) return picture;
  std::uint8_t* b = p::global_lock(block);
  b[0] = static_cast<std::uint8_t>(picture.size());
  b[1] = static_cast<std::uint8_t>(picture.size() >> 8);
  std::memcpy(b + 2, picture.data(), picture.size());
  p::global_unlock(block);
  if (controls::convert_to_shared_picture(block, true)) {
    // The converted bytes are copied out before the block is freed below. A failed conversion or
    // an empty result keeps the original picture.
    const auto bytes = controls::picture_block_bytes(block);
    if (!bytes.empty()) picture.assign(bytes.begin(), bytes.end());
  }
  if (block != 0) p::global_free(block);
  return picture;
}

// The items of a pasted picture, sized as the table of sizes says, and the end mark.
void append_picture(const Bytes& picture, int window_w, int window_h, int report_w, int report_h) {
  ClipboardStreamState& s = clipboard_stream_state();
  s.state = kStreamWriting;
  append_clipboard_item(kTagWindowPlacement, words({0, 0, window_w, window_h}));
  // With a report width of 4000 the third word is 4000 / 100 - 1 = 39.
  append_clipboard_item(kTagReportPlacement, words({0, 0, report_w / 100 - 1, 1}));
  append_clipboard_item(kTagWindowObject, picture_object(window_w, window_h));
  append_clipboard_item(kTagReportObject, picture_object(report_w, report_h));
  append_clipboard_item(kTagPicture, picture);
  append_clipboard_item(kTagEnd, {});
  // The stream counts as loaded only if it is still in the writing state after the end mark; a
  // state that changed during the appends is kept, and the callers then report failure.
  if (s.state == kStreamWriting) s.state = kStreamLoaded;
}

// Takes the program's own format, which already is an item stream and needs no conversion. The
// block belongs to the clipboard, so it is unlocked here but not freed.
bool take_private() {
  const ClipboardStreamState& s = clipboard_stream_state();
  if (s.private_format == 0) return false;
  const p::GlobalHandle block = p::get_clipboard_data(s.private_format);
  if (block == 0) return false;
  const std::uint8_t* bytes = p::global_lock(block);
  const std::uint32_t size = p::global_size(block);
  bool taken = false;
  if (bytes != nullptr) {
    // The block's own size bounds what its total length may claim.
    taken = load_clipboard_stream_bytes(std::span(bytes, size));
    if (!taken) support::show_error(texts::kTextClipboardDataDamaged);
  }
  p::global_unlock(block);
  return taken;
}

bool take_metafile() {
  const p::GlobalHandle block = p::get_clipboard_data(p::CF_METAFILEPICT);
  // The size is checked first because eight bytes are copied out of the block next.
  if (block == 0 || p::global_size(block) < controls::kMetafilePictBytes) return false;
  std::array<std::uint8_t, 8> record{};
  std::memcpy(record.data(), p::global_lock(block), record.size());
  p::global_unlock(block);
  // The last word of the record, at offset 6, is the handle of the metafile itself; the drawing's
  // bytes are not in this block.
  const auto bits = p::metafile_bytes(get16(record, 6));
  if (bits.empty()) return false;
  std::optional<Bytes> picture = metafile_picture_bytes(record, bits);
  if (!picture) return false;
  // A metafile gets fixed sizes, whatever extents its record gives: 300 by 200 in the window, 4000
  // by 200 in the report.
  append_picture(maybe_shared(std::move(*picture)), 300, 200, 4000, 200);
  return clipboard_stream_state().state == kStreamLoaded;
}

// Derives window and report sizes from pixels. At 96 pixels an inch r is 10, so a width of 200
// gives 200040 / 100 = 2000; with a cell height of 16 a height of 160 gives 1926 / 16 = 120. The
// lower bound of 1 on r and font prevents a division by zero, and the report sizes stop at 30000
// and 2000.
void append_bitmap(Bytes picture, int w, int h) {
  const int ppi = controls::display_pixels_per_inch().cx;
  const int r = std::max(1, (ppi + 5) / 10);
  const int font = std::max(1, controls::display_cell().height);
  const long report_w = std::min<long>(30000, (static_cast<long>(w) * 1000 + 40) / (10L * r));
  const long report_h = std::min<long>(2000, (static_cast<long>(h) * 12 + 6) / font);
  append_picture(maybe_shared(std::move(picture)), controls::unscale_horizontal(w), controls::unscale_vertical(h),
                 static_cast<int>(report_w), static_cast<int>(report_h));
}

// A DIB becomes a kind-4 picture: the 16-byte prefix, then the packed DIB.
bool take_dib() {
  const p::GlobalHandle block = p::get_clipboard_data(p::CF_DIB);
  if (block == 0) return false;
  const std::span<const std::uint8_t> dib(p::global_lock(block), p::global_size(block));
  Bytes picture(kPrefix, 0);
  picture[1] = controls::kDibPicture;
  // Copied while the block is locked, since the span points straight into it.
  picture.insert(picture.end(), dib.begin(), dib.end());
  p::global_unlock(block);
  const auto size = dib_dimensions(std::span(picture).subspan(kPrefix));
  // An unusable DIB is refused without a message, while a drawable one that is too long gets one
  // below. Either way nothing was appended, so the stream is still idle and text may be tried.
  if (!size || controls::check_picture(picture).state != controls::PictureState::drawable) return false;
  if (picture.size() - kPrefix > kLongestPastedBits + 1024) {
    support::show_error(texts::kTextPictureTooLarge);
    return false;
  }
  append_bitmap(std::move(picture), size->first, size->second);
  return clipboard_stream_state().state == kStreamLoaded;
}

bool take_bitmap() {
  const p::GdiHandle bitmap = p::get_clipboard_data(p::CF_BITMAP);
  if (bitmap == 0) return false;
  const auto info = p::get_bitmap_info(bitmap);
  if (!info) return false;
  // Multiplied as long long so that a large bitmap cannot overflow the product and slip under the
  // limit.
  if (static_cast<long long>(info->width_bytes) * info->height * info->planes > static_cast<long long>(kLongestPastedBits)) {
    support::show_error(texts::kTextPictureTooLarge);
    return false;
  }
  support::Handle block = 0;
  // Asks for 2 + kPrefix bytes in front of the DIB. The copy below skips the first two, which
  // leaves room for the picture prefix directly before the DIB; the prefix is then cleared and
  // given its kind.
  const std::uint32_t size = controls::bitmap_to_dib(bitmap, block, 2 + kPrefix);
  if (size == 0 || block == 0) return false;
  const std::uint8_t* b = p::global_lock(block);
  Bytes picture(b + 2, b + size);
  p::global_unlock(block);
  p::global_free(block);
  std::fill(picture.begin(), picture.begin() + kPrefix, std::uint8_t{0});
  picture[1] = controls::kDibPicture;
  append_bitmap(std::move(picture), info->width, info->height);
  return clipboard_stream_state().state == kStreamLoaded;
}

bool take_text() {
  const p::GlobalHandle block = p::get_clipboard_data(p::CF_TEXT);
  if (block == 0) return false;
  const std::uint8_t* bytes = p::global_lock(block);
  const std::size_t size = std::min<std::size_t>(p::global_size(block), kLongestPastedText);
  // The text ends at the first zero byte, or at the size limit when there is none: a 32-byte block
  // holding "abc" and a zero gives 3.
  const std::size_t length = bytes ? static_cast<std::size_t>(std::find(bytes, bytes + size, 0) - bytes) : 0;
  ClipboardStreamState& s = clipboard_stream_state();
  s.state = kStreamWriting;
  // Appended before the unlock, because the span refers to the locked block.
  append_clipboard_item(kTagText, std::span(bytes, length));
  append_clipboard_item(kTagEnd, {});
  p::global_unlock(block);
  if (s.state == kStreamWriting) s.state = kStreamLoaded;
  return s.state == kStreamLoaded;
}

// A global block holding `bytes`; 0 when memory cannot be had.
std::uint16_t block_holding(const Bytes& bytes) {
  // The caller owns the returned block and must free it or hand it on.
  const p::GlobalHandle block = p::global_alloc(p::GMEM_MOVEABLE, static_cast<std::uint32_t>(bytes.size()));
  if (block == 0) return 0;
  std::memcpy(p::global_lock(block), bytes.data(), bytes.size());
  p::global_unlock(block);
  return block;
}

// The file read as its kind says, in the clipboard format it goes there under; 0 when nothing
// was read (the readers have shown why).
std::uint16_t read_paste_file(p::DosHandle handle, PasteFileKind kind, p::ClipboardFormat& format) {
  if (kind == PasteFileKind::text) {
    format = p::CF_TEXT;
    const std::optional<Bytes> text = read_whole_file(handle);
    return text ? block_holding(*text) : 0;
  }
  if (kind == PasteFileKind::bitmap) {
    const BitmapFile bitmap = read_bitmap_file(handle);
    if (bitmap.kind == BitmapFile::Kind::dib) {
      format = p::CF_DIB;
      return block_holding(bitmap.dib);
    }
    // Any kind other than a DIB or a device bitmap means nothing usable was read.
    if (bitmap.kind != BitmapFile::Kind::device) return 0;
    format = p::CF_BITMAP;
    return p::create_bitmap(bitmap.width, bitmap.height, bitmap.planes, bitmap.bits_per_pixel, bitmap.bits);
  }
  format = p::CF_METAFILEPICT;
  const MetafileFile file = read_metafile(handle);
  if (file.message != 0 || file.metafile.empty()) return 0;
  const p::MetafileHandle mf = p::set_metafile_bits(file.metafile);
  if (mf == 0) return 0;
  support::Handle block = p::global_alloc(p::GMEM_MOVEABLE, controls::kMetafilePictBytes);
  const controls::MetafilePict pict{file.mapping_mode, file.x_extent, file.y_extent, mf};
  // Until the record is written, the block and the metafile are two separate handles, so a failure
  // has to release both. Afterwards the block leads to the metafile and is returned alone.
  if (block == 0 || !controls::write_metafile_pict(block, pict)) {
    if (block != 0) p::global_free(block);
    p::delete_metafile(mf);
    return 0;
  }
  return block;
}

// Releases data the clipboard did not take, by the kind of its handle. A metafile block also
// carries the handle of its metafile, so freeing the block alone would leave the metafile behind.
void free_unsent(p::ClipboardFormat format, std::uint16_t data) {
  if (format == p::CF_METAFILEPICT) {
    support::Handle h = data;
    controls::free_metafile_picture(h);
  } else if (format == p::CF_BITMAP) {
    p::delete_object(data);
  } else {
    p::global_free(data);
  }
}

}  // namespace

// Builds prefix, 8-byte record and metafile bits in that order, the bits starting at
// kMetafileBits. Empty bits give no picture and no message; bits longer than kLongestPastedBits
// show an error, and exactly that length still passes.
std::optional<Bytes> metafile_picture_bytes(std::span<const std::uint8_t, 8> record, std::span<const std::uint8_t> bits) {
  if (bits.empty()) return std::nullopt;
  if (bits.size() > kLongestPastedBits) {
    support::show_error(texts::kTextPictureTooLarge);
    return std::nullopt;
  }
  Bytes picture(controls::kMetafileBits, 0);
  picture[1] = controls::kMetafilePicture;
  std::copy(record.begin(), record.end(), picture.begin() + static_cast<std::ptrdiff_t>(kPrefix));
  picture.insert(picture.end(), bits.begin(), bits.end());
  return picture;
}

std::optional<std::pair<int, int>> dib_dimensions(std::span<const std::uint8_t> dib) {
  if (dib.size() < 4) return std::nullopt;
  const std::uint32_t header = get32(dib, 0);
  if (header >= 40 && dib.size() >= 12) {
    const auto width = static_cast<std::int32_t>(get32(dib, 4));
    const auto height = static_cast<std::int32_t>(get32(dib, 8));
    // A negative height marks rows stored top down, so -48 is returned as 48. INT32_MIN is refused
    // because it has no positive counterpart.
    if (width <= 0 || height == 0 || height == INT32_MIN) return std::nullopt;
    return std::pair{static_cast<int>(width), static_cast<int>(height < 0 ? -height : height)};
  }
  // The 12-byte header holds its sizes as 16-bit words, not 32-bit ones.
  if (header == 12 && dib.size() >= 8) return std::pair{static_cast<int>(get16(dib, 4)), static_cast<int>(get16(dib, 6))};
  return std::nullopt;
}

void load_clipboard_stream() {
  reset_clipboard_stream();
  if (!p::open_clipboard(shell::main_window())) return;
  const ClipboardStreamState& s = clipboard_stream_state();
  // The private format comes first because it carries the program's own items complete; the loop
  // also stops trying once a source has touched the state.
  for (bool (*take)() : {take_private, take_metafile}) {
    if (s.state == kStreamIdle && take()) break;
  }
  if (s.state == kStreamIdle) {
    // When a DIB is offered the plain bitmap is not tried, even if the DIB is refused.
    if (p::is_clipboard_format_available(p::CF_DIB)) take_dib();
    else take_bitmap();
  }
  if (s.state == kStreamIdle) take_text();
  p::close_clipboard();
  // Reading starts just behind the stream header. Anything short of loaded is reset, so no
  // half-written stream remains.
  if (s.state == kStreamLoaded) clipboard_stream_state().position = kStreamHeader;
  else reset_clipboard_stream();
}

PasteFileKind paste_file_kind(const std::string& path) {
  // The folder part is cut off first, so the dot in "A.B\NOTE" is not taken for an extension and
  // NOTE counts as text.
  const std::size_t slash = path.find_last_of("/\\:");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return PasteFileKind::text;
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The exchange formats' extension texts, from the last format down.
  for (int text = 10060; text >= 10051; --text) {
    const std::string& known = support::get_resource_text(text);
    // Empty texts are skipped because a missing text leaves the buffer empty and would otherwise
    // match a name that ends in a dot.
    if (known.empty() || known != extension) continue;
    if (text == 10060) return PasteFileKind::bitmap;
    if (text == 10059) return PasteFileKind::metafile;
    if (text == 10056) return PasteFileKind::text;
    // The extension belongs to an exchange format that cannot be pasted, unlike an unknown
    // extension, which is read as text.
    return PasteFileKind::nothing;
  }
  return PasteFileKind::text;
}

bool paste_file_to_clipboard(const std::string& path) {
  const PasteFileKind kind = paste_file_kind(path);
  support::set_cursor_kind(support::kCursorWait);
  p::DosHandle handle = 0;
  if (p::dos_open(path, p::FileAccess::read, p::ShareMode::deny_write, handle) != 0) {
    support::set_cursor_kind(support::kCursorArrow);
    // The message is built in the shared text buffer, so loading, filling in the path and showing
    // must follow one another directly.
    support::get_resource_text(texts::kTextFileNotFound);
    support::insert_at_dollar(path);
    support::show_error(0);
    return false;
  }
  p::ClipboardFormat format = p::CF_TEXT;
  const std::uint16_t data = kind == PasteFileKind::nothing ? 0 : read_paste_file(handle, kind, format);
  (void)p::dos_close(handle);
  support::set_cursor_kind(support::kCursorArrow);
  if (data == 0) return false;
  bool handed = false;
  // Repeats while another program holds the clipboard and the user agrees to try again.
  for (;;) {
    if (p::open_clipboard(shell::main_window())) {
      p::empty_clipboard();
      handed = p::set_clipboard_data(format, data) != 0;
      p::close_clipboard();
      if (!handed) support::show_error(kTextClipboardUpdateFailed);
      break;
    }
    if (!support::ask_yes_no(kTextClipboardInUse, true)) break;
  }
  // Once accepted, the data belongs to the clipboard and must not be freed here; after a refusal
  // or a "no" it is still ours.
  if (!handed) free_unsent(format, data);
  return handed;
}

}  // namespace z5::exchange
