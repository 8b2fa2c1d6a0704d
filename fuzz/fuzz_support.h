// Shared pieces of the fuzz targets: the decoder families, framing a fuzzed
// body the way the server frames it, decoding and releasing as the receive
// thread does, and switching the debug log (whose lines read decoded values)
// without writing anything to disk.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "coderules/rule_set.h"
#include "lib/server.h"
#include "log/log.h"
#include "messages/messages.h"

namespace zarvfuzz {

// One decoder family: the message types its target frames. A family input
// is a selector byte, then the body after the msgType:
//   selector bits 0..6  index into types (modulo their count)
//   selector bit 7      debug log open while the frame is decoded
// The body is framed with its length and a checksum; a packet-ID trailer, if
// any, is part of the body.
struct Family {
  const char* name;  // also the seeds folder
  std::vector<uint32_t> types;
};

inline const std::vector<Family>& Families() {
  static const std::vector<Family> kFamilies = {
      {"snapshot", {64, 72, 33, 50, 24, 25, 29}},
      {"series", {3, 5, 17, 18}},
      {"level2", {64, 72, 21, 23, 73}},
      {"rankings", {9, 39, 52, 34, 40, 43, 46, 51, 26}},
      {"history", {6, 21, 44}},
      {"control", {48, 54, 57, 58, 59, 60, 61, 80, 105}},
  };
  return kFamilies;
}

inline const Family& FamilyNamed(const char* name) {
  for (const Family& f : Families()) {
    if (std::strcmp(f.name, name) == 0) return f;
  }
  std::abort();
}

constexpr uint8_t kDebugBit = 0x80;

// Decodes one frame, then profiles and releases the record exactly as after a
// delivery. Returns the delivered type (0 when nothing was decoded).
inline uint32_t DecodeAndRelease(const uint8_t* frame, size_t size) {
  uint32_t msgType = 0;
  uint32_t packetID = 0;
  void* record = zarv::DecodeMessage(frame, size, msgType, packetID);
  if (record == nullptr) return 0;
  const auto delivered = static_cast<int32_t>(msgType);
  DataProfile* profile = zarv::GetDataProfile(record, delivered, packetID);
  zarv::DeleteZarvPacket(record, delivered);
  zarv::FreeDataProfile(profile, delivered);
  return msgType;
}

namespace detail {

inline zarv::platform::LocalTime FixedDay() { return {2026, 1, 2, 10, 0, 0, 0}; }

inline std::string& NullLogRootPath() {
  static std::string path;
  return path;
}

// The folder goes with the process; open log streams keep writing to /dev/null.
inline void RemoveNullLogRoot() {
  const std::string& r = NullLogRootPath();
  if (r.empty()) return;
  for (const char* name : {"log/zarv/fuzz_2026-01-02.log", "log/zarv/fuzz01.log", "etc/zarv/zarv.debug"}) {
    unlink((r + name).c_str());
  }
  for (const char* sub : {"log/zarv", "log", "etc/zarv", "etc", ""}) rmdir((r + sub).c_str());
}

// A log root whose error and debug log files are /dev/null: the lines are
// formatted and written, and nothing grows.
inline const std::string& NullLogRoot() {
  static const std::string root = [] {
    char dir[] = "/tmp/zarvfuzz.XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    const std::string r = std::string(dir) + "/";
    NullLogRootPath() = r;
    for (const char* sub : {"etc", "etc/zarv", "log", "log/zarv"}) mkdir((r + sub).c_str(), 0700);
    if (std::FILE* f = std::fopen((r + "etc/zarv/zarv.debug").c_str(), "w")) {
      std::fputs("on\n", f);
      std::fclose(f);
    }
    // The error log is dated: the fixed clock keeps its name constant.
    for (const char* name : {"log/zarv/fuzz_2026-01-02.log", "log/zarv/fuzz01.log"}) {
      if (symlink("/dev/null", (r + name).c_str()) != 0) std::abort();
    }
    zarv::log::SetClocksForTesting(&FixedDay, nullptr);
    std::atexit(&RemoveNullLogRoot);
    return r;
  }();
  return root;
}

}  // namespace detail

// Opens or closes the debug log (only on a change: reopening costs file calls).
inline void SetDebugLog(bool on) {
  static int state = -1;
  if (state == static_cast<int>(on)) return;
  const std::string& root = detail::NullLogRoot();
  zarv::log::ResetForTesting(root.c_str(), "fuzz");
  if (on) zarv::log::UpdateDebugLog();
  state = on ? 1 : 0;
}

// The rule set the simulator sends, loaded once (for targets that decode
// with rules, as a connected host does).
inline void LoadSimulatorRules() {
  const std::string& text = zarvsim::BuiltinRules();
  if (zarv::LoadRules(text.c_str(), text.size()) != 0 || !zarv::RulesLoaded()) std::abort();
}

// The family target's whole input handling.
inline int RunFamily(const Family& family, const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  SetDebugLog((data[0] & kDebugBit) != 0);
  const uint32_t type = family.types[(data[0] & 0x7F) % family.types.size()];
  const zarvsim::Bytes frame =
      zarvsim::EncodeFrame(type, zarvsim::Bytes(data + 1, data + size), std::nullopt);
  DecodeAndRelease(frame.data(), frame.size());
  return 0;
}

}  // namespace zarvfuzz
