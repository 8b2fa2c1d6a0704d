// Writes the fuzz seeds that zarvsim's encoders make, one frame per decoder
// form that plain mutation rarely reaches, into <corpus>/decode_message (the
// whole frame) and into the seeds folder of the form's family (selector byte
// and body, once with the debug log closed and once with it open). Frames
// already in <corpus>/decode_message are copied into their families too.
//
//   make_seeds fuzz/corpus
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "lib/series_rank_history.h"
#include "lib/series_trend_kline.h"
#include "lib/snapshot_msgs.h"

namespace fs = std::filesystem;
using namespace zarvsim;

namespace {

struct Seed {
  std::string name;
  std::string family;
  Bytes frame;
};

std::vector<KLineRow> MinuteRows(int n) {
  std::vector<KLineRow> rows = SimDayKLines("AU9999.SGE", static_cast<uint32_t>(n));
  for (int i = 0; i < n; ++i) {
    rows[static_cast<size_t>(i)].date = 20240102;
    rows[static_cast<size_t>(i)].time = 93000 + 100 * i;
  }
  return rows;
}

TrendMessage IndexTrend(const std::string& code, DealForm dealForm) {
  TrendMessage m;
  m.code = code;
  m.form = TrendForm::I;
  for (int i = 0; i < 4; ++i)
    m.rows.push_back({0, 93000 + 100 * i, 250000 + 30 * i, 1000 + i, 55000 + 7 * i, 0});
  DealsSection d;
  d.form = dealForm;
  for (int i = 0; i < 3; ++i)
    d.rows.push_back({0, 93001 + 60 * i, 250010 + 5 * i, 20 + i, 9000 + 11 * i, 0, 0, 0});
  m.deals = d;
  m.trailing = 0;
  return m;
}

QEQueue FullQueue(uint32_t levels) {
  QEQueue q;
  q.value1 = 3;
  q.value2 = 4;
  for (uint32_t i = 0; i < levels; ++i) {
    QEQueueLevel l;
    l.price = 10500 + 10 * i;
    l.levelValue = i + 1;
    l.volumes = {500, 200, 1300};
    q.levels.push_back(l);
  }
  return q;
}

std::vector<Seed> MadeSeeds() {
  std::vector<Seed> s;
  // Day K-lines: the HK form and the HI / overseas form; silver's day form.
  for (const char* code : {"0700.HK"}) {
    s.push_back({"zs_t3_hk", "series", EncodeDayKLine3(code, 3, 0x25, KLineForm::HK, SimDayKLines(code, 5))});
  }
  for (const char* code : {"HSI.HI", "AAPL.O", "VOD.L"}) {
    s.push_back({std::string("zs_t3_hi_oversea_") + code, "series",
                 EncodeDayKLine3(code, 2, 0, KLineForm::HI_or_Oversea, SimDayKLines(code, 4))});
  }
  s.push_back({"zs_t3_sge_ag", "series",
               EncodeDayKLine3("AG9999.SGE", 2, 0, KLineForm::Etf_or_Lof, SimDayKLines("AG9999.SGE", 3))});
  {
    // A row count past the bytes left is refused and logged.
    Bytes b;
    PutCode(b, "0700.HK");
    PutUInt(b, 3);
    PutUInt(b, 0);
    PutUInt(b, 1000);
    PutUInt(b, 0);
    s.push_back({"zs_t3_rows_past_end", "series", EncodeFrame(3, b, std::nullopt)});
  }
  // One-minute K-line: the gold form.
  s.push_back(
      {"zs_t5_gold", "series", EncodeOneMinuteKLine5("AU9999.SGE", 0, 2, KLineForm::Gold, MinuteRows(4))});
  // Deals behind an index trend: the I form (".SI", ".CSI") and the HI form.
  s.push_back({"zs_t17_deals_i", "series", EncodeFormalizedTrend17(IndexTrend("801010.SI", DealForm::I))});
  s.push_back(
      {"zs_t17_deals_i_csi", "series", EncodeFormalizedTrend17(IndexTrend("000300.CSI", DealForm::I))});
  s.push_back({"zs_t17_deals_hi", "series", EncodeFormalizedTrend17(IndexTrend("HSI.HI", DealForm::HI))});

  // Masked subscribe data: the dated forms 152 (QE int64-difference dates) and
  // 156, the "other" form, and the HK ladders that depend on the code's type.
  {
    const std::vector<SimDatedValue> dated = {{20231229, 100}, {20240102, 120}, {20240105, 90}};
    SimSecurity a{"600000.SH",
                  {BodyEntry(152, BodyDatedValues(152, dated)), BodyEntry(156, BodyDatedValues(156, dated)),
                   NumberEntry(3, 1234), NumberEntry(8, 5000), TextEntry(130, "name")}};
    SimSecurity hk{
        "0700.HK",
        {BodyEntry(57, BodyLadder({1, 2, 3})), BodyEntry(58, BodyLadder({4, 5})), NumberEntry(3, 3650)}};
    const std::vector<uint32_t> numbers = {3, 8, 57, 58, 130, 152, 156};
    s.push_back({"zs_t24_dated_other", "snapshot", EncodeMaskedSubscribe(24, numbers, {a, hk})});
    s.push_back({"zs_t25_dated_other", "snapshot", EncodeMaskedSubscribe(25, numbers, {a})});
  }
  // Symbols of the history trend with yield prefixes (the prefixed value), a
  // bond whose default decimals grow, and the structured entries.
  {
    std::vector<SimSecurity> symbols = {
        {"FP_600000.SH", {NumberEntry(3, 1234), TextEntry(130, "fp")}},
        {"NP_019547.SH", {NumberEntry(3, 100125), NumberEntry(8, 7)}},
        {"YTM_112233.SZ", {NumberEntry(3, 31415)}},
        {"FP_0700.HK",
         {BodyEntry(57, BodyLadder({1, 2})), BodyEntry(58, BodyLadder({3})),
          BodyEntry(150, BodyDividends({{12000, 150, "#3!1.5YT"}}))}},
        {"600000.SH", {NumberEntry(3, 999)}},
    };
    const Bytes trend(EncodeFormalizedTrend17(SimTrendA("600000.SH", 3)));
    // The trend body is the 17 frame without its length, type and checksum.
    const Bytes body(trend.begin() + 2, trend.end() - 1);
    s.push_back(
        {"zs_t6_symbols_prefixed", "history", EncodeHisTrendData6("600000.SH", 20240102, symbols, body, 5u)});
  }
  // QE data of history type 11: two order queues in the series form.
  {
    QEData qe;
    qe.code = "600000.SH";
    qe.hisType = 11;
    qe.rows = 1;
    QEQueue update = FullQueue(1);
    update.imageStatus = 2;
    s.push_back({"zs_t21_order_queue_series", "level2", EncodeQEDataQueues21(qe, FullQueue(3), update, 6u)});
    QEQueue gap = FullQueue(2);
    gap.levels[1].volumes.clear();  // a level without orders
    s.push_back(
        {"zs_t21_order_queue_series_empty_level", "level2", EncodeQEDataQueues21(qe, FullQueue(1), gap)});
  }
  // QE series without rules take the bond and futures factor fixes.
  for (const char* code : {"019547.SH", "600000.SH", "IF2406.CFE"}) {
    QEData qe;
    qe.code = code;
    qe.hisType = 1;
    qe.rows = 2;
    qe.series = {{228, 0, 2, {1234, 1250}, {}},
                 {452, 0, 2, {7, 9}, {}},
                 {487, 0, 2, {5, 6}, {}},
                 {8, 3, 0, {100, 200}, {}}};
    s.push_back({std::string("zs_t21_factor_fixes_") + code, "history", EncodeQEDataPlus21(qe, 2u)});
  }
  // Playback of a queue without levels: the packet is dropped.
  {
    HisPlayData play;
    play.packetID = 9;
    play.code = "600000.SH";
    play.playType = 2;
    play.queues = {PlayQueue{}};
    s.push_back({"zs_t44_play2_queue_without_levels", "history", EncodeHisPlayData44(play)});
  }
  // The Taiwan-index and NHF classifications (decimals of codes without rules).
  for (const char* code :
       {"TWII.TW", "TWSE12.TW", "TWOTC05.TWO", "2330.TW", "CU-1M.NHF", "CU-9M.NHF", "USDCNY.IB", "ABC.IB"}) {
    SimSecurity sec{
        code, {NumberEntry(2, 93000), NumberEntry(3, 12345), NumberEntry(6, 12400), NumberEntry(7, 12300)}};
    s.push_back({std::string("zs_t64_decimals_") + code, "snapshot", EncodeQuoteUpdate(64, sec)});
  }
  // Market events with the debug log open print every event.
  {
    SimEvent e;
    e.type = 1;
    e.id = 2;
    e.code = "600000.SH";
    e.fields = {{1, 100}, {2, -5}};
    e.comments = "c";
    SimSecurity sec{"600000.SH", {BodyEntry(155, BodyEvents(2, {e, e}))}};
    s.push_back({"zs_t64_events", "snapshot", EncodeQuoteUpdate(64, sec)});
  }
  return s;
}

bool ParseFrame(const Bytes& f, uint32_t& type, Bytes& body) {
  size_t p = 0;
  uint64_t length = 0;
  for (;;) {
    if (p >= f.size() || p >= 5) return false;
    const uint8_t b = f[p++];
    length = (length << 7) | (b & 0x7F);
    if (b & 0x80) break;
  }
  const size_t end = p + length;  // the checksum's position
  if (end >= f.size() || length == 0) return false;
  type = 0;
  const size_t start = p;
  for (;;) {
    if (p >= end || p - start >= 5) return false;
    const uint8_t b = f[p++];
    type = (type << 7) | (b & 0x7F);
    if (b & 0x80) break;
  }
  body.assign(f.begin() + static_cast<std::ptrdiff_t>(p), f.begin() + static_cast<std::ptrdiff_t>(end));
  return true;
}

void Write(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string SafeName(std::string name) {
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_' && ch != '-') ch = '_';
  }
  return name;
}

// The family seeds of one frame; false when the frame is not one of the family's types.
bool WriteFamilySeeds(const fs::path& root, const std::string& family, const std::string& name,
                      const Bytes& frame) {
  uint32_t type = 0;
  Bytes body;
  if (!ParseFrame(frame, type, body)) return false;
  const zarvfuzz::Family& f = zarvfuzz::FamilyNamed(family.c_str());
  for (size_t i = 0; i < f.types.size(); ++i) {
    if (f.types[i] != type) continue;
    for (const uint8_t debug : {uint8_t{0}, zarvfuzz::kDebugBit}) {
      Bytes seed{static_cast<uint8_t>(i | debug)};
      seed.insert(seed.end(), body.begin(), body.end());
      Write(root / family / (SafeName(name) + (debug ? ".debug" : "")), seed);
    }
    return true;
  }
  return false;
}

// The family an existing whole-frame seed belongs to, by its name and type.
std::string FamilyOf(const std::string& name, uint32_t type) {
  const bool level2 = name.find("l2") != std::string::npos || type == 23 || type == 73;
  if (level2) return "level2";
  for (const zarvfuzz::Family& f : zarvfuzz::Families()) {
    for (uint32_t t : f.types) {
      if (t == type) return f.name;
    }
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  int written = 0;
  for (const Seed& seed : MadeSeeds()) {
    const std::string name = SafeName(seed.name);
    Write(root / "decode_message" / name, seed.frame);
    if (!WriteFamilySeeds(root, seed.family, name, seed.frame)) {
      std::fprintf(stderr, "%s: not a frame of family %s\n", name.c_str(), seed.family.c_str());
      return 1;
    }
    ++written;
  }
  for (const auto& entry : fs::directory_iterator(root / "decode_message")) {
    std::ifstream in(entry.path(), std::ios::binary);
    const Bytes frame((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint32_t type = 0;
    Bytes body;
    if (!ParseFrame(frame, type, body)) continue;
    const std::string family = FamilyOf(entry.path().filename().string(), type);
    if (!family.empty() && WriteFamilySeeds(root, family, entry.path().filename().string(), frame)) ++written;
  }
  std::printf("%d seeds written under %s\n", written, root.c_str());
  return 0;
}
