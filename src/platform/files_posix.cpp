// Files, folders and the module path on POSIX systems.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/files.h"

namespace zarv::platform {

bool ModuleFilePath(char* out, size_t size) {
  if (out == nullptr || size == 0) return false;
  out[0] = '\0';
  Dl_info info{};
  // Any address inside this module names the module: this function's own.
  if (dladdr(reinterpret_cast<void*>(&ModuleFilePath), &info) == 0 || info.dli_fname == nullptr ||
      info.dli_fname[0] == '\0') {
    return false;
  }
  const char* path = info.dli_fname;
  // The loader keeps the name it was given; a relative one depends on the
  // working folder, so resolve it while that is still the one used at load.
  char resolved[PATH_MAX];
  if (path[0] != '/' && realpath(path, resolved) != nullptr) path = resolved;
  size_t length = std::strlen(path);
  if (length >= size) return false;
  std::memcpy(out, path, length + 1);
  return true;
}

bool MakeFolder(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  if (mkdir(path, 0755) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st {};
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  struct stat st {};
  return stat(path, &st) == 0;
}

bool FolderWritable(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  char probe[kMaxPath];
  const int n = std::snprintf(probe, sizeof(probe), "%s/.zarv-probe-%ld", path, static_cast<long>(getpid()));
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(probe)) return false;
  const int fd = open(probe, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  unlink(probe);
  return true;
}

bool EnvironmentText(const char* name, char* out, size_t size) {
  if (name == nullptr || out == nullptr || size == 0) return false;
  out[0] = '\0';
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') return false;
  const size_t length = std::strlen(value);
  if (length >= size) return false;
  std::memcpy(out, value, length + 1);
  return true;
}

bool UserStateFolder(char* out, size_t size) {
  char base[kMaxPath];
  int n = 0;
  if (EnvironmentText("XDG_STATE_HOME", base, sizeof(base)) && base[0] == '/') {
    n = std::snprintf(out, size, "%s/zarvcomm", base);
  } else if (EnvironmentText("HOME", base, sizeof(base))) {
    n = std::snprintf(out, size, "%s/.local/state/zarvcomm", base);
  } else {
    return false;
  }
  if (n <= 0 || static_cast<size_t>(n) >= size) {
    out[0] = '\0';
    return false;
  }
  return true;
}

std::FILE* OpenFile(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr || path[0] == '\0') return nullptr;
  // POSIX streams have no text mode: drop 't'. Keep log descriptors out of
  // child processes ('e', close-on-exec).
  char posixMode[16];
  size_t n = 0;
  for (const char* p = mode; *p != '\0' && n + 2 < sizeof(posixMode); ++p) {
    if (*p != 't') posixMode[n++] = *p;
  }
  posixMode[n++] = 'e';
  posixMode[n] = '\0';
  return std::fopen(path, posixMode);
}

int64_t FileSize(std::FILE* f) {
  if (f == nullptr) return -1;
  std::fflush(f);
  struct stat st {};
  if (fstat(fileno(f), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool TruncateFile(std::FILE* f) {
  if (f == nullptr) return false;
  std::fflush(f);
  if (ftruncate(fileno(f), 0) != 0) return false;
  return SeekFile(f, 0);
}

int64_t FilePosition(std::FILE* f) {
  if (f == nullptr) return -1;
  off_t position = ftello(f);
  return position < 0 ? -1 : static_cast<int64_t>(position);
}

bool SeekFile(std::FILE* f, int64_t position) {
  if (f == nullptr || position < 0) return false;
  if (fseeko(f, static_cast<off_t>(position), SEEK_SET) != 0) return false;
  std::clearerr(f);
  return true;
}

bool SetFileLength(std::FILE* f, int64_t length) {
  if (f == nullptr || length < 0) return false;
  std::fflush(f);
  return ftruncate(fileno(f), static_cast<off_t>(length)) == 0;
}

}  // namespace zarv::platform
