"""The converters on records built in memory: what is copied, how counts and
null pointers bound the walk. No library needed."""

import ctypes
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from zarvcomm import convert, records as r  # noqa: E402


def addr(obj):
    return ctypes.addressof(obj)


def items_array(*entries):
    """IndicatorItems from (id, kind, value[, raw]) tuples; returns (array, keep)."""
    arr = (r.IndicatorItem * len(entries))()
    keep = []
    for it, entry in zip(arr, entries):
        it.id, it.kind = entry[0], entry[1]
        value = entry[2]
        if entry[1] == r.KIND_DOUBLE:
            it.value.d = value
        elif entry[1] == r.KIND_INT64:
            it.value.i64 = value
        elif entry[1] == r.KIND_INT32:
            it.value.i32 = value
        elif entry[1] == r.KIND_TEXT:
            buf = ctypes.create_string_buffer(value)
            keep.append(buf)
            it.value.text = addr(buf)
        if len(entry) > 3:
            it.keepsRaw = 1
            it.raw = entry[3]
    return arr, keep


class SnapshotTest(unittest.TestCase):
    def _packet(self, count, n_records):
        recs = [r.SnapshotRecord() for _ in range(n_records)]
        self.keep = [recs]
        for i, rec in enumerate(recs):
            rec.code = f"60000{i}.SH".encode()
            arr, keep = items_array((3, r.KIND_DOUBLE, 10.5 + i, 10500 + i), (8, r.KIND_INT64, 1 << 40),
                                    (5, r.KIND_INT32, -7), (16, r.KIND_TEXT, b"\xd6\xd0abc"),
                                    (2, r.KIND_EMPTY, 0))
            self.keep += [arr, keep]
            rec.itemCount = len(arr)
            rec.items = arr
            if i:
                recs[i - 1].next = ctypes.pointer(rec)
        p = r.ZarvPacket()
        p.number = 7
        p.snapshotCount = count
        p.snapshotHead = ctypes.pointer(recs[0])
        p.playType = -1
        self.keep.append(p)
        return p

    def test_values_by_kind_and_the_raw_integer(self):
        p = self._packet(1, 1)
        got = convert.convert_record(64, addr(p))
        self.assertEqual(got["number"], 7)
        self.assertEqual(got["playType"], -1)
        (snap,) = got["snapshots"]
        self.assertEqual(snap["code"], "600000.SH")
        self.assertEqual(
            snap["items"],
            [
                {"id": 3, "kind": 2, "value": 10.5, "raw": 10500},
                {"id": 8, "kind": 3, "value": 1 << 40},
                {"id": 5, "kind": 1, "value": -7},
                {"id": 16, "kind": 4, "value": "\xd6\xd0abc"},
                {"id": 2, "kind": r.KIND_EMPTY, "value": None},
            ],
        )
        self.assertEqual(convert.item_values(snap)[3], 10.5)
        # latin-1 gives the library's bytes back.
        self.assertEqual(snap["items"][3]["value"].encode("latin-1"), b"\xd6\xd0abc")

    def test_the_list_is_walked_to_its_count_and_never_past_a_null_link(self):
        cases = [("count below the list", 2, 3, 2), ("count equal", 3, 3, 3), ("count above the list", 9, 3, 3),
                 ("count zero", 0, 3, 0), ("count negative", -1, 3, 0)]
        for label, count, n, expected in cases:
            with self.subTest(label):
                got = convert.convert_record(64, addr(self._packet(count, n)))
                self.assertEqual([s["code"] for s in got["snapshots"]], [f"60000{i}.SH" for i in range(expected)])

    def test_a_count_without_its_array_gives_no_items(self):
        rec = r.SnapshotRecord(code=b"X", itemCount=5)
        p = r.ZarvPacket(snapshotCount=1, snapshotHead=ctypes.pointer(rec))
        self.assertEqual(convert.convert_record(33, addr(p))["snapshots"][0]["items"], [])

    def test_the_copy_outlives_the_record(self):
        p = self._packet(1, 1)
        got = convert.convert_record(64, addr(p))
        ctypes.memset(addr(self.keep[0][0]), 0, ctypes.sizeof(r.SnapshotRecord))
        self.assertEqual(got["snapshots"][0]["code"], "600000.SH")


class SeriesTest(unittest.TestCase):
    def test_columns_by_value_kind_and_the_text_position_columns(self):
        rows = 2
        date = (r.SeriesCell * rows)()
        date[0].i32, date[1].i32 = 20240102, 20240103
        close = (r.SeriesCell * rows)()
        close[0].d, close[1].d = 10.01, 10.02
        texts = [ctypes.create_string_buffer(b"1,2"), ctypes.create_string_buffer(b"3")]
        positions = (r.SeriesCell * rows)()
        positions[0].text, positions[1].text = addr(texts[0]), addr(texts[1])
        columns = (ctypes.POINTER(r.SeriesCell) * 4)(
            ctypes.cast(date, ctypes.POINTER(r.SeriesCell)),
            ctypes.cast(close, ctypes.POINTER(r.SeriesCell)),
            ctypes.cast(positions, ctypes.POINTER(r.SeriesCell)),
            None,
        )
        ids = (ctypes.c_uint16 * 4)(1, 3, 10010, 9)
        kinds = (ctypes.c_uint16 * 4)(1, 2, 3, 2)  # 10010 holds texts under a numeric kind
        t = r.SeriesTable(code=b"600000.SH", dataKind=2, period=10, columnCount=4, rowCount=rows)
        t.indicatorIds = ids
        t.valueKinds = kinds
        t.columns = columns
        setattr(t, "param4", 4)
        p = r.ZarvPacket(seriesCount=1, seriesHead=ctypes.pointer(t), playType=-1)
        got = convert.convert_record(3, addr(p))["series"][0]
        self.assertEqual((got["code"], got["dataKind"], got["period"], got["param4"]), ("600000.SH", 2, 10, 4))
        self.assertEqual(got["indicatorIds"], [1, 3, 10010, 9])
        self.assertEqual(got["columns"], [[20240102, 20240103], [10.01, 10.02], ["1,2", "3"], None])
        self.assertEqual(convert.table_rows(got)[1], {1: 20240103, 3: 10.02, 10010: "3", 9: None})

    def test_a_table_without_arrays(self):
        t = r.SeriesTable(code=b"A", columnCount=3, rowCount=5)
        p = r.ZarvPacket(seriesCount=1, seriesHead=ctypes.pointer(t))
        got = convert.convert_record(21, addr(p))["series"][0]
        self.assertEqual((got["indicatorIds"], got["columns"], got["items"]), ([], [], []))


class OtherRecordsTest(unittest.TestCase):
    def test_text_48_drops_the_checksum_byte(self):
        buf = ctypes.create_string_buffer(b"hello\xc1")
        self.assertEqual(convert.convert_record(48, addr(buf)), {"text": "hello", "raw": b"hello\xc1"})

    def test_holo_volumes_between_first_and_end(self):
        vols = (ctypes.c_int32 * 3)(5, 6, 7)
        h = r.HoloLevelItem(code=b"600000.SH", price=10.5)
        h.volumes = ctypes.cast(vols, ctypes.POINTER(ctypes.c_int32))
        h.volumesEnd = ctypes.cast(addr(vols) + 2 * 4, ctypes.POINTER(ctypes.c_int32))
        self.assertEqual(convert.convert_record(23, addr(h))["volumes"], [5, 6])
        # An end before the start is damage: no volumes rather than a wild read.
        h.volumesEnd = ctypes.cast(addr(vols) - 4, ctypes.POINTER(ctypes.c_int32))
        self.assertIsNone(convert.convert_record(23, addr(h))["volumes"])

    def test_code_lists_keep_null_entries(self):
        a = ctypes.create_string_buffer(b"600000.SH")
        codes = (ctypes.c_void_p * 2)(addr(a), None)
        c = r.CodeList(listType=1, count=2, codes=codes)
        self.assertEqual(convert.convert_record(34, addr(c))["codes"], ["600000.SH", None])

    def test_login_answer_texts_may_be_null(self):
        ip = ctypes.create_string_buffer(b"127.0.0.1")
        s = r.ServerInfoRecord(value1=1, value2=-2, serverIP=addr(ip))
        self.assertEqual(
            convert.convert_record(80, addr(s)),
            {"value1": 1, "value2": -2, "text": None, "serverIP": "127.0.0.1", "serverName": None},
        )

    def test_profiles_by_msg_type(self):
        ids = (ctypes.c_uint16 * 2)(3, 8)
        w = (r.WatchItem * 1)()
        w[0].code = b"600000.SH"
        w[0].indicatorIds = ids
        w[0].indicatorCount = 2
        p = r.DataProfile(itemCount=1, items=addr(w), packetID=9)
        self.assertEqual(convert.convert_profile(64, addr(p)),
                         {"packetID": 9, "items": [{"code": "600000.SH", "indicatorIds": [3, 8]}]})
        s = (r.SeriesProfileItem * 1)()
        s[0].code = b"600000.SH"
        s[0].dataKind, s[0].period, s[0].param3, s[0].param4 = 2, 10, 3, 4
        s[0].indicatorCount = 40  # more than the array holds: cut at 32
        p2 = r.DataProfile(itemCount=1, items=addr(s), packetID=5)
        got = convert.convert_profile(3, addr(p2))["items"][0]
        self.assertEqual((got["param3"], got["param4"], len(got["indicatorIds"])), (3, 4, 32))
        self.assertIsNone(convert.convert_profile(80, addr(p)))
        self.assertIsNone(convert.convert_profile(64, None))

    def test_config_files_in_both_forms(self):
        def entry(e, file_id, name, label):
            e.fileID, e.present, e.contentLength, e.stamp = file_id, 1, 3, 20240108
            e.name, e.label = name, label

        listing = r.ConfigFileRecord(flag=0, count=2)
        entries = (r.ConfigEntry * 2)()
        entry(entries[0], 1, "zarv.cfg", "main")
        entry(entries[1], 2, "\u884c\u60c5.cfg", "")
        listing.entries = entries
        content = ctypes.create_string_buffer(b"a\0b", 3)
        one = r.ConfigFileRecord(flag=1, count=1, content=addr(content))
        entry(one.entry, 7, "rules.cfg", "rules")
        # A wchar_t beyond Unicode reads as None instead of failing the record.
        bad = r.ConfigFileRecord(flag=1, count=1)
        entry(bad.entry, 8, "x", "y")
        ctypes.memmove(addr(bad.entry) + r.ConfigEntry.name.offset, (ctypes.c_uint32 * 1)(0x110000), 4)

        got = convert.convert_record(57, addr(listing))
        self.assertEqual([(e["fileID"], e["name"], e["label"], e["stamp"]) for e in got["entries"]],
                         [(1, "zarv.cfg", "main", 20240108), (2, "\u884c\u60c5.cfg", "", 20240108)])
        got = convert.convert_record(57, addr(one))
        self.assertEqual((got["entry"]["name"], got["entry"]["label"], got["content"]), ("rules.cfg", "rules", b"a\0b"))
        got = convert.convert_record(57, addr(bad))
        if ctypes.sizeof(ctypes.c_wchar) == 4:
            self.assertEqual((got["entry"]["name"], got["entry"]["label"]), (None, "y"))

    def test_null_and_unknown_records(self):
        self.assertIsNone(convert.convert_record(64, None))
        buf = ctypes.create_string_buffer(16)
        self.assertIsNone(convert.convert_record(999, addr(buf)))


if __name__ == "__main__":
    unittest.main()
