// Login answer (80), error reports (61), configuration files (57), text (48) and the 59 record.
//
//   80: text(L-str) value1(S) value2(S) 5 x S(discarded) serverName(L-str) serverIP(L-str)
//   61: requestID(U) errorCode(U) code(compressed)
//   57: flag(U); flag 0: count(U) entry*count; flag 1: entry [content(raw, contentLength)]
//   entry: fileID(U) present(U) [value3(U) name(L-str) label(L-str) value4(U) value5(U)
//          contentLength(U) stamp(S)]
#include "codec/control_messages.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "base/record_pool.h"
#include "codec/codetable.h"
#include "log/log.h"

namespace zarv {
namespace {

// More entries than this in one configuration message are refused outright.
constexpr uint32_t kMaxConfigEntries = 100000;

// Converts a multibyte text of the current C locale into at most maxChars wide
// characters plus a terminator; never writes past dest[maxChars].
void ToWide(wchar_t* dest, size_t maxChars, const char* src) {
  std::mbstate_t state{};
  const char* p = src;
  size_t n = std::mbsrtowcs(dest, &p, maxChars, &state);
  if (n == static_cast<size_t>(-1)) {
    // Invalid sequence: keep what converts byte for byte as far as it is ASCII.
    n = 0;
    for (const char* q = src; *q != '\0' && n < maxChars; ++q) {
      dest[n++] = static_cast<unsigned char>(*q) < 0x80 ? static_cast<wchar_t>(*q) : L'?';
    }
  }
  if (n > maxChars) n = maxChars;
  dest[n] = L'\0';
}

}  // namespace

char* ReadRawText(ReadCursor& c, uint32_t n) {
  // Only what the frame still holds can be copied; never allocate more than that.
  const uint32_t available = c.Remaining() > 0 ? static_cast<uint32_t>(c.Remaining()) : 0;
  const uint32_t take = n < available ? n : available;
  char* text = static_cast<char*>(std::malloc(static_cast<size_t>(take) + 1));
  if (text == nullptr) return nullptr;
  if (take < n) ZLOG_ERROR("Truncated: %u -> %u", n, take);
  std::memcpy(text, c.data + c.position, take);
  text[take] = '\0';
  c.position += static_cast<int32_t>(take);
  return text;
}

ServerInfoRecord* DecodeServerInfo(ReadCursor& c) {
  auto* r = static_cast<ServerInfoRecord*>(std::calloc(1, sizeof(ServerInfoRecord)));
  if (r == nullptr) return nullptr;
  r->text = ReadStringAlloc(c);
  r->value1 = ReadInt(c);
  r->value2 = ReadInt(c);
  for (int i = 0; i < 5; ++i) (void)ReadInt(c);
  r->serverName = ReadStringAlloc(c);
  r->serverIP = ReadStringAlloc(c);
  ZLOG_DEBUG("ServerName: %s", r->serverName ? r->serverName : "");
  ZLOG_DEBUG("ServerIP: %s", r->serverIP ? r->serverIP : "");
  return r;
}

ErrorRecord* DecodeErrorMessages(ReadCursor& c) {
  ZLOG_DEBUG("----- DecodeErrorMessages -----");
  // One block per frame, taken and given back on the receive thread: the pool's.
  auto* r = static_cast<ErrorRecord*>(PoolAlloc(sizeof(ErrorRecord)));
  if (r == nullptr) return nullptr;
  r->requestID = ReadUInt(c);
  r->errorCode = ReadUInt(c);
  ReadVornCode(r->code, c);
  r->code[sizeof(r->code) - 1] = '\0';
  ZLOG_DEBUG("Vorncode = %s, Error Code = %u, RequestID = %u", r->code, r->errorCode, r->requestID);
  return r;
}

void ReadConfigEntry(ConfigEntry& e, ReadCursor& c) {
  e.fileID = ReadUInt(c);
  e.present = ReadUInt(c);
  if (e.present == 0) return;
  e.value3 = ReadUInt(c);
  char text[512];
  ReadStringInto(c, text, sizeof(text));
  ToWide(e.name, 511, text);
  ReadStringInto(c, text, sizeof(text));
  ToWide(e.label, 39, text);
  e.value4 = ReadUInt(c);
  e.value5 = ReadUInt(c);
  e.contentLength = ReadUInt(c);
  e.stamp = ReadInt(c);
}

ConfigFileRecord* DecodeConfigFile(ReadCursor& c) {
  auto* r = static_cast<ConfigFileRecord*>(std::calloc(1, sizeof(ConfigFileRecord)));
  if (r == nullptr) return nullptr;
  const uint32_t flag = ReadUInt(c);
  r->flag = static_cast<int32_t>(flag);
  if (flag == 0) {
    const uint32_t count = ReadUInt(c);
    // Each entry takes at least two bytes on the wire.
    const bool fits =
        count <= kMaxConfigEntries && static_cast<uint64_t>(count) <= static_cast<uint64_t>(c.Remaining());
    ConfigEntry* entries = nullptr;
    if (fits && count > 0) entries = static_cast<ConfigEntry*>(std::calloc(count, sizeof(ConfigEntry)));
    if (!fits || (count > 0 && entries == nullptr)) {
      ZLOG_ERROR("DecodeConfigFile: out of memory: %u", count);
      r->count = 0;
      return r;
    }
    for (uint32_t i = 0; i < count; ++i) ReadConfigEntry(entries[i], c);
    r->entries = entries;
    r->count = static_cast<int32_t>(count);
  } else if (flag == 1) {
    ReadConfigEntry(r->entry, c);
    if (r->entry.present != 0) {
      const int32_t before = c.position;
      r->content = ReadRawText(c, r->entry.contentLength);
      // A content cut at the end of the frame: the length handed on is what the text holds.
      const auto delivered = static_cast<uint32_t>(c.position - before);
      if (r->content != nullptr && delivered < r->entry.contentLength) r->entry.contentLength = delivered;
    }
  } else {
    ZLOG_ERROR("DecodeConfigFile: Invalid flag: %u", flag);
  }
  return r;
}

void FreeServerInfo(void* record) {
  auto* r = static_cast<ServerInfoRecord*>(record);
  delete[] r->text;
  delete[] r->serverIP;
  delete[] r->serverName;
  std::free(r);
}

void FreeErrorMessages(void* record) { PoolFree(record); }

void FreeConfigFile(void* record) {
  auto* r = static_cast<ConfigFileRecord*>(record);
  std::free(r->content);
  std::free(r->entries);
  std::free(r);
}

char* DecodeText48(ReadCursor& c) {
  const int32_t n = c.Remaining();
  char* text = static_cast<char*>(PoolAlloc(static_cast<size_t>(n) + 1));
  if (text == nullptr) return nullptr;
  ReadBytes(c, text, n);
  text[n] = '\0';
  return text;
}

void FreeText48(void* record) { PoolFree(record); }

ZarvType59Record* DecodeType59(ReadCursor& c) {
  auto* r = static_cast<ZarvType59Record*>(std::calloc(1, sizeof(ZarvType59Record)));
  if (r == nullptr) return nullptr;
  r->field1 = ReadUInt(c);
  r->value1 = ReadInt(c);
  r->value2 = ReadInt(c);
  r->field2 = ReadUInt(c);
  r->dataLength = ReadUInt(c);
  int64_t skip = r->dataLength;
  if (skip > c.Remaining()) skip = c.Remaining();
  c.position += static_cast<int32_t>(skip);
  return r;
}

}  // namespace zarv
