// A C++17 host built outside the library's tree with zarvcomm.hpp alone: it
// subscribes one security, asks for its day K-lines and prints typed values.
//   consumer_cpp HOST:PORT
// Exit code 0 once a quote update with a price and a K-line row with a date
// arrived (within 10 s), 1 otherwise.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "zarvcomm.hpp"

namespace {
std::mutex g_m;
std::condition_variable g_changed;
bool g_login = false;
std::optional<double> g_price;
std::optional<int64_t> g_firstDate;
uint32_t g_klineID = 0;

void OnDelivery(const zarv::Delivery& d) {
  std::lock_guard<std::mutex> lock(g_m);
  if (d.Type() == ZARV_MSG_SERVER_INFO) g_login = true;
  for (const zarv::Snapshot& s : d.Snapshots()) {
    if (auto price = s.Number(zarv::indicator::kPrice)) {
      std::printf("quote %s price %.2f\n", std::string(s.Code()).c_str(), *price);
      g_price = price;
    }
  }
  if (d.Type() == ZARV_MSG_DAY_KLINE && d.PacketID() == g_klineID) {
    for (const zarv::Series& t : d.Series()) {
      for (const zarv::Row& row : t.Rows()) {
        auto date = row.Integer(zarv::indicator::kDate);
        auto volume = row.Integer(zarv::indicator::kVolume);
        if (!date) continue;
        std::printf("kline %s %lld volume %lld\n", std::string(t.Code()).c_str(),
                    static_cast<long long>(*date), static_cast<long long>(volume.value_or(-1)));
        if (!g_firstDate) g_firstDate = date;
      }
    }
  }
  g_changed.notify_all();
}

bool WaitFor(bool (*done)()) {
  std::unique_lock<std::mutex> lock(g_m);
  return g_changed.wait_for(lock, std::chrono::seconds(10), done);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer_cpp HOST:PORT\n");
    return 1;
  }
  try {
    zarv::Session session(OnDelivery);
    session.Connect(zarv::Settings().Servers(argv[1]).User("consumer"));
    if (!WaitFor([] { return g_login; })) return 1;
    session.Subscribe({{"600000.SH", {zarv::indicator::kPrice, zarv::indicator::kVolume}}});
    {
      zarv::Request kline = zarv::DayKLines("600000.SH", 20240101, 20240131);
      std::lock_guard<std::mutex> lock(g_m);  // the answer cannot be handled before its ID is known
      g_klineID = session.Send(kline);
    }
    const bool ok = WaitFor([] { return g_price.has_value() && g_firstDate.has_value(); });
    std::printf("consumer_cpp: %s\n", ok ? "ok" : "no quote or K-line in time");
    return ok ? 0 : 1;
  } catch (const zarv::Error& e) {
    std::fprintf(stderr, "consumer_cpp: %s (%s %d)\n", e.what(), e.code().category().name(),
                 e.code().value());
    return 1;
  }
}
