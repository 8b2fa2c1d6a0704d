#!/usr/bin/env python3
"""Builds the Python wheel that carries the mingw-w64 DLL and checks it as pip
would read it: the win_amd64 tag, the DLL beside the package byte for byte,
and a RECORD whose hashes and sizes match every file.

    scripts/check-windows-wheel.py build/mingw/bin/ZarvComm.dll
"""
import base64
import glob
import hashlib
import os
import subprocess
import sys
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main(dll):
    failures = []
    with tempfile.TemporaryDirectory(prefix="zarv-wheel-") as out:
        subprocess.run([sys.executable, os.path.join(ROOT, "python", "_build_backend", "zarvbuild.py"),
                        "--library", dll, "--out", out], check=True, stdout=subprocess.DEVNULL)
        wheels = glob.glob(os.path.join(out, "*.whl"))
        if len(wheels) != 1:
            failures.append(f"expected one wheel, got {wheels}")
        else:
            name = os.path.basename(wheels[0])
            if not name.endswith("-py3-none-win_amd64.whl"):
                failures.append(f"wheel tag: {name}")
            with zipfile.ZipFile(wheels[0]) as z:
                names = z.namelist()
                with open(dll, "rb") as f:
                    if z.read("zarvcomm/ZarvComm.dll") != f.read():
                        failures.append("zarvcomm/ZarvComm.dll differs from the built DLL")
                if "zarvcomm/__init__.py" not in names:
                    failures.append("the package is missing")
                record = [n for n in names if n.endswith(".dist-info/RECORD")]
                wheel = [n for n in names if n.endswith(".dist-info/WHEEL")]
                if not wheel or "Tag: py3-none-win_amd64" not in z.read(wheel[0]).decode():
                    failures.append("WHEEL names no win_amd64 tag")
                listed = set()
                for line in z.read(record[0]).decode().splitlines() if record else []:
                    path, digest, size = line.rsplit(",", 2)
                    listed.add(path)
                    if path == record[0]:
                        continue
                    data = z.read(path)
                    want = "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
                    if digest != want or int(size) != len(data):
                        failures.append(f"RECORD does not match {path}")
                if set(names) != listed:
                    failures.append(f"RECORD lists other files: {sorted(set(names) ^ listed)}")
    for f in failures:
        print("windows-wheel:", f)
    print(f"windows-wheel: {0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
