// zarvsim: a test quote server for the client library, usable in-process by
// end-to-end tests and as the stand-alone program tools/zarvsim/main.cpp.
//
// One Server listens on 127.0.0.1 and serves one client connection at a time
// (a new connection replaces the current one). Every frame it sends is built by
// the encoders below, which follow the wire frame byte for byte:
//
//   length (stop-bit, 1..5 bytes) | msgType | fields | [01 + packet ID LE32] | checksum
//
// Threads: Start() launches one serve thread that accepts, reads, answers and
// sends keep-alives. Every public member may be called from any thread; the
// counters and the recorded requests are snapshots taken under the server's
// lock. Stop() (also run by the destructor) returns within a bounded time
// even when the client does not read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/recording.h"

namespace zarvsim {

using Bytes = std::vector<uint8_t>;

// How the server answers a login request (msgType 80).
//  Immediate: every login request is answered at once.
//  Delayed:   the first login request of a connection is answered
//             loginDelayMs later; repeats before that are counted, not
//             answered; once answered, later requests are answered at once.
//  Never:     login requests are counted, never answered (a test may still
//             call SendServerInfo itself).
enum class LoginAnswer { Immediate, Delayed, Never };

struct DecodedRequest;

struct ServerOptions {
  uint16_t port = 0;  // 0 = ephemeral port on 127.0.0.1
  LoginAnswer login = LoginAnswer::Immediate;
  uint32_t loginDelayMs = 0;    // for LoginAnswer::Delayed
  uint32_t keepAliveMs = 0;     // send 81 BA BA every N ms; 0 = silent
  bool refuse = false;          // accept, then close at once (failover)
  std::string ruleText;         // rules served for msgType 105; empty = built-in
  bool answerCodeRules = true;  // answer 105 with the compressed rule stream
  bool wrapIn54 = false;        // wrap every sent frame (not keep-alives) in 54
  // Behave like a market (MarketSim, lib/market.h): answer 24, 25 and 50
  // with the current values and, while a client is logged in, push every
  // marketIntervalMs one quote update (64 or 72) per subscribed security,
  // every 5th tick a 61 report and, with marketTexts, a 48 text.
  bool marketFeed = false;
  bool marketTexts = false;            // the client logs every 48 text it gets: off unless asked for
  uint32_t marketDate = 0;             // the live market's day, YYYYMMDD; 0: the local date at Start()
  uint32_t marketIntervalMs = 1000;    // period of the market feed
  uint64_t marketSeed = 1;             // seeds every security's random walk
  uint32_t marketQuoteType = 64;       // 64 or 72; 0 = the two in turn
  std::string serverName = "zarvsim";  // in the login answer
  // Replay (lib/recording.h): when not empty, the server plays these frames
  // to each client instead of answering it. Playing starts when the client's
  // first login request (80) arrives and sends every frame exactly as
  // recorded (never wrapped in 54), the first at once and each later one when
  // its recorded gap to the first, divided by replaySpeed, has passed. The
  // recording holds the login answer, the rules and every other answer as the
  // original server sent them, so nothing is answered: login, code-rule,
  // watch-list and data requests are only recorded and reported. After the
  // last frame the connection stays open (keep-alives go on when keepAliveMs
  // is set). A new connection replays from the start.
  std::vector<RecordedFrame> replay;
  double replaySpeed = 1;  // above 0
  // Called on the serve thread for every well-formed data request with a
  // correct checksum (see
  // DecodedRequest); the frames it returns are sent to the client in order.
  // Must not call back into the Server. Without it the server answers the
  // server subscription query (26) with the current watch list and the timing
  // probe (59) with the client's clock and its own, and with marketFeed
  // every other request with SimulatedAnswers; each answer carries the
  // request's packet ID.
  std::function<std::vector<Bytes>(const DecodedRequest&)> answerRequest;
  // Called on the serve thread for every event ("accept", "login", ...), one
  // short line each; must not call back into the Server.
  std::function<void(const std::string&)> onEvent;
};

// One security of a decoded masked list or peek list.
struct DecodedWatchItem {
  std::string code;                  // as read from its compressed form
  std::vector<uint32_t> indicators;  // masked lists: ascending; peek: as sent
};

// A decoded masked subscribe (24), masked verify (25) or peek (50) request.
struct DecodedWatchList {
  uint32_t msgType = 0;
  std::vector<DecodedWatchItem> unsubscribe;  // first list (24); empty for 25 and 50
  std::vector<DecodedWatchItem> items;        // subscribe list (24), the items (25, 50)
  std::optional<uint32_t> packetID;           // the trailer's ID, when present
  bool wellFormed = false;                    // every field was inside the frame
};

// A decoded login request (80).
struct DecodedLogin {
  uint32_t version = 0;  // the fixed 5
  uint32_t loginValue = 0;
  std::vector<uint32_t> loginIds;
  std::string userName;
  std::optional<uint32_t> packetID;
  bool wellFormed = false;
};

// One frame received from the client, exactly as it arrived.
struct ReceivedFrame {
  uint32_t msgType = 0;
  Bytes frame;             // prefix, body and checksum
  bool checksumOk = true;  // last byte = byte sum | 0x80; the keep-alive form has none
};

// A decoded data request: series (21 and the short forms 3, 5, 17, 18),
// server subscription query (26), timing probe (59), rankings and sectors
// (9, 52, 34, 40, 51, 43), holo level (23), playback (44) and raw data (48).
//
// numbers holds every stop-bit integer field after the msgType in wire
// order, the constant 1s and list counts included, but not the packet ID
// and not the optional selection and direction bytes of 34 and 40:
//   21: form, type, a, b [, c, d]      17, 18: 1, from
//   5:  1, kind, from, to              3: 1, from, to
//   59: field1, clock, field3, field4
//   9:  reqType, 1, kind [, count]     52: reqType, 1, kind [, count], n, n x (id, mode), extra
//   34: reqType, 1 [, count], sortItemID
//   40: reqType, 1, from, to [, count], sortItemID
//   51: reqType, sortItemID, from, to
//   43: 1, ConditionType, ConditionID, 0, 0, 0
//   23: 1, value1, value2, price x 1000, value3, value4
//   44: 1, date, playType, 0, 0
struct DecodedRequest {
  uint32_t msgType = 0;
  std::optional<uint32_t> packetID;  // the trailer, or the leading field of 23, 43 and 44
  std::string code;                  // the one security of 21, 3, 5, 17, 18, 23, 43, 44
  std::vector<std::string> texts;    // other length-prefixed texts in wire order
  std::vector<std::string> codes;    // explicit code lists (9, 52, 34, 40)
  std::vector<int64_t> numbers;
  std::optional<uint32_t> selection;  // 34, 40
  std::optional<uint32_t> direction;  // 34, 40
  Bytes payload;                      // 48: the bytes between the msgType and the trailer
  bool checksumOk = false;
  bool wellFormed = false;  // the form's fields fill the body exactly
};

// --- Field writers (server side) ------------------------------------------

void PutUInt(Bytes& out, uint32_t value);             // unsigned stop-bit, fewest bytes
void PutInt(Bytes& out, int64_t value);               // signed stop-bit, fewest bytes
void PutString(Bytes& out, const std::string& text);  // length-prefixed bytes
// A security code in its compressed form (table, suffix list or plain text).
void PutCode(Bytes& out, const std::string& code);

// --- Frames ---------------------------------------------------------------

// A whole frame: length, msgType, body (the fields after the msgType),
// optional packet-ID trailer, checksum (sum of all bytes before it | 0x80).
Bytes EncodeFrame(uint32_t msgType, const Bytes& body, std::optional<uint32_t> packetID = std::nullopt);

// --- Server messages --------------------------------------------------------

struct ServerInfo {
  std::string text;
  int64_t value1 = 0;
  int64_t value2 = 0;
  int64_t discarded[5] = {0, 0, 0, 0, 0};
  std::string serverName;
  std::string serverIP;
};

struct ConfigEntry {
  uint32_t fileID = 0;
  uint32_t present = 0;  // 0: only fileID and present go on the wire
  uint32_t value3 = 0;
  std::string name;
  std::string label;
  uint32_t value4 = 0;
  uint32_t value5 = 0;
  uint32_t contentLength = 0;
  int64_t stamp = 0;
};

struct ConfigFile {
  uint32_t flag = 0;                      // 0: entry list; 1: one entry with content
  std::vector<ConfigEntry> entries;       // flag 0: all of them; flag 1: the first
  std::string content;                    // flag 1 and present: written raw
  std::optional<uint32_t> countOverride;  // flag 0: a count other than entries.size()
};

Bytes EncodeServerInfo80(const ServerInfo& info, std::optional<uint32_t> packetID = std::nullopt);
Bytes EncodeErrorMessages61(uint32_t requestID, uint32_t errorCode, const std::string& code,
                            std::optional<uint32_t> packetID = std::nullopt);
Bytes EncodeConfigFile57(const ConfigFile& file, std::optional<uint32_t> packetID = std::nullopt);
// Text message: the text's bytes follow the msgType (no trailer).
Bytes EncodeType48(const std::string& text);
// Timing answer: field1, value1, value2, field2, dataLength, then data.
Bytes EncodeType59(uint32_t field1, int64_t value1, int64_t value2, uint32_t field2, const Bytes& data,
                   std::optional<uint32_t> packetID = std::nullopt);
// Server subscription info: 1, the count, then per security its code and
// its indicator numbers (count first).
Bytes EncodeServerSubInfo26(const std::vector<DecodedWatchItem>& items,
                            std::optional<uint32_t> packetID = std::nullopt);
// The keep-alive frame 81 BA BA.
Bytes EncodeKeepAlive();
// Rule stream: version, uncompressed size, zlib stream of the text (no
// trailer, the whole rest of the body is compressed data).
Bytes EncodeCodeRuleStream105(const std::string& ruleText, uint32_t version = 1);
// Envelope: 54 followed by the zlib stream of the complete inner frame.
Bytes WrapIn54(const Bytes& frame);

// zlib helpers (exposed for tests).
Bytes Compress(const uint8_t* data, size_t size);
std::optional<Bytes> Inflate(const uint8_t* data, size_t size, size_t expected);

// The built-in rule file (tools/zarvsim/data/CodeRule.cfg, compiled in).
const std::string& BuiltinRules();

// --- Simulated market answers ------------------------------------------------

// Whether the simulated market answers an indicator with one plain signed
// number (texts and structured indicators are left out of its answers).
bool IsPlainIndicator(uint32_t indicator);
// The raw (scaled) value the simulated market gives an indicator at a tick.
int64_t SimValue(const std::string& code, uint32_t indicator, uint32_t tick);
// Masked subscribe data (24 or 25): the plain indicators of the items, each
// security with its mask and SimValue values. Empty when there is no item.
Bytes EncodeMaskedSubscribeData(uint32_t msgType, const std::vector<DecodedWatchItem>& items, uint32_t tick,
                                std::optional<uint32_t> packetID = std::nullopt);
// The simulated market's answer to one well-formed data request, of the type
// its request is answered with: 21 (QE data; order queues for history type
// 11), 17, 18, 5, 3, 9, 52, 34, 40, 51, 43, 23 and 44, with the request's
// packet ID, and raw data (48) with one 48 text. K-lines, trends and deals
// come from the history of lib/history_sim.h. Empty for 26, 59 and for
// malformed requests.
struct MarketHistory;
std::vector<Bytes> SimulatedAnswers(const DecodedRequest& request, const MarketHistory& history);
// The same with the default history (seed 1, a fixed today).
std::vector<Bytes> SimulatedAnswers(const DecodedRequest& request);
// Simple indicators (33 or 50): per security its plain indicators as
// number / value pairs. Empty when there is no item.
Bytes EncodeSimpleIndicators(uint32_t msgType, const std::vector<DecodedWatchItem>& items, uint32_t tick,
                             std::optional<uint32_t> packetID = std::nullopt);

// --- Client requests --------------------------------------------------------

DecodedLogin DecodeLoginRequest(const Bytes& frame);
// Masked subscribe (24), masked verify (25) or peek (50); msgType is taken
// from the frame.
DecodedWatchList DecodeWatchRequest(const Bytes& frame);
// A data request of any type that DecodedRequest lists; wellFormed is false
// for a cut or damaged frame and for any other type.
DecodedRequest DecodeDataRequest(const Bytes& frame);
// Whether msgType is one that DecodeDataRequest reads.
bool IsDataRequestType(uint32_t msgType);
// Whether the frame's last byte is its checksum (byte sum | 0x80).
bool ChecksumOk(const Bytes& frame);
// Reads one compressed code at pos (advanced; never past end); empty when no
// code could be read.
std::string ReadCode(const uint8_t* data, size_t end, size_t& pos);

// --- The server -------------------------------------------------------------

class Server {
 public:
  explicit Server(ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1:port and starts the serve thread. False when the port
  // cannot be bound or the server runs already.
  bool Start();
  // Stops the serve thread and closes every socket; safe to call twice.
  void Stop();
  uint16_t Port() const;
  // zsock::LastError() of the last Start() that failed (zsock::ErrorText gives its text).
  int StartError() const;
  bool Running() const;

  // Counters since Start().
  uint32_t ConnectionCount() const;   // connections accepted (refused ones too)
  uint32_t LoginCount() const;        // login requests (80) received
  uint32_t LoginAnswerCount() const;  // login answers sent
  uint32_t HeartbeatCount() const;    // client heartbeats 81 BA BA received
  uint32_t CodeRuleRequestCount() const;
  uint32_t SubscribeCount() const;  // masked subscribe requests (24)
  uint32_t VerifyCount() const;     // masked verify requests (25)
  uint32_t PeekCount() const;       // peek requests (50)
  uint32_t KeepAliveSentCount() const;
  uint32_t ClientClosedCount() const;  // connections the client ended
  uint32_t BadChecksumCount() const;   // frames whose checksum byte did not match

  // Decoded requests, in arrival order.
  std::vector<DecodedWatchList> Subscriptions() const;  // 24 and 25
  std::vector<DecodedWatchList> Peeks() const;          // 50
  std::vector<DecodedLogin> Logins() const;
  std::vector<DecodedRequest> Requests() const;  // the types DecodeDataRequest reads
  // Every frame received from clients (heartbeats included), in arrival order.
  std::vector<ReceivedFrame> Received() const;
  bool HasClient() const;

  // Sending to the current client; false when there is none or the send fails.
  bool SendFrame(const Bytes& frame);  // wrapped in 54 when wrapIn54 is set
  bool SendRaw(const Bytes& bytes);    // exactly these bytes, never wrapped
  bool SendServerInfo(const ServerInfo& info, std::optional<uint32_t> packetID = std::nullopt);
  bool SendErrorMessages(uint32_t requestID, uint32_t errorCode, const std::string& code);
  bool SendConfigFile(const ConfigFile& file);
  bool SendType48(const std::string& text);
  bool SendKeepAlive();
  bool SendCodeRules(const std::string& ruleText);

  // Ends the current client's connection: FIN (orderly close) or RST
  // (SO_LINGER 0). Returns once the socket is closed; false without a client.
  bool CloseClient();
  bool ResetClient();

  // Polls pred every few milliseconds until it holds or timeoutMs passes.
  bool WaitFor(const std::function<bool()>& pred, uint32_t timeoutMs) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A ServerInfo with realistic values naming the given server.
ServerInfo DefaultServerInfo(const std::string& serverName);

}  // namespace zarvsim
