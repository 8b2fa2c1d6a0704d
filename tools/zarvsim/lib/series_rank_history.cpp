// Server-side encoders of rankings, sector data, history, QE data, holo levels
// and playback; the layouts are those the client's decoders read.
#include "lib/series_rank_history.h"

#include <algorithm>

#include "codec/stopbit.h"
#include "lib/series_trend_kline.h"

namespace zarvsim {
namespace {

// A 722-point run: each point as a delta to the previous one (missing points are 0).
void PutPointRun(Bytes& out, const std::vector<int64_t>& points) {
  // Padding and cutting give exactly 722 points whatever the caller holds, since no count is
  // written here: {5, 7} goes out as 5, 7 and 720 zeros.
  std::vector<int64_t> full(722, 0);
  std::copy_n(points.begin(), std::min<size_t>(points.size(), full.size()), full.begin());
  PutIntArray_Int64_Diff_Int64(out, full);
}

void PutHoloBody(Bytes& out, const HoloLevel& level) {
  PutInt(out, level.price);
  // A zero price ends the body at once: value2, value3 and the volumes are left out even when the
  // level holds some.
  if (level.price == 0) return;
  PutInt(out, level.value2);
  PutInt(out, level.value3);
  PutInt(out, static_cast<int64_t>(level.volumes.size()));
  PutIntArray_Int64_Diff_Int64(out, level.volumes);
}

}  // namespace

// --- Rankings and sector lists -----------------------------------------------------

Bytes EncodeRangedRankingList(uint32_t msgType, const RankedListMessage& list,
                              std::optional<uint32_t> packetID) {
  Bytes b;
  PutUInt(b, list.reqType);
  PutString(b, list.sectorName);
  PutInt(b, list.value1);
  PutUInt(b, list.value2);
  PutUInt(b, list.value3);
  // The text is present only for these reqTypes, the same range that ReadFields in requests.cpp
  // tests when it reads a type 51 request.
  if (list.reqType >= 64 && list.reqType <= 80) PutString(b, list.text);
  PutUInt(b, 0);
  PutUInt(b, static_cast<uint32_t>(list.ids.size()));
  for (uint32_t id : list.ids) PutUInt(b, id);
  PutUInt(b, static_cast<uint32_t>(list.entries.size()));
  for (const RankedEntry& e : list.entries) {
    PutString(b, e.code);
    // Entries carry no value count, so each must supply one number per id or the fields after it
    // would shift. With three ids, values {7} go out as 7, 0, 0, and values beyond the ids are
    // dropped.
    for (size_t j = 0; j < list.ids.size(); ++j) PutInt(b, j < e.values.size() ? e.values[j] : 0);
  }
  // These two reqTypes end with five more numbers, of which only the third and the fifth carry
  // data.
  if (list.reqType == 90 || list.reqType == 91) {
    PutInt(b, 0);
    PutInt(b, 0);
    PutInt(b, list.extra1);
    PutInt(b, 0);
    PutInt(b, list.extra2);
  }
  return EncodeFrame(msgType, b, packetID);
}

Bytes EncodePagedRankingList40(uint32_t listType, uint32_t total, uint32_t value1, uint32_t value2,
                               uint32_t from, uint32_t to, const std::vector<PagedEntry>& entries,
                               std::optional<uint32_t> packetID) {
  Bytes b;
  PutUInt(b, listType);
  PutUInt(b, total);
  // A total of 0 ends the body here and entries is ignored. Otherwise the body holds no entry
  // count of its own, only total, from and to, so the caller must pass entries that agree with
  // them.
  if (total >= 1) {
    PutUInt(b, value1);
    PutUInt(b, value2);
    PutUInt(b, from);
    PutUInt(b, to);
    for (const PagedEntry& e : entries) {
      PutCode(b, e.code);
      PutString(b, e.name);
    }
  }
  return EncodeFrame(40, b, packetID);
}

Bytes EncodeSectorQuotesOrder34(uint32_t listType, const std::vector<std::string>& codes,
                                std::optional<uint32_t> packetID) {
  Bytes b;
  PutUInt(b, listType);
  PutUInt(b, static_cast<uint32_t>(codes.size()));
  for (const std::string& code : codes) PutCode(b, code);
  return EncodeFrame(34, b, packetID);
}

Bytes EncodeConditionSectorMember43(uint32_t listType, const std::vector<std::string>& members,
                                    std::optional<uint32_t> packetID) {
  Bytes b;
  PutUInt(b, listType);
  // The header fields the client skips: U, T, five S, T, T.
  PutUInt(b, 0);
  // Together with the number before it, this run has the shape of the fields ReadFields reads from
  // a type 43 request after its packet ID.
  PutString(b, "");
  for (int i = 0; i < 5; ++i) PutInt(b, 0);
  PutString(b, "");
  PutString(b, "");
  PutInt(b, static_cast<int64_t>(members.size()));
  for (const std::string& m : members) PutString(b, m);
  return EncodeFrame(43, b, packetID);
}

Bytes EncodeSectorCharts(uint32_t msgType, uint32_t listType, const std::string& name,
                         const std::vector<SimSectorChart>& charts, std::optional<uint32_t> packetID) {
  Bytes b;
  PutUInt(b, listType);
  // The length counts bytes, not characters, which matters for names in a multi-byte encoding.
  PutUInt(b, static_cast<uint32_t>(name.size()));
  b.insert(b.end(), name.begin(), name.end());
  // The first chart sets the entry count for all of them. If the first has 3 entries and the
  // second 1, the second is filled up with two default entries; longer ones are cut. If the first
  // is empty, the message ends after this count and the other charts are not sent.
  const size_t m = charts.empty() ? 0 : charts.front().entries.size();
  PutUInt(b, static_cast<uint32_t>(m));
  if (m == 0) return EncodeFrame(msgType, b, packetID);
  // Type 9 has no chart count, so its charts follow the entry count directly.
  if (msgType != 9) PutUInt(b, static_cast<uint32_t>(charts.size()));
  for (const SimSectorChart& chart : charts) {
    PutUInt(b, chart.indicatorId);
    for (size_t i = 0; i < m; ++i) {
      const SimChartEntry e = i < chart.entries.size() ? chart.entries[i] : SimChartEntry{};
      PutCode(b, e.code);
      PutInt(b, e.decimals);
      PutInt(b, e.a);
      PutInt(b, e.b);
      PutInt(b, e.v);
    }
  }
  return EncodeFrame(msgType, b, packetID);
}

// --- History trend and QE data ------------------------------------------------------

Bytes EncodeHisTrendData6(const std::string& code, uint32_t date, uint32_t symbolsNumber,
                          const Bytes& trendBody, std::optional<uint32_t> packetID) {
  Bytes b;
  PutUInt(b, 1);
  PutCode(b, code);
  PutUInt(b, date);
  PutUInt(b, 1);  // marker
  PutUInt(b, 6);  // kind
  PutUInt(b, 0);  // symbols section: no securities, then the number
  PutUInt(b, symbolsNumber);
  PutUInt(b, 0);
  PutUInt(b, 0);
  // trendBody must already be in wire form: its bytes are appended unchanged, with no length
  // before them.
  b.insert(b.end(), trendBody.begin(), trendBody.end());
  // A missing packet ID is passed on as 0 here, while the ranking encoders above hand the optional
  // over as it is.
  return EncodeFrame(6, b, packetID.value_or(0));
}

void PutSymbolsData(Bytes& out, const std::vector<SimSecurity>& symbols) {
  PutUInt(out, static_cast<uint32_t>(symbols.size()));
  for (const SimSecurity& s : symbols) {
    PutCode(out, s.code);
    PutUInt(out, static_cast<uint32_t>(s.entries.size()));
    for (const SimEntry& e : s.entries) {
      PutUInt(out, e.indicator);
      // The form itself is not written, so a reader has only the indicator number to tell what
      // follows. The caller must pick the form that belongs to the indicator, and a Body must
      // already be encoded.
      switch (e.form) {
        case SimEntry::Form::Text:
          PutString(out, e.text);
          break;
        case SimEntry::Form::Body:
          out.insert(out.end(), e.body.begin(), e.body.end());
          break;
        default:
          PutInt(out, e.number);
          break;
      }
    }
  }
}

Bytes EncodeHisTrendData6(const std::string& code, uint32_t date, const std::vector<SimSecurity>& symbols,
                          const Bytes& trendBody, std::optional<uint32_t> packetID) {
  Bytes b;
  PutUInt(b, 1);
  PutCode(b, code);
  PutUInt(b, date);
  PutUInt(b, 1);  // marker
  PutUInt(b, 6);  // kind
  PutSymbolsData(b, symbols);
  PutUInt(b, 0);
  PutUInt(b, 0);
  b.insert(b.end(), trendBody.begin(), trendBody.end());
  return EncodeFrame(6, b, packetID.value_or(0));
}

// The body opens with the fields of the type 21 request as ReadFields reads them: form, code,
// three numbers, and two more for form 2. The rows, the series and the parameters follow.
Bytes EncodeQEDataPlus21(const QEData& data, std::optional<uint32_t> packetID) {
  Bytes b;
  PutUInt(b, data.form);
  PutCode(b, data.code);
  PutUInt(b, data.hisType);
  PutUInt(b, data.p1);
  PutUInt(b, data.p2);
  if (data.form == 2) {
    PutUInt(b, data.x1);
    PutUInt(b, data.x2);
  }
  PutUInt(b, data.rows);
  PutUInt(b, data.periodType);
  PutUInt(b, static_cast<uint32_t>(data.series.size()));
  // With no rows the series are left out altogether, although their count has been written; the
  // parameter block follows directly.
  if (data.rows >= 1) {
    for (const QESeries& s : data.series) {
      PutUInt(b, s.id);
      PutUInt(b, s.dataType);
      PutUInt(b, s.factor);
      std::vector<int64_t> values = s.values;
      // Every series must give exactly data.rows values, because no count of its own is sent.
      // Short ones repeat their last value, so with 4 rows {10, 12} becomes 10, 12, 12, 12;
      // missing texts become empty strings.
      values.resize(data.rows, values.empty() ? 0 : values.back());
      std::vector<std::string> texts = s.texts;
      texts.resize(data.rows);
      switch (s.dataType) {
        case 0:
        case 3:
          PutIntArray_Int64_Diff_Int64(b, values);
          break;
        case 2:
          PutDateArray_UInt32_Diff_UInt32(b, values);
          break;
        case 4:
        case 7:
          for (const std::string& t : texts) PutString(b, t);
          break;
        default:
          break;  // the client reads nothing for other data types
      }
    }
  }
  // Written even when there are no parameters, as a count of 0.
  PutUInt(b, static_cast<uint32_t>(data.parameters.size()));
  for (const QEParameter& p : data.parameters) {
    PutUInt(b, p.id);
    PutUInt(b, p.factor);
    PutInt(b, p.value);
  }
  return EncodeFrame(21, b, packetID);
}

// Shares the opening fields with EncodeQEDataPlus21 but takes only those from data: hisType is
// replaced by the fixed 11, and the series and parameters of data are not sent.
Bytes EncodeQEDataQueues21(const QEData& data, const QEQueue& first, const QEQueue& second,
                           std::optional<uint32_t> packetID) {
  Bytes b;
  PutUInt(b, data.form);
  PutCode(b, data.code);
  PutUInt(b, 11);
  PutUInt(b, data.p1);
  PutUInt(b, data.p2);
  if (data.form == 2) {
    PutUInt(b, data.x1);
    PutUInt(b, data.x2);
  }
  PutUInt(b, data.rows);
  PutUInt(b, data.periodType);
  PutUInt(b, 2);  // series count: the two queues
  for (const QEQueue* q : {&first, &second}) {
    PutInt(b, q->value1);
    PutInt(b, q->value2);
    PutInt(b, q->imageStatus);
    for (int k = 0; k < 3; ++k) PutUInt(b, 0);
    // The level count is written whatever the image status, so a queue without a full image can
    // announce levels that do not follow.
    PutInt(b, static_cast<int64_t>(q->levels.size()));
    if (q->imageStatus != 1) continue;  // only a full image carries its levels
    for (const QEQueueLevel& level : q->levels) {
      PutInt(b, level.price);
      PutInt(b, level.levelValue);
      PutUInt(b, static_cast<uint32_t>(level.volumes.size()));
      for (int k = 0; k < 3; ++k) PutUInt(b, 0);
      // The first volume goes out as it is and the later ones in hundreds, rounded toward zero:
      // {3, 1500, 250} is sent as 3, 15, 2. The count written above includes the first.
      for (size_t k = 0; k < level.volumes.size(); ++k)
        PutInt(b, k == 0 ? level.volumes[k] : level.volumes[k] / 100);
    }
  }
  PutUInt(b, 0);  // parameter block: no parameters
  return EncodeFrame(21, b, packetID);
}

// --- Holo levels ------------------------------------------------------------------------

Bytes EncodeHoloLevel23(const HoloLevel& level, std::optional<uint32_t> packetID) {
  Bytes b;
  // The header has the shape of the type 23 request in ReadFields: a number, 1, the code and five
  // integers, with value1 standing where the request has its packet ID.
  PutInt(b, level.value1);
  PutInt(b, 1);
  PutCode(b, level.code);
  PutInt(b, 0);
  PutInt(b, 0);
  PutInt(b, level.price);  // the request's price; the body repeats the level's
  PutInt(b, 0);
  PutInt(b, 0);
  PutHoloBody(b, level);
  return EncodeFrame(23, b, packetID);
}

// Carries the same level body as EncodeHoloLevel23, but value1 comes after the code and the price
// appears only in the body.
Bytes EncodeUpdateHoloLevelItem73(const HoloLevel& level, std::optional<uint32_t> packetID) {
  Bytes b;
  PutInt(b, 1);
  PutCode(b, level.code);
  PutUInt(b, 0);
  PutUInt(b, 0);
  PutInt(b, level.value1);
  PutHoloBody(b, level);
  return EncodeFrame(73, b, packetID);
}

// --- History playback -----------------------------------------------------------------------

Bytes EncodeHisPlayData44(const HisPlayData& data) {
  // The header follows the type 44 request that ReadFields accepts, down to the two fixed texts,
  // with playType as the second of the four integers. The packet ID is its first field, which is
  // why EncodeFrame gets none at the end.
  Bytes b;
  PutUInt(b, data.packetID);
  PutUInt(b, 1);
  PutString(b, data.code);
  PutInt(b, 0);
  PutInt(b, data.playType);
  PutInt(b, 0);
  PutInt(b, 0);
  PutString(b, "PARAM_1");
  PutString(b, "PARAM_2");
  // playType decides which member of data is sent; the others are ignored, and an unlisted value
  // sends the header alone.
  switch (data.playType) {
    case 0:
      PutInt(b, static_cast<int64_t>(data.snapshots.size()));
      for (const auto& items : data.snapshots) {
        PutInt(b, static_cast<int64_t>(items.size()));
        for (const PlaySnapshotItem& item : items) {
          PutUInt(b, item.id);
          // Text indicators (kind 4) travel as length-prefixed texts.
          const bool text = zarv::IndicatorValueKind(item.id) == 4;
          if (text) {
            PutString(b, item.text);
          } else {
            PutInt(b, item.raw);
          }
        }
      }
      break;
    case 1:
    case 4:
      PutInt(b, static_cast<int64_t>(data.columns.size()));
      PutInt(b, data.rows);
      for (const PlaySeriesColumn& col : data.columns) {
        PutInt(b, col.id);
        // Column 130 holds texts only in play type 4; in type 1 the same id is sent as numbers.
        // With no rows, either kind sends just its id.
        if (data.playType == 4 && col.id == 130) {
          std::vector<std::string> texts = col.texts;
          texts.resize(data.rows);
          for (const std::string& t : texts) PutString(b, t);
        } else if (data.rows >= 1) {
          std::vector<int64_t> values = col.values;
          // Fills up with the last value as EncodeQEDataPlus21 does, since the row count is
          // written once for all columns.
          values.resize(data.rows, values.empty() ? 0 : values.back());
          PutIntArray_Int64_Diff_Int64(b, values);
        }
      }
      break;
    case 2:
      PutInt(b, static_cast<int64_t>(data.queues.size()));
      for (const PlayQueue& q : data.queues) {
        PutInt(b, q.value1);
        PutInt(b, q.value2);
        PutInt(b, static_cast<int64_t>(q.levels.size()));
        for (const PlayQueueLevel& level : q.levels) {
          PutInt(b, level.price);
          PutInt(b, static_cast<int64_t>(level.volumes.size()));
          // Unlike the queues of EncodeQEDataQueues21, these volumes go out as one delta run and
          // are not divided by 100.
          PutIntArray_Int64_Diff_Int64(b, level.volumes);
        }
      }
      break;
    case 3:
      PutInt(b, static_cast<int64_t>(data.records.size()));
      for (const PlayRecord& r : data.records) {
        PutString(b, r.text1);
        PutString(b, r.text2);
        for (int64_t v : r.values) PutInt(b, v);
        PutInt(b, r.value0);
        // Each record has four runs of 722 points, 2888 in all, however few points it holds.
        PutPointRun(b, r.a);
        PutPointRun(b, r.b);
        PutPointRun(b, r.c);
        PutPointRun(b, r.d);
      }
      break;
    default:
      break;
  }
  return EncodeFrame(44, b, std::nullopt);
}

}  // namespace zarvsim
