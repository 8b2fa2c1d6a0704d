"""The Client end to end: the shared library against zarvsim on 127.0.0.1.

ZARVCOMM_LIBRARY names the library and ZARVSIM the server (CMake sets both).
"""

import asyncio
import gc
import os
import socket
import sys
import threading
import time
import unittest
import weakref
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import zarvcomm  # noqa: E402
from zarvcomm import Client, ZarvError, item_values, table_rows  # noqa: E402

from zarvsim_fixture import Zarvsim  # noqa: E402

WAIT = 10  # seconds; every wait below ends by itself

try:
    import pandas  # noqa: F401 - optional
    HAVE_PANDAS = True
except ImportError:
    HAVE_PANDAS = False


def setUpModule():
    if not os.environ.get("ZARVCOMM_LIBRARY"):
        raise RuntimeError("ZARVCOMM_LIBRARY is not set: run through ctest, or point it at libZarvComm.so")


def quote_of(code):
    def match(d):
        return d.msg_type == zarvcomm.MSG_QUOTE_UPDATE and any(s["code"] == code for s in d.record["snapshots"])

    return match


def only_python_values(value, path="record"):
    """The paths in a converted record that still hold something other than plain Python data."""
    if isinstance(value, dict):
        return [p for k, v in value.items() for p in only_python_values(v, f"{path}.{k}")]
    if isinstance(value, (list, tuple)):
        return [p for i, v in enumerate(value) for p in only_python_values(v, f"{path}[{i}]")]
    if value is None or isinstance(value, (bool, int, float, str, bytes)):
        return []
    return [f"{path}: {type(value).__name__}"]


class MarketTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = Zarvsim("--market", "--market-interval", "100", "--keepalive", "1000", "--market-seed", "7")

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def setUp(self):
        self.client = Client()
        self.client.connect([self.sim.address], user="pytest", login_value=3, login_ids=[11, 12])
        self.login = self.client.wait_login(timeout=WAIT)

    def tearDown(self):
        self.client.close()

    def test_login_answer_and_status(self):
        c = self.client
        self.assertEqual(self.login["serverName"], "zarvsim")
        self.assertIsNotNone(self.sim.wait_line(r"login user=pytest value=3 ids=2", WAIT))
        self.assertTrue(c.connected)
        self.assertEqual(c.server_name(), self.sim.address)
        self.assertGreater(c.bytes_sent(), 0)
        self.assertGreater(c.bytes_received(), 0)
        self.assertTrue(c.version())

    def test_quote_updates_of_the_subscribed_security(self):
        c = self.client
        c.subscribe({"600000.SH": [3, 8]})
        answer = c.wait_for(lambda d: d.msg_type == 24, WAIT)
        self.assertIsNotNone(answer, "no subscription answer (24)")
        self.assertEqual(answer.profile["items"], [{"code": "600000.SH", "indicatorIds": [3, 8]}])
        update = c.wait_for(quote_of("600000.SH"), WAIT)
        self.assertIsNotNone(update, "no quote update of 600000.SH")
        (snap,) = update.record["snapshots"]
        values = item_values(snap)
        self.assertIsInstance(values[3], float)
        self.assertGreater(values[3], 0)
        self.assertEqual(update.profile["items"][0]["code"], "600000.SH")

    def test_deliveries_are_plain_copies(self):
        c = self.client
        c.subscribe({"600000.SH": [3, 8], "000001.SZ": [3]})
        kept = []
        deadline = time.monotonic() + WAIT
        while len(kept) < 20 and time.monotonic() < deadline:
            d = c.get(timeout=1)
            if d is not None and d.msg_type == 64:
                kept.append(d)
        self.assertEqual(len(kept), 20, "fewer than 20 quote updates")
        first = repr(kept[0])
        # Read long after the library freed the records: still the same values.
        for d in kept:
            self.assertEqual(only_python_values(d.record), [])
            self.assertEqual(only_python_values(d.profile, "profile"), [])
        self.assertEqual(repr(kept[0]), first)

    def test_unsubscribe_stops_that_security_only(self):
        c = self.client
        c.subscribe({"600000.SH": [3], "000001.SZ": [3]})
        self.assertIsNotNone(c.wait_for(quote_of("600000.SH"), WAIT))
        mark = len(self.sim.lines)
        c.unsubscribe({"600000.SH": [3]})
        self.assertIsNotNone(self.sim.wait_line(r"unsubscribe 600000\.SH", WAIT, start=mark))
        time.sleep(0.5)  # updates already on their way
        while c.get(timeout=0) is not None:
            pass
        codes = set()
        window = time.monotonic() + 1.5  # 15 ticks
        while time.monotonic() < window:
            d = c.get(timeout=0.1)
            if d is not None and d.msg_type == 64:
                codes.update(s["code"] for s in d.record["snapshots"])
        self.assertEqual(codes, {"000001.SZ"})

    def test_requests_are_answered_under_their_packet_ids(self):
        c = self.client
        kline = c.request_day_klines("600000.SH", 20240101, 20240131)
        peek = c.peek({"600000.SH": [3]})
        c.probe()
        c.request(zarvcomm.REQ_SERVER_SUB_INFO)
        self.assertNotEqual(kline, peek)
        got = {}
        deadline = time.monotonic() + WAIT
        while len(got) < 4 and time.monotonic() < deadline:
            d = c.get(timeout=1)
            if d is not None and d.msg_type in (3, 33, 59, 26):
                got.setdefault(d.msg_type, d)
        self.assertEqual(sorted(got), [3, 26, 33, 59])

        k = got[3]
        self.assertEqual(k.packet_id, kline)
        (table,) = k.record["series"]
        self.assertEqual((table["code"], table["dataKind"], table["period"]), ("600000.SH", 2, 10))
        self.assertGreater(table["rowCount"], 0)
        self.assertEqual(len(table["columns"]), table["columnCount"])
        rows = table_rows(table)
        dates = [row[1] for row in rows]  # indicator 1: the date
        self.assertTrue(all(20240101 <= x <= 20240131 for x in dates), dates)
        self.assertEqual(dates, sorted(dates))
        self.assertEqual(k.profile["items"][0]["code"], "600000.SH")

        self.assertEqual(got[33].packet_id, peek)
        self.assertEqual(got[33].record["snapshots"][0]["code"], "600000.SH")
        self.assertIn("value1", got[59].record)


    def test_history_by_column_name_agrees_with_the_live_market(self):
        c = self.client
        c.subscribe({"600000.SH": [4]})  # 4: the day's open
        bars = c.history("600000.SH", "day", dataframe=False)  # up to the previous trading day
        self.assertGreater(len(bars), 1)
        self.assertEqual([b["date"] for b in bars], sorted(b["date"] for b in bars))
        for b in bars:
            self.assertLessEqual(b["low"], min(b["open"], b["close"]), b)
            self.assertGreaterEqual(b["high"], max(b["open"], b["close"]), b)
            self.assertEqual(b["close"], round(b["close"], 2), b)  # no float noise
        # The live market opens where the last bar closed, and that day's trend ends there.
        quote = c.wait_for(quote_of("600000.SH"), WAIT)
        self.assertIsNotNone(quote)
        live_open = item_values(quote.record["snapshots"][0])[4]
        self.assertAlmostEqual(bars[-1]["close"], live_open, places=6)
        last_day = bars[-1]["date"]
        trend = c.history("600000.SH", "trend", last_day, dataframe=False)
        self.assertAlmostEqual(trend[-1]["price"], bars[-1]["close"], places=6)
        # A range is honoured at both ends.
        some = c.history("600000.SH", "day", bars[1]["date"], bars[-2]["date"], dataframe=False)
        self.assertEqual(some, bars[1:-1])

    def test_minute_history_lies_in_its_day_and_ends_at_the_day_close(self):
        c = self.client
        bars = c.history("600000.SH", "day", dataframe=False)
        day = bars[-1]["date"]
        minutes = c.history("600000.SH", "minute", day, day, dataframe=False)
        self.assertGreater(len(minutes), 1)
        self.assertEqual({m["date"] for m in minutes}, {day})
        times = [m["time"] for m in minutes]
        self.assertEqual(times, sorted(set(times)))  # one bar a moment, in order
        self.assertAlmostEqual(minutes[-1]["close"], bars[-1]["close"], places=6)
        self.assertEqual(max(m["high"] for m in minutes), bars[-1]["high"])
        with self.assertRaises(ValueError):
            c.history("600000.SH", "minute", day, day, period=10)
        with self.assertRaises(ValueError):
            c.history("600000.SH", "day", period=2)

    @unittest.skipUnless(HAVE_PANDAS, "pandas is not installed (it is optional)")
    def test_history_as_a_dataframe(self):
        c = self.client
        bars = c.history("600000.SH", "day", dataframe=False)
        df = c.history("600000.SH", "day", bars[0]["date"], bars[-1]["date"])
        self.assertEqual(list(df.columns[:7]), ["date", "open", "high", "low", "close", "volume", "amount"])
        self.assertEqual(df["close"].tolist(), [b["close"] for b in bars])
        self.assertEqual([int(t.strftime("%Y%m%d")) for t in df.index], [b["date"] for b in bars])
        self.assertEqual(df.attrs["indicator_ids"]["close"], 5)
        self.assertEqual(df.attrs["indicator_ids"]["open"], 3)
        trend = c.history("600000.SH", "trend", bars[-1]["date"])
        self.assertEqual(trend.index[0].strftime("%Y%m%d %H%M"), f"{bars[-1]['date']} 0931")
        self.assertEqual(trend["price"].iloc[-1], bars[-1]["close"])

    def test_history_keeps_what_it_read_past_and_times_out(self):
        c = self.client
        c.subscribe({"600000.SH": [3]})
        self.assertIsNotNone(c.wait_for(lambda d: d.msg_type == 24, WAIT))
        time.sleep(0.3)  # a few quote updates queue up meanwhile
        asked = time.monotonic()
        self.assertTrue(c.history("600000.SH", "deals", dataframe=False))
        kept = []
        while (d := c.get(timeout=0)) is not None and d.received < asked:
            kept.append(d)
        self.assertTrue(any(d.msg_type == zarvcomm.MSG_QUOTE_UPDATE for d in kept), kept)  # still there
        self.assertEqual([d.received for d in kept], sorted(d.received for d in kept))  # in order
        with self.assertRaises(KeyError):
            c.history("600000.SH", "weekly")
        with self.assertRaises(TimeoutError):
            c.history("600000.SH", "day", timeout=0)

    def test_iteration_ends_by_total_time_and_async_for_ends_on_cancel(self):
        c = self.client
        c.subscribe({"600000.SH": [3]})
        t = time.monotonic()
        got = list(c.deliveries(timeout=5, total=0.5))  # the feed never goes quiet for 5 s
        self.assertLess(time.monotonic() - t, 2.0)
        self.assertTrue(any(d.msg_type == zarvcomm.MSG_QUOTE_UPDATE for d in got))
        self.assertGreater(c.for_each(lambda d: d.msg_type != zarvcomm.MSG_QUOTE_UPDATE, total=WAIT), 0)

        async def consume(seen):
            async for d in c.aiter():
                if d.msg_type == zarvcomm.MSG_QUOTE_UPDATE:
                    seen.append(d)

        async def main():
            seen = []
            task = asyncio.ensure_future(consume(seen))
            deadline = time.monotonic() + WAIT
            while len(seen) < 3 and time.monotonic() < deadline:
                await asyncio.sleep(0.05)
            task.cancel()
            t = time.monotonic()
            with self.assertRaises(asyncio.CancelledError):
                await task
            return seen, time.monotonic() - t

        seen, took = asyncio.run(main())
        self.assertGreaterEqual(len(seen), 3)
        self.assertLess(took, 1.0)
        self.assertIsNotNone(c.wait_for(quote_of("600000.SH"), WAIT))  # the client goes on

    def test_statistics_count_the_session_and_time_the_probe(self):
        c = self.client
        c.probe()
        self.assertIsNotNone(c.wait_for(lambda d: d.msg_type == 59, WAIT))
        s = c.statistics()
        self.assertGreaterEqual(s["framesByType"][80], 1)
        self.assertGreaterEqual(s["framesByType"][59], 1)
        self.assertEqual(s["framesReceived"], sum(s["framesByType"]) + s["framesOtherType"])
        self.assertGreaterEqual(s["bytesReceived"], c.bytes_received())
        self.assertTrue(0 <= s["heartbeatRoundTripUs"] < WAIT * 1000000, s["heartbeatRoundTripUs"])
        self.assertGreaterEqual(s["msSinceLastFrame"], 0)

    def test_options_are_set_read_back_and_refused_out_of_range(self):
        c = self.client
        try:
            c.set_options(reconnect=True, reconnectMaxAttempts=4, queueHighPercent=90)
            o = c.options()
            self.assertEqual(o["flags"], zarvcomm.OPT_RECONNECT)
            self.assertEqual(o["reconnectMaxAttempts"], 4)
            self.assertEqual(o["queueHighPercent"], 90)
            self.assertEqual(o["reconnectFirstDelayMs"], 500)  # 0 given: the default
            with self.assertRaises(ZarvError) as refused:
                c.set_options(reconnectJitterPercent=101)
            self.assertEqual(refused.exception.code, -40)
            self.assertEqual(c.options()["reconnectMaxAttempts"], 4)  # nothing applied
            with self.assertRaises(TypeError):
                c.set_options(noSuchField=1)
        finally:
            c.set_options()  # back to the classic behaviour for the tests after

    def test_raw_bytes_are_wrapped_and_answered_as_a_text(self):
        c = self.client
        c.send_raw(b"\x01\x02\x03")
        d = c.wait_for(lambda d: d.msg_type == zarvcomm.MSG_TEXT, WAIT)
        self.assertIsNotNone(d, "no 48 text")
        self.assertEqual(d.record["text"], "raw 3 bytes: 01 02 03")
        self.assertEqual(d.record["raw"][:-1], b"raw 3 bytes: 01 02 03")
        self.assertTrue(d.record["raw"][-1] & 0x80)  # the checksum byte
        with self.assertRaises(ZarvError) as e:
            c.send_raw(b"")  # nothing to wrap
        self.assertEqual(e.exception.code, -1)

    def test_request_records_refuse_texts_too_long_for_them(self):
        with self.assertRaises(ValueError):
            self.client.request_day_klines("6" * 31)
        with self.assertRaises(ValueError):
            self.client.subscribe({"6" * 30: [3]})


class LifecycleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = Zarvsim("--market", "--market-interval", "50", "--keepalive", "1000")

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def test_close_is_safe_twice_and_a_new_client_connects_after(self):
        with Client() as c:
            c.connect(self.sim.address, user="first")
            c.wait_login(timeout=WAIT)
            self.assertTrue(c.connected)
        self.assertTrue(c.closed)
        self.assertFalse(c.connected)
        c.close()  # again: nothing happens
        with Client() as c2:
            c2.connect(self.sim.address, user="second")
            self.assertEqual(c2.wait_login(timeout=WAIT)["serverName"], "zarvsim")
        self.assertIsNotNone(self.sim.wait_line(r"login user=second", WAIT))

    def test_one_client_at_a_time(self):
        with Client() as c:
            c.connect(self.sim.address)
            other = Client()
            with self.assertRaises(RuntimeError):
                other.connect(self.sim.address)
            self.assertTrue(c.connected)

    def test_a_full_queue_merges_quote_updates_and_close_still_returns(self):
        c = Client(max_queue=3)
        self.addCleanup(c.close)
        c.connect(self.sim.address, user="slow")
        c.wait_login(timeout=WAIT)
        while c.get(timeout=0.2) is not None:  # the login answer and what follows it
            pass
        c.subscribe({"600000.SH": [3], "000001.SZ": [3]})
        deadline = time.monotonic() + WAIT
        while c._queue.conflated < 3 and time.monotonic() < deadline:
            time.sleep(0.05)  # ticks every 50 ms, nobody reads
        self.assertGreaterEqual(c._queue.conflated, 3)
        self.assertLessEqual(c._queue.qsize(), 3)
        t = time.monotonic()
        c.close()
        self.assertLess(time.monotonic() - t, 3.0)
        # What was queued before the close is still there to read: the
        # subscription answer, and quote updates that took in the earlier ones.
        got = list(c.deliveries())
        self.assertIn(24, [d.msg_type for d in got])
        merged = [d for d in got if d.msg_type == zarvcomm.MSG_QUOTE_UPDATE and d.conflated]
        self.assertTrue(merged, [d.msg_type for d in got])
        self.assertEqual({s["code"] for s in merged[0].record["snapshots"]}, {"600000.SH", "000001.SZ"})

    def test_a_dropped_client_is_collected_closed_and_another_may_connect(self):
        c = Client()
        c.connect(self.sim.address, user="dropped")
        c.wait_login(timeout=WAIT)
        c.subscribe({"600000.SH": [3]})
        self.assertIsNotNone(c.wait_for(quote_of("600000.SH"), WAIT))  # the callback is busy
        lib, ref = c._lib, weakref.ref(c)
        del c
        gc.collect()
        self.assertIsNone(ref(), "the dropped Client is still alive")
        self.assertNotEqual(lib.Zarvup_GetZarvStatus(zarvcomm.STATUS_CONNECTED, None), 1)
        with Client() as c2:
            c2.connect(self.sim.address, user="after")
            self.assertEqual(c2.wait_login(timeout=WAIT)["serverName"], "zarvsim")

    def test_a_client_whose_last_reference_goes_inside_the_callback_is_closed_there(self):
        entered, release = threading.Event(), threading.Event()

        def held_delivery(client, *args):  # holds the receive thread inside the callback
            entered.set()
            release.wait(WAIT)

        c = Client()
        c.connect(self.sim.address, user="inside")
        c.wait_login(timeout=WAIT)
        lib, ref = c._lib, weakref.ref(c)
        with mock.patch.object(Client, "_deliver", held_delivery):
            c.subscribe({"600000.SH": [3]})
            self.assertTrue(entered.wait(WAIT))
            del c  # the callback's own reference is the last one now
            release.set()
            deadline = time.monotonic() + WAIT
            while (ref() is not None or lib.Zarvup_GetZarvStatus(zarvcomm.STATUS_CONNECTED, None) == 1) \
                    and time.monotonic() < deadline:
                time.sleep(0.02)
        self.assertIsNone(ref())
        self.assertNotEqual(lib.Zarvup_GetZarvStatus(zarvcomm.STATUS_CONNECTED, None), 1)
        with Client() as c2:
            c2.connect(self.sim.address, user="after-inside")
            self.assertEqual(c2.wait_login(timeout=WAIT)["serverName"], "zarvsim")

    def test_refused_connection_raises_its_code(self):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()  # nothing listens there now
        c = Client()
        with self.assertRaises(ZarvError) as e:
            c.connect(f"127.0.0.1:{port}")
        self.assertEqual(e.exception.code, -20)
        self.assertTrue(c.closed)

    def test_bad_settings_are_refused_before_the_library_sees_them(self):
        c = Client()
        cases = [
            ("no servers", dict(servers=[])),
            ("user name over 31 bytes", dict(servers=self.sim.address, user="u" * 32)),
            ("81 login IDs", dict(servers=self.sim.address, login_ids=range(81))),
            ("unknown proxy type", dict(servers=self.sim.address, proxy_type="ftp")),
        ]
        for label, kwargs in cases:
            with self.subTest(label):
                with self.assertRaises(ValueError):
                    c.connect(**kwargs)
                self.assertTrue(c.closed)


class LostConnectionTest(unittest.TestCase):
    def test_a_closed_link_delivers_505(self):
        sim = Zarvsim("--close-after", "300", "--keepalive", "1000")
        try:
            with Client() as c:
                c.connect(sim.address)
                lost = c.wait_for(lambda d: d.msg_type == zarvcomm.MSG_CONNECTION_LOST, WAIT)
                self.assertIsNotNone(lost, "no 505 after the server closed the link")
                self.assertIsNone(lost.record)
                self.assertIsNone(lost.profile)
        finally:
            sim.stop()


class DecodeFrameTest(unittest.TestCase):
    def test_a_frame_decodes_on_the_calling_thread(self):
        # A msgType 48 frame with the bytes 01 02 03 and the trailer of packet ID 1.
        frame = bytes.fromhex("89 B0 01 02 03 01 01 00 00 00 C1")
        with Client() as c:
            c.decode_frame(frame)
            d = c.get(timeout=0)  # queued before decode_frame returned
            self.assertIsNotNone(d)
            self.assertEqual(d.msg_type, 48)
            # The text runs to the end of the frame; the trailer's zero bytes end the C text.
            self.assertEqual(d.record["raw"], b"\x01\x02\x03\x01\x01")
            self.assertIsNone(c.get(timeout=0))

    def test_a_failed_conversion_is_raised_to_the_reader_not_into_the_library(self):
        frame = bytes.fromhex("89 B0 01 02 03 01 01 00 00 00 C1")
        with Client() as c, mock.patch.object(zarvcomm.convert, "convert_record", side_effect=KeyError("boom")):
            c.decode_frame(frame)  # the callback returned normally
            with self.assertRaises(RuntimeError) as e:
                c.get(timeout=0)
            self.assertIsInstance(e.exception.__cause__, KeyError)
            self.assertIsNone(c.get(timeout=0))  # raised once

    def test_decoding_into_a_full_queue_reports_instead_of_waiting_on_itself(self):
        frame = bytes.fromhex("89 B0 01 02 03 01 01 00 00 00 C1")
        with Client(max_queue=1) as c:
            c.decode_frame(frame)
            c.decode_frame(frame)  # returns: the callback does not wait for a reader on this thread
            self.assertEqual(c.get(timeout=0).msg_type, 48)
            with self.assertRaises(RuntimeError):
                c.get(timeout=0)

    def test_frames_shorter_than_their_prefix_claims_are_refused(self):
        def prefix(n):  # stop-bit: 7 bits a byte, most significant first, the last byte marked
            groups = [n & 0x7F]
            while n >> 7:
                n >>= 7
                groups.append(n & 0x7F)
            groups.reverse()
            groups[-1] |= 0x80
            return bytes(groups)

        whole = bytes.fromhex("89 B0 01 02 03 01 01 00 00 00 C1")
        cases = [
            ("empty", b""),
            ("3 bytes claiming 2,000", prefix(2000) + b"\xb0"),
            ("6 bytes claiming about 100 MB", prefix(100_000_000) + b"\xb0\xb0"),
            ("a prefix that never ends", b"\x01\x02\x03"),
            ("a prefix longer than 5 bytes", b"\x00" * 5 + b"\x81\xba\xba"),
            ("one byte short", whole[:-1]),
        ]
        self.assertEqual(len(cases[1][1]), 3)
        self.assertEqual(len(cases[2][1]), 6)
        with Client() as c:
            for label, frame in cases:
                with self.subTest(label):
                    with self.assertRaises(ValueError):
                        c.decode_frame(frame)
                    self.assertIsNone(c.get(timeout=0))
            c.decode_frame(whole + b"\x00")  # more than the prefix claims: only the message is read
            self.assertEqual(c.get(timeout=0).msg_type, 48)

if __name__ == "__main__":
    unittest.main()
