// Recording files: the bytes of the format, cutting a stream that arrives in
// pieces, and reading files that are damaged or cut short.
#include "lib/recording.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "sim_test_bytes.h"

namespace zarvsim {
namespace {

using simtest::B;

// A length prefix of 1, one body byte with the type, and one closing byte that the length does not
// count.
const Bytes kKeepAlive = B({0x81, 0xBA, 0xBA});
const Bytes kText = B({0x83, 0xB0, 0x68, 0x69, 0x84});  // a 48 text "hi"

// Gives each test its own temporary file, known by path only, since the writer and the reader open
// it themselves.
class RecordingFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char name[] = "/tmp/zarvsim_recording_XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    path_ = name;
  }
  void TearDown() override { std::remove(path_.c_str()); }

  Bytes FileBytes() const {
    // Stream buffer iterators hand over raw bytes; formatted extraction would skip whitespace such
    // as the newline inside the header.
    std::ifstream in(path_, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  void Write(const Bytes& b) const {
    // Truncating lets the cases of one test reuse the path without leftovers from a longer file.
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }

  std::string path_;
};

// Eight identifying bytes, then the version as a 32-bit number, low byte first.
const Bytes kHeader = B({'Z', 'A', 'R', 'V', 'R', 'E', 'C', '\n', 0x01, 0x00, 0x00, 0x00});

TEST_F(RecordingFile, LayoutOfHeaderAndFrames) {
  RecordingWriter w;
  std::string error;
  ASSERT_TRUE(w.Open(path_, error)) << error;
  // Eight different bytes in the time make a wrong byte order show up in the file.
  ASSERT_TRUE(w.Append(0x0102030405060708ull, kKeepAlive.data(), kKeepAlive.size()));
  EXPECT_FALSE(w.Append(1, kText.data(), 0));  // nothing to record
  w.Close();
  Bytes want = kHeader;
  // The time, low byte first, then the length 3 in four bytes, then the frame as it is. The
  // refused empty frame has left nothing behind.
  for (int x : {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x03, 0x00, 0x00, 0x00, 0x81, 0xBA, 0xBA})
    want.push_back(static_cast<uint8_t>(x));
  EXPECT_EQ(FileBytes(), want);
}

TEST_F(RecordingFile, StreamIsCutByTheClientsRuleWhateverThePieces) {
  RecordingWriter w;
  std::string error;
  ASSERT_TRUE(w.Open(path_, error)) << error;
  FrameRecorder rec(w);
  Bytes stream = kKeepAlive;
  stream.insert(stream.end(), kText.begin(), kText.end());
  // The keep-alive and the first two bytes of the text, then the rest.
  EXPECT_TRUE(rec.Feed(stream.data(), 5, 10));
  // Completes no frame, yet Feed returns true: an unfinished frame is not an error, its bytes wait
  // for the next piece.
  EXPECT_TRUE(rec.Feed(stream.data() + 5, 2, 20));
  // Only the closing byte 84 is left for this call, which is why the text carries the time 30 and
  // not 10 or 20.
  EXPECT_TRUE(rec.Feed(stream.data() + 7, stream.size() - 7, 30));
  w.Close();
  Recording r;
  ASSERT_TRUE(ReadRecording(path_, r));
  EXPECT_EQ(r.error, "");
  ASSERT_EQ(r.frames.size(), 2u);
  EXPECT_EQ(r.frames[0].bytes, kKeepAlive);
  EXPECT_EQ(r.frames[0].micros, 10u);
  EXPECT_EQ(r.frames[1].bytes, kText);
  EXPECT_EQ(r.frames[1].micros, 30u);  // the time its last byte came
}

// Once a length cannot be read, the next frame's start is unknown, so the recorder gives up
// instead of searching. In the first case even the intact keep-alive after the 80 is not recorded.
TEST_F(RecordingFile, MalformedStreamStopsTheRecording) {
  struct Case {
    const char* name;
    Bytes stream;
  } cases[] = {
      {"body length 0", B({0x80, 0x81, 0xBA, 0xBA})},
      {"no stop byte within 5 bytes", B({0x01, 0x01, 0x01, 0x01, 0x01, 0x81, 0x00})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingWriter w;
    std::string error;
    ASSERT_TRUE(w.Open(path_, error)) << error;
    FrameRecorder rec(w);
    ASSERT_TRUE(rec.Feed(kKeepAlive.data(), kKeepAlive.size(), 1));
    EXPECT_FALSE(rec.Feed(c.stream.data(), c.stream.size(), 2));
    EXPECT_FALSE(rec.Feed(kKeepAlive.data(), kKeepAlive.size(), 3));  // stays stopped
    EXPECT_TRUE(rec.Failed());
    // The one frame is the keep-alive fed before the damage.
    EXPECT_EQ(w.FrameCount(), 1u);
  }
}

TEST_F(RecordingFile, DamagedFilesKeepTheFramesBeforeTheDamage) {
  const Bytes good = [] {
    Bytes b = kHeader;
    for (int x : {1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0}) b.push_back(static_cast<uint8_t>(x));
    b.insert(b.end(), kKeepAlive.begin(), kKeepAlive.end());
    return b;
  }();
  // Puts the damage behind one whole frame, so each case can show that this frame survives.
  auto with = [&](std::initializer_list<int> tail) {
    Bytes b = good;
    for (int x : tail) b.push_back(static_cast<uint8_t>(x));
    return b;
  };
  struct Case {
    const char* name;
    Bytes file;
    // False only for trouble with the file's header. Damage further on still opens the file and is
    // told through the error text, next to the frames read so far.
    bool opens;
    size_t frames;
    const char* error;  // a part of the error text; "" for none
  } cases[] = {
      {"whole", good, true, 1, ""},
      {"cut inside a frame header", with({2, 0, 0}), true, 1, "cut-off frame header"},
      {"cut inside a frame", with({2, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0x83, 0xB0}), true, 1,
       "cut-off frame"},
      {"length 0", with({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), true, 1, "bad frame length"},
      // The frame's prefix announces 3 body bytes, 2 are recorded: a decoder would read past it.
      {"prefix disagrees with the length", with({2, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0x83, 0xB0, 0x68, 0x84}),
       true, 1, "damaged frame"},
      {"not a recording", B({'Z', 'A', 'R', 'V', 'X', 'E', 'C', '\n', 1, 0, 0, 0}), false, 0,
       "not a recording"},
      {"shorter than the header", B({'Z', 'A', 'R'}), false, 0, "not a recording"},
      {"unknown version", B({'Z', 'A', 'R', 'V', 'R', 'E', 'C', '\n', 2, 0, 0, 0}), false, 0, "version 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.file);
    Recording r;
    EXPECT_EQ(ReadRecording(path_, r), c.opens);
    // Fatal, since frames[0] is read next.
    ASSERT_EQ(r.frames.size(), c.frames);
    if (c.frames != 0) {
      EXPECT_EQ(r.frames[0].bytes, kKeepAlive);
    }
    if (*c.error == '\0') {
      EXPECT_EQ(r.error, "");
    } else {
      EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    }
  }
  Recording missing;
  EXPECT_FALSE(ReadRecording(path_ + ".missing", missing));
  EXPECT_NE(missing.error.find("cannot open"), std::string::npos);
}

TEST(RecordingFrames, CutSizeAndType) {
  // One prefix byte, three body bytes and the closing byte make 5; a result of 0 means that more
  // bytes are needed.
  EXPECT_EQ(FrameSize(kText.data(), kText.size()), 5);
  EXPECT_EQ(FrameSize(kText.data(), 4), 0);
  EXPECT_EQ(FrameSize(kText.data(), 0), 0);
  // Seven bits per byte, high part first, and the set top bit ends the number: 1 * 128 + 0.
  const Bytes twoBytePrefix = B({0x01, 0x80});  // L = 128
  EXPECT_EQ(FrameSize(twoBytePrefix.data(), twoBytePrefix.size()), 0);
  // The type is written the same way: B0 without its top bit is 48.
  EXPECT_EQ(FrameMsgType(kText), 48u);
  EXPECT_TRUE(IsKeepAliveFrame(kKeepAlive));
  EXPECT_FALSE(IsKeepAliveFrame(kText));
}

}  // namespace
}  // namespace zarvsim
