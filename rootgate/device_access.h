// "REVuvodAzaz -prepareDevice dev=X uid=N": hands a CD/DVD device node to
// the daemon's user. Runs as root for any caller, so it acts only on an
// existing device node below /dev that is a CD/DVD drive, only for the
// caller's own uid (root may name any), and checks and changes the very
// node it opened. Single-threaded use.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tav {

struct DeviceRequest {
  std::string device;  // as given after "dev="
  uid_t uid = 0;
};

// Where the CD/DVD test reads what the kernel says about a device.
struct DeviceFacts {
  std::string sysRoot = "/sys";          // /sys/dev/char/M:m/device/type
  std::string procIdeRoot = "/proc/ide"; // hdX/media
};

// Reads "dev=X" and "uid=N", each exactly once, in any order.
// Throws UsageError for another count or key, Exception "the uid must be a
// decimal number" (at most 4294967294) or "the device must be given".
DeviceRequest parseDeviceRequest(const std::vector<std::string>& arguments);

// Makes the node owned by request.uid (group kept) and readable and
// writable by it. `callerUid` is the caller's real uid. Returns the node's
// resolved path. Throws Exception with the reason of a refusal:
//   "uid %u is not yours: only root may give a device to another user",
//   "%s is not an absolute path below /dev", "%s does not exist",
//   "%s leads outside /dev", "%s is not a device node",
//   "%s is not a CD/DVD device (major %u, minor %u)",
//   "cannot change the owner of %s: <system error>" (and mode, open).
std::string prepareDevice(const DeviceRequest& request, uid_t callerUid, const DeviceFacts& facts);

}  // namespace tav
