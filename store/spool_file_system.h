// SpoolFileSystem is the store's window on the file system that holds the
// spool: free blocks, device numbers and sizes, and the descriptor writes of
// uploaded bytes. The daemon uses the real one; tests replace it to fill a
// disk or to make a write fail with a chosen error.
// Implementations must be thread-safe: the store asks space and examine
// under its mutex, and writes from many connections at once outside it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tav {

struct SpaceInfo {
  int64_t blockSize = 0;        // fragment size, the unit of availableBlocks
  int64_t availableBlocks = 0;  // free blocks for unprivileged users
};

struct FileInfo {
  uint64_t device = 0;
  int64_t size = 0;
};

class SpoolFileSystem {
 public:
  virtual ~SpoolFileSystem() = default;
  // statvfs of the file system holding `path`; nothing when it fails.
  virtual std::optional<SpaceInfo> space(const std::string& path) = 0;
  // stat of `path` (following links); nothing when it fails.
  virtual std::optional<FileInfo> examine(const std::string& path) = 0;
  // One write(2): the count written, or -1 with errno set.
  virtual ssize_t write(int fd, const char* data, size_t length) = 0;

  // The real file system (process-wide, stateless).
  static SpoolFileSystem& real();
};

}  // namespace tav
