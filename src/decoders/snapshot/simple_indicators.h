// Snapshots of many securities: simple indicators (33/50), grouped symbols
// (29, and flag 2 of a quote update) and masked subscription answers (24/25).
//
//   33/50  := secTotal U | secTotal x (vornCode | indTotal U | indTotal x (id U | value))
//   29     := vornCode | groupIndex U | count U | count x (symbol U | valueType U | factor U | value)
//   24/25  := count U | count x id U | secTotal U
//             | secTotal x (vornCode | ceil(count / 8) mask bytes | indTotal U | indTotal x value)
// In 24/25 the values carry no numbers: bit k of the mask (0x80 >> (k mod 8) of
// byte k / 8) says that the k-th subscribed number has a value, in order.
#pragma once

#include <cstdint>

#include "codec/stopbit.h"
#include "zarvcomm.h"

namespace zarv {

// Subscriptions of this many numbers or more are answered with an empty packet.
inline constexpr uint32_t kMaxMaskedIndicators = 250;
inline constexpr int32_t kMaxMaskBytes = (kMaxMaskedIndicators + 7) / 8;

// 33 and 50. Null when the packet cannot be made or secTotal is 0 or
// impossible; a failure inside a security returns the packet decoded so far.
ZarvPacket* DecodeSimpleIndicators(ReadCursor& c);

// 29: a packet with at most one record.
ZarvPacket* DecodeGroupedSymbolsData(ReadCursor& c);

// The grouped-symbol body: appends at most one record to packet.
void DecodeGroupSymbol(ZarvPacket* packet, ReadCursor& c);

// 24 and 25. Null when the securities cannot all be decoded.
ZarvPacket* DecodeMaskedSubscribeIndicators(ReadCursor& c);

// The securities of a masked answer. mask holds maskBytes + 1 bytes and
// selection count numbers. False on any failure (the packet keeps what was made).
bool DecodeMaskedSubscribeData(ZarvPacket* packet, const uint32_t* numbers, int32_t count, int32_t maskBytes,
                               uint8_t* mask, uint32_t* selection, ReadCursor& c);

// Copies, in order, every numbers[k] whose mask bit is set into output;
// returns how many.
int32_t SelectByMask(const uint32_t* numbers, int32_t count, const uint8_t* mask, uint32_t* output);

}  // namespace zarv
