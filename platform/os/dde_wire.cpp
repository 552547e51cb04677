/*
 * Turns a frame into a little-endian byte string and back, one field after another in a fixed
 * order: version, a zero byte, kind, both ids, status, format, three length-prefixed names, then
 * the payload behind its own length. Encoder and decoder must keep the same order, since nothing
 * in the bytes says which field comes next. Decoding checks each length before it reads what the
 * length covers, and copies names and bytes out, so the result does not depend on the input
 * buffer.
 */
#include "platform/os/dde_wire.h"

#include <stdexcept>

namespace z5::platform::dde {
namespace {

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}

void put_name(std::vector<std::uint8_t>& out, const std::string& name) {
  // The length goes into one byte, so a longer name would be cut to its low 8 bits and shift every
  // later field.
  if (name.size() > kMaxNameLength) throw std::length_error("DDE name longer than 255 characters");
  out.push_back(static_cast<std::uint8_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
}

std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Must list the same values as FrameKind, because decode_frame casts to the enum only after this
// test; a kind added there is refused until it is added here.
bool known_kind(std::uint16_t k) { return (k >= 0x03E0 && k <= 0x03E8) || k == 0x03FF; }

// Reads a length-prefixed name at `pos` of the body; false when it runs past the end or
// holds a NUL.
bool take_name(std::span<const std::uint8_t> body, std::size_t& pos, std::string& out) {
  if (pos >= body.size()) return false;
  const std::size_t n = body[pos++];
  // Compared by subtraction: pos is at most body.size() here, so the difference cannot wrap.
  if (body.size() - pos < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (body[pos + i] == 0) return false;
  }
  out.assign(reinterpret_cast<const char*>(body.data() + pos), n);
  pos += n;
  return true;
}

Decoded refuse(const char* why) {
  Decoded d;
  d.status = DecodeStatus::kMalformed;
  d.error = why;
  return d;
}

}  // namespace

std::vector<std::uint8_t> encode_frame(const Frame& frame) {
  if (frame.payload.size() > kMaxPayload) throw std::length_error("DDE payload over the cap");
  std::vector<std::uint8_t> out;
  out.reserve(4 + kMinBodyLength + frame.format_name.size() + frame.name.size() + frame.topic.size() +
              frame.payload.size());
  put32(out, 0);  // the length, filled in below
  out.push_back(kWireVersion);
  out.push_back(0);
  put16(out, static_cast<std::uint16_t>(frame.kind));
  put32(out, frame.from);
  put32(out, frame.to);
  put16(out, frame.status);
  put16(out, frame.format);
  put_name(out, frame.format_name);
  put_name(out, frame.name);
  put_name(out, frame.topic);
  put32(out, static_cast<std::uint32_t>(frame.payload.size()));
  out.insert(out.end(), frame.payload.begin(), frame.payload.end());
  // The length leaves out its own 4 bytes: one name of one letter and no payload give 16 + 3 + 1 +
  // 4 = 24, in a frame of 28 bytes.
  const auto body = static_cast<std::uint32_t>(out.size() - 4);
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((body >> (8 * i)) & 0xFF);
  return out;
}

Decoded decode_frame(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return {};
  const std::uint32_t length = get32(bytes.data());
  // Tested before waiting for the body, so a length outside 23 to 66324 is refused from its first
  // 4 bytes and never makes the caller gather more.
  if (length < kMinBodyLength || length > kMaxBodyLength) return refuse("frame length out of bounds");
  if (bytes.size() - 4 < length) return {};
  const auto body = bytes.subspan(4, length);
  if (body[0] != kWireVersion) return refuse("unknown wire version");
  if (body[1] != 0) return refuse("reserved byte not 0");
  const std::uint16_t kind = get16(body.data() + 2);
  if (!known_kind(kind)) return refuse("unknown frame kind");
  Decoded d;
  Frame& f = d.frame;
  f.kind = static_cast<FrameKind>(kind);
  f.from = get32(body.data() + 4);
  f.to = get32(body.data() + 8);
  f.status = get16(body.data() + 12);
  f.format = get16(body.data() + 14);
  std::size_t pos = kFixedBodyLength;
  if (!take_name(body, pos, f.format_name) || !take_name(body, pos, f.name) || !take_name(body, pos, f.topic)) {
    return refuse("name runs past the frame or holds a NUL");
  }
  // Both sides are booleans: a registered format needs a name, and every other format must come
  // without one.
  if ((f.format == kRegisteredFormat) != !f.format_name.empty()) return refuse("format name does not match the format");
  if (body.size() - pos < 4) return refuse("payload length missing");
  const std::uint32_t n = get32(body.data() + pos);
  pos += 4;
  if (n > kMaxPayload) return refuse("payload over the cap");
  if (body.size() - pos != n) return refuse("payload length does not match the frame");
  f.payload.assign(body.begin() + static_cast<std::ptrdiff_t>(pos), body.end());
  d.status = DecodeStatus::kComplete;
  d.consumed = 4 + length;
  return d;
}

}  // namespace z5::platform::dde
