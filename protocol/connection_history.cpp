#include "protocol/connection_history.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/exception.h"
#include "foundation/files.h"
#include "log/log.h"

namespace tav {

namespace {

constexpr size_t kLineDumpsKept = 1000;

// The dump files of the folder in use, oldest first: scanned once, then
// kept up to date by this process.
struct LineDumpFolder {
  std::string dir;  // empty until scanned
  std::deque<std::string> names;
};

std::mutex gStatisticsMutex;
// Guarded by gStatisticsMutex:
int gLineDumps = 0;
LineDumpFolder gLineDumpFolder;

// The dumps in the folder (regular files named "pid..."), oldest first.
std::deque<std::string> scanLineDumps(int dirFd) {
  std::vector<std::pair<struct timespec, std::string>> found;
  int listFd = ::dup(dirFd);
  DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
  if (dir == nullptr) {
    if (listFd >= 0) ::close(listFd);
    return {};
  }
  while (const struct dirent* entry = ::readdir(dir)) {
    struct stat status;
    if (std::string_view(entry->d_name).starts_with("pid") &&
        ::fstatat(dirFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode))
      found.emplace_back(status.st_mtim, entry->d_name);
  }
  ::closedir(dir);
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.first.tv_sec != b.first.tv_sec) return a.first.tv_sec < b.first.tv_sec;
    if (a.first.tv_nsec != b.first.tv_nsec) return a.first.tv_nsec < b.first.tv_nsec;
    return a.second < b.second;
  });
  std::deque<std::string> names;
  for (auto& [time, name] : found) names.push_back(std::move(name));
  return names;
}

// Takes the new dump into the list and removes the oldest beyond the cap.
void keepNewestDumps(int dirFd, const std::string& dir, const std::string& name) {
  LineDumpFolder& folder = gLineDumpFolder;
  if (folder.dir != dir) {
    folder.names = scanLineDumps(dirFd);
    folder.dir = dir;
  }
  // A name of an earlier run with the same process id is rewritten.
  auto same = std::find(folder.names.begin(), folder.names.end(), name);
  if (same != folder.names.end()) folder.names.erase(same);
  folder.names.push_back(name);
  while (folder.names.size() > kLineDumpsKept) {
    ::unlinkat(dirFd, folder.names.front().c_str(), 0);
    folder.names.pop_front();
  }
}

// One write, so that lines of connections ending together never mix.
bool appendWhole(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ssize_t n;
  do {
    n = ::write(fd, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return n == static_cast<ssize_t>(text.size());
}

}  // namespace

std::string connectsField(std::string_view text) {
  std::string field(text);
  for (char& c : field) {
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '_';
  }
  return field;
}

std::string connectionLine(const std::string& endText, time_t seconds, std::string_view ownerId,
                           uint64_t transferred) {
  long long s = seconds < 0 ? 0 : static_cast<long long>(seconds);
  return formatText(2048, "%s %-20s", connectsField(endText).c_str(), connectsField(ownerId).c_str()) +
         formatText(128, "%02lld:%02lld:%02lld %10llu\n", s / 3600, s / 60 % 60, s % 60,
                    static_cast<unsigned long long>(transferred));
}

void recordConnection(const std::string& logDir, const std::string& endText, time_t seconds,
                      std::string_view ownerId, uint64_t transferred) {
  std::lock_guard<std::mutex> lock(gStatisticsMutex);
  appendWhole(joinPath(logDir, "connects"), connectionLine(endText, seconds, ownerId, transferred));
}

void saveLineStr(const std::string& logDir, const char (&lineBuffer)[1024]) {
  std::lock_guard<std::mutex> lock(gStatisticsMutex);
  int number = ++gLineDumps;
  std::string dir = joinPath(logDir, "lineStr");
  mkdirs(dir + "/");
  // Everything below happens inside the folder itself, never through a
  // link put in its place.
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  std::string name = formatText(64, "pid%04d.%03d", static_cast<int>(::getpid()), number);
  int fd = dirFd < 0 ? -1 : ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    Log::instance().log(kLogCommand, "saveLineStr(): cannot save lineStr");
    if (dirFd >= 0) ::close(dirFd);
    return;
  }
  ssize_t n = ::write(fd, lineBuffer, sizeof lineBuffer);
  if (n != static_cast<ssize_t>(sizeof lineBuffer)) Log::instance().log(kLogCommand, "saveLineStr(): n != sizeof lineStr");
  ::close(fd);
  keepNewestDumps(dirFd, dir, name);
  ::close(dirFd);
}

}  // namespace tav
