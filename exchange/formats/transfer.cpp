/*
 * Moves bytes between blocks in memory and the endpoints: file, port, clipboard, DDE channel and
 * reply block. An endpoint has one buffer per direction, which must be opened before use and is
 * replaced by the next opening. Input is appended at the stream's length and taken from its
 * position; consumed bytes are dropped when a refill needs room. Output gathers at the position
 * until flush_output sends the block, or take_reply_block hands it over. Field values pass through
 * the shared working value and its text block, and the clipboard format table and the translation
 * switch are shared by all streams.
 */
#include "exchange/formats/transfer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "core/support/dos_files.h"
#include "core/support/messages.h"
#include "core/support/numbers.h"
#include "core/support/texts.h"
#include "lang/calc/working_value.h"
#include "platform/os/codepage.h"
#include "platform/os/memory.h"

namespace z5::exchange {

support::ServiceSlot<TransferLinks> transfer_links{"exchange.transfer_links"};

namespace {

constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kLf = 10;
constexpr std::uint8_t kQuote = '"';
constexpr std::uint8_t kCtrlZ = 26;
// The largest piece that flush_output hands to one file write.
constexpr std::uint32_t kFilePiece = 65535;
// Room at the front of a DDE block; its bytes 2 and 3 carry the clipboard format, low byte first.
constexpr std::uint32_t kDdeHeader = 4;
constexpr int kPictureType = 14;

// Zero stands for no clipboard format; entry 0 stays unused because formats count from 1.
std::array<platform::ClipboardFormat, kLastFormat + 1> clipboard_formats{};
bool translation_on = false;

// Indexed by endpoint 0-8 and direction.
std::array<std::array<std::unique_ptr<TransferBuffer>, 2>, 9> buffers;

// For these two a NUL ends the input for good; elsewhere it closes a received block.
bool from_outside(int endpoint) { return endpoint == kEndpointFile || endpoint == kEndpointPort; }
// Text for the DDE endpoints stays unconverted even when translation is on.
bool translated(int endpoint) {
  return translation_on && (endpoint == kEndpointFile || endpoint == kEndpointPort || endpoint == kEndpointClipboard);
}

// Resizes a data block; false when there is no memory for it (the box has been shown).
bool resize_block(std::vector<std::uint8_t>& block, std::uint64_t size) {
  // Keeps block sizes within the signed 32-bit counts that the file calls take.
  if (size > 0x7FFFFFFF) return false;
  try {
    block.resize(static_cast<std::size_t>(size));
    return true;
  } catch (const std::bad_alloc&) {
    support::show_error(1109);
    return false;
  }
}

// Puts even a short text into the text block, with its beginning in the working value.
void set_value_bytes(std::string_view bytes) {
  calc::WorkingValue& wv = calc::working_value();
  support::set_text_block(bytes);
  wv.text.assign(bytes.substr(0, std::min<std::size_t>(bytes.size(), calc::kLongTextMark)));
}

void empty_value() {
  calc::working_value().text.clear();
  support::clear_text_block();
}

}  // namespace

// ---- Tables ----

bool is_document_endpoint(int endpoint) {
  return endpoint == kEndpointFile || endpoint == kEndpointPort || endpoint == kEndpointClipboard;
}
bool is_rewritable_endpoint(int endpoint) { return endpoint == kEndpointFile || endpoint == kEndpointClipboard; }
// The functions that index `buffers` by endpoint test with this first, so an endpoint added here
// must fit that table.
bool endpoint_valid_for_direction(int endpoint, int direction) {
  if (direction != kOutput && direction != kInput) return false;
  return endpoint == kEndpointFile || endpoint == kEndpointPort || endpoint == kEndpointClipboard ||
         endpoint == kEndpointChannel || endpoint == kEndpointReplyBlock;
}

// Must run before the clipboard or the channel is used: until then the table holds zeros and no
// format is matched. Two of the formats get their numbers at run time, by names from the
// resources.
void register_transfer_clipboard_formats() {
  clipboard_formats.fill(0);
  clipboard_formats[kFormatDif] = platform::CF_DIF;
  clipboard_formats[kFormatSylk] = platform::CF_SYLK;
  clipboard_formats[kFormatCommas] = platform::register_clipboard_format(support::get_resource_text(781));
  clipboard_formats[kFormatTabs] = platform::CF_TEXT;
  clipboard_formats[kFormatZdt] = platform::register_clipboard_format(support::get_resource_text(780));
  clipboard_formats[kFormatMetafile] = platform::CF_METAFILEPICT;
  clipboard_formats[kFormatBitmap] = platform::CF_BITMAP;
}

platform::ClipboardFormat clipboard_format_of(int format) {
  return format >= 1 && format <= kLastFormat ? clipboard_formats[static_cast<std::size_t>(format)] : 0;
}

int exchange_format_of_clipboard_format(platform::ClipboardFormat format) {
  // Without this test a 0 would match the first unset entry and pass for a real format.
  if (format == 0) return 0;
  // Goes from the top down, so if two formats shared a clipboard format, the higher number would
  // win.
  for (int f = kLastFormat; f >= 1; --f)
    if (clipboard_formats[static_cast<std::size_t>(f)] == format) return f;
  return 0;
}
bool has_exchange_format(platform::ClipboardFormat format) { return exchange_format_of_clipboard_format(format) != 0; }

void set_io_translation(bool on) { translation_on = on; }
bool io_translation() { return translation_on; }

// ---- Buffers ----

TransferBuffer* transfer_buffer(int endpoint, int direction) {
  if (!endpoint_valid_for_direction(endpoint, direction)) return nullptr;
  return buffers[static_cast<std::size_t>(endpoint)][static_cast<std::size_t>(direction)].get();
}

// Opening again replaces the buffer along with any bytes not yet read or flushed, and pointers to
// the old one are then dead. A format outside the range closes the slot and gives null.
TransferBuffer* open_transfer_buffer(int endpoint, int format, int direction) {
  if (!endpoint_valid_for_direction(endpoint, direction)) return nullptr;
  auto& slot = buffers[static_cast<std::size_t>(endpoint)][static_cast<std::size_t>(direction)];
  if (format < 1 || format > kLastFormat) {
    slot.reset();
    return nullptr;
  }
  auto buffer = std::make_unique<TransferBuffer>();
  buffer->endpoint = endpoint;
  buffer->format = format;
  buffer->stream.endpoint = endpoint;
  buffer->stream.format = format;
  const bool dde_output =
      direction == kOutput && (endpoint == kEndpointChannel || endpoint == kEndpointReplyBlock);
  // The reply input gets its data from set_reply_input_block, so it starts without a block.
  if (!(direction == kInput && endpoint == kEndpointReplyBlock)) {
    if (!resize_block(buffer->stream.data, kStartBlockSize)) {
      slot.reset();
      return nullptr;
    }
  }
  // Writing starts behind the header, so the format can be filled in later without moving the
  // data.
  if (dde_output) buffer->stream.position = buffer->stream.length = kDdeHeader;
  slot = std::move(buffer);
  return slot.get();
}

void free_transfer_buffer(int endpoint, int direction) {
  if (!endpoint_valid_for_direction(endpoint, direction)) return;
  buffers[static_cast<std::size_t>(endpoint)][static_cast<std::size_t>(direction)].reset();
}

void free_all_transfer_buffers() {
  for (auto& pair : buffers)
    for (auto& b : pair) b.reset();
}

// ---- Input ----

void discard_consumed_input(TransferStream& stream, std::uint32_t count) {
  // With 100 bytes held and position 30, dropping 30 moves 70 bytes to the front and sets the
  // position to 0. Offsets from the position stay right, but pointers into the block do not. The
  // ranges may overlap, hence memmove.
  if (count < stream.length) {
    std::memmove(stream.data.data(), stream.data.data() + count, stream.length - count);
    stream.length -= count;
  } else {
    stream.length = 0;
  }
  stream.position = count < stream.position ? stream.position - count : 0;
}

// Makes `count` bytes available from the position on, refilling as often as needed. On false the
// bytes that did arrive are still held, and the caller can tell a clean end from a cut record by
// them.
bool hold_input(TransferStream& stream, std::uint32_t count) {
  while (stream.available() < count) {
    if (stream.at_end) return false;
    const std::uint32_t before = stream.available();
    // Asks for a full refill, or for the shortfall when that is larger, so that small requests do
    // not each cost a read.
    std::uint32_t wanted = std::max(kRefillSize, count - before);
    const int r = fill_transfer_input(stream, wanted, true);
    if (r < 0) return false;
    // A refill that brought nothing marks the end, and later calls then return without another
    // read.
    if (stream.available() == before) stream.at_end = true;
  }
  return true;
}

bool ensure_input_room(TransferStream& stream, std::uint32_t count) {
  const std::uint64_t need = std::uint64_t{stream.length} + count;
  // Consumed bytes go first, and the block grows when that was not enough. The extra start size on
  // top spares the next refills from growing it again.
  if (need > stream.data.size()) discard_consumed_input(stream, stream.position);
  const std::uint64_t still = std::uint64_t{stream.length} + count;
  if (still > stream.data.size() && !resize_block(stream.data, still + kStartBlockSize)) return false;
  return true;
}

// Forgets the held bytes and the end marks, but leaves the block, the queued channel blocks and
// block_taken as they are.
void reset_stream(TransferStream& stream) {
  stream.position = stream.length = 0;
  stream.at_end = stream.nul_pending = stream.skip_lf = false;
}

// Appends up to `wanted` bytes and lowers `wanted` by what came. The result is 0 to go on, 1 when
// the data ended, or -1 on failure. It may move or replace the block, so pointers from before the
// call must not be used.
int fill_transfer_input(TransferStream& stream, std::uint32_t& wanted, bool wait) {
  switch (stream.endpoint) {
    case kEndpointFile: {
      if (!ensure_input_room(stream, wanted)) return -1;
      if (wanted == 0) return 0;
      std::int32_t count = static_cast<std::int32_t>(wanted);
      const int r = support::read_file_huge(support::slot_handle(support::kInputSlot),
                                            std::span<std::uint8_t>(stream.data.data() + stream.length, wanted), count);
      if (r < 0) return -1;
      stream.length += static_cast<std::uint32_t>(count);
      wanted -= static_cast<std::uint32_t>(count);
      // A read that gives less than asked means the end of the file.
      return wanted == 0 ? 0 : 1;
    }
    case kEndpointPort: {
      if (!ensure_input_room(stream, wanted)) return -1;
      TransferLinks& links = transfer_links();
      bool once = true;
      // Without `wait` there is a single pass, which takes what is queued at this moment.
      while (wanted > 0 && (wait || once)) {
        once = false;
        const int queued = links.port_input_count();
        if (queued > 0) {
          const std::uint32_t n = std::min<std::uint32_t>(static_cast<std::uint32_t>(queued), wanted);
          const int got = links.port_read(std::span<std::uint8_t>(stream.data.data() + stream.length, n));
          // A negative result still stands for bytes that arrived, so its magnitude is counted,
          // capped at the room offered, before the error is answered.
          const std::uint32_t magnitude = static_cast<std::uint32_t>(got < 0 ? -got : got);
          stream.length += std::min(magnitude, n);
          wanted -= std::min(magnitude, n);
          if (got <= 0) return stream.length > 0 ? 1 : -1;
        } else {
          if (queued < 0 || links.interrupted()) return -1;
          // With the queue empty, a request for several bytes returns with what has come so far,
          // while a request for a single byte keeps waiting when `wait` is set.
          if (wanted > 1) return 0;
        }
      }
      return 0;
    }
    case kEndpointChannel: {
      // The held block has to be reset to length 0 before the next queued one is taken.
      if (stream.length != 0) return 1;  // the record ends with its block
      stream.data.clear();
      if (stream.channel_queue.empty()) transfer_links().wait_for_channel_data();
      if (stream.channel_queue.empty()) return -1;
      stream.data = std::move(stream.channel_queue.front());
      stream.channel_queue.erase(stream.channel_queue.begin());
      stream.length = static_cast<std::uint32_t>(stream.data.size());
      stream.position = 0;
      wanted -= std::min(wanted, stream.length);
      return stream.length == 0 ? -1 : 0;
    }
    case kEndpointReplyBlock: {
      // The block is given out once; set_reply_input_block clears the mark for the next one.
      if (stream.block_taken) return 1;
      stream.block_taken = true;
      stream.length = static_cast<std::uint32_t>(stream.data.size());
      stream.position = 0;
      wanted -= std::min(wanted, stream.length);
      return 0;
    }
    default:
      return -1;  // the clipboard is never read through a stream
  }
}

// Reads one value into the working value. With `wanted` above 0 it takes that many raw bytes; with
// 0 it reads up to the delimiter or line end and handles quotes. `consumed` returns the bytes
// passed and `wanted` the bytes stored: from "a,b",5 with a comma as delimiter, 6 bytes are passed
// and the 3 of a,b stored.
int read_delimited_field(TransferStream& stream, std::uint32_t& consumed, std::uint32_t& wanted, std::uint8_t delimiter,
                         bool wait) {
  const std::uint32_t w = wanted;
  consumed = 0;
  wanted = 0;
  // The value before the NUL went out with the last call; now the end itself is reported, with an
  // empty value.
  if (stream.nul_pending) {
    stream.nul_pending = false;
    empty_value();
    return kReadNulEnded;
  }
  std::string stored;
  int status = kReadValue;
  bool eof = false;
  bool done = false;
  bool refilled = false;

  // Ask for more; false when the data have ended for good or the refill failed (status set).
  auto more = [&]() -> bool {
    if (stream.at_end || eof) return false;
    // Without `wait` one refill per value is the limit, so the call cannot hang on a slow source.
    if (!wait && refilled) return false;
    // A single byte from the port is asked for as 1, because a larger request would come back
    // empty-handed instead of waiting.
    std::uint32_t n = (stream.endpoint == kEndpointPort && w == 1) ? 1 : kRefillSize;
    const std::uint32_t before = stream.available();
    const int r = fill_transfer_input(stream, n, wait);
    refilled = true;
    if (r < 0) {
      status = kReadFailed;
      return false;
    }
    // Kept for this call and not in the stream, since a channel may still receive another block.
    if (r == 1 && stream.available() == before) eof = true;
    return true;
  };

  // The LF of a CR LF that a refill split.
  if (stream.skip_lf) {
    if (stream.available() > 0 || (more() && stream.available() > 0)) {
      stream.skip_lf = false;
      if (*stream.at(0) == kLf) ++stream.position;
    } else if (status != kReadFailed) {
      stream.skip_lf = false;
    }
    // The refill made for the line feed must not count against the value's own.
    eof = false;
    refilled = false;
  }

  if (w > 0) {
    while (stream.available() < w && status == kReadValue && more()) {
    }
    if (status != kReadFailed) {
      const std::uint32_t n = std::min(w, stream.available());
      stored.assign(reinterpret_cast<const char*>(stream.at(0)), n);
      consumed = n;
      // A short count reports the end of the data, yet the bytes that were there are still
      // delivered.
      status = n == w ? kReadValue : kReadDataEnded;
    }
  } else {
    // Counts from the stream's position, so it stays right when a refill moves the block.
    std::uint32_t i = 0;
    bool in_quotes = false;
    while (!done) {
      if (i >= stream.available()) {
        if (more()) continue;
        if (status == kReadFailed) break;
        consumed = stream.available();
        if (stream.at_end || eof) status = i > 0 ? kReadValue : kReadDataEnded;  // deliver the last value
        done = true;
        break;
      }
      const std::uint8_t b = *stream.at(i);
      if ((b == kCr || b == kLf) && !in_quotes) {
        if (delimiter != kCr && !stored.empty()) {
          consumed = i;  // the next read meets the line end with nothing stored
        } else {
          // With CR as the delimiter the line end closes the value itself, so an empty line is an
          // empty value and not a line end of its own.
          status = delimiter != kCr ? kReadLineEnded : kReadValue;
          consumed = i + 1;
          if (b == kCr) {
            if (consumed < stream.available()) {
              if (*stream.at(consumed) == kLf) ++consumed;
            } else if (!stream.at_end) {
              // The CR was the last byte held. Its LF may come with the next refill and would
              // otherwise read as a second, empty line.
              stream.skip_lf = true;
            }
          }
          // A NUL right after a line end closes a received block.
          if (!from_outside(stream.endpoint) && consumed < stream.available() && *stream.at(consumed) == 0)
            consumed = stream.available();
        }
        done = true;
      } else if (b == kCtrlZ) {
        // Ctrl-Z ends the data even between quotes, and the bytes held behind it are dropped.
        stream.at_end = true;
        consumed = stream.available();
        status = i > 0 ? kReadValue : kReadDataEnded;
        done = true;
      } else if (b == 0) {
        consumed = stream.available();
        done = true;
        if (from_outside(stream.endpoint)) {
          // A text file holds no NUL: the data end here, and the user is told.
          stream.at_end = true;
          if (i > 0) {
            // The value comes first; the next call reports the NUL.
            stream.nul_pending = true;
          } else {
            status = kReadNulEnded;
          }
        }
      } else if (b == delimiter && !in_quotes) {
        consumed = i + 1;
        done = true;
      } else {
        bool keep = true;
        if (b == kQuote) {
          // Quotes are dropped, except one that reopens right behind another: "a""b" closes at the
          // second quote, reopens at the third, which is kept, and gives a"b.
          in_quotes = !in_quotes;
          keep = in_quotes && i > 0 && *stream.at(i - 1) == kQuote;
        }
        // Bytes beyond the limit are passed over but still counted, so the next field starts in
        // the right place.
        if (keep && stored.size() < kMaxFieldBytes) stored.push_back(static_cast<char>(b));
        ++i;
      }
    }
  }
  // A refill that fails in the middle of a value leaves `consumed` at 0, so the bytes held remain
  // for another try.
  stream.position += consumed;
  if (status == kReadFailed || status == kReadNulEnded) {
    empty_value();
    return status;
  }
  set_value_bytes(stored);
  wanted = static_cast<std::uint32_t>(stored.size());
  return status;
}

// With `wanted` 0 this reads a line, otherwise that many bytes. Quotes keep their meaning in a
// line: they are dropped, and a line end between them belongs to the text.
int read_text_line(TransferStream& stream, std::uint32_t wanted, bool wait, bool peek) {
  std::uint32_t consumed = 0;
  std::uint32_t count = wanted;
  const int status = read_delimited_field(stream, consumed, count, kCr, wait);
  // A refill drops only bytes before the field, so the field's bytes are still held.
  if (peek) stream.position -= consumed;
  return status;
}

// Trailing spaces go first, then the text is converted if the endpoint calls for it, and it is
// stored again by its final length.
void value_to_ansi(int endpoint, bool trim) {
  calc::WorkingValue& wv = calc::working_value();
  std::string text = wv.full_text();
  if (trim) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
  }
  if (translated(endpoint)) platform::oem_to_ansi(text);
  if (text.size() > calc::kMaxShortText) set_value_bytes(text);
  else wv.set_text(text);
}

int read_from_format_buffer(int endpoint, std::uint32_t wanted, bool wait, bool peek) {
  TransferBuffer* buffer = transfer_buffer(endpoint, kInput);
  if (!buffer) return 2;
  const int status = read_text_line(buffer->stream, wanted, wait, peek);
  // After a line end or a failure there is no new value to convert.
  if (status != kReadLineEnded && status >= 0) value_to_ansi(endpoint, false);
  return status;
}

// ---- Output ----

bool ensure_output_room(TransferStream& stream, std::uint32_t count) {
  // Measured from the position and not from the length, since overwriting after a seek back needs
  // no new room.
  const std::uint64_t need = std::uint64_t{stream.position} + count;
  if (need <= stream.data.size()) return true;
  return resize_block(stream.data, need + kStartBlockSize);
}

void advance_write_position(TransferStream& stream, std::uint32_t count) {
  stream.position += count;
  // The length grows when writing passes the old end; a patch further up leaves the bytes behind
  // it in place.
  stream.length = std::max(stream.length, stream.position);
}

int write_output_bytes(TransferStream& stream, std::span<const std::uint8_t> bytes) {
  if (bytes.size() > 0x7FFFFFFF || !ensure_output_room(stream, static_cast<std::uint32_t>(bytes.size())))
    return kMessageOutOfMemory;
  if (!bytes.empty()) std::memcpy(stream.data.data() + stream.position, bytes.data(), bytes.size());
  advance_write_position(stream, static_cast<std::uint32_t>(bytes.size()));
  return 0;
}

int write_output_text(TransferStream& stream, std::string_view text) {
  return write_output_bytes(stream, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Builds the whole piece first, so text, quotes and line end reach the stream together or not at
// all. Quotes inside the text must have been doubled by the caller.
int write_quoted_text(TransferStream& stream, std::string_view text, bool quote, bool line_end) {
  std::string out;
  out.reserve(text.size() + 4);
  if (quote) out.push_back('"');
  out.append(text);
  if (quote) out.push_back('"');
  if (line_end) out.append("\r\n");
  return write_output_text(stream, out);
}

int write_value(TransferStream& stream, int field_type, bool line_end) {
  calc::WorkingValue& wv = calc::working_value();
  // A picture has no text form, so an empty pair of quotes keeps its place among the fields.
  if (field_type == kPictureType) {
    empty_value();
    return write_quoted_text(stream, {}, true, line_end);
  }
  const std::string text = wv.full_text();
  if (support::field_type_in_class(field_type, 4)) return write_quoted_text(stream, text, false, line_end);
  // For SYLK, quotes inside the text are left single.
  if (stream.format == kFormatSylk) return write_quoted_text(stream, text, true, line_end);
  // Doubling lets read_delimited_field tell an inner quote from the closing one: say "hi" goes out
  // as "say ""hi""".
  std::string doubled;
  doubled.reserve(text.size() + 8);
  for (char c : text) {
    doubled.push_back(c);
    if (c == '"') doubled.push_back(c);
  }
  return write_quoted_text(stream, doubled, true, line_end);
}

// Converts whatever the translation switch says, unlike value_to_ansi.
void value_to_oem() {
  calc::WorkingValue& wv = calc::working_value();
  std::string text = wv.full_text();
  platform::ansi_to_oem(text);
  if (text.size() > calc::kMaxShortText) set_value_bytes(text);
  else wv.set_text(text);
}

// Sends what the block holds and answers 0, a message number, or 1 when nothing more is to be
// shown. On the four endpoints handled here the block is emptied even when sending fails, so the
// same bytes are not sent again.
int flush_output(TransferStream& stream) {
  switch (stream.endpoint) {
    case kEndpointFile: {
      if (stream.length == 0) return 0;
      int result = 0;
      const platform::DosHandle handle = support::slot_handle(support::kOutputSlot);
      for (std::uint32_t at = 0; at < stream.length && result == 0;) {
        const std::uint32_t piece = std::min(kFilePiece, stream.length - at);
        std::int32_t count = static_cast<std::int32_t>(piece);
        const int r = handle > 0 ? support::write_file_huge(
                                       handle, std::span<const std::uint8_t>(stream.data.data() + at, piece), count)
                                 : -1;
        // A write that took fewer bytes than given counts as failed too. Closing the slot and
        // setting the result ends the loop.
        if (r != 0 || static_cast<std::uint32_t>(count) != piece) {
          result = kMessageFileWrite;
          support::close_file_slot(support::kOutputSlot);
        }
        at += piece;
      }
      stream.position = stream.length = 0;
      return result;
    }
    case kEndpointPort: {
      if (stream.length == 0) return 0;
      const int result = transfer_links().port_write(std::span<const std::uint8_t>(stream.data.data(), stream.length));
      stream.position = stream.length = 0;
      return result;
    }
    case kEndpointClipboard: {
      const platform::ClipboardFormat format = clipboard_format_of(stream.format);
      while (!platform::open_clipboard(0)) {
        if (!support::ask_yes_no(kMessageClipboardBusy, true)) {
          stream.position = stream.length = 0;
          return 1;  // the user gave up: nothing more is said
        }
      }
      int result = 0;
      platform::empty_clipboard();
      const platform::GlobalHandle block = platform::global_alloc(platform::GMEM_MOVEABLE, stream.length);
      if (block != 0) {
        if (stream.length > 0) std::memcpy(platform::global_lock(block), stream.data.data(), stream.length);
        platform::global_unlock(block);
      }
      // Once the clipboard accepts the block the system owns it, so it is freed here just when it
      // was refused.
      if (block == 0 || platform::set_clipboard_data(format, block) == 0) {
        if (block != 0) platform::global_free(block);
        result = kMessageClipboardRefused;
      }
      platform::close_clipboard();
      // Brings a block that grew large back to the start size for the next output.
      stream.data.assign(kStartBlockSize, 0);
      stream.position = stream.length = 0;
      return result;
    }
    case kEndpointChannel: {
      std::vector<std::uint8_t> block(stream.data.begin(), stream.data.begin() + stream.length);
      const platform::ClipboardFormat format = clipboard_format_of(stream.format);
      // Fills the header room left when the buffer was opened; queue_channel_block reads the
      // format from the same two bytes.
      block[2] = static_cast<std::uint8_t>(format & 0xFF);
      block[3] = static_cast<std::uint8_t>(format >> 8);
      const bool sent = transfer_links().poke_channel_block(std::move(block), format);
      stream.data.assign(kStartBlockSize, 0);
      stream.position = stream.length = kDdeHeader;
      return sent ? 0 : kMessageChannelRefused;
    }
    default:
      return 1;
  }
}

bool seek_output(TransferStream& stream, std::uint32_t position) {
  if (stream.endpoint == kEndpointFile) {
    // The gathered bytes belong at the old file position, so they must be written before it moves.
    if (flush_output(stream) != 0) return false;
    return support::seek_dos_file(support::slot_handle(support::kOutputSlot), static_cast<std::int32_t>(position)) == 0;
  }
  // In memory the length stays, so writing on from here overwrites and keeps what follows.
  stream.position = position;
  return true;
}

// A position to hand back to seek_output later. A file is flushed first so that its position
// covers everything written; in a DDE block the header counts, so the first data byte is at 4.
std::int64_t output_position(TransferStream& stream) {
  if (stream.endpoint == kEndpointFile) {
    if (flush_output(stream) != 0) return -1;
    return support::file_position(support::slot_handle(support::kOutputSlot));
  }
  return stream.position;
}

// ---- DDE blocks ----

std::vector<std::uint8_t> take_reply_block() {
  TransferBuffer* buffer = transfer_buffer(kEndpointReplyBlock, kOutput);
  if (!buffer) return {};
  std::vector<std::uint8_t> block(buffer->stream.data.begin(), buffer->stream.data.begin() + buffer->stream.length);
  buffer->stream.data.assign(kStartBlockSize, 0);
  buffer->stream.position = buffer->stream.length = kDdeHeader;
  return block;
}

// Drops the header; a block of exactly 4 bytes is accepted as empty data. The length stays 0 until
// the first fill makes the bytes available.
bool set_reply_input_block(std::span<const std::uint8_t> block) {
  TransferBuffer* buffer = transfer_buffer(kEndpointReplyBlock, kInput);
  if (!buffer || block.size() < kDdeHeader) return false;
  buffer->stream.data.assign(block.begin() + kDdeHeader, block.end());
  buffer->stream.position = buffer->stream.length = 0;
  buffer->stream.block_taken = false;
  return true;
}

bool queue_channel_block(std::span<const std::uint8_t> block) {
  TransferBuffer* buffer = transfer_buffer(kEndpointChannel, kInput);
  if (!buffer || block.size() < kDdeHeader) return false;
  const platform::ClipboardFormat format = static_cast<platform::ClipboardFormat>(block[2] | block[3] << 8);
  // A block in another format than the one opened is refused. An unknown format gives 0, which no
  // open buffer has.
  if (exchange_format_of_clipboard_format(format) != buffer->format) return false;
  // Blocks are kept in order of arrival, and fill_transfer_input takes them from the front.
  buffer->stream.channel_queue.emplace_back(block.begin() + kDdeHeader, block.end());
  return true;
}

// For readers that scan the stream themselves. True means the pending mark is settled, whether or
// not an LF was there; with no byte held the mark stays for the next call.
bool pass_split_line_feed(TransferStream& stream) {
  if (!stream.skip_lf || stream.available() == 0) return false;
  stream.skip_lf = false;
  if (*stream.at(0) == kLf) ++stream.position;
  return true;
}

// `end` is the offset of a held CR or LF from the position. With a CR at 5 and its LF at 6, 7
// bytes are passed; if the CR is the last byte held, the LF is left to pass_split_line_feed.
void pass_line_end(TransferStream& stream, std::uint32_t end) {
  std::uint32_t consumed = end + 1;
  if (*stream.at(end) == kCr) {
    if (consumed < stream.available()) {
      if (*stream.at(consumed) == kLf) ++consumed;
    } else {
      stream.skip_lf = true;
    }
  }
  stream.position += consumed;
}

}  // namespace z5::exchange
