/* A plain C99 host: compiles against the public header, links the shared
 * library, and drives the exports that need no server. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "zarvcomm.h"

static int g_calls;
static int g_lastType;

static int OnData(int msgType, unsigned int packetID, void* profile, void* packet) {
  (void)packetID;
  (void)profile;
  (void)packet;
  ++g_calls;
  g_lastType = msgType;
  return 0;
}

#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      return 1;                                                                \
    }                                                                          \
  } while (0)

int main(void) {
  /* Every record type is usable by its plain name. */
  ConnectInfo info;
  WatchItem item;
  DataProfile profile;
  ZarvPacket packet;
  ZarvType59Record r59;
  intptr_t cell = 0;
  uint32_t first;
  /* A type-48 frame: length 2 (type and one text byte), type 48, "A", checksum. */
  static const uint8_t frame48[] = {0x82, 0xB0, 0x41, 0x00};

  memset(&item, 0, sizeof item);
  memset(&profile, 0, sizeof profile);
  memset(&packet, 0, sizeof packet);
  memset(&r59, 0, sizeof r59);
  CHECK(sizeof(ConnectInfo) == 1528);

  first = Zarvup_GetPackID();
  CHECK(Zarvup_GetPackID() == first + 1);

  /* Before initialisation a connect is refused. */
  memset(&info, 0, sizeof info);
  CHECK(Zarvup_Connect(&info) == ZARV_E_NOT_READY);
  CHECK(Zarvup_Initialize(NULL, NULL) == 0);

  CHECK(Zarvup_Initialize(OnData, NULL) == 0);
  CHECK(Zarvup_Initialize(OnData, NULL) == ZARV_E_ALREADY_INITIALIZED);

  CHECK(Zarvup_GetZarvStatus(ZARV_STATUS_VERSION, &cell) == 0);
  CHECK(cell != 0 && strlen((const char*)cell) == 11);
  printf("version %s\n", (const char*)cell);

  CHECK(Zarvup_GetZarvStatus(ZARV_STATUS_CONNECTED, NULL) == 0);
  cell = 0;
  CHECK(Zarvup_GetZarvStatus(ZARV_STATUS_SERVER_NAME, &cell) == 0);
  CHECK(cell != 0 && strcmp((const char*)cell, "Not Connected") == 0);

  /* A host-supplied frame is decoded and delivered on this thread. */
  cell = (intptr_t)frame48;
  CHECK(Zarvup_GetZarvStatus(ZARV_STATUS_DECODE, &cell) == 0);
  CHECK(g_calls == 1 && g_lastType == 48);

  CHECK(Zarvup_DisConnect() == 0);
  printf("c host ok\n");
  return 0;
}
