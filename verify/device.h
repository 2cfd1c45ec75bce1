// The real verifier's disc: a CD/DVD device node below /dev, opened while
// the program still runs as root. A block device is read directly, a SCSI
// generic device through READ(10) commands. Called from main only.
#pragma once

#include <memory>
#include <string>

#include "verify/disc_source.h"

namespace tav::verify {

// Throws Exception "%s is not an absolute path below /dev", "%s leads
// outside /dev", "cannot open %s: <reason>", "%s is not a block or SCSI
// generic device".
std::unique_ptr<DiscSource> openDevice(const std::string& device, int maxSpeed);

}  // namespace tav::verify
