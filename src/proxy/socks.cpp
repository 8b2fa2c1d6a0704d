#include "proxy/socks.h"

#include <cstring>
#include <string>
#include <vector>

#include "log/log.h"
#include "proxy/proxy_io.h"

namespace zarv {

namespace {

using proxyio::ReadResult;
using proxyio::ReadResultText;
using proxyio::RecvExact;
using proxyio::SendAll;

// High byte first, as the wire wants it: port 443 is 0x01BB and goes out as 01 BB.
void PutPort(std::string& out, uint16_t port) {
  out.push_back(static_cast<char>(port >> 8));
  out.push_back(static_cast<char>(port & 0xFF));
}

void PutAddress(std::string& out, uint32_t addressNetOrder) {
  char raw[4];
  std::memcpy(raw, &addressNetOrder, 4);  // already in wire order
  out.append(raw, 4);
}

}  // namespace

// SOCKS4 reply (8 bytes):
//   +----+----+----+----+----+----+----+----+
//   | VN | CD | DSTPORT |      DSTIP        |
//   +----+----+----+----+----+----+----+----+
//   CD 0x5A: request granted
Result Socks4Connect(platform::SocketHandle s, const ProxySettings& settings, const ProxyRoute& route) {
  int err = proxyio::ConnectProxy(s, route.ProxyAddress(), route.proxyPort, route.wake);
  if (err != 0) {
    ZLOG_HOST("Socks4 Proxy cannot connected, error no: %d", err);
    return Result::kProxy;
  }
  std::string req;
  req.push_back(0x04);
  req.push_back(0x01);
  PutPort(req, route.serverPort);
  PutAddress(req, route.serverAddr);
  req.append(settings.user);
  req.push_back('\0');
  if (SendAll(s, req.data(), req.size()) != static_cast<int64_t>(req.size())) return Result::kProxyAuth;

  // Exactly the reply: any byte after it is already the server's.
  uint8_t reply[8] = {};
  ReadResult r = RecvExact(s, reply, sizeof(reply), route.wake);
  if (r != ReadResult::kOk) {
    ZLOG_ERROR("Socks4 proxy reply incomplete: %s", ReadResultText(r));
    return Result::kProxy;
  }
  std::string text(reinterpret_cast<const char*>(reply),
                   strnlen(reinterpret_cast<const char*>(reply), sizeof(reply)));
  ZLOG_ERROR("The Received response packet is:\n%s", text.c_str());
  ZLOG_HEXDUMP("Socks4 reply", reply, sizeof(reply));
  return reply[1] == 0x5A ? Result::kOk : Result::kProxy;
}

// SOCKS5 method reply: VER METHOD. Sub-negotiation reply: VER STATUS.
// CONNECT reply:
//   +----+-----+-------+------+----------+----------+
//   |VER | REP |  RSV  | ATYP | BND.ADDR | BND.PORT |
//   +----+-----+-------+------+----------+----------+
//   ATYP 1: 4 bytes, 3: length byte + name, 4: 16 bytes; REP 0x00: succeeded
Result Socks5Connect(platform::SocketHandle s, const ProxySettings& settings, const ProxyRoute& route) {
  int err = proxyio::ConnectProxy(s, route.ProxyAddress(), route.proxyPort, route.wake);
  if (err != 0) {
    ZLOG_HOST("Socks5 Proxy cannot connected, error no: %d", err);
    return Result::kProxy;
  }
  static constexpr uint8_t kGreeting[4] = {0x05, 0x02, 0x00, 0x02};
  if (SendAll(s, kGreeting, sizeof(kGreeting)) != 4) return Result::kProxy;
  uint8_t method[2] = {};
  if (ReadResult r = RecvExact(s, method, 2, route.wake); r != ReadResult::kOk) {
    ZLOG_ERROR("Socks5 proxy method reply incomplete: %s", ReadResultText(r));
    return Result::kProxy;
  }
  if (method[1] == 0x02) {
    if (settings.user.size() > 255 || settings.password.size() > 255) return Result::kProxy;
    proxyio::SecretString sub(4 + settings.user.size() + settings.password.size());
    const char ulen = static_cast<char>(settings.user.size());
    const char plen = static_cast<char>(settings.password.size());
    sub.Append(std::string_view("\x01", 1)).Append(std::string_view(&ulen, 1)).Append(settings.user);
    sub.Append(std::string_view(&plen, 1)).Append(settings.password);
    if (SendAll(s, sub.data(), sub.size()) != static_cast<int64_t>(sub.size())) return Result::kProxy;
    sub.Wipe();
    uint8_t status[2] = {};
    if (ReadResult r = RecvExact(s, status, 2, route.wake); r != ReadResult::kOk) {
      ZLOG_ERROR("Socks5 proxy authentication reply incomplete: %s", ReadResultText(r));
      return Result::kProxy;
    }
    if (status[1] != 0x00) {
      ZLOG_ERROR("Socks5 proxy rejected the user name and password: %d", status[1]);
      return Result::kProxy;
    }
  } else if (method[1] != 0x00) {
    // 0xFF: none of our methods is acceptable; anything else we did not offer.
    ZLOG_ERROR("Socks5 proxy chose no offered method: %d", method[1]);
    return Result::kProxy;
  }

  std::string req = {0x05, 0x01, 0x00, 0x01};
  PutAddress(req, route.serverAddr);
  PutPort(req, route.serverPort);
  if (SendAll(s, req.data(), req.size()) != 10) return Result::kProxy;
  uint8_t head[5] = {};
  if (ReadResult r = RecvExact(s, head, 2, route.wake); r != ReadResult::kOk) {
    ZLOG_ERROR("Socks5 proxy reply incomplete: %s", ReadResultText(r));
    return Result::kProxy;
  }
  if (head[1] != 0x00) {
    ZLOG_ERROR("Socks5 proxy refused the connection: %d", head[1]);
    return Result::kProxy;
  }
  // Consume the bound address too, so that the tunnel starts at the server's first byte.
  if (ReadResult r = RecvExact(s, head + 2, 3, route.wake); r != ReadResult::kOk) {
    ZLOG_ERROR("Socks5 proxy reply incomplete: %s", ReadResultText(r));
    return Result::kProxy;
  }
  size_t rest = 0;  // bytes after the first address byte
  switch (head[3]) {
    case 0x01:
      rest = 3 + 2;
      break;
    case 0x03:
      rest = size_t{head[4]} + 2;
      break;
    case 0x04:
      rest = 15 + 2;
      break;
    default:
      ZLOG_ERROR("Socks5 proxy reply with unknown address type: %d", head[3]);
      return Result::kProxy;
  }
  uint8_t bound[257];
  if (ReadResult r = RecvExact(s, bound, rest, route.wake); r != ReadResult::kOk) {
    ZLOG_ERROR("Socks5 proxy reply incomplete: %s", ReadResultText(r));
    return Result::kProxy;
  }
  return Result::kOk;
}

}  // namespace zarv
