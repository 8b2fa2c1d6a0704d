/* The soak's host: connects, subscribes and requests; reconnects on every 505
 * the way hosts are told to (disconnect, then connect, from the callback), and
 * retries from its own thread when that connect was refused or failed.
 * Usage: soak_host PORT SECONDS. Prints one line of counters per minute. */
#define _POSIX_C_SOURCE 200809L
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "zarvcomm.h"

enum { kCodes = 150 };

static atomic_ulong g_messages;
static atomic_ulong g_lost;
static atomic_ulong g_reconnects; /* connects that succeeded after the first */
static atomic_int g_subscribe;    /* set when a connect succeeded: subscribe again */

static void Subscribe(void) {
  static char codes[kCodes][32];
  static uint16_t indicators[] = {2, 3, 4, 5, 6, 7, 8, 10, 11, 16};
  WatchItem items[kCodes];
  for (int i = 0; i < kCodes; ++i) {
    snprintf(codes[i], sizeof codes[i], "%06d.SH", 600000 + i);
    memset(&items[i], 0, sizeof items[i]);
    memcpy(items[i].code, codes[i], sizeof items[i].code);
    items[i].indicatorIds = indicators;
    items[i].indicatorCount = (int32_t)(sizeof indicators / sizeof indicators[0]);
  }
  Zarvup_SetWatchList(items, kCodes, NULL, 0);
}

static int Callback(int msgType, unsigned int packetID, void* profile, void* packet) {
  (void)packetID;
  (void)profile;
  (void)packet;
  if (msgType != 505) {
    atomic_fetch_add(&g_messages, 1);
    return 0;
  }
  atomic_fetch_add(&g_lost, 1);
  Zarvup_DisConnect();
  if (Zarvup_Connect(NULL) == 0) {
    atomic_fetch_add(&g_reconnects, 1);
    atomic_store(&g_subscribe, 1);
  }
  return 0;
}

static void Sleep(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: soak_host PORT SECONDS\n");
    return 2;
  }
  const long seconds = atol(argv[2]);
  ConnectInfo info;
  memset(&info, 0, sizeof info);
  snprintf(info.AddressList, sizeof info.AddressList, "127.0.0.1:%s", argv[1]);
  snprintf(info.userName, sizeof info.userName, "soak");
  info.AddressCount = 1;
  if (Zarvup_Initialize(&Callback, &info) != 0) return 1;
  if (Zarvup_Connect(NULL) == 0) atomic_store(&g_subscribe, 1);

  for (long tick = 0; tick < seconds * 10; ++tick) {
    Sleep(100);
    if (Zarvup_GetZarvStatus(ZARV_STATUS_CONNECTED, NULL) == 0 && Zarvup_Connect(NULL) == 0) {
      atomic_fetch_add(&g_reconnects, 1);
      atomic_store(&g_subscribe, 1);
    }
    if (atomic_exchange(&g_subscribe, 0)) Subscribe();
    if (tick % 10 == 0) Zarvup_SendDataRequest(ZARV_REQ_SERVER_SUB_INFO, NULL, NULL);
    if (tick % 600 == 599) {
      printf("host: messages=%lu lost=%lu reconnects=%lu\n", atomic_load(&g_messages), atomic_load(&g_lost),
             atomic_load(&g_reconnects));
      fflush(stdout);
    }
  }
  Zarvup_DisConnect();
  printf("host: done messages=%lu lost=%lu reconnects=%lu\n", atomic_load(&g_messages), atomic_load(&g_lost),
         atomic_load(&g_reconnects));
  return 0;
}
