// MD5 and random bytes from the system's BCrypt provider.
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/crypto.h"

namespace zarv::platform {

namespace {

bool Ok(NTSTATUS status) { return status >= 0; }

// One provider for the process, opened on first use (never under the loader lock) and
// kept to the end: a hash object is cheap, the provider lookup is not.
BCRYPT_ALG_HANDLE Md5Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!Ok(BCryptOpenAlgorithmProvider(&h, BCRYPT_MD5_ALGORITHM, nullptr, 0))) h = nullptr;
    return h;
  }();
  return provider;
}

bool HashMd5(const void* data, size_t n, uint8_t out[kMd5Size]) {
  BCRYPT_ALG_HANDLE alg = Md5Provider();
  if (alg == nullptr) return false;
  // With no object buffer the provider keeps the hash state itself.
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!Ok(BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0))) return false;
  bool ok = true;
  auto* p = static_cast<PUCHAR>(const_cast<void*>(data));
  while (ok && n > 0) {
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(n, ULONG_MAX));
    ok = Ok(BCryptHashData(hash, p, chunk, 0));
    p += chunk;
    n -= chunk;
  }
  ok = ok && Ok(BCryptFinishHash(hash, out, static_cast<ULONG>(kMd5Size), 0));
  BCryptDestroyHash(hash);
  return ok;
}

}  // namespace

void Md5(const void* data, size_t n, uint8_t out[kMd5Size]) {
  // The provider is part of every supported system; should it still fail, the digest is
  // all zeros, which no peer accepts, rather than whatever the caller's buffer held.
  if (!HashMd5(data, n, out)) std::memset(out, 0, kMd5Size);
}

bool RandomBytes(void* out, size_t n) {
  auto* p = static_cast<PUCHAR>(out);
  while (n > 0) {
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(n, ULONG_MAX));
    if (!Ok(BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
    p += chunk;
    n -= chunk;
  }
  return true;
}

}  // namespace zarv::platform
