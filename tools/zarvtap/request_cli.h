// zarvtap's data requests: one request of any kind, described on the command
// line, sent once the login has been answered.
//
//   zarvtap --servers 127.0.0.1:7709 --request kline-day --code 600000.SH --from 20240101 --to 20240131
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarvtap {

struct RequestCli {
  std::string kind;  // empty: no request
  std::string code = "600000.SH";
  std::vector<std::string> codes;  // explicit code list of the sector kinds
  uint32_t from = 0, to = 0;
  int32_t period = -1;  // -1: the kind's default
  int32_t mode = -1;    // -1: the kind's default
  int32_t dataType = -1;
  uint32_t subParam = 0, extra1 = 0, extra2 = 0;
  std::string sector, sectorUser;
  int32_t sectorKind = 1;  // 9/39 kind and 34 state: 1 by name, 2 codes, other user sector
  uint32_t reqType = 1;
  uint32_t sortItem = 0;
  int32_t direction = 0;
  int32_t bondPriceType = 0;
  std::vector<uint16_t> indicatorIds;
  std::vector<uint8_t> indicatorModes;
  uint32_t extraValue = 0;
  std::string listText;
  int32_t conditionType = 0, conditionId = 0;
  double price = 0;
  int32_t values[4] = {0, 0, 0, 0};
  int32_t date = 0, playType = 0;
  std::vector<uint8_t> raw;
  uint32_t rawFlag = 0;
  uint32_t packetID = 0;
};

enum class ParseResult { kNotMine, kOk, kBad };

// Reads the request option at argv[i] and its value (i moves past the value).
// kNotMine when argv[i] is not a request option; kBad with error set when its
// value is missing or invalid.
ParseResult ParseRequestOption(int argc, char** argv, int& i, RequestCli& cli, std::string& error);

// The usage lines of the request options.
const char* RequestUsage();

// Records a delivery; the login answer (80) lets a waiting request go.
void NoteDelivery(int msgType);
// Waits until the login answer was delivered or timeoutMs passes.
bool WaitForLogin(uint32_t timeoutMs);

// Sends the request; returns the JSON line that reports it
// ({"event":"request","kind":...,"type":...,"result":...,"packetID":...}).
std::string SendRequest(const RequestCli& cli);

}  // namespace zarvtap
