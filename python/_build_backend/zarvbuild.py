"""The package's build backend: writes the wheel and the sdist with the
standard library alone, so that `pip install ./python` needs nothing to be
downloaded and works in a bare venv (with or without build isolation).

A platform wheel carries the shared library beside the package:

    pip wheel ./python --config-settings library=build/dev/libZarvComm.so
    python3 python/_build_backend/zarvbuild.py --library build/dev/libZarvComm.so --out dist

Without a library the wheel is pure (py3-none-any) and the binding finds the
library at run time.
"""

import base64
import hashlib
import io
import os
import re
import sys
import sysconfig
import tarfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "zarvcomm"


def _project():
    """name, version, description, requires-python of pyproject.toml (the
    small part of TOML this file uses: key = "text" lines of [project])."""
    text = open(os.path.join(ROOT, "pyproject.toml"), encoding="utf-8").read()
    section = re.search(r"^\[project\]\n(.*?)(?=^\[|\Z)", text, re.S | re.M).group(1)
    values = dict(re.findall(r'^([\w-]+)\s*=\s*"([^"]*)"', section, re.M))
    return values["name"], values["version"], values.get("description", ""), values.get("requires-python", "")


def _metadata():
    name, version, summary, requires = _project()
    lines = ["Metadata-Version: 2.1", f"Name: {name}", f"Version: {version}", f"Summary: {summary}",
             "License: MIT"]
    if requires:
        lines.append(f"Requires-Python: {requires}")
    lines += ["Provides-Extra: dataframe", 'Requires-Dist: pandas; extra == "dataframe"',
              "Provides-Extra: chart", 'Requires-Dist: matplotlib; extra == "chart"',
              "Description-Content-Type: text/markdown", ""]
    readme = open(os.path.join(ROOT, "README.md"), encoding="utf-8").read()
    return "\n".join(lines) + "\n" + readme


def _package_files():
    base = os.path.join(ROOT, PACKAGE)
    for dirpath, dirnames, filenames in os.walk(base):
        dirnames[:] = sorted(d for d in dirnames if d != "__pycache__")
        for f in sorted(filenames):
            if f.endswith((".py", ".typed")):
                full = os.path.join(dirpath, f)
                yield full, os.path.relpath(full, ROOT).replace(os.sep, "/")


def bundled_name(library):
    """The name the binding looks for beside itself, whatever the build called
    the file (libZarvComm.so.0.1.0 is carried as libZarvComm.so)."""
    return "ZarvComm.dll" if library.lower().endswith(".dll") else "libZarvComm.so"


def _platform_tag(library):
    if library.lower().endswith(".dll"):
        return "win_amd64"
    return re.sub(r"[-.]", "_", sysconfig.get_platform())


def _library_of(config_settings):
    library = (config_settings or {}).get("library") or os.environ.get("ZARVCOMM_WHEEL_LIBRARY")
    if library and not os.path.isfile(library):
        raise FileNotFoundError(f"the library to bundle does not exist: {library}")
    return library


def _record_line(arcname, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")
    return f"{arcname},sha256={digest},{len(data)}"


def _dist_info(library):
    name, version, _, _ = _project()
    tag = f"py3-none-{_platform_tag(library)}" if library else "py3-none-any"
    wheel = f"Wheel-Version: 1.0\nGenerator: zarvbuild\nRoot-Is-Purelib: {'false' if library else 'true'}\nTag: {tag}\n"
    return name, version, tag, {"METADATA": _metadata(), "WHEEL": wheel, "top_level.txt": PACKAGE + "\n"}


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    library = _library_of(config_settings)
    name, version, tag, info = _dist_info(library)
    filename = f"{name}-{version}-{tag}.whl"
    dist_info = f"{name}-{version}.dist-info"
    records = []
    with zipfile.ZipFile(os.path.join(wheel_directory, filename), "w", zipfile.ZIP_DEFLATED) as whl:
        def add(arcname, data):
            whl.writestr(arcname, data)
            records.append(_record_line(arcname, data))

        for full, arcname in _package_files():
            add(arcname, open(full, "rb").read())
        if library:
            add(f"{PACKAGE}/{bundled_name(library)}", open(library, "rb").read())
        for f, text in info.items():
            add(f"{dist_info}/{f}", text.encode("utf-8"))
        records.append(f"{dist_info}/RECORD,,")
        whl.writestr(f"{dist_info}/RECORD", "\n".join(records) + "\n")
    return filename


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    """A wheel whose .pth puts the source directory on sys.path."""
    name, version, _, info = _dist_info(None)
    filename = f"{name}-{version}-py3-none-any.whl"
    dist_info = f"{name}-{version}.dist-info"
    records = []
    with zipfile.ZipFile(os.path.join(wheel_directory, filename), "w", zipfile.ZIP_DEFLATED) as whl:
        for arcname, data in [(f"{name}.pth", (ROOT + "\n").encode("utf-8"))] + [
                (f"{dist_info}/{f}", t.encode("utf-8")) for f, t in info.items()]:
            whl.writestr(arcname, data)
            records.append(_record_line(arcname, data))
        records.append(f"{dist_info}/RECORD,,")
        whl.writestr(f"{dist_info}/RECORD", "\n".join(records) + "\n")
    return filename


def build_sdist(sdist_directory, config_settings=None):
    name, version, _, _ = _project()
    base = f"{name}-{version}"
    filename = f"{base}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, filename), "w:gz", format=tarfile.PAX_FORMAT) as tar:
        def add_bytes(arcname, data):
            ti = tarfile.TarInfo(f"{base}/{arcname}")
            ti.size = len(data)
            ti.mode = 0o644
            tar.addfile(ti, io.BytesIO(data))

        for rel in ("pyproject.toml", "README.md", "_build_backend/zarvbuild.py"):
            add_bytes(rel, open(os.path.join(ROOT, rel), "rb").read())
        for full, arcname in _package_files():
            add_bytes(arcname, open(full, "rb").read())
        add_bytes("PKG-INFO", _metadata().encode("utf-8"))
    return filename


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


if __name__ == "__main__":
    import argparse

    parser = argparse.ArgumentParser(description="Builds the zarvcomm wheel.")
    parser.add_argument("--library", help="the shared library to carry beside the package")
    parser.add_argument("--out", default=".", help="the directory for the wheel")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    print(os.path.join(args.out, build_wheel(args.out, {"library": args.library} if args.library else None)))
    sys.exit(0)
