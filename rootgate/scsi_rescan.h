// "REVuvodAzaz -scsi": asks the kernel to scan every SCSI host again
// (after cdrecord lost its device, a rescan brings the drive back).
// Single-threaded use.
#pragma once

#include <string>
#include <vector>

namespace tav {

struct RescanResult {
  std::vector<std::string> rescanned;  // host names, e.g. "host0"
  std::vector<std::string> failures;   // "cannot rescan host1: <system error>"
};

// Writes "- - -" (every channel, target and lun) to the scan file of each
// hostN below `sysRoot`/class/scsi_host, in host number order. The scan
// file must already exist and is never followed through a symbolic link.
// No such directory means no hosts.
RescanResult rescanScsiHosts(const std::string& sysRoot);

}  // namespace tav
