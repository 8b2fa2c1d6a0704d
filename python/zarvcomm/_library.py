"""Finding and loading the shared library, and the nine exports' prototypes."""

import ctypes
import ctypes.util
import os
import sys
import threading
from typing import Any, Dict, List, Optional, Union
from ctypes import POINTER, c_int, c_int32, c_uint, c_uint8, c_uint32, c_void_p

from . import records

__all__ = ["ENV_VAR", "DataCallback", "library_candidates", "load_library"]

ENV_VAR = "ZARVCOMM_LIBRARY"

PathLike = Union[str, "os.PathLike[str]"]

# int (*)(int msgType, unsigned int packetID, void* profile, void* packet); cdecl on
# both platforms, which is what CFUNCTYPE makes.
DataCallback = ctypes.CFUNCTYPE(c_int, c_int, c_uint, c_void_p, c_void_p)

_lock = threading.Lock()
_loaded: Dict[str, ctypes.CDLL] = {}  # resolved path or name -> CDLL


def _system_names() -> List[str]:
    if sys.platform == "win32":
        return ["ZarvComm.dll", "ZarvComm"]
    if sys.platform == "darwin":
        return ["libZarvComm.dylib"]
    # The soname first: an installed runtime package may lack the unversioned link.
    return ["libZarvComm.so", "libZarvComm.so.0"]


def _beside() -> List[str]:
    """The library files in the package's own directory (a platform wheel's)."""
    here = os.path.dirname(os.path.abspath(__file__))
    return [os.path.join(here, n) for n in _system_names() if os.path.isfile(os.path.join(here, n))]


def _installed() -> List[str]:
    """The library of the installation this package came with (cmake --install
    writes _installed.py with its place relative to the package)."""
    try:
        from . import _installed as inst  # type: ignore[attr-defined]
    except ImportError:
        return []
    here = os.path.dirname(os.path.abspath(__file__))
    return [os.path.normpath(os.path.join(here, p)) for p in inst.LIBRARIES]


def library_candidates(path: Optional[PathLike] = None) -> List[str]:
    """What load_library tries, in order: the explicit path; else the library
    beside the package (a platform wheel carries one); else the file named by
    ZARVCOMM_LIBRARY; else the library of the installation the package was
    installed with; else the system's library search (libZarvComm.so,
    ZarvComm.dll)."""
    if path:
        return [os.fspath(path)]
    beside = _beside()
    if beside:
        return beside
    env = os.environ.get(ENV_VAR)
    if env:
        return [env]
    names = _installed() + _system_names()
    found = ctypes.util.find_library("ZarvComm")
    if found and found not in names:
        names.append(found)
    return names


def _declare(lib: ctypes.CDLL) -> ctypes.CDLL:
    lib.Zarvup_Initialize.argtypes = [DataCallback, POINTER(records.ConnectInfo)]
    lib.Zarvup_Initialize.restype = c_int
    lib.Zarvup_Connect.argtypes = [POINTER(records.ConnectInfo)]
    lib.Zarvup_Connect.restype = c_int
    lib.Zarvup_DisConnect.argtypes = []
    lib.Zarvup_DisConnect.restype = c_int
    lib.Zarvup_SetWatchList.argtypes = [POINTER(records.WatchItem), c_uint32, POINTER(records.WatchItem), c_int32]
    lib.Zarvup_SetWatchList.restype = c_int
    lib.Zarvup_GetZarvStatus.argtypes = [c_int, POINTER(ctypes.c_ssize_t)]
    lib.Zarvup_GetZarvStatus.restype = c_int
    lib.Zarvup_SendDataRequest.argtypes = [c_uint32, c_void_p, POINTER(c_uint32)]
    lib.Zarvup_SendDataRequest.restype = c_int
    lib.Zarvup_SendDataRequestGroup.argtypes = [c_int32, c_void_p]
    lib.Zarvup_SendDataRequestGroup.restype = c_int
    lib.Zarvup_SendRawData.argtypes = [c_void_p, c_uint32, c_uint8]
    lib.Zarvup_SendRawData.restype = c_int
    lib.Zarvup_GetPackID.argtypes = []
    lib.Zarvup_GetPackID.restype = c_uint32
    return lib


def load_library(path: Optional[PathLike] = None) -> ctypes.CDLL:
    """Loads the library once per path and returns the ctypes.CDLL with the
    exports declared. Raises OSError naming every place tried."""
    errors = []
    for candidate in library_candidates(path):
        key = os.path.abspath(candidate) if os.sep in candidate or os.path.exists(candidate) else candidate
        with _lock:
            lib = _loaded.get(key)
            if lib is not None:
                return lib
            try:
                # CDLL, not PyDLL: every export releases the GIL while it runs, so
                # the library's threads can enter the callback meanwhile.
                lib = _declare(ctypes.CDLL(key))
            except (OSError, AttributeError) as e:
                errors.append(f"{candidate}: {e}")
                continue
            _loaded[key] = lib
            return lib
    raise OSError(
        "ZarvComm library not found (give a path, set " + ENV_VAR + ", or install it): " + "; ".join(errors)
    )
