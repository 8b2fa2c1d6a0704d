#include "requests/watch_list.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "codec/codetable.h"
#include "requests/request_writer.h"

namespace zarv {

namespace {

// One item of a masked list as the server reads it.
struct ReadItem {
  std::string code;
  std::vector<uint8_t> wire;
  std::vector<uint16_t> indicators;  // ascending, distinct
};

bool Fits(uint64_t count, const ReadCursor& c) { return count <= static_cast<uint64_t>(c.Remaining()); }

// One masked item list (m, numbers, n, codes, b, masks); false when the bytes
// do not form one. Each code is read with the codec's reader, and the bytes it
// took are kept as the code's wire form.
bool ReadMaskedList(ReadCursor& c, std::vector<ReadItem>& items) {
  const uint32_t m = ReadUInt(c);
  if (!Fits(m, c)) return false;
  std::vector<uint16_t> numbers(m);
  for (uint16_t& number : numbers) {
    const uint32_t v = ReadUInt(c);
    if (v > UINT16_MAX) return false;
    number = static_cast<uint16_t>(v);
  }
  const uint32_t n = ReadUInt(c);
  if (!Fits(n, c)) return false;
  items.resize(n);
  for (ReadItem& item : items) {
    const int32_t start = c.position;
    char code[64];
    const size_t length = ReadVornCode(code, c);
    if (c.position <= start) return false;
    item.code.assign(code, length);
    item.wire.assign(c.data + start, c.data + c.position);
  }
  const uint32_t b = ReadUInt(c);
  if (b != (static_cast<uint64_t>(m) + 7) / 8 || !Fits(static_cast<uint64_t>(b) * n, c)) return false;
  for (ReadItem& item : items) {
    const uint8_t* mask = c.data + c.position;
    for (uint32_t p = 0; p < m; ++p) {
      if (mask[p / 8] & (0x80u >> (p % 8))) item.indicators.push_back(numbers[p]);
    }
    c.position += static_cast<int32_t>(b);
  }
  return true;
}

// Both lists of a masked subscribe frame: length prefix, 24, unsubscribe list,
// subscribe list (the trailer and checksum after them are not needed).
bool ReadMaskedSubscribe(const PacketBuffer& frame, std::vector<ReadItem>& unsubscribe,
                         std::vector<ReadItem>& subscribe) {
  if (frame.data == nullptr || frame.count <= 0) return false;
  ReadCursor c{frame.data, frame.count, 0};
  const uint32_t bodyLength = ReadUInt(c);
  if (!Fits(bodyLength, c)) return false;
  c.length = c.position + static_cast<int32_t>(bodyLength);
  if (ReadUInt(c) != static_cast<uint32_t>(RequestMsg::kMaskedSubscribe)) return false;
  return ReadMaskedList(c, unsubscribe) && ReadMaskedList(c, subscribe);
}

}  // namespace

void WatchList::Apply(const PacketBuffer& request) {
  try {
    std::vector<ReadItem> unsubscribe;
    std::vector<ReadItem> subscribe;
    if (!ReadMaskedSubscribe(request, unsubscribe, subscribe)) {
      ZLOG_ERROR("WatchList::Apply: not a masked subscribe request, %d bytes", request.count);
      return;
    }
    MutexLock lock(m_cs);
    for (const ReadItem& item : unsubscribe) {
      if (item.indicators.empty()) continue;
      auto found = m_index.find(item.code);
      if (found == m_index.end()) continue;
      Entry& entry = *found->second;
      std::vector<uint16_t> kept;
      std::set_difference(entry.indicators.begin(), entry.indicators.end(), item.indicators.begin(),
                          item.indicators.end(), std::back_inserter(kept));
      if (kept.empty()) {
        m_entries.erase(found->second);
        m_index.erase(found);
      } else {
        entry.indicators = std::move(kept);
      }
    }
    for (const ReadItem& item : subscribe) {
      if (item.indicators.empty()) continue;
      auto found = m_index.find(item.code);
      if (found == m_index.end()) {
        m_entries.push_back(Entry{item.code, item.wire, item.indicators});
        try {
          m_index.emplace(item.code, std::prev(m_entries.end()));
        } catch (const std::bad_alloc&) {
          m_entries.pop_back();  // never an entry the index does not know
          throw;
        }
        continue;
      }
      Entry& entry = *found->second;
      std::vector<uint16_t> both;
      std::set_union(entry.indicators.begin(), entry.indicators.end(), item.indicators.begin(),
                     item.indicators.end(), std::back_inserter(both));
      entry.indicators = std::move(both);
    }
  } catch (const std::bad_alloc&) {
    ZLOG_ERROR("WatchList::Apply: out of memory");
  }
}

void WatchList::Clear() {
  MutexLock lock(m_cs);
  m_index.clear();
  m_entries.clear();
}

bool WatchList::Empty() {
  MutexLock lock(m_cs);
  return m_entries.empty();
}

std::vector<WatchList::Entry> WatchList::Snapshot() {
  MutexLock lock(m_cs);
  return std::vector<Entry>(m_entries.begin(), m_entries.end());
}

// The masked subscribe of the host's own call with this list, but for the
// codes, which go out as the bytes the server read them from.
PacketPtr WatchList::EncodeReplay() {
  try {
    const std::vector<Entry> entries = Snapshot();
    if (entries.empty()) return nullptr;
    std::vector<uint16_t> distinct;
    for (const Entry& e : entries) {
      std::vector<uint16_t> both;
      std::set_union(distinct.begin(), distinct.end(), e.indicators.begin(), e.indicators.end(),
                     std::back_inserter(both));
      distinct = std::move(both);
    }
    const auto m = static_cast<int32_t>(distinct.size());
    const int32_t maskBytes = (m + 7) / 8;

    PacketPtr p = AllocRequest("WatchList::EncodeReplay");
    if (!p) return nullptr;
    RequestWriter w(*p);
    w.Msg(RequestMsg::kMaskedSubscribe);
    w.UInt(0).UInt(0).UInt(0);  // nothing to unsubscribe
    w.UInt(static_cast<uint32_t>(m));
    for (uint16_t id : distinct) w.UInt(id);
    w.UInt(static_cast<uint32_t>(entries.size()));
    for (const Entry& e : entries) w.Bytes(e.wire.data(), e.wire.size());
    w.UInt(static_cast<uint32_t>(maskBytes));
    for (const Entry& e : entries) {
      if (!w.ok()) break;
      w.Check(CZarvEncoder::WriteIndicatorMask(*p, distinct.data(), m, e.indicators.data(),
                                               static_cast<int32_t>(e.indicators.size()), maskBytes));
    }
    const bool ok = w.FinishWithTrailer(0);
    if (ok) {
      ZLOG_DEBUG("---- Show encoded message:");
      LogEncodedData(*p);
    }
    return PacketPtr(TakeRequest(p, ok, "WatchList::EncodeReplay"));
  } catch (const std::bad_alloc&) {
    ZLOG_ERROR("WatchList::EncodeReplay: out of memory");
    return nullptr;
  }
}

}  // namespace zarv
