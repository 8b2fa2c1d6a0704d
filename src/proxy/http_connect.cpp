/*
 * Opens a tunnel through an HTTP proxy. HttpProxyConnect sends a CONNECT without credentials, then
 * reads one response header after another and hands each to HandleProxyResponse, which ends the
 * exchange or lets the Basic, Digest or integrated step send the next request. The parsed header
 * and the round count live in the session and so carry over between responses. The socket travels
 * by reference because a step may reconnect it. Requests are built in SecretString and pass
 * through MaskHeaderForLog before they are logged.
 */
#include "proxy/http_connect.h"

#include <cinttypes>
#include <cstring>

#include "base/thread_annotations.h"
#include "log/log.h"
#include "platform/crypto.h"
#include "proxy/integrated_auth.h"

namespace zarv {

namespace {

using proxyio::ReadResult;
using proxyio::SecretString;

// Upper bound on a 407 body we read through to reuse the connection.
constexpr uint64_t kMaxDrainedBody = 1 << 20;

Mutex g_cnonceMutex;
std::string g_fixedCnonce GUARDED_BY(g_cnonceMutex);

// Turns four random bytes into eight lowercase hex digits, high half first: 0x3f becomes 3f. A
// fixed value, when set, wins over the random one. On false, out is unchanged and must not be
// used.
bool MakeCnonce(std::string& out) {
  {
    MutexLock lock(g_cnonceMutex);
    if (!g_fixedCnonce.empty()) {
      out = g_fixedCnonce;
      return true;
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  uint8_t raw[4];
  if (!platform::RandomBytes(raw, sizeof(raw))) return false;
  out.clear();
  for (uint8_t b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return true;
}

void StartConnect(SecretString& req, const std::string& serverName) {
  req.Append("CONNECT ").Append(serverName).Append(" HTTP/1.1\r\n");
}

// kOk when the whole request went out, else kProxyAuth.
Result SendRequest(platform::SocketHandle s, const char* title, const SecretString& req) {
  // Logged before the send, so a request that fails to go out still shows in the log.
  LogProxyRequest(title, req.View());
  int64_t sent = proxyio::SendAll(s, req.data(), req.size());
  return sent == static_cast<int64_t>(req.size()) ? Result::kOk : Result::kProxyAuth;
}

Result Basic(platform::SocketHandle& s, const ProxySettings& settings, const ProxyRoute& route) {
  SecretString b64;
  BasicCredentials(settings.domain, settings.user, settings.password, b64);
  SecretString req;
  StartConnect(req, route.serverName);
  req.Append("Proxy-Connection: Keep-Alive\r\n").Append("Proxy-Authorization: ").Append("basic ").Append(b64);
  req.Append("\r\n\r\n");
  // Reconnects whatever the 407 said about closing, unlike Digest, which keeps the connection
  // unless the proxy announced its close.
  proxyio::ReconnectProxy(s, route.ProxyAddress(), route.proxyPort, route.wake);
  return SendRequest(s, "Sent the packet: ------------------", req);
}

// Writes name="value" and a comma after it. Only the final parameter of the header may pass last
// as true, or the list is cut or joined wrongly.
void QuotedParam(SecretString& out, std::string_view name, std::string_view value, bool last) {
  out.Append(name).Append("=\"").Append(value).Append("\"");
  if (!last) out.Append(",");
}

Result Digest(platform::SocketHandle& s, const ProxySettings& settings, const ProxyRoute& route,
              const HttpHeaderInfo& h) {
  const bool qopAuth = QopOffersAuth(h.qop);
  static constexpr std::string_view kNc = "00000001";
  std::string cnonce;
  if (qopAuth && !MakeCnonce(cnonce)) {
    ZLOG_ERROR("%s", "Digest: no random bytes for the client nonce");
    return Result::kProxyAuth;
  }
  // The proxy recomputes this hash from the header fields, so the user, realm, nonce, uri, nc and
  // cnonce hashed here must be the same strings as those written below.
  std::string response = DigestResponse(settings.user, h.realm, settings.password, "CONNECT",
                                        route.serverName, h.nonce, kNc, cnonce, qopAuth);
  SecretString req;
  StartConnect(req, route.serverName);
  req.Append("Proxy-Connection: Keep-Alive\r\n").Append("Proxy-Authorization: ").Append("Digest ");
  QuotedParam(req, "username", settings.user, false);
  QuotedParam(req, "realm", h.realm, false);
  QuotedParam(req, "nonce", h.nonce, false);
  QuotedParam(req, "uri", route.serverName, false);
  // Without an offered auth qop these three fields stay out of the header, just as DigestResponse
  // leaves them out of the hash. Sending them in one place only would make the proxy's result
  // differ.
  if (qopAuth) {
    QuotedParam(req, "qop", "auth", false);
    // Written by hand because nc goes unquoted in a Digest header, while QuotedParam adds quotes.
    req.Append("nc=").Append(kNc).Append(",");
    QuotedParam(req, "cnonce", cnonce, false);
  }
  QuotedParam(req, "response", response, false);
  QuotedParam(req, "opaque", h.opaque, true);
  req.Append("\r\n\r\n");
  proxyio::WipeString(response);
  // The challenge came on this connection; only a proxy that announced its close gets a new one.
  if (h.connectionClose) proxyio::ReconnectProxy(s, route.ProxyAddress(), route.proxyPort, route.wake);
  return SendRequest(s, "Sent the NTLM 1st packet: ------------------", req);
}

}  // namespace

// A non-empty value replaces the random client nonce in later Digest answers of the whole process.
// The lock keeps a concurrent MakeCnonce from copying a half-written string.
void SetDigestCnonceForTesting(const char* cnonce) {
  MutexLock lock(g_cnonceMutex);
  g_fixedCnonce = cnonce != nullptr ? cnonce : "";
}

void BasicCredentials(const std::string& domain, const std::string& user, const std::string& password,
                      SecretString& out) {
  SecretString plain;
  // The backslash goes in only with a domain: CORP, ann and pw give CORP\ann:pw, while an empty
  // domain gives ann:pw.
  if (!domain.empty()) plain.Append(domain).Append("\\");
  plain.Append(user).Append(":").Append(password);
  std::string b64 = platform::Base64Encode(plain.data(), plain.size());
  out.Wipe();
  out.Append(b64);
  // Base64 is reversible, so this plain string is as sensitive as the password and is wiped as
  // well.
  proxyio::WipeString(b64);
}

// Computes MD5(ha1:nonce:nc:cnonce:auth:ha2), or MD5(ha1:nonce:ha2) without qop, where ha1 hashes
// user:realm:password and ha2 hashes method:uri. ha1 can stand in for the password within its
// realm, so it is wiped once used.
std::string DigestResponse(std::string_view user, std::string_view realm, std::string_view password,
                           std::string_view method, std::string_view uri, std::string_view nonce,
                           std::string_view nc, std::string_view cnonce, bool qopAuth) {
  SecretString a1;
  a1.Append(user).Append(":").Append(realm).Append(":").Append(password);
  std::string ha1 = platform::Md5Hex(a1.View());
  a1.Wipe();
  std::string a2;
  a2.append(method).append(":").append(uri);
  std::string ha2 = platform::Md5Hex(a2);
  SecretString kd;
  kd.Append(ha1).Append(":").Append(nonce).Append(":");
  if (qopAuth) kd.Append(nc).Append(":").Append(cnonce).Append(":").Append("auth").Append(":");
  kd.Append(ha2);
  proxyio::WipeString(ha1);
  return platform::Md5Hex(kd.View());
}

void LogProxyRequest(const char* title, std::string_view request) {
  ZLOG_ERROR("%s", title);
  std::string masked = MaskHeaderForLog(request);
  ZLOG_ERROR("%s", masked.c_str());
}

// Judges one response. kOk with kRequestSent means that another request is out and the caller must
// read its response; kOk with kTunnelOpen ends the exchange. Any other result is final.
Result HandleProxyResponse(ProxySession& session, platform::SocketHandle& s, const ProxySettings& settings,
                           const ProxyRoute& route, std::string_view header, ProxyStep& step) {
  HttpHeaderInfo& h = session.m_headerInfo;
  step = ProxyStep::kRequestSent;
  if (const Result parsed = ParseHttpHeader(h, header); !Ok(parsed)) return parsed;
  // Exactly 200 counts: a 204 falls through to kProxy. A content length is not looked at here,
  // since the bytes after this header already belong to the tunnel.
  if (h.StatusCode == 200) {
    step = ProxyStep::kTunnelOpen;
    return Result::kOk;
  }
  if (h.StatusCode == 401) return Result::kProxy401;
  if (h.StatusCode != 407) {
    ZLOG_ERROR("%s", "Http Proxy Error");
    return Result::kProxy;
  }
  // The 407 body would otherwise be read as the next response on a reused connection.
  if (h.contentLength > 0) {
    // A body of 1048576 bytes is still drained; one byte more ends the exchange. The cast keeps
    // the value, as contentLength is above zero here.
    if (static_cast<uint64_t>(h.contentLength) > kMaxDrainedBody) {
      ZLOG_ERROR("Http Proxy Error: response body of %" PRId64 " bytes", h.contentLength);
      return Result::kProxy;
    }
    ReadResult r = proxyio::DrainBody(s, static_cast<uint64_t>(h.contentLength), route.wake);
    if (r != ReadResult::kOk)
      ZLOG_ERROR("Proxy response body not read whole: %s", proxyio::ReadResultText(r));
  }
  // The integrated levels share one step, which alone gets the session and the raw header; Basic
  // needs nothing from the challenge, and Digest reads the parsed fields.
  switch (h.AuthMethodLevel) {
    case 1:
      return Basic(s, settings, route);
    case 3:
    case 4:
    case 5:
      return IntegratedAuthStep(session, s, settings, route, header);
    case 10:
      return Digest(s, settings, route, h);
    default:
      ZLOG_ERROR("%s", "Http Proxy Error: no usable authentication scheme");
      return Result::kProxy;
  }
}

Result HttpProxyConnect(ProxySession& session, platform::SocketHandle& s, const ProxySettings& settings,
                        const ProxyRoute& route) {
  int err = proxyio::ConnectProxy(s, route.ProxyAddress(), route.proxyPort, route.wake);
  if (err != 0) {
    ZLOG_HOST("Proxy cannot connect, error no: %d", err);
    return Result::kProxy;
  }
  // Set before the first parse. HandleProxyResponse has no case for 30, so a 407 whose parsing
  // leaves it in place ends as having no usable scheme.
  session.m_headerInfo.AuthMethodLevel = 30;
  SecretString req;
  StartConnect(req, route.serverName);
  // Carries no credentials: the proxy's 407 has to name its schemes before one can be chosen.
  req.Append("Proxy-Connection: Keep-Alive\r\n").Append("\r\n");
  if (const Result sent = SendRequest(s, "Sent the packet: ------------------", req); !Ok(sent)) return sent;

  std::string header;
  for (;;) {
    // Stops a proxy that answers every attempt with another 407. The count is raised before the
    // read, so a limit of 3 would allow three responses and end the fourth round unread. It is not
    // reset here, so a session used again goes on from its old count.
    if (++session.m_nAuthRound > kMaxProxyResponses) {
      ZLOG_ERROR("Proxy exchange ended after %d responses", kMaxProxyResponses);
      return Result::kProxyAuth;
    }
    ReadResult r = proxyio::ReadHttpHeader(s, header, kMaxHttpHeader, route.wake);
    if (r != ReadResult::kOk) {
      if (header.empty()) {
        ZLOG_ERROR("%s", "Cannot receive server response.");
      } else {
        ZLOG_ERROR("Incomplete proxy response header (%zu bytes): %s", header.size(),
                   proxyio::ReadResultText(r));
      }
      return Result::kProxy;
    }
    std::string masked = MaskHeaderForLog(header);
    ZLOG_ERROR("The Received HTTP Header is:\n%s", masked.c_str());

    ProxyStep step = ProxyStep::kRequestSent;
    const Result handled = HandleProxyResponse(session, s, settings, route, header, step);
    if (!Ok(handled) || step == ProxyStep::kTunnelOpen) return handled;
  }
}

}  // namespace zarv
