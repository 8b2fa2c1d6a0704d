// zarvtap --board: a table of the subscribed securities, one row each, built
// from the quote updates (msgType 64) and drawn as text lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zarvcomm.h"

namespace zarvtap {

// The indicators the table shows: time, last, previous close, volume, bid 1, ask 1.
inline constexpr uint16_t kBoardIds[] = {2, 3, 7, 8, 11, 16};

class Board {
 public:
  // One row per code, in this order; codes the updates name besides these are
  // added below them as they come.
  explicit Board(const std::vector<std::string>& codes);

  // Takes the board's indicators from every snapshot of a quote update; true
  // when a shown value changed. Items without a value (ZARV_KIND_EMPTY) or
  // of a kind that is no number leave the cell as it was.
  bool Update(const ZarvPacket& packet);

  // The header line, then one line per row: code, last, change and change in
  // percent against the previous close, volume, bid, ask, time (HH:MM:SS);
  // "-" for a value not yet received. A row's prices share one number of
  // decimals, the most any of them has needed (at most 6).
  std::vector<std::string> Lines() const;

  uint64_t Updates() const { return updates_; }

 private:
  struct Row {
    std::string code;
    bool has[6] = {};
    double value[6] = {};
    int decimals = 0;  // the most any price of the row has shown: all its prices get as many
  };
  Row& RowOf(const char* code, size_t maxLen);

  std::vector<Row> rows_;
  uint64_t updates_ = 0;
};

// The text that draws lines on a terminal. inPlace: the cursor first goes up
// over the previousLines drawn before, and each line clears what it does not
// overwrite, so the table is updated where it stands; otherwise the lines are
// printed as they are, after an empty line when something was drawn before.
std::string BoardFrame(const std::vector<std::string>& lines, size_t previousLines, bool inPlace);

// Whether stdout is a terminal that moves the cursor on ANSI escapes (on
// Windows, a console where virtual terminal processing could be switched on).
bool StdoutTakesCursorMoves();

}  // namespace zarvtap
