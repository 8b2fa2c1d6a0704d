"""The numbers of the header by name: delivered msgTypes, request types, status
codes and result codes."""

# ---- Delivered msgTypes (what the callback gets) ------------------------------
MSG_DAY_KLINES = 3
MSG_MINUTE_KLINES = 5
MSG_HISTORY_TREND = 6
MSG_TOP8 = 9
MSG_TREND = 17
MSG_DEALS = 18
MSG_SERIES = 21
MSG_HOLO_LEVEL = 23
MSG_SUBSCRIBE = 24
MSG_MASKED_VERIFY = 25
MSG_SERVER_SUB_INFO = 26
MSG_GROUPED = 29
MSG_PEEK = 33
MSG_RANK_LIST = 34
MSG_TOP8_EXTENDED = 39
MSG_RANK_PAGE = 40
MSG_CONDITION_SECTOR = 43
MSG_HIS_PLAY = 44
MSG_RANGED_RANK_LIST = 46
MSG_TEXT = 48
MSG_CONFIG_FILE = 57
MSG_PROBE_ANSWER = 59
MSG_ERROR = 61
MSG_QUOTE_UPDATE = 64
MSG_LOGIN = 80
MSG_CODE_RULES = 105
MSG_CONNECTION_LOST = 505

# ---- Request types (Zarvup_SendDataRequest) ------------------------------------
REQ_TOP8 = 9
REQ_INIT = 21
REQ_HOLO_LEVEL = 23
REQ_MASKED_VERIFY = 25
REQ_SERVER_SUB_INFO = 26
REQ_PEEK = 33
REQ_RANK_LIST = 34
REQ_TOP8_EXTENDED = 39
REQ_CONDITION_SECTOR = 43
REQ_HIS_PLAY = 44
REQ_RANGED_RANK_LIST = 46
REQ_PROBE = 720

# ---- Status codes (Zarvup_GetZarvStatus) ----------------------------------------
STATUS_DECODE = 710
STATUS_VERSION = 801
STATUS_CONNECTED = 900
STATUS_SERVER_NAME = 901
STATUS_CONNECT_SECONDS = 902
STATUS_BYTES_SENT = 910
STATUS_BYTES_RECV = 911
STATUS_CONNECT_INFO = 912

# ---- Result codes ------------------------------------------------------------------
RESULT_NAMES = {
    0: "ZARV_OK",
    -1: "ZARV_E_ALREADY_INITIALIZED",
    -2: "ZARV_E_BUSY",
    -3: "ZARV_E_QUEUE_MEMORY",
    -4: "ZARV_E_NOT_READY",
    -5: "ZARV_E_NO_OBJECT",
    -10: "ZARV_E_SOCKET",
    -11: "ZARV_E_RECV_THREAD",
    -12: "ZARV_E_UNRESOLVABLE",
    -20: "ZARV_E_NO_CONNECTION",
    -21: "ZARV_E_PROXY_401",
    -30: "ZARV_E_PROXY",
    -31: "ZARV_E_PROXY_AUTH",
}

__all__ = [name for name in dir() if name.isupper()]
