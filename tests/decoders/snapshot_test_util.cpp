#include "snapshot_test_util.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "codec/frame.h"
#include "coderules/rule_set.h"
#include "log/log.h"

namespace zarv::snaptest {
namespace {

namespace fs = std::filesystem;

const fs::path& Root() {
  static const fs::path root = [] {
    std::random_device rd;
    fs::path p =
        fs::temp_directory_path() / ("zarv_decoders_" + std::to_string(rd()) + "_" + std::to_string(rd()));
    fs::create_directories(p);
    return p;
  }();
  return root;
}

// Root() is made first, so that it is still alive when this removes it at exit.
struct RootCleanup {
  RootCleanup() { (void)Root(); }
  ~RootCleanup() {
    std::error_code ec;
    fs::remove_all(Root(), ec);
  }
} g_cleanup;

}  // namespace

Bytes HexFrame(const std::string& bodyHex) { return Frame(Hex(bodyHex), 0x80); }

Decoded::Decoded(const Bytes& frame) {
  m_record = DecodeMessage(frame.data(), frame.size(), m_msgType, m_packetID);
}

Decoded::~Decoded() { DeleteZarvPacket(m_record, static_cast<int32_t>(m_msgType)); }

SnapshotRecord* Decoded::record(int n) const {
  if (packet() == nullptr) return nullptr;
  SnapshotRecord* r = packet()->snapshotHead;
  for (int i = 0; i < n && r != nullptr; ++i) r = r->next;
  return r;
}

SeriesTable* Decoded::table(int n) const {
  SeriesTable* t = packet() != nullptr ? packet()->seriesHead : nullptr;
  for (int i = 0; i < n && t != nullptr; ++i) t = t->next;
  return t;
}

void ResetDecoderTestState() {
  std::error_code ec;
  fs::remove_all(Root() / "etc", ec);
  log::ResetForTesting(Root().string().c_str(), "snapshottest");
  log::UpdateDebugLog();  // closes a debug log left open
  fs::remove_all(Root() / "log", ec);
  ResetRulesForTesting();
}

void OpenDebugLog() {
  ResetDecoderTestState();
  fs::create_directories(Root() / "etc" / "zarv");
  std::ofstream(Root() / "etc" / "zarv" / "zarv.debug").put('\n');
  log::ResetForTesting(Root().string().c_str(), "snapshottest");
  log::UpdateDebugLog();
}

bool DebugLogContains(const std::string& text) { return ErrorLogContains(text); }

bool ErrorLogContains(const std::string& text) {
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(Root() / "log", ec)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (content.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace zarv::snaptest
