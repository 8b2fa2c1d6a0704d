/*
 * Runs frames through DecodeMessage for the decoder tests and gives them one shared log folder to
 * search. A reset starts a new log and drops loaded rules, so it belongs before the decoding whose
 * messages are checked.
 */
#include "snapshot_test_util.h"

#include "coderules/rule_set.h"
#include "messages/messages.h"
#include "temp_log_root.h"

namespace zarv::snaptest {
namespace {

// Built on first use and then shared by all the helpers here.
zarvtest::TempLogRoot& Root() {
  static zarvtest::TempLogRoot root("zarv_decoders_");
  return root;
}

}  // namespace

Bytes HexFrame(const std::string& bodyHex) { return Frame(Hex(bodyHex), 0x80); }

Decoded::Decoded(const Bytes& frame) {
  m_record = DecodeMessage(frame.data(), frame.size(), m_msgType, m_packetID);
}

// Uses the number DecodeMessage returned, because a frame sent as 50 comes back as 33.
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
  Root().Reset("snapshottest");
  ResetRulesForTesting();
}

void OpenDebugLog() {
  ResetDecoderTestState();
  // The second reset, with the switch on, is what opens the debug log.
  Root().Reset("snapshottest", true);
}

bool DebugLogContains(const std::string& text) { return ErrorLogContains(text); }

bool ErrorLogContains(const std::string& text) { return Root().Contains(text); }

}  // namespace zarv::snaptest
