"""zarvsim on a free loopback port, for the Client tests.

ZARVSIM names the program (CMake sets it). Every wait here is bounded.
"""

import os
import re
import subprocess
import threading
import time

_LISTENING = re.compile(r"listening on 127\.0\.0\.1:(\d+)")


class Zarvsim:
    def __init__(self, *args, duration=60):
        path = os.environ.get("ZARVSIM")
        if not path:
            raise RuntimeError("ZARVSIM is not set: run through ctest, or point it at the built zarvsim")
        self.lines = []
        self._cond = threading.Condition()
        self.proc = subprocess.Popen(
            [path, "--port", "0", "--duration", str(duration), *args],
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
        )
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        line = self.wait_line(_LISTENING, timeout=10)
        if line is None:
            self.stop()
            raise RuntimeError("zarvsim did not start:\n" + "\n".join(self.lines))
        self.port = int(_LISTENING.search(line).group(1))
        self.address = f"127.0.0.1:{self.port}"

    def _read(self):
        for line in self.proc.stdout:
            with self._cond:
                self.lines.append(line.rstrip("\n"))
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    def wait_line(self, pattern, timeout, start=0):
        """The first line from index start on that matches pattern, or None."""
        rx = re.compile(pattern) if isinstance(pattern, str) else pattern
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in self.lines[start:]:
                    if rx.search(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self._reader.is_alive()):
                    return None
                self._cond.wait(min(left, 0.2))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=5)
        self._reader.join(timeout=5)
        self.proc.stdout.close()
