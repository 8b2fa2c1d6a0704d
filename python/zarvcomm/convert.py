"""Copies a delivered record into plain Python objects.

Everything the library hands to the callback is freed when the callback
returns, so these functions run inside it and copy every value, text and array
they reach; what they return holds no pointer into the library. Records become
dicts whose keys are the header's field names; lists linked by `next` and
arrays with a count become Python lists. Counts are trusted only as far as the
pointers they describe are not null, and a linked list is never walked past
its count.

Texts are decoded as latin-1, which maps every byte to one character, so
`text.encode("latin-1")` gives back the bytes the library held.
"""

import ctypes
from typing import Any, Dict, List, Mapping, Optional

from . import records as r

__all__ = ["TEXT_ENCODING", "convert_record", "convert_profile", "item_values", "table_rows"]

TEXT_ENCODING = "latin-1"

SERIES_PROFILE_TYPES = frozenset((3, 5, 6, 17, 18, 21))
SNAPSHOT_PROFILE_TYPES = frozenset((24, 25, 29, 33, 64))
PACKET_TYPES = frozenset((3, 5, 6, 17, 18, 21, 24, 25, 29, 33, 44, 64))

# The position lists of the order-list tables keep heap texts in columns whose
# value kind is numeric.
_TEXT_COLUMN_IDS = frozenset((10010, 10014))

# A linked list or array longer than this is taken as damage, not data.
_MAX_ELEMENTS = 10_000_000

# The code and name texts of the ranking and sector lists are 30-byte buffers.
_LIST_TEXT_BYTES = 30


def _text(array: Any) -> str:
    """A char[N] field, up to its first zero."""
    return bytes(array).split(b"\0", 1)[0].decode(TEXT_ENCODING)


def _c_text(address: Optional[int], limit: Optional[int] = None) -> Optional[str]:
    """A zero-terminated text at address (null: None), read at most limit bytes far."""
    if not address:
        return None
    if limit is None:
        return ctypes.string_at(address).decode(TEXT_ENCODING)
    return ctypes.string_at(address, limit).split(b"\0", 1)[0].decode(TEXT_ENCODING)


def _count(n: int) -> int:
    return max(0, min(int(n), _MAX_ELEMENTS))


def _array(pointer: Any, n: int) -> List[Any]:
    """The first n elements behind a ctypes pointer; [] for a null pointer."""
    n = _count(n)
    if not pointer or n == 0:
        return []
    elements: List[Any] = pointer[:n]
    return elements


def _linked(head: Any, count: int) -> List[Any]:
    out: List[Any] = []
    node = head
    limit = _count(count)
    while node and len(out) < limit:
        out.append(node.contents)
        node = node.contents.next
    return out


def _kind_value(kind: int, v: Any) -> Any:
    if kind == r.KIND_DOUBLE:
        return v.d
    if kind == r.KIND_INT64:
        return v.i64
    if kind == r.KIND_INT32:
        return v.i32
    if kind == r.KIND_TEXT:
        return _c_text(v.text)
    return None  # KIND_EMPTY and kinds without a member


def _item(it: Any) -> Dict[str, Any]:
    d = {"id": it.id, "kind": it.kind, "value": _kind_value(it.kind, it.value)}
    if it.keepsRaw:
        d["raw"] = it.raw
    return d


def _items(pointer: Any, n: int) -> List[Dict[str, Any]]:
    return [_item(it) for it in _array(pointer, n)]


def _snapshot(s: Any) -> Dict[str, Any]:
    return {"code": _text(s.code), "groupIndex": s.groupIndex, "items": _items(s.items, s.itemCount)}


def _series_key(s: Any) -> Dict[str, Any]:
    return {
        "code": _text(s.code),
        "dataKind": s.dataKind,
        "period": s.period,
        "param1": s.param1,
        "param2": s.param2,
        "param3": s.param3,
        "param4": s.param4,
    }


def _series(t: Any) -> Dict[str, Any]:
    d = _series_key(t)
    n = _count(t.columnCount)
    ids = _array(t.indicatorIds, n)
    kinds = _array(t.valueKinds, n)
    rows = _count(t.rowCount)
    columns: List[Optional[List[Any]]] = []
    for c in range(n if t.columns else 0):
        column = t.columns[c]
        if not column or c >= len(kinds):
            columns.append(None)  # without its cells or its kind a column cannot be read
            continue
        kind = kinds[c]
        if c < len(ids) and ids[c] in _TEXT_COLUMN_IDS:
            kind = r.KIND_TEXT
        cells = column[:rows]
        columns.append([_kind_value(kind, cell) for cell in cells])
    d.update(
        {
            "columnCount": t.columnCount,
            "rowCount": t.rowCount,
            "indicatorIds": ids,
            "valueKinds": kinds,
            "columns": columns,
            "items": _items(t.items, t.itemCount),
        }
    )
    return d


def _queue(q: Any) -> Dict[str, Any]:
    levels = []
    for lv in _array(q.levels, q.levelCount):
        orders = [{"op": o.op, "position": o.position, "volume": o.volume} for o in _array(lv.orders, lv.orderCount)]
        levels.append({"op": lv.op, "price": lv.price, "levelValue": lv.levelValue, "orders": orders})
    return {
        "code": _text(q.code),
        "value1": q.value1,
        "value2": q.value2,
        "imageStatus": q.imageStatus,
        "levels": levels,
    }


def _event(e: Any) -> Dict[str, Any]:
    return {
        "eventType": e.eventType,
        "eventId": e.eventId,
        "eventData": e.eventData,
        "eventExtra": e.eventExtra,
        "code": _text(e.code),
        "comments": _text(e.comments),
        "fields": [{"index": f.index, "value": f.value} for f in _array(e.fields, e.fieldCount)],
    }


def _playback(p: Any) -> Dict[str, Any]:
    used = r.PLAYBACK_POINTS
    points = p.points
    # The unfilled rest of the fixed array is left out.
    while used > 0:
        pt = points[used - 1]
        if pt.a or pt.b or pt.c or pt.d:
            break
        used -= 1
    return {
        "value0": p.value0,
        "text1": _text(p.text1),
        "text2": _text(p.text2),
        "values": list(p.values),
        "points": [(pt.a, pt.b, pt.c, pt.d) for pt in points[:used]],
    }


def _packet(p: Any) -> Dict[str, Any]:
    return {
        "number": p.number,
        "snapshots": [_snapshot(s) for s in _linked(p.snapshotHead, p.snapshotCount)],
        "series": [_series(t) for t in _linked(p.seriesHead, p.seriesCount)],
        "queues": [_queue(q) for q in _linked(p.queueHead, p.queueCount)],
        "events": [_event(e) for e in _linked(p.eventHead, p.eventCount)],
        "playType": p.playType,
        "playback": [_playback(x) for x in _linked(p.playHead, p.playCount)],
    }


def _watch_items(profile: Any) -> List[Dict[str, Any]]:
    items = ctypes.cast(profile.items, ctypes.POINTER(r.WatchItem))
    return [
        {"code": _text(w.code), "indicatorIds": _array(w.indicatorIds, w.indicatorCount)}
        for w in _array(items, profile.itemCount)
    ]


def _series_items(profile: Any) -> List[Dict[str, Any]]:
    items = ctypes.cast(profile.items, ctypes.POINTER(r.SeriesProfileItem))
    out = []
    for s in _array(items, profile.itemCount):
        d = _series_key(s)
        d["indicatorIds"] = list(s.indicatorIds[: max(0, min(s.indicatorCount, 32))])
        out.append(d)
    return out


def convert_profile(msg_type: int, address: Optional[int]) -> Optional[Dict[str, Any]]:
    """The DataProfile at address as {"packetID", "items"}; None for a null profile
    or a msgType that carries none."""
    if not address:
        return None
    if msg_type in SERIES_PROFILE_TYPES:
        p = r.DataProfile.from_address(address)
        return {"packetID": p.packetID, "items": _series_items(p)}
    if msg_type in SNAPSHOT_PROFILE_TYPES:
        p = r.DataProfile.from_address(address)
        return {"packetID": p.packetID, "items": _watch_items(p)}
    return None


def _texts(pointer: Any, n: int) -> List[Optional[str]]:
    return [_c_text(a, _LIST_TEXT_BYTES) for a in _array(pointer, n)]


def _holo(h: Any) -> Dict[str, Any]:
    volumes = None
    start = ctypes.cast(h.volumes, ctypes.c_void_p).value
    end = ctypes.cast(h.volumesEnd, ctypes.c_void_p).value
    if not start and not end:
        volumes = []
    elif start and end and end >= start:
        volumes = _array(h.volumes, (end - start) // ctypes.sizeof(ctypes.c_int32))
    return {
        "code": _text(h.code),
        "value1": h.value1,
        "price": h.price,
        "value2": h.value2,
        "value3": h.value3,
        "volumes": volumes,
    }


def _wide(record: Any, field: str) -> Optional[str]:
    """A wchar_t[N] field, up to its first zero; ctypes reads it as str already."""
    try:
        text: str = getattr(record, field)
        return text
    except ValueError:  # a wchar_t outside Unicode
        return None


def _config_entry(e: Any) -> Dict[str, Any]:
    return {
        "fileID": e.fileID,
        "present": e.present,
        "value3": e.value3,
        "value4": e.value4,
        "value5": e.value5,
        "contentLength": e.contentLength,
        "name": _wide(e, "name"),
        "label": _wide(e, "label"),
        "stamp": e.stamp,
    }


def _config(c: Any) -> Dict[str, Any]:
    d = {"flag": c.flag, "count": c.count}
    if c.flag == 0:
        d["entries"] = [_config_entry(e) for e in _array(c.entries, c.count)]
    else:
        d["entry"] = _config_entry(c.entry)
        # The content may hold zeros: its length is the entry's.
        d["content"] = ctypes.string_at(c.content, c.entry.contentLength) if c.content else None
    return d


def _charts(s: Any) -> Dict[str, Any]:
    charts = []
    for ch in _array(s.charts, s.chartCount):
        entries = [
            {"code": _text(e.code), "value": e.value, "change": e.change, "indicatorValue": e.indicatorValue}
            for e in _array(ch.entries, ch.entryCount)
        ]
        charts.append({"indicatorId": ch.indicatorId, "entries": entries})
    return {"listType": s.listType, "name": _c_text(s.name), "chartCount": s.chartCount, "charts": charts}


def _text48(address: int) -> Dict[str, Any]:
    raw = ctypes.string_at(address)
    # The text runs to the end of the frame, so it ends with the checksum byte
    # (bit 0x80 set) unless a zero byte of a packet-ID trailer cut it earlier.
    text = raw[:-1] if raw and raw[-1] & 0x80 else raw
    return {"text": text.decode(TEXT_ENCODING), "raw": raw}


def _at(cls: Any, address: int) -> Any:
    return cls.from_address(address)


def convert_record(msg_type: int, address: Optional[int]) -> Any:
    """The record delivered with msg_type at address, copied; None for a null
    record or a msgType whose record this binding does not know."""
    if not address:
        return None
    t = msg_type
    if t in PACKET_TYPES:
        return _packet(_at(r.ZarvPacket, address))
    if t in (9, 39):
        return _charts(_at(r.SectorCharts, address))
    if t == 23:
        return _holo(_at(r.HoloLevelItem, address))
    if t == 26:
        p = _at(r.DataProfile, address)
        return {"packetID": p.packetID, "items": _watch_items(p)}
    if t in (34, 43):
        c = _at(r.CodeList, address)
        return {"listType": c.listType, "count": c.count, "codes": _texts(c.codes, c.count)}
    if t == 40:
        p = _at(r.PagedRankingList, address)
        return {
            "listType": p.listType,
            "count": p.count,
            "total": p.total,
            "value1": p.value1,
            "value2": p.value2,
            "from": getattr(p, "from"),
            "to": p.to,
            "codes": _texts(p.codes, p.count),
            "names": _texts(p.names, p.count),
        }
    if t == 46:
        x = _at(r.RangedRankingList, address)
        return {
            "reqType": x.reqType,
            "sectorName": _text(x.sectorName),
            "value1": x.value1,
            "value2": x.value2,
            "value3": x.value3,
            "text": _text(x.text),
            "extra1": x.extra1,
            "extra2": x.extra2,
            "entryCount": x.entryCount,
            "entries": [_snapshot(s) for s in _linked(x.entries, x.entryCount)],
        }
    if t == 48:
        return _text48(address)
    if t == 57:
        return _config(_at(r.ConfigFileRecord, address))
    if t == 59:
        x = _at(r.ZarvType59Record, address)
        return {
            "field1": x.field1,
            "value1": x.value1,
            "value2": x.value2,
            "dataLength": x.dataLength,
            "field2": x.field2,
        }
    if t == 61:
        x = _at(r.ErrorRecord, address)
        return {"requestID": x.requestID, "errorCode": x.errorCode, "code": _text(x.code)}
    if t == 80:
        x = _at(r.ServerInfoRecord, address)
        return {
            "value1": x.value1,
            "value2": x.value2,
            "text": _c_text(x.text),
            "serverIP": _c_text(x.serverIP),
            "serverName": _c_text(x.serverName),
        }
    return None


def item_values(snapshot: Mapping[str, Any]) -> Dict[int, Any]:
    """{indicator id: value} of a converted snapshot (or a series table's items)."""
    return {it["id"]: it["value"] for it in snapshot["items"]}


def table_rows(table: Mapping[str, Any]) -> List[Dict[int, Any]]:
    """A converted series table as rows of {indicator id: cell}."""
    ids = table["indicatorIds"]
    columns = table["columns"]
    rows = []
    for i in range(max(0, table["rowCount"])):
        rows.append({ids[c]: (col[i] if col is not None and i < len(col) else None) for c, col in enumerate(columns)})
    return rows
