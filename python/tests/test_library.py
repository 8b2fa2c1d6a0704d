"""Finding and loading the library: an explicit path, then beside the package,
then ZARVCOMM_LIBRARY, then the installation's, then the system's search."""

import os
import sys
import unittest
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import zarvcomm  # noqa: E402
from zarvcomm import ENV_VAR, _library, library_candidates, load_library  # noqa: E402

EXPORTS = [
    "Zarvup_Initialize", "Zarvup_Connect", "Zarvup_DisConnect", "Zarvup_SetWatchList", "Zarvup_GetZarvStatus",
    "Zarvup_SendDataRequest", "Zarvup_SendDataRequestGroup", "Zarvup_SendRawData", "Zarvup_GetPackID",
]


def setUpModule():
    if not os.environ.get(ENV_VAR):
        raise RuntimeError(f"{ENV_VAR} is not set: run through ctest, or point it at libZarvComm.so")


class CandidatesTest(unittest.TestCase):
    def test_order_of_the_places_tried(self):
        system = "ZarvComm.dll" if sys.platform == "win32" else "libZarvComm.so"
        beside, installed = ["/pkg/zarvcomm/" + system], ["/usr/lib/libZarvComm.so.0"]
        cases = [
            # label, path, variable, beside the package, installed with, expected (None: the system's first)
            ("explicit path over the variable", "/x/lib.so", "/env/lib.so", beside, [], ["/x/lib.so"]),
            ("beside the package over the variable", None, "/env/lib.so", beside, installed, beside),
            ("the variable without a path", None, "/env/lib.so", [], installed, ["/env/lib.so"]),
            ("an empty variable counts as unset", None, "", [], [], None),
            ("the installation's library before the system's search", None, None, [], installed, installed),
            ("neither: the system's search", None, None, [], [], None),
        ]
        for label, path, env, near, inst, expected in cases:
            with self.subTest(label):
                environ = {k: v for k, v in os.environ.items() if k != ENV_VAR}
                if env is not None:
                    environ[ENV_VAR] = env
                with mock.patch.dict(os.environ, environ, clear=True), \
                        mock.patch.object(_library, "_beside", return_value=near), \
                        mock.patch.object(_library, "_installed", return_value=inst):
                    got = library_candidates(path)
                if expected is None:
                    self.assertEqual(got[0], system)
                elif expected is installed:
                    self.assertEqual(got[: len(installed) + 1], installed + [system])
                else:
                    self.assertEqual(got, expected)


class LoadTest(unittest.TestCase):
    def test_a_missing_library_names_where_it_looked(self):
        with self.assertRaises(OSError) as e:
            load_library("/nonexistent/libZarvComm.so")
        self.assertIn("/nonexistent/libZarvComm.so", str(e.exception))
        self.assertIn(ENV_VAR, str(e.exception))

    def test_the_library_of_the_variable_has_the_nine_exports_declared(self):
        lib = load_library()
        self.assertIs(load_library(os.environ[ENV_VAR]), lib)  # loaded once
        for name in EXPORTS:
            with self.subTest(name):
                self.assertIsNotNone(getattr(lib, name).restype)
        self.assertGreater(lib.Zarvup_GetPackID(), 0)

    def test_a_client_finds_it_through_the_variable(self):
        c = zarvcomm.Client()
        self.assertIs(c._lib, load_library())
        self.assertEqual(c.version(), "Aug 27 2019")


if __name__ == "__main__":
    unittest.main()
