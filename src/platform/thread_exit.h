// Per-thread heap blocks (caches a thread builds for itself) given back when
// their thread ends.
//
// A thread_local with a destructor cannot do it on every system: with
// mingw-w64 the destructors run when the thread's other thread-local storage
// may already be released, so the object a destructor reads can be gone.
#pragma once

namespace zarv::platform {

using ThreadExitRelease = void (*)(void* block);

// Calls release(block) on the calling thread when it ends (a handful per
// thread). False when that cannot be arranged: the caller then gives the block
// back itself and does not keep it for the thread.
bool ReleaseAtThreadExit(ThreadExitRelease release, void* block);

// At library unload: runs, on the calling thread, what every thread still has
// registered and forgets the registrations, so that no thread ending later
// calls into the unloaded library; later registrations are refused. A release
// therefore touches only the block it is given, whatever thread runs it.
void EndThreadExitReleases();

}  // namespace zarv::platform
