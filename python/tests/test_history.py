"""Series tables by column name, quotes by indicator name. No library needed."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from zarvcomm import history, quotes, records as r  # noqa: E402

try:
    import pandas  # noqa: F401 - optional
    HAVE_PANDAS = True
except ImportError:
    HAVE_PANDAS = False

D, I64 = r.KIND_DOUBLE, r.KIND_INT64


def table(ids, kinds, columns, data_kind=2):
    return {"code": "600000.SH", "dataKind": data_kind, "indicatorIds": ids, "valueKinds": kinds,
            "columns": columns, "rowCount": max((len(c) for c in columns if c is not None), default=0)}


KLINE = table([1, 7, 6, 3, 5, 8, 59], [I64, D, D, D, D, I64, I64],
              [[20240102, 20240103], [31.92, 31.91], [32.160000000000004, 32.18], [32.12, 31.95],
               [31.95, 32.15], [100, 200], [3000, 6000]])


class NamesTest(unittest.TestCase):
    def test_columns_are_named_by_the_kind_of_table(self):
        cases = [
            ("a day K-line answer", KLINE, 3, ["date", "low", "high", "open", "close", "volume", "amount"]),
            ("a 21 answer of K-line data", KLINE, 21, ["date", "low", "high", "open", "close", "volume", "amount"]),
            ("a trend: 3 is the price", table([2, 3, 8, 79], [I64, D, I64, D], [[], [], [], []], 1), 17,
             ["time", "price", "volume", "average"]),
            ("unknown numbers and a repeated name", table([1, 999, 10, 59], [I64, D, I64, I64], [[]] * 4), 3,
             ["date", "i999", "amount", "amount_59"]),
        ]
        for label, t, msg_type, names in cases:
            with self.subTest(label):
                self.assertEqual(history.column_names(t, msg_type), names)

    def test_rows_by_name_with_the_noise_rounded_off(self):
        rows = history.named_rows(KLINE, 3)
        self.assertEqual(rows[0], {"date": 20240102, "low": 31.92, "high": 32.16, "open": 32.12, "close": 31.95,
                                   "volume": 100, "amount": 3000})
        self.assertEqual(KLINE["columns"][2][0], 32.160000000000004)  # the table keeps the raw cell
        # A column without its cells reads as None, a short one too.
        t = table([1, 3], [I64, D], [[20240102, 20240103], None])
        self.assertEqual(history.named_rows(t, 3), [{"date": 20240102, "open": None}, {"date": 20240103, "open": None}])

    def test_quotes_by_indicator_name_and_raw_by_number(self):
        record = {"snapshots": [{"code": "600000.SH", "items": [
            {"id": 3, "kind": D, "value": 10.120000000000001}, {"id": 8, "kind": I64, "value": 5},
            {"id": 11, "kind": D, "value": 10.1}, {"id": 777, "kind": D, "value": 1.5}]}]}
        (q,) = quotes(record)
        self.assertEqual((q.code, q.last, q.volume), ("600000.SH", 10.12, 5))
        self.assertEqual(q.values, {"last": 10.12, "volume": 5, "bid1": 10.1, "i777": 1.5})
        self.assertEqual(q.raw[3], 10.120000000000001)
        self.assertEqual(quotes(None), [])
        # The factor of a price that kept its wire integer gives its decimals.
        cases = [
            ("factor 1000", 12.345000000000001, 12345, 12.345),
            ("factor 100", 10.120000000000001, 1012, 10.12),
            ("a value its wire integer does not give: six decimals", 10.1234567, 1012, 10.123457),
            ("factor 1", 7.0000001, 7, 7.0),
            ("no power of ten: six decimals", 1.23456789, 3, 1.234568),
        ]
        for label, value, wire, want in cases:
            with self.subTest(label):
                (q,) = quotes({"snapshots": [{"code": "X", "items": [
                    {"id": 3, "kind": D, "value": value, "raw": wire}]}]})
                self.assertEqual((q.last, q.raw[3], q.unscaled[3]), (want, value, wire))

    @unittest.skipUnless(HAVE_PANDAS, "pandas is not installed (it is optional)")
    def test_dataframe_columns_in_the_usual_order_indexed_by_date_and_time(self):
        df = history.to_dataframe(KLINE, 3)
        self.assertEqual(list(df.columns), ["date", "open", "high", "low", "close", "volume", "amount"])
        self.assertEqual([t.strftime("%Y-%m-%d") for t in df.index], ["2024-01-02", "2024-01-03"])
        self.assertEqual(df["high"].tolist(), [32.16, 32.18])
        self.assertEqual(df.attrs["indicator_ids"]["low"], 7)
        trend = table([2, 3], [I64, D], [[93100, 93200], [1.0, 2.0]], 1)
        self.assertEqual([t.strftime("%Y%m%d %H%M%S") for t in history.to_dataframe(trend, 17, day=20240105).index],
                         ["20240105 093100", "20240105 093200"])
        self.assertEqual(history.to_dataframe(trend, 17).index.tolist(), [93100, 93200])  # no day: by time


if __name__ == "__main__":
    unittest.main()
