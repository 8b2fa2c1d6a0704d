/* A plain C host as a Windows program uses the DLL: LoadLibraryA, every export
 * through GetProcAddress, a login to the quote server, one quote update.
 *
 *   dll_host_win <dll> <port> disconnect   disconnect, then FreeLibrary
 *   dll_host_win <dll> <port> unload       FreeLibrary while still connected,
 *                                          then exit: neither may hang or crash
 *   dll_host_win <dll> <port> exit         exit while connected, no FreeLibrary
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zarvcomm.h"

typedef int(ZARV_CALL* InitializeFn)(DataCallback, ConnectInfo*);
typedef int(ZARV_CALL* ConnectFn)(ConnectInfo*);
typedef int(ZARV_CALL* DisConnectFn)(void);
typedef int(ZARV_CALL* SetWatchListFn)(WatchItem*, uint32_t, WatchItem*, int32_t);
typedef int(ZARV_CALL* GetZarvStatusFn)(int, intptr_t*);
typedef uint32_t(ZARV_CALL* GetPackIDFn)(void);

static volatile LONG g_updates;
static volatile LONG g_calls;

static int ZARV_CALL OnData(int msgType, unsigned int packetID, void* profile, void* packet) {
  (void)packetID;
  (void)profile;
  (void)packet;
  InterlockedIncrement(&g_calls);
  if (msgType == 64 || msgType == 72) InterlockedIncrement(&g_updates);
  return 0;
}

#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      fflush(stderr);                                                          \
      return 1;                                                                \
    }                                                                          \
  } while (0)

static const char* const kExports[] = {
    "Zarvup_Initialize",           "Zarvup_Connect",       "Zarvup_DisConnect",
    "Zarvup_SetWatchList",         "Zarvup_GetZarvStatus", "Zarvup_SendDataRequest",
    "Zarvup_SendDataRequestGroup", "Zarvup_SendRawData",   "Zarvup_GetPackID"};

int main(int argc, char** argv) {
  HMODULE dll;
  FARPROC procs[9];
  ConnectInfo info;
  WatchItem item;
  uint16_t ids[2] = {2, 3};
  int unload, leave, i;
  DWORD start;
  intptr_t cell = 0;

  CHECK(argc == 4);
  unload = strcmp(argv[3], "unload") == 0;
  leave = strcmp(argv[3], "exit") == 0;
  CHECK(unload || leave || strcmp(argv[3], "disconnect") == 0);

  dll = LoadLibraryA(argv[1]);
  CHECK(dll != NULL);
  for (i = 0; i < 9; ++i) {
    procs[i] = GetProcAddress(dll, kExports[i]);
    if (procs[i] == NULL) fprintf(stderr, "missing export %s\n", kExports[i]);
    CHECK(procs[i] != NULL);
  }
  {
    InitializeFn initialize = (InitializeFn)(void (*)(void))procs[0];
    ConnectFn connect = (ConnectFn)(void (*)(void))procs[1];
    DisConnectFn disconnect = (DisConnectFn)(void (*)(void))procs[2];
    SetWatchListFn setWatchList = (SetWatchListFn)(void (*)(void))procs[3];
    GetZarvStatusFn status = (GetZarvStatusFn)(void (*)(void))procs[4];
    GetPackIDFn packId = (GetPackIDFn)(void (*)(void))procs[8];
    uint32_t first = packId();
    CHECK(packId() == first + 1);

    memset(&info, 0, sizeof info);
    snprintf(info.AddressList, sizeof info.AddressList, "127.0.0.1:%s", argv[2]);
    info.AddressCount = 1;
    snprintf(info.userName, sizeof info.userName, "dllhost");
    CHECK(initialize(OnData, &info) == 0);
    CHECK(connect(&info) == 0);
    CHECK(status(ZARV_STATUS_CONNECTED, NULL) == 1);
    CHECK(status(ZARV_STATUS_SERVER_NAME, &cell) == 0 && cell != 0);
    printf("connected to %s\n", (const char*)cell);

    memset(&item, 0, sizeof item);
    strcpy(item.code, "600000.SH");
    item.indicatorIds = ids;
    item.indicatorCount = 2;
    CHECK(setWatchList(&item, 1, NULL, 0) == 0);
    /* Bounded: the server pushes an update every 100 ms. */
    start = GetTickCount();
    while (g_updates == 0 && GetTickCount() - start < 20000) Sleep(20);
    CHECK(g_updates > 0);
    printf("quote updates %ld\n", (long)g_updates);

    if (leave) {
      /* The process ends with the library loaded and its threads running. */
      printf("exiting while connected\n");
    } else if (unload) {
      /* Still connected: the library's threads keep it loaded until they end. */
      CHECK(FreeLibrary(dll));
      /* The receive and send threads each hold a reference until their last instruction. */
      CHECK(GetModuleHandleA("RenamedComm.dll") == dll);
      Sleep(300);
      printf("unloaded while connected\n");
    } else {
      CHECK(disconnect() == 0);
      CHECK(status(ZARV_STATUS_CONNECTED, NULL) == 0);
      CHECK(FreeLibrary(dll));
      /* The error log's writer holds the DLL until it has been idle for 200 ms;
       * then no thread of the library is left and the DLL goes. */
      start = GetTickCount();
      while (GetModuleHandleA("RenamedComm.dll") != NULL && GetTickCount() - start < 5000) Sleep(10);
      CHECK(GetModuleHandleA("RenamedComm.dll") == NULL);
      printf("disconnected and unloaded\n");
    }
  }
  fflush(stdout);
  return 0;
}
