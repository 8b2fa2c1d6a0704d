// Rankings, sector lists, sector charts and the server's subscription report.
//
// U = unsigned stop-bit, S = signed stop-bit, T(n) = length-prefixed text into
// an n-byte buffer, C = a compressed security code.
//
//   46/51 ranged list:  reqType U | sectorName T(32) | value1 S | value2 U | value3 U
//                       | [text T(30) when 64 <= reqType <= 80] | U skipped | k U | k ids U
//                       | n U | n x { code T(30) | k values S }
//                       | [reqType 90, 91: S | S skipped | extra1 S | S skipped | extra2 S]
//   40 paged list:      listType U | total U | [total >= 1: value1 U | value2 U | from U | to U
//                       | (to - from + 1) x { code C | name T(30) }]
//   34 sector order:    listType U | count U | count x code C
//   43 condition:       listType U | U T S S S S S T T (skipped) | count S | count x T(30)
//   9, 39/52 charts:    listType U | L U | L bytes | m U | [39/52: c U] (9: c = 9)
//                       | c x { indicatorId U | m x { code C | d S | a S | b S | v S } }
//   26 subscriptions:   U skipped | k U | k x { code C | m U | m ids U }
//
// Every count is checked against the bytes left before anything is allocated
// for it. Each decoder returns a record that its Free function (and
// DeleteZarvPacket) releases in any state it can be in.
#pragma once

#include "codec/stopbit.h"
#include "zarvcomm.h"

namespace zarv {

RangedRankingList* DecodeRangedRankingList(ReadCursor& c);
PagedRankingList* DecodePagedRankingList(ReadCursor& c);
CodeList* DecodeSectorQuotesOrder(ReadCursor& c);
CodeList* DecodeConditionSectorMember(ReadCursor& c);
// withCount: the message carries a chart count (39 and 52); type 9 has 9 charts.
SectorCharts* DecodeSectorCharts(ReadCursor& c, bool withCount);
// A profile of snapshot items: one per subscribed security with its indicator numbers.
DataProfile* DecodeServerSubInfo(ReadCursor& c);

// Releases of the records above; null is ignored.
void FreeRangedRankingList(RangedRankingList* list);
void FreePagedRankingList(PagedRankingList* list);
void FreeCodeList(CodeList* list);
void FreeSectorCharts(SectorCharts* charts);
void FreeServerSubInfo(DataProfile* profile);

}  // namespace zarv
