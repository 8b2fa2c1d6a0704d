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

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/stopbit.h"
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
// A counted array says whether any of its items may hold a text, so that
// deleting an array of numbers need not visit every item. An array starts as
// one that may; the maker of an array of numbers alone marks it free of
// texts, and whoever puts a text into an array notes it.
void MarkIndicatorItemsTextFree(IndicatorItem* items);
void NoteIndicatorItemsText(IndicatorItem* items);
bool IndicatorItemsMayHoldText(const IndicatorItem* items);

// Stores raw scaled by factor into item by the value kind of id. Kind 2:
// double multiplier x raw, with keepsRaw and raw; kinds 3 and 1: (raw x mul)
// / div, wrapping on overflow; kind 4: the value is kept.
void SetIndicatorValue(IndicatorItem* item, uint32_t id, int64_t raw, int32_t factor, bool keepsRaw);
// --- Numeric values with their form known ahead ----------------------------

// What SetIndicatorValue needs of an indicator number besides the factor.
struct ValueForm {
  uint8_t kind;      // IndicatorValueKind
  uint8_t keepsRaw;  // KeepsRawValue
};
// A factor code's scaling: FactorMultiplier, and FactorRatio's pair.
struct FactorScale {
  double multiplier;
  uint32_t ratioMultiplier;
  uint32_t ratioDivisor;
};

inline constexpr uint32_t kTabledForms = 2048;  // every number with a form of its own, and some
inline constexpr int32_t kTabledScales = 32;    // every factor code GetFactor gives
// Taken from IndicatorValueKind, KeepsRawValue, FactorMultiplier and FactorRatio
// when the library loads, so that the hot stores read a table instead of calling
// them. Made by dynamic initialisation: no other initialiser may read them.
extern const std::array<ValueForm, kTabledForms> g_valueForms;
extern const std::array<FactorScale, kTabledScales> g_factorScales;

inline ValueForm ValueFormOf(uint32_t id) {
  if (id < kTabledForms) return g_valueForms[id];
  return ValueForm{static_cast<uint8_t>(IndicatorValueKind(id)), static_cast<uint8_t>(KeepsRawValue(id))};
}

inline FactorScale FactorScaleOf(int32_t factor) {
  if (factor >= 0 && factor < kTabledScales) return g_factorScales[static_cast<size_t>(factor)];
  FactorScale s{FactorMultiplier(factor), 1, 1};
  FactorRatio(factor, s.ratioMultiplier, s.ratioDivisor);
  return s;
}

// SetIndicatorValue(item, id, raw, factor, form.keepsRaw) for an id whose form
// (ValueFormOf(id)) is not text, inline for the decoders' loops over plain
// numbers. A text the item held goes.
inline void SetNumericIndicatorValue(IndicatorItem* item, uint32_t id, ValueForm form, int64_t raw,
                                     int32_t factor) {
  if (item->kind == ZARV_KIND_TEXT) {
    delete[] item->value.text;
    item->value.i64 = 0;
  }
  item->id = static_cast<uint16_t>(id);
  item->kind = form.kind;
  const FactorScale scale = FactorScaleOf(factor);
  if (form.kind == ZARV_KIND_DOUBLE) {
    item->value.d = scale.multiplier * static_cast<double>(raw);
    item->keepsRaw = form.keepsRaw;
    item->raw = form.keepsRaw != 0 ? raw : 0;
    return;
  }
  const int64_t scaled = ScaleByRatio(raw, scale.ratioMultiplier, scale.ratioDivisor);
  if (form.kind == ZARV_KIND_INT64) {
    item->value.i64 = scaled;
  } else if (form.kind == ZARV_KIND_INT32) {
    item->value.i64 = 0;
    item->value.i32 = static_cast<int32_t>(scaled);
  }
}

// The same into an item whose bytes may be unset (never a text's): every
// byte of it is written, none read; the item is as a fresh one would be after
// SetNumericIndicatorValue.
inline void SetFreshNumericIndicatorValue(IndicatorItem* item, uint32_t id, ValueForm form, int64_t raw,
                                          int32_t factor) {
  // Field by field, the padding too (zero, as in a fresh item): a clear of
  // the whole item first costs more than the stores themselves.
  auto* bytes = reinterpret_cast<unsigned char*>(item);
  constexpr size_t kAfterKind = offsetof(IndicatorItem, kind) + sizeof(item->kind);
  constexpr size_t kAfterKeepsRaw = offsetof(IndicatorItem, keepsRaw) + sizeof(item->keepsRaw);
  item->id = static_cast<uint16_t>(id);
  item->kind = form.kind;
  std::memset(bytes + kAfterKind, 0, offsetof(IndicatorItem, value) - kAfterKind);
  std::memset(bytes + kAfterKeepsRaw, 0, offsetof(IndicatorItem, raw) - kAfterKeepsRaw);
  item->keepsRaw = 0;
  item->raw = 0;
  const FactorScale scale = FactorScaleOf(factor);
  if (form.kind == ZARV_KIND_DOUBLE) {
    item->value.d = scale.multiplier * static_cast<double>(raw);
    item->keepsRaw = form.keepsRaw;
    item->raw = form.keepsRaw != 0 ? raw : 0;
    return;
  }
  item->value.i64 = 0;
  const int64_t scaled = ScaleByRatio(raw, scale.ratioMultiplier, scale.ratioDivisor);
  if (form.kind == ZARV_KIND_INT64) {
    item->value.i64 = scaled;
  } else if (form.kind == ZARV_KIND_INT32) {
    item->value.i32 = static_cast<int32_t>(scaled);
  }
}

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

// Appends one empty record that has n fresh items (1..1999) in its own block,
// as AppendSnapshotRecords(packet, 1) and AllocIndicatorItems(record, n) make
// it; null, nothing appended, otherwise or when out of memory. The items can be
// replaced as any others; they are released with the record.
SnapshotRecord* AppendSnapshotRecordWithItems(ZarvPacket* packet, int32_t n);
// The same with the items' bytes unset, for a decoder that writes every item
// (or makes the rest fresh with InitIndicatorItem) before anything reads them.
SnapshotRecord* AppendSnapshotRecordWithUnsetItems(ZarvPacket* packet, int32_t n);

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
// The same for a code of the given length (no '\0' among its characters).
void SetSnapshotCode(SnapshotRecord* record, const char* code, size_t length);

// An empty record (zeroed, no items, not linked); null when out of memory.
SnapshotRecord* NewSnapshotRecord();

// Destroys the record's items and frees the record.
void DeleteSnapshotRecord(SnapshotRecord* record);

}  // namespace zarv
