"""The delivery queue's bound: quote updates merged, nothing else dropped.
No library needed."""

import os
import queue
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from zarvcomm import MSG_QUOTE_UPDATE, Delivery  # noqa: E402
from zarvcomm._queue import DeliveryQueue  # noqa: E402


def quote(*snaps):
    """A quote update from (code, {id: value}) pairs."""
    return Delivery(MSG_QUOTE_UPDATE, 0, {"number": len(snaps), "snapshots": [
        {"code": code, "groupIndex": 0, "items": [{"id": i, "kind": 1, "value": v} for i, v in values.items()]}
        for code, values in snaps]})


def series(packet_id):
    return Delivery(3, packet_id, {"series": []})


def values(d):
    return [(s["code"], {it["id"]: it["value"] for it in s["items"]}) for s in d.record["snapshots"]]


def drain(q):
    out = []
    while (d := q.get(timeout=0)) is not None:
        out.append(d)
    return out


class BoundTest(unittest.TestCase):
    def test_full_queue_merges_quote_updates_and_keeps_everything_else(self):
        A, B = "600000.SH", "000001.SZ"
        cases = [
            ("under the bound nothing merges", 4,
             [quote((A, {3: 1.0})), quote((A, {3: 2.0}))],
             [[(A, {3: 1.0})], [(A, {3: 2.0})]], [0, 0]),
            ("the oldest update is merged into the next, a security's other values kept", 2,
             [quote((A, {3: 1.0, 8: 100})), quote((A, {3: 2.0})), quote((B, {3: 5.0}))],
             [[(A, {3: 2.0, 8: 100})], [(B, {3: 5.0})]], [1, 0]),
            ("securities of both updates are kept, in their order", 2,
             [quote((A, {3: 1.0})), quote((B, {3: 5.0})), quote((A, {3: 2.0}))],
             [[(A, {3: 1.0}), (B, {3: 5.0})], [(A, {3: 2.0})]], [1, 0]),
            ("one queued update is merged into the arriving one", 1,
             [quote((A, {3: 1.0}), (B, {3: 5.0})), quote((A, {3: 2.0}))],
             [[(B, {3: 5.0}), (A, {3: 2.0})]], [1]),
            ("series answers are never merged nor dropped; quotes make room for them", 3,
             [series(1), quote((A, {3: 1.0})), quote((B, {3: 5.0})), series(2), quote((A, {3: 3.0}))],
             [[(B, {3: 5.0}), (A, {3: 3.0})]], [2]),
            ("a flood stays at the bound with every security's latest value", 3,
             [quote((A if n % 2 else B, {3: float(n)})) for n in range(1000)],
             None, None),
        ]
        for label, bound, puts, want_values, want_conflated in cases:
            with self.subTest(label):
                q = DeliveryQueue(bound)
                for d in puts:
                    self.assertTrue(q.put(d))  # raises queue.Full where it would wait
                    self.assertLessEqual(q.qsize(), bound)
                got = drain(q)
                quotes = [d for d in got if d.msg_type == MSG_QUOTE_UPDATE]
                if want_values is not None:
                    self.assertEqual([values(d) for d in quotes], want_values)
                    self.assertEqual([d.conflated for d in quotes], want_conflated)
                # Nothing but quote updates is ever taken in, and they keep their order.
                self.assertEqual([d.packet_id for d in got if d.msg_type == 3],
                                 [d.packet_id for d in puts if d.msg_type == 3])
                # The last value of each security is there, and merged ones are counted.
                def latest(ds):
                    out = {}
                    for d in ds:
                        for code, vals in values(d):
                            out.setdefault(code, {}).update(vals)
                    return out

                self.assertEqual(latest(quotes), latest(d for d in puts if d.msg_type == MSG_QUOTE_UPDATE))
                self.assertEqual(q.conflated, sum(d.conflated for d in quotes))
                self.assertEqual(len(quotes) + q.conflated, sum(d.msg_type == MSG_QUOTE_UPDATE for d in puts))

    def test_an_answer_waits_for_room_when_no_quotes_can_merge(self):
        q = DeliveryQueue(1)
        q.put(series(1))
        with self.assertRaises(queue.Full):  # where nobody can read meanwhile
            q.put(series(2))
        closed = threading.Event()
        done = []
        t = threading.Thread(target=lambda: done.append(q.put(series(3), closed)))
        t.start()
        self.assertEqual(q.get(timeout=5).packet_id, 1)  # the reader makes room
        t.join(5)
        self.assertEqual(done, [True])
        self.assertEqual(q.get(timeout=0).packet_id, 3)
        # A waiting answer gives up when the client closes.
        q.put(series(4))
        t = threading.Thread(target=lambda: done.append(q.put(series(5), closed)))
        t.start()
        closed.set()
        t.join(5)
        self.assertEqual(done, [True, False])
        self.assertEqual([d.packet_id for d in drain(q)], [4])

    def test_waiting_for_a_delivery_takes_none(self):
        q = DeliveryQueue(4)
        self.assertFalse(q.wait(0))
        t = threading.Timer(0.05, q.put, args=(series(7),))
        t.start()
        self.assertTrue(q.wait(5))
        t.join()
        self.assertEqual(q.qsize(), 1)  # still there for the reader
        self.assertEqual(q.get(timeout=0).packet_id, 7)

    def test_no_bound(self):
        q = DeliveryQueue(0)
        for n in range(100):
            q.put(quote(("600000.SH", {3: float(n)})))
        self.assertEqual((q.qsize(), q.conflated), (100, 0))
        with self.assertRaises(ValueError):
            DeliveryQueue(-1)


if __name__ == "__main__":
    unittest.main()
