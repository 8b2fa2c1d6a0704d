// Files and folders for the logs and the switch file, and the module path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace zarv::platform {

// The platform's path separator.
inline constexpr char kPathSeparator = '/';

// Full path of the loaded library file (the module holding this code) into out;
// false when unknown or when it does not fit.
bool ModuleFilePath(char* out, size_t size);

// Creates one folder (not its parents); true when it exists afterwards.
bool MakeFolder(const char* path);

bool FileExists(const char* path);

// Opens a file with a C runtime mode ("at", "wt", ...).
std::FILE* OpenFile(const char* path, const char* mode);

// Size of an open file in bytes, or -1.
int64_t FileSize(std::FILE* f);

// Cuts an open file to zero bytes and moves its position to the start.
bool TruncateFile(std::FILE* f);

}  // namespace zarv::platform
