// The DLL's entry point, twin of library_load_posix.cpp. The system calls it
// under its loader lock, so the unload below never waits for another thread.
#include <windows.h>

#include "api/zarv_comm.h"
#include "coderules/rule_set.h"
#include "platform/thread_exit.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  try {
    if (reason == DLL_PROCESS_ATTACH) {
      // The log paths now; the object, and with it WSAStartup, at the first
      // export: starting Windows Sockets is not for the loader lock.
      zarv::LibraryLoad(false);
    } else if (reason == DLL_PROCESS_DETACH) {
      // reserved is set when the process ends rather than on FreeLibrary.
      zarv::LibraryUnload(reserved != nullptr, true);
      // On FreeLibrary only: at process exit other threads ended wherever they stood.
      if (reserved == nullptr) zarv::ReleaseProcessRules();
      // Threads that end after FreeLibrary must not call back into unmapped code.
      if (reserved == nullptr) zarv::platform::EndThreadExitReleases();
    }
  } catch (...) {
    // A failed build at load is retried by the first export.
  }
  return TRUE;
}
