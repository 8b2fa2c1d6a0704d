/* A board from the bus: the newest price and volume of every security that
 * zarvgate publishes, printed every second. With --last it first reads the
 * last value of every security from the quotes stream (JetStream), then the
 * live feed; without it, only the live feed.
 *
 *   nats_board [--url nats://127.0.0.1:4222] [--prefix zarv] [--last] [--seconds S]
 */
#include <nats/nats.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define MAX_ROWS 4096

/* code stays null-terminated. updates counts the messages seen for the code, including those that
   carry neither price nor volume. */
typedef struct {
  char code[32];
  double price;
  long long volume;
  unsigned long updates;
} Row;

/* mu guards rows, rowCount and total, which the NATS delivery thread writes and the main thread
   prints. Rows 0 to rowCount - 1 are in use, in order of first arrival, and are never removed. */
static Row rows[MAX_ROWS];
static int rowCount;
static unsigned long total;
static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;

/* The number after "{"id":<id>,"kind":<k>,"value":" in a quote payload. */
static int ItemValue(const char* json, int id, double* out) {
  char key[32];
  const char* p;
  /* The comma after the number keeps id 3 from matching id 30. */
  snprintf(key, sizeof key, "{\"id\":%d,\"kind\":", id);
  p = strstr(json, key);
  /* On 0, out is left untouched, so the caller keeps its earlier value. */
  if (!p) return 0;
  p = strstr(p, "\"value\":");
  if (!p) return 0;
  *out = strtod(p + 8, NULL);
  return 1;
}

static void OnQuote(natsConnection* nc, natsSubscription* sub, natsMsg* msg, void* closure) {
  const char* data = natsMsg_GetData(msg);
  const char* code = strstr(data, "\"code\":\"");
  (void)nc, (void)sub, (void)closure;
  if (code) {
    /* At most 31 bytes are copied into this zeroed buffer, so the name stays terminated; a longer
       code is cut to 31. */
    char name[32] = {0};
    size_t n = 0;
    int k;
    double v;
    code += 8;
    while (code[n] && code[n] != '"' && n + 1 < sizeof name) n++;
    memcpy(name, code, n);
    pthread_mutex_lock(&mu);
    /* k ends at the matching row, or at rowCount if the code is new. */
    for (k = 0; k < rowCount && strcmp(rows[k].code, name) != 0; k++) {
    }
    /* Once the table is full, a new code gets no row: k stays equal to rowCount, the update below
       is skipped and only total grows. */
    if (k == rowCount && rowCount < MAX_ROWS) {
      memset(&rows[k], 0, sizeof rows[k]);
      memcpy(rows[k].code, name, n + 1);
      rowCount++;
    }
    if (k < rowCount) {
      if (ItemValue(data, 3, &v)) rows[k].price = v;
      if (ItemValue(data, 8, &v)) rows[k].volume = (long long)v;
      rows[k].updates++;
    }
    total++;
    pthread_mutex_unlock(&mu);
  }
  /* The callback owns the message and must release it, with or without a code. */
  natsMsg_Destroy(msg);
}

static void PrintBoard(void) {
  int k;
  /* Holding the lock for the whole print gives one consistent board; OnQuote waits meanwhile. */
  pthread_mutex_lock(&mu);
  printf("-- %d securities, %lu updates\n", rowCount, total);
  for (k = 0; k < rowCount; k++)
    printf("%-12s %12.3f %14lld %8lu\n", rows[k].code, rows[k].price, rows[k].volume, rows[k].updates);
  fflush(stdout);
  pthread_mutex_unlock(&mu);
}

int main(int argc, char** argv) {
  const char* url = "nats://127.0.0.1:4222";
  const char* prefix = "zarv";
  int last = 0, i;
  double seconds = 0;
  char subject[256];
  natsConnection* nc = NULL;
  natsSubscription* sub = NULL;
  jsCtx* js = NULL;
  natsStatus s;
  time_t start = time(NULL);

  /* An option that lacks its value falls through to the usage message. */
  for (i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--url") && i + 1 < argc)
      url = argv[++i];
    else if (!strcmp(argv[i], "--prefix") && i + 1 < argc)
      prefix = argv[++i];
    else if (!strcmp(argv[i], "--seconds") && i + 1 < argc)
      seconds = atof(argv[++i]);
    else if (!strcmp(argv[i], "--last"))
      last = 1;
    else {
      fprintf(stderr, "usage: nats_board [--url URL] [--prefix P] [--last] [--seconds S]\n");
      return 2;
    }
  }
  snprintf(subject, sizeof subject, "%s.quote.>", prefix);
  s = natsConnection_ConnectTo(&nc, url);
  if (s == NATS_OK && last) {
    jsSubOptions so;
    jsSubOptions_Init(&so);
    so.Config.DeliverPolicy = js_DeliverLastPerSubject;
    /* OnQuote never acknowledges, so the consumer must not expect it. */
    so.Config.AckPolicy = js_AckNone;
    s = natsConnection_JetStream(&js, nc, NULL);
    if (s == NATS_OK) s = js_Subscribe(&sub, js, subject, OnQuote, NULL, NULL, &so, NULL);
  } else if (s == NATS_OK) {
    s = natsConnection_Subscribe(&sub, nc, subject, OnQuote, NULL);
  }
  if (s != NATS_OK) {
    fprintf(stderr, "nats_board: %s\n", natsStatus_GetText(s));
    return 1;
  }
  for (;;) {
    nats_Sleep(1000);
    PrintBoard();
    /* time() counts whole seconds, so --seconds 2.5 stops once the difference reaches 3. Zero or
       no value runs until killed. */
    if (seconds > 0 && difftime(time(NULL), start) >= seconds) break;
  }
  /* Release runs from the subscription back to the connection it depends on; js is still NULL
     without --last, which jsCtx_Destroy accepts. */
  natsSubscription_Destroy(sub);
  jsCtx_Destroy(js);
  natsConnection_Destroy(nc);
  nats_Close();
  return 0;
}
