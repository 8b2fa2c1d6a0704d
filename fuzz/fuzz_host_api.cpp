// A host that calls the exports with fuzzed arguments against an in-process
// zarvsim on 127.0.0.1: connect, then a bounded run of watch lists, data
// requests, request groups, raw data, status queries and re-initializations,
// then disconnect; meanwhile the callback itself disconnects and connects
// again on the deliveries the input picks, as a host that reconnects on 505
// does. Every record handed over is well formed in memory (counts match their
// arrays, pointers are valid): what is fuzzed is what a host may put in them.
// After each input the library must have ended every thread it started.
#include <dirent.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_support.h"
#include "lib/server.h"
#include "transport/settings.h"
#include "zarvcomm.h"

namespace {

// Bounds the time of one input as well as its calls: if every operation were the longest sleep,
// the loop would sleep 24 times 20 ms, or 480 ms.
constexpr int kMaxOps = 24;
constexpr size_t kMaxItems = 6;
constexpr size_t kMaxIds = 10;

// Atomic because library threads add to it in Callback while the fuzzing thread adds to it in
// QueryStatus. The sum orders nothing, so relaxed access is enough.
std::atomic<uint64_t> g_delivered{0};

// What the callback calls back into during one input. The host's guide allows
// any export there, Connect and DisConnect included, on the receive thread,
// the timer thread and inside status 710 on the host's own.
enum class Reentry { kDisConnect, kDisConnectThenConnect, kConnectWithSettings, kConnect };
struct ReentryPlan {
  std::atomic<bool> enabled{false};
  std::atomic<int> inCallback{0};  // callbacks that may still call back
  std::atomic<int> budget{0};      // calls left for this input
  std::atomic<int> trigger{-1};    // the msgType that calls back; -1: any
  std::atomic<int> action{0};
  ConnectInfo info{};  // written only while disabled
};
ReentryPlan g_reentry;

// Every documented answer of Zarvup_Connect; a positive one is a thread start error.
bool KnownConnectResult(int r) {
  switch (r) {
    case 0:
    case ZARV_E_BUSY:
    case ZARV_E_NOT_READY:
    case ZARV_E_SOCKET:
    case ZARV_E_UNRESOLVABLE:
    case ZARV_E_NO_CONNECTION:
    case ZARV_E_PROXY_401:
    case ZARV_E_PROXY:
    case ZARV_E_PROXY_AUTH:
      return true;
    default:
      return r > 0;
  }
}

void CallBackIn(int msgType) {
  const int trigger = g_reentry.trigger.load();
  if (trigger >= 0 && trigger != msgType) return;
  if (g_reentry.budget.fetch_sub(1) <= 0) return;
  int r = 0;
  switch (static_cast<Reentry>(g_reentry.action.load())) {
    case Reentry::kDisConnect:
      if (Zarvup_DisConnect() != 0) __builtin_trap();
      return;
    case Reentry::kDisConnectThenConnect:
      if (Zarvup_DisConnect() != 0) __builtin_trap();
      r = Zarvup_Connect(nullptr);
      break;
    case Reentry::kConnectWithSettings:
      r = Zarvup_Connect(&g_reentry.info);  // closes the current link first
      break;
    case Reentry::kConnect:
      r = Zarvup_Connect(nullptr);
      break;
  }
  if (!KnownConnectResult(r)) {
    std::fprintf(stderr, "Zarvup_Connect from the callback (msgType %d) answered %d\n", msgType, r);
    __builtin_trap();
  }
}

// Touches what a delivery hands over, as a host copying it would.
int ZARV_CALL Callback(int msgType, unsigned int packetID, void* profile, void* packet) {
  if (profile != nullptr) {
    const auto* p = static_cast<const DataProfile*>(profile);
    if (p->itemCount > 0 && p->items == nullptr) __builtin_trap();
  }
  g_delivered.fetch_add(static_cast<uint64_t>(msgType) + packetID + (packet != nullptr),
                        std::memory_order_relaxed);
  // Counted before the plan is read: once the input's end has switched it off
  // and seen no callback inside, none calls back any more.
  g_reentry.inCallback.fetch_add(1);
  if (g_reentry.enabled.load()) CallBackIn(msgType);
  g_reentry.inCallback.fetch_sub(1);
  return 0;
}

// The deliveries that call back: any, the login answer, quote updates, 505, a day K-line.
const int kTriggers[] = {-1, 80, ZARV_MSG_QUOTE_UPDATE, ZARV_MSG_CONNECTION_LOST, ZARV_MSG_DAY_KLINE};

void PlanReentry(FuzzedDataProvider& in, const ConnectInfo& info) {
  g_reentry.info = info;
  g_reentry.budget = in.ConsumeIntegralInRange<int>(0, 3);
  g_reentry.trigger = kTriggers[in.ConsumeIntegralInRange<size_t>(0, std::size(kTriggers) - 1)];
  g_reentry.action = in.ConsumeIntegralInRange<int>(0, 3);
  g_reentry.enabled = true;
}

// Stops the callback calling back and waits for any that still may: a connect
// made there after the input's own disconnect would outlive the input. A
// connect from the callback may wait for both threads of the link it closes
// (threadWaitMs each) before it connects, so the bound is well above that and
// still below the run's -timeout.
void EndReentry() {
  g_reentry.enabled = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (g_reentry.inCallback.load() != 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (g_reentry.inCallback.load() != 0) {
    std::fprintf(stderr, "a callback did not return within 8 s\n");
    __builtin_trap();
  }
}

// Linux lists one directory per thread under /proc/self/task, so counting the entries other than
// "." and ".." gives the live threads of the process. It returns 0 if the directory cannot be
// opened.
int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
  }
  return n;
}

// Set once in LLVMFuzzerInitialize, before the first input. Info reads the server's port through
// it.
zarvsim::Server* g_server = nullptr;

// Fills a fixed text array from the input; it may end without a terminator.
template <size_t N>
void FillText(FuzzedDataProvider& in, char (&out)[N]) {
  std::memset(out, 0, N);
  // The drawn string has at most N bytes, so the copy fits. Whatever it leaves over stays zero
  // from the memset.
  const std::string s = in.ConsumeRandomLengthString(N);
  std::memcpy(out, s.data(), s.size());
}

// Codes a host really sends (each compresses its own way), or fuzzed text.
const char* const kCodes[] = {"600000.SH", "000001.SZ", "399001.SZ", "0700.HK", "IF2406.CFE",    "USDCNY.IB",
                              "ABC.UD",    "my.UD",     "HSI.HI",    "AAPL.O",  "4294967296.SH", "1.XX"};

template <size_t N>
void FillCode(FuzzedDataProvider& in, char (&out)[N]) {
  // Half of the draws take a listed code, which ends with a terminator even if it has to be cut to
  // N. The other half go through FillText and may fill the array to its last byte.
  if (in.ConsumeBool()) {
    std::memset(out, 0, N);
    std::snprintf(out, N, "%s", kCodes[in.ConsumeIntegralInRange<size_t>(0, std::size(kCodes) - 1)]);
  } else {
    FillText(in, out);
  }
}

// The memory behind every record of one input; freed when the input ends.
struct Arena {
  // Every buffer sits behind its own unique_ptr, so growing an outer vector moves pointers and not
  // buffers, and addresses handed out earlier stay valid. This matters most for short strings,
  // which may keep their characters inside the string object itself.
  std::vector<std::unique_ptr<std::vector<uint16_t>>> ids;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> bytes;
  std::vector<std::unique_ptr<std::string>> texts;
  std::vector<std::unique_ptr<std::vector<char*>>> lists;
  std::vector<std::unique_ptr<std::vector<WatchItem>>> items;

  uint16_t* Ids(FuzzedDataProvider& in, size_t n) {
    auto v = std::make_unique<std::vector<uint16_t>>(n);
    // Half of the draws stay within 0 to 1300 and the others use the full 16-bit range, so small
    // ids are not lost among 65536 values.
    for (auto& id : *v) id = in.ConsumeIntegralInRange<uint16_t>(0, in.ConsumeBool() ? 1300 : 65535);
    ids.push_back(std::move(v));
    return ids.back()->data();
  }
  uint8_t* Bytes(FuzzedDataProvider& in, size_t n) {
    auto v = std::make_unique<std::vector<uint8_t>>(in.ConsumeBytes<uint8_t>(n));
    // ConsumeBytes returns fewer bytes once the input runs short. The resize pads with zeros, so
    // the array really has the n elements that the record's count promises.
    v->resize(n);
    bytes.push_back(std::move(v));
    return bytes.back()->data();
  }
  char* Text(FuzzedDataProvider& in, size_t max) {
    texts.push_back(std::make_unique<std::string>(in.ConsumeRandomLengthString(max)));
    return texts.back()->data();
  }
  char* Code(FuzzedDataProvider& in) {
    if (!in.ConsumeBool()) return Text(in, 40);
    texts.push_back(
        std::make_unique<std::string>(kCodes[in.ConsumeIntegralInRange<size_t>(0, std::size(kCodes) - 1)]));
    return texts.back()->data();
  }
  char** Codes(FuzzedDataProvider& in, uint32_t n) {
    auto v = std::make_unique<std::vector<char*>>();
    for (uint32_t i = 0; i < n; ++i) v->push_back(Code(in));
    // The list gets a closing null that the caller's count does not include. With n of 0 the
    // result is still a valid list whose first entry is null.
    v->push_back(nullptr);
    lists.push_back(std::move(v));
    return lists.back()->data();
  }
  WatchItem* Items(FuzzedDataProvider& in, size_t n) {
    auto v = std::make_unique<std::vector<WatchItem>>(n + 1);  // never a zero-sized array
    for (size_t i = 0; i < n; ++i) {
      WatchItem& w = (*v)[i];
      FillCode(in, w.code);
      const auto count = in.ConsumeIntegralInRange<size_t>(0, kMaxIds);
      // An item without indicators is passed in two shapes, with a plain null or with the data of
      // an empty vector.
      w.indicatorIds = count > 0 || in.ConsumeBool() ? Ids(in, count) : nullptr;
      w.indicatorCount = static_cast<int32_t>(count);
    }
    items.push_back(std::move(v));
    return items.back()->data();
  }
};

void FillInit(FuzzedDataProvider& in, InitRequestRecord& r) {
  std::memset(&r, 0, sizeof(r));
  FillCode(in, r.code);
  r.dataType = in.ConsumeIntegral<uint8_t>();
  const uint8_t modes[] = {1, 2, 3, 100};
  // A plain byte would hit one of the four listed modes in 4 of 256 draws, so half of the draws
  // take them from the list directly.
  r.mode = in.ConsumeBool() ? modes[in.ConsumeIntegralInRange<size_t>(0, 3)] : in.ConsumeIntegral<uint8_t>();
  r.period = in.ConsumeIntegral<int32_t>();
  r.subParam = in.ConsumeIntegral<uint8_t>();
  r.from = in.ConsumeIntegral<uint32_t>();
  r.to = in.ConsumeIntegral<uint32_t>();
  r.extra1 = in.ConsumeIntegral<uint32_t>();
  r.extra2 = in.ConsumeIntegral<uint32_t>();
  FillText(in, r.packetIDText);
}

// Picks a request type, lays the matching record into a raw buffer and sends it. Arrays come from
// the arena with the same count that is stored in the record, so the memory is valid whatever the
// values say. The result must be one of the listed codes.
void SendRequest(FuzzedDataProvider& in, Arena& arena) {
  static const uint32_t kTypes[] = {9, 21, 23, 25, 26, 33, 34, 39, 43, 44, 46, 720};
  // Half of the draws use a listed type, the rest any 32-bit number. 26 and 720 are listed but
  // have no case below, so they send the zeroed buffer or null.
  const uint32_t type = in.ConsumeBool() ? kTypes[in.ConsumeIntegralInRange<size_t>(0, std::size(kTypes) - 1)]
                                         : in.ConsumeIntegral<uint32_t>();
  // Large enough for any record; unknown types must not read it.
  alignas(16) uint8_t record[512] = {};
  void* pointer = record;
  switch (type) {
    case 9:
    case 39: {
      auto& r = *reinterpret_cast<SectorRequestRecord*>(record);
      r.reqType = in.ConsumeIntegral<uint32_t>();
      FillText(in, r.SectorName);
      FillText(in, r.userID);
      r.kind = in.ConsumeIntegralInRange<int32_t>(-1, 3);
      r.codeCount = in.ConsumeIntegralInRange<uint32_t>(0, kMaxItems);
      // Drawn after codeCount, which sets its length. The same order holds for the indicator
      // arrays below, whose length is indicatorCount.
      r.codes = arena.Codes(in, r.codeCount);
      r.indicatorCount = in.ConsumeIntegralInRange<uint16_t>(0, kMaxIds);
      r.indicatorIds = arena.Ids(in, r.indicatorCount);
      r.indicatorModes = arena.Bytes(in, r.indicatorCount);
      r.extraValue = in.ConsumeIntegral<uint16_t>();
      break;
    }
    case 21:
      FillInit(in, *reinterpret_cast<InitRequestRecord*>(record));
      break;
    case 23: {
      auto& r = *reinterpret_cast<HoloLevelRequestRecord*>(record);
      FillCode(in, r.code);
      r.value1 = in.ConsumeIntegral<int32_t>();
      r.value2 = in.ConsumeIntegral<uint32_t>();
      r.price = in.ConsumeFloatingPoint<double>();
      r.value3 = in.ConsumeIntegral<int32_t>();
      r.value4 = in.ConsumeIntegral<int32_t>();
      break;
    }
    case 25:
    case 33: {
      auto& r = *reinterpret_cast<PeekRequestRecord*>(record);
      r.count = in.ConsumeIntegralInRange<uint32_t>(0, kMaxItems);
      r.items = arena.Items(in, r.count);
      // One in sixteen requests of type 25 goes out with a null record. Type 33 shares the layout
      // but is sent with its record.
      if (type == 25 && in.ConsumeIntegralInRange<int>(0, 15) == 0) pointer = nullptr;
      break;
    }
    case 34: {
      auto& r = *reinterpret_cast<RankRequestRecord*>(record);
      r.reqType = in.ConsumeIntegral<uint32_t>();
      FillText(in, r.SectorName);
      r.SectorNameState = in.ConsumeIntegralInRange<int32_t>(-1, 3);
      FillText(in, r.userID);
      r.listKind = in.ConsumeIntegralInRange<int32_t>(-1, 2);
      r.from = in.ConsumeIntegral<uint32_t>();
      r.to = in.ConsumeIntegral<int32_t>();
      r.bondPriceType = in.ConsumeIntegralInRange<int32_t>(-1, 5);
      r.sortItemID = in.ConsumeIntegral<uint32_t>();
      r.sortDirection = in.ConsumeIntegralInRange<int32_t>(-1, 3);
      r.codeCount = in.ConsumeIntegralInRange<uint32_t>(0, kMaxItems);
      r.codes = arena.Codes(in, r.codeCount);
      break;
    }
    case 43: {
      auto& r = *reinterpret_cast<ConditionSectorRequestRecord*>(record);
      FillCode(in, r.code);
      r.ConditionType = in.ConsumeIntegral<int32_t>();
      r.ConditionID = in.ConsumeIntegral<int32_t>();
      break;
    }
    case 44: {
      auto& r = *reinterpret_cast<HisPlayRequestRecord*>(record);
      r.code = arena.Code(in);
      r.date = in.ConsumeIntegral<int32_t>();
      r.playType = in.ConsumeIntegralInRange<int32_t>(-1, 6);
      break;
    }
    case 46: {
      auto& r = *reinterpret_cast<RangedRankRequestRecord*>(record);
      // A range of 0 to 100 instead of any 32-bit value keeps 64 to 80 within reach: 17 of the 101
      // values then need listText.
      r.reqType = in.ConsumeIntegralInRange<uint32_t>(0, 100);
      FillText(in, r.SectorName);
      r.sortItemID = in.ConsumeIntegral<int32_t>();
      r.from = in.ConsumeIntegral<uint32_t>();
      r.to = in.ConsumeIntegral<uint32_t>();
      // Required for reqType 64..80 (the host's side of the contract).
      r.listText = (r.reqType >= 64 && r.reqType <= 80) || in.ConsumeBool() ? arena.Text(in, 64) : nullptr;
      break;
    }
    default:
      // Types without a layout here get null in one of eight draws and otherwise the zeroed
      // buffer.
      if (in.ConsumeIntegralInRange<int>(0, 7) == 0) pointer = nullptr;
      break;
  }
  // The variable starts with an arbitrary value, so the call cannot count on finding a zero there.
  uint32_t id = in.ConsumeIntegral<uint32_t>();
  const int r = Zarvup_SendDataRequest(type, pointer, in.ConsumeBool() ? &id : nullptr);
  // 0 queued or nothing to send; -4/-5 refused; -3 and -10 from the send queue.
  if (r != 0 && r != -3 && r != -4 && r != -5 && r != -10) {
    std::fprintf(stderr, "Zarvup_SendDataRequest(%u) answered %d\n", type, r);
    __builtin_trap();
  }
}

// Builds a linked list over two parallel vectors. Both get their full size before an address is
// taken, so the links stay valid: with n of 3 the chain is node 0, 1, 2, then null. With n of 0
// the list itself is null.
void SendGroup(FuzzedDataProvider& in) {
  const auto n = in.ConsumeIntegralInRange<size_t>(0, 4);
  std::vector<InitRequestRecord> records(n + 1);
  std::vector<InitRequestNode> nodes(n + 1);
  for (size_t i = 0; i < n; ++i) {
    FillInit(in, records[i]);
    // One in eight nodes has no record, and the list goes on behind it, so the library must cope
    // with a gap in the middle.
    nodes[i].record = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? nullptr : &records[i];
    nodes[i].next = i + 1 < n ? &nodes[i + 1] : nullptr;
  }
  const int32_t type = in.ConsumeBool() ? 21 : in.ConsumeIntegral<int32_t>();
  Zarvup_SendDataRequestGroup(type, n > 0 ? &nodes[0] : nullptr);
}

void QueryStatus(FuzzedDataProvider& in) {
  static const int kCodes[] = {710, 801, 900, 901, 902, 910, 911, 912};
  const int code = in.ConsumeBool() ? kCodes[in.ConsumeIntegralInRange<size_t>(0, std::size(kCodes) - 1)]
                                    : in.ConsumeIntegral<int>();
  // The cell works in both directions: it carries a value or a frame address in, and for some
  // codes a pointer comes back in it.
  intptr_t cell = 0;
  zarvsim::Bytes frame;
  // For these codes the cell stays zero before the call, so a pointer found afterwards was written
  // by the query and is not left over from the input.
  const bool writesPointer = code == 801 || code == 901 || code == 912;
  if (code == 710) {
    // The host hands over one whole frame; its length prefix bounds the read.
    const auto type = in.ConsumeIntegralInRange<uint32_t>(0, 120);
    // The frame is held in the variable declared above, not in a temporary, because its bytes must
    // stay alive until the status call below has read them.
    frame = zarvsim::EncodeFrame(type, in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 300)),
                                 std::nullopt);
    cell = reinterpret_cast<intptr_t>(frame.data());
  } else if (!writesPointer && in.ConsumeBool()) {
    cell = in.ConsumeIntegral<intptr_t>();  // an in-value the query must not dereference
  }
  // Code 710 reads its frame through the cell, so it is exempt from the null case. Other codes get
  // null in one of eight draws.
  const bool nullCell = code != 710 && in.ConsumeIntegralInRange<int>(0, 7) == 0;
  const int r = Zarvup_GetZarvStatus(code, nullCell ? nullptr : &cell);
  if (nullCell) return;
  // The pointers handed out must be readable.
  if (code == 801 || code == 901) {
    // These two codes must hand out a text even if nothing is set. The strlen below then reads it
    // up to its terminator, and more than 4096 bytes counts as a failure.
    if (cell == 0) __builtin_trap();
    if (std::strlen(reinterpret_cast<const char*>(cell)) > 4096) __builtin_trap();
  } else if (code == 912 && r == 0 && cell != 0) {
    ConnectInfo copy;
    // Copying the whole structure reads every byte of it, so a pointer to less memory than a
    // ConnectInfo would show up here under a memory checker. A null cell with result 0 is
    // accepted.
    std::memcpy(&copy, reinterpret_cast<const void*>(cell), sizeof(copy));
    g_delivered.fetch_add(static_cast<uint64_t>(copy.AddressList[0]), std::memory_order_relaxed);
  }
}

// The address is fixed to the simulator on the local machine, so fuzzed settings never lead to
// another host. The other fields come from the input, and the count may disagree with the single
// address in the list.
ConnectInfo Info(FuzzedDataProvider& in) {
  ConnectInfo info{};
  std::snprintf(info.AddressList, sizeof(info.AddressList), "127.0.0.1:%u", g_server->Port());
  info.AddressCount = in.ConsumeIntegral<int32_t>();
  FillText(in, info.userName);
  info.loginValue = in.ConsumeIntegral<uint32_t>();
  info.loginIdCount = in.ConsumeIntegralInRange<int32_t>(-1, 81);
  // Fills the whole id array whatever loginIdCount says, so ids beyond the count are present too.
  for (uint32_t& id : info.loginIds) id = in.ConsumeIntegralInRange<uint32_t>(0, 2000);
  return info;
}

}  // namespace

// libFuzzer calls this once before the first input. The timings are cut to milliseconds so that
// timer work can happen within one short run, and they are set before the library is initialized.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zarv::TimingSettings t;
  t.heartbeatMs = 50;
  t.watchdogMs = 400;
  t.flagResetMs = 30;
  t.loginRepeatMs = 100;
  t.startPauseMs = 2;
  t.threadWaitMs = 2000;
  zarv::SetTimingForTesting(t);
  zarvfuzz::SetDebugLog(false);
  zarvsim::ServerOptions options;
  options.keepAliveMs = 20;
  options.marketFeed = true;
  options.marketIntervalMs = 10;
  // Static because the server must outlive this function: later inputs connect to it through
  // g_server.
  static zarvsim::Server server(options);
  if (!server.Start()) std::abort();
  g_server = &server;
  if (Zarvup_Initialize(&Callback, nullptr) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int baseline = ThreadCount();
  FuzzedDataProvider in(data, size);
  zarvfuzz::SetDebugLog(in.ConsumeIntegralInRange<int>(0, 3) == 0);
  Arena arena;
  ConnectInfo info = Info(in);
  PlanReentry(in, info);
  Zarvup_Connect(in.ConsumeBool() ? &info : nullptr);
  for (int op = 0; op < kMaxOps && in.remaining_bytes() > 0; ++op) {
    switch (in.ConsumeIntegralInRange<int>(0, 8)) {
      case 0: {
        const auto subs = in.ConsumeIntegralInRange<uint32_t>(0, kMaxItems);
        const auto unsubs = in.ConsumeIntegralInRange<int32_t>(-1, static_cast<int32_t>(kMaxItems));
        WatchItem* sub = subs > 0 || in.ConsumeBool() ? arena.Items(in, subs) : nullptr;
        WatchItem* unsub = unsubs > 0 ? arena.Items(in, static_cast<size_t>(unsubs)) : nullptr;
        if (Zarvup_SetWatchList(sub, subs, unsub, unsubs) != 0) __builtin_trap();
        break;
      }
      case 1:
      case 2:
        SendRequest(in, arena);
        break;
      case 3:
        SendGroup(in);
        break;
      case 4: {
        const std::vector<uint8_t> raw = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 600));
        Zarvup_SendRawData(raw.empty() ? nullptr : raw.data(), static_cast<uint32_t>(raw.size()),
                           in.ConsumeIntegral<uint8_t>());
        break;
      }
      case 5:
        QueryStatus(in);
        break;
      case 6:
        Zarvup_GetPackID();
        break;
      case 7:
        if (in.ConsumeBool()) {
          Zarvup_Initialize(nullptr, nullptr);  // quit: disconnects
        } else if (Zarvup_Initialize(&Callback, &info) != -1) {
          __builtin_trap();  // initialized once for the life of the process
        }
        break;
      case 8:
        // Let the server answer and the receive thread deliver.
        std::this_thread::sleep_for(std::chrono::milliseconds(in.ConsumeIntegralInRange<int>(0, 20)));
        break;
    }
  }
  EndReentry();
  if (Zarvup_DisConnect() != 0) __builtin_trap();
  // Disconnect joins the connection's threads; allow a moment for one that
  // was detached after the wait, then call anything left a leak.
  for (int i = 0; i < 300 && ThreadCount() > baseline; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ThreadCount() > baseline) {
    std::fprintf(stderr, "threads after disconnect: %d, before the first connect: %d\n", ThreadCount(),
                 baseline);
    __builtin_trap();
  }
  return 0;
}
