// zarvtap: a sample host. It loads the library, connects to a server list,
// subscribes codes and prints every delivery as one JSON line on stdout.
//
//   zarvtap --servers 127.0.0.1:7709 --user demo --subscribe 600000.SH:1,2,3 --seconds 10
//   zarvtap --servers 127.0.0.1:7709 --request kline-day --code 600000.SH --from 20240101 --to 20240131
//
// Exit codes: 0 ran to the end, 1 bad arguments, 2 initialisation failed,
// 3 no connection, 4 the connection was lost, 130 interrupted.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "records_json.h"
#include "request_cli.h"
#include "zarvcomm.h"

namespace {

std::mutex g_out;
std::atomic<bool> g_lost{false};
std::atomic<bool> g_stop{false};
std::atomic<uint64_t> g_deliveries{0};

void OnSignal(int) { g_stop.store(true); }

// JSON string literal of arbitrary bytes; bytes outside ASCII are written as
// \u00XX so that every line stays valid JSON whatever the server sends.
std::string Quote(const char* text, size_t maxLen = SIZE_MAX) {
  std::string out = "\"";
  if (text) {
    for (size_t i = 0; i < maxLen && text[i]; ++i) {
      unsigned char ch = static_cast<unsigned char>(text[i]);
      switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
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

void PrintLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_out);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int OnData(int msgType, unsigned int packetID, void* profile, void* packet) {
  zarvtap::NoteDelivery(msgType);
  if (msgType == ZARV_MSG_CONNECTION_LOST) {
    g_lost.store(true);
    PrintLine("{\"event\":\"connection_lost\",\"msgType\":505}");
    return 0;
  }
  g_deliveries.fetch_add(1, std::memory_order_relaxed);
  std::string decoded = zarvtap::RecordJson(msgType, profile, packet);
  int items = profile ? static_cast<const DataProfile*>(profile)->itemCount : 0;
  PrintLine("{\"event\":\"data\",\"msgType\":" + std::to_string(msgType) + ",\"packetID\":" +
            std::to_string(packetID) + ",\"profileItems\":" + std::to_string(items) + ",\"decoded\":" + decoded + "}");
  return 0;
}

struct Subscription {
  std::string code;
  std::vector<uint16_t> ids;
};

void Usage() {
  std::fprintf(stderr,
               "usage: zarvtap --servers LIST [--user NAME] [--login-value N] [--login-ids A,B,...]\n"
               "               [--subscribe CODE:ID,ID,...]... [--seconds N]\n"
               "               [--proxy http|socks4|socks5 --proxy-host H --proxy-port P\n"
               "                [--proxy-user U] [--proxy-domain D]]\n"
               "               [--request KIND [request options]] [--help]\n"
               "  LIST is host[:port] items, ',' within a group and ';' between groups\n"
               "  the proxy password is read from the environment variable ZARVTAP_PROXY_PASSWORD,\n"
               "  so that it never shows in the process list\n");
  std::fputs(zarvtap::RequestUsage(), stderr);
}

bool ParseIds(const char* text, std::vector<uint16_t>& ids) {
  while (*text) {
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 10);
    if (end == text || v > 65535) return false;
    ids.push_back(static_cast<uint16_t>(v));
    text = end;
    if (*text == ',') ++text;
    else if (*text) return false;
  }
  return true;
}

bool CopyText(char* dest, size_t size, const std::string& text) {
  if (text.size() >= size) return false;
  std::memcpy(dest, text.c_str(), text.size() + 1);
  return true;
}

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

}  // namespace

int main(int argc, char** argv) {
  ConnectInfo info;
  std::memset(&info, 0, sizeof info);
  std::string servers, user = "ZARVTAP";
  std::vector<Subscription> subs;
  double seconds = 10;
  zarvtap::RequestCli request;

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const char* value = (i + 1 < argc) ? argv[i + 1] : nullptr;
    auto need = [&]() {
      if (!value) {
        Usage();
        std::exit(1);
      }
      ++i;
      return std::string(value);
    };
    if (arg == "--servers") {
      servers = need();
    } else if (arg == "--user") {
      user = need();
    } else if (arg == "--login-value") {
      info.loginValue = static_cast<uint32_t>(std::strtoul(need().c_str(), nullptr, 10));
    } else if (arg == "--login-ids") {
      std::vector<uint16_t> ids;
      std::string v = need();
      if (!ParseIds(v.c_str(), ids) || ids.size() > 80) {
        Usage();
        return 1;
      }
      info.loginIdCount = static_cast<int32_t>(ids.size());
      for (size_t k = 0; k < ids.size(); ++k) info.loginIds[k] = ids[k];
    } else if (arg == "--subscribe") {
      std::string v = need();
      size_t colon = v.find(':');
      Subscription s;
      s.code = v.substr(0, colon);
      if (s.code.empty() || s.code.size() >= sizeof(WatchItem::code) ||
          (colon != std::string::npos && !ParseIds(v.c_str() + colon + 1, s.ids))) {
        Usage();
        return 1;
      }
      subs.push_back(s);
    } else if (arg == "--proxy") {
      std::string kind = need();
      if (kind == "http") info.proxyType = 1;
      else if (kind == "socks4") info.proxyType = 3;
      else if (kind == "socks5") info.proxyType = 5;
      else {
        Usage();
        return 1;
      }
    } else if (arg == "--proxy-host" || arg == "--proxy-port" || arg == "--proxy-user" || arg == "--proxy-domain") {
      std::string v = need();
      bool fits = arg == "--proxy-host"   ? CopyText(info.proxyHost, sizeof info.proxyHost, v)
                  : arg == "--proxy-port" ? CopyText(info.proxyPort, sizeof info.proxyPort, v)
                  : arg == "--proxy-user" ? CopyText(info.proxyUser, sizeof info.proxyUser, v)
                                          : CopyText(info.proxyDomain, sizeof info.proxyDomain, v);
      if (!fits) {
        Usage();
        return 1;
      }
    } else if (arg == "--seconds") {
      seconds = std::strtod(need().c_str(), nullptr);
    } else if (arg == "--help") {
      Usage();
      return 0;
    } else {
      std::string error;
      if (zarvtap::ParseRequestOption(argc, argv, i, request, error) != zarvtap::ParseResult::kOk) {
        if (!error.empty()) std::fprintf(stderr, "zarvtap: %s\n", error.c_str());
        Usage();
        return 1;
      }
    }
  }
  if (servers.empty() || !CopyText(info.AddressList, sizeof info.AddressList, servers) ||
      !CopyText(info.userName, sizeof info.userName, user)) {
    Usage();
    return 1;
  }
  info.AddressCount = 1;
  if (const char* password = std::getenv("ZARVTAP_PROXY_PASSWORD")) {
    if (!CopyText(info.proxyPassword, sizeof info.proxyPassword, password)) {
      Usage();
      return 1;
    }
  }

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  intptr_t version = 0;
  Zarvup_GetZarvStatus(ZARV_STATUS_VERSION, &version);
  PrintLine("{\"event\":\"start\",\"version\":" + QuoteOrNull(reinterpret_cast<const char*>(version)) + "}");

  int rc = Zarvup_Initialize(OnData, &info);
  if (rc != 0) {
    PrintLine("{\"event\":\"error\",\"call\":\"Initialize\",\"result\":" + std::to_string(rc) + "}");
    return 2;
  }
  rc = Zarvup_Connect(nullptr);
  PrintLine("{\"event\":\"connect\",\"result\":" + std::to_string(rc) + "}");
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
    PrintLine("{\"event\":\"subscribe\",\"items\":" + std::to_string(items.size()) + ",\"result\":" +
              std::to_string(rc) + "}");
  }

  if (!request.kind.empty()) {
    if (zarvtap::WaitForLogin(5000)) {
      PrintLine(zarvtap::SendRequest(request));
    } else {
      PrintLine("{\"event\":\"error\",\"call\":\"request\",\"reason\":\"no login answer\"}");
    }
  }

  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  while (!g_stop.load() && !g_lost.load() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  PrintStatus();
  Zarvup_DisConnect();
  Zarvup_Initialize(nullptr, nullptr);
  PrintLine("{\"event\":\"end\",\"deliveries\":" + std::to_string(g_deliveries.load()) + "}");
  if (g_stop.load()) return 130;
  return g_lost.load() ? 4 : 0;
}
