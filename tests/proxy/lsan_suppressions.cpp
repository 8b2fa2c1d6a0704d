// gss-ntlmssp fetches a digest from libcrypto for each password credential and never
// frees it. The leak is inside the mechanism; the fast unwinder stops inside libcrypto,
// which this binary reaches only through the security mechanisms (our MD5 is nettle's).
// Read by LeakSanitizer, when present.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:gssntlmssp.so\nleak:libcrypto.so\n";
}
