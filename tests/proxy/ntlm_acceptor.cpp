// A squid NTLM authenticator for the proxy tests: the stateful helper protocol on
// stdin/stdout, with gss-ntlmssp as the acceptor. Users and passwords come from the
// file named by the first argument ("DOMAIN:user:password" lines, handed to
// gss-ntlmssp as NTLM_USER_FILE), so a wrong password is really refused, which
// squid's bundled fake helper never does.
//
//   squid -> helper: "YR <base64 NEGOTIATE>"   helper -> squid: "TT <base64 CHALLENGE>"
//   squid -> helper: "KK <base64 AUTHENTICATE>" helper -> squid: "AF = <user>" | "NA <why>"
//   anything it cannot handle:                  "BH <why>"
#include <gssapi/gssapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>

namespace {

gss_OID_desc kNtlmssp = {10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Encode(const unsigned char* p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i += 3) {
    unsigned v = unsigned(p[i]) << 16;
    if (i + 1 < n) v |= unsigned(p[i + 1]) << 8;
    if (i + 2 < n) v |= p[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < n ? kAlphabet[v & 63] : '=';
  }
  return out;
}

bool Decode(const std::string& in, std::string& out) {
  out.clear();
  unsigned v = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=') break;
    const char* at = std::strchr(kAlphabet, c);
    if (c == '\0' || at == nullptr) return false;
    v = (v << 6) | unsigned(at - kAlphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((v >> bits) & 0xff);
    }
  }
  return !out.empty();
}

std::string StatusText(OM_uint32 major, OM_uint32 minor) {
  std::string text;
  for (auto [code, type] : {std::pair{major, GSS_C_GSS_CODE}, std::pair{minor, GSS_C_MECH_CODE}}) {
    if (code == 0) continue;
    OM_uint32 ctx = 0, m = 0;
    do {
      gss_buffer_desc msg = GSS_C_EMPTY_BUFFER;
      gss_display_status(&m, code, type, type == GSS_C_MECH_CODE ? &kNtlmssp : GSS_C_NO_OID, &ctx, &msg);
      if (!text.empty()) text += "; ";
      text.append(static_cast<const char*>(msg.value), msg.length);
      gss_release_buffer(&m, &msg);
    } while (ctx != 0);
  }
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

uint32_t Le32(const std::string& m, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(m[at + i]);
  return v;
}

void PutLe32(std::string& m, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) m[at + i] = char((v >> (8 * i)) & 0xff);
}

// gss-ntlmssp decodes only the layouts that carry the 8-byte version field. Clients
// such as curl send the older ones without it: a 32-byte NEGOTIATE, and an AUTHENTICATE
// whose payload starts right after its 64-byte header. Both gain a zeroed version field
// (its value when unused), with the AUTHENTICATE's field offsets moved past it.
void AddVersionField(std::string& m) {
  const size_t kNegotiate = 32, kAuthHeader = 64;
  if (m.size() < 12 || m.compare(0, 8, std::string("NTLMSSP\0", 8)) != 0) return;
  const uint32_t type = Le32(m, 8);
  if (type == 1 && m.size() == kNegotiate) {
    m.append(8, '\0');
  } else if (type == 3 && m.size() >= kAuthHeader) {
    // Six fields (LM, NT, domain, user, workstation, session key): length, room, offset.
    uint32_t first = UINT32_MAX;
    for (size_t f = 12; f < kAuthHeader - 4; f += 8) {
      const uint32_t len = uint8_t(m[f]) | uint32_t(uint8_t(m[f + 1])) << 8;
      if (len != 0) first = std::min(first, Le32(m, f + 4));
    }
    if (first != kAuthHeader) return;
    for (size_t f = 12; f < kAuthHeader - 4; f += 8) {
      const uint32_t offset = Le32(m, f + 4);
      if (offset >= kAuthHeader) PutLe32(m, f + 4, offset + 8);
    }
    m.insert(kAuthHeader, 8, '\0');
  }
}

class Acceptor {
 public:
  ~Acceptor() { Reset(); }

  void Reset() {
    OM_uint32 minor = 0;
    if (ctx_ != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &ctx_, GSS_C_NO_BUFFER);
    if (cred_ != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &cred_);
  }

  // One line from squid, one answer back.
  std::string Handle(const std::string& line) {
    if (line.size() < 2) return "BH empty request";
    const std::string verb = line.substr(0, 2);
    std::string token;
    if (line.size() > 3 && !Decode(line.substr(3), token)) return "BH bad base64";
    AddVersionField(token);
    if (verb == "YR") {
      Reset();
      if (token.empty()) return "BH no NEGOTIATE message";
      std::string out;
      OM_uint32 major = 0, minor = 0;
      if (!Step(token, out, major, minor)) return "BH " + StatusText(major, minor);
      if (major != GSS_S_CONTINUE_NEEDED) return "BH exchange ended after NEGOTIATE";
      return "TT " + Encode(reinterpret_cast<const unsigned char*>(out.data()), out.size());
    }
    if (verb == "KK") {
      if (ctx_ == GSS_C_NO_CONTEXT) return "BH KK without YR";
      std::string out;
      OM_uint32 major = 0, minor = 0;
      gss_name_t client = GSS_C_NO_NAME;
      const bool ok = Step(token, out, major, minor, &client);
      std::string answer;
      if (!ok) {
        answer = "NA " + StatusText(major, minor);
      } else if (major != GSS_S_COMPLETE) {
        answer = "NA exchange not complete";
      } else {
        gss_buffer_desc name = GSS_C_EMPTY_BUFFER;
        OM_uint32 m = 0;
        gss_display_name(&m, client, &name, nullptr);
        std::string user(static_cast<const char*>(name.value), name.length);
        // gss-ntlmssp counts the terminating NUL in the name's length.
        while (!user.empty() && user.back() == '\0') user.pop_back();
        if (user.empty() || user.find_first_of(" \r\n") != std::string::npos) user = "ntlm-user";
        gss_release_buffer(&m, &name);
        answer = "AF = " + user;
      }
      if (client != GSS_C_NO_NAME) {
        OM_uint32 m = 0;
        gss_release_name(&m, &client);
      }
      Reset();
      return answer;
    }
    return "BH unknown request " + verb;
  }

 private:
  bool Step(const std::string& in, std::string& out, OM_uint32& major, OM_uint32& minor,
            gss_name_t* client = nullptr) {
    if (cred_ == GSS_C_NO_CREDENTIAL) {
      gss_OID_set_desc mechs{1, &kNtlmssp};
      major = gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs, GSS_C_ACCEPT, &cred_, nullptr,
                               nullptr);
      if (GSS_ERROR(major)) return false;
    }
    gss_buffer_desc input{in.size(), const_cast<char*>(in.data())};
    gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
    major = gss_accept_sec_context(&minor, &ctx_, cred_, &input, GSS_C_NO_CHANNEL_BINDINGS, client, nullptr,
                                   &output, nullptr, nullptr, nullptr);
    out.assign(static_cast<const char*>(output.value), output.length);
    OM_uint32 m = 0;
    gss_release_buffer(&m, &output);
    return !GSS_ERROR(major);
  }

  gss_ctx_id_t ctx_ = GSS_C_NO_CONTEXT;
  gss_cred_id_t cred_ = GSS_C_NO_CREDENTIAL;
};

}  // namespace

// gss-ntlmssp keeps a few bytes per acceptor credential past its release; read by
// LeakSanitizer, when present, so a sanitized helper does not abort as squid stops it.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:gssntlmssp.so\n";
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zarv_ntlm_acceptor USERFILE\n");
    return 2;
  }
  setenv("NTLM_USER_FILE", argv[1], 1);
  Acceptor acceptor;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string answer = acceptor.Handle(line);
    // Refusals also go to squid's cache log, where a failing test can show why.
    if (answer.compare(0, 2, "TT") != 0) std::fprintf(stderr, "zarv_ntlm_acceptor: %s\n", answer.c_str());
    std::cout << answer << std::endl;
  }
  return 0;
}
