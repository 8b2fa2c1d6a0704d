#include "snapshot_test_util.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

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

int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

}  // namespace

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Hex(const std::string& text) {
  Bytes out;
  int high = -1;
  for (char ch : text) {
    if (ch == ' ' || ch == '\n' || ch == '\t') continue;
    const int v = HexDigit(ch);
    if (v < 0) throw std::invalid_argument("not a hex digit in hex text");
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd hex text");
  return out;
}

ReadCursor Over(const Bytes& bytes) {
  ReadCursor c;
  c.data = bytes.data();
  c.length = static_cast<int32_t>(bytes.size());
  c.position = 0;
  return c;
}

Bytes Frame(const Bytes& body, uint8_t checksum) {
  // Length prefix: seven bits per byte, most significant group first, 0x80 on the last.
  Bytes prefix;
  uint32_t n = static_cast<uint32_t>(body.size());
  prefix.insert(prefix.begin(), static_cast<uint8_t>(0x80 | (n & 0x7F)));
  for (n >>= 7; n != 0; n >>= 7) prefix.insert(prefix.begin(), static_cast<uint8_t>(n & 0x7F));
  Bytes f = Concat({prefix, body});
  f.push_back(checksum);
  return f;
}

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
