// Server-side encoders of minute trends (17), recent deals (18) and K-lines
// (5 one-minute, 3 day), mirroring the client's decoders by name.
//
// Values go in as the server holds them: prices, volumes and amounts as the
// scaled integers of the wire, dates YYYYMMDD, times HHMMSS. The caller picks
// the layout that the client's route for the code expects; the encoders write
// exactly the sections they are given, in wire order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/server.h"

namespace zarvsim {

// Days since 1970-01-01 of a YYYYMMDD date (proleptic Gregorian), and back.
int64_t DayNumber(int64_t yyyymmdd);
int64_t DateOfDay(int64_t day);

// --- Column writers -----------------------------------------------------------

// HHMMSS start, then signed second deltas.
void PutTimeArray_UInt32_Diff_Int64(Bytes& out, const std::vector<int64_t>& times);
// YYYYMMDD start, then unsigned day deltas (dates must not go backwards).
void PutDateArray_UInt32_Diff_UInt32(Bytes& out, const std::vector<int64_t>& dates);
// Date and time start, then unsigned second deltas (must not go backwards).
void PutDateAndTimeArray_UInt32_Diff_Uint32(Bytes& out, const std::vector<int64_t>& dates,
                                            const std::vector<int64_t>& times);
// Unsigned start, signed deltas.
void PutIntArray_UInt32_Diff_Int64(Bytes& out, const std::vector<int64_t>& values);
// Signed start, signed deltas.
void PutIntArray_Int64_Diff_Int64(Bytes& out, const std::vector<int64_t>& values);
// Independent signed values.
void PutIntArray_Int64_NoDiff(Bytes& out, const std::vector<int64_t>& values);
// One raw bit per row, most significant first; a cell of 1 is sent as a clear bit.
void PutIntArray_56_Index(Bytes& out, const std::vector<int64_t>& cells);
// K-line prices: base is each row's low (a), b, c, d are sent above it.
void Put4PricesArray(Bytes& out, const std::vector<int64_t>& a, const std::vector<int64_t>& b,
                     const std::vector<int64_t>& c, const std::vector<int64_t>& d);

// --- Minute trends and deals ----------------------------------------------------

enum class TrendForm { A, I, Bond, IOPV, HK, OverseaFutures, FxGold };
enum class DealForm { A, HK, Futures, SHSZ_I, I, HI, OverseaFutures, FxGold };

struct TrendRow {
  int64_t date = 0;  // OverseaFutures and FxGold
  int64_t time = 0;
  int64_t price = 0;    // 3
  int64_t volume = 0;   // 8
  int64_t amount = 0;   // 59 (I, Bond)
  int64_t average = 0;  // 79 (A)
};

struct DealRow {
  int64_t date = 0;  // OverseaFutures and FxGold
  int64_t time = 0;
  int64_t price = 0;   // 3
  int64_t volume = 0;  // 8
  int64_t amount = 0;  // 59 (SHSZ_I, I, HI)
  int64_t open = 0;    // 78 (Futures)
  int64_t buy = 0;     // 56: 1 or 0 (A, HK, Futures)
  int64_t count = 0;   // 92 (A, sent only when transactions >= 1)
};

struct DealsSection {
  DealForm form = DealForm::A;
  std::vector<DealRow> rows;
  uint32_t transactions = 0;             // A
  uint32_t dealCount = 0;                // A
  std::optional<uint32_t> repeatedRows;  // SHSZ_I: a second count other than rows.size()
  uint32_t emptyValue = 0;               // the value after a row count of 0
};

struct TrendMessage {
  std::string code;
  uint32_t securityCount = 1;
  TrendForm form = TrendForm::A;
  std::vector<TrendRow> rows;
  std::optional<DealsSection> deals;
  std::optional<std::vector<int64_t>> averagePrices;  // the average-price section (79)
  std::optional<uint32_t> trailing;                   // the trailing value
};

void PutDealsSection(Bytes& out, const DealsSection& deals);
Bytes EncodeFormalizedTrend17(const TrendMessage& message, std::optional<uint32_t> packetID = std::nullopt);
Bytes EncodeLast24Deal18(const std::string& code, const DealsSection& deals,
                         std::optional<uint32_t> packetID = std::nullopt);

// --- K-lines --------------------------------------------------------------------

enum class KLineForm { Gold, Others, MinuteFutures, HI_or_Oversea, Etf_or_Lof, HK, DayFutures, OpenFund };

struct KLineRow {
  int64_t date = 0;
  int64_t time = 0;      // one-minute bars
  int64_t low = 0;       // 7, the row's base
  int64_t high = 0;      // 6
  int64_t open = 0;      // 3
  int64_t close = 0;     // 5
  int64_t volume = 0;    // 8
  int64_t amount = 0;    // 59
  int64_t value74 = 0;   // futures
  int64_t value76 = 0;   // futures
  int64_t value230 = 0;  // OpenFund
};

Bytes EncodeOneMinuteKLine5(const std::string& code, uint32_t periodNumber, uint32_t factor, KLineForm form,
                            const std::vector<KLineRow>& rows,
                            std::optional<uint32_t> packetID = std::nullopt);
// flags is sent only when factor is not 0.
Bytes EncodeDayKLine3(const std::string& code, uint32_t factor, uint32_t flags, KLineForm form,
                      const std::vector<KLineRow>& rows, std::optional<uint32_t> packetID = std::nullopt);

// --- Simulated series -------------------------------------------------------------

// A trading day of rows one-minute trend rows from 09:30 (A-share layout with
// its deals section), deterministic for the code.
TrendMessage SimTrendA(const std::string& code, uint32_t rows);
// rows consecutive day bars from 2020-01-02, deterministic for the code.
std::vector<KLineRow> SimDayKLines(const std::string& code, uint32_t rows);

}  // namespace zarvsim
