// Files, folders and the module path on Windows, through the C runtime and Win32.
#include <windows.h>

#include <direct.h>
#include <errno.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <cstring>

#include "platform/files.h"

namespace zarv::platform {

namespace {

HANDLE OsHandle(std::FILE* f) {
  intptr_t h = _get_osfhandle(_fileno(f));
  return h == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(h);
}

}  // namespace

bool ModuleFilePath(char* out, size_t size) {
  if (out == nullptr || size == 0) return false;
  out[0] = '\0';
  // The module that holds this very function, whatever the host renamed it to.
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&ModuleFilePath), &module)) {
    return false;
  }
  char path[kMaxPath];
  DWORD n = GetModuleFileNameA(module, path, static_cast<DWORD>(sizeof(path)));
  // A path that filled the whole buffer was cut (the call then returns the size).
  if (n == 0 || n >= sizeof(path) || n >= size) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out, path, n + 1);
  return true;
}

bool MakeFolder(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  if (_mkdir(path) == 0) return true;
  if (errno != EEXIST) return false;
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FileExists(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

bool FolderWritable(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  char probe[kMaxPath];
  const int n = std::snprintf(probe, sizeof(probe), "%s\\.zarv-probe-%lu", path,
                              static_cast<unsigned long>(GetCurrentProcessId()));
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(probe)) return false;
  // Deleted when closed: nothing is left behind even if the process ends here.
  HANDLE h = CreateFileA(probe, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

bool EnvironmentText(const char* name, char* out, size_t size) {
  if (name == nullptr || out == nullptr || size == 0) return false;
  out[0] = '\0';
  const DWORD n = GetEnvironmentVariableA(name, out, static_cast<DWORD>(size));
  if (n == 0 || n >= size) {
    out[0] = '\0';
    return false;
  }
  return true;
}

bool UserStateFolder(char* out, size_t size) {
  char base[kMaxPath];
  if (!EnvironmentText("LOCALAPPDATA", base, sizeof(base))) return false;
  const int n = std::snprintf(out, size, "%s\\ZarvComm", base);
  if (n <= 0 || static_cast<size_t>(n) >= size) {
    out[0] = '\0';
    return false;
  }
  return true;
}

std::FILE* OpenFile(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr || path[0] == '\0') return nullptr;
  // The C runtime's own modes: 't' gives text mode, so "\n" is written as CRLF.
  std::FILE* f = std::fopen(path, mode);
  // Keep log handles out of child processes the host starts.
  if (f != nullptr) {
    HANDLE h = OsHandle(f);
    if (h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  }
  return f;
}

int64_t FileSize(std::FILE* f) {
  if (f == nullptr) return -1;
  std::fflush(f);
  HANDLE h = OsHandle(f);
  LARGE_INTEGER size{};
  if (h == INVALID_HANDLE_VALUE || !GetFileSizeEx(h, &size)) return -1;
  return static_cast<int64_t>(size.QuadPart);
}

bool TruncateFile(std::FILE* f) {
  if (f == nullptr) return false;
  return SetFileLength(f, 0) && SeekFile(f, 0);
}

int64_t FilePosition(std::FILE* f) {
  if (f == nullptr) return -1;
  // In text mode the runtime counts the CR it adds: this is the byte position.
  __int64 position = _ftelli64(f);
  return position < 0 ? -1 : static_cast<int64_t>(position);
}

bool SeekFile(std::FILE* f, int64_t position) {
  if (f == nullptr || position < 0) return false;
  if (_fseeki64(f, static_cast<__int64>(position), SEEK_SET) != 0) return false;
  std::clearerr(f);
  return true;
}

bool SetFileLength(std::FILE* f, int64_t length) {
  if (f == nullptr || length < 0) return false;
  if (std::fflush(f) != 0) return false;
  HANDLE h = OsHandle(f);
  if (h == INVALID_HANDLE_VALUE) return false;
  // SetEndOfFile cuts or extends at the handle's position: move there and back.
  LARGE_INTEGER zero{}, here{}, target{};
  target.QuadPart = length;
  if (!SetFilePointerEx(h, zero, &here, FILE_CURRENT)) return false;
  bool ok = SetFilePointerEx(h, target, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  SetFilePointerEx(h, here, nullptr, FILE_BEGIN);
  return ok;
}

}  // namespace zarv::platform
