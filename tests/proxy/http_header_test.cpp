/*
 * Checks the text helpers behind the proxy handshake without a socket: reading a reply header,
 * ranking authentication schemes, masking headers for the log, building Basic and Digest values
 * and picking out a challenge token. Most tests run a table of inputs and print the row's name or
 * input on a mismatch. The header parser fills one HttpHeaderInfo per call, and the tests look at
 * both the values it finds and those it leaves when a field is absent.
 */
#include "proxy/http_header.h"

#include <gtest/gtest.h>

#include "proxy/http_connect.h"
#include "proxy/integrated_auth.h"

namespace zarv {
namespace {

// A lower level is preferred, as the parser tests below show with Basic chosen over NTLM. The
// whole name must match, so "basicx" falls to 30, the level for unknown or empty schemes.
TEST(HttpHeader, AuthLevelsIgnoreCase) {
  struct Case {
    const char* scheme;
    int level;
  } cases[] = {{"basic", 1},   {"Basic", 1},   {"Negotiate", 3}, {"negotiate", 3},
               {"NTLM", 4},    {"ntlm", 4},    {"Kerberos", 5},  {"digest", 10},
               {"Digest", 10}, {"Bearer", 30}, {"", 30},         {"basicx", 30}};
  for (const auto& c : cases) EXPECT_EQ(AuthLevel(c.scheme), c.level) << c.scheme;
}

// Pins down lenient parsing too: status digits are read up to the first other character, so "2x0"
// gives 2 and "20" gives 20, both with kOk. The caller must therefore judge the status itself.
TEST(HttpHeader, ParsesStatusSchemesAndParameters) {
  struct Case {
    const char* name;
    const char* header;
    int status;
    int level;
    const char* method;
    const char* realm;
    const char* nonce;
    const char* qop;
    const char* opaque;
    const char* via;
  } cases[] = {
      {"200", "HTTP/1.1 200 Connection established\r\n\r\n", 200, 30, "", "", "", "", "", ""},
      {"basic wins over ntlm",
       "HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM\r\nProxy-Authenticate: Basic realm=\"r\"\r\n\r\n", 407,
       1, "Basic", "r", "", "", "", ""},
      {"negotiate over ntlm",
       "HTTP/1.1 407 A\r\nProxy-Authenticate: NTLM\r\nProxy-Authenticate: Negotiate\r\n\r\n", 407, 3,
       "Negotiate", "", "", "", "", ""},
      {"first of equal levels",
       "HTTP/1.1 407 A\r\nProxy-Authenticate: basic\r\nProxy-Authenticate: Basic\r\n\r\n", 407, 1, "basic",
       "", "", "", "", ""},
      {"digest quoted",
       "HTTP/1.1 407 A\r\nProxy-Authenticate: Digest realm=\"zarv\", nonce=\"n1\", qop=\"auth\", "
       "opaque=\"o\"\r\n\r\n",
       407, 10, "Digest", "zarv", "n1", "auth", "o", ""},
      // Unquoted values at a line end stop at the line break.
      {"digest unquoted at line end",
       "HTTP/1.1 407 A\r\nProxy-Authenticate: Digest realm=zarv, nonce=n2\r\nX-Next: qop=auth\r\n\r\n", 407,
       10, "Digest", "zarv", "n2", "auth", "", ""},
      {"empty quoted realm", "HTTP/1.1 407 A\r\nProxy-Authenticate: Digest realm=\"\", nonce=\"n3\"\r\n\r\n",
       407, 10, "Digest", "", "n3", "", "", ""},
      {"quoted qop list",
       "HTTP/1.1 407 A\r\nProxy-Authenticate: Digest nonce=\"n\", qop=\"auth,auth-int\"\r\n\r\n", 407, 10,
       "Digest", "", "n", "auth,auth-int", "", ""},
      {"unterminated quote stays in its line",
       "HTTP/1.1 407 A\r\nProxy-Authenticate: Digest nonce=\"abc\r\n\r\n", 407, 10, "Digest", "", "abc", "",
       "", ""},
      {"via", "HTTP/1.1 407 A\r\nVia: 1.1 p1 (cache)\r\nProxy-Authenticate: Unknown\r\n\r\n", 407, 30, "", "",
       "", "", "", "p1"},
      {"short status", "HTTP/1.1 20\r\n\r\n", 20, 30, "", "", "", "", "", ""},
      {"letters in status", "HTTP/1.1 2x0 ok\r\n\r\n", 2, 30, "", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    // A fresh object for each row, so that a value from the row before cannot stand in for one the
    // parser missed.
    HttpHeaderInfo info;
    // A failed ASSERT leaves the whole test, so later rows are not run; the EXPECT lines let the
    // row go on and report every wrong field.
    ASSERT_EQ(ParseHttpHeader(info, c.header), Result::kOk) << c.name;
    EXPECT_EQ(info.StatusCode, c.status) << c.name;
    EXPECT_EQ(info.AuthMethodLevel, c.level) << c.name;
    // The method keeps the spelling of the proxy, and stays empty when no known scheme was
    // offered.
    EXPECT_EQ(info.AuthMethod, c.method) << c.name;
    EXPECT_EQ(info.realm, c.realm) << c.name;
    EXPECT_EQ(info.nonce, c.nonce) << c.name;
    EXPECT_EQ(info.qop, c.qop) << c.name;
    EXPECT_EQ(info.opaque, c.opaque) << c.name;
    // Only the name after the version in Via is kept: "1.1 p1 (cache)" gives "p1".
    EXPECT_EQ(info.ServerName, c.via) << c.name;
  }
}

TEST(HttpHeader, RejectsMissingTextOrBlank) {
  HttpHeaderInfo info;
  EXPECT_EQ(ParseHttpHeader(info, ""), Result::kProxy);
  // This text does end in a blank line, so it is the missing status line that is refused.
  EXPECT_EQ(ParseHttpHeader(info, "garbage\r\n\r\n"), Result::kProxy);
}

TEST(HttpHeader, BodyLengthAndCloseAreRead) {
  // Reused for both calls on purpose: the second must not keep the 12 or the close flag of the
  // first.
  HttpHeaderInfo info;
  ASSERT_EQ(ParseHttpHeader(info, "HTTP/1.1 407 A\r\ncontent-length: 12\r\nProxy-Connection: close\r\n\r\n"),
            Result::kOk);
  EXPECT_EQ(info.contentLength, 12);
  EXPECT_TRUE(info.connectionClose);
  ASSERT_EQ(ParseHttpHeader(info, "HTTP/1.1 407 A\r\nContent-Length: 1x\r\n\r\n"), Result::kOk);
  // Unlike the status, a length with trailing letters is not cut to its leading digits: "1x" gives
  // -1 and not 1.
  EXPECT_EQ(info.contentLength, -1);
  EXPECT_FALSE(info.connectionClose);
}

// Items of the list are compared whole, with spaces around them ignored. "auth-int" begins with
// "auth" but does not offer it.
TEST(HttpHeader, QopOffersAuth) {
  EXPECT_TRUE(QopOffersAuth("auth"));
  EXPECT_TRUE(QopOffersAuth("auth-int, auth"));
  EXPECT_FALSE(QopOffersAuth("auth-int"));
  EXPECT_FALSE(QopOffersAuth(""));
}

TEST(HttpHeader, MaskHidesCredentialsAndTokensOnly) {
  const std::string in =
      "CONNECT h:1 HTTP/1.1\r\nProxy-Authorization: basic dTpw\r\nProxy-Connection: Keep-Alive\r\n"
      "Proxy-Authenticate: NTLM TlRMTVNTUAACAAAA\r\nProxy-Authenticate: Basic realm=\"r\"\r\n\r\n";
  // The scheme name stays readable and only the credential or token after it is replaced. The
  // realm of a Basic challenge is a parameter and no secret, so that line passes unchanged.
  const std::string out = MaskHeaderForLog(in);
  EXPECT_EQ(out,
            "CONNECT h:1 HTTP/1.1\r\nProxy-Authorization: basic (hidden)\r\nProxy-Connection: Keep-Alive\r\n"
            "Proxy-Authenticate: NTLM (hidden)\r\nProxy-Authenticate: Basic realm=\"r\"\r\n\r\n");
}

// The arguments run user, realm, password, method, URI, nonce, count, client nonce, and whether
// qop is used. The second call passes the count and client nonce as well, but they do not enter
// its hash.
TEST(HttpAuth, DigestMatchesRfc2617Example) {
  // RFC 2617, section 3.5.
  EXPECT_EQ(DigestResponse("Mufasa", "testrealm@host.com", "Circle Of Life", "GET", "/dir/index.html",
                           "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b", true),
            "6629fae49393a05397450978507c4ef1");
  // Without qop: MD5(HA1:nonce:HA2).
  EXPECT_EQ(DigestResponse("Mufasa", "testrealm@host.com", "Circle Of Life", "GET", "/dir/index.html",
                           "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b", false),
            "670fd8c2df070c60b045671b8b24ff02");
}

// The first two rows differ only in the domain, which shows that it becomes part of the encoded
// text and that an empty one adds nothing.
TEST(HttpAuth, BasicCredentials) {
  struct Case {
    const char* domain;
    const char* user;
    const char* password;
    const char* b64;
  } cases[] = {{"", "u", "p", "dTpw"},
               {"d", "u", "p", "ZFx1OnA="},
               {"", "Aladdin", "open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="}};
  for (const auto& c : cases) {
    proxyio::SecretString out;
    BasicCredentials(c.domain, c.user, c.password, out);
    EXPECT_EQ(out.View(), c.b64);
  }
}

// An empty result covers both a scheme without a token and a header that offers only another
// scheme, so the caller cannot tell these apart from the result.
TEST(IntegratedAuth, ExtractChallengeTakesTheSchemesToken) {
  struct Case {
    const char* header;
    const char* method;
    const char* token;
  } cases[] = {
      {"HTTP/1.1 407 A\r\nProxy-Authenticate: NTLM TlRM\r\nContent-Length: 0\r\n\r\n", "NTLM", "TlRM"},
      {"HTTP/1.1 407 A\r\nProxy-Authenticate: NTLM\r\n\r\n", "NTLM", ""},
      {"HTTP/1.1 407 A\r\nProxy-Authenticate: Negotiate YII=\r\n\r\n", "NTLM", ""},
      // A token folded over two lines is joined.
      {"HTTP/1.1 407 A\r\nProxy-Authenticate: Negotiate YII\r\n =\r\nVia: 1.1 x\r\n\r\n", "Negotiate",
       "YII="},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractChallenge(c.header, c.method), c.token) << c.header;
}

TEST(IntegratedAuth, TargetIsTheProxysHttpService) {
  // The target is built from the host name alone, without a port.
  EXPECT_EQ(ProxyServiceTarget("proxy.example"), "HTTP/proxy.example");
}

}  // namespace
}  // namespace zarv
