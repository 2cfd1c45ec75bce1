#include "engine/isolinux_boot.h"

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

// The boot folder and its prefix on the disc. A link among the folders
// would lead the copy below out of the spool, so the session is refused.
std::optional<std::pair<std::string, std::string>> bootFolder(const std::string& dataDirectory) {
  for (const char* prefix : {"", "boot/"}) {
    std::string top = joinPath(dataDirectory, prefix[0] == '\0' ? "isolinux" : "boot");
    if (entryAt(top) == Entry::link) throw Exception::format("Boot folder %s is a symbolic link", top.c_str());
    std::string folder = joinPath(dataDirectory, std::string(prefix) + "isolinux");
    Entry entry = entryAt(folder);
    if (entry == Entry::link) throw Exception::format("Boot folder %s is a symbolic link", folder.c_str());
    if (entry == Entry::directory) return std::make_pair(folder, std::string(prefix));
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
  std::optional<std::pair<std::string, std::string>> folder = bootFolder(dataDirectory);
  if (!folder) return std::nullopt;
  const auto& [path, prefix] = *folder;
  std::string config = joinPath(path, "isolinux.cfg");
  if (entryAt(config) == Entry::missing) return std::nullopt;
  Log& log = Log::instance();
  log.logf(kLogToolOutput, "boot: %s found", config.c_str());

  std::string bootLoader = joinPath(path, "isolinux.bin");
  if (!ownRegularFile(bootLoader)) {
    if (const std::string* source = firstExisting(systemBootLoaders)) copyBootLoader(bootLoader, *source);
  }
  if (!ownRegularFile(bootLoader) || !makeWritable(bootLoader)) return std::nullopt;
  log.logf(kLogToolOutput, "boot: %s OK", bootLoader.c_str());
  return prefix;
}

}  // namespace tav
