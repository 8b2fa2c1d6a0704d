// Recordings of what a server sent: zarvtap --record writes them, zarvtap
// --decode and zarvsim --replay read them. Plain C++ (no socket, no library
// call), compiled into both programs.
//
// File format, all integers little-endian:
//
//   header   8 bytes  magic "ZARVREC\n"
//            2 bytes  version, 1
//            2 bytes  0 (reserved)
//   frames, until the end of the file, each:
//            8 bytes  arrival time, microseconds since 1970-01-01 00:00 UTC
//            4 bytes  length N of the frame, 1 to kMaxRecordedFrame
//            N bytes  the frame exactly as cut from the server's byte stream:
//                     stop-bit length prefix, body, checksum byte
//
// Frames are cut by the client's own rule (a prefix of at most 5 bytes whose
// last byte has bit 0x80 set, giving a body length L above 0; the frame is
// prefix + L + 1 bytes). Keep-alive frames (81 BA BA) are recorded too. The
// writer flushes after every frame, so a recording that was cut short is
// readable up to its last whole frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zarvsim {

inline constexpr char kRecordingMagic[8] = {'Z', 'A', 'R', 'V', 'R', 'E', 'C', '\n'};
inline constexpr uint16_t kRecordingVersion = 1;
inline constexpr size_t kRecordingHeaderSize = 12;
inline constexpr uint32_t kMaxRecordedFrame = 104857600;

struct RecordedFrame {
  uint64_t micros = 0;  // arrival time
  std::vector<uint8_t> bytes;
};

// Size of the frame at the start of data by the client's cutting rule: the
// whole frame's size when it is complete, 0 when more bytes are needed, -1
// when the stream is malformed (no stop byte within 5 bytes, body length 0).
int64_t FrameSize(const uint8_t* data, size_t available);

// Whether bytes are exactly one frame by that rule (its prefix names its size).
bool IsWholeFrame(const std::vector<uint8_t>& bytes);

// Whether the frame is the keep-alive 81 BA BA.
bool IsKeepAliveFrame(const std::vector<uint8_t>& bytes);

// The msgType of a whole frame (0 when it cannot be read).
uint32_t FrameMsgType(const std::vector<uint8_t>& bytes);

class RecordingWriter {
 public:
  RecordingWriter() = default;
  ~RecordingWriter();
  RecordingWriter(const RecordingWriter&) = delete;
  RecordingWriter& operator=(const RecordingWriter&) = delete;

  // Creates (or truncates) path and writes the header; false with error set.
  bool Open(const std::string& path, std::string& error);
  // Appends one frame and flushes; false when the write fails or the frame
  // is empty or too large.
  bool Append(uint64_t micros, const uint8_t* frame, size_t size);
  void Close();
  uint64_t FrameCount() const { return m_frames; }

 private:
  std::FILE* m_file = nullptr;
  uint64_t m_frames = 0;
};

// Splits a byte stream into frames as it arrives and appends each whole frame
// to a writer with the time its last byte arrived.
class FrameRecorder {
 public:
  explicit FrameRecorder(RecordingWriter& writer) : m_writer(writer) {}
  // Feeds received bytes; false once the stream is malformed or a write
  // failed (nothing more is recorded from then on).
  bool Feed(const uint8_t* data, size_t size, uint64_t micros);
  // Forgets a partial frame (a new connection starts a new stream).
  void Reset() {
    m_pending.clear();
    m_failed = false;
  }
  bool Failed() const { return m_failed; }

 private:
  RecordingWriter& m_writer;
  std::vector<uint8_t> m_pending;
  bool m_failed = false;
};

struct Recording {
  std::vector<RecordedFrame> frames;
  // Empty when the whole file was read; otherwise why reading stopped (the
  // frames before that point are kept).
  std::string error;
};

// Reads a recording. False (error set, no frames) when the file cannot be
// opened or its header is not a recording of a known version; true otherwise,
// with error set when a damaged or cut-off frame ended the reading early.
bool ReadRecording(const std::string& path, Recording& out);

// Microseconds since 1970-01-01 00:00 UTC now.
uint64_t NowMicros();

}  // namespace zarvsim
