// The host's request records most request tests start from, in one place for
// the encoder tests and the end-to-end ones: security 600000.SH; sector "A" of
// user "B", reqType 1, a list of one code; ranks 1..20 by sortItemID 3.
#pragma once

#include <cstdint>
#include <cstdio>

#include "zarvcomm.h"

namespace zarvtest {

inline InitRequestRecord InitRecord(uint8_t dataType, uint8_t mode, int32_t period, uint8_t subParam,
                                    uint32_t from, uint32_t to, uint32_t extra1 = 0, uint32_t extra2 = 0) {
  InitRequestRecord r{};
  std::snprintf(r.code, sizeof r.code, "%s", "600000.SH");
  r.dataType = dataType;
  r.mode = mode;
  r.period = period;
  r.subParam = subParam;
  r.from = from;
  r.to = to;
  r.extra1 = extra1;
  r.extra2 = extra2;
  return r;
}

// The indicator pairs and extraValue 5 are read by 39 (msgType 52) only.
inline SectorRequestRecord SectorRecord(int32_t kind, char** codes, uint16_t indicatorCount = 0,
                                        uint16_t* indicatorIds = nullptr, uint8_t* indicatorModes = nullptr) {
  SectorRequestRecord r{};
  r.reqType = 1;
  std::snprintf(r.SectorName, sizeof r.SectorName, "%s", "A");
  std::snprintf(r.userID, sizeof r.userID, "%s", "B");
  r.kind = kind;
  r.codeCount = 1;
  r.codes = codes;
  r.indicatorCount = indicatorCount;
  r.indicatorIds = indicatorIds;
  r.indicatorModes = indicatorModes;
  r.extraValue = 5;
  return r;
}

inline RankRequestRecord RankRecord(int32_t listKind, int32_t state, int32_t bondPriceType,
                                    int32_t sortDirection, char** codes) {
  RankRequestRecord r{};
  r.reqType = 1;
  std::snprintf(r.SectorName, sizeof r.SectorName, "%s", "A");
  std::snprintf(r.userID, sizeof r.userID, "%s", "B");
  r.SectorNameState = state;
  r.listKind = listKind;
  r.from = 1;
  r.to = 20;
  r.bondPriceType = bondPriceType;
  r.sortItemID = 3;
  r.sortDirection = sortDirection;
  r.codeCount = 1;
  r.codes = codes;
  return r;
}

inline RangedRankRequestRecord RangedRecord(uint32_t reqType, const char* listText) {
  RangedRankRequestRecord r{};
  r.reqType = reqType;
  std::snprintf(r.SectorName, sizeof r.SectorName, "%s", "A");
  r.sortItemID = 3;
  r.from = 1;
  r.to = 20;
  r.listText = listText;
  return r;
}

}  // namespace zarvtest
