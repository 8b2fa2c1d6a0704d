// Corporate-action text: the server's marker letters spelled out.
#include "decoders/common/corporate_action.h"

#include <cstring>
#include <new>

namespace zarv {
namespace {

struct Phrase {
  char marker;
  const char* text;
};

// UTF-8 bytes, escaped (digits too, so that no escape runs on) so that the
// source reads the same under any compiler charset.
constexpr Phrase kPhrases[] = {
    {'#', "\xE6\xAF\x8F\x31\x30\xE8\x82\xA1\xE9\x80\x81"},      // 每10股送
    {'@', "\xE6\xAF\x8F\x31\x30\xE8\x82\xA1\xE8\xBD\xAC"},      // 每10股转
    {'{', "\xE6\xAF\x8F\x31\x30\xE8\x82\xA1\xE9\x85\x8D"},      // 每10股配
    {'!', "\xE6\xAF\x8F\x31\x30\xE8\x82\xA1\xE6\xB4\xBE"},      // 每10股派
    {'~', "\xE6\xAF\x8F\x31\x30\xE4\xBB\xBD\xE6\xB4\xBE"},      // 每10份派
    {'S', "\xE9\x80\x81"},                                      // 送
    {'Z', "\xE8\xBD\xAC"},                                      // 转
    {'Y', "\xE5\x85\x83"},                                      // 元
    {'F', "\xE4\xBB\xBD"},                                      // 份
    {'G', "\xE8\x82\xA1"},                                      // 股
    {'H', "\xE6\xB8\xAF\xE5\xB8\x81"},                          // 港币
    {'D', "\xE7\xBE\x8E\xE5\x85\x83"},                          // 美元
    {'T', "(\xE5\x90\xAB\xE7\xA8\x8E)"},                        // (含税)
    {'^', "\xE8\x82\xA1\xE6\x94\xB9\xE5\xAF\xB9\xE4\xBB\xB7"},  // 股改对价
};
constexpr const char* kExRights = "\xE9\x99\xA4\xE6\x9d\x83";  // 除权

// The text holds at most this many bytes; a phrase may only bring it to one less.
constexpr size_t kMaxTextBytes = 99;
constexpr size_t kMaxAfterPhrase = 98;

const char* PhraseOf(char marker) {
  for (const Phrase& p : kPhrases) {
    if (p.marker == marker) return p.text;
  }
  return nullptr;
}

char* HeapCopy(const char* text, size_t length) {
  char* out = new (std::nothrow) char[length + 1];
  if (out == nullptr) return nullptr;
  std::memcpy(out, text, length);
  out[length] = '\0';
  return out;
}

}  // namespace

char* CorporateActionText(const char* input) {
  if (input == nullptr) return HeapCopy("", 0);
  if (input[0] == '\0') return HeapCopy(kExRights, std::strlen(kExRights));
  char text[kMaxTextBytes + 1];
  size_t n = 0;
  for (const char* p = input; *p != '\0'; ++p) {
    if (const char* phrase = PhraseOf(*p); phrase != nullptr) {
      const size_t len = std::strlen(phrase);
      if (n + len > kMaxAfterPhrase) break;
      std::memcpy(text + n, phrase, len);
      n += len;
    } else {
      if (n + 1 > kMaxTextBytes) break;
      text[n++] = *p;
    }
  }
  return HeapCopy(text, n);
}

}  // namespace zarv
