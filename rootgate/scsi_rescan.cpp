/*
 * Finds the numbered host directories and writes the wildcard request to their scan files one
 * after another. A host that fails adds a line to the failures and the loop goes on, so it does
 * not keep later hosts from being scanned.
 */
#include "rootgate/scsi_rescan.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "rootgate/arguments.h"
#include "rootgate/entries.h"

namespace tav {

namespace {

constexpr char kEverything[] = "- - -";
constexpr std::string_view kHostPrefix = "host";

std::optional<uint64_t> hostNumber(std::string_view name) {
  if (name.substr(0, kHostPrefix.size()) != kHostPrefix) return std::nullopt;
  return parseDecimal(name.substr(kHostPrefix.size()), 1u << 30);
}

std::vector<std::string> hostNames(const std::string& dirPath) {
  std::vector<std::string> names =
      entryNames(dirPath, [](const std::string& name) { return hostNumber(name).has_value(); });
  // Text order would put host10 before host2. The dereferences rely on the filter above, which
  // keeps only names that parse.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return *hostNumber(a) < *hostNumber(b);
  });
  return names;
}

// An empty text on success, otherwise the system's reason.
std::string requestScan(const std::string& scanPath) {
  int fd = open(scanPath.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return strerror(errno);
  ssize_t n = write(fd, kEverything, sizeof kEverything - 1);
  // A short write sets no errno, so EIO stands in for it. The reason is taken before close can
  // change errno, and a close error counts only when the write succeeded.
  std::string reason = n == static_cast<ssize_t>(sizeof kEverything - 1) ? "" : strerror(n < 0 ? errno : EIO);
  if (close(fd) != 0 && reason.empty()) reason = strerror(errno);
  return reason;
}

}  // namespace

RescanResult rescanScsiHosts(const std::string& sysRoot) {
  RescanResult result;
  std::string hostsDir = sysRoot + "/class/scsi_host";
  for (const std::string& host : hostNames(hostsDir)) {
    std::string reason = requestScan(hostsDir + "/" + host + "/scan");
    if (reason.empty()) {
      result.rescanned.push_back(host);
    } else {
      result.failures.push_back("cannot rescan " + host + ": " + reason);
    }
  }
  return result;
}

}  // namespace tav
