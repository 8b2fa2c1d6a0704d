#include "proxy/integrated_auth.h"

#include "log/log.h"
#include "platform/crypto.h"
#include "platform/secure_zero.h"
#include "proxy/http_connect.h"
#include "proxy/proxy_io.h"

namespace zarv {

namespace {

using proxyio::SecretString;

// Zeroes the bytes before releasing them, because clear alone would leave token data in memory.
void WipeVector(std::vector<uint8_t>& v) {
  if (!v.empty()) platform::SecureZero(v.data(), v.size());
  v.clear();
  v.shrink_to_fit();
}

}  // namespace

ProxyAuthContext::ProxyAuthContext() = default;

ProxyAuthContext::~ProxyAuthContext() { Reset(); }

void ProxyAuthContext::FreeBuffers() {
  WipeVector(m_inBuffer);
  WipeVector(m_outBuffer);
}

// Deletes the context before the credentials it was built from. Package, target and token size
// survive, but the emptied buffers make NextToken refuse to run until FirstToken has succeeded
// again.
void ProxyAuthContext::Reset() {
  platform::SecDeleteContext(m_hContext);
  platform::SecFreeCredentials(m_hCredentials);
  FreeBuffers();
  m_bDone = false;
}

// Must come before AcquireCreds, since the reset here drops credentials already held. On failure
// m_nMaxToken stays 0, which FirstToken checks; that is how IntegratedAuthStep learns of a missing
// package without looking at this result.
bool ProxyAuthContext::SetPackage(const std::string& scheme) {
  Reset();
  m_package = scheme;
  m_nMaxToken = 0;
  uint32_t maxToken = 0;
  if (!platform::SecQueryPackage(m_package.c_str(), maxToken)) {
    ZLOG_ERROR("Security package %s is not available", m_package.c_str());
    return false;
  }
  m_nMaxToken = maxToken;
  return true;
}

void ProxyAuthContext::SetTarget(const std::string& target) { m_target = target; }

bool ProxyAuthContext::AcquireCreds(const std::string& domain, const std::string& user,
                                    const std::string& password) {
  platform::SecStatus status;
  if (!platform::SecAcquireCredentials(m_package.c_str(), domain.c_str(), user.c_str(), password.c_str(),
                                       m_hCredentials, status)) {
    std::string text = platform::SecStatusText(status);
    ZLOG_DEBUG("AcquireCreds failed: %X", status.major);
    ZLOG_ERROR("AcquireCreds failed for %s: %s", m_package.c_str(), text.c_str());
    return false;
  }
  return true;
}

// Passes the same m_hContext on every round, so the exchange continues where the previous token
// left it. The first round has no input and passes null with length 0. On failure done is left
// unchanged.
bool ProxyAuthContext::InitContext(const uint8_t* in, size_t inLen, uint8_t* out, size_t cap,
                                   size_t& produced, bool& done) {
  platform::SecStatus status;
  platform::SecStep step = platform::SecInitContext(m_hCredentials, m_hContext, m_target.c_str(), in, inLen,
                                                    out, cap, produced, status);
  if (step == platform::SecStep::kFailed) {
    std::string text = platform::SecStatusText(status);
    ZLOG_DEBUG("init context failed: %X", status.major);
    ZLOG_ERROR("init context failed for %s at %s: %s", m_package.c_str(), m_target.c_str(), text.c_str());
    return false;
  }
  // A step that is neither failed nor done still succeeds; it means that the exchange expects
  // another token from the proxy.
  done = step == platform::SecStep::kDone;
  return true;
}

bool ProxyAuthContext::FirstToken(const uint8_t*& token, size_t& length) {
  token = nullptr;
  length = 0;
  if (m_nMaxToken == 0) return false;
  // Both buffers get the package's full token size at once. The size of m_inBuffer later serves as
  // the limit for tokens from the proxy, and m_outBuffer as the capacity for ours.
  FreeBuffers();
  m_inBuffer.assign(m_nMaxToken, 0);
  m_outBuffer.assign(m_nMaxToken, 0);
  size_t produced = 0;
  if (!InitContext(nullptr, 0, m_outBuffer.data(), m_outBuffer.size(), produced, m_bDone)) {
    Reset();
    return false;
  }
  // Points into m_outBuffer: the caller must not free it, and the next token call or Reset makes
  // its content invalid.
  token = m_outBuffer.data();
  length = produced;
  return true;
}

bool ProxyAuthContext::NextToken(const uint8_t* in, size_t inLen, const uint8_t*& token, size_t& length) {
  token = nullptr;
  length = 0;
  // An empty output buffer means that no first token was made or that the context was reset since.
  // The length check must precede the copy, which would otherwise run past m_inBuffer.
  if (m_outBuffer.empty() || inLen > m_inBuffer.size()) {
    ZLOG_ERROR("Proxy token of %zu bytes does not fit", inLen);
    Reset();
    return false;
  }
  std::copy(in, in + inLen, m_inBuffer.begin());
  size_t produced = 0;
  if (!InitContext(m_inBuffer.data(), inLen, m_outBuffer.data(), m_outBuffer.size(), produced, m_bDone)) {
    Reset();
    return false;
  }
  token = m_outBuffer.data();
  length = produced;
  return true;
}

// Joins the pieces of a token that was folded over several lines. Base64 has no colon, so a piece
// with one is taken as the name of the next header field. For NTLM, "Proxy-Authenticate: NTLM
// AAAA\r\n BBBB\r\nVia: x" yields "AAAABBBB" and stops at "Via:". The match is case-sensitive and
// needs a blank after the scheme, so a line with the bare scheme name yields an empty text.
std::string ExtractChallenge(std::string_view header, const std::string& authMethod) {
  std::string key = "Proxy-Authenticate: " + authMethod + " ";
  std::string out;
  size_t pos = header.find(key);
  if (pos != std::string_view::npos) {
    pos += key.size();
    while (pos < header.size()) {
      while (pos < header.size() && (header[pos] == ' ' || header[pos] == '\r' || header[pos] == '\n')) ++pos;
      size_t end = pos;
      while (end < header.size() && header[end] != ' ' && header[end] != '\r' && header[end] != '\n') ++end;
      std::string_view piece = header.substr(pos, end - pos);
      if (piece.empty() || piece.find(':') != std::string_view::npos) break;
      out.append(piece);
      pos = end;
    }
  }
  // The token itself stays out of the log.
  ZLOG_ERROR("HttpServerResponse: (%zu characters).", out.size());
  return out;
}

std::string ProxyServiceTarget(const std::string& proxyHost) { return "HTTP/" + proxyHost; }

Result IntegratedAuthStep(ProxySession& session, platform::SocketHandle& s, const ProxySettings& settings,
                          const ProxyRoute& route, std::string_view header) {
  if (!session.m_pAuthContext) {
    if (!platform::SecAvailable()) {
      ZLOG_ERROR("%s", "No security interface for integrated proxy authentication");
      return Result::kProxyAuth;
    }
    session.m_pAuthContext = std::make_unique<ProxyAuthContext>();
  }
  ProxyAuthContext& ctx = *session.m_pAuthContext;
  const HttpHeaderInfo& h = session.m_headerInfo;
  const uint8_t* token = nullptr;
  size_t length = 0;
  SecretString req(1024);

  if (session.m_nAuthRound == 1) {
    proxyio::ReconnectProxy(s, route.ProxyAddress(), route.proxyPort, route.wake);
    ctx.SetPackage(h.AuthMethod);
    // The proxy's own HTTP service, never a name the proxy chose for itself.
    ctx.SetTarget(ProxyServiceTarget(route.proxyHost));
    ctx.AcquireCreds(settings.domain, settings.user, settings.password);
    if (!ctx.FirstToken(token, length)) return Result::kProxyAuth;
    std::string b64 = platform::Base64Encode(token, length);
    req.Append("CONNECT ").Append(route.serverName).Append(" HTTP/1.1\r\n");
    req.Append("Proxy-Connection: Keep-Alive\r\n");
    req.Append("Proxy-Authorization: ").Append(h.AuthMethod).Append(" ").Append(b64).Append("\r\n\r\n");
    proxyio::WipeString(b64);
    LogProxyRequest("Sent the NTLM 1st packet: ------------------", req.View());
  } else {
    if (!h.ServerName.empty())
      ZLOG_ERROR("Proxy names itself %s (not used as the target)", h.ServerName.c_str());
    std::string challenge = ExtractChallenge(header, h.AuthMethod);
    if (challenge.empty()) return Result::kProxyAuth;
    std::vector<uint8_t> raw;
    if (!platform::Base64Decode(challenge, raw)) {
      ZLOG_ERROR("%s", "Proxy challenge is not valid Base64");
      return Result::kProxyAuth;
    }
    bool ok = ctx.NextToken(raw.data(), raw.size(), token, length);
    WipeVector(raw);
    if (!ok) return Result::kProxyAuth;
    std::string b64 = platform::Base64Encode(token, length);
    req.Append("CONNECT ").Append(route.serverName).Append(" HTTP/1.1\r\n");
    req.Append("Proxy-Authorization: ").Append(h.AuthMethod).Append(" ").Append(b64).Append("\r\n");
    req.Append("Proxy-Connection: Keep-Alive\r\n").Append("\r\n");
    proxyio::WipeString(b64);
    LogProxyRequest("Sent the packet: ------------------", req.View());
  }
  int64_t sent = proxyio::SendAll(s, req.data(), req.size());
  return sent == static_cast<int64_t>(req.size()) ? Result::kOk : Result::kProxyAuth;
}

}  // namespace zarv
