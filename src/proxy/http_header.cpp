#include "proxy/http_header.h"

#include <cstring>

#include "log/log.h"

namespace zarv {

namespace {

// Folds only A to Z, so the result doesn't depend on the locale.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// Text from pos up to the first blank, carriage return or line feed.
std::string WordAt(std::string_view h, size_t pos) {
  // pos may equal the text's length, which gives an empty word; beyond that substr would throw.
  size_t end = pos;
  while (end < h.size() && h[end] != ' ' && !IsLineEnd(h[end])) ++end;
  return std::string(h.substr(pos, end - pos));
}

// The value after key=: a quoted string up to its closing quote (never past the
// line), or a token ended by a blank, comma, quote or line end.
std::string ParamValue(std::string_view h, std::string_view key) {
  size_t pos = h.find(key);
  // A missing key and an empty value look the same to the caller.
  if (pos == std::string_view::npos) return {};
  pos += key.size();
  // For example, qop="auth,auth-int" yields auth,auth-int because commas count inside quotes,
  // while algorithm=MD5, stops at the comma and yields MD5.
  size_t end = pos;
  if (pos < h.size() && h[pos] == '"') {
    ++pos;
    end = pos;
    while (end < h.size() && h[end] != '"' && !IsLineEnd(h[end])) ++end;
  } else {
    while (end < h.size() && h[end] != ' ' && h[end] != ',' && h[end] != '"' && !IsLineEnd(h[end])) ++end;
  }
  return std::string(h.substr(pos, end - pos));
}

// Calls f(line) for each header line, without its line break.
template <typename F>
void ForEachLine(std::string_view h, F f) {
  size_t pos = 0;
  while (pos < h.size()) {
    size_t end = h.find('\n', pos);
    // A last line without a line feed is still delivered; pos then moves past the end and the loop
    // stops.
    if (end == std::string_view::npos) end = h.size();
    std::string_view line = h.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    pos = end + 1;
  }
}

std::string_view TrimBlanks(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

int64_t ParseLength(std::string_view v) {
  v = TrimBlanks(v);
  if (v.empty() || v.size() > 12) return kUnknownLength;
  int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return kUnknownLength;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

// A lower number is preferred: an offer of NTLM (4) and digest (10) selects NTLM.
// HandleProxyResponse switches on these values and MaskHeaderForLog tests them, so all three must
// agree.
int AuthLevel(std::string_view scheme) {
  if (EqualsNoCase(scheme, "basic")) return 1;
  if (EqualsNoCase(scheme, "Negotiate")) return 3;
  if (EqualsNoCase(scheme, "NTLM")) return 4;
  if (EqualsNoCase(scheme, "Kerberos")) return 5;
  if (EqualsNoCase(scheme, "digest")) return 10;
  return 30;
}

Result ParseHttpHeader(HttpHeaderInfo& info, std::string_view h) {
  size_t blank = h.find(' ');
  if (h.empty() || blank == std::string_view::npos) return Result::kProxy;

  info.StatusCode = 0;
  for (size_t i = blank + 1; i < h.size() && i < blank + 4 && h[i] >= '0' && h[i] <= '9'; ++i) {
    info.StatusCode = info.StatusCode * 10 + (h[i] - '0');
  }

  static constexpr std::string_view kVia = "Via: 1.1 ";
  if (size_t via = h.find(kVia); via != std::string_view::npos)
    info.ServerName = WordAt(h, via + kVia.size());

  static constexpr std::string_view kAuth = "Proxy-Authenticate: ";
  for (size_t at = h.find(kAuth); at != std::string_view::npos; at = h.find(kAuth, at + kAuth.size())) {
    std::string scheme = WordAt(h, at + kAuth.size());
    int level = AuthLevel(scheme);
    if (level < info.AuthMethodLevel) {
      info.AuthMethodLevel = level;
      info.AuthMethod = scheme;
    }
  }

  info.qop = ParamValue(h, "qop=");
  info.realm = ParamValue(h, "realm=");
  info.nonce = ParamValue(h, "nonce=");
  info.algorithm = ParamValue(h, "algorithm=");
  info.charset = ParamValue(h, "charset=");
  info.opaque = ParamValue(h, "opaque=");

  info.contentLength = kUnknownLength;
  info.connectionClose = false;
  ForEachLine(h, [&info](std::string_view line) {
    if (StartsWithNoCase(line, "Content-Length:")) {
      info.contentLength = ParseLength(line.substr(15));
    } else if (StartsWithNoCase(line, "Connection:")) {
      if (EqualsNoCase(TrimBlanks(line.substr(11)), "close")) info.connectionClose = true;
    } else if (StartsWithNoCase(line, "Proxy-Connection:")) {
      if (EqualsNoCase(TrimBlanks(line.substr(17)), "close")) info.connectionClose = true;
    }
  });

  LogHttpHeaderInfo(info);
  return Result::kOk;
}

void LogHttpHeaderInfo(const HttpHeaderInfo& info) {
  ZLOG_DEBUG("%s", "HttpHeaderInfo:--------------------------------------");
  ZLOG_DEBUG("StatusCode: %d", info.StatusCode);
  ZLOG_DEBUG("AuthMethodLevel: %d", info.AuthMethodLevel);
  ZLOG_DEBUG("AuthMethod: %s", info.AuthMethod.c_str());
  ZLOG_DEBUG("ServerName: %s", info.ServerName.c_str());
  ZLOG_DEBUG("realm: %s", info.realm.c_str());
  ZLOG_DEBUG("algorithm: %s", info.algorithm.c_str());
  ZLOG_DEBUG("charset: %s", info.charset.c_str());
  ZLOG_DEBUG("qop: %s", info.qop.c_str());
  ZLOG_DEBUG("nonce: %s", info.nonce.c_str());
  ZLOG_DEBUG("opaque: %s", info.opaque.c_str());
  ZLOG_DEBUG("%s", "HttpHeaderInfo:-------------------------------------");
}

// Copies the header line by line and replaces what follows the scheme in sensitive lines:
// "Proxy-Authorization: basic abc" becomes "Proxy-Authorization: basic (hidden)". Line breaks are
// kept.
std::string MaskHeaderForLog(std::string_view h) {
  std::string out;
  out.reserve(h.size());
  size_t pos = 0;
  while (pos < h.size()) {
    size_t end = h.find('\n', pos);
    end = end == std::string_view::npos ? h.size() : end + 1;
    std::string_view line = h.substr(pos, end - pos);
    pos = end;
    std::string_view name;
    if (StartsWithNoCase(line, "Proxy-Authorization:")) {
      name = line.substr(0, 20);
    } else if (StartsWithNoCase(line, "Proxy-Authenticate:")) {
      name = line.substr(0, 19);
    }
    if (name.empty()) {
      out.append(line);
      continue;
    }
    std::string_view rest = line.substr(name.size());
    size_t s = 0;
    while (s < rest.size() && rest[s] == ' ') ++s;
    size_t e = s;
    while (e < rest.size() && rest[e] != ' ' && !IsLineEnd(rest[e])) ++e;
    std::string_view scheme = rest.substr(s, e - s);
    int level = AuthLevel(scheme);
    // Length 20 means Proxy-Authorization, hidden for every scheme. A challenge is hidden only for
    // Negotiate, NTLM and Kerberos, whose text can carry a token; Basic and Digest challenges stay
    // readable.
    bool secret = name.size() == 20 || level == 3 || level == 4 || level == 5;
    size_t valueEnd = rest.find_first_of("\r\n");
    if (valueEnd == std::string_view::npos) valueEnd = rest.size();
    out.append(name);
    out.append(rest.substr(0, e));
    // A bare "NTLM" offer has nothing after the scheme, so it isn't marked as hidden.
    if (secret && e < valueEnd) {
      out.append(" (hidden)");
      out.append(rest.substr(valueEnd));
    } else {
      out.append(rest.substr(e));
    }
  }
  return out;
}

// Compares whole list entries, so "auth-int" alone is no match, while "auth-int, auth" matches on
// its second entry after trimming. An empty list gives one empty entry and returns false.
bool QopOffersAuth(std::string_view qop) {
  size_t pos = 0;
  while (pos <= qop.size()) {
    size_t end = qop.find(',', pos);
    if (end == std::string_view::npos) end = qop.size();
    if (EqualsNoCase(TrimBlanks(qop.substr(pos, end - pos)), "auth")) return true;
    pos = end + 1;
  }
  return false;
}

}  // namespace zarv
