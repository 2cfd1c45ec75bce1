// The IDE drives the old kernel interface /proc/ide shows, for
// "REVuvodAzaz -listIDEDevices" and for the CD/DVD test of -prepareDevice.
// Reads files only; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tav {

constexpr const char* kProcIdeRoot = "/proc/ide";

struct IdeDrive {
  std::string device;  // "/dev/hdc"
  std::string media;   // first word of hdX/media, e.g. "cdrom"
  std::string driver;  // first word of hdX/driver, e.g. "ide-cdrom"
};

// Every hdX entry below `root` (a, b, ... z, then aa ...) that has readable
// media and driver files, in name order. A missing root gives no drives.
// Words that are not plain printable text leave the drive out.
std::vector<IdeDrive> listIdeDrives(const std::string& root);

// The first word of `root`/`name`/media, or nothing when it cannot be read.
std::optional<std::string> ideMedia(const std::string& root, const std::string& name);

// The hdX name of a whole IDE disk or drive with this block device number
// (majors 3, 22, 33, 34, 56, 57, 88-91; minor 0 or 64); nothing for any
// other number, partitions included.
std::optional<std::string> ideNameFor(unsigned major, unsigned minor);

}  // namespace tav
