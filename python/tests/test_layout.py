"""The ctypes records against the header: every record, size, alignment and
field, as a C probe compiled from include/zarvcomm.h reports them.

ZARV_LAYOUT_PROBE names the probe program (CMake builds it and sets it).
"""

import ctypes
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zarvcomm import records  # noqa: E402

import gen_layout_probe  # noqa: E402

_probe = None


def setUpModule():
    global _probe
    path = os.environ.get("ZARV_LAYOUT_PROBE")
    if not path:
        raise RuntimeError("ZARV_LAYOUT_PROBE is not set: run through ctest, or point it at the built zarv_layout_probe")
    out = subprocess.run([path], check=True, capture_output=True, text=True, timeout=30).stdout
    _probe = json.loads(out)


def _ctypes_fields(cls):
    return [(name, getattr(cls, name).offset, getattr(cls, name).size) for name, *_ in cls._fields_]


class HeaderLayoutTest(unittest.TestCase):
    def test_every_header_record_is_mirrored_and_nothing_else(self):
        header = {rec["name"] for rec in _probe["records"]}
        ours = set(records.RECORDS)
        self.assertEqual(sorted(header - ours), [], "records of the header missing in zarvcomm.records")
        self.assertEqual(sorted(ours - header), [], "records in zarvcomm.records that the header lacks")
        self.assertGreaterEqual(len(header), 38)

    def test_the_probe_read_every_record_of_the_header(self):
        self.assertEqual(_probe["unreadable"], [], "records of the header the probe generator cannot read")

    def test_aliases(self):
        self.assertEqual(_probe["aliases"], records.ALIASES)
        for alias, target in records.ALIASES.items():
            self.assertIs(getattr(records, alias), records.RECORDS[target])

    def test_sizes_alignments_and_kinds(self):
        for rec in _probe["records"]:
            cls = records.RECORDS.get(rec["name"])
            if cls is None:
                continue  # reported by the test above
            with self.subTest(record=rec["name"]):
                self.assertEqual(ctypes.sizeof(cls), rec["size"], "size")
                self.assertEqual(ctypes.alignment(cls), rec["align"], "alignment")
                expected = ctypes.Union if rec["kind"] == "union" else ctypes.Structure
                self.assertTrue(issubclass(cls, expected), f"a {rec['kind']} in the header")

    def test_every_field_name_order_offset_and_size(self):
        for rec in _probe["records"]:
            cls = records.RECORDS.get(rec["name"])
            if cls is None:
                continue
            with self.subTest(record=rec["name"]):
                self.assertEqual(_ctypes_fields(cls), [tuple(f) for f in rec["fields"]])

    def test_probe_covers_the_known_fixed_points(self):
        # A few offsets the header itself asserts, so that a probe that printed
        # nothing sensible cannot pass the comparisons above by agreeing with ctypes.
        by_name = {rec["name"]: rec for rec in _probe["records"]}
        fields = {name: dict((f[0], f[1]) for f in rec["fields"]) for name, rec in by_name.items()}
        self.assertEqual(by_name["ConnectInfo"]["size"], 1528)
        self.assertEqual(fields["ConnectInfo"]["proxyFlag"], 1512)
        self.assertEqual(fields["SeriesProfileItem"]["param3"], 48)
        self.assertEqual(fields["PlaybackRecord"]["next"], 17432)
        self.assertEqual(by_name["ZarvPacket"]["size"], 128)
        self.assertEqual(by_name["CZarvMarketEventData"]["size"], 128)
        self.assertEqual(fields["CZarvMarketEventData"]["code"], 48)
        self.assertEqual(fields["CZarvMarketEventData"]["comments"], 78)
        self.assertEqual(fields["CZarvMarketEventData"]["next"], 120)


class ProbeGeneratorTest(unittest.TestCase):
    """The header parser behind the probe, on small fixtures."""

    def test_reads_records_fields_and_aliases(self):
        text = """
        /* a comment with typedef struct Fake { int x; } Fake; inside */
        #define X 1
        typedef struct A {
          char code[32];          /* trailing comment; with a semicolon */
          uint16_t* ids;
          struct A* next;
          int32_t grid[2][3];
        } A;
        typedef union U { double d; char* text; } U;
        typedef A B;
        typedef int NotARecord;
        """
        recs, aliases, unreadable = gen_layout_probe.parse(text)
        self.assertEqual(recs, [("struct", "A", ["code", "ids", "next", "grid"]), ("union", "U", ["d", "text"])])
        self.assertEqual(aliases, {"B": "A"})
        self.assertEqual(unreadable, [])

    def test_lists_records_it_cannot_read(self):
        cases = [
            ("two declarators", "typedef struct A { int a, b; } A;"),
            ("a function pointer", "typedef struct A { int (*f)(void); } A;"),
            ("a tag unlike the name", "typedef struct A { int a; } B;"),
        ]
        for label, text in cases:
            with self.subTest(label):
                recs, _, unreadable = gen_layout_probe.parse(text + " typedef struct C { int c; } C;")
                self.assertEqual([name for _, name, _ in recs], ["C"])
                self.assertEqual(len(unreadable), 1)

    def test_the_probe_source_lists_the_unreadable(self):
        source = gen_layout_probe.probe_source([("struct", "C", ["c"])], {}, [("A", "cannot read 'int (*f)(void)'")])
        self.assertIn('\\"unreadable\\": [[\\"A\\", \\"cannot read ', source)


if __name__ == "__main__":
    unittest.main()
