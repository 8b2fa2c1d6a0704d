/*
 * Turns command-line flags and a settings file into one GateSettings, and holds the string,
 * bookkeeping and queueing pieces the gateway is built from. A stock code passes through
 * NormalCode to become a key for shards and Interest, and through SplitCode to become a NATS
 * subject. Interest counts who wants a code and tells its caller when to subscribe or unsubscribe
 * upstream; it takes no lock itself. Outbox sits between the threads that put messages and the one
 * that takes them, under its own mutex, with conflated quotes and ordered messages held apart.
 * ParseBody reads small JSON requests, and the Append and Quote helpers write the JSON that goes
 * out.
 */
#include "gate_core.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zarvgate {

const std::vector<uint16_t> kDefaultIndicators = {1, 2, 3, 4, 5, 6, 7, 8, 10};

namespace {

// Takes an unsigned decimal number that fills the whole string: a sign, a blank or trailing text
// fails. Twenty characters is the length of the largest 64-bit value, and from_chars reports an
// overflow within that length. out is written only on success.
bool ParseU64(const std::string& v, uint64_t max, uint64_t& out) {
  if (v.empty() || v.size() > 20) return false;
  uint64_t x = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
  if (ec != std::errc() || p != v.data() + v.size() || x > max) return false;
  out = x;
  return true;
}

// The range is checked in 64 bits before the cast, so "65536" for a uint16_t field with max 65535
// is refused rather than wrapped to 0. max must therefore fit T. out keeps its old value on
// failure.
template <class T>
bool ParseInto(const std::string& v, uint64_t min, uint64_t max, T& out) {
  uint64_t x = 0;
  if (!ParseU64(v, max, x) || x < min) return false;
  out = static_cast<T>(x);
  return true;
}

// Empty items vanish, and spaces and tabs are dropped wherever they stand, even inside an item:
// "1, 2,,3 4" split at ',' gives 1, 2 and 34.
std::vector<std::string> SplitList(const std::string& v, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : v) {
    if (c == sep) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else if (c != ' ' && c != '\t') {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::string Trim(const std::string& s) {
  // Carriage returns count as blanks, so settings files with CRLF line ends read the same as those
  // with LF.
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Options that take no value.
bool IsSwitch(const std::string& key) {
  // A new option without a value must be named here as well as in ApplySetting; otherwise
  // ParseSettings would take the next argument as its value and ReadFile would demand an '='.
  return key == "no-jetstream" || key == "nats-send-asap" || key == "help";
}

// Applies each line as it is read, so when a later line fails the earlier ones are already in s.
// Errors carry path and line number in front of ApplySetting's own text.
bool ReadFile(GateSettings& s, const std::string& path, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read settings file " + path;
    return false;
  }
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    // A '#' starts a comment anywhere in the line, also within a value, so no value from the file
    // can contain one.
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    line = Trim(line);
    if (line.empty()) continue;
    // Only the first '=' separates, so a value may hold more of them.
    const size_t eq = line.find('=');
    std::string key = Trim(eq == std::string::npos ? line : line.substr(0, eq));
    std::string value = eq == std::string::npos ? "" : Trim(line.substr(eq + 1));
    if (eq == std::string::npos && !IsSwitch(key)) {
      error = path + ":" + std::to_string(n) + ": expected key = value";
      return false;
    }
    // Refused here because ParseSettings alone opens settings files; a file that named another
    // could otherwise lead round in a circle.
    if (key == "config") {
      error = path + ":" + std::to_string(n) + ": config cannot be nested";
      return false;
    }
    if (!ApplySetting(s, key, value, error)) {
      error = path + ":" + std::to_string(n) + ": " + error;
      return false;
    }
  }
  return true;
}

}  // namespace

// Accepts "CODE" or "CODE:1,2". Without a colon ids stays empty; with one, at least one number
// from 1 to 65535 must follow, so "CODE:" fails. out is overwritten even when the result is false.
bool ParseWatchEntry(const std::string& text, WatchEntry& out) {
  const size_t colon = text.find(':');
  // When there is no colon, colon is npos and substr takes the whole text.
  out.code = Trim(text.substr(0, colon));
  out.ids.clear();
  if (out.code.empty() || out.code.size() > 29) return false;
  if (colon == std::string::npos) return true;
  for (const std::string& id : SplitList(text.substr(colon + 1), ',')) {
    uint16_t v = 0;
    if (!ParseInto(id, 1, 65535, v)) return false;
    out.ids.push_back(v);
  }
  return !out.ids.empty();
}

// The single place where a key gets its meaning, shared by ReadFile and ParseSettings. Many
// branches store first and judge afterwards, so after a false result s may hold the refused value
// and should not be used. The watch and nats keys add to their lists; clearing them is left to
// ParseSettings.
bool ApplySetting(GateSettings& s, const std::string& key, const std::string& value, std::string& error) {
  bool ok = true;
  if (key == "servers") {
    s.servers = value;
    ok = !value.empty();
  } else if (key == "user") {
    s.user = value;
  } else if (key == "proxy") {
    // TYPE:HOST:PORT with TYPE http, socks4 or socks5
    auto parts = SplitList(value, ':');
    // SplitList drops empty parts, so "http::8080" counts two and is refused, as is a host that
    // itself contains colons. The port stays text and is not checked for being a number.
    ok = parts.size() == 3;
    if (ok) {
      if (parts[0] == "http")
        s.proxyType = 1;
      else if (parts[0] == "socks4")
        s.proxyType = 4;
      else if (parts[0] == "socks5")
        s.proxyType = 5;
      else
        ok = false;
      s.proxyHost = parts[1];
      s.proxyPort = parts[2];
    }
  } else if (key == "proxy-user") {
    s.proxyUser = value;
  } else if (key == "proxy-password") {
    s.proxyPassword = value;
  } else if (key == "watch") {
    for (const std::string& item : SplitList(value, ';')) {
      WatchEntry e;
      if (!ParseWatchEntry(item, e)) {
        ok = false;
        break;
      }
      s.watch.push_back(e);
    }
    ok = ok && !value.empty();
  } else if (key == "nats") {
    for (const std::string& url : SplitList(value, ',')) s.natsUrls.push_back(url);
    ok = !s.natsUrls.empty();
  } else if (key == "nats-user") {
    s.natsUser = value;
  } else if (key == "nats-password") {
    s.natsPassword = value;
  } else if (key == "nats-creds") {
    s.natsCreds = value;
    ok = !value.empty();
  } else if (key == "prefix") {
    s.prefix = value;
    // The value must come through SubjectToken unchanged, which makes it exactly one NATS token:
    // "a.b" would become "a_b" and is refused. StreamName and the subject builders rely on this
    // prefix.
    ok = !value.empty() && SubjectToken(value) == value;
  } else if (key == "shard") {
    const size_t slash = value.find('/');
    // The index counts from 0, so of four shards "0/4" to "3/4" are valid and "4/4" is not. The
    // comparison comes last because it needs both numbers already stored.
    ok = slash != std::string::npos && ParseInto(value.substr(0, slash), 0, 65535, s.shardIndex) &&
         ParseInto(value.substr(slash + 1), 1, 65536, s.shardCount) && s.shardIndex < s.shardCount;
  } else if (key == "no-jetstream") {
    s.jetstream = false;
  } else if (key == "replicas") {
    ok = ParseInto(value, 1, 5, s.replicas);
  } else if (key == "quotes-storage") {
    ok = value == "memory" || value == "file";
    s.quotesInMemory = value != "file";
  } else if (key == "ack-window") {
    ok = ParseInto(value, 1, 1000000, s.ackWindow);
  } else if (key == "history-max-bytes") {
    // The upper limit is the largest signed 64-bit value, so the number also fits an int64_t.
    ok = ParseInto(value, 4096, UINT64_MAX >> 1, s.historyMaxBytes);
  } else if (key == "history-max-age") {
    ok = ParseInto(value, 1, 365u * 86400u, s.historyMaxAgeS);
  } else if (key == "stats-interval") {
    ok = ParseInto(value, 100, 3600000, s.statsIntervalMs);
  } else if (key == "max-requests") {
    ok = ParseInto(value, 1, 100000, s.maxRequests);
  } else if (key == "request-timeout") {
    ok = ParseInto(value, 10, 600000, s.requestTimeoutMs);
  } else if (key == "outbox-bytes") {
    ok = ParseInto(value, 4096, 1ull << 40, s.outboxBytes);
  } else if (key == "queue-bytes") {
    ok = ParseInto(value, 65536, 4294967296ull, s.queueBytes);
  } else if (key == "delivery-queue") {
    ok = value == "on" || value == "off";
    s.deliveryQueue = value != "off";
  } else if (key == "nats-buffer") {
    // Either 0 or 1024 bytes up to 64 MiB; 1 to 1023 pass the range check and are caught by the
    // second condition.
    ok = ParseInto(value, 0, 64u << 20, s.natsBufferBytes) &&
         (s.natsBufferBytes == 0 || s.natsBufferBytes >= 1024);
  } else if (key == "nats-send-asap") {
    s.natsSendAsap = true;
  } else if (key == "probe-indicator") {
    ok = ParseInto(value, 0, 65535, s.probeIndicator);
  } else if (key == "queue-group") {
    s.queueGroup = value;
    ok = !value.empty() && SubjectToken(value) == value;
  } else if (key == "seconds") {
    char* end = nullptr;
    errno = 0;
    s.seconds = std::strtod(value.c_str(), &end);
    // The end check refuses "5s", and the range refuses "inf" and also "nan", for which every
    // comparison is false. The empty string needs its own test, as strtod stops at its terminator
    // without an error.
    ok = !value.empty() && errno == 0 && *end == '\0' && s.seconds >= 0 && s.seconds <= 1e7;
  } else {
    error = "unknown option " + key;
    return false;
  }
  if (!ok) {
    // Error texts quote the refused value, except for these two keys, whose value would put a
    // password in the output.
    const bool secret = key == "nats-password" || key == "proxy-password";
    error = "bad value for " + key + (secret ? "" : ": " + value);
  }
  return ok;
}

// Walks the arguments twice: first only for settings files, then for the flags. s should come in
// holding its defaults, since only what is named gets changed. The result is kRun only when
// servers is set and a single way of NATS login was chosen; with kUsage, error says why.
ParseResult ParseSettings(int argc, char** argv, GateSettings& s, std::string& error) {
  // The file first, so that flags win over it wherever they stand.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A "--config" at the very end has no file to read and is passed over here; the second pass
    // then reports its missing value.
    if (arg == "--config" && i + 1 < argc) {
      if (!ReadFile(s, argv[i + 1], error)) return ParseResult::kUsage;
    } else if (arg.rfind("--config=", 0) == 0) {
      if (!ReadFile(s, arg.substr(9), error)) return ParseResult::kUsage;
    }
  }
  bool watchFromFlags = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") return ParseResult::kHelp;
    if (arg.rfind("--", 0) != 0) {
      error = "unexpected argument " + arg;
      return ParseResult::kUsage;
    }
    std::string key = arg.substr(2), value;
    // In "--key=value" the first '=' separates, so "--nats-creds=a=b" gives the value "a=b".
    // Without '=' the next argument is the value, whatever it looks like, unless the key is a
    // switch.
    const size_t eq = key.find('=');
    if (eq != std::string::npos) {
      value = key.substr(eq + 1);
      key.resize(eq);
    } else if (!IsSwitch(key)) {
      if (i + 1 >= argc) {
        error = "missing value for --" + key;
        return ParseResult::kUsage;
      }
      value = argv[++i];
    }
    // The file was applied in the first pass; by now its name has been stepped over as well.
    if (key == "config") continue;
    // Flags replace the file's lists rather than add to them.
    if (key == "watch" && !watchFromFlags) {
      // Only the first --watch clears, so the file's entries go but repeated --watch flags add up.
      s.watch.clear();
      watchFromFlags = true;
    }
    // Cleared at each --nats, so unlike --watch a repeated flag keeps only the last list.
    if (key == "nats") s.natsUrls.clear();
    if (!ApplySetting(s, key, value, error)) {
      // Named as given: the flag.
      const size_t at = error.find(key);
      if (at != std::string::npos) error.insert(at, "--");
      return ParseResult::kUsage;
    }
  }
  if (s.servers.empty()) {
    error = "--servers is required";
    return ParseResult::kUsage;
  }
  if (!s.natsCreds.empty() && (!s.natsUser.empty() || !s.natsPassword.empty())) {
    error = "--nats-creds and --nats-user/--nats-password exclude each other";
    return ParseResult::kUsage;
  }
  return ParseResult::kRun;
}

// Written by hand and tied to nothing: a key, limit or default changed elsewhere has to be changed
// here too.
std::string UsageText() {
  return "usage: zarvgate --servers HOST:PORT[,...] [options]\n"
         "  --config FILE           settings file: key = value lines, keys as the options below\n"
         "  --user NAME             upstream login name\n"
         "  --proxy TYPE:HOST:PORT  http, socks4 or socks5; --proxy-user, --proxy-password\n"
         "  --watch CODE[:IDS];...  always watched (IDS: indicator numbers, comma separated)\n"
         "  --nats URL[,URL...]     NATS servers; without it JSON lines go to stdout\n"
         "  --nats-user U --nats-password P, or --nats-creds FILE (password also from\n"
         "                          ZARVGATE_NATS_PASSWORD)\n"
         "  --prefix P              subject prefix (default zarv)\n"
         "  --shard I/N             take only the codes whose hash falls in shard I of N\n"
         "  --no-jetstream          publish only, create or check no stream\n"
         "  --replicas N            stream replicas (default 1; 3 in a cluster)\n"
         "  --quotes-storage S      memory (default) or file: where the quotes stream is kept\n"
         "  --ack-window N          quotes awaiting the stream's acknowledgement (default 4096)\n"
         "  --history-max-bytes N   history stream bound in bytes (default 268435456)\n"
         "  --history-max-age S     history stream bound in seconds (default 3600)\n"
         "  --stats-interval MS     statistics on <prefix>.stats every MS ms (default 5000)\n"
         "  --max-requests N        requests waiting for their answer (default 64)\n"
         "  --request-timeout MS    a request's wait for its answer (default 10000)\n"
         "  --outbox-bytes N        bound of what waits for the bus, per part (default 16 MiB)\n"
         "  --queue-bytes N         the library's delivery queue bound (default 64 MiB)\n"
         "  --delivery-queue on|off the library's delivery queue between the link and the\n"
         "                          publishing (default on: a stalled bus never holds the link)\n"
         "  --nats-buffer N         libnats' write buffer in bytes (default 0: libnats' 32 KiB)\n"
         "  --nats-send-asap        a write per publish instead of libnats' buffering\n"
         "  --probe-indicator ID    diagnostics: ID carries a steady-clock send stamp (ns);\n"
         "                          its ages in the gateway are logged at the end\n"
         "  --queue-group G         request queue group (default zarvgate)\n"
         "  --seconds S             stop after S seconds (default: until SIGINT/SIGTERM)\n";
}

// A one-line account of the settings in force, fit for a log: passwords and the credentials path
// are left out, the login kind appears only as a word, and the watch list only as its length.
std::string SettingsJson(const GateSettings& s) {
  std::string out = "{\"servers\":" + Quote(s.servers) + ",\"user\":" + Quote(s.user);
  if (s.proxyType) out += ",\"proxy\":" + Quote(s.proxyHost + ":" + s.proxyPort);
  out += ",\"watch\":" + std::to_string(s.watch.size()) + ",\"nats\":[";
  for (size_t k = 0; k < s.natsUrls.size(); ++k) {
    // A URL may carry user:password@; only the host part is shown.
    std::string u = s.natsUrls[k];
    const size_t at = u.rfind('@');
    if (at != std::string::npos) {
      const size_t scheme = u.find("://");
      u = (scheme == std::string::npos ? "" : u.substr(0, scheme + 3)) + "***@" + u.substr(at + 1);
    }
    out += (k ? "," : "") + Quote(u);
  }
  out += "],\"natsAuth\":";
  out += !s.natsCreds.empty() ? "\"creds\"" : (!s.natsUser.empty() ? "\"user\"" : "\"none\"");
  out += ",\"prefix\":" + Quote(s.prefix) + ",\"shard\":\"" + std::to_string(s.shardIndex) + "/" +
         std::to_string(s.shardCount) + "\",\"jetstream\":" + (s.jetstream ? "true" : "false") +
         ",\"replicas\":" + std::to_string(s.replicas) +
         ",\"quotesStorage\":" + (s.quotesInMemory ? "\"memory\"" : "\"file\"") +
         ",\"maxRequests\":" + std::to_string(s.maxRequests) +
         ",\"deliveryQueue\":" + (s.deliveryQueue ? "true" : "false") +
         ",\"natsBuffer\":" + std::to_string(s.natsBufferBytes) +
         ",\"natsSendAsap\":" + (s.natsSendAsap ? "true" : "false") + "}";
  return out;
}

// ---- Subjects ----------------------------------------------------------------

std::string SubjectToken(std::string_view text) {
  // Makes one NATS subject token. Dots separate tokens and '*' and '>' are wildcards, so these,
  // blanks, control characters and bytes from 0x7F up each become '_'. The mapping works byte by
  // byte and cannot be undone: "a.b" and "a_b" both give "a_b".
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    out += (u <= 0x20 || u >= 0x7F || c == '.' || c == '*' || c == '>') ? '_' : c;
  }
  // NATS allows no empty token, so empty text still fills its place in the subject.
  return out.empty() ? "_" : out;
}

// The common key form for Interest and ShardOf, so "abc.sh" and "ABC.SH" are one code. The cast to
// unsigned char is needed because toupper is undefined for negative char values.
std::string NormalCode(std::string_view code) {
  std::string out(code);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Splits at the last dot: "A.B.SH" gives market "SH" and code "A_B". A code without a dot gets
// market "_", which keeps the number of tokens in a subject constant.
void SplitCode(std::string_view full, std::string& market, std::string& code) {
  const size_t dot = full.rfind('.');
  if (dot == std::string_view::npos) {
    market = "_";
    code = SubjectToken(full);
  } else {
    market = SubjectToken(full.substr(dot + 1));
    code = SubjectToken(full.substr(0, dot));
  }
}

namespace {
// The market comes before the code, so a subscriber can follow a whole market with a wildcard,
// such as "zarv.quote.SH.*". Case is kept as given, since NormalCode is not applied here.
std::string CodeSubject(const std::string& head, std::string_view code) {
  std::string market, c;
  SplitCode(code, market, c);
  return head + "." + market + "." + c;
}
}  // namespace

std::string QuoteSubject(const std::string& prefix, std::string_view code) {
  return CodeSubject(prefix + ".quote", code);
}

namespace {
// Must replace the same bytes as SubjectToken, or QuoteSubjectInto and QuoteSubject would name
// different subjects for one code.
void AppendToken(std::string& out, std::string_view text) {
  if (text.empty()) out += '_';
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    out += (u <= 0x20 || u >= 0x7F || c == '.' || c == '*' || c == '>') ? '_' : c;
  }
}
}  // namespace

// Builds the same subject as QuoteSubject but in the caller's string, whose capacity is reused
// from call to call, so no temporary strings are needed. code must not view out's own buffer,
// which is overwritten first.
void QuoteSubjectInto(std::string& out, const std::string& prefix, std::string_view code) {
  out.assign(prefix);
  out += ".quote.";
  const size_t dot = code.rfind('.');
  if (dot == std::string_view::npos) {
    out += "_.";
    AppendToken(out, code);
  } else {
    AppendToken(out, code.substr(dot + 1));
    out += '.';
    AppendToken(out, code.substr(0, dot));
  }
}
std::string SeriesSubject(const std::string& prefix, std::string_view kind, std::string_view code) {
  return CodeSubject(prefix + ".series." + SubjectToken(kind), code);
}
std::string L2Subject(const std::string& prefix, std::string_view code) {
  return CodeSubject(prefix + ".l2", code);
}
std::string EventSubject(const std::string& prefix, std::string_view code) {
  return CodeSubject(prefix + ".event", code);
}

// The names contain nothing that SubjectToken would replace, so they can stand as the kind in
// SeriesSubject unchanged. An unlisted number still gets a name of its own: 99 becomes "type99".
std::string SeriesKind(int msgType) {
  switch (msgType) {
    case 3:
      return "kline-day";
    case 5:
      return "kline-minute";
    case 6:
      return "history-trend";
    case 17:
      return "trend";
    case 18:
      return "deals";
    case 21:
      return "history";
    case 44:
      return "playback";
    default:
      return "type" + std::to_string(msgType);
  }
}

std::string StreamName(const std::string& prefix, const char* suffix) {
  // Everything but letters and digits in the prefix becomes '_' and letters go to upper case:
  // "zarv-1" with suffix "X" gives "ZARV_1_X". Prefixes that differ only in case or punctuation
  // thus share a stream name. The suffix is added as it is.
  std::string out;
  for (char c : prefix)
    out += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(c)) : '_';
  return out + "_" + suffix;
}

// ---- Shards and interest -----------------------------------------------------

uint32_t ShardOf(std::string_view code, uint32_t shardCount) {
  // 32-bit FNV-1a over the upper-cased code, relying on unsigned wrap-around. Gateways that divide
  // the codes must all compute the same value: a change here moves codes to other shards, and
  // during a mixed rollout some would be taken twice or not at all.
  uint32_t h = 2166136261u;
  for (char c : NormalCode(code)) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  // A count of 0 gives shard 0 instead of a division by zero.
  return shardCount ? h % shardCount : 0;
}

// Marks the code as wanted independently of the counters; Drop lowers only those, so no Remove or
// lease end takes the pin away. An empty id list leaves the ids already in the entry.
Interest::Change Interest::Pin(const WatchEntry& e) {
  if (!InShard(e.code)) return Change::kOtherShard;
  Entry& en = entries_[NormalCode(e.code)];
  // Read before the entry is changed: the answer must tell whether this call is the one that makes
  // the code wanted, since only then does the caller subscribe.
  const bool was = en.Wanted();
  en.pinned = true;
  if (!e.ids.empty()) en.ids = e.ids;
  return was ? Change::kNone : Change::kSubscribe;
}

// Adds one hold to either the plain or the leased counter. The shard is not checked here; Add and
// AddFor do that first.
Interest::Change Interest::Hold(const WatchEntry& e, bool leased) {
  Entry& en = entries_[NormalCode(e.code)];
  const bool was = en.Wanted();
  ++(leased ? en.leased : en.adds);
  // The first holder decides the ids. Later holders share that subscription and their own list is
  // ignored.
  if (!was) en.ids = e.ids;
  return was ? Change::kNone : Change::kSubscribe;
}

// Takes back one hold of the given sort. ids may be null and is filled only with kUnsubscribe,
// when the caller needs the list that was subscribed.
Interest::Change Interest::Drop(std::string_view code, bool leased, std::vector<uint16_t>* ids) {
  auto it = entries_.find(NormalCode(code));
  if (it == entries_.end()) return Change::kNotWatched;
  uint32_t& n = leased ? it->second.leased : it->second.adds;
  // Besides keeping the unsigned counter from wrapping, this stops a plain Remove from using up a
  // hold that belongs to a lease, and the reverse.
  if (n == 0) return Change::kNotWatched;
  --n;
  if (it->second.Wanted()) return Change::kNone;
  // Copied before the erase, which destroys the entry and its ids.
  if (ids) *ids = it->second.ids;
  entries_.erase(it);
  return Change::kUnsubscribe;
}

Interest::Change Interest::Add(const WatchEntry& e) {
  if (!InShard(e.code)) return Change::kOtherShard;
  return Hold(e, false);
}

Interest::Change Interest::Remove(std::string_view code, std::vector<uint16_t>* ids) {
  if (!InShard(code)) return Change::kOtherShard;
  return Drop(code, false, ids);
}

// Counts holds, not clients: two plain adds, one lease and a pin give 4. A code that is not
// watched, or belongs to another shard, gives 0.
uint32_t Interest::Count(std::string_view code) const {
  auto it = entries_.find(NormalCode(code));
  if (it == entries_.end()) return 0;
  return it->second.adds + it->second.leased + (it->second.pinned ? 1 : 0);
}

// A lease belongs to the client, not to a code, so each call moves the end for everything the
// client holds: at nowMs 1000 with leaseMs 30000 it becomes 31000. Each code in a lease stands for
// exactly one leased hold in entries_; the other lease methods depend on that.
Interest::Change Interest::AddFor(const WatchEntry& e, const std::string& client, int64_t nowMs,
                                  int64_t leaseMs) {
  if (!InShard(e.code)) return Change::kOtherShard;
  Lease& l = leases_[client];
  l.untilMs = nowMs + leaseMs;
  const std::string code = NormalCode(e.code);
  // Asking again for a code already held only renews. A second hold would outlast the lease, as
  // Expire drops one per listed code.
  if (std::find(l.codes.begin(), l.codes.end(), code) != l.codes.end()) return Change::kNone;
  l.codes.push_back(code);
  return Hold(e, true);
}

Interest::Change Interest::RemoveFor(std::string_view code, const std::string& client,
                                     std::vector<uint16_t>* ids) {
  if (!InShard(code)) return Change::kOtherShard;
  auto it = leases_.find(client);
  if (it == leases_.end()) return Change::kNotWatched;
  auto& codes = it->second.codes;
  auto at = std::find(codes.begin(), codes.end(), NormalCode(code));
  if (at == codes.end()) return Change::kNotWatched;
  codes.erase(at);
  // A lease goes with its last code, so none stays behind empty. codes refers into the erased
  // lease and must not be used after this.
  if (codes.empty()) leases_.erase(it);
  return Drop(code, true, ids);
}

// Returns how many codes the lease covers. 0 means there is no lease, so the client has to add its
// codes again. A lease past its end can still be renewed as long as Expire has not collected it.
size_t Interest::Renew(const std::string& client, int64_t nowMs, int64_t leaseMs) {
  auto it = leases_.find(client);
  if (it == leases_.end()) return 0;
  it->second.untilMs = nowMs + leaseMs;
  return it->second.codes.size();
}

// Nothing else ends a lease by time, so this has to be called regularly. A lease whose end equals
// nowMs is already over. holds counts all the client's codes, while unsubscribe lists only those
// that nobody else wants any more.
std::vector<Interest::Expired> Interest::Expire(int64_t nowMs) {
  std::vector<Expired> out;
  for (auto it = leases_.begin(); it != leases_.end();) {
    if (it->second.untilMs > nowMs) {
      ++it;
      continue;
    }
    Expired x;
    x.client = it->first;
    x.holds = it->second.codes.size();
    // Drop changes entries_ only, so the lease being walked stays intact until its erase below.
    for (const std::string& code : it->second.codes) {
      std::vector<uint16_t> ids;
      if (Drop(code, true, &ids) == Change::kUnsubscribe) x.unsubscribe.push_back({code, ids});
    }
    out.push_back(std::move(x));
    it = leases_.erase(it);
  }
  return out;
}

// Codes come back in their NormalCode form, not as the clients wrote them.
std::vector<WatchEntry> Interest::Watched() const {
  std::vector<WatchEntry> out;
  for (const auto& [code, e] : entries_) out.push_back({code, e.ids});
  return out;
}

// ---- Outbox --------------------------------------------------------------------

// The taker waits only on an empty outbox: only the first message wakes it,
// which keeps a wake-up (a system call) off every other put.
void Outbox::PutLatest(std::string subject, std::string payload) {
  bool wasEmpty = false;
  {
    // The inner block releases the mutex before notify_one, so the woken taker does not run
    // straight into a held lock.
    std::lock_guard<std::mutex> lock(mu_);
    wasEmpty = ordered_.empty() && latestOrder_.empty();
    auto it = latest_.find(subject);
    // A newer value replaces the waiting one but keeps its place in latestOrder_, so a subject
    // that changes constantly is not pushed back for ever. Only the payload size changes: 100
    // bytes replaced by 120 add 20, as the subject is already counted.
    if (it != latest_.end()) {
      counts_.latestBytes -= it->second.size();
      counts_.latestBytes += payload.size();
      it->second = std::move(payload);
      ++counts_.conflated;
    } else {
      counts_.latestBytes += subject.size() + payload.size();
      // The order list gets its copy before the subject is moved into the map. Both containers
      // must hold the same subjects, since TrimLatest and TakeLatest look up the front of the list
      // without checking the result.
      latestOrder_.push_back(subject);
      latest_.emplace(std::move(subject), std::move(payload));
    }
    TrimLatest();
    counts_.latestHighBytes = std::max(counts_.latestHighBytes, counts_.latestBytes);
    Publish();
  }
  if (wasEmpty) cv_.notify_one();
}

// Expects mu_ to be held. Drops from the front, the longest waiting: with max_ at 100 and three
// messages of 40 bytes, one goes and 80 bytes remain.
void Outbox::TrimLatest() {
  // The newest message always stays, however large.
  while (counts_.latestBytes > max_ && latestOrder_.size() > 1) {
    auto it = latest_.find(latestOrder_.front());
    // Subtracted before the erase, as both sizes are read from the map node.
    counts_.latestBytes -= it->first.size() + it->second.size();
    latest_.erase(it);
    latestOrder_.pop_front();
    ++counts_.droppedQuotes;
  }
}

// Nothing is conflated here; each message keeps its place and gets a rising id. The bound max_
// applies to this part alone, so both parts together can reach about twice that. Over the bound
// the oldest go first and the newest stays.
void Outbox::PutOrdered(std::string subject, std::string payload) {
  bool wasEmpty = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    wasEmpty = ordered_.empty() && latestOrder_.empty();
    // The sizes are added before the strings are moved away on the next line.
    counts_.orderedBytes += subject.size() + payload.size();
    ordered_.push_back({std::move(subject), std::move(payload), ++nextId_});
    while (counts_.orderedBytes > max_ && ordered_.size() > 1) {
      counts_.orderedBytes -= ordered_.front().subject.size() + ordered_.front().payload.size();
      ordered_.pop_front();
      ++counts_.droppedOrdered;
    }
  }
  if (wasEmpty) cv_.notify_one();
}

// Ordered messages go first and quotes get only the room left, so when max ordered messages wait,
// no quote is taken. The result is empty when the wait runs out with nothing put.
std::vector<OutMessage> Outbox::Take(size_t max, uint32_t waitMs) {
  Wait(waitMs);
  std::vector<OutMessage> out = TakeOrdered(max);
  if (out.size() < max) {
    std::vector<OutMessage> quotes = TakeLatest(max - out.size());
    for (OutMessage& m : quotes) out.push_back(std::move(m));
  }
  return out;
}

void Outbox::Wait(uint32_t waitMs) {
  std::unique_lock<std::mutex> lock(mu_);
  // The condition is checked under the lock before sleeping, so a message put just before the call
  // is not missed and spurious wake-ups do not end the wait.
  cv_.wait_for(lock, std::chrono::milliseconds(waitMs),
               [&] { return !ordered_.empty() || !latestOrder_.empty(); });
}

// Does not block when empty. The bytes taken leave the count at once, which is why Return has to
// add them again.
std::vector<OutMessage> Outbox::TakeOrdered(size_t max) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<OutMessage> out;
  while (out.size() < max && !ordered_.empty()) {
    counts_.orderedBytes -= ordered_.front().subject.size() + ordered_.front().payload.size();
    out.push_back(std::move(ordered_.front()));
    ordered_.pop_front();
  }
  return out;
}

std::vector<OutMessage> Outbox::TakeLatest(size_t max) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<OutMessage> out;
  while (out.size() < max && !latestOrder_.empty()) {
    auto it = latest_.find(latestOrder_.front());
    counts_.latestBytes -= it->first.size() + it->second.size();
    // The map key is const, so the subject is copied while the payload can be moved.
    out.push_back({it->first, std::move(it->second)});
    latest_.erase(it);
    latestOrder_.pop_front();
  }
  Publish();
  return out;
}

// Takes back messages that could not be sent. Going backwards with push_front restores the order:
// a and b returned in front of c go in as b, then a, giving a, b, c. The bound is not applied here
// but at the next put, which then drops these oldest ones first.
void Outbox::Return(std::vector<OutMessage> msgs) {
  std::lock_guard<std::mutex> lock(mu_);
  // Back in front, in their order; a quote that has a newer value waiting is left out.
  for (auto it = msgs.rbegin(); it != msgs.rend(); ++it) {
    // An empty subject marks a slot with nothing to put back.
    if (it->subject.empty()) continue;
    // The subject alone tells which part a message came from; the ".quote." that QuoteSubject
    // writes must stay in step with this test.
    if (it->subject.find(".quote.") != std::string::npos) {
      if (latest_.count(it->subject)) {
        ++counts_.conflated;
        continue;
      }
      counts_.latestBytes += it->subject.size() + it->payload.size();
      latestOrder_.push_front(it->subject);
      latest_.emplace(std::move(it->subject), std::move(it->payload));
    } else {
      counts_.orderedBytes += it->subject.size() + it->payload.size();
      ordered_.push_front(std::move(*it));
    }
  }
  Publish();
}

Outbox::Counts Outbox::Snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  Counts c = counts_;
  // The two counts are read from the containers under the same lock as the byte totals, so all
  // figures belong to one moment.
  c.latestCount = latestOrder_.size();
  c.orderedCount = ordered_.size();
  return c;
}

void Outbox::Wake() { cv_.notify_all(); }

// ---- Latency probe -------------------------------------------------------------

std::optional<int64_t> FindIndicatorValue(std::string_view payload, uint16_t id) {
  // The search key is built on the stack, such as {"id":7, with its comma: six characters, up to
  // five digits and the comma make at most 12 of the 16. The comma keeps id 1 from matching id 10.
  char key[16];
  const auto r = std::to_chars(key + 6, key + sizeof key, id);
  std::memcpy(key, "{\"id\":", 6);
  *r.ptr = ',';
  const std::string_view k(key, static_cast<size_t>(r.ptr + 1 - key));
  for (size_t at = payload.find(k); at != std::string_view::npos; at = payload.find(k, at + 1)) {
    // ,"kind":K,"value":V
    size_t p = at + k.size();
    constexpr std::string_view kKind = "\"kind\":";
    if (payload.compare(p, kKind.size(), kKind) != 0) continue;
    // Skips the kind's value whatever its length. An object whose fields do not follow in exactly
    // this order is passed over and the search goes on.
    p = payload.find(',', p + kKind.size());
    constexpr std::string_view kValue = ",\"value\":";
    if (p == std::string_view::npos || payload.compare(p, kValue.size(), kValue) != 0) continue;
    p += kValue.size();
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(payload.data() + p, payload.data() + payload.size(), v);
    // The closing brace must follow the digits, so 1.5 or a payload cut off within the number
    // gives nothing rather than a wrong value.
    if (ec != std::errc() || end == payload.data() + payload.size() || *end != '}') return std::nullopt;
    return v;
  }
  return std::nullopt;
}

void LatencyProbe::Note(Stage stage, int64_t stampNs, int64_t nowNs) {
  std::lock_guard<std::mutex> lock(mu_);
  // The first kMaxSamples of each stage are kept and later ones only counted, which bounds the
  // memory.
  if (ages_[stage].size() >= kMaxSamples) {
    ++overflow_[stage];
    return;
  }
  if (ages_[stage].capacity() == 0) ages_[stage].reserve(kMaxSamples);  // no growth on the path
  ages_[stage].push_back(nowNs - stampNs);
}

std::string LatencyProbe::ReportJson() const {
  // The order must match the Stage values, which index ages_.
  static const char* const kNames[kStages] = {"callback", "published", "outbox"};
  std::lock_guard<std::mutex> lock(mu_);
  std::string out = "{";
  for (int s = 0; s < kStages; ++s) {
    // Sorted in a copy, since the method is const and the samples stay as they came. The lock is
    // held for the whole report, so Note waits meanwhile.
    std::vector<int64_t> v = ages_[s];
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
      if (v.empty()) return 0.0;
      // Takes the sample at the rounded-down rank, without interpolation: of 10 samples, p99 is
      // index 8 (0.99 * 9 = 8.91). Nanoseconds become microseconds here.
      return static_cast<double>(v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))]) / 1e3;
    };
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "%s\"%s\":{\"n\":%llu,\"p50\":%.1f,\"p99\":%.1f,\"p999\":%.1f,\"max\":%.1f}", s ? "," : "",
                  kNames[s], static_cast<unsigned long long>(v.size() + overflow_[s]), at(0.5), at(0.99),
                  at(0.999), at(1.0));
    out += buf;
  }
  return out + "}";
}

// ---- Request bodies ------------------------------------------------------------

namespace {

// A cursor over text it does not own. Each method skips blanks first and moves p forward as it
// reads; after a failure p stays where reading stopped, which ParseBody uses for its byte
// position.
struct Reader {
  std::string_view s;
  size_t p = 0;
  void Ws() {
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\n' || s[p] == '\r')) ++p;
  }
  bool Eat(char c) {
    Ws();
    if (p < s.size() && s[p] == c) {
      ++p;
      return true;
    }
    return false;
  }
  // Decodes one quoted string into out. Raw control characters and unknown escapes fail, bytes
  // from 0x80 up pass unchanged, and the limit of 4096 applies to the decoded length.
  bool String(std::string& out) {
    Ws();
    if (p >= s.size() || s[p] != '"') return false;
    ++p;
    out.clear();
    while (p < s.size() && s[p] != '"') {
      char c = s[p++];
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c == '\\') {
        if (p >= s.size()) return false;
        char e = s[p++];
        switch (e) {
          case '"':
          case '\\':
          case '/':
            out += e;
            break;
          case 'n':
            out += '\n';
            break;
          case 't':
            out += '\t';
            break;
          case 'r':
            out += '\r';
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'u': {
            if (p + 4 > s.size()) return false;
            unsigned v = 0;
            auto [q, ec] = std::from_chars(s.data() + p, s.data() + p + 4, v, 16);
            if (ec != std::errc() || q != s.data() + p + 4 || v > 0x7F) return false;  // codes are ASCII
            out += static_cast<char>(v);
            p += 4;
            break;
          }
          default:
            return false;
        }
      } else {
        out += c;
      }
    }
    if (p >= s.size()) return false;
    ++p;
    return out.size() <= 4096;
  }
  bool Number(int64_t& out) {
    Ws();
    size_t start = p;
    if (p < s.size() && s[p] == '-') ++p;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
    // Without this test 1.5 would be read as 1, leaving ".5" to be reported as a syntax error
    // further on.
    if (p < s.size() && (s[p] == '.' || s[p] == 'e' || s[p] == 'E')) return false;  // integers only
    // A lone '-' and a number outside the int64_t range are both refused by from_chars.
    auto [q, ec] = std::from_chars(s.data() + start, s.data() + p, out);
    return ec == std::errc() && q == s.data() + p && p > start;
  }
};

}  // namespace

// Reads one flat object and sorts its members by type into texts, numbers and arrays; nested
// objects, true, false and null are refused. out is not cleared first and keeps what was read
// before a failure. A key repeated with the same type keeps its last value.
bool ParseBody(std::string_view json, Body& out, std::string& reason) {
  if (json.size() > 65536) {
    reason = "body longer than 65536 bytes";
    return false;
  }
  Reader r{json};
  if (!r.Eat('{')) {
    reason = "body is not a JSON object";
    return false;
  }
  if (!r.Eat('}')) {
    do {
      std::string key;
      if (!r.String(key) || !r.Eat(':')) {
        reason = "malformed JSON at byte " + std::to_string(r.p);
        return false;
      }
      r.Ws();
      // Only looked at, not eaten, because String expects the opening quote itself.
      if (r.p < json.size() && json[r.p] == '"') {
        std::string v;
        if (!r.String(v)) {
          reason = "malformed string for " + key;
          return false;
        }
        out.texts[key] = v;
      } else if (r.Eat('[')) {
        std::vector<int64_t> vs;
        if (!r.Eat(']')) {
          do {
            int64_t v = 0;
            // An array holds at most 4096 numbers; the next one makes the body fail.
            if (!r.Number(v) || vs.size() >= 4096) {
              reason = "array " + key + " holds something other than integers";
              return false;
            }
            vs.push_back(v);
          } while (r.Eat(','));
          if (!r.Eat(']')) {
            reason = "unterminated array " + key;
            return false;
          }
        }
        out.arrays[key] = vs;
      } else {
        int64_t v = 0;
        if (!r.Number(v)) {
          reason = "value of " + key + " is neither a string, an integer nor an array of integers";
          return false;
        }
        out.numbers[key] = v;
      }
    } while (r.Eat(','));
    if (!r.Eat('}')) {
      reason = "malformed JSON at byte " + std::to_string(r.p);
      return false;
    }
  }
  r.Ws();
  // Only blanks may follow the closing brace, so two objects in one body are refused.
  if (r.p != json.size()) {
    reason = "bytes after the JSON object";
    return false;
  }
  return true;
}

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (u < 0x20 || u >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  out += '"';
}

void AppendJsonDouble(std::string& out, double v) {
  // JSON has no form for NaN or infinity.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // v is the double nearest to r / 10^k (a quotient of exact doubles is
  // rounded correctly), and r has at most 15 digits: its 15-digit form is
  // that decimal, written here without the formatter.
  static constexpr double kScale[] = {1, 10, 100, 1000, 10000};
  // Zero takes the general path below. The limit 1e11 times the largest scale, 1e4, keeps the
  // digits within what a double holds exactly.
  if (v != 0 && std::fabs(v) < 1e11) {
    for (int k = 0; k < 5; ++k) {
      const double scaled = v * kScale[k];
      const double r = std::nearbyint(scaled);
      // The division proves the decimal, so a rounding error in scaled does no harm. The smallest
      // k that fits wins, which leaves no trailing zeros: 12.5 fails at k = 0 and passes at k = 1
      // as 125 / 10.
      if (r / kScale[k] != v) continue;
      uint64_t digits = static_cast<uint64_t>(std::fabs(r));
      char buf[24];
      char* p = buf + sizeof buf;
      // Digits are written from the right, the k decimals first, padded with zeros: 0.05 is 5 at k
      // = 2, giving "05", then the point, then the one digit the next loop writes at least.
      for (int d = 0; d < k; ++d) {
        *--p = static_cast<char>('0' + digits % 10);
        digits /= 10;
      }
      if (k != 0) *--p = '.';
      do {
        *--p = static_cast<char>('0' + digits % 10);
        digits /= 10;
      } while (digits != 0);
      if (v < 0) *--p = '-';
      out.append(p, buf + sizeof buf);
      return;
    }
  }
  char buf[32];
  // Whatever has no short decimal form gets 15 significant digits, which hides binary noise: 0.1 +
  // 0.2 comes out as 0.3. Large values take an exponent, such as 1e+20.
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  out.append(buf, res.ptr);
}

std::string Quote(std::string_view text) {
  std::string out;
  AppendQuoted(out, text);
  return out;
}

// Both texts are quoted, so a reason that repeats a key from the request cannot break the reply's
// JSON.
std::string ErrorReply(std::string_view code, std::string_view reason) {
  return "{\"v\":1,\"type\":\"error\",\"error\":" + Quote(code) + ",\"reason\":" + Quote(reason) + "}";
}

}  // namespace zarvgate
