"""python/examples/quotes.py against zarvsim: it logs in and prints quotes."""

import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zarvsim_fixture import Zarvsim  # noqa: E402

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "quotes.py")


class QuotesExampleTest(unittest.TestCase):
    def test_prints_quotes_of_the_codes_asked_for(self):
        sim = Zarvsim("--market", "--market-interval", "100", "--keepalive", "1000")
        try:
            run = subprocess.run(
                [sys.executable, EXAMPLE, sim.address, "2", "600000.SH"],
                capture_output=True, text=True, timeout=60,
            )
        finally:
            sim.stop()
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        lines = run.stdout.splitlines()
        self.assertEqual(lines[0], f"logged in to zarvsim at {sim.address}")
        quotes = [line for line in lines if re.fullmatch(r"600000\.SH last=[0-9.]+ .*volume=\d+", line)]
        self.assertGreater(len(quotes), 3, run.stdout)
        self.assertEqual(lines[-1], f"{len(quotes)} quotes")

    def test_without_a_server_it_prints_its_usage(self):
        run = subprocess.run([sys.executable, EXAMPLE], capture_output=True, text=True, timeout=30)
        self.assertEqual(run.returncode, 2)
        self.assertIn("quotes.py 127.0.0.1:17709", run.stderr)


if __name__ == "__main__":
    unittest.main()
