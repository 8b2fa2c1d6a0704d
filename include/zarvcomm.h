/*
 * zarvcomm.h - the public interface of the ZarvComm market-data client library.
 *
 * A host loads the shared library, calls Zarvup_Initialize once with its
 * DataCallback (and usually a ConnectInfo), then Zarvup_Connect, waits for
 * the login answer (msgType 80), then subscribes, sends requests and queries
 * status, and calls Zarvup_DisConnect when done. docs/host-guide.md is the
 * guide: which record arrives with which msgType, a recipe per request type,
 * the indicator numbers.
 *
 * Threads and ownership
 *  - Exports may be called from any thread, also concurrently. Connect and
 *    disconnect are serialised: a Zarvup_Connect while another connect or
 *    disconnect is in progress returns -2.
 *  - The DataCallback is entered from the library's receive thread (every
 *    received message; 505 when the server closes the link), from its timer
 *    thread (505 after 30 s without data) and from the host's own thread
 *    (status 710), possibly at the same time: it must be safe for concurrent
 *    calls. While the receive thread is in the callback no further message is
 *    decoded, so return quickly.
 *  - Unloading the library waits, without a time limit, until every library
 *    thread has left library code, including a callback that was still
 *    running when Zarvup_DisConnect gave up waiting for its thread.
 *  - The profile and packet handed to the callback belong to the library and
 *    are freed, with everything they point to, as soon as the callback
 *    returns. Copy what you keep; never free them.
 *  - The callback's return value is ignored.
 *  - The callback may call any export, including Zarvup_DisConnect and
 *    Zarvup_Initialize(NULL, NULL); the library never waits for the calling
 *    thread itself.
 *  - Requests copy what they send before they return, except that the
 *    indicatorIds arrays of the WatchItems given to Zarvup_SetWatchList and to
 *    request type 25 are sorted in place (see WatchItem).
 *
 * Every record below has a fixed layout (x86-64, natural alignment); the
 * layouts are checked at compile time at the end of this file.
 */
#ifndef ZARVCOMM_H
#define ZARVCOMM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define ZARV_CALL __cdecl
/* ZARV_STATIC: the program links the static library itself (our own tests). */
#if defined(ZARV_BUILDING_LIBRARY)
#define ZARV_API __declspec(dllexport)
#elif defined(ZARV_STATIC)
#define ZARV_API
#else
#define ZARV_API __declspec(dllimport)
#endif
#else
#define ZARV_CALL
#define ZARV_API __attribute__((visibility("default")))
#endif

/* ---- Result codes ------------------------------------------------------ *
 * -2: a connect or disconnect is already in progress (Zarvup_Connect).
 * Zarvup_Connect and Zarvup_Initialize may also return a positive system
 * error code (a thread or the timer queue could not be made). */
enum ZarvResult {
  ZARV_OK = 0,
  ZARV_E_ALREADY_INITIALIZED = -1, /* also: raw data wrapping produced nothing */
  ZARV_E_BUSY = -2,                /* a connect or disconnect is in progress; try again later */
  ZARV_E_QUEUE_MEMORY = -3,        /* out of memory while queuing */
  ZARV_E_NOT_READY = -4,           /* not initialized, not connected, or no request record where
                                      the request type needs one */
  ZARV_E_NO_OBJECT = -5,           /* probe (720) while not connected; a status query without its cell */
  ZARV_E_SOCKET = -10,             /* socket or send-thread failure */
  ZARV_E_RECV_THREAD = -11,        /* receive thread ended by a network error */
  ZARV_E_UNRESOLVABLE = -12,       /* server name does not resolve */
  ZARV_E_NO_CONNECTION = -20,      /* no server could be reached, the server list is empty, or a
                                      disconnect cancelled the connect */
  ZARV_E_PROXY_401 = -21,          /* proxy answered 401 */
  ZARV_E_PROXY = -30,              /* proxy failure */
  ZARV_E_PROXY_AUTH = -31,         /* proxy request or authentication step failed */
  ZARV_E_BAD_OPTIONS = -40         /* an options or statistics record refused: size, unknown
                                      field set, or a value out of range (a log line names it) */
};

/* A short English text for a result of the exports: every ZarvResult, the 0
 * and 1 of the status queries, and any code above 1 as the system error code
 * Zarvup_Connect or Zarvup_Initialize may return (a 1 from those two is such a
 * code as well). Never null: other codes give "unknown result code". The texts
 * are static; this is no export, so any library version serves it. */
static inline const char* ZarvErrorText(int code) {
  switch (code) {
    case ZARV_OK:
      return "success";
    case 1:
      return "status: yes (connected, or the value was written)";
    case ZARV_E_ALREADY_INITIALIZED:
      return "already initialized, or raw data wrapping produced nothing";
    case ZARV_E_BUSY:
      return "a connect or disconnect is in progress";
    case ZARV_E_QUEUE_MEMORY:
      return "out of memory while queuing";
    case ZARV_E_NOT_READY:
      return "not initialized, not connected, no server list, or no request record";
    case ZARV_E_NO_OBJECT:
      return "not connected (probe), or no status cell given";
    case ZARV_E_SOCKET:
      return "socket or send-thread failure";
    case ZARV_E_RECV_THREAD:
      return "receive thread ended by a network error";
    case ZARV_E_UNRESOLVABLE:
      return "server name does not resolve";
    case ZARV_E_NO_CONNECTION:
      return "no server could be reached";
    case ZARV_E_PROXY_401:
      return "proxy answered 401 (authentication required)";
    case ZARV_E_PROXY:
      return "proxy failure";
    case ZARV_E_PROXY_AUTH:
      return "proxy request or authentication step failed";
    case ZARV_E_BAD_OPTIONS:
      return "options or statistics record refused";
    default:
      break;
  }
  return code > 1 ? "system error: a thread or the timer queue could not be made" : "unknown result code";
}

/* ---- Status codes of Zarvup_GetZarvStatus ------------------------------ *
 * Pointers written by 801, 901 and 912 stay valid until the library is
 * unloaded: each connect publishes a new copy and old copies are kept.
 * The codes that use the cell (710, 801, 901, 910, 911, 912) return -5 and log
 * a line when the cell is null (710 also when *cell is null). Any code not
 * listed returns 0 and leaves the cell alone. */
enum ZarvStatusCode {
  ZARV_STATUS_DECODE = 710,    /* *cell: pointer to one whole frame; decoded and delivered to the
                                  callback on this thread before the call returns; 0 */
  ZARV_STATUS_VERSION = 801,   /* writes a pointer to the version text; 0 */
  ZARV_STATUS_CONNECTED = 900, /* returns 1 when connected (0 once the server closed the link); cell unused */
  ZARV_STATUS_SERVER_NAME = 901,     /* writes a pointer to "host:port" or "Not Connected"; 0 */
  ZARV_STATUS_CONNECT_SECONDS = 902, /* returns seconds since the connection was made, 0 when not connected */
  ZARV_STATUS_BYTES_SENT = 910,      /* connected: writes the 64-bit count into the cell, returns 1; else 0 */
  ZARV_STATUS_BYTES_RECV = 911,      /* connected: writes the 64-bit count into the cell, returns 1; else 0 */
  ZARV_STATUS_CONNECT_INFO = 912,    /* connected: writes a pointer to the applied ConnectInfo copy; 0 either
                                        way, so preset the cell to 0 to tell the cases apart */
  /* Beyond the classic set; an older library answers these with 0 and writes nothing. */
  ZARV_STATUS_SET_OPTIONS = 950, /* *cell: pointer to a ZarvOptions; copied and applied from the next
                                    connect on; 0, or -40 refused (nothing applied), -5 null */
  ZARV_STATUS_GET_OPTIONS = 951, /* *cell: pointer to a ZarvOptions whose size field is set; filled
                                    with the options in force up to that size; 0, -40, -5 */
  ZARV_STATUS_STATISTICS = 960   /* *cell: pointer to a ZarvStatistics whose size field is set;
                                    filled up to that size; 0, -40, -5 */
};

/* ---- Options (status 950/951, or section [Options] of Zarv.ini) ------------ *
 * Every option is off by default: with none set the library behaves as the
 * classic set above describes. size comes first so that the record can grow:
 * set it to sizeof(ZarvOptions) as compiled. A larger size is accepted when the
 * bytes past the known fields are zero; a smaller one must cover size and
 * flags. A 0 in a numeric field means its default. Section [Options] of
 * Zarv.ini sets the same, its keys named as the fields with a capital first
 * letter (Reconnect=1 and DeliveryQueue=1 for the flags), over the record's. */
#define ZARV_OPT_RECONNECT 0x1u /* reconnect by itself after a lost link, replay the watch list */
#define ZARV_OPT_DELIVERY_QUEUE                                     \
  0x2u /* run the callback on a dispatcher thread behind a bounded, \
          conflating queue */
typedef struct ZarvOptions {
  uint32_t size;                   /* sizeof(ZarvOptions) */
  uint32_t flags;                  /* ZARV_OPT_* */
  uint32_t reconnectFirstDelayMs;  /* first backoff; default 500, 1..600000 */
  uint32_t reconnectMaxDelayMs;    /* backoff cap; default 30000, >= first, <= 3600000 */
  uint32_t reconnectMaxAttempts;   /* attempts before giving up; default 0 = never give up */
  uint32_t reconnectJitterPercent; /* +- jitter on each delay; default 20, 1..100 (0 = default) */
  uint64_t queueMaxBytes;          /* delivery queue bound; default 67108864, 65536..4294967296 */
  uint32_t queueHighPercent;       /* high watermark event; default 80, 1..100 */
  uint32_t queueLowPercent;        /* low watermark event; default 50, 1..99, below high */
  uint32_t connectTimeoutMs;       /* bound of each TCP connect, to the server or the proxy;
                                      default 0 = the system's own, up to 3600000 */
  uint32_t reserved;               /* 0 */
} ZarvOptions;

/* ---- Statistics (status 960) ------------------------------------------------ *
 * Counters since the library was loaded (the link counters of 910/911 reset per
 * connection; these do not). */
#define ZARV_STATS_TYPES 128 /* framesByType covers received message types 0..127 */
typedef struct ZarvStatistics {
  uint32_t size; /* sizeof(ZarvStatistics) */
  uint32_t reserved;
  uint64_t bytesReceived;
  uint64_t framesReceived;                 /* frames cut, keep-alives included */
  uint64_t framesByType[ZARV_STATS_TYPES]; /* by received message type */
  uint64_t framesOtherType;                /* received types 128 and above */
  uint64_t decodeErrors;                   /* frames of a type that carries a record that gave none:
                                              an unknown type, a length refused, a decoder that
                                              gave up */
  uint64_t framesDropped;                  /* frames the library gave up (buffer-full rule, oversize) */
  uint64_t framesConflated;                /* quote updates replaced in the delivery queue */
  uint64_t queueHighWaterBytes;            /* most bytes the delivery queue held */
  uint64_t reconnects;                     /* links restored by the reconnect option */
  int64_t msSinceLastFrame;                /* -1 before the first frame */
  int64_t heartbeatRoundTripUs;            /* last timing probe (720) to the 59 carrying its packet
                                              ID, at the millisecond tick's resolution; -1 none */
} ZarvStatistics;

/* ---- Delivered message types (the msgType of the data callback) ---------- *
 * Each line: the number, and the record the callback's packet points to. */
#define ZARV_MSG_DAY_KLINE 3                /* ZarvPacket, series tables */
#define ZARV_MSG_MINUTE_KLINE 5             /* ZarvPacket, series tables */
#define ZARV_MSG_HIS_TREND 6                /* ZarvPacket, snapshot records and series tables */
#define ZARV_MSG_SECTOR_CHARTS 9            /* SectorCharts */
#define ZARV_MSG_FORMALIZED_TREND 17        /* ZarvPacket, trend and deals tables */
#define ZARV_MSG_LAST24_DEALS 18            /* ZarvPacket, series tables */
#define ZARV_MSG_QE_DATA 21                 /* ZarvPacket, series tables or level-2 queues */
#define ZARV_MSG_HOLO_LEVEL 23              /* HoloLevelItem (also the holo update) */
#define ZARV_MSG_MASKED_SUBSCRIBE 24        /* ZarvPacket, snapshot records */
#define ZARV_MSG_MASKED_VERIFY 25           /* ZarvPacket, snapshot records */
#define ZARV_MSG_SERVER_SUB_INFO 26         /* DataProfile of WatchItems */
#define ZARV_MSG_GROUPED_SYMBOLS 29         /* ZarvPacket, snapshot records */
#define ZARV_MSG_SIMPLE_INDICATORS 33       /* ZarvPacket, snapshot records */
#define ZARV_MSG_SECTOR_QUOTES_ORDER 34     /* CodeList */
#define ZARV_MSG_SECTOR_CHARTS_EXTENDED 39  /* SectorCharts */
#define ZARV_MSG_PAGED_RANKING_LIST 40      /* PagedRankingList */
#define ZARV_MSG_CONDITION_SECTOR_MEMBER 43 /* CodeList */
#define ZARV_MSG_HIS_PLAY 44                /* ZarvPacket, playback records and lists */
#define ZARV_MSG_RANGED_RANKING_LIST 46     /* RangedRankingList */
#define ZARV_MSG_TEXT 48                    /* zero-terminated text */
#define ZARV_MSG_CONFIG_FILE 57             /* ConfigFileRecord */
#define ZARV_MSG_HEARTBEAT 58               /* none */
#define ZARV_MSG_TYPE59 59                  /* ZarvType59Record */
#define ZARV_MSG_NO_RECORD 60               /* none */
#define ZARV_MSG_ERROR_MESSAGES 61          /* ErrorRecord */
#define ZARV_MSG_QUOTE_UPDATE 64            /* ZarvPacket, snapshot records */
#define ZARV_MSG_SERVER_INFO 80             /* ServerInfoRecord (the login answer) */
#define ZARV_MSG_CODE_RULE_STREAM 105       /* none: the library loads the rules itself */

/* Delivered with msgType 505: the connection is lost (profile and packet are null).
 * Without data it comes after 30 s and again every 30 s until data arrives or
 * Zarvup_DisConnect; after a connect that gave -20 it comes every 30 s until a
 * connect succeeds. The library does not reconnect; once the server has closed
 * the link status 900 answers 0. Reconnect with Zarvup_DisConnect and
 * Zarvup_Connect, best from a host thread. */
#define ZARV_MSG_CONNECTION_LOST 505

/* Delivered only with the options above (profile and packet null unless said). */
#define ZARV_MSG_LINK_LOST                                        \
  520 /* reconnect option: the link is lost, reconnecting follows \
         (instead of 505) */
#define ZARV_MSG_RECONNECTING                                                                      \
  521                                  /* reconnect option: attempt n starts; packet: pointer to a \
                                          uint32_t attempt number */
#define ZARV_MSG_LINK_RESTORED 522     /* reconnect option: logged in again, watch list replayed */
#define ZARV_MSG_RECONNECT_GAVE_UP 523 /* reconnect option: the attempts ran out; then 505 */
#define ZARV_MSG_QUEUE_HIGH 530        /* delivery queue: the high watermark was passed */
#define ZARV_MSG_QUEUE_LOW 531         /* delivery queue: back under the low watermark */

/* ---- Connection settings ------------------------------------------------ *
 * Copied by Zarvup_Initialize and Zarvup_Connect; the host may free its record
 * when the call returns. A non-empty "Address" in section [Connection] of
 * <root>/etc/zarv/Zarv.ini replaces AddressList whenever a record is applied,
 * and only then. Only lines that start with ';' are comments: a trailing
 * "; note" is part of the value. Ports are decimal digits only, 1..65535. */
typedef struct ConnectInfo {
  int32_t AddressCount;   /* logged only */
  char AddressList[1000]; /* "host[:port]" items; ',' within a group, ';' ends a group */
  uint32_t loginValue;
  int32_t loginIdCount; /* 0..80 */
  uint32_t loginIds[80];
  char userName[32];
  int32_t proxyType; /* 0 none, 1 HTTP CONNECT, 3/4 SOCKS4, 5 SOCKS5 */
  char proxyHost[40];
  char proxyPort[8];
  char proxyUser[32];
  char proxyPassword[32]; /* never logged */
  char proxyDomain[32];
  uint8_t proxyFlag;
  uint8_t reserved[15];
} ConnectInfo;

/* ---- Watch lists and profiles ------------------------------------------- */

/* One security with the indicator numbers wanted (requests) or carried (profiles).
 * Zarvup_SetWatchList (both lists) and request type 25 sort each item's
 * indicatorIds array in place, ascending, and read everything else: those
 * arrays must be writable and must not be read or passed by another thread
 * during the call. Request type 33 only reads them. In a profile the array
 * belongs to the library. */
typedef struct WatchItem {
  char code[32];
  uint16_t* indicatorIds;
  int32_t indicatorCount;
} WatchItem;

/* Profile item of a series delivery (types 3, 5, 6, 17, 18, 21). */
typedef struct SeriesProfileItem {
  char code[30];
  uint16_t dataKind;
  uint32_t period;
  uint32_t param1;
  uint32_t param2;
  uint32_t param4; /* note: param4 comes before param3 */
  uint32_t param3;
  uint8_t reserved[32];
  int32_t indicatorCount; /* at most 32 */
  uint16_t indicatorIds[32];
} SeriesProfileItem;

/* Index of a delivered record. items points at SeriesProfileItem elements for
 * msgTypes 3, 5, 6, 17, 18 and 21, at WatchItem elements for 24, 25, 29, 33 and
 * 64; other msgTypes get no profile (null). */
typedef struct DataProfile {
  int32_t itemCount;
  void* items;
  uint32_t packetID;
} DataProfile;

/* ---- Snapshot records ---------------------------------------------------- */

#define ZARV_KIND_INT32 1
#define ZARV_KIND_DOUBLE 2
#define ZARV_KIND_INT64 3
#define ZARV_KIND_TEXT 4
#define ZARV_KIND_EMPTY 0xFEFE

typedef union IndicatorValue {
  double d;    /* kind 2 */
  int64_t i64; /* kind 3 */
  int32_t i32; /* kind 1 */
  char* text;  /* kind 4: zero-terminated, owned by the item */
} IndicatorValue;

/* One indicator value of one security. */
typedef struct IndicatorItem {
  uint16_t id;   /* the indicator number */
  uint16_t kind; /* ZARV_KIND_*; ZARV_KIND_EMPTY while the item holds no value */
  IndicatorValue value;
  uint8_t keepsRaw; /* 1 when raw holds the unscaled wire integer (kind 2 prices) */
  int64_t raw;
} IndicatorItem;

/* The indicator values of one security, linked in a ZarvPacket's snapshot list. */
typedef struct SnapshotRecord {
  char code[30];       /* vornCode, zero-terminated */
  uint16_t groupIndex; /* the group that produced the record (560, 29's group); 0 for a quote update */
  int32_t itemCount;
  IndicatorItem* items; /* itemCount items, or null */
  struct SnapshotRecord* next;
} SnapshotRecord;

/* ---- Series tables ------------------------------------------------------- */

/* One 8-byte cell of a series column; the column's value kind says which member. */
typedef union SeriesCell {
  double d;
  int64_t i64;
  int32_t i32;
  char* text;
} SeriesCell;

/* One security's series as columns; a table without rows or columns has null arrays. */
typedef struct SeriesTable {
  char code[32];
  uint32_t dataKind;
  uint32_t period;
  uint32_t param1;
  uint32_t param2;
  uint32_t param3;
  uint32_t param4;
  int32_t columnCount;
  uint16_t* indicatorIds; /* columnCount entries */
  uint16_t* valueKinds;   /* columnCount entries */
  int32_t rowCount;
  SeriesCell** columns; /* columnCount arrays of rowCount cells; kind-4 cells own their texts */
  int32_t itemCount;
  IndicatorItem* items; /* single values that belong to the table, or null */
  struct SeriesTable* next;
} SeriesTable;

/* ---- Level-2 queues, market events, playback ----------------------------- */

/* One order of a level-2 queue; a decoder fills only the fields its form carries. */
typedef struct L2QueueOrder {
  uint32_t op;
  uint32_t position;
  uint32_t volume;
} L2QueueOrder;

/* One price level of a level-2 queue. */
typedef struct L2QueueLevel {
  uint32_t op; /* updates: 1 volumes, 2 one record per order, 3 positions; 0 in a full image */
  double price;
  uint32_t levelValue;
  int32_t orderCount;
  L2QueueOrder* orders; /* orderCount entries, owned by the level */
} L2QueueLevel;

/* The order queue of one security (indicator 91, or the QE series form). */
typedef struct L2OrderQueue {
  char code[32];
  uint32_t value1;
  uint32_t value2;
  uint32_t imageStatus; /* 1 full image, 2 update; other values carry no levels' data */
  int32_t levelCount;
  L2QueueLevel* levels; /* levelCount entries, owned by the queue */
  struct L2OrderQueue* next;
} L2OrderQueue;

typedef struct MarketEventField {
  uint32_t index;
  double value;
} MarketEventField;

/* One market event (indicators 155 and 885), an element of the packet's event
 * list. The record is 128 bytes, and hosts read `code` at 48, `comments` at 78
 * and `next` at 120; one message's budget of 104,857,600 bytes is exactly
 * 819,200 such records. That size comes only from holding the fields as three
 * pointers (first, one past the last, end of the storage), the form the holo
 * level item keeps its volumes in; a single pointer would give 112 bytes and
 * move everything after it. `fieldCount` stays beside them:
 * `fields[0..fieldCount)` and `[fields, fieldsEnd)` are the same fields. */
typedef struct CZarvMarketEventData {
  uint32_t eventType;
  uint32_t eventId;
  uint32_t eventData;
  uint32_t eventExtra;
  int32_t fieldCount;
  MarketEventField* fields;         /* first field, owned by the record; null when none */
  MarketEventField* fieldsEnd;      /* one past the last field */
  MarketEventField* fieldsCapacity; /* end of the allocated storage */
  char code[30];
  char comments[40];
  struct CZarvMarketEventData* next;
} CZarvMarketEventData;

/* One point of a playback day (type 44, playback type 3). */
typedef struct PlaybackPoint {
  int32_t a;
  int32_t b;
  int64_t c;
  int64_t d;
} PlaybackPoint;

#define ZARV_PLAYBACK_POINTS 722

/* One record of a history playback of type 3 (about 17 KB). */
typedef struct PlaybackRecord {
  int32_t value0;
  char text1[16];
  char text2[16];
  int64_t values[8];
  PlaybackPoint points[ZARV_PLAYBACK_POINTS];
  struct PlaybackRecord* next;
} PlaybackRecord;

/* ---- The decoded packet -------------------------------------------------- */
typedef struct ZarvPacket {
  uint32_t number;
  int32_t snapshotCount;
  SnapshotRecord* snapshotHead;
  SnapshotRecord* snapshotTail;
  int32_t seriesCount;
  SeriesTable* seriesHead;
  SeriesTable* seriesTail;
  int32_t queueCount;
  L2OrderQueue* queueHead;
  L2OrderQueue* queueTail;
  int32_t eventCount;
  CZarvMarketEventData* eventHead;
  CZarvMarketEventData* eventTail;
  uint32_t reserved;
  int32_t playType; /* -1 until set */
  int32_t playCount;
  PlaybackRecord* playHead;
  PlaybackRecord* playTail;
} ZarvPacket;

/* msgType 48 delivers a zero-terminated char*: every byte after the msgType to
 * the end of the frame, so it ends with the frame's checksum byte (bit 0x80
 * set), preceded by the 5 trailer bytes when the server sent a packet ID. */

/* The record of msgType 59. */
typedef struct ZarvType59Record {
  uint32_t reserved0;
  uint32_t field1;
  int64_t value1;
  int64_t value2;
  uint32_t dataLength;
  uint8_t reserved1[16];
  uint32_t field2;
} ZarvType59Record;

/* ---- Rankings, sectors and holo levels ------------------------------------ */

/* msgType 46 (also received as 51): a ranking between two ranks. */
typedef struct RangedRankingList {
  uint32_t reqType;
  char sectorName[32];
  int32_t value1;
  uint32_t value2;
  uint32_t value3;
  int32_t entryCount;
  char text[30];           /* only for reqType 64..80; empty otherwise */
  SnapshotRecord* entries; /* entryCount records linked by next, one item per column */
  uint32_t extra1;         /* only for reqType 90 and 91 */
  uint32_t extra2;
} RangedRankingList;

/* msgType 40: one page of a ranking. */
typedef struct PagedRankingList {
  uint32_t listType;
  int32_t count; /* entries held: to - from + 1 when complete */
  char** codes;  /* count 30-byte texts */
  int32_t total; /* entries of the whole ranking */
  uint32_t value1;
  uint32_t value2;
  int32_t from;
  int32_t to;
  char** names; /* count 30-byte texts */
} PagedRankingList;

/* msgTypes 34 (sector order) and 43 (condition sector members). */
typedef struct CodeList {
  uint32_t listType;
  int32_t count;
  char** codes; /* count 30-byte texts; null where not filled */
} CodeList;

typedef struct ChartEntry {
  char code[32];
  double value;
  double change;
  double indicatorValue;
} ChartEntry;

typedef struct SectorChart {
  uint32_t indicatorId;
  uint32_t entryCount;
  ChartEntry* entries;
} SectorChart;

/* msgTypes 9 and 39 (also received as 52): per-sector charts of member values. */
typedef struct SectorCharts {
  uint32_t listType;
  char* name;          /* zero-terminated; null when absent */
  uint32_t chartCount; /* 0 when 37 or more charts were announced */
  SectorChart* charts;
} SectorCharts;

/* msgType 23 (also received as 73): one price level with all its order volumes. */
typedef struct HoloLevelItem {
  char code[32]; /* empty when the message carried no code */
  uint32_t value1;
  double price;
  int32_t value2;
  int32_t value3;
  int32_t* volumes;         /* first volume */
  int32_t* volumesEnd;      /* one past the last volume */
  int32_t* volumesCapacity; /* end of the allocated storage */
} HoloLevelItem;

/* ---- Server control messages --------------------------------------------- */
#include <wchar.h>

/* msgType 80: the login answer. */
typedef struct ServerInfoRecord {
  int64_t value1;
  int64_t value2;
  char* text;       /* null when absent */
  char* serverIP;   /* null when absent */
  char* serverName; /* null when absent */
} ServerInfoRecord;

/* msgType 61: the server's error report about one request. */
typedef struct ErrorRecord {
  uint32_t requestID; /* the packet ID of the failed request */
  uint32_t errorCode;
  char code[32];
} ErrorRecord;

/* One entry of a configuration file message (msgType 57). Texts are wide
 * characters of the platform (wchar_t). */
typedef struct ConfigEntry {
  uint32_t fileID;
  uint32_t present;
  uint32_t value3;
  uint32_t value4;
  uint32_t value5;
  uint32_t contentLength;
  wchar_t name[512];
  wchar_t label[40];
  int64_t stamp;
} ConfigEntry;

/* msgType 57: flag 0 carries count entries; flag 1 one entry and its content. */
typedef struct ConfigFileRecord {
  int32_t flag;
  int32_t count;
  ConfigEntry* entries;
  ConfigEntry entry;
  char* content;
} ConfigFileRecord;

/* ---- Request records (Zarvup_SendDataRequest, Zarvup_SendDataRequestGroup) --
 * Text arrays are read up to their size; they need no terminator when full.
 * Pointed-to texts (codes lists, listText, HisPlayRequestRecord.code) must be
 * zero-terminated. The library copies what it sends before the call returns;
 * only the WatchItem indicator arrays of type 25 are written (sorted).
 * Each line: the record, and the msgType of the answer. */
enum ZarvRequestType {
  ZARV_REQ_TOP8 = 9,              /* SectorRequestRecord; answer 9 (SectorCharts) */
  ZARV_REQ_INIT = 21,             /* InitRequestRecord (also the group type); answer 3, 5, 17, 18 or 21 */
  ZARV_REQ_HOLO_LEVEL = 23,       /* HoloLevelRequestRecord; answer 23 (HoloLevelItem) */
  ZARV_REQ_MASKED_VERIFY = 25,    /* MaskedVerifyRequestRecord; answer 25; a null record sends nothing, 0 */
  ZARV_REQ_SERVER_SUB_INFO = 26,  /* no record; answer 26 (a DataProfile of WatchItems) */
  ZARV_REQ_PEEK = 33,             /* PeekRequestRecord; answer 33 */
  ZARV_REQ_RANK_LIST = 34,        /* RankRequestRecord; answer 34 (CodeList) or 40 (PagedRankingList) */
  ZARV_REQ_TOP8_EXTENDED = 39,    /* SectorRequestRecord; answer 39 (SectorCharts) */
  ZARV_REQ_CONDITION_SECTOR = 43, /* ConditionSectorRequestRecord; answer 43 (CodeList) */
  ZARV_REQ_HIS_PLAY = 44,         /* HisPlayRequestRecord; answer 44 */
  ZARV_REQ_RANGED_RANK_LIST = 46, /* RangedRankRequestRecord; answer 46 (RangedRankingList) */
  ZARV_REQ_PROBE = 720            /* no record; answer 59 (ZarvType59Record) */
};

/* Type 21: series history, trends, K-lines and deals of one security.
 *   day K-lines          dataType 2, mode 100, period 10   -> answer 3
 *   one-minute K-lines   dataType 2, mode 100, period 2..9 -> answer 5
 *   minute trend         dataType 1, mode 100              -> answer 17
 *   recent deals         dataType 3, 72 or 73, mode 100    -> answer 18
 *   history series       any other form                    -> answer 21
 * In the short trend and deals forms `from` is the day (YYYYMMDD), the only
 * date sent. */
typedef struct InitRequestRecord {
  char code[30];
  uint8_t dataType; /* 1..127; 0 and 128..255 are refused (nothing sent, result 0) */
  uint8_t mode;     /* 1, 2, 3, or 100 ('d') for the short forms */
  int32_t period;   /* K-line period code */
  uint8_t reserved0;
  uint8_t subParam;      /* bits 16..23 of the second parameter */
  uint8_t reserved1[70]; /* not read by this request */
  uint32_t from;
  uint32_t to;
  uint32_t extra1;
  uint32_t extra2;
  char packetIDText[12]; /* decimal packet ID, read by Zarvup_SendDataRequestGroup only */
} InitRequestRecord;

/* One node of the list given to Zarvup_SendDataRequestGroup; a null record is skipped. */
typedef struct InitRequestNode {
  InitRequestRecord* record;
  struct InitRequestNode* next;
} InitRequestNode;

/* Types 9 and 39: the leaders of a sector. */
typedef struct SectorRequestRecord {
  uint32_t reqType;
  char SectorName[32];
  char userID[32];
  int32_t kind;            /* 1 sector by name, 2 explicit code list, other: user sector */
  uint32_t codeCount;      /* kind 2 */
  char** codes;            /* kind 2: codeCount codes */
  uint16_t indicatorCount; /* type 39 only */
  uint16_t* indicatorIds;  /* type 39 only: indicatorCount numbers */
  uint8_t* indicatorModes; /* type 39 only: indicatorCount modes */
  uint16_t extraValue;     /* type 39 only */
} SectorRequestRecord;

/* Type 34: a sector's ranking by one indicator, whole (listKind 0) or one page (1). */
typedef struct RankRequestRecord {
  uint32_t reqType;
  char SectorName[32];
  int32_t SectorNameState; /* 1 sector by name, 2 explicit code list, other: user sector */
  char userID[32];
  int32_t listKind;
  uint32_t from;
  int32_t to;
  int32_t bondPriceType; /* 0..4; other values send no selection byte */
  uint32_t sortItemID;
  int32_t sortDirection; /* 0, 1 or 2; other values send no direction byte */
  uint32_t codeCount;
  char** codes;
} RankRequestRecord;

/* Type 46: a ranking between two ranks. */
typedef struct RangedRankRequestRecord {
  uint32_t reqType;
  char SectorName[32];
  int32_t sortItemID;
  uint32_t from;
  uint32_t to;
  const char* listText; /* sent only for reqType 64..80, then required */
} RangedRankRequestRecord;

/* Type 43: the members of a sector defined by a condition. */
typedef struct ConditionSectorRequestRecord {
  char code[32];
  int32_t ConditionType;
  int32_t ConditionID;
} ConditionSectorRequestRecord;

/* Type 23: the order book of one security around a price. */
typedef struct HoloLevelRequestRecord {
  char code[32];
  int32_t value1;
  uint32_t value2;
  double price; /* sent as price x 1000, truncated toward zero */
  int32_t value3;
  int32_t value4;
} HoloLevelRequestRecord;

/* Type 44: one security's trading day replayed. */
typedef struct HisPlayRequestRecord {
  const char* code;
  int32_t date;     /* YYYYMMDD */
  int32_t playType; /* 0 snapshots, 1 series, 2 order queues, 3 PlaybackRecords, 4 series */
} HisPlayRequestRecord;

/* Types 33 (peek) and 25 (masked verify): a list of watch items. */
typedef struct PeekRequestRecord {
  uint32_t count;
  WatchItem* items;
} PeekRequestRecord;
typedef PeekRequestRecord MaskedVerifyRequestRecord;

/* ---- Callback and exports ------------------------------------------------ */

/* The host's callback: one call per delivered message.
 *   msgType   the delivered type (50 arrives as 33, 51 as 46, 52 as 39, 72 as
 *             64, 73 as 23; a 54 envelope as the type inside it), or 505
 *   packetID  the ID in the message's trailer (for answers, the request's); 0 if none
 *   profile   DataProfile* or null; packet: the decoded record or null
 * Threads, lifetime and reentry: see the top of this file. The result is ignored. */
typedef int(ZARV_CALL* DataCallback)(int msgType, unsigned int packetID, void* profile, void* packet);

/* Stores the callback and, when info is given, applies the settings. Succeeds
 * once per process: 0; -1 when already initialized (the user name of info is
 * still taken); a positive system error code when the timer queue cannot be
 * made. (NULL, NULL) ends the session: disconnects and returns 0. */
ZARV_API int ZARV_CALL Zarvup_Initialize(DataCallback callback, ConnectInfo* info);

/* Connects on the calling thread, trying the server list; blocks until done.
 * With info, closes any connection and applies the new settings first.
 * 0 connected (or already connected and info null); -4 never initialized;
 * -2 a connect or disconnect is in progress; -12 unresolvable name; -20 no
 * server reached or an empty server list (505 follows 30 s later, then every
 * 30 s until a connect succeeds), or cancelled by Zarvup_DisConnect (nothing
 * follows); -21, -30, -31 proxy failures; -10 socket failure; positive: a
 * thread could not be started. */
ZARV_API int ZARV_CALL Zarvup_Connect(ConnectInfo* info);

/* Stops the timers and threads (at most 1 s each), drops queued requests,
 * closes the socket. Always 0. May be called from the callback. During a
 * connect on another thread it cancels that connect and returns once it has
 * returned: the TCP connect and every read of a proxy's answer wake on the
 * cancel, so only a name lookup in progress runs to its own end. Called from
 * the callback it never waits. */
ZARV_API int ZARV_CALL Zarvup_DisConnect(void);

/* Subscribes and unsubscribes in one request (either list may be null).
 * Always 0; nothing is sent while not connected or when both lists are null
 * (an error-log line says so). Sorts each item's indicatorIds in place. */
ZARV_API int ZARV_CALL Zarvup_SetWatchList(WatchItem* subscribeItems, uint32_t subscribeCount,
                                           WatchItem* unsubscribeItems, int32_t unsubscribeCount);

/* Status queries: see ZarvStatusCode. Takes no lock; never calls back except 710. */
ZARV_API int ZARV_CALL Zarvup_GetZarvStatus(int status, intptr_t* cell);

/* Encodes and queues one request (ZarvRequestType). packetID may be null; its
 * value is the ID to send (0: fresh). Types 9, 21, 25, 33, 34, 39, 46 write back
 * the ID the answer will carry, 26 writes 0, the others leave it.
 * 0 queued, or nothing to send: an unknown type, type 25 with a null record,
 * type 34 with listKind other than 0 or 1, or a record the encoder refuses
 * (an error-log line says why); -4 not connected or a null record where one is
 * needed; -5 type 720 while not connected; -3 or -10 when queuing fails. */
ZARV_API int ZARV_CALL Zarvup_SendDataRequest(uint32_t requestType, void* request, uint32_t* packetID);

/* Type 21 only: every node's record, each with the ID in its packetIDText, sent
 * in one write. 0 (other types: nothing sent); -4 not connected. */
ZARV_API int ZARV_CALL Zarvup_SendDataRequestGroup(int32_t requestType, void* firstNode);

/* flag 0: wraps the bytes in a msgType 48 frame; other: sends them unchanged
 * (whole frames). -4 not connected; -1 null bytes, over 100 MB, or length 0
 * with flag 0 (length 0 with another flag sends nothing and returns 0);
 * otherwise the queue's result (0, -3, -10). */
ZARV_API int ZARV_CALL Zarvup_SendRawData(const uint8_t* bytes, uint32_t length, uint8_t flag);

/* A fresh packet ID from the counter the requests draw from; never reused. */
ZARV_API uint32_t ZARV_CALL Zarvup_GetPackID(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- Layout checks -------------------------------------------------------- */
#if defined(__cplusplus)
#define ZARV_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define ZARV_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
ZARV_STATIC_ASSERT(sizeof(ConnectInfo) == 1528, "ConnectInfo size");
ZARV_STATIC_ASSERT(offsetof(ConnectInfo, AddressCount) == 0, "AddressCount");
ZARV_STATIC_ASSERT(offsetof(ConnectInfo, AddressList) == 4, "AddressList");
ZARV_STATIC_ASSERT(offsetof(ConnectInfo, loginValue) == 1004, "loginValue");
ZARV_STATIC_ASSERT(offsetof(ConnectInfo, loginIdCount) == 1008, "loginIdCount");
ZARV_STATIC_ASSERT(offsetof(ConnectInfo, loginIds) == 1012, "loginIds");
ZARV_STATIC_ASSERT(offsetof(ConnectInfo, userName) == 1332, "userName");
ZARV_STATIC_ASSERT(offsetof(ConnectInfo, proxyType) == 1364, "proxyType");
ZARV_STATIC_ASSERT(offsetof(ConnectInfo, proxyHost) == 1368, "proxyHost");
ZARV_STATIC_ASSERT(offsetof(ConnectInfo, proxyPort) == 1408, "proxyPort");
ZARV_STATIC_ASSERT(offsetof(ConnectInfo, proxyUser) == 1416, "proxyUser");
ZARV_STATIC_ASSERT(offsetof(ConnectInfo, proxyPassword) == 1448, "proxyPassword");
ZARV_STATIC_ASSERT(offsetof(ConnectInfo, proxyDomain) == 1480, "proxyDomain");
ZARV_STATIC_ASSERT(offsetof(ConnectInfo, proxyFlag) == 1512, "proxyFlag");
ZARV_STATIC_ASSERT(offsetof(ConnectInfo, reserved) == 1513, "reserved");

ZARV_STATIC_ASSERT(sizeof(ZarvOptions) == 48, "ZarvOptions size");
ZARV_STATIC_ASSERT(offsetof(ZarvOptions, queueMaxBytes) == 24, "ZarvOptions.queueMaxBytes");
ZARV_STATIC_ASSERT(offsetof(ZarvOptions, queueLowPercent) == 36, "ZarvOptions.queueLowPercent");
ZARV_STATIC_ASSERT(offsetof(ZarvOptions, connectTimeoutMs) == 40, "ZarvOptions.connectTimeoutMs");
ZARV_STATIC_ASSERT(offsetof(ZarvOptions, reserved) == 44, "ZarvOptions.reserved");
ZARV_STATIC_ASSERT(sizeof(ZarvStatistics) == 1112, "ZarvStatistics size");
ZARV_STATIC_ASSERT(offsetof(ZarvStatistics, framesByType) == 24, "ZarvStatistics.framesByType");
ZARV_STATIC_ASSERT(offsetof(ZarvStatistics, heartbeatRoundTripUs) == 1104,
                   "ZarvStatistics.heartbeatRoundTripUs");

ZARV_STATIC_ASSERT(sizeof(WatchItem) == 48, "WatchItem size");
ZARV_STATIC_ASSERT(offsetof(WatchItem, indicatorIds) == 32, "WatchItem.indicatorIds");
ZARV_STATIC_ASSERT(offsetof(WatchItem, indicatorCount) == 40, "WatchItem.indicatorCount");

ZARV_STATIC_ASSERT(sizeof(SeriesProfileItem) == 152, "SeriesProfileItem size");
ZARV_STATIC_ASSERT(offsetof(SeriesProfileItem, dataKind) == 30, "dataKind");
ZARV_STATIC_ASSERT(offsetof(SeriesProfileItem, period) == 32, "period");
ZARV_STATIC_ASSERT(offsetof(SeriesProfileItem, param4) == 44, "param4");
ZARV_STATIC_ASSERT(offsetof(SeriesProfileItem, param3) == 48, "param3");
ZARV_STATIC_ASSERT(offsetof(SeriesProfileItem, indicatorCount) == 84, "indicatorCount");
ZARV_STATIC_ASSERT(offsetof(SeriesProfileItem, indicatorIds) == 88, "indicatorIds");

ZARV_STATIC_ASSERT(sizeof(DataProfile) == 24, "DataProfile size");
ZARV_STATIC_ASSERT(offsetof(DataProfile, items) == 8, "DataProfile.items");
ZARV_STATIC_ASSERT(offsetof(DataProfile, packetID) == 16, "DataProfile.packetID");

ZARV_STATIC_ASSERT(sizeof(IndicatorItem) == 32, "IndicatorItem size");
ZARV_STATIC_ASSERT(offsetof(IndicatorItem, value) == 8, "IndicatorItem.value");
ZARV_STATIC_ASSERT(offsetof(IndicatorItem, keepsRaw) == 16, "IndicatorItem.keepsRaw");
ZARV_STATIC_ASSERT(offsetof(IndicatorItem, raw) == 24, "IndicatorItem.raw");

ZARV_STATIC_ASSERT(sizeof(SnapshotRecord) == 56, "SnapshotRecord size");
ZARV_STATIC_ASSERT(offsetof(SnapshotRecord, groupIndex) == 30, "groupIndex");
ZARV_STATIC_ASSERT(offsetof(SnapshotRecord, itemCount) == 32, "itemCount");
ZARV_STATIC_ASSERT(offsetof(SnapshotRecord, items) == 40, "items");
ZARV_STATIC_ASSERT(offsetof(SnapshotRecord, next) == 48, "next");

ZARV_STATIC_ASSERT(offsetof(SeriesTable, dataKind) == 32, "SeriesTable.dataKind");
ZARV_STATIC_ASSERT(offsetof(SeriesTable, period) == 36, "SeriesTable.period");
ZARV_STATIC_ASSERT(offsetof(SeriesTable, param1) == 40, "SeriesTable.param1");
ZARV_STATIC_ASSERT(offsetof(SeriesTable, param2) == 44, "SeriesTable.param2");
ZARV_STATIC_ASSERT(offsetof(SeriesTable, param3) == 48, "SeriesTable.param3");
ZARV_STATIC_ASSERT(offsetof(SeriesTable, param4) == 52, "SeriesTable.param4");
ZARV_STATIC_ASSERT(offsetof(SeriesTable, columnCount) == 56, "SeriesTable.columnCount");
ZARV_STATIC_ASSERT(offsetof(SeriesTable, valueKinds) == 72, "SeriesTable.valueKinds");
ZARV_STATIC_ASSERT(offsetof(SeriesTable, itemCount) == 96, "SeriesTable.itemCount");
ZARV_STATIC_ASSERT(offsetof(SeriesTable, next) == 112, "SeriesTable.next");
ZARV_STATIC_ASSERT(sizeof(SeriesCell) == 8, "SeriesCell size");
ZARV_STATIC_ASSERT(offsetof(SeriesTable, indicatorIds) == 64, "SeriesTable.indicatorIds");
ZARV_STATIC_ASSERT(offsetof(SeriesTable, rowCount) == 80, "SeriesTable.rowCount");
ZARV_STATIC_ASSERT(offsetof(SeriesTable, columns) == 88, "SeriesTable.columns");
ZARV_STATIC_ASSERT(offsetof(SeriesTable, items) == 104, "SeriesTable.items");
ZARV_STATIC_ASSERT(sizeof(SeriesTable) == 120, "SeriesTable size");
ZARV_STATIC_ASSERT(offsetof(SeriesTable, period) == 36, "SeriesTable.period");
ZARV_STATIC_ASSERT(offsetof(SeriesTable, param1) == 40, "SeriesTable.param1");
ZARV_STATIC_ASSERT(offsetof(SeriesTable, param4) == 52, "SeriesTable.param4");
ZARV_STATIC_ASSERT(offsetof(SeriesTable, valueKinds) == 72, "SeriesTable.valueKinds");
ZARV_STATIC_ASSERT(offsetof(SeriesTable, itemCount) == 96, "SeriesTable.itemCount");
ZARV_STATIC_ASSERT(offsetof(SeriesTable, next) == 112, "SeriesTable.next");
ZARV_STATIC_ASSERT(sizeof(SeriesCell) == 8, "SeriesCell size");
ZARV_STATIC_ASSERT(sizeof(IndicatorValue) == 8, "IndicatorValue size");
ZARV_STATIC_ASSERT(offsetof(IndicatorItem, kind) == 2, "IndicatorItem.kind");

ZARV_STATIC_ASSERT(offsetof(CZarvMarketEventData, fieldCount) == 16, "event.fieldCount");
ZARV_STATIC_ASSERT(offsetof(CZarvMarketEventData, fields) == 24, "event.fields");
ZARV_STATIC_ASSERT(offsetof(CZarvMarketEventData, fieldsEnd) == 32, "event.fieldsEnd");
ZARV_STATIC_ASSERT(offsetof(CZarvMarketEventData, fieldsCapacity) == 40, "event.fieldsCapacity");
ZARV_STATIC_ASSERT(offsetof(CZarvMarketEventData, code) == 48, "event.code");
ZARV_STATIC_ASSERT(offsetof(CZarvMarketEventData, comments) == 78, "event.comments");
ZARV_STATIC_ASSERT(offsetof(CZarvMarketEventData, next) == 120, "event.next");
ZARV_STATIC_ASSERT(sizeof(CZarvMarketEventData) == 128, "CZarvMarketEventData size");
ZARV_STATIC_ASSERT(offsetof(CZarvMarketEventData, eventId) == 4, "event.eventId");
ZARV_STATIC_ASSERT(offsetof(CZarvMarketEventData, eventData) == 8, "event.eventData");
ZARV_STATIC_ASSERT(offsetof(CZarvMarketEventData, eventExtra) == 12, "event.eventExtra");
ZARV_STATIC_ASSERT(sizeof(MarketEventField) == 16, "MarketEventField size");
ZARV_STATIC_ASSERT(offsetof(MarketEventField, value) == 8, "MarketEventField.value");

ZARV_STATIC_ASSERT(sizeof(L2QueueOrder) == 12, "L2QueueOrder size");
ZARV_STATIC_ASSERT(offsetof(L2QueueOrder, position) == 4, "order.position");
ZARV_STATIC_ASSERT(offsetof(L2QueueOrder, volume) == 8, "order.volume");
ZARV_STATIC_ASSERT(sizeof(L2QueueLevel) == 32, "L2QueueLevel size");
ZARV_STATIC_ASSERT(offsetof(L2QueueLevel, price) == 8, "level.price");
ZARV_STATIC_ASSERT(offsetof(L2QueueLevel, levelValue) == 16, "level.levelValue");
ZARV_STATIC_ASSERT(offsetof(L2QueueLevel, orderCount) == 20, "level.orderCount");
ZARV_STATIC_ASSERT(offsetof(L2QueueLevel, orders) == 24, "level.orders");
ZARV_STATIC_ASSERT(sizeof(L2OrderQueue) == 64, "L2OrderQueue size");
ZARV_STATIC_ASSERT(offsetof(L2OrderQueue, value1) == 32, "queue.value1");
ZARV_STATIC_ASSERT(offsetof(L2OrderQueue, value2) == 36, "queue.value2");
ZARV_STATIC_ASSERT(offsetof(L2OrderQueue, imageStatus) == 40, "queue.imageStatus");
ZARV_STATIC_ASSERT(offsetof(L2OrderQueue, levelCount) == 44, "queue.levelCount");
ZARV_STATIC_ASSERT(offsetof(L2OrderQueue, levels) == 48, "queue.levels");
ZARV_STATIC_ASSERT(offsetof(L2OrderQueue, next) == 56, "queue.next");

ZARV_STATIC_ASSERT(sizeof(ZarvPacket) == 128, "ZarvPacket size");
ZARV_STATIC_ASSERT(offsetof(ZarvPacket, snapshotCount) == 4, "snapshotCount");
ZARV_STATIC_ASSERT(offsetof(ZarvPacket, seriesCount) == 24, "seriesCount");
ZARV_STATIC_ASSERT(offsetof(ZarvPacket, queueCount) == 48, "queueCount");
ZARV_STATIC_ASSERT(offsetof(ZarvPacket, eventCount) == 72, "eventCount");
ZARV_STATIC_ASSERT(offsetof(ZarvPacket, reserved) == 96, "reserved");
ZARV_STATIC_ASSERT(offsetof(ZarvPacket, playType) == 100, "playType");
ZARV_STATIC_ASSERT(offsetof(ZarvPacket, playCount) == 104, "playCount");
ZARV_STATIC_ASSERT(offsetof(ZarvPacket, playHead) == 112, "playHead");

ZARV_STATIC_ASSERT(sizeof(PlaybackPoint) == 24, "PlaybackPoint size");
ZARV_STATIC_ASSERT(offsetof(PlaybackPoint, b) == 4, "point.b");
ZARV_STATIC_ASSERT(offsetof(PlaybackPoint, c) == 8, "point.c");
ZARV_STATIC_ASSERT(offsetof(PlaybackPoint, d) == 16, "point.d");
ZARV_STATIC_ASSERT(offsetof(PlaybackRecord, text1) == 4, "playback.text1");
ZARV_STATIC_ASSERT(offsetof(PlaybackRecord, text2) == 20, "playback.text2");
ZARV_STATIC_ASSERT(offsetof(PlaybackRecord, values) == 40, "playback.values");
ZARV_STATIC_ASSERT(offsetof(PlaybackRecord, points) == 104, "playback.points");
ZARV_STATIC_ASSERT(offsetof(PlaybackRecord, next) == 17432, "playback.next");
ZARV_STATIC_ASSERT(sizeof(PlaybackRecord) == 17440, "PlaybackRecord size");

ZARV_STATIC_ASSERT(offsetof(RangedRankingList, sectorName) == 4, "ranked.sectorName");
ZARV_STATIC_ASSERT(offsetof(RangedRankingList, value1) == 36, "ranked.value1");
ZARV_STATIC_ASSERT(offsetof(RangedRankingList, value2) == 40, "ranked.value2");
ZARV_STATIC_ASSERT(offsetof(RangedRankingList, value3) == 44, "ranked.value3");
ZARV_STATIC_ASSERT(offsetof(RangedRankingList, entryCount) == 48, "ranked.entryCount");
ZARV_STATIC_ASSERT(offsetof(RangedRankingList, text) == 52, "ranked.text");
ZARV_STATIC_ASSERT(offsetof(RangedRankingList, entries) == 88, "ranked.entries");
ZARV_STATIC_ASSERT(offsetof(RangedRankingList, extra1) == 96, "ranked.extra1");
ZARV_STATIC_ASSERT(offsetof(RangedRankingList, extra2) == 100, "ranked.extra2");
ZARV_STATIC_ASSERT(sizeof(RangedRankingList) == 104, "RangedRankingList size");

ZARV_STATIC_ASSERT(offsetof(PagedRankingList, count) == 4, "paged.count");
ZARV_STATIC_ASSERT(offsetof(PagedRankingList, codes) == 8, "paged.codes");
ZARV_STATIC_ASSERT(offsetof(PagedRankingList, total) == 16, "paged.total");
ZARV_STATIC_ASSERT(offsetof(PagedRankingList, value1) == 20, "paged.value1");
ZARV_STATIC_ASSERT(offsetof(PagedRankingList, value2) == 24, "paged.value2");
ZARV_STATIC_ASSERT(offsetof(PagedRankingList, from) == 28, "paged.from");
ZARV_STATIC_ASSERT(offsetof(PagedRankingList, to) == 32, "paged.to");
ZARV_STATIC_ASSERT(offsetof(PagedRankingList, names) == 40, "paged.names");
ZARV_STATIC_ASSERT(sizeof(PagedRankingList) == 48, "PagedRankingList size");

ZARV_STATIC_ASSERT(offsetof(CodeList, count) == 4, "codelist.count");
ZARV_STATIC_ASSERT(offsetof(CodeList, codes) == 8, "codelist.codes");
ZARV_STATIC_ASSERT(sizeof(CodeList) == 16, "CodeList size");

ZARV_STATIC_ASSERT(offsetof(ChartEntry, value) == 32, "chartentry.value");
ZARV_STATIC_ASSERT(offsetof(ChartEntry, change) == 40, "chartentry.change");
ZARV_STATIC_ASSERT(offsetof(ChartEntry, indicatorValue) == 48, "chartentry.indicatorValue");
ZARV_STATIC_ASSERT(sizeof(ChartEntry) == 56, "ChartEntry size");
ZARV_STATIC_ASSERT(offsetof(SectorChart, entryCount) == 4, "chart.entryCount");
ZARV_STATIC_ASSERT(offsetof(SectorChart, entries) == 8, "chart.entries");
ZARV_STATIC_ASSERT(sizeof(SectorChart) == 16, "SectorChart size");
ZARV_STATIC_ASSERT(offsetof(SectorCharts, name) == 8, "charts.name");
ZARV_STATIC_ASSERT(offsetof(SectorCharts, chartCount) == 16, "charts.chartCount");
ZARV_STATIC_ASSERT(offsetof(SectorCharts, charts) == 24, "charts.charts");
ZARV_STATIC_ASSERT(sizeof(SectorCharts) == 32, "SectorCharts size");

ZARV_STATIC_ASSERT(offsetof(HoloLevelItem, value1) == 32, "holoitem.value1");
ZARV_STATIC_ASSERT(offsetof(HoloLevelItem, price) == 40, "holoitem.price");
ZARV_STATIC_ASSERT(offsetof(HoloLevelItem, value2) == 48, "holoitem.value2");
ZARV_STATIC_ASSERT(offsetof(HoloLevelItem, value3) == 52, "holoitem.value3");
ZARV_STATIC_ASSERT(offsetof(HoloLevelItem, volumes) == 56, "holoitem.volumes");
ZARV_STATIC_ASSERT(offsetof(HoloLevelItem, volumesEnd) == 64, "holoitem.volumesEnd");
ZARV_STATIC_ASSERT(offsetof(HoloLevelItem, volumesCapacity) == 72, "holoitem.volumesCapacity");
ZARV_STATIC_ASSERT(sizeof(HoloLevelItem) == 80, "HoloLevelItem size");

ZARV_STATIC_ASSERT(sizeof(ZarvType59Record) == 48, "type 59 size");
ZARV_STATIC_ASSERT(offsetof(ZarvType59Record, value1) == 8, "type 59 value1");
ZARV_STATIC_ASSERT(offsetof(ZarvType59Record, dataLength) == 24, "type 59 dataLength");
ZARV_STATIC_ASSERT(offsetof(ZarvType59Record, field2) == 44, "type 59 field2");

ZARV_STATIC_ASSERT(offsetof(InitRequestRecord, dataType) == 30, "init.dataType");
ZARV_STATIC_ASSERT(offsetof(InitRequestRecord, mode) == 31, "init.mode");
ZARV_STATIC_ASSERT(offsetof(InitRequestRecord, period) == 32, "init.period");
ZARV_STATIC_ASSERT(offsetof(InitRequestRecord, subParam) == 37, "init.subParam");
ZARV_STATIC_ASSERT(offsetof(InitRequestRecord, from) == 108, "init.from");
ZARV_STATIC_ASSERT(offsetof(InitRequestRecord, to) == 112, "init.to");
ZARV_STATIC_ASSERT(offsetof(InitRequestRecord, extra1) == 116, "init.extra1");
ZARV_STATIC_ASSERT(offsetof(InitRequestRecord, extra2) == 120, "init.extra2");
ZARV_STATIC_ASSERT(offsetof(InitRequestRecord, packetIDText) == 124, "init.packetIDText");
ZARV_STATIC_ASSERT(sizeof(InitRequestRecord) == 136, "InitRequestRecord size");
ZARV_STATIC_ASSERT(sizeof(InitRequestNode) == 16, "InitRequestNode size");
ZARV_STATIC_ASSERT(offsetof(InitRequestNode, next) == 8, "node.next");

ZARV_STATIC_ASSERT(offsetof(SectorRequestRecord, SectorName) == 4, "sector.SectorName");
ZARV_STATIC_ASSERT(offsetof(SectorRequestRecord, userID) == 36, "sector.userID");
ZARV_STATIC_ASSERT(offsetof(SectorRequestRecord, kind) == 68, "sector.kind");
ZARV_STATIC_ASSERT(offsetof(SectorRequestRecord, codeCount) == 72, "sector.codeCount");
ZARV_STATIC_ASSERT(offsetof(SectorRequestRecord, codes) == 80, "sector.codes");
ZARV_STATIC_ASSERT(offsetof(SectorRequestRecord, indicatorCount) == 88, "sector.indicatorCount");
ZARV_STATIC_ASSERT(offsetof(SectorRequestRecord, indicatorIds) == 96, "sector.indicatorIds");
ZARV_STATIC_ASSERT(offsetof(SectorRequestRecord, indicatorModes) == 104, "sector.indicatorModes");
ZARV_STATIC_ASSERT(offsetof(SectorRequestRecord, extraValue) == 112, "sector.extraValue");
ZARV_STATIC_ASSERT(sizeof(SectorRequestRecord) == 120, "SectorRequestRecord size");

ZARV_STATIC_ASSERT(offsetof(RankRequestRecord, SectorNameState) == 36, "rank.SectorNameState");
ZARV_STATIC_ASSERT(offsetof(RankRequestRecord, userID) == 40, "rank.userID");
ZARV_STATIC_ASSERT(offsetof(RankRequestRecord, listKind) == 72, "rank.listKind");
ZARV_STATIC_ASSERT(offsetof(RankRequestRecord, bondPriceType) == 84, "rank.bondPriceType");
ZARV_STATIC_ASSERT(offsetof(RankRequestRecord, sortDirection) == 92, "rank.sortDirection");
ZARV_STATIC_ASSERT(offsetof(RankRequestRecord, codeCount) == 96, "rank.codeCount");
ZARV_STATIC_ASSERT(offsetof(RankRequestRecord, codes) == 104, "rank.codes");
ZARV_STATIC_ASSERT(sizeof(RankRequestRecord) == 112, "RankRequestRecord size");

ZARV_STATIC_ASSERT(offsetof(RangedRankRequestRecord, sortItemID) == 36, "ranged.sortItemID");
ZARV_STATIC_ASSERT(offsetof(RangedRankRequestRecord, listText) == 48, "ranged.listText");
ZARV_STATIC_ASSERT(sizeof(RangedRankRequestRecord) == 56, "RangedRankRequestRecord size");

ZARV_STATIC_ASSERT(offsetof(ConditionSectorRequestRecord, ConditionType) == 32, "condition.type");
ZARV_STATIC_ASSERT(sizeof(ConditionSectorRequestRecord) == 40, "ConditionSectorRequestRecord size");

ZARV_STATIC_ASSERT(offsetof(HoloLevelRequestRecord, value1) == 32, "holo.value1");
ZARV_STATIC_ASSERT(offsetof(HoloLevelRequestRecord, price) == 40, "holo.price");
ZARV_STATIC_ASSERT(offsetof(HoloLevelRequestRecord, value4) == 52, "holo.value4");
ZARV_STATIC_ASSERT(sizeof(HoloLevelRequestRecord) == 56, "HoloLevelRequestRecord size");

ZARV_STATIC_ASSERT(offsetof(HisPlayRequestRecord, date) == 8, "hisplay.date");
ZARV_STATIC_ASSERT(sizeof(HisPlayRequestRecord) == 16, "HisPlayRequestRecord size");

ZARV_STATIC_ASSERT(offsetof(PeekRequestRecord, items) == 8, "peek.items");
ZARV_STATIC_ASSERT(sizeof(PeekRequestRecord) == 16, "PeekRequestRecord size");
#endif

#endif /* ZARVCOMM_H */
