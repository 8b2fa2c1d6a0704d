// Simulated market answers: masked subscribe data (24/25) and simple
// indicators (33/50) with deterministic values.
//
// Masked subscribe data:
//   count | count numbers | secTotal | secTotal x (code | mask bytes | n | n values)
// Simple indicators:
//   secTotal | secTotal x (code | n | n x (number | value))
#include <algorithm>

#include "lib/server.h"

namespace zarvsim {

bool IsPlainIndicator(uint32_t i) {
  // Texts.
  if ((i >= 130 && i <= 133) || i == 153 || i == 158 || i == 480 || i == 564 || i == 568 || i == 629 ||
      i == 639 || (i >= 901 && i <= 1022))
    return false;
  // Structured bodies (tables, events, nested groups).
  switch (i) {
    case 57:
    case 58:
    case 150:
    case 152:
    case 155:
    case 156:
    case 560:
    case 766:
    case 808:
    case 885:
    case 891:
    case 892:
    case 893:
    case 1089:
    case 1090:
    case 1091:
    case 1092:
      return false;
    default:
      return true;
  }
}

int64_t SimValue(const std::string& code, uint32_t indicator, uint32_t tick) {
  uint32_t h = 2166136261u;
  for (char c : code) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  int64_t base = 1000 + static_cast<int64_t>(h % 5000);  // 10.00 .. 59.99 at two decimals
  if (indicator == 136) return 2;                        // the message's own price factor
  bool price = (indicator >= 3 && indicator <= 7) || (indicator >= 11 && indicator <= 30);
  if (price) return base + static_cast<int64_t>((tick * 7 + indicator) % 50);
  return (base * (indicator + 1) + tick * 100) % 100000000;
}

namespace {

std::vector<uint32_t> PlainNumbers(const std::vector<uint32_t>& in) {
  std::vector<uint32_t> out;
  for (uint32_t v : in)
    if (IsPlainIndicator(v)) out.push_back(v);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

Bytes EncodeMaskedSubscribeData(uint32_t msgType, const std::vector<DecodedWatchItem>& items, uint32_t tick,
                                std::optional<uint32_t> packetID) {
  if (items.empty()) return {};
  std::vector<uint32_t> all;
  for (const auto& item : items) all.insert(all.end(), item.indicators.begin(), item.indicators.end());
  std::vector<uint32_t> numbers = PlainNumbers(all);
  if (numbers.size() >= 250) numbers.resize(249);  // the client reads fewer than 250
  size_t maskBytes = (numbers.size() + 7) / 8;
  Bytes b;
  PutUInt(b, static_cast<uint32_t>(numbers.size()));
  for (uint32_t v : numbers) PutUInt(b, v);
  PutUInt(b, static_cast<uint32_t>(items.size()));
  for (const auto& item : items) {
    PutCode(b, item.code);
    std::vector<uint32_t> mine = PlainNumbers(item.indicators);
    Bytes mask(maskBytes, 0);
    std::vector<uint32_t> selected;
    for (size_t p = 0; p < numbers.size(); ++p) {
      if (std::binary_search(mine.begin(), mine.end(), numbers[p])) {
        mask[p / 8] |= static_cast<uint8_t>(0x80 >> (p % 8));
        selected.push_back(numbers[p]);
      }
    }
    b.insert(b.end(), mask.begin(), mask.end());
    PutUInt(b, static_cast<uint32_t>(selected.size()));
    for (uint32_t v : selected) PutInt(b, SimValue(item.code, v, tick));
  }
  return EncodeFrame(msgType, b, packetID);
}

Bytes EncodeSimpleIndicators(uint32_t msgType, const std::vector<DecodedWatchItem>& items, uint32_t tick,
                             std::optional<uint32_t> packetID) {
  if (items.empty()) return {};
  Bytes b;
  PutUInt(b, static_cast<uint32_t>(items.size()));
  for (const auto& item : items) {
    PutCode(b, item.code);
    std::vector<uint32_t> mine;
    for (uint32_t v : item.indicators)
      if (IsPlainIndicator(v)) mine.push_back(v);
    PutUInt(b, static_cast<uint32_t>(mine.size()));
    for (uint32_t v : mine) {
      PutUInt(b, v);
      PutInt(b, SimValue(item.code, v, tick));
    }
  }
  return EncodeFrame(msgType, b, packetID);
}

}  // namespace zarvsim
