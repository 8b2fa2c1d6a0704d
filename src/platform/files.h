// Files and folders for the logs and the switch file, and the module path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace zarv::platform {

// The platform's path separator.
#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// What a "\n" written to a text-mode stream ("wt", "a+t") becomes in the file.
#if defined(_WIN32)
inline constexpr char kTextLineEnd[] = "\r\n";
#else
inline constexpr char kTextLineEnd[] = "\n";
#endif

// Room for one path, terminator included. Windows keeps its classic 260;
// elsewhere install trees run deeper than that.
#if defined(_WIN32)
inline constexpr size_t kMaxPath = 260;
#else
inline constexpr size_t kMaxPath = 4096;
#endif

// Longest folder path the system creates, terminator included: Windows keeps
// room for an 8.3 file name inside its 260.
#if defined(_WIN32)
inline constexpr size_t kMaxFolderPath = 248;
#else
inline constexpr size_t kMaxFolderPath = kMaxPath;
#endif

// Full path of the loaded library file (the module holding this code) into out;
// false when unknown or when it does not fit.
bool ModuleFilePath(char* out, size_t size);

// Creates one folder (not its parents); true when it exists afterwards.
bool MakeFolder(const char* path);

bool FileExists(const char* path);

// True when a file can be made in the folder: a probe file is created and removed.
bool FolderWritable(const char* path);

// The text of an environment variable into out; false when unset, empty or too long.
bool EnvironmentText(const char* name, char* out, size_t size);

// The per-user folder for a library's state: $XDG_STATE_HOME/zarvcomm (an
// absolute XDG_STATE_HOME only) or $HOME/.local/state/zarvcomm on POSIX,
// %LOCALAPPDATA%\ZarvComm on Windows; no trailing separator. False when the
// variables it derives from are unset.
bool UserStateFolder(char* out, size_t size);

// Opens a file with a C runtime mode ("at", "wt", ...).
std::FILE* OpenFile(const char* path, const char* mode);

// Size of an open file in bytes, or -1.
int64_t FileSize(std::FILE* f);

// Cuts an open file to zero bytes and moves its position to the start.
bool TruncateFile(std::FILE* f);

// Current byte position of an open stream, or -1.
int64_t FilePosition(std::FILE* f);

// Moves an open stream to an absolute byte position and clears its error and
// end-of-file state.
bool SeekFile(std::FILE* f, int64_t position);

// Sets the length of an open file (cutting or extending it); the position stays.
bool SetFileLength(std::FILE* f, int64_t length);

}  // namespace zarv::platform
