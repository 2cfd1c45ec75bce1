/*
 * Hands a device node to a user in two stages: parseDeviceRequest turns the command words into a
 * checked request, and prepareDevice acts on it. The second settles whose uid may be named,
 * resolves the path, opens the node once and runs the remaining checks on that descriptor. Only
 * then does giveTo change owner and mode through the same descriptor, so the checks must stay
 * ahead of the changes. Refusals are thrown as exceptions.
 */
#include "rootgate/device_access.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "foundation/exception.h"
#include "rootgate/arguments.h"
#include "rootgate/descriptor.h"
#include "rootgate/ide_listing.h"

namespace tav {

namespace {

constexpr std::string_view kDevPrefix = "/dev/";
constexpr uint64_t kMaxUid = 4294967294u;  // (uid_t)-1 means "no change"

// Compares text only: "/dev/" itself is too short to pass, while "/dev/../etc/passwd" passes and
// is caught once realpath has resolved it.
bool belowDev(std::string_view path) {
  return path.size() > kDevPrefix.size() && path.substr(0, kDevPrefix.size()) == kDevPrefix;
}

std::string procPathOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Where the descriptor really points, read back from the kernel, so a
// path swapped between our checks cannot send us elsewhere.
std::string openedPath(int fd) {
  char target[PATH_MAX];
  ssize_t n = readlink(procPathOf(fd).c_str(), target, sizeof target - 1);
  if (n <= 0) return "";
  return std::string(target, static_cast<size_t>(n));
}

// A file that cannot be read ends up matching no SCSI type, so the device is refused.
std::string readSmallFile(const std::string& path) {
  Descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return "";
  char buffer[32];
  ssize_t n = read(fd.get(), buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

// The CD/DVD tests by kind of node. sr (block 11) binds only to CD/DVD
// drives. sg (char 21) serves every SCSI device, disks too, so the SCSI
// peripheral type must say CD/DVD (5) or WORM (4). IDE majors serve disks
// as well, so /proc/ide must say "cdrom".
bool isScsiCdGeneric(const DeviceFacts& facts, unsigned major, unsigned minor) {
  std::string type = readSmallFile(facts.sysRoot + "/dev/char/" + std::to_string(major) + ":" +
                                   std::to_string(minor) + "/device/type");
  return type == "4\n" || type == "5\n" || type == "4" || type == "5";
}

bool isIdeCdrom(const DeviceFacts& facts, unsigned major, unsigned minor) {
  // Minor 64 on major 22 gives hdd; a partition such as minor 1 gives no name and ends here.
  auto name = ideNameFor(major, minor);
  if (!name) return false;
  auto media = ideMedia(facts.procIdeRoot, *name);
  return media && *media == "cdrom";
}

bool isCdDvdDevice(const struct stat& st, const DeviceFacts& facts) {
  unsigned major = ::major(st.st_rdev);
  unsigned minor = ::minor(st.st_rdev);
  constexpr unsigned kScsiCdMajor = 11;
  constexpr unsigned kScsiGenericMajor = 21;
  // Block and character majors are numbered separately, so the kind is tested first: character
  // major 11 is no sr drive.
  if (S_ISBLK(st.st_mode)) return major == kScsiCdMajor || isIdeCdrom(facts, major, minor);
  if (S_ISCHR(st.st_mode)) return major == kScsiGenericMajor && isScsiCdGeneric(facts, major, minor);
  return false;
}

std::string resolvedBelowDev(const std::string& device) {
  // An embedded NUL would end c_str() early, so the path checked here would differ from the one
  // realpath sees.
  if (device.size() >= PATH_MAX || device.find('\0') != std::string::npos || !belowDev(device)) {
    throw Exception::format("%s is not an absolute path below /dev", device.c_str());
  }
  char resolved[PATH_MAX];
  if (realpath(device.c_str(), resolved) == nullptr) {
    if (errno == ENOENT) throw Exception::format("%s does not exist", device.c_str());
    throw Exception::format("cannot resolve %s: %s", device.c_str(), strerror(errno));
  }
  if (!belowDev(resolved)) throw Exception::format("%s leads outside /dev", device.c_str());
  return resolved;
}

void giveTo(int fd, const struct stat& st, uid_t uid, const std::string& path) {
  // AT_EMPTY_PATH makes the call act on the descriptor itself; plain fchown fails on one opened
  // with O_PATH. Group -1 leaves the group alone.
  if (fchownat(fd, "", uid, static_cast<gid_t>(-1), AT_EMPTY_PATH) != 0) {
    throw Exception::format("cannot change the owner of %s: %s", path.c_str(), strerror(errno));
  }
  // An O_PATH descriptor takes no fchmod; its /proc link names the same node.
  mode_t mode = (st.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID)) | S_IRUSR | S_IWUSR;
  // Mode 0044 becomes 0644: the owner gains read and write, the other permission bits stay, and
  // set-id bits are dropped.
  if (chmod(procPathOf(fd).c_str(), mode) != 0) {
    throw Exception::format("cannot change the mode of %s: %s", path.c_str(), strerror(errno));
  }
}

}  // namespace

DeviceRequest parseDeviceRequest(const std::vector<std::string>& arguments) {
  std::optional<std::string> device;
  std::optional<std::string> uid;
  for (const std::string& argument : arguments) {
    // A repeated key falls through to the last branch, so a second dev= is reported as unexpected.
    if (auto value = valueOf(argument, "dev"); value && !device) {
      device = value;
    } else if (auto number = valueOf(argument, "uid"); number && !uid) {
      uid = number;
    } else {
      throw UsageError("unexpected argument " + argument);
    }
  }
  // A missing key is a usage error with status 2; a bad value after a present key is a plain
  // refusal with status 1.
  if (!device || !uid) throw UsageError("dev= and uid= are both needed");
  if (device->empty()) throw Exception("the device must be given");
  auto number = parseDecimal(*uid, kMaxUid);
  if (!number) throw Exception("the uid must be a decimal number");
  return {*device, static_cast<uid_t>(*number)};
}

std::string prepareDevice(const DeviceRequest& request, uid_t callerUid, const DeviceFacts& facts) {
  if (callerUid != 0 && request.uid != callerUid) {
    throw Exception::format("uid %u is not yours: only root may give a device to another user",
                            static_cast<unsigned>(request.uid));
  }
  const char* given = request.device.c_str();
  std::string resolved = resolvedBelowDev(request.device);
  // O_PATH names the node without opening the device behind it. With O_NOFOLLOW a link put in
  // place after resolving is opened as the link itself, and the device node test below turns it
  // down.
  Descriptor fd(open(resolved.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) throw Exception::format("cannot open %s: %s", given, strerror(errno));
  struct stat st;
  if (fstat(fd.get(), &st) != 0) throw Exception::format("cannot examine %s: %s", given, strerror(errno));
  if (!S_ISBLK(st.st_mode) && !S_ISCHR(st.st_mode)) {
    throw Exception::format("%s is not a device node", given);
  }
  std::string path = openedPath(fd.get());
  if (!belowDev(path)) throw Exception::format("%s leads outside /dev", given);
  if (!isCdDvdDevice(st, facts)) {
    throw Exception::format("%s is not a CD/DVD device (major %u, minor %u)", given,
                            ::major(st.st_rdev), ::minor(st.st_rdev));
  }
  giveTo(fd.get(), st, request.uid, path);
  return path;
}

}  // namespace tav
