#!/usr/bin/env python3
"""Prints the quotes of a few securities from a quote server, one line each.

    python3 python/examples/quotes.py 127.0.0.1:17709 [seconds] [code ...]

Against zarvsim's simulated market:

    build/dev/tools/zarvsim/zarvsim --port 17709 --market &
    ZARVCOMM_LIBRARY=build/dev/libZarvComm.so python3 python/examples/quotes.py 127.0.0.1:17709 10
"""

import os
import sys
import time
from typing import List

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import zarvcomm  # noqa: E402

# Indicator numbers: 3 the last price, 5 the day's high, 6 the low, 8 the volume.
INDICATORS = [3, 5, 6, 8]
NAMES = {3: "last", 5: "high", 6: "low", 8: "volume"}


def main(argv: List[str]) -> int:
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    server = argv[1]
    seconds = float(argv[2]) if len(argv) > 2 else 10.0
    codes = argv[3:] or ["600000.SH", "000001.SZ"]

    with zarvcomm.Client() as client:
        try:
            client.connect(server, user="quotes")
            login = client.wait_login(timeout=10)
        except (zarvcomm.ZarvError, TimeoutError) as e:
            print(f"cannot log in: {e}", file=sys.stderr)
            return 3
        print(f"logged in to {login['serverName']} at {client.server_name()}")
        client.subscribe({code: INDICATORS for code in codes})

        quotes = 0
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            d = client.get(timeout=max(0.0, end - time.monotonic()))
            if d is None:
                break
            if d.msg_type == zarvcomm.MSG_CONNECTION_LOST:
                print("connection lost", file=sys.stderr)
                return 4
            if d.msg_type != zarvcomm.MSG_QUOTE_UPDATE:
                continue
            for snap in d.record["snapshots"]:
                values = zarvcomm.item_values(snap)
                shown = " ".join(f"{NAMES[i]}={values[i]:g}" for i in INDICATORS if values.get(i) is not None)
                print(f"{snap['code']} {shown}", flush=True)
                quotes += 1
        print(f"{quotes} quotes")
    return 0 if quotes else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
