#include "codec/stopbit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "log_capture.h"
#include "xorshift.h"

namespace zarv {
namespace {

using Bytes = std::vector<uint8_t>;

// The cursor points into b without copying, so the vector must outlive it and must not be resized
// meanwhile. Position keeps its default, which the tests rely on being the first byte.
ReadCursor CursorOver(const Bytes& b) {
  ReadCursor c;
  c.data = b.data();
  c.length = static_cast<int32_t>(b.size());
  return c;
}

// Copies just the count bytes in use, so spare capacity stays out of comparisons and the result
// survives later changes to the buffer.
Bytes Written(const PacketBuffer& b) { return Bytes(b.data, b.data + b.count); }

// Taking a by value means the append changes a copy, which keeps the shared case tables intact.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using zarvtest::XorShift;

// A frame of fewer than maxSize bytes whose stop bytes come about one in 1..12
// (drawn per frame), so that long and overlong values occur beside one-byte ones.
Bytes RandomFrame(XorShift& next, int maxSize) {
  // The size runs from 0 to maxSize - 1, so empty frames occur too.
  const int size = static_cast<int>(next() % static_cast<uint64_t>(maxSize));
  const uint64_t stopOneIn = 1 + next() % 12;
  Bytes wire;
  for (int k = 0; k < size; ++k) {
    const uint64_t r = next();
    // The low seven bits become the payload, and the bits above them decide the stop bit, so the
    // two do not influence each other. With stopOneIn 4, r % 512 is below 128 for a quarter of the
    // draws; with 1 the test always holds and the frame is all one-byte values.
    wire.push_back(static_cast<uint8_t>((r & 0x7F) | (r % (stopOneIn * 128) < 128 ? 0x80 : 0)));
  }
  return wire;
}

// Gives a test its own initialized buffer. When SetUp fails its assertion, GoogleTest skips the
// test body but still runs TearDown.
class PacketBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InitPacketBuffer(buf)); }
  void TearDown() override { FreePacketBuffer(buf); }
  PacketBuffer buf;
};

struct UnsignedCase {
  uint32_t value;
  Bytes wire;
};

// Values are cut into seven-bit groups, highest first, and 0x80 marks the last byte. For 300, 2 *
// 128 + 44 gives 0x02, then 0x2C with the stop bit, 0xAC. The rows sit on both sides of the steps
// from one to two and two to three bytes, and the largest 32-bit value takes five bytes with four
// bits in the first.
const UnsignedCase kUnsignedCases[] = {
    {0, {0x80}},
    {1, {0x81}},
    {127, {0xFF}},
    {128, {0x01, 0x80}},
    {300, {0x02, 0xAC}},
    {16383, {0x7F, 0xFF}},
    {16384, {0x01, 0x00, 0x80}},
    {4294967295u, {0x0F, 0x7F, 0x7F, 0x7F, 0xFF}},
};

TEST_F(PacketBufferTest, UnsignedEncodingsMatchTheWireForms) {
  for (const auto& tc : kUnsignedCases) {
    // The buffer is reused between rows, so without this reset Written would return the earlier
    // rows' bytes as well.
    buf.count = 0;
    ASSERT_TRUE(WriteUInt(buf, tc.value));
    EXPECT_EQ(Written(buf), tc.wire) << tc.value;
  }
}

TEST(ReadUIntTest, DecodesTheWireForms) {
  for (const auto& tc : kUnsignedCases) {
    ReadCursor c = CursorOver(tc.wire);
    EXPECT_EQ(ReadUInt(c), tc.value);
    // Reaching the end shows that the read took the whole value, stop byte included.
    EXPECT_EQ(c.position, c.length) << tc.value;
  }
}

struct SignedCase {
  int64_t value;
  Bytes wire;
};

// Groups are two's complement, with bit 0x40 of the first one as the sign. That is why 64 needs
// two bytes: a lone 0xC0 already has the sign bit set and means -64, so a 0x00 group goes in
// front. In the other direction, 0x7F, 0xBF reads as -1 * 128 + 63 = -65.
const SignedCase kSignedCases[] = {
    {0, {0x80}},
    {-1, {0xFF}},
    {63, {0xBF}},
    {64, {0x00, 0xC0}},
    {-64, {0xC0}},
    {-65, {0x7F, 0xBF}},
    {8191, {0x3F, 0xFF}},
    {-8192, {0x40, 0x80}},
    {1000000, {0x3D, 0x04, 0xC0}},
    {-1000000, {0x42, 0x7B, 0xC0}},
};

TEST_F(PacketBufferTest, SignedEncodingsMatchTheWireForms) {
  for (const auto& tc : kSignedCases) {
    buf.count = 0;
    ASSERT_TRUE(WriteInt(buf, tc.value));
    EXPECT_EQ(Written(buf), tc.wire) << tc.value;
    // The size function has to agree with the length the writer really produces.
    EXPECT_EQ(SignedStopBitSize(tc.value), static_cast<int>(tc.wire.size())) << tc.value;
  }
}

TEST(ReadIntTest, DecodesTheWireForms) {
  for (const auto& tc : kSignedCases) {
    ReadCursor c = CursorOver(tc.wire);
    EXPECT_EQ(ReadInt(c), tc.value);
    EXPECT_EQ(c.position, c.length) << tc.value;
  }
}

TEST(SignedStopBitSizeTest, ByteCountBoundaries) {
  // n bytes hold -2^(7n-1) .. 2^(7n-1)-1.
  for (int n = 1; n < 10; ++n) {
    // For n = 1 the bound is 64: 63 and -64 fit one byte, 64 and -65 need two. The loop ends at n
    // = 9 because ten groups would need a shift by 69, more than int64_t has bits.
    const int64_t bound = int64_t{1} << (7 * n - 1);
    EXPECT_EQ(SignedStopBitSize(bound - 1), n);
    EXPECT_EQ(SignedStopBitSize(-bound), n);
    EXPECT_EQ(SignedStopBitSize(bound), n + 1);
    EXPECT_EQ(SignedStopBitSize(-bound - 1), n + 1);
  }
  // Nine groups carry 63 bits, one too few for the 64-bit extremes, so both need a tenth byte.
  EXPECT_EQ(SignedStopBitSize(INT64_MAX), 10);
  EXPECT_EQ(SignedStopBitSize(INT64_MIN), 10);
}

TEST_F(PacketBufferTest, ExtremeSignedValuesRoundTrip) {
  // The last two values are the first ones beyond nine bytes in either direction, so all four take
  // the full ten.
  for (int64_t v : {INT64_MAX, INT64_MIN, int64_t{1} << 62, -(int64_t{1} << 62) - 1}) {
    buf.count = 0;
    ASSERT_TRUE(WriteInt(buf, v));
    Bytes wire = Written(buf);
    ReadCursor c = CursorOver(wire);
    EXPECT_EQ(ReadInt(c), v);
    EXPECT_EQ(c.position, c.length);
  }
}

TEST(ReadCursorTest, ExhaustedCursorYieldsZero) {
  const Bytes b = {0x81};
  ReadCursor c = CursorOver(b);
  // A read at the end returns 0 and leaves the cursor alone. The value therefore looks like an
  // encoded 0, and only the position or AtEnd() tells them apart.
  c.position = 1;
  EXPECT_EQ(ReadUInt(c), 0u);
  EXPECT_EQ(c.position, 1);
  EXPECT_EQ(ReadInt(c), 0);
  EXPECT_EQ(c.position, 1);
}

TEST(ReadCursorTest, RunsWithoutStopByteStopAtTheirLimit) {
  // A signed read takes up to ten bytes and then skips one, so twelve bytes without a stop leave
  // the cursor at 11. Skipping never passes the end: five unsigned bytes with nothing behind them
  // end at 5, and truncated values stop at the frame's length.
  struct Case {
    const char* name;
    Bytes wire;
    bool isSigned;
    int32_t position;
  };
  const Case cases[] = {
      // Five bytes without a stop byte: the sixth is skipped unexamined.
      {"unsigned overlong", {0x01, 0x02, 0x03, 0x04, 0x05, 0x86, 0x81}, false, 6},
      {"unsigned truncated", {0x01, 0x02}, false, 2},
      {"unsigned overlong at end", {0x01, 0x02, 0x03, 0x04, 0x05}, false, 5},
      {"signed overlong", Bytes(12, 0x01), true, 11},
      {"signed truncated", {0x7F, 0x7F}, true, 2},
  };
  for (const auto& tc : cases) {
    ReadCursor c = CursorOver(tc.wire);
    if (tc.isSigned) {
      (void)ReadInt(c);
    } else {
      (void)ReadUInt(c);
    }
    EXPECT_EQ(c.position, tc.position) << tc.name;
  }
}

// The reads take a whole-word path when eight or more bytes remain and the byte
// loops (ReadUIntSlow, ReadIntSlow) otherwise. Both must give the same value and
// the same cursor on every input: every width up to past both limits, every
// length cut, stop bytes anywhere or nowhere.
struct ReadPair {
  uint32_t u;
  int32_t uPosition;
  int64_t i;
  int32_t iPosition;
};

// Setting length below the size of wire cuts the frame while the bytes behind the cut stay in
// memory, so a reader that ignores length can give itself away by a different value or position.
ReadPair ReadBoth(const Bytes& wire, int32_t start, int32_t length, bool fast) {
  ReadCursor c = CursorOver(wire);
  c.length = length;
  c.position = start;
  ReadPair r{};
  r.u = fast ? ReadUInt(c) : ReadUIntSlow(c);
  r.uPosition = c.position;
  // Rewinds so that the signed read decodes the same bytes as the unsigned one.
  c.position = start;
  r.i = fast ? ReadInt(c) : ReadIntSlow(c);
  r.iPosition = c.position;
  return r;
}

void ExpectSameReads(const Bytes& wire, int32_t start, int32_t length, const std::string& what) {
  const ReadPair fast = ReadBoth(wire, start, length, true);
  const ReadPair slow = ReadBoth(wire, start, length, false);
  EXPECT_EQ(fast.u, slow.u) << what;
  EXPECT_EQ(fast.uPosition, slow.uPosition) << what;
  EXPECT_EQ(fast.i, slow.i) << what;
  EXPECT_EQ(fast.iPosition, slow.iPosition) << what;
}

TEST(ReadFastPathTest, WireFormsReadTheSameWithBytesBehindThem) {
  // The short wires above end the frame and take the byte loop; with a tail
  // behind them the word path reads them.
  const Bytes tail(12, 0x81);
  for (const auto& tc : kUnsignedCases) {
    Bytes wire = tc.wire;
    wire.insert(wire.end(), tail.begin(), tail.end());
    ReadCursor c = CursorOver(wire);
    EXPECT_EQ(ReadUInt(c), tc.value);
    // The tail must stay unread: for 300 the cursor stops at 2 of 14 bytes.
    EXPECT_EQ(c.position, static_cast<int32_t>(tc.wire.size())) << tc.value;
  }
  for (const auto& tc : kSignedCases) {
    Bytes wire = tc.wire;
    wire.insert(wire.end(), tail.begin(), tail.end());
    ReadCursor c = CursorOver(wire);
    EXPECT_EQ(ReadInt(c), tc.value);
    EXPECT_EQ(c.position, static_cast<int32_t>(tc.wire.size())) << tc.value;
  }
}

TEST(ReadFastPathTest, EveryWidthAndCutMatchesTheByteLoop) {
  // Group contents: all zero, all ones, alternating, sign and high groups set.
  const uint8_t fills[] = {0x00, 0x7F, 0x55, 0x2A, 0x40, 0x3F};
  for (uint8_t fill : fills) {
    // width 1..10 ends in a stop byte; 11 and 12 have none within either limit.
    for (int width = 1; width <= 12; ++width) {
      Bytes wire(4, 0x81);  // a lead-in so that the value also starts mid-frame
      for (int k = 0; k < width; ++k) {
        const bool stop = k == width - 1 && width <= 10;
        // XOR with k * 0x11 makes neighbouring groups differ, so groups joined in the wrong order
        // change the value. Fill 0x00, for instance, gives 0x00, 0x11, 0x22. The mask keeps the
        // stop bit clear until it is set on purpose.
        wire.push_back(static_cast<uint8_t>((fill ^ (k * 0x11)) & 0x7F) | (stop ? 0x80 : 0));
      }
      wire.insert(wire.end(), {0x01, 0x83, 0x7F, 0x00, 0x80, 0x05, 0x06, 0x07, 0x88, 0x09, 0x0A, 0x8B});
      for (int32_t start = 0; start <= 4; start += 4) {
        // Lengths go from nothing left up to the whole wire, so the bytes remaining cross eight,
        // the point where the reads change from one path to the other.
        for (int32_t length = start; length <= static_cast<int32_t>(wire.size()); ++length) {
          ExpectSameReads(wire, start, length,
                          "fill " + std::to_string(fill) + " width " + std::to_string(width) + " start " +
                              std::to_string(start) + " length " + std::to_string(length));
        }
      }
    }
  }
}

TEST(ReadFastPathTest, RandomStreamsReadTheSameSequence) {
  // Whole frames read value after value; the stop-byte density varies so that
  // long and overlong runs occur as well as one-byte values.
  XorShift next;
  for (int frame = 0; frame < 3000; ++frame) {
    const Bytes wire = RandomFrame(next, 48);
    const int size = static_cast<int>(wire.size());
    const bool signedReads = (frame & 1) != 0;
    ReadCursor fast = CursorOver(wire);
    ReadCursor slow = CursorOver(wire);
    // A read before the end should move at least one byte, so size steps are enough. The step
    // limit keeps a read that does not move from looping forever, and the AtEnd() check below then
    // reports it.
    for (int step = 0; step <= size && !fast.AtEnd(); ++step) {
      if (signedReads) {
        // ASSERT stops at the first difference, because once the cursors part the later
        // comparisons say nothing.
        ASSERT_EQ(ReadInt(fast), ReadIntSlow(slow)) << "frame " << frame << " step " << step;
      } else {
        ASSERT_EQ(ReadUInt(fast), ReadUIntSlow(slow)) << "frame " << frame << " step " << step;
      }
      ASSERT_EQ(fast.position, slow.position) << "frame " << frame << " step " << step;
    }
    EXPECT_TRUE(fast.AtEnd()) << "frame " << frame;
  }
}

// An id read with the value behind it decoded ahead must leave the same id,
// value and cursors as ReadUInt then ReadInt, wherever the value ends (in the
// loaded word, past it, past the frame) and when the caller reads the value
// some other way (the cursor stays after the id).
void ExpectPeekLikeTwoReads(const Bytes& wire, int32_t start, int32_t length, const std::string& what) {
  ReadCursor two = CursorOver(wire);
  two.length = length;
  two.position = start;
  const uint32_t id = ReadUInt(two);
  const int32_t afterId = two.position;
  const int64_t value = ReadInt(two);

  ReadCursor peek = CursorOver(wire);
  peek.length = length;
  peek.position = start;
  PeekedInt next;
  EXPECT_EQ(ReadUIntPeekInt(peek, next), id) << what;
  EXPECT_EQ(peek.position, afterId) << what;
  EXPECT_EQ(TakeInt(peek, next), value) << what;
  EXPECT_EQ(peek.position, two.position) << what;

  // The word path alone, on a position the caller holds (the frame's bytes
  // copied out, so that a read past them is the sanitizer's to see): the same
  // id and value when it takes them, and nothing moved when it leaves them to
  // the cursor's reads, which it does only when no id of up to five bytes ends
  // within the next eight bytes of the frame, or the frame is shorter than eight.
  const Bytes frame(wire.begin(), wire.begin() + length);
  int32_t position = start;
  uint32_t atId = 0;
  PeekedInt atNext;
  int32_t idEnd = start;
  while (idEnd < length && idEnd - start < 8 && (frame[static_cast<size_t>(idEnd)] & 0x80) == 0) ++idEnd;
  const bool shortIdInWord = idEnd < length && idEnd - start < 5;
  if (ReadUIntPeekIntAt(frame.data(), length, position, atId, atNext)) {
    EXPECT_TRUE(shortIdInWord) << what;
    EXPECT_EQ(atId, id) << what;
    EXPECT_EQ(position, afterId) << what;
    EXPECT_TRUE(atNext.width == 0 || (atNext.value == value && position + atNext.width == two.position))
        << what;
  } else {
    EXPECT_EQ(position, start) << what;
    EXPECT_EQ(atNext.width, 0) << what;
    EXPECT_TRUE(!shortIdInWord || length < 8) << what;
  }
}

TEST(ReadPeekTest, WireFormsAsIdAndValue) {
  const Bytes tail(12, 0x81);
  for (const auto& u : kUnsignedCases) {
    for (const auto& v : kSignedCases) {
      // The pairs take two to eight bytes together. 4294967295 with 1000000 is five plus three,
      // exactly one eight-byte word.
      const Bytes pair = Concat(u.wire, v.wire);
      const Bytes wire = Concat(pair, tail);
      ReadCursor c = CursorOver(wire);
      PeekedInt next;
      EXPECT_EQ(ReadUIntPeekInt(c, next), u.value);
      EXPECT_EQ(c.position, static_cast<int32_t>(u.wire.size()));
      EXPECT_EQ(TakeInt(c, next), v.value) << u.value << " " << v.value;
      EXPECT_EQ(c.position, static_cast<int32_t>(pair.size())) << u.value << " " << v.value;
      // The same pair at the very end of the frame (byte loops) and cut anywhere.
      for (int32_t length = 0; length <= static_cast<int32_t>(wire.size()); ++length) {
        ExpectPeekLikeTwoReads(
            wire, 0, length,
            std::to_string(u.value) + " " + std::to_string(v.value) + " length " + std::to_string(length));
      }
    }
  }
}

TEST(ReadPeekTest, RandomFramesReadAsIdValuePairs) {
  XorShift next;
  for (int frame = 0; frame < 3000; ++frame) {
    const Bytes wire = RandomFrame(next, 48);
    const int32_t size = static_cast<int32_t>(wire.size());
    // Starting at every byte also puts ids in the middle of encoded values, which gives more mixes
    // of lengths than reading from the front.
    for (int32_t start = 0; start < size; ++start) {
      ExpectPeekLikeTwoReads(wire, start, size,
                             "frame " + std::to_string(frame) + " start " + std::to_string(start));
    }
  }
}

// Two id/value pairs from one word: when taken, exactly the four single
// reads' values and cursor; when left, nothing moved, and only where the four
// fields do not all end within the next eight bytes of the frame (or the frame
// is shorter than eight). Each frame is an
// exact copy, so that a read past it is the sanitizer's to see; the wire forms
// and random frames, cut at every length, from every start.
void ExpectTwoPairsLikeFourReads(const Bytes& frame, int32_t start, const std::string& what) {
  const auto length = static_cast<int32_t>(frame.size());
  ReadCursor four = CursorOver(frame);
  four.position = start;
  int32_t ends[4] = {};
  uint32_t ids[2] = {};
  int64_t values[2] = {};
  for (int k = 0; k < 2; ++k) {
    ids[k] = ReadUInt(four);
    ends[2 * k] = four.position;
    values[k] = ReadInt(four);
    ends[2 * k + 1] = four.position;
  }
  // Where the stop bytes are, read off the bytes themselves.
  int32_t stops[4] = {-1, -1, -1, -1};
  int found = 0;
  for (int32_t at = start; at < length && at - start < 8 && found < 4; ++at) {
    if (frame[static_cast<size_t>(at)] & 0x80) stops[found++] = at;
  }
  const bool fits = found == 4;
  int32_t position = start;
  IdValue first{};
  IdValue second{};
  if (ReadTwoIdValuesAt(frame.data(), length, position, first, second)) {
    EXPECT_TRUE(fits) << what;
    EXPECT_EQ(first.id, ids[0]) << what;
    EXPECT_EQ(first.value, values[0]) << what;
    EXPECT_EQ(second.id, ids[1]) << what;
    EXPECT_EQ(second.value, values[1]) << what;
    EXPECT_EQ(position, ends[3]) << what;
    EXPECT_EQ(position, stops[3] + 1) << what;
  } else {
    EXPECT_EQ(position, start) << what;
    EXPECT_TRUE(!fits || length < 8) << what;
  }
}

TEST(ReadPeekTest, TwoIdValuePairsFromOneWord) {
  const Bytes tail(4, 0x81);
  for (const auto& u : kUnsignedCases) {
    for (const auto& v : kSignedCases) {
      const Bytes wire = Concat(Concat(Concat(u.wire, v.wire), Concat(Bytes{0x85}, v.wire)), tail);
      for (size_t length = 0; length <= wire.size(); ++length) {
        const Bytes frame(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(length));
        ExpectTwoPairsLikeFourReads(
            frame, 0,
            std::to_string(u.value) + " " + std::to_string(v.value) + " length " + std::to_string(length));
      }
    }
  }
  XorShift next;
  for (int frame = 0; frame < 3000; ++frame) {
    const Bytes wire = RandomFrame(next, 40);
    for (int32_t start = 0; start < static_cast<int32_t>(wire.size()); ++start) {
      ExpectTwoPairsLikeFourReads(wire, start,
                                  "frame " + std::to_string(frame) + " start " + std::to_string(start));
    }
  }
}

// The run readers must give exactly what n single reads give: the values, the
// cursor after the run, and how many of the reads started before the end.
struct SingleReads {
  std::vector<uint32_t> u;
  std::vector<int32_t> uPosition;  // after k reads, k = 0..n
  // Counts reads that began with a byte left, including one that the end cut short. Reads begun at
  // the end yield 0 and are not counted.
  int32_t uStarted = 0;
  std::vector<int64_t> i;
  std::vector<int32_t> iPosition;
  int32_t iStarted = 0;
};

SingleReads ReadSingly(const Bytes& wire, int32_t start, int32_t length, int32_t n) {
  SingleReads r;
  ReadCursor c = CursorOver(wire);
  c.length = length;
  c.position = start;
  r.uPosition.push_back(c.position);
  for (int32_t k = 0; k < n; ++k) {
    // Has to be asked before the read, since reading the last value moves the cursor to the end.
    if (!c.AtEnd()) ++r.uStarted;
    r.u.push_back(ReadUInt(c));
    r.uPosition.push_back(c.position);
  }
  c.position = start;
  r.iPosition.push_back(c.position);
  for (int32_t k = 0; k < n; ++k) {
    if (!c.AtEnd()) ++r.iStarted;
    r.i.push_back(ReadInt(c));
    r.iPosition.push_back(c.position);
  }
  return r;
}

// The run readers as the library picks them, and each form on its own (the
// shuffle form where this processor has it).
struct RunForm {
  const char* name;
  // Takes the cursor, the number of values and the output array, and returns how many of the reads
  // began before the end. The array needs kRunSlack slots more than the run, as the reader may use
  // them as scratch.
  int32_t (*readUInts)(ReadCursor&, int32_t, uint32_t*);
  int32_t (*readInts)(ReadCursor&, int32_t, int64_t*);
};

std::vector<RunForm> RunForms() {
  std::vector<RunForm> forms = {
      {"chosen", ReadUInts, ReadInts},
      {"portable", stopbit_detail::ReadUIntsPortable, stopbit_detail::ReadIntsPortable}};
  if (stopbit_detail::HasShuffleRuns())
    forms.push_back({"shuffle", stopbit_detail::ReadUIntsShuffle, stopbit_detail::ReadIntsShuffle});
  return forms;
}

// Every run length 0..n from start, against the single reads. Nothing may be
// written past the run's kRunSlack scratch slots. The runs read a heap copy of
// exactly the frame's bytes, so that a read past them is the sanitizer's to see.
void ExpectRunsMatch(const Bytes& wire, int32_t start, int32_t length, int32_t n, const std::string& what) {
  const SingleReads single = ReadSingly(wire, start, length, n);
  const Bytes frame(wire.begin(), wire.begin() + length);
  constexpr uint32_t kUCanary = 0xDEADBEEFu;
  constexpr int64_t kICanary = 0x5A5A5A5A5A5A5A5All;
  for (const RunForm& form : RunForms()) {
    const std::string where = what + " " + form.name;
    for (int32_t run = 0; run <= n; ++run) {
      std::vector<uint32_t> u(static_cast<size_t>(run + kRunSlack) + 1, kUCanary);
      std::vector<int64_t> i(static_cast<size_t>(run + kRunSlack) + 1, kICanary);
      ReadCursor c = CursorOver(frame);
      c.position = start;
      const int32_t uStarted = form.readUInts(c, run, u.data());
      ASSERT_EQ(c.position, single.uPosition[static_cast<size_t>(run)]) << where << " unsigned run " << run;
      ASSERT_EQ(uStarted, std::min(run, single.uStarted)) << where << " unsigned run " << run;
      for (int32_t k = 0; k < run; ++k)
        ASSERT_EQ(u[k], single.u[k]) << where << " unsigned run " << run << " value " << k;
      ASSERT_EQ(u.back(), kUCanary) << where << " wrote past the slack, run " << run;

      c.position = start;
      const int32_t iStarted = form.readInts(c, run, i.data());
      ASSERT_EQ(c.position, single.iPosition[static_cast<size_t>(run)]) << where << " signed run " << run;
      ASSERT_EQ(iStarted, std::min(run, single.iStarted)) << where << " signed run " << run;
      for (int32_t k = 0; k < run; ++k)
        ASSERT_EQ(i[k], single.i[k]) << where << " signed run " << run << " value " << k;
      ASSERT_EQ(i.back(), kICanary) << where << " wrote past the slack, run " << run;
    }
  }
}

TEST(ReadRunTest, WireFormsInOneRun) {
  Bytes wire;
  for (const auto& tc : kUnsignedCases) wire.insert(wire.end(), tc.wire.begin(), tc.wire.end());
  ReadCursor c = CursorOver(wire);
  constexpr auto kU = static_cast<int32_t>(std::size(kUnsignedCases));
  uint32_t u[kU + kRunSlack];
  // The last value ends exactly at the end of the frame, so all kU reads count as started and the
  // cursor lands on length.
  EXPECT_EQ(ReadUInts(c, kU, u), kU);
  EXPECT_EQ(c.position, c.length);
  for (int32_t k = 0; k < kU; ++k) EXPECT_EQ(u[k], kUnsignedCases[k].value) << k;

  wire.clear();
  for (const auto& tc : kSignedCases) wire.insert(wire.end(), tc.wire.begin(), tc.wire.end());
  c = CursorOver(wire);
  constexpr auto kI = static_cast<int32_t>(std::size(kSignedCases));
  int64_t i[kI + kRunSlack];
  EXPECT_EQ(ReadInts(c, kI, i), kI);
  EXPECT_EQ(c.position, c.length);
  for (int32_t k = 0; k < kI; ++k) EXPECT_EQ(i[k], kSignedCases[k].value) << k;
}

TEST(ReadRunTest, PastTheEndYieldsZerosAndCountsOnlyStartedReads) {
  const Bytes wire = {0x02, 0xAC, 0x81, 0x01};  // 300, 1, then a value cut by the end
  ReadCursor c = CursorOver(wire);
  // Filled with nines so that the two zeros expected past the end must have been written by the
  // reader.
  uint32_t u[5 + kRunSlack] = {9, 9, 9, 9, 9};
  // The lone 0x01 has no stop byte but began before the end, so it yields 1 and is counted. The
  // fourth and fifth reads find nothing.
  EXPECT_EQ(ReadUInts(c, 5, u), 3);
  EXPECT_EQ(c.position, 4);
  const uint32_t expected[5] = {300, 1, 1, 0, 0};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(u[k], expected[k]) << k;

  c.position = 0;
  EXPECT_EQ(ReadUInts(c, 0, u), 0);
  EXPECT_EQ(c.position, 0);
  EXPECT_EQ(u[0], 300u);  // nothing written
}

TEST(ReadRunTest, EveryPairOfWidthsAtEveryOffsetAndCut) {
  // Two values of widths 1..11 (11: no stop byte within either limit; 6..10
  // are overlong unsigned), placed at every offset of the loaded word by a
  // lead-in of one-byte values, with a tail of mixed widths behind them.
  XorShift next(0x9E3779B97F4A7C15ull);
  auto group = [&next] { return static_cast<uint8_t>(next() & 0x7F); };
  auto append = [&](Bytes& wire, int width) {
    for (int k = 0; k < width; ++k) {
      const bool stop = k == width - 1 && width <= 10;
      // The first group alternates its sign bit with the width.
      uint8_t g = group();
      // Odd widths come out negative and even ones non-negative when read as signed: a first group
      // of 0x5B becomes 0x1B at width 2.
      if (k == 0) g = static_cast<uint8_t>((g & 0x3F) | ((width & 1) ? 0x40 : 0));
      wire.push_back(static_cast<uint8_t>(g | (stop ? 0x80 : 0)));
    }
  };
  for (int w1 = 1; w1 <= 11; ++w1) {
    for (int w2 = 1; w2 <= 11; ++w2) {
      for (int lead = 0; lead < 8; ++lead) {
        Bytes wire;
        for (int k = 0; k < lead; ++k) append(wire, 1);
        append(wire, w1);
        append(wire, w2);
        for (int w : {2, 1, 3, 1, 5, 1}) append(wire, w);
        const auto size = static_cast<int32_t>(wire.size());
        for (int32_t length = 0; length <= size; ++length) {
          // The wire holds lead + 2 + 6 values by signed reading, so lead + 9 adds one read past
          // the end even when the frame is uncut.
          ExpectRunsMatch(wire, 0, length, lead + 9,
                          "widths " + std::to_string(w1) + "," + std::to_string(w2) + " lead " +
                              std::to_string(lead) + " length " + std::to_string(length));
          // A failed ASSERT in the helper only returns from the helper, so without this check the
          // loops would carry on through all remaining widths and cuts.
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

TEST(ReadRunTest, RunsOfOneWidthAcrossWordBordersAndCuts) {
  // Runs of one width, every width up to one past each kind's limit (6..10
  // are overlong unsigned, 11 has no stop byte within either limit), after a
  // lead-in of one-byte values so that values start at every offset of a word
  // and cross word borders at every split; the frame cut at every length.
  XorShift next(0x2545F4914F6CDD1Dull);
  for (int width = 1; width <= 11; ++width) {
    for (int lead = 0; lead < 8; ++lead) {
      Bytes wire(static_cast<size_t>(lead), 0x81);
      for (int v = 0; v < 6; ++v) {
        for (int k = 0; k < width; ++k) {
          const bool stop = k == width - 1 && width <= 10;
          uint8_t g = static_cast<uint8_t>(next() & 0x7F);
          if (k == 0) g = static_cast<uint8_t>((g & 0x3F) | ((v & 1) ? 0x40 : 0));  // both signs
          wire.push_back(static_cast<uint8_t>(g | (stop ? 0x80 : 0)));
        }
      }
      const auto size = static_cast<int32_t>(wire.size());
      for (int32_t length = 0; length <= size; ++length) {
        ExpectRunsMatch(wire, 0, length, lead + 7,
                        "width " + std::to_string(width) + " lead " + std::to_string(lead) + " length " +
                            std::to_string(length));
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(ReadRunTest, RandomFramesReadInRandomRunsMatchSingleReads) {
  XorShift next;
  for (int frame = 0; frame < 4000; ++frame) {
    // An exact-size heap copy: the frame's growth left spare capacity behind it.
    const Bytes grown = RandomFrame(next, 80);
    const Bytes wire(grown.begin(), grown.end());
    const int size = static_cast<int>(wire.size());
    const auto start = static_cast<int32_t>(size == 0 ? 0 : next() % static_cast<uint64_t>(size));
    const SingleReads single = ReadSingly(wire, start, size, size + 2);
    // The frame in runs of 0..24 values, the cursor checked after each run.
    const uint64_t runSeed = next();
    for (const RunForm& form : RunForms()) {
      uint64_t r = runSeed;
      ReadCursor cu = CursorOver(wire);
      ReadCursor ci = CursorOver(wire);
      cu.position = ci.position = start;
      int32_t done = 0;
      while (done < size + 2) {
        r = r * 6364136223846793005ull + 1442695040888963407ull;
        const int32_t run = std::min<int32_t>(static_cast<int32_t>((r >> 33) % 25), size + 2 - done);
        uint32_t u[24 + kRunSlack];
        int64_t i[24 + kRunSlack];
        (void)form.readUInts(cu, run, u);
        (void)form.readInts(ci, run, i);
        for (int32_t k = 0; k < run; ++k) {
          ASSERT_EQ(u[k], single.u[static_cast<size_t>(done + k)])
              << form.name << " frame " << frame << " value " << done + k;
          ASSERT_EQ(i[k], single.i[static_cast<size_t>(done + k)])
              << form.name << " frame " << frame << " value " << done + k;
        }
        done += run;
        ASSERT_EQ(cu.position, single.uPosition[static_cast<size_t>(done)])
            << form.name << " frame " << frame << " after " << done;
        ASSERT_EQ(ci.position, single.iPosition[static_cast<size_t>(done)])
            << form.name << " frame " << frame << " after " << done;
      }
    }
  }
}

TEST(ReadStopBitCharsTest, Texts) {
  struct Case {
    const char* name;
    Bytes wire;
    int32_t limit;
    const char* text;
    int32_t position;
  };
  // Characters are seven-bit, and the last one carries the stop bit: 0xC8 is 'H' (0x48) plus 0x80.
  // A lone stop byte reads as empty even if it holds a letter, as 0xC1 does. With limit 3 the text
  // keeps two characters and a terminator, yet the cursor still passes the stop byte at 4.
  const Case cases[] = {
      {"one stop byte reads empty", {0xC1}, 10, "", 1},
      {"empty text", {0x80}, 10, "", 1},
      {"two characters", {0x53, 0xC8}, 10, "SH", 2},
      {"stops at the stop byte", {0x53, 0xC8, 0x41}, 10, "SH", 2},
      {"limit drops the last character", {0x41, 0x42, 0x43, 0xC4}, 3, "AB", 4},
      {"end of data drops the last character", {0x41, 0x42}, 10, "A", 2},
      {"nothing left", {}, 10, "", 0},
  };
  for (const auto& tc : cases) {
    ReadCursor c = CursorOver(tc.wire);
    char text[32];
    // Filling with 'x' makes a missing terminator show up as extra characters in the comparison.
    std::memset(text, 'x', sizeof(text));
    ReadStopBitChars(c, text, tc.limit);
    EXPECT_STREQ(text, tc.text) << tc.name;
    EXPECT_EQ(c.position, tc.position) << tc.name;
  }
}

TEST(ReadStringAllocTest, LengthEqualToRemainingIsRefused) {
  // The prefix says 3 and exactly three bytes are left, which is refused; at least one more byte
  // must follow the text, as in the next test. The length byte is consumed all the same, so the
  // cursor stands at 1.
  const Bytes b = {0x83, 'a', 'b', 'c'};
  ReadCursor c = CursorOver(b);
  EXPECT_EQ(ReadStringAlloc(c), nullptr);
  EXPECT_EQ(c.position, 1);
}

TEST(ReadStringAllocTest, CopiesTheBytes) {
  const Bytes b = {0x83, 'a', 'b', 'c', 0xA5};
  ReadCursor c = CursorOver(b);
  char* text = ReadStringAlloc(c);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(c.position, 4);
  // The caller owns the returned text and frees it with delete[].
  delete[] text;
}

TEST(ReadStringIntoTest, TruncatesAndStepsOverTheWholeField) {
  // 0x8F announces 15 characters, but text has room for nine and a terminator. The cursor must
  // still pass all 15, or the final read would return a letter instead of the 5 encoded in 0x85.
  Bytes b = {0x8F};
  for (int i = 0; i < 15; ++i) b.push_back(static_cast<uint8_t>('a' + i));
  b.push_back(0x85);
  ReadCursor c = CursorOver(b);
  char text[10];
  // Clears lines left by earlier tests, so the match below can only come from this call.
  test::ClearErrorLog();
  ReadStringInto(c, text, sizeof(text));
  EXPECT_STREQ(text, "abcdefghi");
  EXPECT_TRUE(test::ErrorLogContains("Truncated: 15 -> 9 abcdefghi"));
  EXPECT_EQ(ReadUInt(c), 5u);
}

TEST(ReadStringIntoTest, FieldPastTheEndStopsThere) {
  // The prefix promises ten characters and two are there, so both are copied and the cursor stops
  // at the end.
  const Bytes b = {0x8A, 'x', 'y'};
  ReadCursor c = CursorOver(b);
  char text[32];
  ReadStringInto(c, text, sizeof(text));
  EXPECT_STREQ(text, "xy");
  EXPECT_EQ(c.position, c.length);
}

TEST(ReadBytesTest, CopiesWhatIsThereAndTerminates) {
  const Bytes b = {1, 2, 3};
  ReadCursor c = CursorOver(b);
  uint8_t out[8];
  // The 0xEE fill proves that the 0 in out[3] was written by ReadBytes. The output therefore needs
  // room for one byte more than is copied.
  std::memset(out, 0xEE, sizeof(out));
  test::ClearErrorLog();
  ReadBytes(c, out, 5);
  EXPECT_TRUE(test::ErrorLogContains("Truncated: 5 -> 3"));
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(c.position, 3);
  // A negative count and a null output must both leave the cursor where it is.
  ReadBytes(c, out, -1);
  ReadBytes(c, nullptr, 2);
  EXPECT_EQ(c.position, 3);
}

// Exits 0 when the first trailer drawn in this process carries ID 1.
[[noreturn]] void CheckFirstPacketID() {
  PacketBuffer b;
  // Passing 0 asks for the next ID to be drawn, while a nonzero argument is written as given. The
  // trailer is the byte 0x01 followed by four ID bytes, lowest first.
  bool ok = InitPacketBuffer(b) && AppendPacketID(b, 0);
  const Bytes expected = {0x01, 0x01, 0x00, 0x00, 0x00};
  // Getting 2 here shows that the trailer used up exactly one ID.
  ok = ok && Written(b) == expected && NextPacketID() == 2;
  FreePacketBuffer(b);
  std::_Exit(ok ? 0 : 1);
}

TEST(PacketIDTest, FirstIDOfAFreshProcessIsOne) {
  // Runs in a freshly started copy of this binary, where no ID has been drawn yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CheckFirstPacketID(), ::testing::ExitedWithCode(0), "");
}

TEST_F(PacketBufferTest, GivenPacketIDIsLittleEndian) {
  ASSERT_TRUE(AppendPacketID(buf, 0x12345678));
  EXPECT_EQ(Written(buf), (Bytes{0x01, 0x78, 0x56, 0x34, 0x12}));
}

TEST_F(PacketBufferTest, ChecksumSetsTheHighBit) {
  ASSERT_TRUE(AppendBytes(buf, "\x02\xB2\x81", 3));
  ASSERT_TRUE(AppendChecksum(buf));
  // The bytes add up to 0x135; the low seven bits are 0x35, and setting the high bit gives 0xB5.
  EXPECT_EQ(Written(buf), (Bytes{0x02, 0xB2, 0x81, 0xB5}));
}

TEST_F(PacketBufferTest, PrependLengthPutsTheBodyLengthInFront) {
  ASSERT_TRUE(WriteUInt(buf, 33));
  ASSERT_TRUE(AppendBytes(buf, "\x81\x80", 2));
  ASSERT_TRUE(PrependLength(buf));
  // 33 encodes as 0xA1, which makes the body three bytes, hence the prefix 0x83. The prefix is
  // itself a stop-bit number, so the 300-byte body below gets two bytes, 0x02 0xAC, and moves back
  // by two.
  EXPECT_EQ(Written(buf), (Bytes{0x83, 0xA1, 0x81, 0x80}));

  buf.count = 0;
  const std::vector<uint8_t> body(300, 0x11);
  ASSERT_TRUE(AppendBytes(buf, body.data(), body.size()));
  ASSERT_TRUE(PrependLength(buf));
  ASSERT_EQ(buf.count, 302);
  EXPECT_EQ(buf.data[0], 0x02);
  EXPECT_EQ(buf.data[1], 0xAC);
  EXPECT_EQ(buf.data[2], 0x11);
}

TEST_F(PacketBufferTest, NewBufferHas128ZeroBytesAndGrowsByNeedPlus128) {
  EXPECT_EQ(buf.capacity, 128);
  EXPECT_EQ(buf.count, 0);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(buf.data[i], 0);
  const std::vector<uint8_t> bytes(200, 7);
  ASSERT_TRUE(AppendBytes(buf, bytes.data(), bytes.size()));
  // 200 bytes do not fit in 128, so the new capacity is the 200 needed plus 128.
  EXPECT_EQ(buf.capacity, 328);
}

TEST_F(PacketBufferTest, WritesPastTheCapFailAndLeaveTheBufferAsItWas) {
  ASSERT_TRUE(AppendByte(buf, 0x42));
  EXPECT_FALSE(WriteStopBit(buf, 1, kMaxPacketBytes + 1));
  EXPECT_FALSE(WriteStopBit(buf, 1, 0));
  // One byte is already held, so this goes one past the cap. The source is the buffer's own small
  // allocation, so the refusal has to come before any copying.
  EXPECT_FALSE(AppendBytes(buf, buf.data, static_cast<size_t>(kMaxPacketBytes)));
  EXPECT_EQ(Written(buf), (Bytes{0x42}));
}

TEST_F(PacketBufferTest, WriteStringIsLengthPrefixedAndRefusesNull) {
  ASSERT_TRUE(WriteString(buf, "abc"));
  EXPECT_EQ(Written(buf), (Bytes{0x83, 'a', 'b', 'c'}));
  test::ClearErrorLog();
  EXPECT_FALSE(WriteString(buf, nullptr));
  EXPECT_TRUE(test::ErrorLogContains("str = NULL"));
  EXPECT_EQ(buf.count, 4);
}

TEST_F(PacketBufferTest, WriteUInt8UsesTwoBytesFrom128) {
  ASSERT_TRUE(WriteUInt8(buf, 127));
  ASSERT_TRUE(WriteUInt8(buf, 200));
  // 200 is 1 * 128 + 72, which gives 0x01 and then 0x48 with the stop bit, 0xC8.
  EXPECT_EQ(Written(buf), (Bytes{0xFF, 0x01, 0xC8}));
}

TEST(FactorTest, MultipliersAndRatios) {
  struct Case {
    int32_t code;
    double multiplier;
    uint32_t ratioMul;
    uint32_t ratioDiv;
  };
  // In these rows codes 1 to 9 divide by that power of ten, and 11 to 18 multiply by ten to the
  // power code - 10, so 13 means 1000. The literal divisors 10 to 100000 work as well, which is
  // why 10 divides by ten. Other codes, negative ones included, leave the value unchanged.
  const Case cases[] = {
      {1, 0.1, 1, 10},         {10, 0.1, 1, 10},
      {2, 0.01, 1, 100},       {100, 0.01, 1, 100},
      {3, 0.001, 1, 1000},     {1000, 0.001, 1, 1000},
      {4, 0.0001, 1, 10000},   {10000, 0.0001, 1, 10000},
      {5, 0.00001, 1, 100000}, {100000, 0.00001, 1, 100000},
      {6, 1e-6, 1, 1000000},   {9, 1e-9, 1, 1000000000},
      {11, 10.0, 10, 1},       {13, 1000.0, 1000, 1},
      {18, 1e8, 100000000, 1}, {0, 1.0, 1, 1},
      {19, 1.0, 1, 1},         {-3, 1.0, 1, 1},
      {1000000, 1.0, 1, 1},    {50, 1.0, 1, 1},
  };
  for (const auto& tc : cases) {
    EXPECT_DOUBLE_EQ(FactorMultiplier(tc.code), tc.multiplier) << tc.code;
    // Preset to 0, which no row expects, so FactorRatio has to set both outputs.
    uint32_t mul = 0;
    uint32_t div = 0;
    FactorRatio(tc.code, mul, div);
    EXPECT_EQ(mul, tc.ratioMul) << tc.code;
    EXPECT_EQ(div, tc.ratioDiv) << tc.code;
  }
}

TEST(FactorTest, ScaleIntegerTruncatesTowardZeroAndWraps) {
  struct Case {
    int64_t raw;
    int32_t code;
    int64_t scaled;
  };
  // Division drops the fraction toward zero, so -99 with code 2 gives 0 and not -1. The last row
  // multiplies as unsigned, because signed overflow is undefined in C++; the wrapped result is
  // -10.
  const Case cases[] = {
      {12345, 0, 12345},
      {12345, 2, 123},
      {-12345, 2, -123},
      {-99, 2, 0},
      {7, 11, 70},
      {-7, 13, -7000},
      {5, 18, 500000000},
      {12345, 19, 12345},
      // Past 64 bits the product wraps as two's complement.
      {INT64_MAX, 11, static_cast<int64_t>(static_cast<uint64_t>(INT64_MAX) * 10u)},
  };
  for (const auto& tc : cases)
    EXPECT_EQ(ScaleInteger(tc.raw, tc.code), tc.scaled) << tc.raw << " " << tc.code;
}

TEST(IndicatorValueKindTest, KindsAtRangeEdges) {
  struct Case {
    uint32_t id;
    int kind;
  };
  // Rows sit on both sides of a change of kind: 129 is 3, 130 and 133 are 4, 134 is 3 again. Ids
  // outside the special ranges, up to the largest 32-bit value, give 2.
  const Case cases[] = {
      {0, 2},    {1, 3},    {2, 3},    {3, 2},    {8, 3},    {10, 3},    {11, 2},          {31, 3},
      {50, 3},   {51, 2},   {129, 3},  {130, 4},  {133, 4},  {134, 3},   {149, 3},         {150, 2},
      {152, 3},  {153, 4},  {158, 4},  {159, 2},  {480, 4},  {481, 3},   {548, 3},         {550, 3},
      {551, 2},  {564, 4},  {568, 4},  {599, 2},  {600, 2},  {629, 4},   {639, 4},         {805, 3},
      {808, 2},  {809, 3},  {813, 3},  {817, 3},  {888, 3},  {890, 3},   {900, 2},         {901, 4},
      {1022, 4}, {1023, 2}, {1027, 3}, {1028, 3}, {1029, 2}, {65535, 2}, {4294967295u, 2},
  };
  for (const auto& tc : cases) EXPECT_EQ(IndicatorValueKind(tc.id), tc.kind) << tc.id;
}

TEST(KeepsRawValueTest, RangeEdges) {
  const uint32_t yes[] = {3,   7,   11,  30,  51,  52,  73,  75,  79,  80,  83,   87,  160,
                          167, 200, 201, 209, 211, 212, 810, 811, 814, 815, 1231, 1240};
  // Many of these ids lie right beside an accepted one, such as 159 and 168 around 160 to 167, so
  // a range that is one too wide fails here.
  const uint32_t no[] = {0,   2,   8,   10,  31,  50,  53,  72,  76,  78,  81,   82,   88,         159,
                         168, 199, 202, 208, 210, 213, 809, 812, 813, 816, 1230, 1241, 4294967295u};
  for (uint32_t id : yes) EXPECT_TRUE(KeepsRawValue(id)) << id;
  for (uint32_t id : no) EXPECT_FALSE(KeepsRawValue(id)) << id;
}

}  // namespace
}  // namespace zarv
