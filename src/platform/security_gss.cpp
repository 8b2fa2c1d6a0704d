// GSS-API (MIT krb5) behind the security seam: Negotiate is SPNEGO, Kerberos the krb5
// mechanism and NTLM the NTLMSSP mechanism (gss-ntlmssp).
#include "platform/security.h"

#if defined(ZARV_HAVE_GSSAPI)

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>

#include <cstring>
#include <string>

namespace zarv::platform {

// Keeps the mechanism beside the handle so that SecInitContext asks for the same one the
// credentials were acquired for.
struct SecCredentials {
  gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
  gss_OID mech = GSS_C_NO_OID;
};

// GSS_C_NO_CONTEXT tells gss_init_sec_context to start a new exchange; it then stores its handle
// here for the later steps.
struct SecContext {
  gss_ctx_id_t ctx = GSS_C_NO_CONTEXT;
};

namespace {

// Each length counts the bytes of the OID without the literal's terminator. MechOf hands out the
// addresses of these objects and PrincipalText compares by address, so a copy of one would not be
// recognised there.
gss_OID_desc kSpnego = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};
gss_OID_desc kKrb5 = {9, const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x02")};
gss_OID_desc kNtlmssp = {10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};

// Our buffers hold whole tokens; GSS has no per-mechanism limit to report.
constexpr uint32_t kMaxToken = 65535;

// Folds ASCII letters only, independent of the locale. The loop stops at the shorter text, and the
// last comparison then rejects a mere prefix such as "NTLM" against "NTLMv".
bool EqualsNoCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return *a == *b;
}

gss_OID MechOf(const char* package) {
  if (package == nullptr) return GSS_C_NO_OID;
  if (EqualsNoCase(package, "Negotiate")) return &kSpnego;
  if (EqualsNoCase(package, "Kerberos")) return &kKrb5;
  if (EqualsNoCase(package, "NTLM")) return &kNtlmssp;
  return GSS_C_NO_OID;
}

// GSS allocates the set of mechanisms, so it has to be released once the membership test is done.
bool MechInstalled(gss_OID mech) {
  OM_uint32 minor = 0;
  gss_OID_set mechs = GSS_C_NO_OID_SET;
  if (GSS_ERROR(gss_indicate_mechs(&minor, &mechs))) return false;
  int present = 0;
  gss_test_oid_set_member(&minor, mech, mechs, &present);
  gss_release_oid_set(&minor, &mechs);
  return present != 0;
}

// The principal text each mechanism expects from user and domain.
std::string PrincipalText(gss_OID mech, const char* domain, const char* user) {
  std::string u = user != nullptr ? user : "";
  std::string d = domain != nullptr ? domain : "";
  // An empty result makes SecAcquireCredentials skip the name import and go on with GSS_C_NO_NAME.
  if (u.empty()) return {};
  // Domain "CORP" and user "anna" give "CORP\anna"; the domain keeps its case here.
  if (mech == &kNtlmssp) return d.empty() ? u : d + "\\" + u;
  // A user that already holds '@' counts as a full principal, and the domain is ignored.
  if (d.empty() || u.find('@') != std::string::npos) return u;
  // Kerberos realms are the upper-case form of the domain, as the Windows packages use them.
  for (char& c : d) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return u + "@" + d;
}

// On success the caller owns name and must release it with gss_release_name. The status is filled
// in either way.
bool ImportName(const std::string& text, gss_OID type, gss_name_t& name, SecStatus& status) {
  OM_uint32 minor = 0;
  gss_buffer_desc buf{text.size(), const_cast<char*>(text.data())};
  OM_uint32 major = gss_import_name(&minor, &buf, type, &name);
  status = {major, minor};
  return !GSS_ERROR(major);
}

// gss_display_status gives one message per call and keeps ctx nonzero while more remain. The guard
// ends the loop after eight messages, even if ctx never returns to zero.
void AppendStatus(std::string& out, OM_uint32 code, int type, gss_OID mech) {
  OM_uint32 minor = 0, ctx = 0;
  int guard = 0;
  do {
    gss_buffer_desc msg = GSS_C_EMPTY_BUFFER;
    if (GSS_ERROR(gss_display_status(&minor, code, type, mech, &ctx, &msg))) break;
    if (!out.empty()) out += "; ";
    out.append(static_cast<const char*>(msg.value), msg.length);
    gss_release_buffer(&minor, &msg);
  } while (ctx != 0 && ++guard < 8);
}

}  // namespace

bool SecAvailable() { return true; }

bool SecQueryPackage(const char* package, uint32_t& maxToken) {
  gss_OID mech = MechOf(package);
  if (mech == GSS_C_NO_OID || !MechInstalled(mech)) return false;
  maxToken = kMaxToken;
  return true;
}

bool SecAcquireCredentials(const char* package, const char* domain, const char* user, const char* password,
                           SecCredentials*& cred, SecStatus& status) {
  // Whatever cred held is released first, so it must be null or a live object on entry; after a
  // failure it is null.
  SecFreeCredentials(cred);
  status = {};
  gss_OID mech = MechOf(package);
  if (mech == GSS_C_NO_OID) {
    status.major = GSS_S_BAD_MECH;
    return false;
  }
  gss_name_t name = GSS_C_NO_NAME;
  std::string principal = PrincipalText(mech, domain, user);
  if (!principal.empty() && !ImportName(principal, GSS_C_NT_USER_NAME, name, status)) return false;

  // A set of one, on the stack and borrowing mech, limits the credentials to this mechanism; it
  // must not be passed to gss_release_oid_set.
  gss_OID_set_desc mechs{1, mech};
  gss_cred_id_t handle = GSS_C_NO_CREDENTIAL;
  OM_uint32 minor = 0;
  OM_uint32 major;
  // The password is used only together with a name. Otherwise existing credentials are taken:
  // those of the named principal, or the default ones when there is no name.
  if (password != nullptr && password[0] != '\0' && name != GSS_C_NO_NAME) {
    gss_buffer_desc pw{std::strlen(password), const_cast<char*>(password)};
    major = gss_acquire_cred_with_password(&minor, name, &pw, GSS_C_INDEFINITE, &mechs, GSS_C_INITIATE,
                                           &handle, nullptr, nullptr);
  } else {
    major =
        gss_acquire_cred(&minor, name, GSS_C_INDEFINITE, &mechs, GSS_C_INITIATE, &handle, nullptr, nullptr);
  }
  // Releasing the name writes a minor code too; a separate variable keeps the one from the acquire
  // call for status.
  OM_uint32 ignored = 0;
  if (name != GSS_C_NO_NAME) gss_release_name(&ignored, &name);
  status = {major, minor};
  if (GSS_ERROR(major)) return false;
  // The GSS handle now belongs to the new object, which the caller gives back through
  // SecFreeCredentials.
  cred = new SecCredentials{handle, mech};
  return true;
}

void SecFreeCredentials(SecCredentials*& cred) {
  if (cred == nullptr) return;
  OM_uint32 minor = 0;
  if (cred->cred != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &cred->cred);
  delete cred;
  cred = nullptr;
}

// The caller repeats this with the same ctx and the server's next token for as long as it returns
// kContinue.
SecStep SecInitContext(SecCredentials* cred, SecContext*& ctx, const char* target, const uint8_t* in,
                       size_t inLen, uint8_t* out, size_t cap, size_t& produced, SecStatus& status) {
  produced = 0;
  status = {};
  if (cred == nullptr) {
    // Never fall back to whatever identity the process happens to hold.
    status.major = GSS_S_NO_CRED;
    return SecStep::kFailed;
  }
  // "service/host" (the Windows form) is the host-based service "service@host".
  std::string service = target != nullptr ? target : "";
  if (size_t slash = service.find('/'); slash != std::string::npos) service[slash] = '@';
  gss_name_t name = GSS_C_NO_NAME;
  if (!ImportName(service, GSS_C_NT_HOSTBASED_SERVICE, name, status)) return SecStep::kFailed;

  // From here on ctx stays with the caller even when the step fails, so SecDeleteContext has to
  // follow in either case.
  if (ctx == nullptr) ctx = new SecContext;
  gss_buffer_desc input{inLen, const_cast<uint8_t*>(in)};
  gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
  OM_uint32 minor = 0;
  OM_uint32 major = gss_init_sec_context(&minor, cred->cred, &ctx->ctx, name, cred->mech, 0, GSS_C_INDEFINITE,
                                         GSS_C_NO_CHANNEL_BINDINGS, in != nullptr ? &input : GSS_C_NO_BUFFER,
                                         nullptr, &output, nullptr, nullptr);
  OM_uint32 ignored = 0;
  gss_release_name(&ignored, &name);
  status = {major, minor};
  SecStep step = SecStep::kFailed;
  if (!GSS_ERROR(major)) {
    // A token that does not fit is not sent in part: produced stays 0, and GSS_S_FAILURE replaces
    // the major code, which itself held no error.
    if (output.length > cap) {
      status.major = GSS_S_FAILURE;
    } else {
      if (output.length > 0) std::memcpy(out, output.value, output.length);
      produced = output.length;
      // GSS_S_CONTINUE_NEEDED is an informational bit that GSS_ERROR does not count, hence the
      // mask. Even kDone can come with a last token to send, so produced matters in both cases.
      step = (major & GSS_S_CONTINUE_NEEDED) != 0 ? SecStep::kContinue : SecStep::kDone;
    }
  }
  // GSS allocates the output and may return a token along with an error, so this runs whatever the
  // outcome.
  if (output.value != nullptr) {
    std::memset(output.value, 0, output.length);
    gss_release_buffer(&ignored, &output);
  }
  return step;
}

// Nulling the caller's pointer makes a second call harmless. GSS_C_NO_BUFFER means that no closing
// token for the peer is asked for.
void SecDeleteContext(SecContext*& ctx) {
  if (ctx == nullptr) return;
  OM_uint32 minor = 0;
  if (ctx->ctx != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &ctx->ctx, GSS_C_NO_BUFFER);
  delete ctx;
  ctx = nullptr;
}

// The general GSS text comes first, then the mechanism's own when minor is nonzero, joined by ";
// ". SecStatus does not record the mechanism, so none is named in the lookup.
std::string SecStatusText(const SecStatus& status) {
  std::string text;
  AppendStatus(text, status.major, GSS_C_GSS_CODE, GSS_C_NO_OID);
  if (status.minor != 0) AppendStatus(text, status.minor, GSS_C_MECH_CODE, GSS_C_NO_OID);
  return text;
}

}  // namespace zarv::platform

#else  // no GSS-API at build time: integrated authentication is unavailable

namespace zarv::platform {

// Empty definitions complete the header's forward declarations. No object of either type is
// created in this branch, so the free and delete functions only null the pointer.
struct SecCredentials {};
struct SecContext {};

bool SecAvailable() { return false; }
bool SecQueryPackage(const char*, uint32_t&) { return false; }
bool SecAcquireCredentials(const char*, const char*, const char*, const char*, SecCredentials*& cred,
                           SecStatus& status) {
  cred = nullptr;
  status = {1, 0};
  return false;
}
void SecFreeCredentials(SecCredentials*& cred) { cred = nullptr; }
SecStep SecInitContext(SecCredentials*, SecContext*& ctx, const char*, const uint8_t*, size_t, uint8_t*,
                       size_t, size_t& produced, SecStatus& status) {
  ctx = nullptr;
  produced = 0;
  status = {1, 0};
  return SecStep::kFailed;
}
void SecDeleteContext(SecContext*& ctx) { ctx = nullptr; }
std::string SecStatusText(const SecStatus&) { return "no security interface"; }

}  // namespace zarv::platform

#endif
