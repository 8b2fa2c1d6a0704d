#!/usr/bin/env python3
"""Fails when a file in src/ includes a header from a layer above its own.

Layers, lowest first. A file may include headers of its own folder, of any
folder of a lower rank, and the public header. Folders of equal rank never
include each other (the two decoder families, messages and requests).
Subfolders of transport are parts of one layer and may include each other.
"""
import pathlib
import re
import sys

RANKS = {
    "base": 0,
    "platform": 1,
    "log": 2,
    "codec": 3,
    "coderules": 4,
    "decoders/common": 5,
    "decoders/snapshot": 6,
    "decoders/series": 6,
    "messages": 7,
    "requests": 7,
    "proxy": 8,
    "transport": 9,
    "api": 10,
}
PUBLIC = {"zarvcomm.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(rel):
    """The layer key of a path relative to src/ (longest matching folder)."""
    parts = pathlib.PurePosixPath(rel).parts[:-1]
    for n in range(len(parts), 0, -1):
        key = "/".join(parts[:n])
        if key in RANKS:
            return key
    return None


def main():
    root = pathlib.Path(__file__).resolve().parent.parent / "src"
    problems = []
    files = sorted(p for p in root.rglob("*") if p.suffix in (".h", ".cpp", ".c"))
    for path in files:
        rel = path.relative_to(root).as_posix()
        own = layer_of(rel)
        if own is None:
            problems.append(f"{rel}: folder has no layer")
            continue
        for lineno, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1)
            if target in PUBLIC:
                continue
            if not (root / target).exists():
                problems.append(f"{rel}:{lineno}: includes \"{target}\", which is not under src/")
                continue
            theirs = layer_of(target)
            if theirs is None:
                problems.append(f"{rel}:{lineno}: includes \"{target}\" from a folder with no layer")
                continue
            if theirs == own or own.startswith("transport") and theirs.startswith("transport"):
                continue
            if RANKS[theirs] >= RANKS[own]:
                problems.append(f"{rel}:{lineno}: {own} (rank {RANKS[own]}) includes \"{target}\" "
                                f"from {theirs} (rank {RANKS[theirs]})")
    for p in problems:
        print(p)
    bad = len({p.split(":", 1)[0] for p in problems})
    print(f"layers: {len(files) - bad} passed, {bad} failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
