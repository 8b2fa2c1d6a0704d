// Status queries of Zarvup_GetZarvStatus. They take no lock: a query may see a
// connection while it is being made or torn down.
#include <cstdint>

#include "api/zarv_comm.h"
#include "log/log.h"
#include "messages/record.h"
#include "platform/clock.h"
#include "transport/options_record.h"
#include "transport/stats/stats.h"

namespace zarv {

namespace {

// The codes that read or write the host's cell; the others ignore it.
bool NeedsCell(int status) {
  switch (status) {
    case ZARV_STATUS_DECODE:
    case ZARV_STATUS_VERSION:
    case ZARV_STATUS_SERVER_NAME:
    case ZARV_STATUS_BYTES_SENT:
    case ZARV_STATUS_BYTES_RECV:
    case ZARV_STATUS_CONNECT_INFO:
    case ZARV_STATUS_SET_OPTIONS:
    case ZARV_STATUS_GET_OPTIONS:
    case ZARV_STATUS_STATISTICS:
      return true;
    default:
      return false;
  }
}

// Decodes one host-supplied frame on the caller's thread and delivers it.
int DecodeAndDeliver(ZarvComm& comm, const intptr_t* cell) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(*cell);
  // The frame's own length prefix bounds the read.
  DecodedRecord record = DecodeMessage(bytes, UINT64_MAX);
  LoadRuleStream(record);
  if (record.record == nullptr) return 0;
  comm.DeliverRecord(record);
  return 0;
}

// The codes whose cell holds a pointer to a host record.
bool NeedsRecord(int status) {
  return status == ZARV_STATUS_SET_OPTIONS || status == ZARV_STATUS_GET_OPTIONS ||
         status == ZARV_STATUS_STATISTICS;
}

void Put(intptr_t* cell, intptr_t value) {
  if (cell != nullptr) *cell = value;
}

}  // namespace

int ZarvComm::GetZarvStatus(int status, intptr_t* cell) {
  // A query that has nowhere to put its answer, or a decode without a frame,
  // is the host's mistake: say so instead of answering as if it had worked.
  if (NeedsCell(status) && (cell == nullptr || (status == ZARV_STATUS_DECODE && *cell == 0))) {
    ZLOG_ERROR("GetZarvStatus: status %d without %s", status, cell == nullptr ? "a cell" : "a frame");
    return ZARV_E_NO_OBJECT;
  }
  if (NeedsRecord(status) && *cell == 0) {
    ZLOG_ERROR("GetZarvStatus: status %d without a record", status);
    return ZARV_E_NO_OBJECT;
  }
  const bool connected = m_bConnected.load();
  switch (status) {
    case ZARV_STATUS_DECODE:
      return DecodeAndDeliver(*this, cell);
    case ZARV_STATUS_VERSION:
      Put(cell, reinterpret_cast<intptr_t>(m_szVersion));
      return 0;
    case ZARV_STATUS_CONNECTED:
      return connected ? 1 : 0;
    case ZARV_STATUS_SERVER_NAME: {
      const Published* published = m_pPublished.load();
      const char* text = connected && published != nullptr ? published->serverName.c_str() : m_pszStatus;
      Put(cell, reinterpret_cast<intptr_t>(text));
      return 0;
    }
    case ZARV_STATUS_CONNECT_SECONDS: {
      const int64_t since = m_tConnectTime.load();
      if (!connected || since == 0) return 0;
      const auto seconds = static_cast<uint32_t>(static_cast<uint64_t>(m_env->NowEpochSeconds()) -
                                                 static_cast<uint64_t>(since));
      return static_cast<int>(seconds);
    }
    case ZARV_STATUS_BYTES_SENT:
      if (!connected) return 0;
      Put(cell, static_cast<intptr_t>(m_link.BytesSent()));
      return 1;
    case ZARV_STATUS_BYTES_RECV:
      if (!connected) return 0;
      Put(cell, static_cast<intptr_t>(m_link.BytesReceived()));
      return 1;
    case ZARV_STATUS_CONNECT_INFO: {
      const Published* published = m_pPublished.load();
      if (connected && published != nullptr) Put(cell, reinterpret_cast<intptr_t>(&published->info));
      return 0;
    }
    case ZARV_STATUS_SET_OPTIONS: {
      LibraryOptions options;
      const Result r = OptionsFromRecord(reinterpret_cast<const void*>(*cell), options);
      if (Ok(r)) SetOptions(options);
      return ToPublicCode(r);
    }
    case ZARV_STATUS_GET_OPTIONS:
      return ToPublicCode(OptionsToRecord(Options(), reinterpret_cast<void*>(*cell)));
    case ZARV_STATUS_STATISTICS: {
      ZarvStatistics ours{};
      ours.size = sizeof(ours);
      Stats().Snapshot(ours, m_env->Tick32());
      return ToPublicCode(
          FillHostRecord(&ours, sizeof(ours), reinterpret_cast<void*>(*cell), "GetZarvStatus 960"));
    }
    default:
      return 0;
  }
}

}  // namespace zarv
