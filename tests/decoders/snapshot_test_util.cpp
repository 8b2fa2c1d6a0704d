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
        fs::temp_directory_path() / ("zarv_snapshot_" + std::to_string(rd()) + "_" + std::to_string(rd()));
    fs::create_directories(p);
    return p;
  }();
  return root;
}

}  // namespace

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Frame(const Bytes& body) {
  // Length prefix: seven bits per byte, most significant group first, 0x80 on the last.
  Bytes prefix;
  uint32_t n = static_cast<uint32_t>(body.size());
  prefix.insert(prefix.begin(), static_cast<uint8_t>(0x80 | (n & 0x7F)));
  for (n >>= 7; n != 0; n >>= 7) prefix.insert(prefix.begin(), static_cast<uint8_t>(n & 0x7F));
  Bytes f = Concat({prefix, body});
  f.push_back(0xA5);
  return f;
}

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

void ResetDecoderTestState() {
  log::ResetForTesting(Root().string().c_str(), "snapshottest");
  std::error_code ec;
  fs::remove_all(Root() / "log", ec);
  ResetRulesForTesting();
}

bool ErrorLogContains(const std::string& text) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(Root() / "log" / "zarv", ec)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (content.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace zarv::snaptest
