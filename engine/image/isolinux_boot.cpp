#include "engine/image/isolinux_boot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/exception.h"
#include "foundation/files.h"
#include "log/log.h"

namespace tav {

namespace {

enum class Entry { missing, directory, link, other };

Entry entryAt(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Entry::missing;
  if (S_ISLNK(st.st_mode)) return Entry::link;
  return S_ISDIR(st.st_mode) ? Entry::directory : Entry::other;
}

struct BootFolder {
  std::string path;
  std::string prefix;    // of the boot files on the disc
  std::string linkedAt;  // the link on the way, if any
};

// The first boot folder of the session, found as mkisofs finds it (through
// links, as it follows them).
std::optional<BootFolder> bootFolder(const std::string& dataDirectory) {
  for (const char* prefix : {"", "boot/"}) {
    BootFolder folder{joinPath(dataDirectory, std::string(prefix) + "isolinux"), prefix, ""};
    if (!isDirectory(folder.path)) continue;
    std::string top = joinPath(dataDirectory, "boot");
    if (entryAt(folder.path) == Entry::link) folder.linkedAt = folder.path;
    else if (folder.prefix == "boot/" && entryAt(top) == Entry::link) folder.linkedAt = top;
    return folder;
  }
  return std::nullopt;
}

const std::string* firstExisting(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (::access(path.c_str(), R_OK) == 0) return &path;
  }
  return nullptr;
}

// Replaces whatever stands at `target` (a link, a file shared with another
// name) by a fresh copy of the system's boot loader. The new file is
// created exclusively, so a name that reappears is never written through.
void copyBootLoader(const std::string& target, const std::string& source) {
  std::string bytes;
  try {
    bytes = readWholeFile(source);
  } catch (const Exception&) {
    return;
  }
  ::unlink(target.c_str());
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  bool complete = writeAll(fd, bytes);
  ::close(fd);
  if (!complete) {
    ::unlink(target.c_str());
    return;
  }
  Log::instance().logf(kLogToolOutput, "boot: %s %zu of %zu bytes", target.c_str(), bytes.size(), bytes.size());
}

// The session's own boot loader: a regular file with no other name.
bool ownRegularFile(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// Mode 0644 and writable by the server, checked on the file itself.
bool makeWritable(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool usable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, 0644) == 0;
  ::close(fd);
  return usable;
}

}  // namespace

std::optional<std::string> prepareIsolinux(const std::string& dataDirectory,
                                           const std::vector<std::string>& systemBootLoaders) {
  std::optional<BootFolder> folder = bootFolder(dataDirectory);
  if (!folder) return std::nullopt;
  const std::string& path = folder->path;
  std::string config = joinPath(path, "isolinux.cfg");
  if (entryAt(config) == Entry::missing) return std::nullopt;
  // The boot loader below would be written outside the spool.
  if (!folder->linkedAt.empty()) {
    throw Exception::format("Boot folder %s is a symbolic link", folder->linkedAt.c_str());
  }
  Log& log = Log::instance();
  log.logf(kLogToolOutput, "boot: %s found", config.c_str());

  std::string bootLoader = joinPath(path, "isolinux.bin");
  if (!ownRegularFile(bootLoader)) {
    if (const std::string* source = firstExisting(systemBootLoaders)) copyBootLoader(bootLoader, *source);
  }
  if (!ownRegularFile(bootLoader) || !makeWritable(bootLoader)) return std::nullopt;
  log.logf(kLogToolOutput, "boot: %s OK", bootLoader.c_str());
  return folder->prefix;
}

}  // namespace tav
