/*
 * Wraps the system's file calls for directories, whole files, pipes and path text. Replacing a
 * file builds on writeAll and a rename, and reports failure by exception, while the descriptor
 * helpers report it in their return value.
 */
#include "foundation/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/exception.h"

namespace tav {

void mkdirs(std::string_view path) {
  std::string p(path.substr(0, std::min<size_t>(path.size(), 1023)));
  // Starting at 1 skips a leading "/", whose prefix would be empty. "/a/b/c" makes "/a" and then
  // "/a/b".
  for (size_t i = 1; i < p.size(); ++i) {
    if (p[i] == '/') ::mkdir(p.substr(0, i).c_str(), 0700);
  }
}

int32_t readInt32LE(FILE* in) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    int c = fgetc(in);
    if (c == EOF) throw Exception("Unexpected end of input stream");
    // The bytes are gathered unsigned, so a fourth byte of 0x80 or more can be shifted into the
    // top bits; the cast then gives a negative number.
    value |= static_cast<uint32_t>(c) << (8 * i);
  }
  return static_cast<int32_t>(value);
}

namespace {
std::string errorText() { return std::strerror(errno); }

}  // namespace

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void atomicWriteFile(const std::string& path, std::string_view contents, mode_t newMode) {
  // The same directory means the same file system, which rename needs to replace the file in one
  // step.
  std::string temp = path + ".tmpXXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) throw Exception("Cannot write " + path + ": " + errorText());
  struct stat old;
  bool existed = ::stat(path.c_str(), &old) == 0;
  bool ok = writeAll(fd, contents);
  // mkstemp creates the file with mode 0600, so the mode must be set explicitly; fchmod is not
  // subject to the umask.
  if (ok) ok = ::fchmod(fd, existed ? (old.st_mode & 07777) : newMode) == 0;
  if (ok && existed) {
    // Only root may give a file away; a daemon rewriting its own files
    // keeps owner and group unchanged anyway.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM) ok = false;
  }
  // The data must be on disk before the rename makes it visible under the real name.
  if (ok) ok = ::fsync(fd) == 0;
  // Taken before close, which may overwrite errno.
  std::string reason = ok ? "" : errorText();
  if (::close(fd) != 0 && ok) {
    ok = false;
    reason = errorText();
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    reason = errorText();
  }
  if (!ok) {
    ::unlink(temp.c_str());
    throw Exception("Cannot write " + path + ": " + reason);
  }
}

int growPipe(int fd, int bytes) {
  int current = ::fcntl(fd, F_GETPIPE_SZ);
  if (current < 0) return -1;
  // With 64 KiB now and 1 MiB asked for, this tries 1 MiB, 512, 256 and 128 KiB; a request no
  // larger than the current size skips the loop.
  for (int wanted = bytes; wanted > current; wanted /= 2) {
    int got = ::fcntl(fd, F_SETPIPE_SZ, wanted);
    if (got >= 0) return got;
    if (errno != EPERM && errno != EBUSY) break;
  }
  return current;
}

std::string readWholeFile(const std::string& path) {
  FILE* f = ::fopen(path.c_str(), "rb");
  if (!f) throw Exception("Cannot open " + path);
  std::string text;
  char buffer[8192];
  size_t n;
  while ((n = ::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  ::fclose(f);
  return text;
}

std::string stripTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  joined += '/';
  joined += name;
  return stripTrailingSlashes(joined);
}

bool isDirectory(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace tav
