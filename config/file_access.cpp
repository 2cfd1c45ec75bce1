/*
 * Answers the questions from stat data, except for isReadable(), which really opens the file and
 * so speaks for the running process. The two tree checks call themselves through allEntries(),
 * which ends at the first entry that fails. Their depths run in opposite directions:
 * isReadWritable() counts down to a limit, while isOwnedBy() counts up to tell the starting path
 * from what lies below it.
 */
#include "config/file_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string_view>

#include "foundation/files.h"

namespace tav {

namespace {

// Calls `visit` for every entry of the directory but "." and ".."; stops
// and returns false as soon as a visit does. False when the directory
// cannot be read.
bool allEntries(const std::string& dir, const std::function<bool(const std::string&)>& visit) {
  std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), &::closedir);
  if (!handle) return false;
  while (dirent* entry = ::readdir(handle.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!visit(joinPath(dir, name))) return false;
  }
  return true;
}

bool isLink(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

}  // namespace

bool pathExists(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0;
}

bool isReadable(const std::string& path) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOCTTY keeps a terminal
  // from becoming the controlling one.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool isReadWritable(const std::string& path, uid_t uid, gid_t gid, int depth) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return false;
  // Just one class applies, as in the kernel: an owner facing mode 0060 is refused even if the
  // group bits would admit him.
  mode_t pair = status.st_uid == uid ? (status.st_mode >> 6) : status.st_gid == gid ? (status.st_mode >> 3)
                                                                                     : status.st_mode;
  if ((pair & 06) != 06) return false;
  if (!S_ISDIR(status.st_mode) || depth < 1) return true;
  return allEntries(path, [&](const std::string& entry) {
    // Depth 0 checks the target's own bits and stops there.
    if (isLink(entry)) return isReadWritable(entry, uid, gid, 0);
    return isReadWritable(entry, uid, gid, depth - 1);
  });
}

bool isOwnedBy(const std::string& path, uid_t uid, int depth) {
  struct stat status;
  // Only the starting path has depth 0; below it lstat reports a link as a link, so the walk never
  // follows one.
  int read = depth == 0 ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status);
  if (read != 0 || status.st_uid != uid) return false;
  if (!S_ISDIR(status.st_mode)) return true;
  return allEntries(path, [&](const std::string& entry) { return isOwnedBy(entry, uid, depth + 1); });
}

}  // namespace tav
