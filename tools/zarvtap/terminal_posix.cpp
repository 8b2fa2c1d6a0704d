// Whether stdout is a terminal (see board.h).
#include <unistd.h>

#include <cstdio>

#include "board.h"

namespace zarvtap {

bool StdoutTakesCursorMoves() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace zarvtap
