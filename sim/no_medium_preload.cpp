// tavsim-no-medium.so: preloaded into the real wodim by cdrecord-dummy when
// a track names a simulated drive that holds no readable medium. Opening
// the path in TAVSIM_NO_MEDIUM then fails with ENOMEDIUM, as opening an
// empty drive's device does, so wodim reports it in its own words and exit
// status. Every other open goes to the C library unchanged, and wodim's
// children do not inherit the library. Plain C interfaces only: it lives
// inside a program that is not ours.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

using OpenFunction = int (*)(const char*, int, ...);

bool refused(const char* path) {
  const char* empty = std::getenv("TAVSIM_NO_MEDIUM");
  return path != nullptr && empty != nullptr && *empty != '\0' && std::strcmp(path, empty) == 0;
}

mode_t modeArgument(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

int openThrough(const char* name, const char* path, int flags, mode_t mode) {
  if (refused(path)) {
    errno = ENOMEDIUM;
    return -1;
  }
  auto next = reinterpret_cast<OpenFunction>(::dlsym(RTLD_NEXT, name));
  if (next == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return next(path, flags, mode);
}

// wodim's own children (the drive emulator behind its remote transport)
// get the preload list the caller had, without this library.
__attribute__((constructor)) void restorePreloadList() {
  const char* before = std::getenv("TAVSIM_PRELOAD_BEFORE");
  if (before != nullptr && *before != '\0') ::setenv("LD_PRELOAD", before, 1);
  else ::unsetenv("LD_PRELOAD");
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = modeArgument(flags, args);
  va_end(args);
  return openThrough("open", path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = modeArgument(flags, args);
  va_end(args);
  return openThrough("open64", path, flags, mode);
}

}  // extern "C"
