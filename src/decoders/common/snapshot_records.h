// SnapshotRecord and IndicatorItem: the indicator values of one security, and
// the operations that store scaled values into them.
//
// Item arrays are counted: the element count sits ahead of the first element,
// so DeleteIndicatorItems destroys every item and frees the array from the
// pointer alone. A kind-4 item owns its text (allocated with new[]).
//
// Records and item arrays are blocks of the record pool (src/base/record_pool.h):
// they are made by the functions here and released only by DeleteSnapshotRecord
// and DeleteIndicatorItems, never by std::free.
#pragma once

#include <cstdint>

#include "coderules/factor.h"
#include "zarvcomm.h"

namespace zarv {

inline constexpr int32_t kMaxIndicatorItems = 1999;
// One message's budget of 104,857,600 bytes in 56-byte records.
inline constexpr uint32_t kMaxSnapshotRecords = 1872457;

// --- Items ---------------------------------------------------------------

// A fresh item: id 0, kind 0xFEFE, value 0, keepsRaw 0, raw 0.
void InitIndicatorItem(IndicatorItem& item);
// Frees a kind-4 item's text and makes the item fresh.
void DestroyIndicatorItem(IndicatorItem& item);
// Copies every field; a text is duplicated, a text the target held is released.
// False (target fresh) when the text cannot be duplicated.
bool CopyIndicatorItem(IndicatorItem& target, const IndicatorItem& source);

// A counted array of n fresh items (1..1999); null otherwise or when out of memory.
IndicatorItem* NewIndicatorItems(int32_t n);
// The count stored ahead of a counted array (0 for null).
int32_t IndicatorItemsCount(const IndicatorItem* items);
// Destroys every item of a counted array and frees it; null is ignored.
void DeleteIndicatorItems(IndicatorItem* items);

// Stores raw scaled by factor into item by the value kind of id. Kind 2:
// double multiplier x raw, with keepsRaw and raw; kinds 3 and 1: (raw x mul)
// / div, wrapping on overflow; kind 4: the value is kept.
void SetIndicatorValue(IndicatorItem* item, uint32_t id, int64_t raw, int32_t factor, bool keepsRaw);
// SetIndicatorValue with GetFactor(vornCode, id) and KeepsRawValue(id).
void SetIndicatorRawValue(IndicatorItem* item, const char* vornCode, uint32_t id, int64_t raw);
// The same with the factor from factors, the security's lookups made once.
void SetIndicatorRawValue(IndicatorItem* item, SecurityFactors& factors, uint32_t id, int64_t raw);

// Turns the item into a kind-4 item with id that owns text (new[]; may be null),
// releasing whatever text it held.
void SetIndicatorText(IndicatorItem* item, uint32_t id, char* text);

// --- Records -------------------------------------------------------------

// Appends n empty records at the tail of the snapshot list and returns the
// first. Null when n is 0 or above kMaxSnapshotRecords. When an allocation
// fails part way, the records made so far stay linked and counted and the
// result is null.
SnapshotRecord* AppendSnapshotRecords(ZarvPacket* packet, uint32_t n);

// Replaces the record's items with n fresh ones (n <= 0: none). False for n of
// 2000 or more or when out of memory; the record then has no items.
[[nodiscard]] bool AllocIndicatorItems(SnapshotRecord* record, int32_t n);

// Grows the item array by n items with the given ids and kinds (values zero).
// Replaces record->items: pointers into the old array are invalid afterwards.
// False, record unchanged, on failure or past 1999 items.
[[nodiscard]] bool AppendIndicatorItems(SnapshotRecord* record, const uint16_t* ids, const uint16_t* kinds,
                                        int32_t n);

// Copies code (at most 29 characters) into the record.
void SetSnapshotCode(SnapshotRecord* record, const char* code);

// An empty record (zeroed, no items, not linked); null when out of memory.
SnapshotRecord* NewSnapshotRecord();

// Destroys the record's items and frees the record.
void DeleteSnapshotRecord(SnapshotRecord* record);

}  // namespace zarv
