// zarvtap's request options and the one request they describe.
#include "request_cli.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "records_json.h"
#include "zarvcomm.h"

namespace zarvtap {

namespace {

// Set by NoteDelivery and polled by WaitForLogin, which may run on different threads, hence the
// atomic. Nothing sets it back to false, so after one login answer every later wait returns at
// once.
std::atomic<bool> g_loginSeen{false};

// Decimal, or hexadecimal with 0x: a leading zero is not octal, so "--from 010" means ten.
int NumberBase(const std::string& text) {
  // A sign is skipped before looking for the prefix, so "-0x10" is read in base 16 and gives -16.
  // For a lone "-" the position equals the length, which compare accepts, and base 10 is returned.
  const size_t at = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  return text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0 ? 16 : 10;
}

// Accepts the text only if the whole of it is one number from 0 to max; out keeps its old value on
// failure.
bool ParseUInt(const std::string& text, uint64_t max, uint64_t& out) {
  // strtoull accepts a minus sign and wraps the result, so "-1" would become a huge number instead
  // of an error.
  if (text.empty() || text[0] == '-') return false;
  char* end = nullptr;
  // strtoull reports overflow through errno and never clears it, so an old error would otherwise
  // reject a good number.
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, NumberBase(text));
  // Text left after the number fails here: "12x" stops at "x", and a bare "0x" stops at its "x"
  // after reading the 0.
  if (errno != 0 || *end != '\0' || v > max) return false;
  out = v;
  return true;
}

// The signed counterpart of ParseUInt: it reads through a wider type, so a value outside 32 bits
// is refused instead of cut, and out changes only on success.
bool ParseInt(const std::string& text, int32_t& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, NumberBase(text));
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

bool ParseU32(const std::string& text, uint32_t& out) {
  uint64_t v = 0;
  if (!ParseUInt(text, UINT32_MAX, v)) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// Keeps empty parts and always returns at least one: "A,,B" gives "A", "", "B", and empty text
// gives one empty part. ParseIndicators relies on this when it reads pair[0] unchecked.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The comparison includes the end of the text so that a trailing separator yields a last empty
  // part: "A," gives "A" and "".
  while (start <= text.size()) {
    size_t end = text.find(sep, start);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// "01 02 0a" or "01020A": whole bytes only.
bool ParseHex(const std::string& text, std::vector<uint8_t>& out) {
  out.clear();
  // Holds the first digit of a byte until its second arrives; -1 means no digit is waiting.
  // Separators are skipped without touching it, so "0 1" is the single byte 1.
  int hi = -1;
  for (char ch : text) {
    int v;
    if (ch >= '0' && ch <= '9')
      v = ch - '0';
    else if (ch >= 'a' && ch <= 'f')
      v = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F')
      v = ch - 'A' + 10;
    else if (ch == ' ' || ch == ':' || ch == ',')
      continue;
    else
      return false;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  // A digit still waiting means an odd count, such as "012", and fails; so does text without any
  // digits. out may then already hold the earlier bytes.
  return hi < 0 && !out.empty();
}

// "3:1,8:0" -> numbers and modes (mode 0 when left out).
bool ParseIndicators(const std::string& text, std::vector<uint16_t>& ids, std::vector<uint8_t>& modes) {
  // Both lists are cleared first, so a repeated --indicators replaces the earlier one. They grow
  // together and stay equal in length, which SendRequest needs because it passes one count for
  // both.
  ids.clear();
  modes.clear();
  for (const std::string& item : Split(text, ',')) {
    std::vector<std::string> pair = Split(item, ':');
    uint64_t id = 0, mode = 0;
    if (pair.size() > 2 || !ParseUInt(pair[0], 65535, id) ||
        (pair.size() == 2 && !ParseUInt(pair[1], 255, mode)))
      return false;
    ids.push_back(static_cast<uint16_t>(id));
    modes.push_back(static_cast<uint8_t>(mode));
  }
  // SendRequest puts the count into 16 bits; a longer list would wrap there.
  return ids.size() <= 65535;
}

template <size_t N>
bool CopyField(char (&dest)[N], const std::string& text) {
  // One place is kept for the terminating zero, so a field of N characters takes at most N - 1.
  // Text that is too long is refused and dest left alone, not cut short.
  if (text.size() >= N) return false;
  std::memcpy(dest, text.c_str(), text.size() + 1);
  return true;
}

// The names --request accepts. Each needs a branch in SendRequest, or it parses and then ends as
// "unknown kind"; the list in RequestUsage is a separate copy to keep in step.
const char* const kKinds[] = {"kline-day", "kline-min",  "kline",
                              "trend",     "deals",      "history",
                              "top8",      "top8-ext",   "rank",
                              "rank-page", "rank-range", "condition-sector",
                              "holo",      "playback",   "server-sub-info",
                              "probe",     "raw"};

bool KnownKind(const std::string& kind) {
  for (const char* k : kKinds)
    if (kind == k) return true;
  return false;
}

std::string Line(const RequestCli& cli, int type, int result, bool withID, uint32_t id) {
  std::string line = "{\"event\":\"request\",\"kind\":\"" + cli.kind + "\",\"type\":" + std::to_string(type) +
                     "," + ResultJson(result);
  if (withID) line += ",\"packetID\":" + std::to_string(id);
  return line + "}";
}

// Reports a request refused before any library call, so it has a reason in place of type and
// result.
std::string Error(const RequestCli& cli, const std::string& what) {
  return "{\"event\":\"error\",\"call\":\"request\",\"kind\":\"" + cli.kind + "\",\"reason\":\"" + what +
         "\"}";
}

// Shared by the K-line, trend, deals and history kinds, which differ only in the three arguments;
// range, code and extras come straight from the options.
std::string SendInit(const RequestCli& cli, uint8_t dataType, uint8_t mode, int32_t period) {
  // Zeroed first, so the bytes after a short code and any field not set below go out as zero.
  InitRequestRecord r{};
  if (!CopyField(r.code, cli.code)) return Error(cli, "code too long");
  r.dataType = dataType;
  r.mode = mode;
  r.period = period;
  r.subParam = static_cast<uint8_t>(cli.subParam);
  r.from = cli.from;
  r.to = cli.to;
  r.extra1 = cli.extra1;
  r.extra2 = cli.extra2;
  uint32_t id = cli.packetID;
  // The ID goes in by address and is read after the call, so the report shows whatever value the
  // call left there.
  int rc = Zarvup_SendDataRequest(ZARV_REQ_INIT, &r, &id);
  return Line(cli, ZARV_REQ_INIT, rc, true, id);
}

}  // namespace

const char* RequestUsage() {
  return "request options (one request, sent once the login is answered; its answers are printed):\n"
         "  --request KIND          kline-day, kline-min, kline, trend, deals, history, top8, top8-ext,\n"
         "                          rank, rank-page, rank-range, condition-sector, holo, playback,\n"
         "                          server-sub-info, probe, raw\n"
         "  --code CODE             the security (default 600000.SH)\n"
         "  --from N --to N         the range (dates, times or ranks as the kind needs)\n"
         "  --period N --mode N     K-line period code and request mode (kline, kline-min, history)\n"
         "  --data-type N           history: the series type 1..127\n"
         "  --sub-param N --extra1 N --extra2 N   further series parameters\n"
         "  --sector NAME --sector-user ID        sector name and owner (top8, top8-ext, rank, rank-page, "
         "rank-range)\n"
         "  --sector-kind N         1 by name (default), 2 the --codes list, other: user sector\n"
         "  --codes A,B,...         explicit code list for --sector-kind 2\n"
         "  --req-type N            which list (default 1)\n"
         "  --sort-item N --direction N --bond-price-type N   rank and rank-page ordering\n"
         "  --indicators ID:MODE,...  --extra-value N          top8-ext\n"
         "  --list-text TEXT        rank-range, sent for req-type 64..80\n"
         "  --condition-type N --condition-id N                condition-sector\n"
         "  --price X --values V1,V2,V3,V4                     holo\n"
         "  --date YYYYMMDD --play-type N                      playback\n"
         "  --hex BYTES --raw-flag 0|1                         raw: 0 wraps the bytes, 1 sends them as they "
         "are\n"
         "  --packet-id N           the packet ID to use (0: a fresh one)\n";
}

// A new option has to be added to kOptions, to the chain of branches below and to RequestUsage. i
// moves only when a value is taken, so on kNotMine the caller can offer the same argument to
// another parser.
ParseResult ParseRequestOption(int argc, char** argv, int& i, RequestCli& cli, std::string& error) {
  const std::string arg = argv[i];
  if (arg.rfind("--", 0) != 0) return ParseResult::kNotMine;
  static const char* const kOptions[] = {"--request",      "--code",
                                         "--codes",        "--from",
                                         "--to",           "--period",
                                         "--mode",         "--data-type",
                                         "--sub-param",    "--extra1",
                                         "--extra2",       "--sector",
                                         "--sector-user",  "--sector-kind",
                                         "--req-type",     "--sort-item",
                                         "--direction",    "--bond-price-type",
                                         "--indicators",   "--extra-value",
                                         "--list-text",    "--condition-type",
                                         "--condition-id", "--price",
                                         "--values",       "--date",
                                         "--play-type",    "--hex",
                                         "--raw-flag",     "--packet-id"};
  bool mine = false;
  for (const char* o : kOptions) mine = mine || arg == o;
  if (!mine) return ParseResult::kNotMine;
  if (i + 1 >= argc) {
    error = arg + " needs a value";
    return ParseResult::kBad;
  }
  // The next argument is taken whatever it looks like, which lets negative numbers through, as in
  // "--direction -1".
  const std::string v = argv[++i];
  bool ok = true;
  uint64_t u = 0;
  if (arg == "--request") {
    cli.kind = v;
    ok = KnownKind(v);
  } else if (arg == "--code") {
    cli.code = v;
    // The limit is the size of the record's own field less its terminating zero, so an oversized
    // code is reported here, before SendInit would refuse it.
    ok = !v.empty() && v.size() < sizeof(InitRequestRecord::code);
  } else if (arg == "--codes") {
    cli.codes = Split(v, ',');
    // An empty entry, as in "A,,B" or a trailing comma, makes the whole list invalid.
    for (const auto& c : cli.codes) ok = ok && !c.empty();
  } else if (arg == "--from") {
    ok = ParseU32(v, cli.from);
  } else if (arg == "--to") {
    ok = ParseU32(v, cli.to);
  } else if (arg == "--period") {
    // Any negative period acts like leaving the option out, because SendRequest then uses the
    // kind's default.
    ok = ParseInt(v, cli.period);
  } else if (arg == "--mode") {
    // The limit of 255 makes the later cast to one byte lossless, and refusing negatives keeps -1
    // free to mean "not given".
    ok = ParseUInt(v, 255, u);
    cli.mode = static_cast<int32_t>(u);
  } else if (arg == "--data-type") {
    ok = ParseUInt(v, 255, u);
    cli.dataType = static_cast<int32_t>(u);
  } else if (arg == "--sub-param") {
    ok = ParseUInt(v, 255, u);
    cli.subParam = static_cast<uint32_t>(u);
  } else if (arg == "--extra1") {
    ok = ParseU32(v, cli.extra1);
  } else if (arg == "--extra2") {
    ok = ParseU32(v, cli.extra2);
  } else if (arg == "--sector") {
    cli.sector = v;
    // Only an early check; CopyField compares the length with the real field when the record is
    // filled.
    ok = v.size() < 32;
  } else if (arg == "--sector-user") {
    cli.sectorUser = v;
    ok = v.size() < 32;
  } else if (arg == "--sector-kind") {
    ok = ParseInt(v, cli.sectorKind);
  } else if (arg == "--req-type") {
    ok = ParseU32(v, cli.reqType);
  } else if (arg == "--sort-item") {
    ok = ParseU32(v, cli.sortItem);
  } else if (arg == "--direction") {
    ok = ParseInt(v, cli.direction);
  } else if (arg == "--bond-price-type") {
    ok = ParseInt(v, cli.bondPriceType);
  } else if (arg == "--indicators") {
    ok = ParseIndicators(v, cli.indicatorIds, cli.indicatorModes);
  } else if (arg == "--extra-value") {
    // Capped to fit the 16-bit field it is cast to in SendRequest.
    ok = ParseUInt(v, 65535, u);
    cli.extraValue = static_cast<uint32_t>(u);
  } else if (arg == "--list-text") {
    cli.listText = v;
  } else if (arg == "--condition-type") {
    ok = ParseInt(v, cli.conditionType);
  } else if (arg == "--condition-id") {
    ok = ParseInt(v, cli.conditionId);
  } else if (arg == "--price") {
    char* end = nullptr;
    cli.price = std::strtod(v.c_str(), &end);
    // Empty text needs its own test, since strtod would leave end on the terminating zero and look
    // successful. The finite test refuses "inf", "nan" and overflowing input such as "1e999".
    ok = !v.empty() && *end == '\0' && std::isfinite(cli.price);
  } else if (arg == "--values") {
    std::vector<std::string> parts = Split(v, ',');
    ok = parts.size() == 4;
    // Stops at the first bad number; exactly four are required, so "1,2,3" fails before any is
    // stored.
    for (size_t k = 0; ok && k < 4; ++k) ok = ParseInt(parts[k], cli.values[k]);
  } else if (arg == "--date") {
    ok = ParseInt(v, cli.date);
  } else if (arg == "--play-type") {
    ok = ParseInt(v, cli.playType);
  } else if (arg == "--hex") {
    ok = ParseHex(v, cli.raw);
  } else if (arg == "--raw-flag") {
    ok = ParseUInt(v, 255, u);
    cli.rawFlag = static_cast<uint32_t>(u);
  } else if (arg == "--packet-id") {
    ok = ParseU32(v, cli.packetID);
  }
  if (!ok) {
    error = "bad value for " + arg + ": " + v;
    return ParseResult::kBad;
  }
  return ParseResult::kOk;
}

void NoteDelivery(int msgType) {
  if (msgType == ZARV_MSG_SERVER_INFO) g_loginSeen.store(true);
}

// Polls the flag every 10 ms, so it can return up to about one sleep after the deadline. The
// steady clock keeps the timeout right when the system time is changed.
bool WaitForLogin(uint32_t timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The flag is tested before the deadline, so a timeout of 0 still succeeds if the login was
  // already answered.
  while (!g_loginSeen.load()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Picks the record for the kind, fills it, makes one library call and returns the report. It does
// not wait for the login itself; the caller runs WaitForLogin first.
std::string SendRequest(const RequestCli& cli) {
  const std::string& k = cli.kind;
  // Only a negative mode selects the fallback; an explicit 0 is sent as 0.
  auto mode = [&](int32_t fallback) { return static_cast<uint8_t>(cli.mode >= 0 ? cli.mode : fallback); };
  auto period = [&](int32_t fallback) { return cli.period >= 0 ? cli.period : fallback; };
  // kline-day fixes both mode and period, kline-min lets --period replace 2, and kline takes both
  // options.
  if (k == "kline-day") return SendInit(cli, 2, 100, 10);  // short form: day K-lines
  if (k == "kline-min") return SendInit(cli, 2, 100, period(2));
  if (k == "kline") return SendInit(cli, 2, mode(1), period(10));
  if (k == "trend") return SendInit(cli, 1, mode(100), 0);
  if (k == "deals") return SendInit(cli, 3, mode(100), 0);
  if (k == "history") {
    // The series type has no default, so -1, meaning not given, is refused before the cast would
    // turn it into 255.
    if (cli.dataType < 0) return Error(cli, "history needs --data-type");
    return SendInit(cli, static_cast<uint8_t>(cli.dataType), mode(1), period(0));
  }

  // Code lists stay alive until the call returns.
  std::vector<const char*> codes;
  // These pointers refer to the strings inside cli, which must not change until the call returns.
  for (const auto& c : cli.codes) codes.push_back(c.c_str());
  char** codeList = codes.empty() ? nullptr : const_cast<char**>(codes.data());
  uint32_t id = cli.packetID;

  if (k == "top8" || k == "top8-ext") {
    SectorRequestRecord r{};
    r.reqType = cli.reqType;
    if (!CopyField(r.SectorName, cli.sector) || !CopyField(r.userID, cli.sectorUser))
      return Error(cli, "sector text too long");
    r.kind = cli.sectorKind;
    r.codeCount = static_cast<uint32_t>(codes.size());
    r.codes = codeList;
    // Local copies give the record writable pointers although cli is const; they live until the
    // end of this block, past the call.
    std::vector<uint16_t> ids = cli.indicatorIds;
    std::vector<uint8_t> modes = cli.indicatorModes;
    r.indicatorCount = static_cast<uint16_t>(ids.size());
    r.indicatorIds = ids.empty() ? nullptr : ids.data();
    r.indicatorModes = modes.empty() ? nullptr : modes.data();
    r.extraValue = static_cast<uint16_t>(cli.extraValue);
    const uint32_t type = k == "top8" ? ZARV_REQ_TOP8 : ZARV_REQ_TOP8_EXTENDED;
    int rc = Zarvup_SendDataRequest(type, &r, &id);
    return Line(cli, static_cast<int>(type), rc, true, id);
  }
  if (k == "rank" || k == "rank-page") {
    RankRequestRecord r{};
    r.reqType = cli.reqType;
    if (!CopyField(r.SectorName, cli.sector) || !CopyField(r.userID, cli.sectorUser))
      return Error(cli, "sector text too long");
    r.SectorNameState = cli.sectorKind;
    // The only difference between rank and rank-page.
    r.listKind = k == "rank" ? 0 : 1;
    r.from = cli.from;
    r.to = static_cast<int32_t>(cli.to);
    r.bondPriceType = cli.bondPriceType;
    r.sortItemID = cli.sortItem;
    r.sortDirection = cli.direction;
    r.codeCount = static_cast<uint32_t>(codes.size());
    r.codes = codeList;
    int rc = Zarvup_SendDataRequest(ZARV_REQ_RANK_LIST, &r, &id);
    return Line(cli, ZARV_REQ_RANK_LIST, rc, true, id);
  }
  if (k == "rank-range") {
    RangedRankRequestRecord r{};
    r.reqType = cli.reqType;
    if (!CopyField(r.SectorName, cli.sector)) return Error(cli, "sector text too long");
    r.sortItemID = static_cast<int32_t>(cli.sortItem);
    r.from = cli.from;
    r.to = cli.to;
    // Points into cli without copying; with no --list-text it is an empty string, not a null
    // pointer.
    r.listText = cli.listText.c_str();
    int rc = Zarvup_SendDataRequest(ZARV_REQ_RANGED_RANK_LIST, &r, &id);
    return Line(cli, ZARV_REQ_RANGED_RANK_LIST, rc, true, id);
  }
  if (k == "condition-sector") {
    ConditionSectorRequestRecord r{};
    if (!CopyField(r.code, cli.code)) return Error(cli, "code too long");
    r.ConditionType = cli.conditionType;
    r.ConditionID = cli.conditionId;
    int rc = Zarvup_SendDataRequest(ZARV_REQ_CONDITION_SECTOR, &r, &id);
    return Line(cli, ZARV_REQ_CONDITION_SECTOR, rc, true, id);
  }
  if (k == "holo") {
    HoloLevelRequestRecord r{};
    if (!CopyField(r.code, cli.code)) return Error(cli, "code too long");
    r.value1 = cli.values[0];
    // The second of the four values goes into an unsigned field, so -1 is sent as 4294967295.
    r.value2 = static_cast<uint32_t>(cli.values[1]);
    r.price = cli.price;
    r.value3 = cli.values[2];
    r.value4 = cli.values[3];
    int rc = Zarvup_SendDataRequest(ZARV_REQ_HOLO_LEVEL, &r, &id);
    return Line(cli, ZARV_REQ_HOLO_LEVEL, rc, true, id);
  }
  if (k == "playback") {
    // Filled by position, so the order must match the record's fields. The code is passed as a
    // pointer into cli, not copied into an array as in the other records.
    HisPlayRequestRecord r{cli.code.c_str(), cli.date, cli.playType};
    int rc = Zarvup_SendDataRequest(ZARV_REQ_HIS_PLAY, &r, &id);
    return Line(cli, ZARV_REQ_HIS_PLAY, rc, true, id);
  }
  if (k == "server-sub-info") {
    // This request has no record, so none of the other options matter except the packet ID.
    int rc = Zarvup_SendDataRequest(ZARV_REQ_SERVER_SUB_INFO, nullptr, &id);
    return Line(cli, ZARV_REQ_SERVER_SUB_INFO, rc, true, id);
  }
  if (k == "probe") {
    int rc = Zarvup_SendDataRequest(ZARV_REQ_PROBE, nullptr, &id);
    // The call needs an ID variable, but the report leaves the ID out.
    return Line(cli, ZARV_REQ_PROBE, rc, false, 0);
  }
  if (k == "raw") {
    // ParseHex never accepts an empty result, so this catches a raw request given without --hex.
    if (cli.raw.empty()) return Error(cli, "raw needs --hex");
    int rc = Zarvup_SendRawData(cli.raw.data(), static_cast<uint32_t>(cli.raw.size()),
                                static_cast<uint8_t>(cli.rawFlag));
    // The raw call takes no packet ID, so none is reported and --packet-id has no effect here.
    return Line(cli, 48, rc, false, 0);
  }
  // Reached for an empty kind or one without a branch above; nothing has been sent.
  return Error(cli, "unknown kind");
}

}  // namespace zarvtap
