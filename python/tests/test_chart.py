"""python/examples/kline_chart.py against zarvsim: one candle a trading day."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zarvsim_fixture import Zarvsim  # noqa: E402

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "kline_chart.py")

try:
    import matplotlib.image
    HAVE_MATPLOTLIB = True
except ImportError:
    HAVE_MATPLOTLIB = False


def candle_columns(path):
    """Runs of adjacent pixel columns holding a candle's colour (red or green,
    not the black and grey of axes and text)."""
    img = matplotlib.image.imread(path)[:, :, :3]
    r, g, b = img[:, :, 0], img[:, :, 1], img[:, :, 2]
    red = (r > 0.6) & (g < 0.4) & (b < 0.4)
    green = (g > 0.45) & (r < 0.4) & (b < 0.4)
    marked = (red | green).any(axis=0)
    runs, inside = 0, False
    for m in marked:
        runs += bool(m) and not inside
        inside = bool(m)
    return runs


@unittest.skipUnless(HAVE_MATPLOTLIB, "matplotlib is not installed (it is optional)")
class ChartTest(unittest.TestCase):
    def test_one_candle_for_each_trading_day_of_the_range(self):
        sim = Zarvsim("--market", "--market-date", "20240120")
        out = tempfile.mkdtemp(prefix="zarv-chart-")
        self.addCleanup(shutil.rmtree, out, True)
        cases = [
            ("a week and a day: Tuesday to Tuesday", "20240102", "20240109", 6),
            ("two weeks, the weekends left out", "20240101", "20240112", 10),
            ("one day", "20240105", "20240105", 1),
        ]
        try:
            for label, start, end, days in cases:
                with self.subTest(label):
                    png = os.path.join(out, f"{start}-{end}.png")
                    run = subprocess.run([sys.executable, EXAMPLE, sim.address, "600000.SH", png, start, end],
                                         capture_output=True, text=True, timeout=60)
                    self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                    self.assertEqual(re.search(r"^(\d+) candles", run.stdout).group(1), str(days))
                    self.assertEqual(candle_columns(png), days)
        finally:
            sim.stop()


if __name__ == "__main__":
    unittest.main()
