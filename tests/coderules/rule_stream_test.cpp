// The code rule stream (105) and the compressed envelope (54), through DecodeMessage and,
// as the receive path does, LoadRuleStream.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codec/compressed.h"
#include "coderules/factor.h"
#include "coderules/rule_set.h"
#include "log/log.h"
#include "messages/messages.h"
#include "wire_bytes.h"

namespace zarv {
namespace {

using zarvtest::Bytes;
using zarvtest::StopBit;

// Test-side framing: stop-bit length prefix, body, checksum byte.
Bytes Deflate(const Bytes& data) {
  // compressBound gives the worst-case size, so compress cannot run out of room. It then writes
  // the real length back into size, and the buffer is cut to it.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  EXPECT_EQ(compress(out.data(), &size, data.data(), static_cast<uLong>(data.size())), Z_OK);
  out.resize(size);
  return out;
}

// Compresses count zero bytes without holding them all in memory: one 1 MiB block of zeros is fed
// again and again, and the output is collected in 64 KiB chunks.
Bytes DeflateZeros(size_t count) {
  z_stream s{};
  EXPECT_EQ(deflateInit(&s, 1), Z_OK);
  Bytes zeros(1 << 20, 0), out, chunk(1 << 16);
  size_t left = count;
  int flush = Z_NO_FLUSH;
  do {
    const size_t n = left < zeros.size() ? left : zeros.size();
    left -= n;
    // Z_FINISH goes with the last slice only. It makes zlib write the end of the stream and the
    // checksum, without which the data would count as truncated.
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    s.next_in = zeros.data();
    s.avail_in = static_cast<uInt>(n);
    // A chunk filled to the brim may mean more output is pending, so deflate is called again. Room
    // left over means this slice is fully consumed and next_in may be set anew.
    do {
      s.next_out = chunk.data();
      s.avail_out = static_cast<uInt>(chunk.size());
      deflate(&s, flush);
      out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - s.avail_out));
    } while (s.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&s);
  return out;
}

// Cuts drop bytes off the end, and gives an empty buffer when there are no more than that.
// Dropping 6 from a zlib stream removes its 4-byte checksum and the last 2 bytes of deflate data.
Bytes Truncated(Bytes b, size_t drop) {
  b.resize(b.size() > drop ? b.size() - drop : 0);
  return b;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The body is the type 105, the version and the announced inflated size as stop-bit numbers in
// that order, then the data as given. The data is not compressed here, so a test can pass corrupt,
// cut or empty bytes.
Bytes RuleStreamFrame(uint32_t version, uint32_t announced, const Bytes& data) {
  Bytes body = StopBit(105);
  for (uint32_t v : {version, announced}) {
    Bytes field = StopBit(v);
    body.insert(body.end(), field.begin(), field.end());
  }
  body.insert(body.end(), data.begin(), data.end());
  return zarvtest::SummedFrame(body);
}

// Unlike the rule stream, the envelope has no version or size: the zlib data follows the type at
// once. inner must be a whole frame with its own length prefix and checksum byte.
Bytes EnvelopeFrame(const Bytes& inner) {
  Bytes body = StopBit(54);
  Bytes data = Deflate(inner);
  body.insert(body.end(), data.begin(), data.end());
  return zarvtest::SummedFrame(body);
}

// What one frame gave. A record that is not null belongs to the test, which releases it with
// DeleteZarvPacket and the msgType.
struct Decoded {
  void* record;
  uint32_t msgType;
  uint32_t packetID;
};

Decoded Decode(const Bytes& frame) {
  // 99 is neither a type nor a packet ID that the tests expect, so an output that DecodeMessage
  // left unset shows up as a failure.
  Decoded d{nullptr, 99, 99};
  d.record = DecodeMessage(frame.data(), frame.size(), d.msgType, d.packetID);
  // For type 105 the text is loaded into the rules here and the record becomes null, whether or
  // not the load succeeds. Other types come back unchanged.
  d.record = LoadRuleStream(d.record, d.msgType);
  return d;
}

// Gives each test empty rules and a log folder of its own. The rules and the log are process-wide,
// so without the resets one test's stream would decide another's results.
class RuleStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random number in the folder name keeps test runs going on at the same time out of each
    // other's logs.
    std::random_device rd;
    m_root = std::filesystem::temp_directory_path() / ("zarv_coderules_" + std::to_string(rd()));
    std::filesystem::create_directories(m_root);
    const std::string root = m_root.string() + "/";
    log::ResetForTesting(root.c_str(), "ruletest");
    ResetRulesForTesting();
  }
  void TearDown() override {
    ResetRulesForTesting();
    // With an error code, a folder that cannot be removed does not throw out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
  }

  // Everything the error log holds so far.
  std::string ErrorLog() const {
    // Lines still buffered would be missing from the files read below.
    log::Flush();
    std::string all;
    std::error_code ec;
    const auto folder = m_root / "log" / "zarv";
    // If the folder does not exist yet, the error code makes this an empty loop and the log reads
    // as empty text.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("ruletest_", 0) != 0) continue;
      std::ifstream in(entry.path());
      std::stringstream ss;
      ss << in.rdbuf();
      all += ss.str();
    }
    return all;
  }
  // Whether the message was logged after the first `since` bytes of the error log.
  bool Logged(const std::string& message, size_t since = 0) const {
    const std::string all = ErrorLog();
    // The "] " before and the line feed after tie the message to the end of a whole line, so the
    // mere beginning of a longer message does not match.
    return since <= all.size() && all.find("] " + message + "\n", since) != std::string::npos;
  }

  std::filesystem::path m_root;
};

// 12 + 16 = 28 bytes, the size most frames announce. The default line gives indicator 3 the same
// factor 2 as the built-in rules, so only the SH line's 3 shows that the text was loaded.
const char* const kGoodRules = "*:[*]<3(2)>\nSH:[600*]<3(3)>\n";

TEST_F(RuleStreamTest, StreamsAndTheirLogLines) {
  const Bytes good = Text(kGoodRules);
  struct Row {
    const char* name;
    Bytes frame;
    bool loadedAfter;
    int32_t factorAfter;  // GetFactor(600519.SH, 3)
    std::vector<std::string> logged;
    std::vector<std::string> notLogged;
  } rows[] = {
      {"version 2",
       RuleStreamFrame(2, 30, Deflate(good)),
       false,
       2,
       {"code rule version 2 error!"},
       {"receive the code rule stream, version = 2, size = 30"}},
      {"no default rule",
       RuleStreamFrame(1, 16, Deflate(Text("SH:[600*]<3(3)>\n"))),
       false,
       2,
       {"receive the code rule stream, version = 1, size = 16", "Get CodeRule.cfg file faild."},
       {}},
      {"good",
       RuleStreamFrame(1, static_cast<uint32_t>(good.size()), Deflate(good)),
       true,
       3,
       {"receive the code rule stream, version = 1, size = 28", "Get CodeRule.cfg file success."},
       {}},
      // The announced size is only a hint: 0 or far too small still inflates.
      {"size 0", RuleStreamFrame(1, 0, Deflate(good)), true, 3, {"Get CodeRule.cfg file success."}, {}},
      {"corrupt zlib",
       RuleStreamFrame(1, 28, Text("\x78\x9c not a deflate stream")),
       false,
       2,
       {"Decompress Wrong"},
       {"Get CodeRule.cfg file"}},
      {"truncated zlib",
       RuleStreamFrame(1, 28, Truncated(Deflate(good), 6)),
       false,
       2,
       {"Decompress Wrong"},
       {"Get CodeRule.cfg file"}},
      {"empty data", RuleStreamFrame(1, 28, {}), false, 2, {"Decompress Wrong"}, {}},
  };
  for (Row& row : rows) {
    // Rules add up over streams, so without this the row "good" would leave the later failing rows
    // with loaded rules.
    ResetRulesForTesting();
    const size_t mark = ErrorLog().size();
    const Decoded d = Decode(row.frame);
    EXPECT_EQ(d.record, nullptr) << row.name;
    EXPECT_EQ(d.msgType, 105u) << row.name;
    EXPECT_EQ(RulesLoaded(), row.loadedAfter) << row.name;
    EXPECT_EQ(GetFactor("600519.SH", 3), row.factorAfter) << row.name;
    for (const std::string& line : row.logged) EXPECT_TRUE(Logged(line, mark)) << row.name << ": " << line;
    for (const std::string& part : row.notLogged) {
      // A plain substring search, wider than Logged: "Get CodeRule.cfg file" rules out both the
      // success and the failure line.
      EXPECT_EQ(ErrorLog().find(part, mark), std::string::npos) << row.name << ": " << part;
    }
  }
}

TEST_F(RuleStreamTest, DecodingGivesTheTextAndLeavesTheRulesAlone) {
  uint32_t msgType = 0;
  uint32_t packetID = 0;
  const Bytes frame = RuleStreamFrame(1, 28, Deflate(Text(kGoodRules)));
  const size_t mark = ErrorLog().size();
  // Calls DecodeMessage directly, not through Decode, to look at the state between decoding and
  // loading.
  void* record = DecodeMessage(frame.data(), frame.size(), msgType, packetID);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(msgType, 105u);
  const auto* rules = static_cast<const RuleText*>(record);
  EXPECT_EQ(std::string(rules->text, rules->length), kGoodRules);
  EXPECT_FALSE(RulesLoaded());
  EXPECT_FALSE(Logged("Get CodeRule.cfg file success.", mark));
  // Any other record passes through untouched.
  EXPECT_EQ(LoadRuleStream(record, 64), record);
  EXPECT_FALSE(RulesLoaded());
  EXPECT_EQ(LoadRuleStream(record, msgType), nullptr);
  EXPECT_TRUE(RulesLoaded());
  EXPECT_TRUE(Logged("Get CodeRule.cfg file success.", mark));
}

TEST_F(RuleStreamTest, LaterStreamsLoadOnTopAndACorruptOneChangesNothing) {
  ASSERT_EQ(Decode(RuleStreamFrame(1, 28, Deflate(Text(kGoodRules)))).record, nullptr);
  ASSERT_TRUE(RulesLoaded());
  // Has no default line, which on its own would be a failed load. It succeeds because the rules
  // already hold one.
  Decode(RuleStreamFrame(1, 16, Deflate(Text("SZ:[000*]<3(4)>"))));
  EXPECT_TRUE(RulesLoaded());  // the default rule found earlier stays
  EXPECT_EQ(GetFactor("000001.SZ", 3), 4);
  EXPECT_EQ(GetFactor("600519.SH", 3), 3);
  Bytes corrupt = Deflate(Text("SZ:[000*]<3(7)>"));
  // Damages one byte in the middle of the stream. Even if the result still inflated, zlib's
  // checksum would give it away. Had the text been applied, the factor below would be 7, not 4.
  corrupt[corrupt.size() / 2] ^= 0x55;
  const size_t mark = ErrorLog().size();
  Decode(RuleStreamFrame(1, 16, corrupt));
  EXPECT_TRUE(Logged("Decompress Wrong", mark));
  EXPECT_TRUE(RulesLoaded());
  EXPECT_EQ(GetFactor("000001.SZ", 3), 4);
}

TEST_F(RuleStreamTest, TrailerAfterTheStreamGivesThePacketID) {
  Bytes data = Deflate(Text(kGoodRules));
  // 0x2A after the leading 01 is packet ID 42, low byte first. These bytes lie behind the end of
  // the zlib stream, so inflating has to stop there and not take them for damage.
  const Bytes trailer = {0x01, 0x2A, 0x00, 0x00, 0x00};
  data.insert(data.end(), trailer.begin(), trailer.end());
  const Decoded d = Decode(RuleStreamFrame(1, 28, data));
  EXPECT_EQ(d.msgType, 105u);
  EXPECT_EQ(d.packetID, 42u);
  EXPECT_TRUE(RulesLoaded());
}

TEST_F(RuleStreamTest, LargeTextGrowsFromATinyHint) {
  std::string text = "*:[*]<3(2)>\n";
  // Each line has 28 bytes, so the text comes to 12 + 3000 * 28 = 84,012 bytes against an
  // announced size of 1.
  for (int i = 0; i < 3000; ++i) text += "SZ:[" + std::to_string(300000 + i) + "]<3(4),5(3),8(0)>\n";
  const Decoded d = Decode(RuleStreamFrame(1, 1, Deflate(Text(text))));
  EXPECT_EQ(d.record, nullptr);
  EXPECT_TRUE(RulesLoaded());
  // 302999 is on the last line, so its factor 4 proves the text arrived to the end. 303000 is the
  // first code not listed and falls back to the default 2.
  EXPECT_EQ(GetFactor("302999.SZ", 3), 4);
  EXPECT_EQ(GetFactor("303000.SZ", 3), 2);
}

TEST_F(RuleStreamTest, InflatedSizeIsCapped) {
  // 1 MiB past the cap of zeros, announced far larger than the cap: one capped buffer, then failure.
  const Bytes bomb = DeflateZeros(kMaxInflatedBytes + (1u << 20));
  Decode(RuleStreamFrame(1, 0xFFFFFFFFu, bomb));
  EXPECT_TRUE(Logged("Decompress Wrong"));
  EXPECT_FALSE(RulesLoaded());
}

TEST_F(RuleStreamTest, RepeatedStreamsAddNothing) {
  std::string text = "*:[*]<3(2)>\n";
  for (int i = 0; i < 300; ++i) text += "SZ:[" + std::to_string(300000 + i) + "]<3(4),5(3)>\n";
  const Bytes frame = RuleStreamFrame(1, static_cast<uint32_t>(text.size()), Deflate(Text(text)));
  Decode(frame);
  ASSERT_TRUE(RulesLoaded());
  const size_t maps = CurrentRules().rules->RegisteredMaps();
  const size_t cells = CurrentRules().rules->Cells();
  // With the load above this makes 40 loads of the same text. Counts that grew with each load
  // would let a long session use up the bound on cells.
  for (int i = 1; i < 40; ++i) Decode(frame);
  EXPECT_TRUE(RulesLoaded());
  EXPECT_EQ(CurrentRules().rules->RegisteredMaps(), maps);
  EXPECT_EQ(CurrentRules().rules->Cells(), cells);
  EXPECT_EQ(GetFactor("300299.SZ", 5), 3);
}

// Rule text of `count` distinct 60-letter codes of market XX, factor 5 for indicator 3.
std::string ManyCodes(uint32_t seed, int count, std::vector<std::string>* codes) {
  std::string text;
  // Puts 80 codes on a line. For 5,000 codes that is 62 full lines and one of 40.
  for (int i = 0; i < count; i += 80) {
    text += "XX:[";
    for (int j = i; j < i + 80 && j < count; ++j) {
      std::string code(60, 'a');
      for (char& ch : code) {
        // A fixed generator with 32-bit wraparound, so the same seed gives the same codes on every
        // run. The letter comes from the upper half because the low bits of such a generator
        // repeat quickly.
        seed = seed * 1103515245u + 12345u;
        ch = static_cast<char>('a' + (seed >> 16) % 26);
      }
      if (j > i) text += ",";
      text += code;
      codes->push_back(code);
    }
    text += "]<3(5)>\n";
  }
  return text;
}

// The bound is on the whole set: a stream that would take it past the bound is
// refused with an error line, and the rules of earlier streams stay as they were.
TEST_F(RuleStreamTest, StreamPastTheBoundIsRefused) {
  std::vector<std::string> first, second;
  // Each code costs some 57 new tree nodes: 5,000 codes fill a little over half the bound.
  const std::string a = std::string(kGoodRules) + ManyCodes(1, 5000, &first);
  // The SH line comes first and would turn the factor of 600519 from 3 into 7, so a load that
  // stopped halfway at the bound would be noticed.
  const std::string b = "SH:[600*]<3(7)>\n" + ManyCodes(2, 5000, &second);
  Decode(RuleStreamFrame(1, static_cast<uint32_t>(a.size()), Deflate(Text(a))));
  ASSERT_TRUE(RulesLoaded());
  const size_t cells = CurrentRules().rules->Cells();
  // The test rests on this: two sets of this size pass the bound together, while one alone fits.
  ASSERT_GT(cells, kMaxRuleCells / 2);
  ASSERT_LE(cells, kMaxRuleCells);
  EXPECT_EQ(GetFactor((first.back() + ".XX").c_str(), 3), 5);

  const size_t mark = ErrorLog().size();
  Decode(RuleStreamFrame(1, static_cast<uint32_t>(b.size()), Deflate(Text(b))));
  EXPECT_TRUE(Logged(
      "LoadRules: the rules would pass 500000 cells; the stream is refused and the previous rules stay",
      mark));
  EXPECT_TRUE(Logged("Get CodeRule.cfg file faild.", mark));
  EXPECT_TRUE(RulesLoaded());
  EXPECT_EQ(CurrentRules().rules->Cells(), cells);
  EXPECT_EQ(GetFactor("600519.SH", 3), 3);
  EXPECT_EQ(GetFactor((first.back() + ".XX").c_str(), 3), 5);
  // 2 is the default rule's factor. A code kept from the refused stream would give 5.
  EXPECT_EQ(GetFactor((second.back() + ".XX").c_str(), 3), 2);

  // The first stream again replaces itself and still fits.
  Decode(RuleStreamFrame(1, static_cast<uint32_t>(a.size()), Deflate(Text(a))));
  EXPECT_TRUE(Logged("Get CodeRule.cfg file success.", mark));
  // The same count as after the first load shows that the refused stream left no cells behind.
  EXPECT_EQ(CurrentRules().rules->Cells(), cells);
}

TEST(InflateGrowing, MissingBufferAndDoubling) {
  const Bytes data = Deflate(Bytes(10000, 'x'));
  uint8_t* output = nullptr;
  size_t size = 64;
  EXPECT_EQ(InflateGrowing(output, size, data.data(), data.size()), Z_BUF_ERROR);
  // The buffer must come from malloc, as InflateGrowing may replace it with a larger one. Both
  // arguments are updated, and the caller frees the final pointer.
  output = static_cast<uint8_t*>(std::malloc(16));
  size = 16;
  EXPECT_EQ(InflateGrowing(output, size, data.data(), data.size()), Z_OK);
  // size goes in as the capacity and comes out as the number of inflated bytes.
  EXPECT_EQ(size, 10000u);
  EXPECT_EQ(output[9999], 'x');
  std::free(output);
}

// Inner frames from the framing examples: type 60 with the trailer 01 2A 00 00 00 (packet ID 42),
// and a type-48 text.
const Bytes kInner60 = {0x86, 0xBC, 0x01, 0x2A, 0x00, 0x00, 0x00, 0xA7};
// 0x83 announces 3 body bytes: 0xB0, which is type 48 with the stop bit, then "A" and "B". 0xB6 is
// the checksum byte.
const Bytes kInner48 = {0x83, 0xB0, 0x41, 0x42, 0xB6};

TEST_F(RuleStreamTest, EnvelopeDeliversTheInnerFrame) {
  {
    const Decoded d = Decode(EnvelopeFrame(kInner60));
    EXPECT_EQ(d.record, nullptr);
    EXPECT_EQ(d.msgType, 60u);
    EXPECT_EQ(d.packetID, 42u);
  }
  {
    const Decoded d = Decode(EnvelopeFrame(kInner48));
    EXPECT_EQ(d.msgType, 48u);
    ASSERT_NE(d.record, nullptr) << ErrorLog();
    // The delivered text includes the frame's last byte 0xB6. The fourth byte compared is the
    // terminating zero.
    EXPECT_EQ(std::memcmp(d.record, "AB\xB6", 4), 0);
    DeleteZarvPacket(d.record, static_cast<int32_t>(d.msgType));
  }
  {
    // A quote update inside: delivered as 64 with the inner frame's packet ID, exactly as
    // the same frame decoded on its own.
    const Bytes inner64 = {0x86, 0xC0, 0x01, 0x2A, 0x00, 0x00, 0x00, 0xA7};
    // Serves as the yardstick, so the test need not know whether such a short update gives a
    // record at all.
    const Decoded direct = Decode(inner64);
    const Decoded d = Decode(EnvelopeFrame(inner64));
    EXPECT_EQ(d.msgType, 64u);
    EXPECT_EQ(direct.msgType, 64u);
    EXPECT_EQ(d.packetID, direct.packetID);
    EXPECT_EQ(d.record == nullptr, direct.record == nullptr);
    DeleteZarvPacket(d.record, 64);
    DeleteZarvPacket(direct.record, 64);
  }
  {
    // An envelope inside an envelope is decoded too, within a small depth.
    const Decoded d = Decode(EnvelopeFrame(EnvelopeFrame(kInner60)));
    EXPECT_EQ(d.msgType, 60u);
    EXPECT_EQ(d.packetID, 42u);
  }
  {
    // A rule stream may come inside an envelope.
    const Decoded d = Decode(EnvelopeFrame(RuleStreamFrame(1, 28, Deflate(Text(kGoodRules)))));
    EXPECT_EQ(d.msgType, 105u);
    EXPECT_TRUE(RulesLoaded());
  }
}

TEST_F(RuleStreamTest, EnvelopeFailures) {
  Bytes deep = kInner60;
  // Runs kMaxEnvelopeDepth + 1 times, one envelope more than is allowed.
  for (int i = 0; i <= kMaxEnvelopeDepth; ++i) deep = EnvelopeFrame(deep);
  Bytes corrupt = EnvelopeFrame(kInner60);
  // Byte 0 is the length, byte 1 the type, and bytes 2 and 3 the zlib header, so this breaks the
  // header and inflating fails at once.
  corrupt[3] ^= 0xFF;
  // The inner frame claims 10 body bytes, the inflated data holds 8 bytes in all.
  const Bytes shortInner = {0x8A, 0xBC, 0x01, 0x2A, 0x00, 0x00, 0x00, 0xA7};
  // -3 is zlib's Z_DATA_ERROR. The type stays 54 when the envelope itself fails, but is 0 when it
  // opens and the frame inside is invalid: 1 + 10 bytes do not fit in 8.
  struct Row {
    const char* name;
    Bytes frame;
    uint32_t msgType;
    const char* logged;
  } rows[] = {
      {"corrupt", corrupt, 54, "DecodeCompressed: inflate failed: -3"},
      {"empty", zarvtest::SummedFrame({0xB6}), 54, "DecodeCompressed: inflate failed: -3"},
      {"inner too short", EnvelopeFrame(shortInner), 0, "Invalid message: length 10, pos 1, max: 8"},
      {"too deep", deep, 54, "DecodeCompressed: nested envelope depth 5"},
  };
  for (const Row& row : rows) {
    const size_t mark = ErrorLog().size();
    const Decoded d = Decode(row.frame);
    EXPECT_EQ(d.record, nullptr) << row.name;
    EXPECT_EQ(d.msgType, row.msgType) << row.name;
    // Also holds for "too deep", whose innermost frame carries packet ID 42: nothing from inside a
    // refused envelope gets out.
    EXPECT_EQ(d.packetID, 0u) << row.name;
    EXPECT_TRUE(Logged(row.logged, mark)) << row.name << "\n" << ErrorLog();
  }
}

}  // namespace
}  // namespace zarv
