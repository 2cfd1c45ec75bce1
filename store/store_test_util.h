// Test helpers of the store tests: a temporary directory that removes
// itself, file helpers, a scripted session-line waiter and a small disk.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "queue/queue.h"
#include "foundation/exception.h"
#include "foundation/files.h"
#include "store/spool_file_system.h"
#include "store/store.h"

namespace tav::testing {

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tav-store-XXXXXX";
    path_ = ::mkdtemp(pattern.data()) ? pattern : "";
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The message of the Exception the action throws.
inline std::string messageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.message();
  }
  return "<no exception>";
}

inline bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

inline bool isLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

inline bool isDirectory(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

inline std::string readFile(const std::string& path) {
  try {
    return readWholeFile(path);
  } catch (const Exception&) {
    return "<missing>";
  }
}

inline void writeFile(const std::string& path, const std::string& text) { atomicWriteFile(path, text); }

inline void setMtime(const std::string& path, time_t t) {
  struct timespec times[2] = {{t, 0}, {t, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// A stored (closed) session as an earlier run left it.
inline void makeStoredSession(const std::string& spool, const std::string& name, int sizeKB, int files,
                              int tracks, time_t mtime) {
  std::string dir = spool + "/" + name;
  ::mkdir(dir.c_str(), 0700);
  ::mkdir((dir + "/track001").c_str(), 0700);
  writeFile(dir + "/track001/data", std::string(static_cast<size_t>(sizeKB) * 1024, 'o'));
  writeFile(dir + "/TAVserver.info", "sizeInKBytes=" + std::to_string(sizeKB) + "\nfiles=" +
                                         std::to_string(files) + "\ntracks=" + std::to_string(tracks) + "\n");
  setMtime(dir, mtime);
}

// Answers the session line as a scripted client would: records the ranks
// it is told and runs `onPoll` for every one-second poll.
class FakeWaiter : public ServiceWaiter {
 public:
  std::vector<int> ranks;
  int polls = 0;
  std::function<bool(int poll)> onPoll = [](int) { return false; };

  void notifyRank(int rank) override { ranks.push_back(rank); }
  bool pollCancel() override { return onPoll(++polls); }
};

// A disk of `capacity` bytes holding the spool: what the files below the
// spool take is used, writes beyond the rest fail with ENOSPC after
// writing what fits, as a real file system does.
class SmallDisk : public SpoolFileSystem {
 public:
  SmallDisk(std::string spool, int64_t capacity) : spool_(std::move(spool)), capacity_(capacity) {}

  std::optional<SpaceInfo> space(const std::string&) override {
    int64_t freeBytes = std::max<int64_t>(0, capacity_ - used(spool_));
    return SpaceInfo{kBlock, freeBytes / kBlock};
  }
  std::optional<FileInfo> examine(const std::string& path) override {
    return SpoolFileSystem::real().examine(path);
  }
  ssize_t write(int fd, const char* data, size_t length) override {
    int64_t room = capacity_ - used(spool_);
    if (room <= 0) {
      errno = ENOSPC;
      return -1;
    }
    return ::write(fd, data, std::min<size_t>(length, static_cast<size_t>(room)));
  }

  static constexpr int64_t kBlock = 1024;

 private:
  static int64_t used(const std::string& spool) {
    int64_t total = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(spool, ignored)) {
      if (entry.is_regular_file(ignored)) total += static_cast<int64_t>(entry.file_size(ignored));
    }
    return total;
  }

  std::string spool_;
  int64_t capacity_;
};

inline StoreSettings settingsFor(const std::string& spool) {
  StoreSettings settings;
  settings.spoolDir = spool;
  settings.maxOpenSessions = 3;
  settings.maxMBytesInSpoolDir = 4000;
  settings.maxMBytesPerSession = 800;
  settings.reservedMBytes = 0;
  return settings;
}

}  // namespace tav::testing
