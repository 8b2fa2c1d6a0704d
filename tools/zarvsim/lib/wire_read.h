// Bounded readers over one received frame (server side). Every read checks
// the end; a read that runs out clears ok and yields 0 or an empty text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zarvsim {

struct Reader {
  const uint8_t* data = nullptr;
  size_t end = 0;  // one past the last readable byte
  size_t pos = 0;
  bool ok = true;

  size_t Remaining() const { return pos < end ? end - pos : 0; }

  uint32_t UInt() {
    uint32_t v = 0;
    for (int i = 0; i < 5; ++i) {
      if (pos >= end) break;
      uint8_t b = data[pos++];
      v = (v << 7) | (b & 0x7F);
      if (b & 0x80) return v;
    }
    ok = false;
    return 0;
  }

  int64_t Int() {
    if (pos >= end) {
      ok = false;
      return 0;
    }
    uint64_t v = (data[pos] & 0x40) ? ~uint64_t{0} : 0;
    for (int i = 0; i < 10; ++i) {
      if (pos >= end) break;
      uint8_t b = data[pos++];
      v = (v << 7) | (b & 0x7F);
      if (b & 0x80) return static_cast<int64_t>(v);
    }
    ok = false;
    return 0;
  }

  uint8_t Byte() {
    if (pos >= end) {
      ok = false;
      return 0;
    }
    return data[pos++];
  }

  std::string String() {
    uint32_t n = UInt();
    if (!ok || n > Remaining()) {
      ok = false;
      return {};
    }
    std::string s(reinterpret_cast<const char*>(data + pos), n);
    pos += n;
    return s;
  }
};

}  // namespace zarvsim
