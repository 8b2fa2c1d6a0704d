// The frame cutter on its own: bytes in, frames out, no sockets.
#include "transport/frames/frame_cutter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "wire_bytes.h"

namespace {

using zarv::FrameCutter;
using zarv::kRecvBufferSize;
using zarvtest::Bytes;
using zarvtest::Hex;

struct Cut {
  int slot;
  Bytes bytes;
  bool operator==(const Cut& o) const { return slot == o.slot && bytes == o.bytes; }
};

// Drives a cutter as the receive thread does: each read takes at most chunk
// bytes of the stream and never more than the room offered.
class Feeder {
 public:
  Feeder() : buffer_(new uint8_t[kRecvBufferSize]), cutter_(buffer_.get()) {}

  // Feeds the stream in reads of at most chunk bytes; returns the frames cut.
  std::vector<Cut> Feed(const Bytes& stream, size_t chunk = 4096) {
    std::vector<Cut> cuts;
    size_t pos = 0;
    while (pos < stream.size()) {
      const FrameCutter::Room room = cutter_.PrepareRead();
      const size_t n = std::min({chunk, static_cast<size_t>(room.size), stream.size() - pos});
      std::memcpy(room.data, stream.data() + pos, n);
      pos += n;
      cutter_.Commit(static_cast<uint32_t>(n));
      FrameCutter::Frame f{};
      while (cutter_.Next(f)) cuts.push_back({f.slot, Bytes(f.data, f.data + f.size)});
      cutter_.Compact();
    }
    return cuts;
  }

  FrameCutter& cutter() { return cutter_; }

 private:
  std::unique_ptr<uint8_t[]> buffer_;
  FrameCutter cutter_;
};

const Bytes kKeepAlive = Hex("81 BA BA");

TEST(PacketSize, Table) {
  struct Row {
    std::vector<uint8_t> bytes;
    uint32_t expected;
  } rows[] = {
      {{}, 0},
      {{0x85}, 0},                // prefix alone: one byte after it is needed
      {{0x85, 0x00}, 7},          // 1 + 5 + 1
      {{0x81, 0xBA, 0xBA}, 3},    // keep-alive
      {{0x80, 0x00}, 0},          // zero body length is never cut
      {{0x01, 0x80, 0x00}, 131},  // two-byte prefix: 128 + 2 + 1
      {{0x03, 0x2B, 0x1F, 0xC0, 0x00}, 7000005},
      {{0x01, 0x01, 0x01, 0x01, 0x01, 0x81, 0x00}, 0},     // no stop byte within 5
      {{0x0F, 0x7F, 0x7F, 0x7F, 0xFF, 0x00}, UINT32_MAX},  // saturates, never wraps
  };
  for (const Row& r : rows) {
    EXPECT_EQ(zarv::PacketSize(r.bytes.data(), static_cast<uint32_t>(r.bytes.size())), r.expected);
  }
}

TEST(FrameCutter, StreamsCutIntoFrames) {
  // A 7-byte frame (0x85: body of 5) and a 131-byte one with a two-byte prefix.
  const Bytes small = Hex("85 11 22 33 44 55 A5");
  Bytes big = Hex("01 80");
  big.resize(131, 0x42);
  struct Row {
    std::string name;
    Bytes stream;
    size_t chunk;
    std::vector<Cut> expected;
  } rows[] = {
      {"two frames in one read", zarvtest::Concat({small, kKeepAlive}), 4096, {{0, small}, {1, kKeepAlive}}},
      {"one byte per read", zarvtest::Concat({small, kKeepAlive}), 1, {{0, small}, {1, kKeepAlive}}},
      {"prefix split over two reads", big, 1, {{0, big}}},
      {"split after the prefix", big, 2, {{0, big}}},
      {"split inside the body", big, 100, {{0, big}}},
      {"zero body length is never cut", Hex("80 00 00"), 4096, {}},
      {"prefix longer than five bytes", Hex("01 01 01 01 01 81 00 00"), 4096, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Feeder feeder;
    EXPECT_EQ(feeder.Feed(r.stream, r.chunk), r.expected);
  }
}

TEST(FrameCutter, LoneLengthByteIsHeldUntilTheBodyArrives) {
  Feeder feeder;
  EXPECT_TRUE(feeder.Feed(Hex("85")).empty());
  EXPECT_EQ(feeder.cutter().Held(), 1u);
  EXPECT_TRUE(feeder.Feed(Hex("11 22 33 44")).empty());
  const std::vector<Cut> cuts = feeder.Feed(Hex("55 A5 81"));
  EXPECT_EQ(cuts, (std::vector<Cut>{{0, Hex("85 11 22 33 44 55 A5")}}));
  EXPECT_EQ(feeder.cutter().Held(), 1u);  // the next frame's prefix waits
}

TEST(FrameCutter, SlotWrapsAfter5000Frames) {
  Bytes stream;
  for (int i = 0; i < 5001; ++i) stream.insert(stream.end(), kKeepAlive.begin(), kKeepAlive.end());
  Feeder feeder;
  const std::vector<Cut> cuts = feeder.Feed(stream);
  ASSERT_EQ(cuts.size(), 5001u);
  EXPECT_EQ(cuts[0].slot, 0);
  EXPECT_EQ(cuts[4999].slot, 4999);
  EXPECT_EQ(cuts[5000].slot, 0);
}

// Bytes that never form a frame fill the buffer; the room shrinks to what is
// left on the first two almost-full events and the third throws it all away.
TEST(FrameCutter, ThirdAlmostFullEventDiscardsWhatIsHeld) {
  Feeder feeder;
  FrameCutter& cutter = feeder.cutter();
  const Bytes fill(4000, 0x00);
  Bytes first = Hex("80");  // zero body length: never cut
  first.resize(4000, 0x00);
  EXPECT_TRUE(feeder.Feed(first).empty());
  for (int i = 1; i < 1638; ++i) ASSERT_TRUE(feeder.Feed(fill).empty());
  ASSERT_EQ(cutter.Held(), 6552000u);

  struct Step {
    uint32_t feed;          // bytes written into the room offered
    uint32_t expectedRoom;  // room offered before writing
    uint32_t heldAfter;
  } steps[] = {
      {1000, 1600, 6553000},  // event 1: 1,600 free
      {100, 600, 6553100},    // event 2: 600 free
      {4096, 4096, 4096},     // event 3: discarded, a full read again
  };
  for (const Step& s : steps) {
    const FrameCutter::Room room = cutter.PrepareRead();
    EXPECT_EQ(room.size, s.expectedRoom);
    std::memset(room.data, 0, s.feed);
    cutter.Commit(s.feed);
    FrameCutter::Frame f{};
    EXPECT_FALSE(cutter.Next(f));
    cutter.Compact();
    EXPECT_EQ(cutter.Held(), s.heldAfter);
  }
  EXPECT_EQ(cutter.SkipRemaining(), 0u);
}

// A frame announcing a 7,000,000-byte body cannot fit: the full buffer is
// thrown away at once, the rest of that frame skipped, the next one cut.
TEST(FrameCutter, OversizedFrameIsSkippedAndTheNextOneCut) {
  Bytes stream = Hex("03 2B 1F C0");  // body length 7,000,000
  stream.resize(4 + 7000000 + 1, 0x11);
  const Bytes after = Hex("85 01 02 03 04 05 A5");
  stream.insert(stream.end(), kKeepAlive.begin(), kKeepAlive.end());
  stream.insert(stream.end(), after.begin(), after.end());

  Feeder feeder;
  const std::vector<Cut> cuts = feeder.Feed(stream);
  EXPECT_EQ(cuts, (std::vector<Cut>{{0, kKeepAlive}, {1, after}}));
  EXPECT_EQ(feeder.cutter().SkipRemaining(), 0u);
  EXPECT_EQ(feeder.cutter().Held(), 0u);
}

// The skip can end exactly at a read's end: nothing of the next read is lost.
TEST(FrameCutter, SkipEndingOnAReadBoundary) {
  Bytes stream = Hex("03 2B 1F C0");
  stream.resize(7000005, 0x22);
  Feeder feeder;
  // 6,553,600 bytes fill the buffer; the discard leaves 446,405 to skip, fed here
  // in reads that end exactly where the frame does.
  EXPECT_TRUE(feeder.Feed(Bytes(stream.begin(), stream.begin() + kRecvBufferSize)).empty());
  EXPECT_TRUE(feeder.Feed(Bytes(stream.begin() + kRecvBufferSize, stream.end())).empty());
  EXPECT_EQ(feeder.cutter().SkipRemaining(), 0u);
  EXPECT_EQ(feeder.Feed(kKeepAlive), (std::vector<Cut>{{0, kKeepAlive}}));
}

}  // namespace
