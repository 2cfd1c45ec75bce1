// Shared parts of the stand-ins for growisofs, dvd+rw-format and cdrdao,
// which have no transport to an emulated drive: they find the simulated
// drive a device argument names, take the faults armed for it, wait for it
// to become ready, pace their work in simulated time and keep the image
// files of the medium. One StandIn per tool run, one thread.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "sim/machine.h"
#include "sim/pacer.h"

namespace tav::sim {

// printf to a stream and flush at once: the caller reads stdout and stderr
// through one pipe, so the order of the lines must be kept.
void say(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

class StandIn {
 public:
  // Loads the machine (TAVSIM_DIR); a missing machine leaves no drive.
  StandIn();

  // The drive a device argument names, or nothing (no machine, no drive,
  // or an armed "open" fault, which is taken).
  std::optional<DriveConfig> openDrive(const std::string& device);
  const Machine* machine() const { return machine_.get(); }
  DriveStore store(const DriveConfig& drive) const { return machine_->store(drive); }
  Pacer& pacer() { return *pacer_; }

  // The drive state once the drive is ready: closes an open tray, waits out
  // "becoming ready" (as the tools do, silently) and takes a no-medium
  // fault, which makes the medium absent for this run.
  DriveState readyState(const DriveConfig& drive);
  // Takes a fault of that kind if one is armed.
  std::optional<Fault> takeFault(const DriveConfig& drive, FaultKind kind);
  // Marks the drive as written by this run; false when another run is.
  bool claim(const DriveConfig& drive);
  void release(const DriveConfig& drive);

 private:
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<Pacer> pacer_;
};

// The volume space size (blocks) of the ISO 9660 file system whose primary
// volume descriptor is at block `at` of an image file; 0 when there is none.
long isoVolumeSize(const std::string& image, long at = 16);
// The number of volume descriptors (the set terminator included) that
// start at block `at`; 0 when no descriptor is there.
long volumeDescriptorBlocks(const std::string& image, long at);
// Copies `blocks` 2048-byte blocks from `from` at block `fromBlock` to `to`
// at block `toBlock`; what the source lacks reads as zeros (a missing
// source is an empty medium image). Throws Exception on failure.
void copyBlocks(const std::string& from, long fromBlock, const std::string& to, long toBlock, long blocks,
                bool truncate);
// Copies blocks within one image file (what is missing reads as zeros).
void copyWithin(const std::string& image, long from, long to, long blocks);
// Writes zeros over a range (sparse where the file system allows).
void zeroRange(const std::string& image, long from, long blocks);

}  // namespace tav::sim
