#!/usr/bin/env python3
"""Draws the day K-line candlesticks of one security into a PNG (matplotlib).

    python3 python/examples/kline_chart.py 127.0.0.1:17709 600000.SH chart.png [start end]

start and end are YYYYMMDD dates, both included (default: the server's last
20 trading days). Against zarvsim's simulated market:

    build/dev/tools/zarvsim/zarvsim --port 17709 --market &
    ZARVCOMM_LIBRARY=build/dev/libZarvComm.so python3 python/examples/kline_chart.py 127.0.0.1:17709 600000.SH chart.png
"""

import os
import sys
from typing import Any, Dict, List, Sequence

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import zarvcomm  # noqa: E402

RISING = "#d62728"  # close at or above the open
FALLING = "#2ca02c"


def draw(bars: Sequence[Dict[str, Any]], title: str, path: str) -> None:
    import matplotlib

    matplotlib.use("Agg")  # no display needed
    import matplotlib.pyplot as plt
    from matplotlib.patches import Rectangle

    fig, ax = plt.subplots(figsize=(10, 4), dpi=100)
    low = min(b["low"] for b in bars)
    high = max(b["high"] for b in bars)
    pad = (high - low) * 0.05 or 0.01
    for i, b in enumerate(bars):
        color = RISING if b["close"] >= b["open"] else FALLING
        ax.vlines(i, b["low"], b["high"], color=color, linewidth=1)
        body = max(abs(b["close"] - b["open"]), (high - low) * 0.004)  # a flat day still shows
        ax.add_patch(Rectangle((i - 0.3, min(b["open"], b["close"])), 0.6, body, facecolor=color, edgecolor=color))
    ax.set_xlim(-1, len(bars))
    ax.set_ylim(low - pad, high + pad)
    step = max(1, len(bars) // 8)
    ax.set_xticks(range(0, len(bars), step))
    ax.set_xticklabels([str(bars[i]["date"]) for i in range(0, len(bars), step)])
    ax.set_title(title)
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def main(argv: List[str]) -> int:
    if len(argv) < 4:
        print((__doc__ or "").strip(), file=sys.stderr)
        return 2
    server, code, out = argv[1:4]
    start, end = (int(argv[4]), int(argv[5])) if len(argv) > 5 else (0, 0)
    with zarvcomm.Client() as client:
        try:
            client.connect(server, user="chart")
            client.wait_login(timeout=10)
            bars = client.history(code, "day", start, end, dataframe=False)
        except (zarvcomm.ZarvError, TimeoutError) as e:
            print(f"no K-lines: {e}", file=sys.stderr)
            return 3
    if not bars:
        print(f"no K-lines of {code}", file=sys.stderr)
        return 1
    draw(bars, f"{code} day K-lines", out)
    print(f"{len(bars)} candles of {code} in {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
