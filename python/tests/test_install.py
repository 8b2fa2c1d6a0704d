"""The package installed the three ways: cmake --install under a prefix, pip
from the source tree in a fresh venv (with and without build isolation), and
pip of a platform wheel that carries the library. Each ends with an import in
a clean environment (no ZARVCOMM_LIBRARY, no source tree on the path) that
finds the library and calls it. Offline: pip is given --no-index."""

import base64
import glob
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
# The platform's own python3 (a venv of it is what users make), else this one.
SYSTEM_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

PROBE = ("import os, zarvcomm; lib = zarvcomm.load_library(); "
         "print(os.path.realpath(zarvcomm.__file__)); print(os.path.realpath(lib._name)); "
         "print(zarvcomm.Client(lib).version())")


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if k not in ("ZARVCOMM_LIBRARY", "PYTHONPATH")}
    env.update(extra)
    return env


def run(cmd, **kw):
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=120, **kw)
    if r.returncode != 0:
        raise AssertionError(f"{cmd} failed ({r.returncode}):\n{r.stdout}{r.stderr}")
    return r.stdout


class WheelTest(unittest.TestCase):
    def test_wheels_by_the_library_they_carry(self):
        sys.path.insert(0, os.path.join(SOURCE, "_build_backend"))
        import zarvbuild

        tmp = tempfile.mkdtemp(prefix="zarv-wheel-")
        self.addCleanup(shutil.rmtree, tmp, True)
        dll = os.path.join(tmp, "ZarvComm.dll")
        so = os.path.join(tmp, "libZarvComm.so.0.1.0")
        for path in (dll, so):
            with open(path, "wb") as f:
                f.write(b"\x7fELF or MZ, 16 bytes")
        cases = [
            ("pure", None, "-py3-none-any.whl", None),
            ("the mingw build's DLL", dll, "-py3-none-win_amd64.whl", "zarvcomm/ZarvComm.dll"),
            ("a versioned .so under the name looked for", so, "-py3-none-linux_", "zarvcomm/libZarvComm.so"),
        ]
        for label, library, tag, carried in cases:
            with self.subTest(label):
                out = tempfile.mkdtemp(dir=tmp)
                name = zarvbuild.build_wheel(out, {"library": library} if library else None)
                self.assertIn(tag, name)
                with zipfile.ZipFile(os.path.join(out, name)) as z:
                    names = z.namelist()
                    self.assertIn("zarvcomm/py.typed", names)
                    self.assertIn("zarvcomm/client.py", names)
                    if carried:
                        self.assertIn(carried, names)
                        self.assertEqual(z.read(carried), b"\x7fELF or MZ, 16 bytes")
                    # Every file is in RECORD with its hash and size, as installers check.
                    record = z.read(next(n for n in names if n.endswith(".dist-info/RECORD"))).decode()
                    listed = {}
                    for line in record.splitlines():
                        path, digest, size = line.rsplit(",", 2)
                        listed[path] = (digest, size)
                    for n in names:
                        if n.endswith("RECORD"):
                            continue
                        data = z.read(n)
                        want = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
                        self.assertEqual(listed[n], (f"sha256={want}", str(len(data))), n)
                    wheel_meta = z.read(next(n for n in names if n.endswith(".dist-info/WHEEL"))).decode()
                    self.assertIn(f"Root-Is-Purelib: {'false' if library else 'true'}", wheel_meta)


class InstallTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zarv-install-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def probe(self, python, **env):
        package, library, version = run([python, "-c", PROBE], cwd=self.tmp, env=clean_env(**env)).split("\n")[:3]
        return package, library, version

    def test_cmake_install_puts_a_package_that_finds_the_installed_library(self):
        cmake, build = os.environ.get("CMAKE_COMMAND"), os.environ.get("ZARV_BUILD_DIR")
        if not cmake or not build:
            self.fail("CMAKE_COMMAND and ZARV_BUILD_DIR are not set: run through ctest")
        prefix = os.path.join(self.tmp, "prefix")
        for component in ("python", "runtime"):
            run([cmake, "--install", build, "--prefix", prefix, "--component", component])
        site = os.path.join(prefix, "lib", "python3", "dist-packages")
        self.assertTrue(os.path.isfile(os.path.join(site, "zarvcomm", "py.typed")))
        package, library, version = self.probe(sys.executable, PYTHONPATH=site)
        self.assertTrue(package.startswith(os.path.realpath(site)), package)
        self.assertTrue(library.startswith(os.path.realpath(prefix)), library)
        self.assertEqual(version, "Aug 27 2019")

    def test_pip_in_a_fresh_venv_from_source_and_from_a_platform_wheel(self):
        library = os.environ.get("ZARVCOMM_LIBRARY")
        if not library:
            self.fail("ZARVCOMM_LIBRARY is not set: run through ctest")
        venv = os.path.join(self.tmp, "venv")
        run([SYSTEM_PYTHON, "-m", "venv", venv])
        python = os.path.join(venv, "Scripts" if os.name == "nt" else "bin", "python")
        pip = [python, "-m", "pip", "--disable-pip-version-check", "--no-input", "-q"]
        src = os.path.join(self.tmp, "src")  # a copy: building leaves nothing in the tree
        shutil.copytree(SOURCE, src, ignore=shutil.ignore_patterns("__pycache__", "tests", "*.whl"))

        cases = [
            ("from the source tree", []),
            ("without build isolation", ["--no-build-isolation"]),
        ]
        for label, flags in cases:
            with self.subTest(label):
                run(pip + ["install", "--no-index", "--force-reinstall", *flags, src], env=clean_env())
                package, lib, _ = self.probe(python, ZARVCOMM_LIBRARY=library)
                self.assertTrue(package.startswith(os.path.realpath(venv)), package)
                self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(package), "py.typed")))
                self.assertEqual(lib, os.path.realpath(library))  # pure: the library comes from outside

        with self.subTest("a platform wheel carrying the library"):
            out = os.path.join(self.tmp, "dist")
            run([sys.executable, os.path.join(src, "_build_backend", "zarvbuild.py"), "--library", library,
                 "--out", out])
            (wheel,) = glob.glob(os.path.join(out, "zarvcomm-*.whl"))
            self.assertNotIn("none-any", wheel)
            with zipfile.ZipFile(wheel) as z:
                self.assertIn("zarvcomm/libZarvComm.so", z.namelist())
            run(pip + ["install", "--no-index", "--force-reinstall", wheel], env=clean_env())
            package, lib, version = self.probe(python)  # no variable, nothing on the system's path
            self.assertEqual(os.path.dirname(lib), os.path.dirname(package))
            self.assertEqual(version, "Aug 27 2019")


if __name__ == "__main__":
    unittest.main()
