#include "protocol/connection_history.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "foundation/exception.h"
#include "foundation/files.h"
#include "log/log.h"

namespace tav {

namespace {

std::mutex gStatisticsMutex;
// Guarded by gStatisticsMutex:
int gLineDumps = 0;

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

std::string connectionLine(const std::string& endText, time_t seconds, std::string_view ownerId,
                           uint64_t transferred) {
  long long s = seconds < 0 ? 0 : static_cast<long long>(seconds);
  std::string owner(ownerId);
  return formatText(2048, "%s %-20s", endText.c_str(), owner.c_str()) +
         formatText(128, "%02lld:%02lld:%02lld %10llu\n", s / 3600, s / 60 % 60, s % 60,
                    static_cast<unsigned long long>(transferred));
}

void recordConnection(const std::string& logDir, const std::string& endText, time_t seconds,
                      std::string_view ownerId, uint64_t transferred) {
  std::lock_guard<std::mutex> lock(gStatisticsMutex);
  appendWhole(joinPath(logDir, "connects"), connectionLine(endText, seconds, ownerId, transferred));
}

void saveLineStr(const std::string& logDir, const char (&lineBuffer)[1024]) {
  int number;
  {
    std::lock_guard<std::mutex> lock(gStatisticsMutex);
    number = ++gLineDumps;
  }
  std::string dir = joinPath(logDir, "lineStr");
  mkdirs(dir + "/");
  std::string path = dir + formatText(64, "/pid%04d.%03d", static_cast<int>(::getpid()), number);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    Log::instance().log(kLogCommand, "saveLineStr(): cannot save lineStr");
    return;
  }
  ssize_t n = ::write(fd, lineBuffer, sizeof lineBuffer);
  if (n != static_cast<ssize_t>(sizeof lineBuffer)) Log::instance().log(kLogCommand, "saveLineStr(): n != sizeof lineStr");
  ::close(fd);
}

}  // namespace tav
