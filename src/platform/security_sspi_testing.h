// Test hook of the SSPI backend: a function table of the test's own stands in for the
// system's, so that package answers the system never gives here (completion requests,
// oversized tokens) can be driven. Null restores the system's table.
#pragma once

#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#include <windows.h>

#include <security.h>
#include <sspi.h>

namespace zarv::platform {

void SetSecurityTableForTesting(PSecurityFunctionTableW table);

}  // namespace zarv::platform
