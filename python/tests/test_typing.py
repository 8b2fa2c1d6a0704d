"""The package and its examples pass mypy --strict (the distribution's mypy),
and the names the package exports are the ones it defines."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)

from zarvcomm import constants  # noqa: E402


class TypingTest(unittest.TestCase):
    def test_mypy_strict_passes_on_the_package_and_the_examples(self):
        mypy = shutil.which("mypy")
        self.assertIsNotNone(mypy, "mypy is not installed (scripts/install-deps.sh python)")
        cache = os.environ.get("ZARV_MYPY_CACHE")
        if not cache:
            cache = tempfile.mkdtemp(prefix="zarv-mypy-")
            self.addCleanup(shutil.rmtree, cache, True)
        r = subprocess.run([mypy, "--strict", "--cache-dir", cache, "zarvcomm", "examples"], cwd=ROOT,
                           capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertTrue(os.path.isfile(os.path.join(ROOT, "zarvcomm", "py.typed")))

    def test_the_constants_list_every_name_they_define(self):
        self.assertEqual(sorted(constants.__all__), sorted(n for n in vars(constants) if n.isupper()))


if __name__ == "__main__":
    unittest.main()
