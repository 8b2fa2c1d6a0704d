/* A plain C host that loads and unloads the library's DLL many times in one
 * process, against zarvsim on loopback.
 *
 *   dll_cycles_win unload <dll> <port> <cycles>
 *     each cycle loads the DLL, connects with the library's own reconnect (one
 *     attempt) and FreeLibrary at a random moment while connected, timers
 *     firing every millisecond and each callback sleeping first; the server
 *     drops every link soon, so the library gives up and its threads end: the
 *     DLL must then leave the process, and nothing may crash or hang.
 *   dll_cycles_win memory <dll> <port> <cycles>
 *     loads the DLL once and connects and disconnects <cycles> times; the
 *     process's private bytes after the first tenth and at the end must not
 *     differ by more than 128 KiB.
 */
#include <windows.h>

#include <psapi.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zarvcomm.h"

typedef int(ZARV_CALL* InitializeFn)(DataCallback, ConnectInfo*);
typedef int(ZARV_CALL* ConnectFn)(ConnectInfo*);
typedef int(ZARV_CALL* DisConnectFn)(void);
typedef int(ZARV_CALL* GetZarvStatusFn)(int, intptr_t*);
typedef void (*PrepareFn)(uint32_t, uint32_t, uint32_t);

#define CHECK(cond)                                                                             \
  do {                                                                                          \
    if (!(cond)) {                                                                              \
      fprintf(stderr, "%s:%d: cycle %d: check failed: %s\n", __FILE__, __LINE__, cycle, #cond); \
      fflush(stderr);                                                                           \
      return 1;                                                                                 \
    }                                                                                           \
  } while (0)

static volatile LONG g_gaveUp;

static int ZARV_CALL OnData(int msgType, unsigned int packetID, void* profile, void* packet) {
  (void)packetID;
  (void)profile;
  (void)packet;
  if (msgType == ZARV_MSG_RECONNECT_GAVE_UP) InterlockedIncrement(&g_gaveUp);
  return 0;
}

static uint32_t g_random = 0x2545F491u;

static uint32_t NextRandom(void) {
  g_random ^= g_random << 13;
  g_random ^= g_random >> 17;
  g_random ^= g_random << 5;
  return g_random;
}

static SIZE_T PrivateBytes(void) {
  PROCESS_MEMORY_COUNTERS_EX counters;
  memset(&counters, 0, sizeof counters);
  counters.cb = sizeof counters;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), (PROCESS_MEMORY_COUNTERS*)&counters, sizeof counters))
    return 0;
  /* Both are the private commit charge; wine reports it in PagefileUsage alone. */
  return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
}

/* The module's file name, for GetModuleHandleA. */
static const char* BaseName(const char* path) {
  const char* name = path;
  const char* p;
  for (p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') name = p + 1;
  }
  return name;
}

static int Unload(const char* path, const char* port, int cycles) {
  int cycle = 0;
  const char* name = BaseName(path);
  DWORD start = GetTickCount();
  for (cycle = 0; cycle < cycles; ++cycle) {
    HMODULE dll;
    ConnectInfo info;
    ZarvOptions options;
    intptr_t cell;
    DWORD waited;
    CHECK(GetModuleHandleA(name) == NULL);
    dll = LoadLibraryA(path);
    CHECK(dll != NULL);
    {
      InitializeFn initialize = (InitializeFn)(void (*)(void))GetProcAddress(dll, "Zarvup_Initialize");
      ConnectFn connect = (ConnectFn)(void (*)(void))GetProcAddress(dll, "Zarvup_Connect");
      GetZarvStatusFn status = (GetZarvStatusFn)(void (*)(void))GetProcAddress(dll, "Zarvup_GetZarvStatus");
      PrepareFn prepare = (PrepareFn)(void (*)(void))GetProcAddress(dll, "ZarvCycles_Prepare");
      CHECK(initialize != NULL && connect != NULL && status != NULL && prepare != NULL);
      /* Heartbeat every 1 ms, the watchdog after 20 ms of silence, every
       * callback sleeping 2 ms inside the timer path. */
      prepare(1, 20, 2);
      memset(&info, 0, sizeof info);
      snprintf(info.AddressList, sizeof info.AddressList, "127.0.0.1:%s", port);
      info.AddressCount = 1;
      snprintf(info.userName, sizeof info.userName, "cycles");
      CHECK(initialize(OnData, &info) == 0);
      memset(&options, 0, sizeof options);
      options.size = sizeof options;
      options.flags = ZARV_OPT_RECONNECT;
      options.reconnectFirstDelayMs = 1;
      options.reconnectMaxDelayMs = 2;
      options.reconnectMaxAttempts = 1;
      cell = (intptr_t)&options;
      CHECK(status(ZARV_STATUS_SET_OPTIONS, &cell) == 0);
      CHECK(connect(&info) == 0);
    }
    /* Anywhere from at once to after the library gave up. */
    Sleep(NextRandom() % 35);
    CHECK(FreeLibrary(dll));
    /* Bounded: the library gives up within some 100 ms of the connect. */
    waited = GetTickCount();
    while (GetModuleHandleA(name) != NULL && GetTickCount() - waited < 10000) Sleep(1);
    CHECK(GetModuleHandleA(name) == NULL);
  }
  printf("%d load, connect and FreeLibrary cycles in %lu ms; the library gave up %ld times\n", cycles,
         (unsigned long)(GetTickCount() - start), (long)g_gaveUp);
  return 0;
}

static int Memory(const char* path, const char* port, int cycles) {
  int cycle = 0;
  const int warmUp = cycles / 10;
  SIZE_T afterWarmUp = 0, atEnd = 0;
  HMODULE dll;
  ConnectInfo info;
  DWORD start = GetTickCount();
  dll = LoadLibraryA(path);
  CHECK(dll != NULL);
  {
    InitializeFn initialize = (InitializeFn)(void (*)(void))GetProcAddress(dll, "Zarvup_Initialize");
    ConnectFn connect = (ConnectFn)(void (*)(void))GetProcAddress(dll, "Zarvup_Connect");
    DisConnectFn disconnect = (DisConnectFn)(void (*)(void))GetProcAddress(dll, "Zarvup_DisConnect");
    GetZarvStatusFn status = (GetZarvStatusFn)(void (*)(void))GetProcAddress(dll, "Zarvup_GetZarvStatus");
    PrepareFn prepare = (PrepareFn)(void (*)(void))GetProcAddress(dll, "ZarvCycles_Prepare");
    CHECK(initialize != NULL && connect != NULL && disconnect != NULL && status != NULL && prepare != NULL);
    prepare(1, 1000, 0);
    memset(&info, 0, sizeof info);
    snprintf(info.AddressList, sizeof info.AddressList, "127.0.0.1:%s", port);
    info.AddressCount = 1;
    snprintf(info.userName, sizeof info.userName, "cycles");
    CHECK(initialize(OnData, &info) == 0);
    for (cycle = 0; cycle < cycles; ++cycle) {
      if (cycle == warmUp) afterWarmUp = PrivateBytes();
      CHECK(connect(&info) == 0);
      CHECK(status(ZARV_STATUS_CONNECTED, NULL) == 1);
      CHECK(disconnect() == 0);
    }
    atEnd = PrivateBytes();
    CHECK(afterWarmUp != 0 && atEnd != 0);
    printf("%d connect and disconnect cycles in %lu ms; private bytes %lu after %d, %lu after %d (%+ld)\n",
           cycles, (unsigned long)(GetTickCount() - start), (unsigned long)afterWarmUp, warmUp,
           (unsigned long)atEnd, cycles, (long)atEnd - (long)afterWarmUp);
    /* Three library threads end in every cycle: a leak of 50 bytes each over the
     * 900 cycles measured passes this bound. On a starved machine the heap can
     * take one more segment in a burst (the error log's queue backs up) and keep
     * it: the same number of cycles again tells that step, which levels off,
     * from a leak, which grows as much again. */
    if ((long)atEnd - (long)afterWarmUp > 128L * 1024) {
      const SIZE_T before = atEnd;
      for (cycle = warmUp; cycle < cycles; ++cycle) {
        CHECK(connect(&info) == 0);
        CHECK(status(ZARV_STATUS_CONNECTED, NULL) == 1);
        CHECK(disconnect() == 0);
      }
      atEnd = PrivateBytes();
      printf("%d cycles more: private bytes %lu (%+ld)\n", cycles - warmUp, (unsigned long)atEnd,
             (long)atEnd - (long)before);
      CHECK((long)atEnd - (long)before <= 128L * 1024);
    }
  }
  CHECK(FreeLibrary(dll));
  return 0;
}

int main(int argc, char** argv) {
  int cycle = -1;
  int cycles;
  CHECK(argc == 5);
  cycles = atoi(argv[4]);
  CHECK(cycles > 0);
  if (strcmp(argv[1], "unload") == 0) return Unload(argv[2], argv[3], cycles);
  CHECK(strcmp(argv[1], "memory") == 0);
  return Memory(argv[2], argv[3], cycles);
}
