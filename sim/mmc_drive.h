// An emulated CD/DVD writer answering the MMC commands of one tool run
// (wodim, readom, genisoimage through the remote-SCSI transport). The disc
// and tray live in the drive's state file, read and changed under its lock
// for every command, so runs against one drive see one consistent drive;
// what belongs to the run (write parameters, the track being written,
// faults that fire once) lives here. One MmcDrive per run, one thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "sim/mmc_layouts.h"
#include "sim/pacer.h"
#include "sim/scsi.h"

namespace tav::sim {

class MmcDrive : public ScsiTarget {
 public:
  MmcDrive(const Machine& machine, DriveConfig config, Pacer& pacer);
  // Ends the run: a write the tool never closed leaves the disc as it was,
  // and the drive is free for other runs again.
  ~MmcDrive() override;
  MmcDrive(const MmcDrive&) = delete;
  MmcDrive& operator=(const MmcDrive&) = delete;

  // Called when the tool opens the drive. Takes the faults that concern a
  // whole run; returns false when the open itself is to fail.
  bool open();
  ScsiResult execute(const Bytes& cdb, const Bytes& dataOut, size_t allocation) override;
  const DriveConfig& config() const { return config_; }

 private:
  using Handler = ScsiResult (MmcDrive::*)(const Bytes& cdb, const Bytes& dataOut);
  static const std::map<uint8_t, Handler>& handlers();

  DriveState current();
  DiscView view(const DriveState& state) const;
  std::optional<Sense> notReady(const DriveState& state) const;
  bool claim();  // marks this run as the one writing; false when another run is
  void release();
  double writeSpeedX(const DriveState& state) const;
  void storeBlocks(long lba, const Bytes& data, size_t blockSize);
  void commitSession(DriveState& state, std::vector<Track> tracks);

  ScsiResult testUnitReady(const Bytes&, const Bytes&);
  ScsiResult requestSense(const Bytes&, const Bytes&);
  ScsiResult inquiry(const Bytes&, const Bytes&);
  ScsiResult startStop(const Bytes& cdb, const Bytes&);
  ScsiResult preventAllow(const Bytes& cdb, const Bytes&);
  ScsiResult modeSense(const Bytes& cdb, const Bytes&);
  ScsiResult modeSelect(const Bytes& cdb, const Bytes& dataOut);
  ScsiResult getConfiguration(const Bytes& cdb, const Bytes&);
  ScsiResult eventStatusNotification(const Bytes&, const Bytes&);
  ScsiResult mechanism(const Bytes&, const Bytes&);
  ScsiResult readDiscInformation(const Bytes&, const Bytes&);
  ScsiResult readTrackInformation(const Bytes& cdb, const Bytes&);
  ScsiResult readTocPmaAtip(const Bytes& cdb, const Bytes&);
  ScsiResult readCapacityCommand(const Bytes&, const Bytes&);
  ScsiResult readHeaderCommand(const Bytes& cdb, const Bytes&);
  ScsiResult readDvdStructure(const Bytes& cdb, const Bytes&);
  ScsiResult readFormatCapacities(const Bytes&, const Bytes&);
  ScsiResult readBufferCapacity(const Bytes&, const Bytes&);
  ScsiResult setCdSpeed(const Bytes& cdb, const Bytes&);
  ScsiResult sendOpc(const Bytes&, const Bytes&);
  ScsiResult sendCueSheet(const Bytes&, const Bytes& dataOut);
  ScsiResult write10(const Bytes& cdb, const Bytes& dataOut);
  ScsiResult synchronizeCache(const Bytes&, const Bytes&);
  ScsiResult closeTrackSession(const Bytes& cdb, const Bytes&);
  ScsiResult blank(const Bytes& cdb, const Bytes&);
  ScsiResult read10(const Bytes& cdb, const Bytes&);
  ScsiResult invalid(const Bytes&, const Bytes&);

  const Machine& machine_;
  DriveConfig config_;
  DriveStore store_;
  Pacer& pacer_;
  long pid_;

  // The run's own settings and progress.
  Bytes page05_;
  int writeSpeedKB_ = 0;
  Sense lastSense_;
  bool noMedium_ = false;      // the no-medium fault of this run
  bool claimed_ = false;
  bool opened_ = false;
  bool writeRun_ = false;      // the tool was started to write or blank
  bool trackOpen_ = false;
  long trackStart_ = 0;
  long trackBlocks_ = 0;
  size_t trackBlockSize_ = 2048;
  std::vector<Track> pending_;          // TAO tracks of the session being written
  std::vector<Track> cueTracks_;        // SAO layout from the cue sheet
  long cueLeadOut_ = 0;
};

}  // namespace tav::sim
