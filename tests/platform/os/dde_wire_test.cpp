/*
 * Pins down the byte format of DDE frames by encoding a known frame, decoding it again and
 * damaging its bytes. sample() is the common starting point, and the offsets in the damage table
 * depend on its exact contents. The decoder is held to three outcomes: a complete frame with the
 * bytes consumed, a request for more bytes, or a refusal.
 */
#include "platform/os/dde_wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace z5::platform::dde {
namespace {

// Changing the length of any text here shifts the later offsets and breaks the damage table below.
Frame sample() {
  Frame f;
  f.kind = FrameKind::kPoke;
  f.from = 0x01020304;
  f.to = 7;
  f.status = 0x2000;
  f.format = kRegisteredFormat;
  f.format_name = "CSV";
  f.name = "Name";
  f.topic = "";
  f.payload = {'A', 'n', 'n', 0xE9};
  return f;
}

TEST(DdeWire, FrameBytesAreTheDocumentedLayout) {
  const auto bytes = encode_frame(sample());
  const std::vector<std::uint8_t> want = {
      34,   0,    0,    0,                // body length
      1,    0,    0xE7, 0x03,             // version, reserved, kind POKE
      4,    3,    2,    1,    7, 0, 0, 0,  // from, to
      0,    0x20, 0xFF, 0xFF,             // status, format
      3,    'C',  'S',  'V',              // format name
      4,    'N',  'a',  'm',  'e',        // item
      0,                                  // topic
      4,    0,    0,    0,    'A', 'n', 'n', 0xE9};
  EXPECT_EQ(bytes, want);
}

TEST(DdeWire, EveryKindAndLimitRoundTrips) {
  for (auto kind : {FrameKind::kInitiate, FrameKind::kTerminate, FrameKind::kAdvise, FrameKind::kUnadvise,
                    FrameKind::kAck, FrameKind::kData, FrameKind::kRequest, FrameKind::kPoke, FrameKind::kExecute,
                    FrameKind::kInitiateEnd}) {
    Frame f;
    f.kind = kind;
    f.from = 0xFFFFFFFF;
    f.format = 1;
    f.name = std::string(kMaxNameLength, 'n');
    f.topic = std::string(kMaxNameLength, '\xFF');
    f.payload.assign(kMaxPayload, 0);
    const auto bytes = encode_frame(f);
    // Format 1 carries no format name, so the frame falls short of the largest body by exactly one
    // full-length name.
    EXPECT_EQ(bytes.size(), 4 + kMaxBodyLength - kMaxNameLength);
    const Decoded d = decode_frame(bytes);
    ASSERT_EQ(d.status, DecodeStatus::kComplete) << d.error;
    EXPECT_EQ(d.consumed, bytes.size());
    EXPECT_EQ(d.frame, f);
  }
}

TEST(DdeWire, NamesAndPayloadOverTheLimitAreNotWritten) {
  Frame f = sample();
  f.name.assign(kMaxNameLength + 1, 'x');
  EXPECT_THROW(encode_frame(f), std::length_error);
  // A fresh sample, or the overlong name would throw again and hide a missing payload check.
  f = sample();
  f.payload.resize(kMaxPayload + 1);
  EXPECT_THROW(encode_frame(f), std::length_error);
}

TEST(DdeWire, APartialFrameWaitsForMoreAndTwoFramesComeOneByOne) {
  auto bytes = encode_frame(sample());
  // Every proper prefix is tried, from no bytes up to 37 of the 38.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_EQ(decode_frame(std::span(bytes).first(n)).status, DecodeStatus::kNeedMore) << n;
  }
  Frame second = sample();
  second.kind = FrameKind::kTerminate;
  const auto more = encode_frame(second);
  bytes.insert(bytes.end(), more.begin(), more.end());
  const Decoded a = decode_frame(bytes);
  ASSERT_EQ(a.status, DecodeStatus::kComplete);
  EXPECT_EQ(a.frame, sample());
  const Decoded b = decode_frame(std::span(bytes).subspan(a.consumed));
  ASSERT_EQ(b.status, DecodeStatus::kComplete);
  EXPECT_EQ(b.frame, second);
}

// Each case damages the sample's bytes one way.
TEST(DdeWire, MalformedFramesAreRefused) {
  struct Case {
    const char* what;
    void (*damage)(std::vector<std::uint8_t>&);
  };
  // Offsets into the sample: 0 body length, 4 version, 5 reserved, 6 kind, 18 format, 24 item
  // length, 25 item text, 30 payload length. The smallest body is 23 bytes, hence 22 in the first
  // case; the last case claims a payload of 65537.
  const Case cases[] = {
      {"length below the fixed part", [](auto& b) { b[0] = 22; }},
      {"length over the largest frame", [](auto& b) { b[0] = 0xFF; b[1] = 0xFF; b[2] = 0x01; }},
      {"version 2", [](auto& b) { b[4] = 2; }},
      {"reserved byte set", [](auto& b) { b[5] = 1; }},
      {"unknown kind", [](auto& b) { b[6] = 0xE9; }},
      {"kind of another message", [](auto& b) { b[6] = 0x00; b[7] = 0x04; }},
      {"format name without the named format", [](auto& b) { b[18] = 1; b[19] = 0; }},
      {"item name running past the body", [](auto& b) { b[24] = 200; }},
      {"NUL inside the item", [](auto& b) { b[26] = 0; }},
      {"payload length past the body", [](auto& b) { b[30] = 5; }},
      {"payload length short of the body", [](auto& b) { b[30] = 3; }},
      {"payload length over the cap", [](auto& b) { b[30] = 1; b[31] = 0; b[32] = 1; }},
  };
  for (const auto& c : cases) {
    auto bytes = encode_frame(sample());
    c.damage(bytes);
    const Decoded d = decode_frame(bytes);
    EXPECT_EQ(d.status, DecodeStatus::kMalformed) << c.what;
  }
  // A named format with an empty name.
  Frame f = sample();
  // The format still says a name follows. Encoding lets this through, so the refusal has to come
  // from the decoder.
  f.format_name.clear();
  EXPECT_EQ(decode_frame(encode_frame(f)).status, DecodeStatus::kMalformed);
}

}  // namespace
}  // namespace z5::platform::dde
