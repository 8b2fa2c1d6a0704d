"""The records of include/zarvcomm.h as ctypes types.

Each Structure and Union here mirrors one record of the header, field for
field and in the same order; ctypes lays them out with the platform's natural
alignment, as the C compiler does. tests/test_layout.py checks every size and
every field offset against a probe compiled from the header itself.
"""

import ctypes
from ctypes import (
    POINTER,
    c_char,
    c_char_p,
    c_double,
    c_int32,
    c_int64,
    c_uint8,
    c_uint16,
    c_uint32,
    c_uint64,
    c_void_p,
    c_wchar,
)

__all__ = [
    "KIND_INT32",
    "KIND_DOUBLE",
    "KIND_INT64",
    "KIND_TEXT",
    "KIND_EMPTY",
    "PLAYBACK_POINTS",
    "RECORDS",
    "ALIASES",
]

KIND_INT32 = 1
KIND_DOUBLE = 2
KIND_INT64 = 3
KIND_TEXT = 4
KIND_EMPTY = 0xFEFE

PLAYBACK_POINTS = 722

# Pointers to texts are kept as c_void_p where the text may hold bytes past a
# zero (the library's own buffers) or where a c_char_p would turn the field
# into a Python bytes copy on every read; the converters read them with
# ctypes.string_at.
_text_p = c_void_p


# ---- Connection settings -------------------------------------------------------

class ConnectInfo(ctypes.Structure):
    _fields_ = [
        ("AddressCount", c_int32),
        ("AddressList", c_char * 1000),
        ("loginValue", c_uint32),
        ("loginIdCount", c_int32),
        ("loginIds", c_uint32 * 80),
        ("userName", c_char * 32),
        ("proxyType", c_int32),
        ("proxyHost", c_char * 40),
        ("proxyPort", c_char * 8),
        ("proxyUser", c_char * 32),
        ("proxyPassword", c_char * 32),
        ("proxyDomain", c_char * 32),
        ("proxyFlag", c_uint8),
        ("reserved", c_uint8 * 15),
    ]


# ---- Watch lists and profiles ----------------------------------------------------

class WatchItem(ctypes.Structure):
    _fields_ = [
        ("code", c_char * 32),
        ("indicatorIds", POINTER(c_uint16)),
        ("indicatorCount", c_int32),
    ]


class SeriesProfileItem(ctypes.Structure):
    _fields_ = [
        ("code", c_char * 30),
        ("dataKind", c_uint16),
        ("period", c_uint32),
        ("param1", c_uint32),
        ("param2", c_uint32),
        ("param4", c_uint32),  # param4 comes before param3
        ("param3", c_uint32),
        ("reserved", c_uint8 * 32),
        ("indicatorCount", c_int32),
        ("indicatorIds", c_uint16 * 32),
    ]


class DataProfile(ctypes.Structure):
    _fields_ = [
        ("itemCount", c_int32),
        ("items", c_void_p),
        ("packetID", c_uint32),
    ]


# ---- Snapshot records -------------------------------------------------------------

class IndicatorValue(ctypes.Union):
    _fields_ = [
        ("d", c_double),
        ("i64", c_int64),
        ("i32", c_int32),
        ("text", _text_p),
    ]


class IndicatorItem(ctypes.Structure):
    _fields_ = [
        ("id", c_uint16),
        ("kind", c_uint16),
        ("value", IndicatorValue),
        ("keepsRaw", c_uint8),
        ("raw", c_int64),
    ]


class SnapshotRecord(ctypes.Structure):
    pass


SnapshotRecord._fields_ = [
    ("code", c_char * 30),
    ("groupIndex", c_uint16),
    ("itemCount", c_int32),
    ("items", POINTER(IndicatorItem)),
    ("next", POINTER(SnapshotRecord)),
]


# ---- Series tables -------------------------------------------------------------------

class SeriesCell(ctypes.Union):
    _fields_ = [
        ("d", c_double),
        ("i64", c_int64),
        ("i32", c_int32),
        ("text", _text_p),
    ]


class SeriesTable(ctypes.Structure):
    pass


SeriesTable._fields_ = [
    ("code", c_char * 32),
    ("dataKind", c_uint32),
    ("period", c_uint32),
    ("param1", c_uint32),
    ("param2", c_uint32),
    ("param3", c_uint32),
    ("param4", c_uint32),
    ("columnCount", c_int32),
    ("indicatorIds", POINTER(c_uint16)),
    ("valueKinds", POINTER(c_uint16)),
    ("rowCount", c_int32),
    ("columns", POINTER(POINTER(SeriesCell))),
    ("itemCount", c_int32),
    ("items", POINTER(IndicatorItem)),
    ("next", POINTER(SeriesTable)),
]


# ---- Level-2 queues, market events, playback ----------------------------------------

class L2QueueOrder(ctypes.Structure):
    _fields_ = [
        ("op", c_uint32),
        ("position", c_uint32),
        ("volume", c_uint32),
    ]


class L2QueueLevel(ctypes.Structure):
    _fields_ = [
        ("op", c_uint32),
        ("price", c_double),
        ("levelValue", c_uint32),
        ("orderCount", c_int32),
        ("orders", POINTER(L2QueueOrder)),
    ]


class L2OrderQueue(ctypes.Structure):
    pass


L2OrderQueue._fields_ = [
    ("code", c_char * 32),
    ("value1", c_uint32),
    ("value2", c_uint32),
    ("imageStatus", c_uint32),
    ("levelCount", c_int32),
    ("levels", POINTER(L2QueueLevel)),
    ("next", POINTER(L2OrderQueue)),
]


class MarketEventField(ctypes.Structure):
    _fields_ = [
        ("index", c_uint32),
        ("value", c_double),
    ]


class CZarvMarketEventData(ctypes.Structure):
    pass


CZarvMarketEventData._fields_ = [
    ("eventType", c_uint32),
    ("eventId", c_uint32),
    ("eventData", c_uint32),
    ("eventExtra", c_uint32),
    ("fieldCount", c_int32),
    ("fields", POINTER(MarketEventField)),
    ("fieldsEnd", POINTER(MarketEventField)),
    ("fieldsCapacity", POINTER(MarketEventField)),
    ("code", c_char * 30),
    ("comments", c_char * 40),
    ("next", POINTER(CZarvMarketEventData)),
]


class PlaybackPoint(ctypes.Structure):
    _fields_ = [
        ("a", c_int32),
        ("b", c_int32),
        ("c", c_int64),
        ("d", c_int64),
    ]


class PlaybackRecord(ctypes.Structure):
    pass


PlaybackRecord._fields_ = [
    ("value0", c_int32),
    ("text1", c_char * 16),
    ("text2", c_char * 16),
    ("values", c_int64 * 8),
    ("points", PlaybackPoint * PLAYBACK_POINTS),
    ("next", POINTER(PlaybackRecord)),
]


# ---- The decoded packet ------------------------------------------------------------------

class ZarvPacket(ctypes.Structure):
    _fields_ = [
        ("number", c_uint32),
        ("snapshotCount", c_int32),
        ("snapshotHead", POINTER(SnapshotRecord)),
        ("snapshotTail", POINTER(SnapshotRecord)),
        ("seriesCount", c_int32),
        ("seriesHead", POINTER(SeriesTable)),
        ("seriesTail", POINTER(SeriesTable)),
        ("queueCount", c_int32),
        ("queueHead", POINTER(L2OrderQueue)),
        ("queueTail", POINTER(L2OrderQueue)),
        ("eventCount", c_int32),
        ("eventHead", POINTER(CZarvMarketEventData)),
        ("eventTail", POINTER(CZarvMarketEventData)),
        ("reserved", c_uint32),
        ("playType", c_int32),
        ("playCount", c_int32),
        ("playHead", POINTER(PlaybackRecord)),
        ("playTail", POINTER(PlaybackRecord)),
    ]


class ZarvType59Record(ctypes.Structure):
    _fields_ = [
        ("reserved0", c_uint32),
        ("field1", c_uint32),
        ("value1", c_int64),
        ("value2", c_int64),
        ("dataLength", c_uint32),
        ("reserved1", c_uint8 * 16),
        ("field2", c_uint32),
    ]


# ---- Rankings, sectors and holo levels ---------------------------------------------------

class RangedRankingList(ctypes.Structure):
    _fields_ = [
        ("reqType", c_uint32),
        ("sectorName", c_char * 32),
        ("value1", c_int32),
        ("value2", c_uint32),
        ("value3", c_uint32),
        ("entryCount", c_int32),
        ("text", c_char * 30),
        ("entries", POINTER(SnapshotRecord)),
        ("extra1", c_uint32),
        ("extra2", c_uint32),
    ]


class PagedRankingList(ctypes.Structure):
    _fields_ = [
        ("listType", c_uint32),
        ("count", c_int32),
        ("codes", POINTER(_text_p)),
        ("total", c_int32),
        ("value1", c_uint32),
        ("value2", c_uint32),
        ("from", c_int32),
        ("to", c_int32),
        ("names", POINTER(_text_p)),
    ]


class CodeList(ctypes.Structure):
    _fields_ = [
        ("listType", c_uint32),
        ("count", c_int32),
        ("codes", POINTER(_text_p)),
    ]


class ChartEntry(ctypes.Structure):
    _fields_ = [
        ("code", c_char * 32),
        ("value", c_double),
        ("change", c_double),
        ("indicatorValue", c_double),
    ]


class SectorChart(ctypes.Structure):
    _fields_ = [
        ("indicatorId", c_uint32),
        ("entryCount", c_uint32),
        ("entries", POINTER(ChartEntry)),
    ]


class SectorCharts(ctypes.Structure):
    _fields_ = [
        ("listType", c_uint32),
        ("name", _text_p),
        ("chartCount", c_uint32),
        ("charts", POINTER(SectorChart)),
    ]


class HoloLevelItem(ctypes.Structure):
    _fields_ = [
        ("code", c_char * 32),
        ("value1", c_uint32),
        ("price", c_double),
        ("value2", c_int32),
        ("value3", c_int32),
        ("volumes", POINTER(c_int32)),
        ("volumesEnd", POINTER(c_int32)),
        ("volumesCapacity", POINTER(c_int32)),
    ]


# ---- Server control messages ---------------------------------------------------------------

class ServerInfoRecord(ctypes.Structure):
    _fields_ = [
        ("value1", c_int64),
        ("value2", c_int64),
        ("text", _text_p),
        ("serverIP", _text_p),
        ("serverName", _text_p),
    ]


class ErrorRecord(ctypes.Structure):
    _fields_ = [
        ("requestID", c_uint32),
        ("errorCode", c_uint32),
        ("code", c_char * 32),
    ]


class ConfigEntry(ctypes.Structure):
    # c_wchar is the platform's wchar_t: 4 bytes on Linux, 2 on Windows.
    _fields_ = [
        ("fileID", c_uint32),
        ("present", c_uint32),
        ("value3", c_uint32),
        ("value4", c_uint32),
        ("value5", c_uint32),
        ("contentLength", c_uint32),
        ("name", c_wchar * 512),
        ("label", c_wchar * 40),
        ("stamp", c_int64),
    ]


class ConfigFileRecord(ctypes.Structure):
    _fields_ = [
        ("flag", c_int32),
        ("count", c_int32),
        ("entries", POINTER(ConfigEntry)),
        ("entry", ConfigEntry),
        ("content", _text_p),
    ]


# ---- Request records -------------------------------------------------------------------------

class InitRequestRecord(ctypes.Structure):
    _fields_ = [
        ("code", c_char * 30),
        ("dataType", c_uint8),
        ("mode", c_uint8),
        ("period", c_int32),
        ("reserved0", c_uint8),
        ("subParam", c_uint8),
        ("reserved1", c_uint8 * 70),
        ("from", c_uint32),
        ("to", c_uint32),
        ("extra1", c_uint32),
        ("extra2", c_uint32),
        ("packetIDText", c_char * 12),
    ]


class InitRequestNode(ctypes.Structure):
    pass


InitRequestNode._fields_ = [
    ("record", POINTER(InitRequestRecord)),
    ("next", POINTER(InitRequestNode)),
]


class SectorRequestRecord(ctypes.Structure):
    _fields_ = [
        ("reqType", c_uint32),
        ("SectorName", c_char * 32),
        ("userID", c_char * 32),
        ("kind", c_int32),
        ("codeCount", c_uint32),
        ("codes", POINTER(c_char_p)),
        ("indicatorCount", c_uint16),
        ("indicatorIds", POINTER(c_uint16)),
        ("indicatorModes", POINTER(c_uint8)),
        ("extraValue", c_uint16),
    ]


class RankRequestRecord(ctypes.Structure):
    _fields_ = [
        ("reqType", c_uint32),
        ("SectorName", c_char * 32),
        ("SectorNameState", c_int32),
        ("userID", c_char * 32),
        ("listKind", c_int32),
        ("from", c_uint32),
        ("to", c_int32),
        ("bondPriceType", c_int32),
        ("sortItemID", c_uint32),
        ("sortDirection", c_int32),
        ("codeCount", c_uint32),
        ("codes", POINTER(c_char_p)),
    ]


class RangedRankRequestRecord(ctypes.Structure):
    _fields_ = [
        ("reqType", c_uint32),
        ("SectorName", c_char * 32),
        ("sortItemID", c_int32),
        ("from", c_uint32),
        ("to", c_uint32),
        ("listText", c_char_p),
    ]


class ConditionSectorRequestRecord(ctypes.Structure):
    _fields_ = [
        ("code", c_char * 32),
        ("ConditionType", c_int32),
        ("ConditionID", c_int32),
    ]


class HoloLevelRequestRecord(ctypes.Structure):
    _fields_ = [
        ("code", c_char * 32),
        ("value1", c_int32),
        ("value2", c_uint32),
        ("price", c_double),
        ("value3", c_int32),
        ("value4", c_int32),
    ]


class HisPlayRequestRecord(ctypes.Structure):
    _fields_ = [
        ("code", c_char_p),
        ("date", c_int32),
        ("playType", c_int32),
    ]


class PeekRequestRecord(ctypes.Structure):
    _fields_ = [
        ("count", c_uint32),
        ("items", POINTER(WatchItem)),
    ]


MaskedVerifyRequestRecord = PeekRequestRecord


# ---- Options and statistics (status 950/951 and 960) ------------------------------

class ZarvOptions(ctypes.Structure):
    _fields_ = [
        ("size", c_uint32),
        ("flags", c_uint32),
        ("reconnectFirstDelayMs", c_uint32),
        ("reconnectMaxDelayMs", c_uint32),
        ("reconnectMaxAttempts", c_uint32),
        ("reconnectJitterPercent", c_uint32),
        ("queueMaxBytes", c_uint64),
        ("queueHighPercent", c_uint32),
        ("queueLowPercent", c_uint32),
        ("connectTimeoutMs", c_uint32),
        ("reserved", c_uint32),
    ]


STATS_TYPES = 128


class ZarvStatistics(ctypes.Structure):
    _fields_ = [
        ("size", c_uint32),
        ("reserved", c_uint32),
        ("bytesReceived", c_uint64),
        ("framesReceived", c_uint64),
        ("framesByType", c_uint64 * STATS_TYPES),
        ("framesOtherType", c_uint64),
        ("decodeErrors", c_uint64),
        ("framesDropped", c_uint64),
        ("framesConflated", c_uint64),
        ("queueHighWaterBytes", c_uint64),
        ("reconnects", c_uint64),
        ("msSinceLastFrame", c_int64),
        ("heartbeatRoundTripUs", c_int64),
    ]

# Every record of the header by its C name; the layout test walks this.
RECORDS = {
    cls.__name__: cls
    for cls in (
        ConnectInfo, WatchItem, SeriesProfileItem, DataProfile, IndicatorValue, IndicatorItem,
        SnapshotRecord, SeriesCell, SeriesTable, L2QueueOrder, L2QueueLevel, L2OrderQueue,
        MarketEventField, CZarvMarketEventData, PlaybackPoint, PlaybackRecord, ZarvPacket,
        ZarvType59Record, RangedRankingList, PagedRankingList, CodeList, ChartEntry, SectorChart,
        SectorCharts, HoloLevelItem, ServerInfoRecord, ErrorRecord, ConfigEntry, ConfigFileRecord,
        InitRequestRecord, InitRequestNode, SectorRequestRecord, RankRequestRecord,
        RangedRankRequestRecord, ConditionSectorRequestRecord, HoloLevelRequestRecord,
        HisPlayRequestRecord, PeekRequestRecord, ZarvOptions, ZarvStatistics,
    )
}

# typedef names that stand for another record.
ALIASES = {"MaskedVerifyRequestRecord": "PeekRequestRecord"}

__all__ += list(RECORDS) + list(ALIASES)
