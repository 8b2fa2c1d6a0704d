"""python/examples/quotes.py against zarvsim: it logs in and prints quotes; and
Ctrl-C in a reading loop ends the script as Python ends on it."""

import os
import re
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zarvsim_fixture import Zarvsim  # noqa: E402

PACKAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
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

    def test_ctrl_c_ends_a_reading_loop_cleanly(self):
        loops = [
            ("for over deliveries()", "for d in c.deliveries():\n        pass"),
            ("async for over aiter()",
             "async def main():\n        async for d in c.aiter():\n            pass\n    asyncio.run(main())"),
        ]
        sim = Zarvsim("--market", "--market-interval", "20", "--keepalive", "1000")
        try:
            for label, loop in loops:
                with self.subTest(label):
                    script = (
                        "import asyncio, sys, zarvcomm\n"
                        "with zarvcomm.Client() as c:\n"
                        f"    c.connect('{sim.address}')\n"
                        "    c.wait_login(timeout=10)\n"
                        "    c.subscribe({'600000.SH': [3]})\n"
                        "    c.wait_for(lambda d: d.msg_type == zarvcomm.MSG_QUOTE_UPDATE, 10)\n"
                        "    print('reading', flush=True)\n"
                        f"    {loop}\n"
                    )
                    env = dict(os.environ, PYTHONPATH=PACKAGE)
                    p = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, text=True, env=env)
                    try:
                        self.assertEqual(p.stdout.readline().strip(), "reading")
                        p.send_signal(signal.SIGINT)
                        _, err = p.communicate(timeout=10)
                    finally:
                        if p.poll() is None:
                            p.kill()
                            p.communicate()
                    # Python's own exit for an uncaught KeyboardInterrupt: no crash, no hang.
                    self.assertIn(p.returncode, (-signal.SIGINT, 130, 1), err)
                    self.assertIn("KeyboardInterrupt", err)
                    self.assertNotIn("Fatal Python error", err)
        finally:
            sim.stop()

    def test_without_a_server_it_prints_its_usage(self):
        run = subprocess.run([sys.executable, EXAMPLE], capture_output=True, text=True, timeout=30)
        self.assertEqual(run.returncode, 2)
        self.assertIn("quotes.py 127.0.0.1:17709", run.stderr)


if __name__ == "__main__":
    unittest.main()
