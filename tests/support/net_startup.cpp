// Compiled into every test program: starts the socket layer before any test
// (Windows Sockets refuses every call until then; elsewhere a no-op), so that a
// test run on its own behaves as in the whole suite.
#include "lib/sock_shim.h"

namespace {
const bool kNetStarted = zsock::Startup();
}  // namespace
