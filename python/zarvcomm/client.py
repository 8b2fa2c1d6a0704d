"""A Client over the nine exports.

The library holds one connection per process and takes its callback once per
process, so this module installs one callback, the first time a Client
connects, and routes every delivery to the Client that is open. One Client may
be open at a time; after close() another may connect (with new settings).
"""

import asyncio
import atexit
import collections
import ctypes
import dataclasses
import os
import queue
import threading
import time
import weakref
from ctypes import byref, c_ssize_t, c_uint16, c_uint32
from typing import (Any, AsyncIterator, Callable, Deque, Dict, Iterable, Iterator, List, Mapping, Optional,
                    Sequence, Tuple, Union)

from . import convert, history, records
from ._queue import DEFAULT_BOUND, DeliveryQueue, merge_quote_updates
from .constants import (
    MSG_LOGIN,
    MSG_QUOTE_UPDATE,
    OPT_DELIVERY_QUEUE,
    OPT_RECONNECT,
    REQ_INIT,
    REQ_PEEK,
    REQ_PROBE,
    RESULT_NAMES,
    STATUS_BYTES_RECV,
    STATUS_BYTES_SENT,
    STATUS_CONNECT_SECONDS,
    STATUS_CONNECTED,
    STATUS_DECODE,
    STATUS_GET_OPTIONS,
    STATUS_SERVER_NAME,
    STATUS_SET_OPTIONS,
    STATUS_STATISTICS,
    STATUS_VERSION,
)
from ._library import DataCallback, load_library

__all__ = ["Client", "Delivery", "ZarvError"]

# proxyType by name; a number is passed as it is (4 is SOCKS4 too).
PROXY_TYPES = {None: 0, "": 0, "none": 0, "http": 1, "socks4": 3, "socks5": 5}


class ZarvError(Exception):
    """An export returned a failure code."""

    def __init__(self, call: str, code: int) -> None:
        self.call = call
        self.code = code
        name = RESULT_NAMES.get(code, "system error" if code > 0 else "unknown code")
        super().__init__(f"{call} returned {code} ({name})")


@dataclasses.dataclass(frozen=True)
class Delivery:
    """One call of the library's callback, copied.

    record is the converted record (a dict, see zarvcomm.convert) or None;
    profile is {"packetID", "items"} for the msgTypes that carry one, else None.
    """

    msg_type: int
    packet_id: int
    record: Any = None
    profile: Optional[Dict[str, Any]] = None
    received: float = 0.0  # time.monotonic() when the callback ran
    conflated: int = 0  # earlier quote updates merged into this one (a full queue)


WatchList = Union[Mapping[str, Sequence[int]], Iterable[Tuple[str, Sequence[int]]]]

# ---- the one callback of the process -------------------------------------------

_route_lock = threading.Lock()
# The open Client, held weakly: a Client its program dropped is collected, and
# collecting it closes it.
_active: "Optional[weakref.ref[Client]]" = None
_installed: Dict[int, bool] = {}  # id(CDLL) -> True once Zarvup_Initialize took our callback
_shutting_down = False


def _active_client() -> "Optional[Client]":
    ref = _active
    return ref() if ref is not None else None


def _on_data(msg_type: int, packet_id: int, profile: Optional[int], packet: Optional[int]) -> int:
    # Runs on the library's receive and timer threads and inside status 710.
    # Never lets an exception reach C: ctypes would print it and return 0.
    client = _active_client()
    if client is None or _shutting_down:
        return 0
    try:
        client._deliver(msg_type, packet_id, profile, packet)
    except BaseException as e:  # noqa: BLE001 - handed to the reader instead
        client._fail(e)
    return 0


# Kept for the life of the process: the library may call it until it is unloaded.
_CALLBACK = DataCallback(_on_data)


@atexit.register
def _at_exit() -> None:
    # Disconnect while the interpreter still runs, so no library thread enters
    # the callback during finalisation.
    global _shutting_down
    client = _active_client()
    if client is not None:
        client.close()
    _shutting_down = True


def _watch_array(items: WatchList) -> Tuple[Any, int, List[Any]]:
    """(WatchItem array, count, keep-alive list) for a {code: [ids]} mapping or pairs."""
    pairs = list(items.items()) if isinstance(items, Mapping) else list(items)
    if not pairs:
        return None, 0, []
    array = (records.WatchItem * len(pairs))()
    keep = []
    for w, (code, ids) in zip(array, pairs):
        raw = code.encode("ascii") if isinstance(code, str) else bytes(code)
        if len(raw) >= 30:
            raise ValueError(f"security code too long: {code!r}")
        w.code = raw
        ids = list(ids)
        # The library sorts these in place; they are ours, made for this call.
        ids_array = (c_uint16 * max(1, len(ids)))(*ids)
        keep.append(ids_array)
        w.indicatorIds = ctypes.cast(ids_array, ctypes.POINTER(c_uint16))
        w.indicatorCount = len(ids)
    return array, len(pairs), keep


def _fill_text(record: Any, field: str, value: Union[str, bytes], room: int) -> None:
    """Sets a char[N] field; room is how many bytes it may take (N - 1 where the
    library wants a terminator, N where it reads up to the array's size)."""
    raw = value.encode("utf-8") if isinstance(value, str) else bytes(value)
    if len(raw) > room:
        raise ValueError(f"{field} longer than {room} bytes: {value!r}")
    setattr(record, field, raw)


def _check_frame(frame: bytes) -> None:
    """Raises ValueError unless frame holds the whole message its length prefix
    claims: the library reads as far as the prefix says, whatever it was given."""
    if not frame:
        raise ValueError("an empty frame")
    length = 0
    for i, b in enumerate(frame[:5]):  # an unsigned 32-bit stop-bit integer: 1 to 5 bytes
        length = (length << 7) | (b & 0x7F)
        if b & 0x80:
            need = i + 1 + length + 1  # prefix, body, checksum
            if need > len(frame):
                raise ValueError(f"the frame's prefix claims {need} bytes, {len(frame)} given")
            return
    raise ValueError("the frame does not start with a whole length prefix")


class Client:
    """A connection to the quote servers through the ZarvComm library.

        with Client() as c:
            c.connect("127.0.0.1:7709", user="demo")
            c.wait_login(timeout=10)
            c.subscribe({"600000.SH": [3, 8]})
            for d in c.deliveries(timeout=5):
                ...

    Deliveries are copied inside the callback and queued; read them with
    get() or deliveries() on any thread. max_queue bounds the queue (default
    10,000 deliveries; 0: no bound). When it is full, a quote update takes in
    the oldest queued one (per security the latest values, Delivery.conflated
    counts the merged ones); any other delivery is never dropped: the
    receive thread waits for the reader, as it would for a slow callback.
    A Client dropped while open is closed when it is collected.
    """

    def __init__(self, library: Union[None, str, "os.PathLike[str]", ctypes.CDLL] = None, *,
                 max_queue: int = DEFAULT_BOUND) -> None:
        self._lib = library if isinstance(library, ctypes.CDLL) else load_library(library)
        self._queue = DeliveryQueue(max_queue)
        self._held: Deque[Delivery] = collections.deque()  # read past by history(), still to be read
        self._closed = threading.Event()
        self._closed.set()  # nothing to close until connect
        self._open = False
        self._error: Optional[BaseException] = None
        self._login: Optional[Delivery] = None
        self._login_event = threading.Event()
        self._decoding_thread: Optional[int] = None

    # ---- lifecycle -------------------------------------------------------------

    def connect(
        self,
        servers: Union[str, Sequence[str]],
        user: str = "",
        *,
        login_value: int = 0,
        login_ids: Sequence[int] = (),
        proxy_type: Union[None, str, int] = None,
        proxy_host: str = "",
        proxy_port: Union[int, str] = "",
        proxy_user: str = "",
        proxy_password: str = "",
        proxy_domain: str = "",
    ) -> None:
        """Connects to the first server of the list that answers; blocks while
        the library tries them. servers is "host:port" items (a list, or one text
        with ',' and ';'). Raises ZarvError with the library's code on failure."""
        info = self._connect_info(
            servers, user, login_value, login_ids, proxy_type, proxy_host, proxy_port, proxy_user,
            proxy_password, proxy_domain,
        )
        self._open_route()
        self._login = None
        self._login_event.clear()
        rc = self._lib.Zarvup_Connect(byref(info))
        if rc != 0:
            self.close()
            raise ZarvError("Zarvup_Connect", rc)

    def _open_route(self) -> None:
        """Makes this the Client the callback delivers to, installing the
        callback on first use."""
        global _active
        with _route_lock:
            current = _active_client()
            if current is not None and current is not self:
                raise RuntimeError("another Client is open; the library holds one connection per process")
            if self._open:
                return
            key = id(self._lib)
            if key not in _installed:
                rc = self._lib.Zarvup_Initialize(_CALLBACK, None)
                if rc != 0:
                    raise ZarvError("Zarvup_Initialize", rc)
                _installed[key] = True
            _active = weakref.ref(self)
            self._open = True
            self._closed.clear()

    @staticmethod
    def _connect_info(servers: Union[str, bytes, Sequence[str]], user: str, login_value: int, login_ids: Sequence[int],
                      proxy_type: Union[None, str, int], proxy_host: str, proxy_port: Union[int, str],
                      proxy_user: str, proxy_password: str, proxy_domain: str) -> Any:
        info = records.ConnectInfo()
        if isinstance(servers, bytes):
            servers = servers.decode("ascii")
        if isinstance(servers, str):
            listed = servers
            count = len([s for s in servers.replace(";", ",").split(",") if s.strip()])
        else:
            servers = list(servers)
            listed = ",".join(servers)
            count = len(servers)
        if not count:
            raise ValueError("no servers given")
        _fill_text(info, "AddressList", listed, 999)
        info.AddressCount = count
        info.loginValue = login_value
        ids = list(login_ids)
        if len(ids) > 80:
            raise ValueError("at most 80 login IDs")
        info.loginIdCount = len(ids)
        for i, v in enumerate(ids):
            info.loginIds[i] = v
        _fill_text(info, "userName", user, 31)
        if isinstance(proxy_type, int):
            info.proxyType = proxy_type
        elif proxy_type in PROXY_TYPES:
            info.proxyType = PROXY_TYPES[proxy_type]
        else:
            raise ValueError(f"proxy_type must be a number or one of {sorted(k for k in PROXY_TYPES if k)}")
        _fill_text(info, "proxyHost", proxy_host, 39)
        _fill_text(info, "proxyPort", str(proxy_port), 7)
        _fill_text(info, "proxyUser", proxy_user, 31)
        _fill_text(info, "proxyPassword", proxy_password, 31)
        _fill_text(info, "proxyDomain", proxy_domain, 31)
        return info

    def close(self) -> None:
        """Disconnects. Safe to call twice, and from any thread, the callback's too."""
        global _active
        with _route_lock:
            if not self._open:
                return
            self._open = False
            self._closed.set()  # a callback waiting on a full queue gives up
        try:
            # Also when collected inside the callback: the library's
            # disconnect does not wait for the thread that calls it.
            self._lib.Zarvup_DisConnect()
        finally:
            with _route_lock:
                if _active is not None and _active() in (self, None):
                    _active = None

    @property
    def closed(self) -> bool:
        return not self._open

    def __enter__(self) -> "Client":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # noqa: BLE001 - the interpreter may be half gone
            pass

    # ---- the callback side --------------------------------------------------------

    def _deliver(self, msg_type: int, packet_id: int, profile: Optional[int], packet: Optional[int]) -> None:
        # Copy now: profile and packet are freed when the callback returns.
        d = Delivery(
            msg_type=msg_type,
            packet_id=packet_id,
            record=convert.convert_record(msg_type, packet),
            profile=convert.convert_profile(msg_type, profile),
            received=time.monotonic(),
        )
        if msg_type == MSG_LOGIN:
            self._login = d
            self._login_event.set()
        if self._decoding_thread == threading.get_ident():
            # Inside decode_frame nobody can read until this returns: no waiting.
            try:
                self._queue.put(d)
            except queue.Full:
                raise RuntimeError("the queue is full: the delivery of decode_frame is dropped") from None
            return
        self._queue.put(d, self._closed)  # gives up once closing: nobody reads any more

    def _fail(self, error: BaseException) -> None:
        self._error = error

    # ---- the reader side ----------------------------------------------------------

    def _raise_pending(self) -> None:
        error, self._error = self._error, None
        if error is not None:
            raise RuntimeError("a delivery failed in the callback") from error

    def get(self, timeout: Optional[float] = None) -> Optional[Delivery]:
        """The next delivery, or None when none arrived within timeout seconds
        (None waits without a limit). A delivery that failed in the callback
        (a conversion error, a full queue during decode_frame) is raised here as
        RuntimeError, once, when the deliveries queued before it are read."""
        if self._held:
            return self._held.popleft()
        d = self._queue.get(timeout=0)
        if d is not None:
            return d
        self._raise_pending()
        d = self._queue.get(timeout=timeout)
        if d is None:
            self._raise_pending()
        return d

    def deliveries(self, timeout: Optional[float] = None, total: Optional[float] = None) -> Iterator[Delivery]:
        """Yields deliveries as they arrive until none came for timeout seconds,
        or total seconds have passed since the first call, whichever is first
        (with neither: until the client is closed and the queue is empty)."""
        end = None if total is None else time.monotonic() + total
        while True:
            wait = 0.1 if timeout is None else timeout
            if end is not None:
                left = end - time.monotonic()
                if left <= 0:
                    return
                wait = min(wait, left)
            d = self.get(timeout=wait)
            if d is not None:
                yield d
            elif timeout is not None and (end is None or wait == timeout):
                return
            elif timeout is None and not self._open and self._queue.empty() and not self._held:
                return

    def for_each(self, callback: Callable[[Delivery], Any], timeout: Optional[float] = None,
                 total: Optional[float] = None) -> int:
        """Calls callback(delivery) on this thread for each delivery, with the
        limits of deliveries(); a callback returning False stops early. An
        exception of the callback propagates. Returns how many were handled."""
        n = 0
        for d in self.deliveries(timeout=timeout, total=total):
            n += 1
            if callback(d) is False:
                break
        return n

    async def aiter(self, timeout: Optional[float] = None, total: Optional[float] = None) -> AsyncIterator[Delivery]:
        """`async for d in client.aiter():` the deliveries, with the limits of
        deliveries(). Waiting runs on the loop's executor in slices of 0.1 s,
        so cancelling the task ends it within that."""
        loop = asyncio.get_running_loop()
        end = None if total is None else time.monotonic() + total
        quiet_since = time.monotonic()
        while True:
            now = time.monotonic()
            if end is not None and now >= end:
                return
            d = self.get(timeout=0)
            if d is None and await loop.run_in_executor(None, self._queue.wait, 0.1):
                d = self.get(timeout=0)  # taken here, so a cancelled wait loses nothing
            if d is not None:
                quiet_since = time.monotonic()
                yield d
            elif timeout is not None and time.monotonic() - quiet_since >= timeout:
                return
            elif timeout is None and not self._open and self._queue.empty() and not self._held:
                return

    def wait_for(self, predicate: Callable[[Delivery], bool], timeout: float) -> Optional[Delivery]:
        """The first delivery for which predicate(delivery) is true within
        timeout seconds, else None. Deliveries read past are dropped."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            d = self.get(timeout=left)
            if d is not None and predicate(d):
                return d

    def wait_login(self, timeout: float) -> Dict[str, Any]:
        """Waits for the login answer (msgType 80) and returns its record; raises
        TimeoutError when it does not come. The answer stays in the queue too."""
        if not self._login_event.wait(timeout):
            raise TimeoutError(f"no login answer within {timeout} s")
        login = self._login
        assert login is not None
        record: Dict[str, Any] = login.record
        return record

    # ---- subscription and requests ---------------------------------------------------

    def set_watch_list(self, subscribe: WatchList = (), unsubscribe: WatchList = ()) -> None:
        """Subscribes and unsubscribes in one request: {code: [indicator ids]} or pairs."""
        sub, nsub, keep1 = _watch_array(subscribe)
        unsub, nunsub, keep2 = _watch_array(unsubscribe)
        self._lib.Zarvup_SetWatchList(sub, nsub, unsub, nunsub)
        del keep1, keep2

    def subscribe(self, items: WatchList) -> None:
        self.set_watch_list(subscribe=items)

    def unsubscribe(self, items: WatchList) -> None:
        self.set_watch_list(unsubscribe=items)

    def request(self, request_type: int, record: Any = None, packet_id: int = 0) -> int:
        """Sends one request (record: the ctypes record of its type, or None) and
        returns the packet ID the answer will carry (for the types that report
        it; else the ID passed). Raises ZarvError on a negative result."""
        pid = c_uint32(packet_id)
        rc = self._lib.Zarvup_SendDataRequest(request_type, byref(record) if record is not None else None, byref(pid))
        if rc != 0:
            raise ZarvError("Zarvup_SendDataRequest", rc)
        return pid.value

    def request_series(self, code: str, data_type: int, mode: int = 100, period: int = 0,
                       from_date: int = 0, to_date: int = 0, **fields: int) -> int:
        """Type 21 (K-lines, trends, deals, history); returns the packet ID."""
        rec = records.InitRequestRecord()
        _fill_text(rec, "code", code, 30)  # read up to its size: 30 bytes need no terminator
        rec.dataType = data_type
        rec.mode = mode
        rec.period = period
        setattr(rec, "from", from_date)
        rec.to = to_date
        for name, value in fields.items():
            setattr(rec, name, value)
        return self.request(REQ_INIT, rec)

    # kind -> (dataType, period, answer msgType) of a type 21 request in the short form
    HISTORY_KINDS: Dict[str, Tuple[int, int, int]] = {
        "day": (2, 10, 3),
        "minute": (2, 2, 5),
        "trend": (1, 0, 17),
        "deals": (3, 0, 18),
    }

    def history(self, code: str, kind: str = "day", start: int = 0, end: int = 0, *,
                period: Optional[int] = None, timeout: float = 10.0,
                dataframe: Optional[bool] = None) -> Any:
        """Requests a series and waits for its answer, matched by packet ID.
        kind: "day" (day K-lines from start to end, YYYYMMDD, both included;
        0 leaves a side open), "minute" (one-minute K-lines over the same
        range; period 2..9 is the bar kind, 2 by default, whose bar length the
        server decides), "trend" (the minute trend of the day start) or
        "deals" (the deals of the day start). Returns a pandas DataFrame
        (history.to_dataframe) when pandas is installed, else rows of
        {column name: cell}; dataframe=True or False chooses. Deliveries read
        meanwhile stay queued for get(). Raises TimeoutError without an
        answer, KeyError for an unknown kind."""
        data_type, kind_period, answer = self.HISTORY_KINDS[kind]
        if period is not None:
            if kind != "minute" or not 2 <= period <= 9:
                raise ValueError(f"period {period}: only minute K-lines take one, 2 to 9")
            kind_period = period
        pid = self.request_series(code, data_type=data_type, mode=100, period=kind_period, from_date=start,
                                  to_date=end)
        d = self._take(lambda x: x.msg_type == answer and x.packet_id == pid, timeout)
        if d is None:
            raise TimeoutError(f"no {kind} answer for {code} within {timeout} s")
        tables = [t for t in d.record["series"] if t["code"] == code] or d.record["series"]
        empty = {"code": code, "dataKind": data_type, "indicatorIds": [], "columns": [], "rowCount": 0}
        table = tables[0] if tables else empty
        if dataframe is None:
            try:
                import pandas  # noqa: F401
            except ImportError:
                dataframe = False
            else:
                dataframe = True
        if not dataframe:
            return history.named_rows(table, answer)
        return history.to_dataframe(table, answer, day=start if kind in ("trend", "deals") else None)

    def _take(self, predicate: Callable[[Delivery], bool], timeout: float) -> Optional[Delivery]:
        """The first delivery for which predicate is true within timeout; the
        others read meanwhile are kept, in order, for the next get()."""
        deadline = time.monotonic() + timeout
        passed: List[Delivery] = []
        found = None
        for d in list(self._held):
            if found is None and predicate(d):
                found = d
            else:
                passed.append(d)
        self._held.clear()
        try:
            while found is None:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                got = self._queue.get(timeout=left)
                if got is None:
                    break
                d = got
                if predicate(d):
                    found = d
                elif (d.msg_type == MSG_QUOTE_UPDATE and passed and passed[-1].msg_type == MSG_QUOTE_UPDATE
                      and 0 < self._queue.bound <= len(passed)):
                    passed[-1] = merge_quote_updates(passed[-1], d)  # as the queue would: bounded
                else:
                    passed.append(d)
        finally:
            self._held.extendleft(reversed(passed))
        return found

    def request_day_klines(self, code: str, from_date: int = 0, to_date: int = 0) -> int:
        """Day K-lines (answer msgType 3); returns the packet ID."""
        return self.request_series(code, data_type=2, mode=100, period=10, from_date=from_date, to_date=to_date)

    def peek(self, items: WatchList) -> int:
        """The current values once (type 33); returns the packet ID."""
        array, n, keep = _watch_array(items)
        rec = records.PeekRequestRecord(n, array)
        pid = self.request(REQ_PEEK, rec)
        del keep
        return pid

    def probe(self) -> None:
        """The timing probe (type 720, answer 59)."""
        self.request(REQ_PROBE)

    def send_raw(self, data: bytes, flag: int = 0) -> None:
        """flag 0: data wrapped in a msgType 48 frame; other: whole frames as they are."""
        buf = ctypes.create_string_buffer(bytes(data), len(data))
        rc = self._lib.Zarvup_SendRawData(buf, len(data), flag)
        if rc != 0:
            raise ZarvError("Zarvup_SendRawData", rc)

    def next_packet_id(self) -> int:
        return int(self._lib.Zarvup_GetPackID())

    # ---- status -----------------------------------------------------------------------

    def _status(self, code: int, cell: Optional[c_ssize_t] = None) -> int:
        return int(self._lib.Zarvup_GetZarvStatus(code, byref(cell) if cell is not None else None))

    @property
    def connected(self) -> bool:
        return self._status(STATUS_CONNECTED) == 1

    def server_name(self) -> str:
        cell = c_ssize_t(0)
        self._status(STATUS_SERVER_NAME, cell)
        return convert._c_text(cell.value) or ""

    def version(self) -> str:
        cell = c_ssize_t(0)
        self._status(STATUS_VERSION, cell)
        return convert._c_text(cell.value) or ""

    def connect_seconds(self) -> int:
        return self._status(STATUS_CONNECT_SECONDS)

    def bytes_sent(self) -> Optional[int]:
        cell = c_ssize_t(0)
        return cell.value if self._status(STATUS_BYTES_SENT, cell) == 1 else None

    def bytes_received(self) -> Optional[int]:
        cell = c_ssize_t(0)
        return cell.value if self._status(STATUS_BYTES_RECV, cell) == 1 else None

    # ---- options and statistics (950, 951, 960) ----------------------------------------

    def set_options(self, *, reconnect: bool = False, delivery_queue: bool = False, **values: int) -> None:
        """Status 950: the opt-in options from the next connect on. values are
        named as the ZarvOptions fields (reconnectMaxAttempts=5, ...); a field
        not given is 0, its default. A refusal raises ZarvError (code -40; the
        library's error log names the field)."""
        rec = records.ZarvOptions()
        rec.size = ctypes.sizeof(rec)
        rec.flags = (OPT_RECONNECT if reconnect else 0) | (OPT_DELIVERY_QUEUE if delivery_queue else 0)
        known = {name for name, _ in records.ZarvOptions._fields_} - {"size", "flags"}
        for name, value in values.items():
            if name not in known:
                raise TypeError(f"ZarvOptions has no field {name!r}")
            setattr(rec, name, value)
        rc = self._status(STATUS_SET_OPTIONS, c_ssize_t(ctypes.addressof(rec)))
        if rc != 0:
            raise ZarvError("Zarvup_GetZarvStatus(950)", rc)

    def options(self) -> Dict[str, Any]:
        """Status 951: the options in force, by field name."""
        rec = records.ZarvOptions()
        rec.size = ctypes.sizeof(rec)
        rc = self._status(STATUS_GET_OPTIONS, c_ssize_t(ctypes.addressof(rec)))
        if rc != 0:
            raise ZarvError("Zarvup_GetZarvStatus(951)", rc)
        return {name: getattr(rec, name) for name, _ in rec._fields_ if name != "size"}

    def statistics(self) -> Dict[str, Any]:
        """Status 960: the counters since the library was loaded, by field name
        (framesByType as a list indexed by message type)."""
        rec = records.ZarvStatistics()
        rec.size = ctypes.sizeof(rec)
        rc = self._status(STATUS_STATISTICS, c_ssize_t(ctypes.addressof(rec)))
        if rc != 0:
            raise ZarvError("Zarvup_GetZarvStatus(960)", rc)
        out = {name: getattr(rec, name) for name, _ in rec._fields_ if name not in ("size", "reserved")}
        out["framesByType"] = list(rec.framesByType)
        return out

    def decode_frame(self, frame: bytes) -> None:
        """Hands one whole frame (length prefix, body, checksum) to the library's
        decoder (status 710); what it decodes to is queued before this returns.
        Opens the client if needed (no connection is made) so that the delivery
        has a home."""
        frame = bytes(frame)
        _check_frame(frame)
        self._open_route()
        buf = ctypes.create_string_buffer(frame, len(frame))
        cell = c_ssize_t(ctypes.addressof(buf))
        self._decoding_thread = threading.get_ident()
        try:
            rc = self._status(STATUS_DECODE, cell)
        finally:
            self._decoding_thread = None
        if rc != 0:
            raise ZarvError("Zarvup_GetZarvStatus(710)", rc)
