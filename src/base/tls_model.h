// Thread-local storage model of the hot per-thread caches.
//
// In a shared library a plain thread_local is reached through __tls_get_addr on
// every access. Initial-exec reaches it at a fixed offset from the thread
// pointer, but takes room in the static TLS block, of which a library loaded
// with dlopen gets only a little: keep such variables to a few pointers.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define ZARV_TLS_INITIAL_EXEC __attribute__((tls_model("initial-exec")))
#else
#define ZARV_TLS_INITIAL_EXEC
#endif
