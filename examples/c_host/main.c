/* A plain C host: log in, subscribe one security, ask for its day K-lines,
 * print what arrives, and stop by itself.
 *
 *   c_host HOST:PORT [SECONDS]
 *
 * Exit code 0 when at least one quote update and the K-line answer arrived
 * within SECONDS (default 15), 1 otherwise, 2 on a bad command line. */
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "zarvcomm.h"

#if defined(_WIN32)
#include <windows.h>
static void SleepMs(int ms) { Sleep((DWORD)ms); }
#else
static void SleepMs(int ms) {
  struct timespec t;
  t.tv_sec = ms / 1000;
  t.tv_nsec = (long)(ms % 1000) * 1000000L;
  nanosleep(&t, NULL);
}
#endif

static const char kCode[] = "600000.SH";

/* The callback runs on library threads, possibly two at once: only atomics
 * are shared with main(). */
static atomic_int g_loggedIn;
static atomic_int g_quotes;
static atomic_int g_klines;
static atomic_int g_lost;

static void PrintItem(const IndicatorItem* item) {
  switch (item->kind) {
    case ZARV_KIND_DOUBLE:
      printf(" %u=%.2f", item->id, item->value.d);
      break;
    case ZARV_KIND_INT64:
      printf(" %u=%lld", item->id, (long long)item->value.i64);
      break;
    case ZARV_KIND_INT32:
      printf(" %u=%d", item->id, item->value.i32);
      break;
    case ZARV_KIND_TEXT:
      printf(" %u=\"%s\"", item->id, item->value.text ? item->value.text : "");
      break;
    default:
      printf(" %u=(empty)", item->id);
      break;
  }
}

static void PrintQuotes(const ZarvPacket* packet) {
  const SnapshotRecord* r;
  for (r = packet->snapshotHead; r != NULL; r = r->next) {
    int i;
    printf("quote update %s:", r->code);
    for (i = 0; i < r->itemCount; ++i) PrintItem(&r->items[i]);
    printf("\n");
  }
}

/* One cell of a series column, read by the column's value kind. */
static void PrintCell(const SeriesTable* t, int column, int row) {
  const SeriesCell* cell = &t->columns[column][row];
  switch (t->valueKinds[column]) {
    case ZARV_KIND_DOUBLE:
      printf(" %u=%.2f", t->indicatorIds[column], cell->d);
      break;
    case ZARV_KIND_INT64:
      printf(" %u=%lld", t->indicatorIds[column], (long long)cell->i64);
      break;
    case ZARV_KIND_INT32:
      printf(" %u=%d", t->indicatorIds[column], cell->i32);
      break;
    default:
      printf(" %u=?", t->indicatorIds[column]);
      break;
  }
}

static void PrintKLines(const ZarvPacket* packet) {
  const SeriesTable* t;
  for (t = packet->seriesHead; t != NULL; t = t->next) {
    int row, column;
    printf("K-line answer %s: period %u, %d rows, %d columns\n", t->code, t->period, t->rowCount,
           t->columnCount);
    for (row = 0; row < t->rowCount && row < 3; ++row) {
      printf("  row %d:", row);
      for (column = 0; column < t->columnCount; ++column) PrintCell(t, column, row);
      printf("\n");
    }
  }
}

static int OnData(int msgType, unsigned int packetID, void* profile, void* packet) {
  (void)profile;
  switch (msgType) {
    case ZARV_MSG_CONNECTION_LOST:
      printf("connection lost\n");
      atomic_store(&g_lost, 1);
      break;
    case 80:
      printf("login answered\n");
      atomic_store(&g_loggedIn, 1);
      break;
    case 64: /* quote updates, also those the server sent as 72 */
      if (packet != NULL) {
        PrintQuotes((const ZarvPacket*)packet);
        atomic_fetch_add(&g_quotes, 1);
      }
      break;
    case 3: /* day K-lines */
      if (packet != NULL) {
        PrintKLines((const ZarvPacket*)packet);
        atomic_fetch_add(&g_klines, 1);
      }
      break;
    default:
      printf("msgType %d, packet ID %u%s\n", msgType, packetID, packet ? "" : " (nothing decoded)");
      break;
  }
  fflush(stdout);
  return 0; /* the library ignores the result */
}

static int WaitFor(atomic_int* flag, int deadlineMs, int* elapsedMs) {
  while (atomic_load(flag) == 0 && atomic_load(&g_lost) == 0 && *elapsedMs < deadlineMs) {
    SleepMs(20);
    *elapsedMs += 20;
  }
  return atomic_load(flag) != 0;
}

int main(int argc, char** argv) {
  ConnectInfo info;
  WatchItem item;
  InitRequestRecord kline;
  uint16_t indicators[] = {8, 3, 2}; /* volume, price, time; the library sorts this array */
  uint32_t packetID = 0;
  int deadlineMs = 15000, elapsedMs = 0, rc, ok;

  if (argc < 2 || strlen(argv[1]) >= sizeof info.AddressList) {
    fprintf(stderr, "usage: c_host HOST:PORT [SECONDS]\n");
    return 2;
  }
  if (argc > 2) {
    char* end = NULL;
    long seconds = strtol(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || seconds < 1 || seconds > 600) {
      fprintf(stderr, "c_host: SECONDS must be 1..600, not \"%s\"\n", argv[2]);
      return 2;
    }
    deadlineMs = (int)seconds * 1000;
  }

  memset(&info, 0, sizeof info);
  snprintf(info.AddressList, sizeof info.AddressList, "%s", argv[1]);
  info.AddressCount = 1;
  snprintf(info.userName, sizeof info.userName, "%s", "example");

  rc = Zarvup_Initialize(OnData, &info);
  if (rc != 0) {
    fprintf(stderr, "Zarvup_Initialize: %d\n", rc);
    return 1;
  }
  rc = Zarvup_Connect(NULL);
  printf("connect: %d\n", rc);
  if (rc != 0) return 1;

  /* The server takes requests once it has answered the login. */
  if (!WaitFor(&g_loggedIn, deadlineMs, &elapsedMs)) {
    Zarvup_DisConnect();
    return 1;
  }

  memset(&item, 0, sizeof item);
  snprintf(item.code, sizeof item.code, "%s", kCode);
  item.indicatorIds = indicators;
  item.indicatorCount = (int32_t)(sizeof indicators / sizeof indicators[0]);
  Zarvup_SetWatchList(&item, 1, NULL, 0);

  /* Day K-lines: dataType 2, mode 100 (short form), period 10. */
  memset(&kline, 0, sizeof kline);
  snprintf(kline.code, sizeof kline.code, "%s", kCode);
  kline.dataType = 2;
  kline.mode = 100;
  kline.period = 10;
  kline.from = 20240101;
  kline.to = 20240131;
  rc = Zarvup_SendDataRequest(ZARV_REQ_INIT, &kline, &packetID);
  printf("K-line request: %d, packet ID %u\n", rc, packetID);

  ok = rc == 0 && WaitFor(&g_klines, deadlineMs, &elapsedMs) && WaitFor(&g_quotes, deadlineMs, &elapsedMs);

  Zarvup_DisConnect();
  printf("done: %d quote updates, %d K-line answers\n", atomic_load(&g_quotes), atomic_load(&g_klines));
  return ok ? 0 : 1;
}
