// Digest, Base64 and random bytes for the proxy authentication schemes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarv::platform {

inline constexpr size_t kMd5Size = 16;

// MD5 (RFC 1321) of n bytes.
void Md5(const void* data, size_t n, uint8_t out[kMd5Size]);

// Lower-case hexadecimal MD5 of a text (32 characters).
std::string Md5Hex(std::string_view text);

// Standard Base64 with padding (RFC 4648, section 4).
std::string Base64Encode(const void* data, size_t n);

// Strict decoder: the standard alphabet, padding only at the end, length a multiple of 4.
// Returns false (and leaves out empty) on anything else.
bool Base64Decode(std::string_view text, std::vector<uint8_t>& out);

// n bytes from the operating system's random source; false when it fails.
bool RandomBytes(void* out, size_t n);

}  // namespace zarv::platform
