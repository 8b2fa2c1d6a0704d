// A Windows program for the real-proxy runs under wine: it authenticates to an HTTP proxy
// through the security seam (SSPI on Windows) with the library's two request shapes,
// then proves the tunnel by passing a line through it to a listener of its own.
//
//   sspi_probe PROXYADDR PORT PROXYHOST PACKAGE USER PASSWORD [DOMAIN]
//
// The scheme in the headers is the one the proxy offers in its first 407; PACKAGE is the
// security package asked for the tokens (normally the same name). The target name is
// "HTTP/" + PROXYHOST, as the library builds it.
//
// Exit status: 0 tunnel open and working; 1 the proxy refused the credentials; 2 the
// security package failed on our side (message says where); 3 usage, socket or protocol
// trouble. Tokens and the password are never printed, only their kind and length.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/security.h"

namespace {

using namespace zarv::platform;

constexpr DWORD kTimeoutMs = 15000;
constexpr int kMaxRounds = 6;

[[noreturn]] void Quit(int code, const std::string& why) {
  std::printf("%s\n", why.c_str());
  std::fflush(stdout);
  std::exit(code);
}

SOCKET Connect(const char* addr, uint16_t port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) Quit(3, "socket failed: " + std::to_string(WSAGetLastError()));
  DWORD timeout = kTimeoutMs;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (inet_pton(AF_INET, addr, &sa.sin_addr) != 1) Quit(3, std::string("bad address ") + addr);
  if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
    Quit(3, "connect to the proxy failed: " + std::to_string(WSAGetLastError()));
  }
  return s;
}

void SendAll(SOCKET s, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    int n = send(s, data.data() + done, static_cast<int>(data.size() - done), 0);
    if (n <= 0) Quit(3, "send failed: " + std::to_string(WSAGetLastError()));
    done += static_cast<size_t>(n);
  }
}

// One response: the header, with a body of Content-Length bytes read and dropped, so the
// next response on a kept connection starts where it should.
std::string ReadResponse(SOCKET s) {
  std::string data;
  char buf[4096];
  size_t end;
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > 65536) Quit(3, "response header too long");
    int n = recv(s, buf, sizeof(buf), 0);
    if (n <= 0) Quit(3, "proxy closed or timed out before a full header");
    data.append(buf, static_cast<size_t>(n));
  }
  std::string header = data.substr(0, end + 4);
  size_t have = data.size() - header.size();
  size_t length = 0;
  for (const char* key : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
    if (size_t at = header.find(key); at != std::string::npos)
      length = std::strtoul(header.c_str() + at + std::strlen(key), nullptr, 10);
  }
  while (have < length) {
    int n = recv(s, buf, static_cast<int>(std::min(sizeof(buf), length - have)), 0);
    if (n <= 0) Quit(3, "proxy closed or timed out inside a body");
    have += static_cast<size_t>(n);
  }
  return header;
}

int StatusCode(const std::string& header) {
  if (header.compare(0, 9, "HTTP/1.1 ") != 0 && header.compare(0, 9, "HTTP/1.0 ") != 0) return 0;
  return std::atoi(header.c_str() + 9);
}

// The token after "Proxy-Authenticate: SCHEME " (empty when the scheme came alone).
bool Challenge(const std::string& header, const std::string& scheme, std::string& token) {
  for (const std::string& key :
       {"\r\nProxy-Authenticate: " + scheme + " ", "\r\nProxy-Authenticate: " + scheme + "\r\n"}) {
    size_t at = header.find(key);
    if (at == std::string::npos) continue;
    at += key.size();
    size_t end = header.find("\r\n", at);
    token = key.back() == ' ' ? header.substr(at, end - at) : std::string();
    return true;
  }
  return false;
}

const char* Kind(const std::vector<uint8_t>& t, size_t n) {
  if (n >= 8 && std::memcmp(t.data(), "NTLMSSP\0", 8) == 0) return "raw NTLMSSP";
  if (n >= 1 && t[0] == 0x60) {
    // The frame's mechanism OID follows its DER length (short or long form).
    size_t at = 2;
    if (n > 1 && (t[1] & 0x80) != 0) at += t[1] & 0x7f;
    static const uint8_t kSpnego[] = {0x06, 0x06, 0x2b, 0x06, 0x01, 0x05, 0x05, 0x02};
    static const uint8_t kKrb5[] = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02};
    if (n >= at + sizeof(kSpnego) && std::memcmp(t.data() + at, kSpnego, sizeof(kSpnego)) == 0) {
      return "GSS-API framed SPNEGO";
    }
    if (n >= at + sizeof(kKrb5) && std::memcmp(t.data() + at, kKrb5, sizeof(kKrb5)) == 0) {
      return "GSS-API framed Kerberos";
    }
    return "GSS-API framed, other mechanism";
  }
  if (n >= 1 && t[0] == 0xa1) return "SPNEGO response";
  return "unrecognised";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) Quit(3, "usage: sspi_probe PROXYADDR PORT PROXYHOST PACKAGE USER PASSWORD [DOMAIN]");
  const char* proxyAddr = argv[1];
  const auto proxyPort = static_cast<uint16_t>(std::atoi(argv[2]));
  const std::string target = std::string("HTTP/") + argv[3];
  const std::string package = argv[4];
  const char* user = argv[5];
  const char* password = argv[6];
  const char* domain = argc > 7 ? argv[7] : "";

  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) Quit(3, "WSAStartup failed");

  // The far end of the tunnel: a listener of our own on loopback.
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in la{};
  la.sin_family = AF_INET;
  la.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int laLen = sizeof(la);
  if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<sockaddr*>(&la), sizeof(la)) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&la), &laLen) != 0) {
    Quit(3, "listener failed: " + std::to_string(WSAGetLastError()));
  }
  const std::string serverName = "127.0.0.1:" + std::to_string(ntohs(la.sin_port));

  SOCKET s = Connect(proxyAddr, proxyPort);
  SendAll(s, "CONNECT " + serverName + " HTTP/1.1\r\nProxy-Connection: Keep-Alive\r\n\r\n");
  std::string header = ReadResponse(s);
  if (StatusCode(header) != 407) Quit(3, "expected 407 first, got: " + header.substr(0, header.find("\r\n")));
  // The scheme the proxy offers, spelled as it spells it.
  std::string scheme;
  for (const char* offer : {"Negotiate", "NTLM", "Kerberos"}) {
    std::string ignored;
    if (Challenge(header, offer, ignored)) {
      scheme = offer;
      break;
    }
  }
  if (scheme.empty()) Quit(3, "the proxy offers no integrated scheme");

  // As the library does: a fresh connection carries the whole token exchange.
  closesocket(s);
  s = Connect(proxyAddr, proxyPort);

  uint32_t maxToken = 0;
  if (!SecQueryPackage(package.c_str(), maxToken)) Quit(2, "package " + package + " not installed");
  SecCredentials* cred = nullptr;
  SecContext* ctx = nullptr;
  SecStatus status;
  if (!SecAcquireCredentials(package.c_str(), domain, user, password, cred, status)) {
    Quit(2, "acquiring credentials failed: " + SecStatusText(status));
  }
  std::vector<uint8_t> out(maxToken);
  size_t produced = 0;
  SecStep step =
      SecInitContext(cred, ctx, target.c_str(), nullptr, 0, out.data(), out.size(), produced, status);
  if (step == SecStep::kFailed) Quit(2, "first token failed: " + SecStatusText(status));
  std::printf("package %s, scheme %s: first token %s, %zu bytes\n", package.c_str(), scheme.c_str(),
              Kind(out, produced), produced);
  std::string request = "CONNECT " + serverName +
                        " HTTP/1.1\r\nProxy-Connection: Keep-Alive\r\nProxy-Authorization: " + scheme + " " +
                        Base64Encode(out.data(), produced) + "\r\n\r\n";
  int code = 0;
  for (int round = 0;; ++round) {
    SendAll(s, request);
    header = ReadResponse(s);
    code = StatusCode(header);
    if (code != 407) break;
    std::string b64;
    if (!Challenge(header, scheme, b64) || b64.empty())
      Quit(1, "proxy refused: 407 without a challenge in round " + std::to_string(round + 1));
    if (round + 1 >= kMaxRounds) Quit(3, "too many rounds");
    std::vector<uint8_t> in;
    if (!Base64Decode(b64, in)) Quit(3, "challenge is not Base64");
    std::printf("round %d: challenge %s, %zu bytes\n", round + 1, Kind(in, in.size()), in.size());
    step = SecInitContext(cred, ctx, target.c_str(), in.data(), in.size(), out.data(), out.size(), produced,
                          status);
    if (step == SecStep::kFailed) Quit(2, "answer token failed: " + SecStatusText(status));
    std::printf("round %d: answer %s, %zu bytes\n", round + 1, Kind(out, produced), produced);
    request = "CONNECT " + serverName + " HTTP/1.1\r\nProxy-Authorization: " + scheme + " " +
              Base64Encode(out.data(), produced) + "\r\nProxy-Connection: Keep-Alive\r\n\r\n";
  }
  SecDeleteContext(ctx);
  SecFreeCredentials(cred);
  if (code != 200)
    Quit(code == 403 || code == 407 ? 1 : 3, "proxy answered " + header.substr(0, header.find("\r\n")));

  // The tunnel: what our listener sends arrives at the proxy connection.
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(listener, &ready);
  timeval tv{static_cast<long>(kTimeoutMs / 1000), 0};
  if (select(0, &ready, nullptr, nullptr, &tv) != 1) Quit(3, "the proxy never reached the tunnel's far end");
  SOCKET remote = accept(listener, nullptr, nullptr);
  if (remote == INVALID_SOCKET) Quit(3, "accept failed");
  const std::string line = "zarv-ok\n";
  SendAll(remote, line);
  std::string got;
  char buf[64];
  while (got.size() < line.size()) {
    int n = recv(s, buf, sizeof(buf), 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  if (got != line) Quit(3, "the tunnel did not carry the line");
  closesocket(remote);
  closesocket(s);
  closesocket(listener);
  WSACleanup();
  Quit(0, "authenticated with " + scheme + "; tunnel carries data");
}
