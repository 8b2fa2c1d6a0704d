// Encoders of the messages the server sends, and the zlib steps of the rule
// stream (105) and the envelope (54).
#include <zlib.h>

#include "lib/server.h"

namespace zarvsim {

// Builds message bodies by appending fields in a fixed order and passing them to EncodeFrame with
// the message type and, where the message has one, the packet ID. Fields carry no names, so their
// order is the format and must match the reader. Bodies 105 and 54 also go through Compress, and
// Inflate is the way back.
extern const char kBuiltinRuleText[];  // generated from data/CodeRule.cfg

namespace {

// An entry with present 0 ends after two fields, so a reader has to test present before going on.
void PutEntry(Bytes& b, const ConfigEntry& e) {
  PutUInt(b, e.fileID);
  PutUInt(b, e.present);
  if (e.present == 0) return;
  PutUInt(b, e.value3);
  PutString(b, e.name);
  PutString(b, e.label);
  PutUInt(b, e.value4);
  PutUInt(b, e.value5);
  PutUInt(b, e.contentLength);
  PutInt(b, e.stamp);
}

}  // namespace

Bytes EncodeServerInfo80(const ServerInfo& info, std::optional<uint32_t> packetID) {
  Bytes b;
  PutString(b, info.text);
  PutInt(b, info.value1);
  PutInt(b, info.value2);
  for (int64_t v : info.discarded) PutInt(b, v);
  PutString(b, info.serverName);
  PutString(b, info.serverIP);
  return EncodeFrame(80, b, packetID);
}

Bytes EncodeErrorMessages61(uint32_t requestID, uint32_t errorCode, const std::string& code,
                            std::optional<uint32_t> packetID) {
  Bytes b;
  PutUInt(b, requestID);
  PutUInt(b, errorCode);
  PutCode(b, code);
  return EncodeFrame(61, b, packetID);
}

// Flag 0 sends a list of entries, flag 1 one entry followed by the file's content, and any other
// flag only itself.
Bytes EncodeConfigFile57(const ConfigFile& file, std::optional<uint32_t> packetID) {
  Bytes b;
  PutUInt(b, file.flag);
  if (file.flag == 0) {
    // The override replaces the written count alone; the entries that follow stay the same.
    PutUInt(b, file.countOverride ? *file.countOverride : static_cast<uint32_t>(file.entries.size()));
    for (const auto& e : file.entries) PutEntry(b, e);
  } else if (file.flag == 1) {
    ConfigEntry e = file.entries.empty() ? ConfigEntry{} : file.entries.front();
    PutEntry(b, e);
    // The content has no length of its own here. The entry's contentLength is sent as the caller
    // set it and is not taken from content.size().
    if (e.present != 0) b.insert(b.end(), file.content.begin(), file.content.end());
  }
  return EncodeFrame(57, b, packetID);
}

Bytes EncodeType48(const std::string& text) {
  // The text is the whole body, with no length in front.
  return EncodeFrame(48, Bytes(text.begin(), text.end()), std::nullopt);
}

Bytes EncodeType59(uint32_t field1, int64_t value1, int64_t value2, uint32_t field2, const Bytes& data,
                   std::optional<uint32_t> packetID) {
  Bytes b;
  PutUInt(b, field1);
  PutInt(b, value1);
  PutInt(b, value2);
  PutUInt(b, field2);
  // The size goes first because the data is appended raw.
  PutUInt(b, static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return EncodeFrame(59, b, packetID);
}

Bytes EncodeServerSubInfo26(const std::vector<DecodedWatchItem>& items, std::optional<uint32_t> packetID) {
  Bytes b;
  PutUInt(b, 1);
  PutUInt(b, static_cast<uint32_t>(items.size()));
  for (const auto& item : items) {
    PutCode(b, item.code);
    PutUInt(b, static_cast<uint32_t>(item.indicators.size()));
    for (uint32_t id : item.indicators) PutUInt(b, id);
  }
  return EncodeFrame(26, b, packetID);
}

// Returned as a finished message, without EncodeFrame.
Bytes EncodeKeepAlive() { return {0x81, 0xBA, 0xBA}; }

Bytes Compress(const uint8_t* data, size_t size) {
  // compressBound gives the worst-case size; compress2 then sets n to the bytes really used, and
  // the buffer is cut to that. Failure gives an empty result.
  uLongf n = compressBound(static_cast<uLong>(size));
  Bytes out(n);
  if (compress2(out.data(), &n, data, static_cast<uLong>(size), Z_BEST_COMPRESSION) != Z_OK) return {};
  out.resize(n);
  return out;
}

// The expected size is only a first guess: while zlib reports a full buffer, the size doubles.
// With 0 it starts at 1 byte and the 16 rounds reach 32768, so larger output needs a guess.
std::optional<Bytes> Inflate(const uint8_t* data, size_t size, size_t expected) {
  uLongf n = static_cast<uLongf>(expected ? expected : 1);
  for (int round = 0; round < 16; ++round) {
    Bytes out(n);
    // Reset each round because uncompress overwrites it.
    uLongf got = n;
    int r = uncompress(out.data(), &got, data, static_cast<uLong>(size));
    if (r == Z_OK) {
      out.resize(got);
      return out;
    }
    // Other errors end the search at once, and no buffer beyond 128 MiB leads to another try.
    if (r != Z_BUF_ERROR || n >= (uLongf{1} << 27)) return std::nullopt;
    n *= 2;
  }
  return std::nullopt;
}

Bytes EncodeCodeRuleStream105(const std::string& ruleText, uint32_t version) {
  Bytes b;
  PutUInt(b, version);
  // The uncompressed size goes ahead of the compressed text, so a reader can size its buffer.
  PutUInt(b, static_cast<uint32_t>(ruleText.size()));
  Bytes z = Compress(reinterpret_cast<const uint8_t*>(ruleText.data()), ruleText.size());
  b.insert(b.end(), z.begin(), z.end());
  return EncodeFrame(105, b, std::nullopt);
}

// Takes a complete encoded frame and compresses it whole. The envelope has no packet ID and does
// not state the uncompressed size.
Bytes WrapIn54(const Bytes& frame) {
  return EncodeFrame(54, Compress(frame.data(), frame.size()), std::nullopt);
}

const std::string& BuiltinRules() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const std::string text(kBuiltinRuleText);
  return text;
}

ServerInfo DefaultServerInfo(const std::string& serverName) {
  ServerInfo info;
  info.text = "zarvsim test quote server";
  info.value1 = 1;
  info.value2 = 20260101;
  info.serverName = serverName;
  info.serverIP = "127.0.0.1";
  return info;
}

}  // namespace zarvsim
