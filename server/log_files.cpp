#include "server/log_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/files.h"

namespace tav {

bool giveRegularFile(const std::string& path, uid_t uid, gid_t gid) {
  // O_PATH opens without reading anything (a device or FIFO is not
  // touched); O_NOFOLLOW makes a link open as the link itself.
  int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status;
  bool changed = false;
  // A second name of the file could be someone else's file linked here.
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1)
    changed = ::fchownat(fd, "", uid, gid, AT_EMPTY_PATH) == 0;
  ::close(fd);
  return changed;
}

void prepareLogFiles(const std::string& logDir, uid_t uid, gid_t gid) {
  giveRegularFile(joinPath(logDir, "connects"), uid, gid);
  giveRegularFile(joinPath(logDir, "log"), uid, gid);
}

}  // namespace tav
