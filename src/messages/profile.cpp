// The profile that goes to the host with each record: a short index of what
// the record holds, by the profile kind of its message type. The profile, its
// items and their indicator lists are blocks of the record pool: made and
// released once per delivered frame, FreeProfile (FreeDataProfile by type) is
// their only release.
#include <cstring>

#include "base/record_pool.h"
#include "decoders/common/level2.h"
#include "log/log.h"
#include "messages/messages.h"
#include "messages/record.h"
#include "messages/registry.h"

namespace zarv {
namespace {

ProfileKind KindOf(int32_t msgType) {
  const MessageHandler* h = FindDeliveredType(msgType);
  return h != nullptr ? h->profile : ProfileKind::kNone;
}

bool IsSeries(ProfileKind kind) { return kind == ProfileKind::kSeries || kind == ProfileKind::kHistory; }
bool IsSnapshot(ProfileKind kind) { return kind == ProfileKind::kSnapshot || kind == ProfileKind::kGroup; }

void FillSeriesItem(SeriesProfileItem& item, const SeriesTable& t) {
  std::memcpy(item.code, t.code, sizeof(item.code) - 1);
  item.code[sizeof(item.code) - 1] = '\0';
  item.dataKind = static_cast<uint16_t>(t.dataKind);
  item.period = t.period;
  item.param1 = t.param1;
  item.param2 = t.param2;
  item.param4 = t.param4;
  item.param3 = t.param3;
  int32_t n = t.columnCount < 32 ? t.columnCount : 32;
  if (n < 0 || t.indicatorIds == nullptr) n = 0;
  item.indicatorCount = n;
  for (int32_t i = 0; i < n; ++i) item.indicatorIds[i] = t.indicatorIds[i];
}

DataProfile* SeriesProfile(ZarvPacket* packet, ProfileKind kind) {
  auto* profile = static_cast<DataProfile*>(PoolAlloc(sizeof(DataProfile)));
  if (profile == nullptr) return nullptr;
  if (kind == ProfileKind::kHistory) {
    if (packet->seriesHead == nullptr) {
      PoolFree(profile);
      return nullptr;
    }
    auto* item = static_cast<SeriesProfileItem*>(PoolAlloc(sizeof(SeriesProfileItem)));
    if (item != nullptr) {
      FillSeriesItem(*item, *packet->seriesHead);
      item->dataKind = 6;
      profile->items = item;
      profile->itemCount = 1;
    }
    return profile;
  }
  if (packet->seriesCount > 0 && packet->seriesHead != nullptr) {
    auto* items = static_cast<SeriesProfileItem*>(
        PoolAllocArray(static_cast<size_t>(packet->seriesCount), sizeof(SeriesProfileItem)));
    if (items != nullptr) {
      int32_t n = 0;
      for (SeriesTable* t = packet->seriesHead; t != nullptr && n < packet->seriesCount; t = t->next) {
        FillSeriesItem(items[n++], *t);
      }
      profile->items = items;
      profile->itemCount = n;
    }
    return profile;
  }
  if (packet->queueCount > 0 && packet->queueHead != nullptr) {
    auto* items = static_cast<SeriesProfileItem*>(
        PoolAllocArray(static_cast<size_t>(packet->queueCount), sizeof(SeriesProfileItem)));
    if (items != nullptr) {
      profile->itemCount = FillL2QueueProfileItems(packet, items, packet->queueCount);
      profile->items = items;
    }
    return profile;
  }
  PoolFree(profile);
  return nullptr;
}

// Copies a record's indicator numbers into a profile item; false when out of memory.
bool FillSnapshotItem(WatchItem& item, const SnapshotRecord& r, int32_t count, const uint16_t* ids) {
  std::memcpy(item.code, r.code, sizeof(r.code));
  item.code[sizeof(item.code) - 1] = '\0';
  if (count <= 0) return true;
  item.indicatorIds = static_cast<uint16_t*>(PoolAllocArray(static_cast<size_t>(count), sizeof(uint16_t)));
  if (item.indicatorIds == nullptr) return false;
  std::memcpy(item.indicatorIds, ids, static_cast<size_t>(count) * sizeof(uint16_t));
  item.indicatorCount = count;
  return true;
}

// A snapshot profile of one delivery is the profile, its items and every
// item's indicator numbers in one pool block: one allocation and one release
// per frame instead of two plus one per record. The items start kOneBlockItems
// bytes into the block, an address no separately allocated item array can
// have (every pool block has its header in front, and the profile's own block
// ends there), which is how FreeDataProfile tells the layouts apart.
constexpr size_t kOneBlockItems = 32;
static_assert(sizeof(DataProfile) <= kOneBlockItems && kOneBlockItems % alignof(WatchItem) == 0);

WatchItem* OneBlockItems(DataProfile* profile) {
  return reinterpret_cast<WatchItem*>(reinterpret_cast<char*>(profile) + kOneBlockItems);
}

// Null when the block cannot be had: the caller then builds the profile piece
// by piece, with the out-of-memory handling of each piece.
DataProfile* SnapshotProfileInOneBlock(ZarvPacket* packet) {
  const auto records = static_cast<size_t>(packet->snapshotCount);
  size_t ids = 0;
  size_t walked = 0;
  for (SnapshotRecord* r = packet->snapshotHead; r != nullptr && walked < records; r = r->next, ++walked) {
    if (r->items != nullptr && r->itemCount > 0) ids += static_cast<size_t>(r->itemCount);
  }
  const size_t bytes = kOneBlockItems + records * sizeof(WatchItem) + ids * sizeof(uint16_t);
  // Zeroed: items the walk never reaches hold no indicator numbers.
  auto* profile = static_cast<DataProfile*>(PoolAlloc(bytes));
  if (profile == nullptr) return nullptr;
  WatchItem* items = OneBlockItems(profile);
  auto* next = reinterpret_cast<uint16_t*>(items + records);
  int32_t n = 0;
  for (SnapshotRecord* r = packet->snapshotHead; r != nullptr && n < packet->snapshotCount; r = r->next) {
    WatchItem& item = items[n++];
    const int32_t count = (r->items != nullptr && r->itemCount > 0) ? r->itemCount : 0;
    std::memcpy(item.code, r->code, sizeof(r->code));
    item.code[sizeof(item.code) - 1] = '\0';
    if (count > 0) {
      for (int32_t i = 0; i < count; ++i) next[i] = r->items[i].id;
      item.indicatorIds = next;
      item.indicatorCount = count;
      next += count;
    }
  }
  profile->items = items;
  profile->itemCount = n;
  return profile;
}

DataProfile* SnapshotProfile(ZarvPacket* packet, ProfileKind kind) {
  if (kind == ProfileKind::kGroup) {
    if (packet->snapshotHead == nullptr) return nullptr;
    auto* profile = static_cast<DataProfile*>(PoolAlloc(sizeof(DataProfile)));
    auto* item = static_cast<WatchItem*>(PoolAlloc(sizeof(WatchItem)));
    if (profile == nullptr || item == nullptr) {
      PoolFree(profile);
      PoolFree(item);
      ZLOG_ERROR("GetDataProfile: out of memory: %d", packet->snapshotCount);
      return nullptr;
    }
    const uint16_t group = packet->snapshotHead->groupIndex;
    if (!FillSnapshotItem(*item, *packet->snapshotHead, 1, &group)) {
      ZLOG_ERROR("GetDataProfile: out of memory: symbos %d", 1);
    }
    profile->items = item;
    profile->itemCount = 1;
    return profile;
  }
  if (packet->snapshotCount > 0) {
    if (DataProfile* one = SnapshotProfileInOneBlock(packet)) return one;
  }
  auto* profile = static_cast<DataProfile*>(PoolAlloc(sizeof(DataProfile)));
  if (profile == nullptr) return nullptr;
  if (packet->snapshotCount <= 0) return profile;
  // Zeroed, so that items the walk never reaches hold no pointers to free.
  auto* items =
      static_cast<WatchItem*>(PoolAllocArray(static_cast<size_t>(packet->snapshotCount), sizeof(WatchItem)));
  if (items == nullptr) {
    ZLOG_ERROR("GetDataProfile: out of memory: %d", packet->snapshotCount);
    PoolFree(profile);
    return nullptr;
  }
  int32_t n = 0;
  for (SnapshotRecord* r = packet->snapshotHead; r != nullptr && n < packet->snapshotCount; r = r->next) {
    WatchItem& item = items[n++];
    const int32_t count = (r->items != nullptr && r->itemCount > 0) ? r->itemCount : 0;
    uint16_t* ids = nullptr;
    if (count > 0) {
      ids = static_cast<uint16_t*>(PoolAllocArray(static_cast<size_t>(count), sizeof(uint16_t)));
      if (ids == nullptr) {
        ZLOG_ERROR("GetDataProfile: out of memory: symbos %d", count);
      } else {
        for (int32_t i = 0; i < count; ++i) ids[i] = r->items[i].id;
      }
    }
    std::memcpy(item.code, r->code, sizeof(r->code));
    item.code[sizeof(item.code) - 1] = '\0';
    item.indicatorIds = ids;
    item.indicatorCount = ids != nullptr ? count : 0;
  }
  profile->items = items;
  profile->itemCount = n;
  return profile;
}

DataProfile* ProfileOf(void* record, ProfileKind kind, uint32_t packetID) {
  if (record == nullptr) return nullptr;
  DataProfile* profile = nullptr;
  if (IsSeries(kind)) {
    profile = SeriesProfile(static_cast<ZarvPacket*>(record), kind);
  } else if (IsSnapshot(kind)) {
    profile = SnapshotProfile(static_cast<ZarvPacket*>(record), kind);
  }
  if (profile != nullptr) profile->packetID = packetID;
  return profile;
}

void FreeProfileOf(DataProfile* profile, ProfileKind kind) {
  if (profile == nullptr) return;
  if (IsSeries(kind)) {
    PoolFree(profile->items);
    PoolFree(profile);
  } else if (IsSnapshot(kind)) {
    auto* items = static_cast<WatchItem*>(profile->items);
    if (items == OneBlockItems(profile)) {
      PoolFree(profile);
      return;
    }
    for (int32_t i = 0; items != nullptr && i < profile->itemCount; ++i) PoolFree(items[i].indicatorIds);
    PoolFree(items);
    PoolFree(profile);
  }
}

}  // namespace

DataProfile* DecodedRecord::Profile() const { return ProfileOf(record, Kind(), packetID); }

void DecodedRecord::FreeProfile(DataProfile* profile) const { FreeProfileOf(profile, Kind()); }

DataProfile* GetDataProfile(void* record, int32_t msgType, uint32_t packetID) {
  if (record == nullptr) return nullptr;
  return ProfileOf(record, KindOf(msgType), packetID);
}

void FreeDataProfile(DataProfile* profile, int32_t msgType) {
  if (profile == nullptr) return;
  FreeProfileOf(profile, KindOf(msgType));
}

}  // namespace zarv
