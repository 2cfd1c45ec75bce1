/*
 * Forwards the store's questions and writes to statvfs, stat and write, turning a failed query
 * into nullopt and leaving a failed write's -1 and errno to the caller.
 */
#include "store/spool_file_system.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tav {

namespace {

class RealSpoolFileSystem : public SpoolFileSystem {
 public:
  std::optional<SpaceInfo> space(const std::string& path) override {
    struct statvfs vfs;
    if (::statvfs(path.c_str(), &vfs) != 0) return std::nullopt;
    return SpaceInfo{static_cast<int64_t>(vfs.f_frsize), static_cast<int64_t>(vfs.f_bavail)};
  }

  std::optional<FileInfo> examine(const std::string& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileInfo{static_cast<uint64_t>(st.st_dev), static_cast<int64_t>(st.st_size)};
  }

  ssize_t write(int fd, const char* data, size_t length) override { return ::write(fd, data, length); }
};

}  // namespace

SpoolFileSystem& SpoolFileSystem::real() {
  // Built at the first call, which C++ makes thread-safe; it holds no state, so connections can
  // share it.
  static RealSpoolFileSystem fileSystem;
  return fileSystem;
}

}  // namespace tav
