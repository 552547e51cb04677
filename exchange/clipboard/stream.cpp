/*
 * Builds, publishes and walks one block of tagged items held in a single static state object.
 * Writing runs as begin, appends, end; reading runs as a load and then repeated requests for the
 * next item, with `position` as the write end in the first case and the read cursor in the second.
 * Begin, load, end and the ready put start or finish with a reset, so nothing of an earlier stream
 * survives. Outside bytes are checked as a whole before they are taken in.
 */
#include "exchange/clipboard/stream.h"

#include <algorithm>
#include <cstring>

#include "core/appfile/layout.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "platform/os/memory.h"
#include "platform/ui/clipboard.h"
#include "resources/text_names.h"
#include "shell/app/dispatcher.h"
#include "shell/controls/metafile_player.h"

namespace z5::exchange {

namespace p = platform;
using appfile::get16;
using appfile::get32;
using appfile::put16;
using appfile::put32;

ClipboardStreamState& clipboard_stream_state() {
  static ClipboardStreamState s;
  return s;
}

namespace {

// A handle the clipboard has accepted must be set to 0 before this runs, because the clipboard
// owns it from then on.
void free_renderings(ClipboardStreamState& s) {
  s.text_rendering.reset();
  if (s.bitmap_rendering != 0) p::delete_object(s.bitmap_rendering);
  s.bitmap_rendering = 0;
  controls::free_metafile_picture(s.metafile_rendering);
}

// A global block holding `bytes`; 0 when memory cannot be had.
p::GlobalHandle block_of(std::span<const std::uint8_t> bytes) {
  const p::GlobalHandle block = p::global_alloc(p::GMEM_MOVEABLE, static_cast<std::uint32_t>(bytes.size()));
  if (block == 0) return 0;
  if (!bytes.empty()) {
    std::memcpy(p::global_lock(block), bytes.data(), bytes.size());
    p::global_unlock(block);
  }
  return block;
}

// Takes over the block in either case: the clipboard owns it on success, and a refused one is
// freed here. A 0 block from a failed allocation counts as a failure.
bool hand_over(p::ClipboardFormat format, p::GlobalHandle block) {
  if (block == 0) return false;
  if (p::set_clipboard_data(format, block) != 0) return true;
  p::global_free(block);
  return false;
}

}  // namespace

void reset_clipboard_stream() {
  ClipboardStreamState& s = clipboard_stream_state();
  if (!s.registered) {
    // Marked before the result is known, so a failed registration is not tried again and begin
    // leaves the stream idle.
    s.registered = true;
    s.private_format = p::register_clipboard_format(support::get_resource_text(texts::kTextProgramName));
  }
  s.state = kStreamIdle;
  s.position = 0;
  s.has_stream = false;
  s.stream.clear();
  s.stream.shrink_to_fit();
  free_renderings(s);
}

void append_clipboard_item(std::uint16_t tag, std::span<const std::uint8_t> data) {
  ClipboardStreamState& s = clipboard_stream_state();
  if (s.state != kStreamWriting) return;
  // The length field has 16 bits, so the data is cut to what it can state.
  const std::size_t length = std::min(data.size(), kLongestItem);
  if (!s.has_stream) {
    s.position = kStreamHeader;
    s.has_stream = true;
    s.stream.assign(kStreamHeader, 0);
  }
  // A first item with 3 data bytes starts at 4 and needs 4 + 4 + 3 = 11 bytes, which is also the
  // total stored below.
  const std::size_t needed = std::size_t{s.position} + kItemHeader + length;
  try {
    // Growth by doubling: copying a large format stays linear.
    if (s.stream.capacity() < needed) s.stream.reserve(std::max(needed + 100, s.stream.capacity() * 2));
    s.stream.resize(needed);
  } catch (const std::bad_alloc&) {
    // The state is idle after this, so a later end returns false with `failed` set.
    reset_clipboard_stream();
    support::warning_box(texts::kTextInsufficientMemory);
    return;
  }
  put16(s.stream, s.position, tag);
  put16(s.stream, s.position + 2, static_cast<std::uint16_t>(length));
  if (length > 0) std::memcpy(s.stream.data() + s.position + kItemHeader, data.data(), length);
  s.position = static_cast<std::uint32_t>(needed);
  // Rewritten after each item, so the block agrees with its total length between appends.
  put32(s.stream, 0, s.position);
}

void keep_text_rendering(std::span<const std::uint8_t> text) {
  ClipboardStreamState& s = clipboard_stream_state();
  if (s.text_rendering || text.empty()) return;
  s.text_rendering.emplace(reinterpret_cast<const char*>(text.data()), text.size());
  s.text_rendering->push_back('\0');
}

void begin_clipboard_stream() {
  reset_clipboard_stream();
  if (clipboard_stream_state().private_format != 0) clipboard_stream_state().state = kStreamWriting;
}

bool end_clipboard_stream() {
  ClipboardStreamState& s = clipboard_stream_state();
  // Failure is assumed until the clipboard has taken the data, so each early way out reports it.
  s.failed = true;
  if (s.state != kStreamWriting) return false;
  if ((s.has_stream || s.text_rendering) && p::open_clipboard(shell::main_window())) {
    p::empty_clipboard();
    bool ok = true;
    if (s.has_stream) {
      const std::uint8_t end_mark[1] = {0};
      append_clipboard_item(kTagEnd, std::span(end_mark, 0));
      // Appending the end mark can itself run out of memory and reset the stream, so `has_stream`
      // is tested again before the bytes are used.
      ok = s.has_stream && hand_over(s.private_format, block_of(std::span(s.stream).first(s.position)));
    }
    if (ok && s.text_rendering) {
      ok = hand_over(p::CF_TEXT, block_of(std::span(reinterpret_cast<const std::uint8_t*>(s.text_rendering->data()),
                                                    s.text_rendering->size())));
      s.text_rendering.reset();
    }
    if (ok && s.bitmap_rendering != 0) {
      // The handle is zeroed only once accepted; a refused one stays and is freed by the reset
      // below. A refusal here does not make the copy fail.
      if (p::set_clipboard_data(p::CF_BITMAP, s.bitmap_rendering) != 0) s.bitmap_rendering = 0;
    }
    if (ok && s.metafile_rendering != 0) {
      if (p::set_clipboard_data(p::CF_METAFILEPICT, s.metafile_rendering) != 0) s.metafile_rendering = 0;
    }
    p::close_clipboard();
    s.failed = !ok;
  }
  // The reset leaves `failed` alone, so the result can still be read afterwards.
  reset_clipboard_stream();
  return !s.failed;
}

bool put_ready_clipboard_stream(std::span<const std::uint8_t> stream) {
  reset_clipboard_stream();
  ClipboardStreamState& s = clipboard_stream_state();
  s.failed = true;
  if (s.private_format == 0 || !check_clipboard_stream(stream)) return false;
  if (!p::open_clipboard(shell::main_window())) return false;
  p::empty_clipboard();
  // Only the bytes inside the total length are copied, so spare bytes at the end of the caller's
  // block stay out.
  s.failed = !hand_over(s.private_format, block_of(stream.first(get32(stream, 0))));
  p::close_clipboard();
  return !s.failed;
}

bool check_clipboard_stream(std::span<const std::uint8_t> bytes, std::string* why) {
  auto fail = [&](const char* what) {
    if (why) *why = what;
    return false;
  };
  if (bytes.size() < kStreamHeader) return fail("shorter than its total length");
  const std::uint32_t total = get32(bytes, 0);
  if (total < kStreamHeader || total > bytes.size()) return fail("total length outside the block");
  std::size_t at = kStreamHeader;
  // Remaining space is compared by subtraction, which cannot wrap while `at` is below `total`.
  // With total 11 and an item of length 3 at 4, 7 bytes remain, 3 after the header, and `at` ends
  // at 11. A total of 4 with no items passes.
  while (at < total) {
    if (total - at < kItemHeader) return fail("an item header runs past the total length");
    const std::size_t length = get16(bytes, at + 2);
    if (total - at - kItemHeader < length) return fail("an item runs past the total length");
    at += kItemHeader + length;
  }
  return true;
}

bool load_clipboard_stream_bytes(std::span<const std::uint8_t> bytes) {
  reset_clipboard_stream();
  if (!check_clipboard_stream(bytes)) return false;
  ClipboardStreamState& s = clipboard_stream_state();
  // A copy, so the caller's block need not outlive the call.
  s.stream.assign(bytes.begin(), bytes.begin() + get32(bytes, 0));
  s.has_stream = true;
  s.state = kStreamLoaded;
  s.position = kStreamHeader;
  return true;
}

// The returned data points into the stream's own vector and is valid only until that is reset or
// loaded again. A damaged result leaves the position where it was, so asking again gives the same
// answer.
NextItem next_clipboard_item(StreamItem& item) {
  ClipboardStreamState& s = clipboard_stream_state();
  if (!s.has_stream || s.stream.size() < kStreamHeader) return NextItem::end;
  const std::uint32_t total = std::min<std::uint32_t>(get32(s.stream, 0), static_cast<std::uint32_t>(s.stream.size()));
  if (s.position >= total) return NextItem::end;
  if (total - s.position < kItemHeader) return NextItem::damaged;
  const std::uint16_t tag = get16(s.stream, s.position);
  const std::uint16_t length = get16(s.stream, s.position + 2);
  if (total - s.position - kItemHeader < length) return NextItem::damaged;
  item.tag = tag;
  item.start = s.position;
  item.data = std::span<const std::uint8_t>(s.stream).subspan(s.position + kItemHeader, length);
  s.position += static_cast<std::uint32_t>(kItemHeader + length);
  return tag == kTagEnd ? NextItem::end : NextItem::item;
}

// No end mark is added; the caller lists it as an item if it wants one. An empty list gives the
// bytes 4, 0, 0, 0.
std::vector<std::uint8_t> make_clipboard_stream(const std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>>& items) {
  std::vector<std::uint8_t> out(kStreamHeader, 0);
  for (const auto& [tag, data] : items) {
    const std::size_t at = out.size();
    out.resize(at + kItemHeader + data.size());
    put16(out, at, tag);
    put16(out, at + 2, static_cast<std::uint16_t>(data.size()));
    std::copy(data.begin(), data.end(), out.begin() + static_cast<std::ptrdiff_t>(at + kItemHeader));
  }
  put32(out, 0, static_cast<std::uint32_t>(out.size()));
  return out;
}

}  // namespace z5::exchange
