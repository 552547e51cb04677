// The frames that carry DDE messages between processes (docs/dde-wire.md is the reference a
// peer is written from). A frame is a message with everything it hands on carried by value:
// the atoms as their names, the shared block as its bytes, so neither side ever reads the
// other's memory and each side keeps its own reference counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace z5::platform::dde {

inline constexpr std::uint8_t kWireVersion = 1;
// Names (application, topic, item, registered format) are at most this long.
inline constexpr std::size_t kMaxNameLength = 255;
// The bytes a frame may carry: a reply block, a poke, an execute string.
inline constexpr std::size_t kMaxPayload = 65536;
// The fixed part of a frame's body (after its 4-byte length).
inline constexpr std::size_t kFixedBodyLength = 16;
inline constexpr std::size_t kMinBodyLength = kFixedBodyLength + 3 + 4;
inline constexpr std::size_t kMaxBodyLength = kMinBodyLength + 3 * kMaxNameLength + kMaxPayload;

// The kinds are the DDE message numbers; kInitiateEnd closes a peer's answers to an initiate.
enum class FrameKind : std::uint16_t {
  kInitiate = 0x03E0,
  kTerminate = 0x03E1,
  kAdvise = 0x03E2,
  kUnadvise = 0x03E3,
  kAck = 0x03E4,
  kData = 0x03E5,
  kRequest = 0x03E6,
  kPoke = 0x03E7,
  kExecute = 0x03E8,
  kInitiateEnd = 0x03FF,
};

// A format number at or above this is a registered one: it crosses as kRegisteredFormat and
// its name, since each process numbers its registered formats itself.
inline constexpr std::uint16_t kRegisteredFormat = 0xFFFF;

struct Frame {
  FrameKind kind = FrameKind::kTerminate;
  std::uint32_t from = 0;    // the sender's conversation id
  std::uint32_t to = 0;      // the receiver's conversation id (0 in an initiate)
  std::uint16_t status = 0;  // the ACK status word, or the flags word of a data/poke/advise block
  std::uint16_t format = 0;  // a standard clipboard format, kRegisteredFormat, or 0
  std::string format_name;   // only with kRegisteredFormat
  std::string name;          // the application (initiate and its ACK) or the item
  std::string topic;         // the topic (initiate and its ACK)
  std::vector<std::uint8_t> payload;

  bool operator==(const Frame&) const = default;
};

// The frame with its length in front, ready to write. Names and payload must be within the
// limits (a caller's fault otherwise: std::length_error).
std::vector<std::uint8_t> encode_frame(const Frame& frame);

enum class DecodeStatus { kComplete, kNeedMore, kMalformed };
struct Decoded {
  DecodeStatus status = DecodeStatus::kNeedMore;
  std::size_t consumed = 0;  // bytes of the input the frame took (kComplete only)
  Frame frame;
  const char* error = "";    // why a frame was refused (kMalformed only)
};
// Reads one frame from the front of `bytes`. A length out of bounds, an unknown version or
// kind, a name that is too long or holds a NUL, a format name where none belongs (or none
// where one does), a payload over the cap or bytes left over inside the body are malformed.
Decoded decode_frame(std::span<const std::uint8_t> bytes);

}  // namespace z5::platform::dde
