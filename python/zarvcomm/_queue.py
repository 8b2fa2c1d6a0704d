"""The queue between the library's callback and the reader.

It is bounded, and it never drops data the reader asked for. When it is
full, the oldest queued quote update (msgType 64) is merged into the next
queued one, per security the older values under the newer, so the reader
still sees every security's values in order and its latest ones, in fewer
deliveries. An arriving quote update never waits (with one quote update
queued, that one is merged into it). Any other delivery (a series answer, a
login, a lost connection) makes room the same way; when there are no two quote
updates to merge, it waits for the reader (the callback then holds the
receive thread, as a slow C callback would) or, where nobody can read
meanwhile, raises queue.Full.
"""

import collections
import dataclasses
import queue
import threading
import time
from typing import TYPE_CHECKING, Any, Deque, Dict, List, Optional

from .constants import MSG_QUOTE_UPDATE

if TYPE_CHECKING:  # pragma: no cover
    from .client import Delivery

__all__ = ["DEFAULT_BOUND", "DeliveryQueue", "merge_quote_updates"]

# Deliveries; a quote update holds its securities' copied values, so this is a
# few MB, not the gigabytes an unread flood reaches without a bound.
DEFAULT_BOUND = 10_000


def _merge_items(old: List[Dict[str, Any]], new: List[Dict[str, Any]]) -> List[Dict[str, Any]]:
    newer = {it["id"]: it for it in new}
    merged = [newer.pop(it["id"], it) for it in old]
    return merged + [it for it in new if it["id"] in newer]


def merge_quote_updates(older: "Delivery", newer: "Delivery") -> "Delivery":
    """newer with older folded in: per security, the older update's indicator
    values that newer does not carry are kept; securities only in older are
    kept too, ahead of newer's."""
    if not isinstance(older.record, dict) or not isinstance(newer.record, dict):
        return dataclasses.replace(newer, conflated=newer.conflated + older.conflated + 1)
    snaps = {s["code"]: s for s in newer.record["snapshots"]}
    kept = []
    for s in older.record["snapshots"]:
        n = snaps.get(s["code"])
        if n is None:
            kept.append(s)
        else:
            snaps[s["code"]] = dict(n, items=_merge_items(s["items"], n["items"]))
    record = dict(newer.record, snapshots=kept + [snaps[s["code"]] for s in newer.record["snapshots"]])
    return dataclasses.replace(newer, record=record, conflated=newer.conflated + older.conflated + 1)


class DeliveryQueue:
    """A FIFO of deliveries; bound 0 means none."""

    def __init__(self, bound: int = DEFAULT_BOUND) -> None:
        if bound < 0:
            raise ValueError("the bound must be 0 (none) or more")
        self.bound = bound
        self.conflated = 0  # quote updates merged into later ones so far
        self._items: Deque["Delivery"] = collections.deque()
        self._lock = threading.Lock()
        self._not_empty = threading.Condition(self._lock)
        self._not_full = threading.Condition(self._lock)

    def _full(self) -> bool:
        return self.bound > 0 and len(self._items) >= self.bound

    def _quote_indexes(self, n: int) -> List[int]:
        out = []
        for i, d in enumerate(self._items):
            if d.msg_type == MSG_QUOTE_UPDATE:
                out.append(i)
                if len(out) == n:
                    break
        return out

    def _merge_two_oldest_quotes(self) -> bool:
        found = self._quote_indexes(2)
        if len(found) < 2:
            return False
        i, j = found
        self._items[j] = merge_quote_updates(self._items[i], self._items[j])
        del self._items[i]
        self.conflated += 1
        return True

    def put(self, d: "Delivery", closed: Optional[threading.Event] = None) -> bool:
        """Queues d; False when closed was set while d waited for room (d is not
        queued). closed None: raise queue.Full instead of waiting."""
        with self._lock:
            if d.msg_type == MSG_QUOTE_UPDATE:
                while self._full() and not self._merge_two_oldest_quotes():
                    found = self._quote_indexes(1)
                    if not found:
                        break  # only other deliveries queued: this one goes over the bound
                    # The one queued quote update: no newer value sits between it and d.
                    d = merge_quote_updates(self._items[found[0]], d)
                    del self._items[found[0]]
                    self.conflated += 1
            else:
                while self._full() and not self._merge_two_oldest_quotes():
                    if closed is None:
                        raise queue.Full
                    if closed.is_set():
                        return False
                    self._not_full.wait(0.1)
            self._items.append(d)
            self._not_empty.notify()
            return True

    def get(self, timeout: Optional[float] = None) -> Optional["Delivery"]:
        """The oldest delivery, or None after timeout seconds (None: no limit)."""
        deadline = None if timeout is None else time.monotonic() + timeout
        with self._lock:
            while not self._items:
                if deadline is None:
                    self._not_empty.wait()
                else:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        return None
                    self._not_empty.wait(left)
            d = self._items.popleft()
            self._not_full.notify()
            return d

    def wait(self, timeout: float) -> bool:
        """Waits up to timeout seconds for a delivery without taking it; True
        when one is queued."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while not self._items:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._not_empty.wait(left)
            return True

    def qsize(self) -> int:
        with self._lock:
            return len(self._items)

    def empty(self) -> bool:
        return self.qsize() == 0
