#include "decoders/common/snapshot_records.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/record_pool.h"
#include "codec/stopbit.h"
#include "coderules/factor.h"
#include "decoders/common/packet.h"

namespace zarv {
namespace {

// The count header ahead of an item array; 16 bytes keep the items 8-aligned.
// An array made with its record lives in the record's block: it goes with the
// record, never on its own.
struct alignas(16) ItemArrayHeader {
  int32_t count;
  uint32_t inRecord;  // 1: inside a record's block
  uint32_t textFree;  // 1: no item holds a text (0, as allocated: any may)
};
static_assert(sizeof(ItemArrayHeader) == 16);

// Where a record's own item array starts in its block.
constexpr size_t kRecordSpan = (sizeof(SnapshotRecord) + 15) / 16 * 16;

// Steps back one header from the first item, so items must be the start of an array made by
// RawItemArray, never null or a pointer into its middle.
ItemArrayHeader* HeaderOf(IndicatorItem* items) { return reinterpret_cast<ItemArrayHeader*>(items) - 1; }
const ItemArrayHeader* HeaderOf(const IndicatorItem* items) {
  return reinterpret_cast<const ItemArrayHeader*>(items) - 1;
}

size_t ItemArrayBytes(int32_t n) {
  return sizeof(ItemArrayHeader) + static_cast<size_t>(n) * sizeof(IndicatorItem);
}

// Counted pool array of n zeroed items; the caller gives them their kinds.
IndicatorItem* RawItemArray(int32_t n) {
  void* block = PoolAlloc(ItemArrayBytes(n));
  if (block == nullptr) return nullptr;
  auto* header = static_cast<ItemArrayHeader*>(block);
  header->count = n;
  return reinterpret_cast<IndicatorItem*>(header + 1);
}

// The array's block back to the pool, unless it is part of a record's.
void FreeItemArray(IndicatorItem* items) {
  ItemArrayHeader* header = HeaderOf(items);
  if (header->inRecord == 0) PoolFree(header);
}

// The index is the indicator id, so a lookup replaces two calls per value for ids below
// kTabledForms.
std::array<ValueForm, kTabledForms> MakeValueForms() {
  std::array<ValueForm, kTabledForms> forms{};
  for (uint32_t id = 0; id < kTabledForms; ++id) {
    forms[id] =
        ValueForm{static_cast<uint8_t>(IndicatorValueKind(id)), static_cast<uint8_t>(KeepsRawValue(id))};
  }
  return forms;
}

// Precomputes the multiplier and the ratio pair for factors 0 up to kTabledScales - 1; FactorRatio
// fills its two results by reference.
std::array<FactorScale, kTabledScales> MakeFactorScales() {
  std::array<FactorScale, kTabledScales> scales{};
  for (int32_t factor = 0; factor < kTabledScales; ++factor) {
    FactorScale& s = scales[static_cast<size_t>(factor)];
    s.multiplier = FactorMultiplier(factor);
    FactorRatio(factor, s.ratioMultiplier, s.ratioDivisor);
  }
  return scales;
}

// Uses new[] because the item release code uses delete[]. The text must not be null; a null result
// means out of memory.
char* DuplicateText(const char* text) {
  const size_t n = std::strlen(text);
  char* copy = new (std::nothrow) char[n + 1];
  if (copy != nullptr) std::memcpy(copy, text, n + 1);
  return copy;
}

}  // namespace

// Filled while the library loads, before anything can decode; what they are
// made from (the codec's tables) are constants.
const std::array<ValueForm, kTabledForms> g_valueForms = MakeValueForms();
const std::array<FactorScale, kTabledScales> g_factorScales = MakeFactorScales();

// --- Items ---------------------------------------------------------------

void InitIndicatorItem(IndicatorItem& item) {
  // Overwrites the item without freeing a text it may hold, so use it on raw memory or after the
  // text is gone; DestroyIndicatorItem is for live items.
  std::memset(&item, 0, sizeof(item));
  item.kind = ZARV_KIND_EMPTY;
}

void DestroyIndicatorItem(IndicatorItem& item) {
  if (item.kind == ZARV_KIND_TEXT) delete[] item.value.text;
  InitIndicatorItem(item);
}

bool CopyIndicatorItem(IndicatorItem& target, const IndicatorItem& source) {
  // Without this check a self-copy would destroy the item and then copy the emptied result onto
  // itself.
  if (&target == &source) return true;
  char* text = nullptr;
  if (source.kind == ZARV_KIND_TEXT && source.value.text != nullptr) {
    text = DuplicateText(source.value.text);
    if (text == nullptr) {
      // When the text cannot be duplicated the target loses its old value too and ends up empty.
      DestroyIndicatorItem(target);
      return false;
    }
  }
  DestroyIndicatorItem(target);
  target = source;
  // The plain assignment copied the source's pointer. It is replaced by the duplicate, or both
  // items would delete the same text.
  if (source.kind == ZARV_KIND_TEXT) target.value.text = text;
  return true;
}

IndicatorItem* NewIndicatorItems(int32_t n) {
  // Zero is refused like a negative count, so an empty item list is a null pointer and not an
  // array of length 0.
  if (n < 1 || n > kMaxIndicatorItems) return nullptr;
  IndicatorItem* items = RawItemArray(n);
  if (items == nullptr) return nullptr;
  for (int32_t i = 0; i < n; ++i) items[i].kind = ZARV_KIND_EMPTY;  // the rest is zero already
  return items;
}

int32_t IndicatorItemsCount(const IndicatorItem* items) {
  return items != nullptr ? static_cast<int32_t>(HeaderOf(items)->count) : 0;
}

void DeleteIndicatorItems(IndicatorItem* items) {
  if (items == nullptr) return;
  const ItemArrayHeader* header = HeaderOf(items);
  if (header->textFree == 0) {
    for (int32_t i = 0; i < header->count; ++i) {
      if (items[i].kind == ZARV_KIND_TEXT) delete[] items[i].value.text;
    }
  }
  FreeItemArray(items);
}

void MarkIndicatorItemsTextFree(IndicatorItem* items) {
  if (items != nullptr) HeaderOf(items)->textFree = 1;
}

void NoteIndicatorItemsText(IndicatorItem* items) {
  if (items != nullptr) HeaderOf(items)->textFree = 0;
}

bool IndicatorItemsMayHoldText(const IndicatorItem* items) {
  return items != nullptr && HeaderOf(items)->textFree == 0;
}

// For a text id, raw and factor are ignored: the item gets its id and kind, and keeps a text it
// already holds. SetIndicatorText supplies the string itself.
void SetIndicatorValue(IndicatorItem* item, uint32_t id, int64_t raw, int32_t factor, bool keepsRaw) {
  if (item == nullptr) return;
  const ValueForm form{ValueFormOf(id).kind, static_cast<uint8_t>(keepsRaw ? 1 : 0)};
  if (form.kind != ZARV_KIND_TEXT) {
    SetNumericIndicatorValue(item, id, form, raw, factor);
    return;
  }
  // An item that turns into a text item starts without a text, never with a
  // number read as a pointer.
  if (item->kind != ZARV_KIND_TEXT) item->value.text = nullptr;
  item->id = static_cast<uint16_t>(id);
  item->kind = ZARV_KIND_TEXT;
}

// Looks the factor up by code on each call, with a null code treated as empty. The overload below
// takes it from a SecurityFactors object instead.
void SetIndicatorRawValue(IndicatorItem* item, const char* vornCode, uint32_t id, int64_t raw) {
  SetIndicatorValue(item, id, raw, GetFactor(vornCode != nullptr ? vornCode : "", static_cast<uint16_t>(id)),
                    KeepsRawValue(id));
}

void SetIndicatorRawValue(IndicatorItem* item, SecurityFactors& factors, uint32_t id, int64_t raw) {
  SetIndicatorValue(item, id, raw, factors.Get(static_cast<uint16_t>(id)), ValueFormOf(id).keepsRaw != 0);
}

// Takes ownership of text, which must come from new[], and deletes it even when there is no item
// to hold it.
void SetIndicatorText(IndicatorItem* item, uint32_t id, char* text) {
  if (item == nullptr) {
    delete[] text;
    return;
  }
  // The old text goes first, so text must not be the very string the item already holds.
  if (item->kind == ZARV_KIND_TEXT) delete[] item->value.text;
  item->id = static_cast<uint16_t>(id);
  item->kind = ZARV_KIND_TEXT;
  item->value.text = text;
}

// --- Records -------------------------------------------------------------

SnapshotRecord* AppendSnapshotRecords(ZarvPacket* packet, uint32_t n) {
  // Unlike AppendEventRecords, a null result does not mean an unchanged packet: if 5 records are
  // asked for and the third fails, 2 stay in the list.
  if (packet == nullptr || n == 0 || n > kMaxSnapshotRecords) return nullptr;
  SnapshotRecord* first = nullptr;
  for (uint32_t i = 0; i < n; ++i) {
    SnapshotRecord* record = NewSnapshotRecord();
    // Records made so far stay linked and counted; only they are counted.
    if (record == nullptr) return nullptr;
    AppendNode(packet->snapshotHead, packet->snapshotTail, packet->snapshotCount, record);
    if (first == nullptr) first = record;
  }
  return first;
}

bool AllocIndicatorItems(SnapshotRecord* record, int32_t n) {
  if (record == nullptr) return false;
  // The old items are released before n is looked at, so they are gone even when the call returns
  // false. An n of 0 or less simply leaves the record without items and succeeds.
  DeleteIndicatorItems(record->items);
  record->items = nullptr;
  record->itemCount = 0;
  if (n <= 0) return true;
  if (n > kMaxIndicatorItems) return false;
  record->items = NewIndicatorItems(n);
  if (record->items == nullptr) return false;
  record->itemCount = n;
  return true;
}

bool AppendIndicatorItems(SnapshotRecord* record, const uint16_t* ids, const uint16_t* kinds, int32_t n) {
  if (record == nullptr || n < 0) return false;
  if (n == 0) return true;
  const int32_t old = IndicatorItemsCount(record->items);
  if (n > kMaxIndicatorItems - old) return false;
  // Items are plain data (a text just changes owner): the old ones move over
  // by copy and the old array goes back to the pool without destroying them.
  IndicatorItem* items = RawItemArray(old + n);
  if (items == nullptr) return false;
  if (record->items != nullptr) {
    std::memcpy(items, record->items, static_cast<size_t>(old) * sizeof(IndicatorItem));
    FreeItemArray(record->items);
  }
  for (int32_t k = 0; k < n; ++k) {
    IndicatorItem& item = items[old + k];
    InitIndicatorItem(item);
    item.id = ids != nullptr ? ids[k] : 0;
    item.kind = kinds != nullptr ? kinds[k] : static_cast<uint16_t>(ZARV_KIND_EMPTY);
  }
  record->items = items;
  record->itemCount = old + n;
  return true;
}

void SetSnapshotCode(SnapshotRecord* record, const char* code) {
  if (record == nullptr) return;
  if (code == nullptr) code = "";
  SetSnapshotCode(record, code, std::strlen(code));
}

// Copies by length, so code need not be terminated. A longer code is cut to leave room for the
// terminator.
void SetSnapshotCode(SnapshotRecord* record, const char* code, size_t length) {
  if (record == nullptr) return;
  size_t n = length;
  if (n > sizeof(record->code) - 1) n = sizeof(record->code) - 1;
  std::memcpy(record->code, code, n);
  record->code[n] = '\0';
}

// The record relies on the pool's zeroed memory for its null items pointer, which
// AllocIndicatorItems and DeleteSnapshotRecord both read.
SnapshotRecord* NewSnapshotRecord() {
  return static_cast<SnapshotRecord*>(PoolAlloc(sizeof(SnapshotRecord)));
}

namespace {

// The record and its n items in one block; only the record and the items'
// header are zeroed.
SnapshotRecord* AppendRecordBlock(ZarvPacket* packet, int32_t n) {
  if (packet == nullptr || n < 1 || n > kMaxIndicatorItems) return nullptr;
  // One block for the record and its items: one allocation and one release
  // per record instead of two.
  void* block = PoolAllocZeroing(kRecordSpan + ItemArrayBytes(n), kRecordSpan + sizeof(ItemArrayHeader));
  if (block == nullptr) return nullptr;
  auto* record = static_cast<SnapshotRecord*>(block);
  auto* header = reinterpret_cast<ItemArrayHeader*>(static_cast<char*>(block) + kRecordSpan);
  header->count = n;
  header->inRecord = 1;
  record->items = reinterpret_cast<IndicatorItem*>(header + 1);
  record->itemCount = n;
  AppendNode(packet->snapshotHead, packet->snapshotTail, packet->snapshotCount, record);
  return record;
}

}  // namespace

SnapshotRecord* AppendSnapshotRecordWithItems(ZarvPacket* packet, int32_t n) {
  SnapshotRecord* record = AppendRecordBlock(packet, n);
  if (record != nullptr) {
    for (int32_t i = 0; i < n; ++i) InitIndicatorItem(record->items[i]);
  }
  return record;
}

SnapshotRecord* AppendSnapshotRecordWithUnsetItems(ZarvPacket* packet, int32_t n) {
  return AppendRecordBlock(packet, n);
}

// Does not unlink the record, so a caller walking a list must save next first.
void DeleteSnapshotRecord(SnapshotRecord* record) {
  if (record == nullptr) return;
  DeleteIndicatorItems(record->items);
  PoolFree(record);
}

}  // namespace zarv
