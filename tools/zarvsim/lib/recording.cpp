// Recording files and the frame cutter (format in recording.h).
#include "lib/recording.h"

#include <cerrno>
#include <chrono>
#include <cstring>

namespace zarvsim {

namespace {

// Writes the lowest byte first whatever the host's byte order. Bits above 8 * bytes are dropped,
// so the caller must pass a value that fits.
void PutLE(uint8_t* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t GetLE(const uint8_t* in, int bytes) {
  uint64_t v = 0;
  // The cast comes before the shift because a 32-bit int cannot be shifted by 32 or more, which an
  // 8-byte field needs.
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(in[i]) << (8 * i);
  return v;
}

}  // namespace

// Each prefix byte adds seven bits, high group first. For 81 BA BA the length is 1 after one
// prefix byte, so the size is 1 + 1 + 1 = 3; a prefix of 01 80 gives length 128 and size 131.
int64_t FrameSize(const uint8_t* data, size_t available) {
  uint64_t length = 0;
  size_t prefix = 0;
  for (;; ++prefix) {
    // Tested before the available count, so five bytes without a stop bit count as malformed even
    // when no sixth has arrived.
    if (prefix == 5) return -1;
    if (prefix == available) return 0;
    length = (length << 7) | (data[prefix] & 0x7F);
    if (data[prefix] & 0x80) break;
  }
  ++prefix;
  if (length == 0) return -1;
  // Five groups of seven bits hold at most 35 bits, so this sum cannot overflow. The added 1 is
  // the checksum byte.
  const uint64_t size = prefix + length + 1;
  return size <= available ? static_cast<int64_t>(size) : 0;
}

bool IsWholeFrame(const std::vector<uint8_t>& bytes) {
  // The empty test is needed because FrameSize returns 0 for no bytes, which would equal the size
  // of an empty vector.
  return !bytes.empty() && FrameSize(bytes.data(), bytes.size()) == static_cast<int64_t>(bytes.size());
}

bool IsKeepAliveFrame(const std::vector<uint8_t>& b) {
  return b.size() == 3 && b[0] == 0x81 && b[1] == 0xBA && b[2] == 0xBA;
}

uint32_t FrameMsgType(const std::vector<uint8_t>& b) {
  size_t pos = 0;
  while (pos < b.size() && !(b[pos] & 0x80)) ++pos;
  // Steps past the stop byte. If none was found, pos ends beyond the size, the loop below does not
  // run and the result is 0.
  ++pos;
  uint32_t type = 0;
  for (int i = 0; i < 5 && pos < b.size(); ++i) {
    type = (type << 7) | (b[pos] & 0x7F);
    if (b[pos++] & 0x80) return type;
  }
  return 0;
}

RecordingWriter::~RecordingWriter() { Close(); }

bool RecordingWriter::Open(const std::string& path, std::string& error) {
  Close();
  m_file = std::fopen(path.c_str(), "wb");
  if (m_file == nullptr) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  uint8_t header[kRecordingHeaderSize] = {};
  std::memcpy(header, kRecordingMagic, sizeof kRecordingMagic);
  PutLE(header + 8, kRecordingVersion, 2);
  if (std::fwrite(header, 1, sizeof header, m_file) != sizeof header || std::fflush(m_file) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    Close();
    return false;
  }
  m_frames = 0;
  return true;
}

bool RecordingWriter::Append(uint64_t micros, const uint8_t* frame, size_t size) {
  // ReadRecording rejects the same sizes, and the upper limit also keeps size within its 4-byte
  // field.
  if (m_file == nullptr || size == 0 || size > kMaxRecordedFrame) return false;
  uint8_t head[12];
  PutLE(head, micros, 8);
  PutLE(head + 8, size, 4);
  // A failed write may leave part of a frame in the file, so nothing should be appended after it;
  // FrameRecorder sees to that with m_failed.
  if (std::fwrite(head, 1, sizeof head, m_file) != sizeof head ||
      std::fwrite(frame, 1, size, m_file) != size || std::fflush(m_file) != 0)
    return false;
  ++m_frames;
  return true;
}

void RecordingWriter::Close() {
  if (m_file != nullptr) std::fclose(m_file);
  m_file = nullptr;
}

// One call may complete several frames or none. With 81 BA in one call and BA in the next, the
// frame is written by the second call, with that call's time.
bool FrameRecorder::Feed(const uint8_t* data, size_t size, uint64_t micros) {
  if (m_failed) return false;
  m_pending.insert(m_pending.end(), data, data + size);
  // start moves over the finished frames and the buffer is erased once after the loop, so the rest
  // is not shifted for each frame.
  size_t start = 0;
  for (;;) {
    const int64_t n = FrameSize(m_pending.data() + start, m_pending.size() - start);
    if (n < 0 || static_cast<uint64_t>(n) > kMaxRecordedFrame) {
      m_failed = true;
      break;
    }
    if (n == 0) break;
    if (!m_writer.Append(micros, m_pending.data() + start, static_cast<size_t>(n))) {
      m_failed = true;
      break;
    }
    start += static_cast<size_t>(n);
  }
  if (m_failed) {
    m_pending.clear();
    return false;
  }
  m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(start));
  // A prefix can announce more than the largest frame kept: give up early
  // instead of buffering it.
  if (m_pending.size() > kMaxRecordedFrame) {
    m_failed = true;
    m_pending.clear();
    return false;
  }
  return true;
}

bool ReadRecording(const std::string& path, Recording& out) {
  out = Recording{};
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    out.error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  uint8_t header[kRecordingHeaderSize];
  if (std::fread(header, 1, sizeof header, f) != sizeof header ||
      std::memcmp(header, kRecordingMagic, sizeof kRecordingMagic) != 0) {
    std::fclose(f);
    out.error = path + " is not a recording";
    return false;
  }
  const auto version = static_cast<uint16_t>(GetLE(header + 8, 2));
  if (version != kRecordingVersion) {
    std::fclose(f);
    out.error = path + ": unknown recording version " + std::to_string(version);
    return false;
  }
  // Start of the current frame's 12-byte head, as named in the errors: 12 for the first frame, 27
  // after a 3-byte one.
  uint64_t offset = sizeof header;
  for (;;) {
    uint8_t head[12];
    const size_t got = std::fread(head, 1, sizeof head, f);
    if (got == 0) break;
    if (got != sizeof head) {
      out.error = "cut-off frame header at offset " + std::to_string(offset);
      break;
    }
    RecordedFrame frame;
    frame.micros = GetLE(head, 8);
    const auto size = static_cast<uint32_t>(GetLE(head + 8, 4));
    // Checked before the resize, so a damaged length cannot ask for up to 4 GB of memory.
    if (size == 0 || size > kMaxRecordedFrame) {
      out.error = "bad frame length " + std::to_string(size) + " at offset " + std::to_string(offset);
      break;
    }
    frame.bytes.resize(size);
    if (std::fread(frame.bytes.data(), 1, size, f) != size) {
      out.error = "cut-off frame at offset " + std::to_string(offset);
      break;
    }
    // Decoders trust a frame's own length prefix: it must name exactly the bytes recorded.
    if (!IsWholeFrame(frame.bytes)) {
      out.error =
          "damaged frame at offset " + std::to_string(offset) + ": its prefix does not give its length";
      break;
    }
    offset += sizeof head + size;
    out.frames.push_back(std::move(frame));
  }
  std::fclose(f);
  return true;
}

uint64_t NowMicros() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace zarvsim
