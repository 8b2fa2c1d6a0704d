/*
 * Turns settings from two outside forms, a sized binary record and INI keys, into LibraryOptions,
 * and writes them back out as a record. Both readers take names, ranges and defaults from one
 * field table and check the same rules between fields. They differ in what a bad value costs: a
 * record is refused whole, while the INI path gives up one key, or one pair of fields, and goes
 * on. Nothing is kept between calls; each reader works on a local copy and hands it over at the
 * end.
 */
#include "transport/options_record.h"

#include <cinttypes>
#include <cstring>

#include "log/log.h"
#include "platform/ini.h"
#include "zarvcomm.h"

namespace zarv {

namespace {

// A flag missing from this mask makes OptionsFromRecord refuse the record, so a new one is added
// here as well as where the flags are read and written.
constexpr uint32_t kKnownFlags = ZARV_OPT_RECONNECT | ZARV_OPT_DELIVERY_QUEUE;
constexpr const char* kSetWho = "GetZarvStatus 950";
constexpr const char* kIniWho = "Zarv.ini [Options]";

// The numeric fields, in record order: record name, INI key, place, range of the
// value in force (a 0 given means the default, which is always in range).
enum Field {
  // The values index kFields and drive the loops over it, so both lists must stay in the same
  // order. kFieldCount doubles as "no field" in BrokenPair.
  kFirstDelay,
  kMaxDelay,
  kMaxAttempts,
  kJitter,
  kQueueBytes,
  kHigh,
  kLow,
  kConnectTimeout,
  kFieldCount
};
struct FieldSpec {
  const char* name;
  const char* key;
  uint32_t offset;
  uint32_t width;
  uint64_t low;
  uint64_t high;
};
// Offsets must ascend, because OptionsFromRecord stops at the first field beyond the record's
// size. Where the low bound is 1, a 0 cannot be set as a value: a jitter of 0 turns into the
// default 20.
constexpr FieldSpec kFields[kFieldCount] = {
    {"reconnectFirstDelayMs", "ReconnectFirstDelayMs", offsetof(ZarvOptions, reconnectFirstDelayMs), 4, 1,
     600000},
    {"reconnectMaxDelayMs", "ReconnectMaxDelayMs", offsetof(ZarvOptions, reconnectMaxDelayMs), 4, 1, 3600000},
    {"reconnectMaxAttempts", "ReconnectMaxAttempts", offsetof(ZarvOptions, reconnectMaxAttempts), 4, 0,
     UINT32_MAX},
    {"reconnectJitterPercent", "ReconnectJitterPercent", offsetof(ZarvOptions, reconnectJitterPercent), 4, 1,
     100},
    {"queueMaxBytes", "QueueMaxBytes", offsetof(ZarvOptions, queueMaxBytes), 8, 65536, 4294967296ull},
    {"queueHighPercent", "QueueHighPercent", offsetof(ZarvOptions, queueHighPercent), 4, 1, 100},
    {"queueLowPercent", "QueueLowPercent", offsetof(ZarvOptions, queueLowPercent), 4, 1, 99},
    {"connectTimeoutMs", "ConnectTimeoutMs", offsetof(ZarvOptions, connectTimeoutMs), 4, 0, 3600000},
};
// Where the known fields end: reserved and whatever a later record adds must be 0.
constexpr uint32_t kKnownEnd = offsetof(ZarvOptions, reserved);

uint64_t Get(const LibraryOptions& o, Field f) {
  switch (f) {
    case kFirstDelay:
      return o.reconnectFirstDelayMs;
    case kMaxDelay:
      return o.reconnectMaxDelayMs;
    case kMaxAttempts:
      return o.reconnectMaxAttempts;
    case kJitter:
      return o.reconnectJitterPercent;
    case kQueueBytes:
      return o.queueMaxBytes;
    case kHigh:
      return o.queueHighPercent;
    case kLow:
      return o.queueLowPercent;
    case kConnectTimeout:
      return o.connectTimeoutMs;
    case kFieldCount:
      break;
  }
  return 0;
}

// value fits: every range but queueMaxBytes' lies within 32 bits.
void Set(LibraryOptions& o, Field f, uint64_t value) {
  const auto v32 = static_cast<uint32_t>(value);
  switch (f) {
    case kFirstDelay:
      o.reconnectFirstDelayMs = v32;
      break;
    case kMaxDelay:
      o.reconnectMaxDelayMs = v32;
      break;
    case kMaxAttempts:
      o.reconnectMaxAttempts = v32;
      break;
    case kJitter:
      o.reconnectJitterPercent = v32;
      break;
    case kQueueBytes:
      o.queueMaxBytes = value;
      break;
    case kHigh:
      o.queueHighPercent = v32;
      break;
    case kLow:
      o.queueLowPercent = v32;
      break;
    case kConnectTimeout:
      o.connectTimeoutMs = v32;
      break;
    case kFieldCount:
      break;
  }
}

// A given value into the one in force: 0 is the default. False when out of range.
bool Resolve(Field f, uint64_t given, uint64_t& value) {
  // For kHigh, a given 0 becomes 80 and passes, while 101 fails 1..100. value is written even on
  // failure, so callers use it only after true.
  value = given == 0 ? Get(LibraryOptions{}, f) : given;
  return value >= kFields[f].low && value <= kFields[f].high;
}

// The rules between two fields; the later field of a broken rule, or kFieldCount.
Field BrokenPair(const LibraryOptions& o) {
  // Only the first broken rule is reported, so a caller that repairs one has to ask again to learn
  // of the other.
  if (o.reconnectMaxDelayMs < o.reconnectFirstDelayMs) return kMaxDelay;
  // Equal marks break the rule too. The check sees resolved values: a high of 40 with the low left
  // at 0 compares 50 with 40 and is refused.
  if (o.queueLowPercent >= o.queueHighPercent) return kLow;
  return kFieldCount;
}

void LogBrokenPair(const char* who, const LibraryOptions& o, Field f, const char* outcome) {
  if (f == kMaxDelay) {
    ZLOG_HOST("%s: reconnectMaxDelayMs %u below reconnectFirstDelayMs %u, %s", who, o.reconnectMaxDelayMs,
              o.reconnectFirstDelayMs, outcome);
  } else {
    ZLOG_HOST("%s: queueLowPercent %u not below queueHighPercent %u, %s", who, o.queueLowPercent,
              o.queueHighPercent, outcome);
  }
}

uint64_t ReadLE(const uint8_t* p, uint32_t width) {
  uint64_t v = 0;
  // Goes from the last byte down, so bytes 34 12 (hex) give 0x1234 whatever the machine's byte
  // order or the alignment of p. A width above 8 would lose the top bytes.
  for (uint32_t i = width; i-- > 0;) v = v << 8 | p[i];
  return v;
}

// The INI value as a decimal number: digits only, nothing else.
bool ParseDecimal(const char* text, uint64_t limit, uint64_t& value) {
  if (*text == '\0') return false;
  value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    const auto digit = static_cast<uint64_t>(*p - '0');
    // Tests before multiplying, so value never wraps. With limit 255 and value 25, digit 5 passes
    // (250 / 10 = 25) and digit 6 fails (249 / 10 = 24). The limit must be at least 9, or limit -
    // digit itself wraps.
    if (value > (limit - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

}  // namespace

Result OptionsFromRecord(const void* record, LibraryOptions& out) {
  const auto* bytes = static_cast<const uint8_t*>(record);
  // These four bytes are read before anything is known about the record, and the size found here
  // then decides how far the later reads go.
  const auto size = static_cast<uint32_t>(ReadLE(bytes, 4));
  if (size < 8) {
    ZLOG_HOST("%s: size %u below 8, options not applied", kSetWho, size);
    return Result::kBadOptions;
  }
  // Fields this library does not know must be unset: a host asking for one
  // would otherwise believe it in force.
  const uint32_t end = size < kMaxHostRecordBytes ? size : kMaxHostRecordBytes;
  for (uint32_t i = kKnownEnd; i < end; ++i) {
    if (bytes[i] != 0) {
      ZLOG_HOST("%s: size %u, byte %u past the known fields is %u (an unknown field), options not applied",
                kSetWho, size, i, bytes[i]);
      return Result::kBadOptions;
    }
  }
  const auto flags = static_cast<uint32_t>(ReadLE(bytes + 4, 4));
  if ((flags & ~kKnownFlags) != 0) {
    ZLOG_HOST("%s: flags %#x has unknown bits %#x, options not applied", kSetWho, flags,
              flags & ~kKnownFlags);
    return Result::kBadOptions;
  }

  LibraryOptions options;
  options.reconnect = (flags & ZARV_OPT_RECONNECT) != 0;
  options.deliveryQueue = (flags & ZARV_OPT_DELIVERY_QUEUE) != 0;
  for (int i = 0; i < kFieldCount; ++i) {
    const auto f = static_cast<Field>(i);
    const FieldSpec& field = kFields[f];
    // Stopping is enough because the later fields lie further on still. A record of size 8 holds
    // just the size and the flags, and every numeric field keeps its default.
    if (field.offset >= size) break;  // an older, shorter record: the default
    if (field.offset + field.width > size) {
      ZLOG_HOST("%s: size %u ends inside %s, options not applied", kSetWho, size, field.name);
      return Result::kBadOptions;
    }
    const uint64_t given = ReadLE(bytes + field.offset, field.width);
    uint64_t value = 0;
    if (!Resolve(f, given, value)) {
      ZLOG_HOST("%s: %s %" PRIu64 " out of range %" PRIu64 "..%" PRIu64 ", options not applied", kSetWho,
                field.name, given, field.low, field.high);
      return Result::kBadOptions;
    }
    Set(options, f, value);
  }
  // Checked once all fields are set, since a given value can clash with a default: a first delay
  // of 40000 with the maximum left at 0 meets the default 30000 and is refused.
  const Field broken = BrokenPair(options);
  if (broken != kFieldCount) {
    LogBrokenPair(kSetWho, options, broken, "options not applied");
    return Result::kBadOptions;
  }
  out = options;
  return Result::kOk;
}

Result FillHostRecord(const void* ours, size_t ourSize, void* record, const char* who) {
  auto* bytes = static_cast<uint8_t*>(record);
  const auto size = static_cast<uint32_t>(ReadLE(bytes, 4));
  if (size < 8) {
    ZLOG_HOST("%s: size %u below 8", who, size);
    return Result::kBadOptions;
  }
  const uint32_t end = size < kMaxHostRecordBytes ? size : kMaxHostRecordBytes;
  // With ourSize 48, a host size of 40 gets bytes 4..39, and a host size of 64 gets bytes 4..47
  // and then 16 zeros. ourSize must be at least 4, or the copy length below wraps.
  const size_t copied = end < ourSize ? end : ourSize;
  // The size field stays the host's.
  std::memcpy(bytes + 4, static_cast<const uint8_t*>(ours) + 4, copied - 4);
  if (end > copied) std::memset(bytes + copied, 0, end - copied);
  return Result::kOk;
}

Result OptionsToRecord(const LibraryOptions& options, void* record) {
  // Zeroed first so that reserved goes out as 0, which OptionsFromRecord demands if the host hands
  // the record back. The values are those in force: a first delay set as 0 reads back as 500.
  ZarvOptions ours{};
  ours.size = sizeof(ZarvOptions);
  ours.flags =
      (options.reconnect ? ZARV_OPT_RECONNECT : 0u) | (options.deliveryQueue ? ZARV_OPT_DELIVERY_QUEUE : 0u);
  ours.reconnectFirstDelayMs = options.reconnectFirstDelayMs;
  ours.reconnectMaxDelayMs = options.reconnectMaxDelayMs;
  ours.reconnectMaxAttempts = options.reconnectMaxAttempts;
  ours.reconnectJitterPercent = options.reconnectJitterPercent;
  ours.queueMaxBytes = options.queueMaxBytes;
  ours.queueHighPercent = options.queueHighPercent;
  ours.queueLowPercent = options.queueLowPercent;
  ours.connectTimeoutMs = options.connectTimeoutMs;
  return FillHostRecord(&ours, sizeof(ours), record, "GetZarvStatus 951");
}

LibraryOptions WithIniOptions(const LibraryOptions& base, platform::IniFile& ini) {
  LibraryOptions options = base;
  char text[64] = {};
  struct Switch {
    const char* key;
    bool LibraryOptions::*member;
  };
  for (const Switch s : {Switch{"Reconnect", &LibraryOptions::reconnect},
                         Switch{"DeliveryQueue", &LibraryOptions::deliveryQueue}}) {
    // A result of 0 counts as the key not being set, and base's value stays.
    if (ini.Get("Options", s.key, "", text, sizeof(text)) == 0) continue;
    if (std::strcmp(text, "0") == 0 || std::strcmp(text, "1") == 0) {
      options.*s.member = text[0] == '1';
    } else {
      ZLOG_HOST("%s: %s=%s is not 0 or 1, kept %d", kIniWho, s.key, text, options.*s.member ? 1 : 0);
    }
  }
  bool fromIni[kFieldCount] = {};
  for (int i = 0; i < kFieldCount; ++i) {
    const auto f = static_cast<Field>(i);
    const FieldSpec& field = kFields[f];
    if (ini.Get("Options", field.key, "", text, sizeof(text)) == 0) continue;
    uint64_t given = 0;
    uint64_t value = 0;
    // The range is checked on all 64 bits before Set narrows the value, so 4294967796 is refused
    // rather than stored as 500. A 0 here selects the library's default, not base's value.
    if (!ParseDecimal(text, UINT64_MAX, given) || !Resolve(f, given, value)) {
      ZLOG_HOST("%s: %s=%s is not a number in %" PRIu64 "..%" PRIu64 " (0: default), kept %" PRIu64, kIniWho,
                field.key, text, field.low, field.high, Get(options, f));
      continue;
    }
    Set(options, f, value);
    fromIni[f] = true;
  }
  // A rule between two fields broken by the file: both keep base's values
  // (which keep it, base being in force already).
  for (Field broken = BrokenPair(options); broken != kFieldCount; broken = BrokenPair(options)) {
    const Field other = broken == kMaxDelay ? kFirstDelay : kHigh;
    LogBrokenPair(kIniWho, options, broken, "both kept");
    Set(options, broken, Get(base, broken));
    Set(options, other, Get(base, other));
    // This ends the loop when base itself breaks the rule: the pass before cleared both marks, and
    // restoring the same values again would repeat forever.
    if (!fromIni[broken] && !fromIni[other]) break;  // base itself: nothing to undo
    fromIni[broken] = fromIni[other] = false;
  }
  return options;
}

}  // namespace zarv
