// Decoders of the structured indicators inside snapshot messages, and the
// market event, option and NEEQ bodies, as the snapshot decoders call them.
//
// The quote update (64/72), masked subscription (24/25) and grouped decoders
// only call what is declared here; the bodies live next to this header
// (indicator_decoders.cpp, the market event and level-2 files).
//
// Ownership: a returned SeriesTable or L2OrderQueue is a heap record owned by
// the caller, who links it into the packet. A returned record whose code is
// empty marks a failure: the caller releases it instead of linking it.
#pragma once

#include <cstdint>

#include "codec/stopbit.h"
#include "coderules/factor.h"
#include "decoders/common/level2.h"
#include "zarvcomm.h"

namespace zarv {

// --- Item form: the summary value goes into item; null when there is no table.
SeriesTable* Decode_57_IndIndex(IndicatorItem* item, const char* vornCode, ReadCursor& c);
SeriesTable* Decode_58_IndIndex(IndicatorItem* item, const char* vornCode, ReadCursor& c);
SeriesTable* Decode_150_IndIndex(IndicatorItem* item, const char* vornCode, ReadCursor& c);
SeriesTable* Decode_1089_IndIndex(IndicatorItem* item, const char* vornCode, ReadCursor& c);
SeriesTable* Decode_1090_IndIndex(IndicatorItem* item, const char* vornCode, ReadCursor& c);
SeriesTable* Decode_1091_IndIndex(IndicatorItem* item, const char* vornCode, ReadCursor& c);
SeriesTable* Decode_1092_IndIndex(IndicatorItem* item, const char* vornCode, ReadCursor& c);

// --- Record form: writes item slot of record and may append items to it, which
// replaces record->items. Callers must not keep item pointers across these.
SeriesTable* Decode_89_IndIndex(SnapshotRecord* record, const char* vornCode, uint32_t indIndex, int32_t slot,
                                ReadCursor& c);
SeriesTable* Decode_90_IndIndex(SnapshotRecord* record, const char* vornCode, uint32_t indIndex, int32_t slot,
                                ReadCursor& c);
L2OrderQueue* Decode_91_IndIndex(SnapshotRecord* record, const char* vornCode, uint32_t indIndex,
                                 int32_t slot, ReadCursor& c);
SeriesTable* Decode_93_IndIndex(SnapshotRecord* record, const char* vornCode, uint32_t indIndex, int32_t slot,
                                ReadCursor& c);
SeriesTable* Decode_152_IndIndex(SnapshotRecord* record, const char* vornCode, uint32_t indIndex,
                                 int32_t slot, ReadCursor& c);
SeriesTable* Decode_156_IndIndex(SnapshotRecord* record, const char* vornCode, uint32_t indIndex,
                                 int32_t slot, ReadCursor& c);

// --- In-place form.
// Item slot gets id indIndex, kind 4 and a heap text (null when unreadable).
void Decode_String_IndIndex(SnapshotRecord* record, uint32_t indIndex, int32_t slot, ReadCursor& c);
// A signed number stored through SetIndicatorRawValue into item slot.
void Decode_other_IndIndex(SnapshotRecord* record, const char* vornCode, uint32_t indIndex, int32_t slot,
                           ReadCursor& c);
// The same with the factor from factors (selected for vornCode).
void Decode_other_IndIndex(SnapshotRecord* record, const char* vornCode, SecurityFactors& factors,
                           uint32_t indIndex, int32_t slot, ReadCursor& c);

// AddQueueOrRelease (level2.h) comes with this header.

}  // namespace zarv
