// zarvtap: a sample host. It loads the library, connects to a server list,
// subscribes codes and prints every delivery as one JSON line on stdout.
//
//   zarvtap --servers 127.0.0.1:7709 --user demo --subscribe 600000.SH:1,2,3 --seconds 10
//   zarvtap --servers 127.0.0.1:7709 --request kline-day --code 600000.SH --from 20240101 --to 20240131
//   zarvtap --servers 127.0.0.1:7709 --subscribe 600000.SH:3 --record session.zrec
//   zarvtap --decode session.zrec
//
// Exit codes: 0 ran to the end, 2 bad command line, 3 no connection, 4 the
// connection was lost, 5 initialisation failed, 6 recording unreadable or
// unwritable, 130 interrupted.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "args.h"
#include "board.h"
#include "lib/recording.h"
#include "records_json.h"
#include "relay.h"
#include "request_cli.h"
#include "server_check.h"
#include "zarvcomm.h"

namespace {

std::mutex g_out;
std::atomic<bool> g_lost{false};
std::atomic<bool> g_stop{false};
std::atomic<uint64_t> g_deliveries{0};
zarvtap::JsonOptions g_json;

// --board: the table takes the quote updates; the JSON event lines are left out
// but for the ones that report a failure.
std::mutex g_boardMu;
zarvtap::Board* g_board = nullptr;
bool g_boardChanged = false;

void OnSignal(int) { g_stop.store(true); }

// JSON string literal of arbitrary bytes; bytes outside ASCII are written as
// \u00XX so that every line stays valid JSON whatever the server sends.
std::string Quote(const char* text, size_t maxLen = SIZE_MAX) {
  std::string out = "\"";
  if (text) {
    for (size_t i = 0; i < maxLen && text[i]; ++i) {
      unsigned char ch = static_cast<unsigned char>(text[i]);
      switch (ch) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (ch < 0x20 || ch >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", ch);
            out += buf;
          } else {
            out += static_cast<char>(ch);
          }
      }
    }
  }
  return out + "\"";
}

std::string QuoteOrNull(const char* text) { return text ? Quote(text) : "null"; }

bool ReportsFailure(const std::string& line) {
  return line.find("\"event\":\"error\"") != std::string::npos ||
         line.find("\"event\":\"connection_lost\"") != std::string::npos ||
         line.find("\"result\":-") != std::string::npos;  // a call the library refused
}

void PrintLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_out);
  if (g_board != nullptr) {
    // Below the table, on stderr, so that the table's own lines stay where they are.
    if (ReportsFailure(line)) std::fprintf(stderr, "zarvtap: %s\n", line.c_str());
    return;
  }
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// One delivery as a JSON line; the live and the offline decoding print the same.
void PrintData(int msgType, unsigned int packetID, const void* profile, const void* packet) {
  std::string decoded = zarvtap::RecordJson(msgType, profile, packet, g_json);
  int items = profile ? static_cast<const DataProfile*>(profile)->itemCount : 0;
  PrintLine("{\"event\":\"data\",\"msgType\":" + std::to_string(msgType) +
            ",\"packetID\":" + std::to_string(packetID) + ",\"profileItems\":" + std::to_string(items) +
            ",\"decoded\":" + decoded + "}");
}

int OnData(int msgType, unsigned int packetID, void* profile, void* packet) {
  zarvtap::NoteDelivery(msgType);
  if (msgType == ZARV_MSG_CONNECTION_LOST) {
    g_lost.store(true);
    PrintLine("{\"event\":\"connection_lost\",\"msgType\":505}");
    return 0;
  }
  g_deliveries.fetch_add(1, std::memory_order_relaxed);
  if (g_board != nullptr) {
    if (msgType == ZARV_MSG_QUOTE_UPDATE && packet != nullptr) {
      std::lock_guard<std::mutex> lock(g_boardMu);
      if (g_board->Update(*static_cast<const ZarvPacket*>(packet))) g_boardChanged = true;
    }
    return 0;
  }
  PrintData(msgType, packetID, profile, packet);
  return 0;
}

// Draws the table (and a line under it) when it changed, or at once when forced.
class BoardView {
 public:
  BoardView(zarvtap::Board& board, std::string servers)
      : board_(board), servers_(std::move(servers)), inPlace_(zarvtap::StdoutTakesCursorMoves()) {}

  void Draw(bool force) {
    const auto now = std::chrono::steady_clock::now();
    // A terminal is redrawn five times a second at most; a file or pipe gets a new
    // table once a second at most.
    const auto period = std::chrono::milliseconds(inPlace_ ? 200 : 1000);
    if (!force && drawn_ > 0 && now - lastDraw_ < period) return;
    std::vector<std::string> lines;
    {
      std::lock_guard<std::mutex> lock(g_boardMu);
      // A terminal shows the empty table at once; a file gets its first table with data.
      if (!force && !g_boardChanged && (drawn_ > 0 || !inPlace_)) return;
      g_boardChanged = false;
      lines = board_.Lines();
      lines.push_back(std::to_string(board_.Updates()) + " quote updates from " + servers_ +
                      (g_lost.load() ? "; connection lost" : ""));
    }
    const std::string frame = zarvtap::BoardFrame(lines, drawn_, inPlace_);
    std::lock_guard<std::mutex> lock(g_out);
    std::fputs(frame.c_str(), stdout);
    std::fflush(stdout);
    drawn_ = lines.size();
    lastDraw_ = now;
  }

 private:
  zarvtap::Board& board_;
  std::string servers_;
  bool inPlace_;
  size_t drawn_ = 0;
  std::chrono::steady_clock::time_point lastDraw_{};
};

void PrintStatus() {
  intptr_t cell = 0;
  int connected = Zarvup_GetZarvStatus(ZARV_STATUS_CONNECTED, nullptr);
  Zarvup_GetZarvStatus(ZARV_STATUS_SERVER_NAME, &cell);
  const char* server = reinterpret_cast<const char*>(cell);
  intptr_t sent = 0, recv = 0;
  Zarvup_GetZarvStatus(ZARV_STATUS_BYTES_SENT, &sent);
  Zarvup_GetZarvStatus(ZARV_STATUS_BYTES_RECV, &recv);
  PrintLine("{\"event\":\"status\",\"connected\":" + std::string(connected ? "true" : "false") +
            ",\"server\":" + QuoteOrNull(server) + ",\"bytesSent\":" + std::to_string(sent) +
            ",\"bytesRecv\":" + std::to_string(recv) + "}");
}

void PrintStatistics() {
  ZarvStatistics stats{};
  stats.size = sizeof stats;
  intptr_t cell = reinterpret_cast<intptr_t>(&stats);
  const int rc = Zarvup_GetZarvStatus(ZARV_STATUS_STATISTICS, &cell);
  if (rc != 0) {
    PrintLine("{\"event\":\"error\",\"call\":\"statistics\"," + zarvtap::ResultJson(rc) + "}");
    return;
  }
  PrintLine(zarvtap::StatisticsJson(stats));
}

// The packet ID that the library reads from a frame that yields no record:
// the trailer, when it directly follows the msgType.
uint32_t BareTrailerID(const std::vector<uint8_t>& f) {
  size_t pos = 0;
  while (pos < f.size() && !(f[pos] & 0x80)) ++pos;
  ++pos;  // past the length prefix
  while (pos < f.size() && !(f[pos] & 0x80)) ++pos;
  ++pos;  // past the msgType
  if (pos + 6 != f.size() || f[pos] != 0x01) return 0;
  return static_cast<uint32_t>(f[pos + 1]) | static_cast<uint32_t>(f[pos + 2]) << 8 |
         static_cast<uint32_t>(f[pos + 3]) << 16 | static_cast<uint32_t>(f[pos + 4]) << 24;
}

// Ends the recording with what the library was given: the relay stops taking
// the server's bytes, then zarvtap waits (at most 2 s) until the library has
// received all that was forwarded and its deliveries have settled, so that
// the recording and the printed lines hold the same frames.
void DrainRelay(zarvtap::RecordingRelay& relay) {
  relay.Freeze();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  uint64_t seen = g_deliveries.load();
  auto settledSince = std::chrono::steady_clock::now();
  while (!g_lost.load() && std::chrono::steady_clock::now() < until) {
    intptr_t recv = 0;
    const bool connected = Zarvup_GetZarvStatus(ZARV_STATUS_BYTES_RECV, &recv) == 1;
    const auto now = std::chrono::steady_clock::now();
    if (g_deliveries.load() != seen) {
      seen = g_deliveries.load();
      settledSince = now;
    }
    if (!connected || (static_cast<uint64_t>(recv) >= relay.ForwardedBytes() &&
                       now - settledSince >= std::chrono::milliseconds(100)))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The library's receive buffer: a frame of this size or more is discarded
// unread by the receive thread, so the offline decoding skips it too.
constexpr size_t kReceiveBufferSize = 6553600;

// --decode: every recorded frame through status 710, in order. Keep-alives and
// frames too large for the receive buffer are skipped as the receive thread
// skips them; a frame that yields no record is
// printed as the live callback receives it (msgType, packet ID, no record),
// since status 710 calls nothing for it.
int Decode(const std::string& path) {
  zarvsim::Recording rec;
  if (!zarvsim::ReadRecording(path, rec)) {
    PrintLine("{\"event\":\"error\",\"call\":\"decode\",\"reason\":" + Quote(rec.error.c_str()) + "}");
    return 6;
  }
  intptr_t version = 0;
  Zarvup_GetZarvStatus(ZARV_STATUS_VERSION, &version);
  PrintLine("{\"event\":\"start\",\"version\":" + QuoteOrNull(reinterpret_cast<const char*>(version)) +
            ",\"libraryVersion\":" + Quote(ZARVTAP_LIBRARY_VERSION) + ",\"recording\":" +
            Quote(path.c_str()) + ",\"frames\":" + std::to_string(rec.frames.size()) + "}");
  int rc = Zarvup_Initialize(OnData, nullptr);
  if (rc != 0) {
    PrintLine("{\"event\":\"error\",\"call\":\"Initialize\"," + zarvtap::ResultJson(rc) + "}");
    return 5;
  }
  for (const zarvsim::RecordedFrame& f : rec.frames) {
    if (g_stop.load()) break;
    if (zarvsim::IsKeepAliveFrame(f.bytes) || f.bytes.size() >= kReceiveBufferSize) continue;
    const uint64_t before = g_deliveries.load();
    // ReadRecording kept only frames whose own prefix gives their length,
    // which is all that bounds the decoder here.
    intptr_t cell = reinterpret_cast<intptr_t>(f.bytes.data());
    Zarvup_GetZarvStatus(ZARV_STATUS_DECODE, &cell);
    if (g_deliveries.load() == before) {
      g_deliveries.fetch_add(1, std::memory_order_relaxed);
      PrintData(static_cast<int>(zarvsim::FrameMsgType(f.bytes)), BareTrailerID(f.bytes), nullptr, nullptr);
    }
  }
  Zarvup_Initialize(nullptr, nullptr);
  if (!rec.error.empty())
    PrintLine("{\"event\":\"error\",\"call\":\"decode\",\"reason\":" + Quote(rec.error.c_str()) + "}");
  PrintLine("{\"event\":\"end\",\"deliveries\":" + std::to_string(g_deliveries.load()) + "}");
  if (g_stop.load()) return 130;
  return rec.error.empty() ? 0 : 6;
}

}  // namespace

int main(int argc, char** argv) {
  zarvtap::TapArgs args;
  std::string error;
  switch (zarvtap::ParseArgs(argc, argv, args, error)) {
    case zarvtap::ArgsResult::kHelp:
      std::fputs(zarvtap::UsageText().c_str(), stdout);
      return 0;
    case zarvtap::ArgsResult::kUsage:
      std::fprintf(stderr, "zarvtap: %s\n%s", error.c_str(), zarvtap::UsageText().c_str());
      return 2;
    case zarvtap::ArgsResult::kRun:
      break;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  g_json.names = args.names;
  if (!args.decodePath.empty()) return Decode(args.decodePath);

  ConnectInfo& info = args.info;
  if (const char* password = std::getenv("ZARVTAP_PROXY_PASSWORD")) {
    if (std::strlen(password) >= sizeof info.proxyPassword) {
      std::fprintf(stderr, "zarvtap: ZARVTAP_PROXY_PASSWORD is too long (at most %zu bytes)\n",
                   sizeof info.proxyPassword - 1);
      return 2;
    }
    std::memcpy(info.proxyPassword, password, std::strlen(password) + 1);
  }

  // --record: the library talks to the relay, the relay to the server list.
  zarvsim::RecordingWriter writer;
  zarvtap::RecordingRelay relay;
  if (!args.recordPath.empty()) {
    std::vector<zarvtap::Upstream> upstreams;
    if (!zarvtap::ParseServerList(args.servers, upstreams, error)) {
      std::fprintf(stderr, "zarvtap: %s\n", error.c_str());
      return 2;
    }
    if (!writer.Open(args.recordPath, error)) {
      PrintLine("{\"event\":\"error\",\"call\":\"record\",\"reason\":" + Quote(error.c_str()) + "}");
      return 6;
    }
    if (!relay.Start(upstreams, writer, error)) {
      PrintLine("{\"event\":\"error\",\"call\":\"record\",\"reason\":" + Quote(error.c_str()) + "}");
      return 3;
    }
    const std::string local = "127.0.0.1:" + std::to_string(relay.Port());
    std::memcpy(info.AddressList, local.c_str(), local.size() + 1);
  }
  std::vector<zarvtap::Subscription>& subs = args.subs;
  const double seconds = args.seconds;
  const zarvtap::RequestCli& request = args.request;

  // --board: every subscription also asks for the table's indicators.
  std::vector<std::string> codes;
  for (zarvtap::Subscription& sub : subs) {
    codes.push_back(sub.code);
    if (!args.board) continue;
    for (uint16_t id : zarvtap::kBoardIds) {
      bool has = false;
      for (uint16_t mine : sub.ids) has = has || mine == id;
      if (!has) sub.ids.push_back(id);
    }
  }
  zarvtap::Board board(codes);
  std::unique_ptr<BoardView> view;
  if (args.board) {
    g_board = &board;
    view = std::make_unique<BoardView>(board, args.servers);
  }

  intptr_t version = 0;
  Zarvup_GetZarvStatus(ZARV_STATUS_VERSION, &version);
  PrintLine("{\"event\":\"start\",\"version\":" + QuoteOrNull(reinterpret_cast<const char*>(version)) +
            ",\"libraryVersion\":" + Quote(ZARVTAP_LIBRARY_VERSION) + "}");

  int rc = Zarvup_Initialize(OnData, &info);
  if (rc != 0) {
    PrintLine("{\"event\":\"error\",\"call\":\"Initialize\"," + zarvtap::ResultJson(rc) + "}");
    return 5;
  }
  // The library refuses these with -20 and says why only in its error log.
  for (const zarvtap::RefusedEntry& e : zarvtap::RefusedEntries(info.AddressList)) {
    PrintLine("{\"event\":\"refused\",\"entry\":" + std::to_string(e.index) +
              ",\"server\":" + Quote(e.text.c_str()) + ",\"reason\":" + Quote(e.reason.c_str()) + "}");
  }
  rc = Zarvup_Connect(nullptr);
  PrintLine("{\"event\":\"connect\"," + zarvtap::ResultJson(rc) + "}");
  if (rc != 0) {
    Zarvup_Initialize(nullptr, nullptr);
    return 3;
  }
  PrintStatus();

  if (!subs.empty()) {
    std::vector<WatchItem> items(subs.size());
    for (size_t k = 0; k < subs.size(); ++k) {
      std::memset(&items[k], 0, sizeof items[k]);
      std::memcpy(items[k].code, subs[k].code.c_str(), subs[k].code.size() + 1);
      items[k].indicatorIds = subs[k].ids.empty() ? nullptr : subs[k].ids.data();
      items[k].indicatorCount = static_cast<int32_t>(subs[k].ids.size());
    }
    rc = Zarvup_SetWatchList(items.data(), static_cast<uint32_t>(items.size()), nullptr, 0);
    PrintLine("{\"event\":\"subscribe\",\"items\":" + std::to_string(items.size()) + "," +
              zarvtap::ResultJson(rc) + "}");
  }

  if (!request.kind.empty()) {
    if (zarvtap::WaitForLogin(5000)) {
      PrintLine(zarvtap::SendRequest(request));
    } else {
      PrintLine("{\"event\":\"error\",\"call\":\"request\",\"reason\":\"no login answer\"}");
    }
  }

  auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  while (!g_stop.load() && !g_lost.load() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (view) view->Draw(false);
  }
  if (!args.recordPath.empty()) DrainRelay(relay);
  PrintStatus();
  if (args.stats) PrintStatistics();
  Zarvup_DisConnect();
  Zarvup_Initialize(nullptr, nullptr);
  if (view) view->Draw(true);
  if (!args.recordPath.empty()) {
    relay.Stop();
    const std::string problem = relay.Problem();
    PrintLine("{\"event\":\"record\",\"file\":" + Quote(args.recordPath.c_str()) +
              ",\"frames\":" + std::to_string(writer.FrameCount()) +
              (problem.empty() ? "" : ",\"problem\":" + Quote(problem.c_str())) + "}");
    writer.Close();
  }
  PrintLine("{\"event\":\"end\",\"deliveries\":" + std::to_string(g_deliveries.load()) + "}");
  if (g_stop.load()) return 130;
  return g_lost.load() ? 4 : 0;
}
