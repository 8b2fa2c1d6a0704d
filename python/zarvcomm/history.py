"""Series tables (K-lines, trends, deals) by column name, as rows or as a
pandas DataFrame.

A K-line table uses the price numbers 3, 5, 6 and 7 for open, close, high and
low (the assignment zarvsim serves; see the host guide's indicator table);
a trend or deal table has 3 as the price. Columns without a name here are
named "i<number>". pandas is optional: only to_dataframe needs it.
"""

import dataclasses
import datetime
from typing import TYPE_CHECKING, Any, Dict, List, Mapping, Optional, Sequence

from .records import KIND_DOUBLE

if TYPE_CHECKING:  # pragma: no cover - for the type checker only
    import pandas

__all__ = [
    "KLINE_COLUMNS",
    "Quote",
    "quotes",
    "QUOTE_INDICATORS",
    "SERIES_COLUMNS",
    "column_names",
    "named_rows",
    "to_dataframe",
]

# Series answers whose tables are K-lines (day 3, one-minute 5); a 21 answer of
# data kind 2 too.
KLINE_TYPES = frozenset((3, 5))
KLINE_DATA_KIND = 2

KLINE_COLUMNS: Dict[int, str] = {
    1: "date", 2: "time", 3: "open", 5: "close", 6: "high", 7: "low", 8: "volume", 59: "amount",
    10: "amount", 74: "settlement", 76: "value76", 78: "open_interest", 79: "average",
}
# Trends and deals: one price a row.
SERIES_COLUMNS: Dict[int, str] = {
    1: "date", 2: "time", 3: "price", 8: "volume", 59: "amount", 10: "amount", 56: "buy", 78: "open_interest",
    79: "average", 92: "count",
}
# Quote updates (msgType 64, 33, 24): the quote feed's numbers.
QUOTE_INDICATORS: Dict[int, str] = {
    2: "time", 3: "last", 4: "open", 5: "high", 6: "low", 7: "prev_close", 8: "volume", 10: "amount",
    **{10 + n: f"bid{n}" for n in range(1, 6)},
    **{15 + n: f"ask{n}" for n in range(1, 6)},
    **{30 + n: f"bid_volume{n}" for n in range(1, 6)},
    **{35 + n: f"ask_volume{n}" for n in range(1, 6)},
}


# The usual order of a bar's columns; the rest follow in the table's order.
_LEADING = ("date", "time", "open", "high", "low", "close", "price", "volume", "amount")


def is_kline(table: Mapping[str, Any], msg_type: Optional[int] = None) -> bool:
    if msg_type is not None:
        return msg_type in KLINE_TYPES or (msg_type == 21 and table.get("dataKind") == KLINE_DATA_KIND)
    return table.get("dataKind") == KLINE_DATA_KIND


def column_names(table: Mapping[str, Any], msg_type: Optional[int] = None) -> List[str]:
    """The name of each column of a converted series table, in column order; a
    name that would repeat (10 and 59 are both "amount") gets its number."""
    names = KLINE_COLUMNS if is_kline(table, msg_type) else SERIES_COLUMNS
    out: List[str] = []
    for i in table["indicatorIds"]:
        name = names.get(i, f"i{i}")
        out.append(f"{name}_{i}" if name in out else name)
    return out


# A price is an integer divided by its factor: six decimals hold every price
# and drop the noise of the division (32.160000000000004 is 32.16).
PRICE_DECIMALS = 6


def _clean(column: Optional[Sequence[Any]], kind: Optional[int]) -> Optional[Sequence[Any]]:
    if column is None or kind != KIND_DOUBLE:
        return column
    return [round(v, PRICE_DECIMALS) if isinstance(v, float) else v for v in column]


def named_rows(table: Mapping[str, Any], msg_type: Optional[int] = None) -> List[Dict[str, Any]]:
    """A converted series table as rows of {column name: cell}, the double
    columns rounded to PRICE_DECIMALS (the table itself keeps the raw cells)."""
    names = column_names(table, msg_type)
    kinds = list(table.get("valueKinds", []))
    columns = [_clean(col, kinds[c] if c < len(kinds) else None) for c, col in enumerate(table["columns"])]
    rows = []
    for r in range(max(0, table["rowCount"])):
        rows.append({n: (col[r] if col is not None and r < len(col) else None) for n, col in zip(names, columns)})
    return rows


def _moment(date: Any, time: Any) -> Optional[datetime.datetime]:
    """YYYYMMDD and HHMMSS as a datetime in the market's own time (naive)."""
    try:
        d = int(date)
        t = int(time) if time is not None else 0
        return datetime.datetime(d // 10000, d // 100 % 100, d % 100, t // 10000, t // 100 % 100, t % 100)
    except (TypeError, ValueError):
        return None


def to_dataframe(table: Mapping[str, Any], msg_type: Optional[int] = None,
                 day: Optional[int] = None) -> "pandas.DataFrame":
    """A converted series table as a pandas DataFrame: one named column per
    indicator (open, high, low, close, volume, amount, ...; rounded as by
    named_rows), indexed by "datetime", the rows' date and time in the
    market's time (naive). A table without dates (a trend, deals) takes day
    (YYYYMMDD) as its date; without day it is indexed by its "time" column.
    df.attrs["indicator_ids"] keeps each column's number, df.attrs["code"]
    the security. Raises ImportError without pandas."""
    import pandas as pd  # optional: only this function needs it

    rows = named_rows(table, msg_type)
    names = column_names(table, msg_type)
    ids = dict(zip(names, table["indicatorIds"]))
    first = [n for n in _LEADING if n in names]
    df = pd.DataFrame(rows, columns=first + [n for n in names if n not in first])
    if "date" in df.columns or (day and "time" in df.columns):
        moments = [_moment(r.get("date", day), r.get("time")) for r in rows]
        df.index = pd.DatetimeIndex(moments, name="datetime")
    elif "time" in df.columns:
        df = df.set_index("time", drop=False)
    df.attrs["indicator_ids"] = ids
    df.attrs["code"] = table.get("code")
    return df


@dataclasses.dataclass(frozen=True)
class Quote:
    """One security of a quote update: values by indicator name (QUOTE_INDICATORS;
    an unnamed number as "i<number>"), prices rounded to the decimals their
    factor gives (else to PRICE_DECIMALS); raw, the values by number exactly
    as delivered; unscaled, the wire integers of the prices that kept them."""

    code: str
    values: Dict[str, Any]
    raw: Dict[int, Any]
    unscaled: Dict[int, int] = dataclasses.field(default_factory=dict)

    def get(self, name: str, default: Any = None) -> Any:
        return self.values.get(name, default)

    @property
    def last(self) -> Optional[float]:
        return self.values.get("last")

    @property
    def volume(self) -> Optional[int]:
        return self.values.get("volume")


def _decimals(value: float, unscaled: Optional[int]) -> int:
    """The decimals of a price whose wire integer is unscaled: the power of ten
    of its factor, when the two give one."""
    if unscaled and value:
        ratio = unscaled / value
        for k in range(0, 9):
            if abs(ratio - 10**k) <= 1e-6 * 10**k:
                return k
    return PRICE_DECIMALS


def quotes(record: Any) -> List[Quote]:
    """The securities of a converted quote update (a Delivery or its record) as Quotes."""
    record = getattr(record, "record", record)
    out = []
    for snap in (record or {}).get("snapshots", []):
        raw = {it["id"]: it["value"] for it in snap["items"]}
        unscaled = {it["id"]: it["raw"] for it in snap["items"] if "raw" in it}
        values = {
            QUOTE_INDICATORS.get(i, f"i{i}"): (round(v, _decimals(v, unscaled.get(i))) if isinstance(v, float) else v)
            for i, v in raw.items()
        }
        out.append(Quote(snap["code"], values, raw, unscaled))
    return out
