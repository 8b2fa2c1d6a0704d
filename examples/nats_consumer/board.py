#!/usr/bin/env python3
"""A board from the bus, in the plain NATS text protocol over a socket (no
client library): the newest price and volume of every security zarvgate
publishes, printed every second.

    board.py [--host 127.0.0.1] [--port 4222] [--prefix zarv] [--seconds S]
"""
import argparse
import json
import socket
import sys
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=4222)
    ap.add_argument("--prefix", default="zarv")
    ap.add_argument("--seconds", type=float, default=0)
    args = ap.parse_args()

    sock = socket.create_connection((args.host, args.port), timeout=5)
    sock.settimeout(0.2)
    buf = b""
    rows = {}
    total = 0
    sock.sendall(b'CONNECT {"verbose":false,"pedantic":false,"name":"board.py"}\r\n')
    sock.sendall(b"SUB %s.quote.> 1\r\nPING\r\n" % args.prefix.encode())
    start = time.monotonic()
    next_print = start + 1
    while True:
        try:
            chunk = sock.recv(65536)
            if not chunk:
                print("board.py: the server closed the connection", file=sys.stderr)
                return 1
            buf += chunk
        except socket.timeout:
            pass
        # One protocol line at a time; a MSG line is followed by its payload.
        while True:
            end = buf.find(b"\r\n")
            if end < 0:
                break
            line = buf[:end]
            if line.startswith(b"MSG "):
                size = int(line.split()[-1])
                if len(buf) < end + 2 + size + 2:
                    break
                payload = buf[end + 2:end + 2 + size]
                buf = buf[end + 2 + size + 2:]
                try:
                    quote = json.loads(payload)
                except ValueError:
                    continue
                items = {i["id"]: i["value"] for i in quote.get("items", [])}
                row = rows.setdefault(quote.get("code", "?"), {"price": None, "volume": None, "updates": 0})
                if 3 in items:
                    row["price"] = items[3]
                if 8 in items:
                    row["volume"] = items[8]
                row["updates"] += 1
                total += 1
                continue
            buf = buf[end + 2:]
            if line == b"PING":
                sock.sendall(b"PONG\r\n")
            elif line.startswith(b"-ERR"):
                print("board.py: " + line.decode(errors="replace"), file=sys.stderr)
                return 1
        now = time.monotonic()
        if now >= next_print:
            next_print = now + 1
            print("-- %d securities, %d updates" % (len(rows), total))
            for code in sorted(rows):
                r = rows[code]
                price = "%.3f" % r["price"] if isinstance(r["price"], (int, float)) else "-"
                volume = "%d" % r["volume"] if isinstance(r["volume"], (int, float)) else "-"
                print("%-12s %12s %14s %8d" % (code, price, volume, r["updates"]))
            sys.stdout.flush()
            if args.seconds and now - start >= args.seconds:
                return 0


if __name__ == "__main__":
    sys.exit(main())
