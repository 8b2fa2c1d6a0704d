"""ZarvComm for Python: the market-data client library through its C exports.

    from zarvcomm import Client

    with Client() as c:                      # or Client("/path/to/libZarvComm.so")
        c.connect("127.0.0.1:7709", user="demo")
        c.wait_login(timeout=10)
        c.subscribe({"600000.SH": [3, 8]})
        for d in c.deliveries(timeout=5):
            print(d.msg_type, d.record)

The library is found by the path given to Client (or load_library), else by
the environment variable ZARVCOMM_LIBRARY, else by the system's library
search (libZarvComm.so, ZarvComm.dll). Only the standard library is used.
"""

from . import constants as constants, convert as convert, history as history, records as records
from ._library import ENV_VAR as ENV_VAR, library_candidates as library_candidates, load_library as load_library
from .client import Client as Client, Delivery as Delivery, ZarvError as ZarvError
from .constants import *  # noqa: F401,F403 - MSG_*, REQ_*, STATUS_*, RESULT_NAMES
from .convert import item_values as item_values, table_rows as table_rows
from .history import Quote as Quote, named_rows as named_rows, quotes as quotes, to_dataframe as to_dataframe

__version__ = "0.1.0"

__all__ = [
    "Client",
    "Delivery",
    "Quote",
    "ZarvError",
    "ENV_VAR",
    "constants",
    "convert",
    "item_values",
    "library_candidates",
    "history",
    "load_library",
    "named_rows",
    "quotes",
    "records",
    "table_rows",
    "to_dataframe",
] + constants.__all__
