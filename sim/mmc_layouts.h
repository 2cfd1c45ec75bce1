// The data the emulated drive returns for the MMC commands that only
// describe the drive or the disc (INQUIRY, MODE SENSE, GET CONFIGURATION,
// READ DISC/TRACK INFORMATION, READ TOC/PMA/ATIP, READ CAPACITY, ...).
// Pure functions of a DiscView: they change nothing and may run anywhere.
#pragma once

#include <vector>

#include "sim/machine.h"
#include "sim/scsi.h"

namespace tav::sim {

// What a response is computed from: the drive, the disc, and the tracks
// the current run has written but not yet closed into a session.
struct DiscView {
  const DriveConfig& drive;
  const Medium& medium;
  const std::vector<Track>& pending;
  bool mayNotFit = false;   // report a disc too small for anything but a few blocks
  int writeSpeedKB = 0;     // as set by SET CD SPEED (0: the highest)
  bool trayOpen = false;

  long nextWritable() const;
  long reportedCapacity() const;  // the last possible lead-out start
};

// kB/s of a CD or DVD speed factor, as page 2A and SET CD SPEED count them.
int cdKBps(int speed);
int dvdKBps(int speed);
// The write speeds (x) the drive offers for CDs, highest first.
std::vector<int> cdWriteSpeeds(const DriveConfig& drive);

Bytes inquiryData(const DriveConfig& drive);
// MODE SENSE(10) data (header and page) for a page code; empty when the
// page is not supported. `page05` is the write parameters page in force.
Bytes modeSenseData(const DiscView& view, int page, const Bytes& page05);
Bytes defaultWriteParameters();  // page 05 as after power-on
Bytes configurationData(const DiscView& view, int requestType, int startFeature);
// Failing layouts return a ScsiResult with the sense the drive reports.
ScsiResult discInformation(const DiscView& view);
ScsiResult trackInformation(const DiscView& view, int addressType, long number);
ScsiResult readToc(const DiscView& view, int format, bool msf, int startTrack);
ScsiResult readCapacity(const DiscView& view);
ScsiResult readHeader(const DiscView& view, long lba);
ScsiResult dvdStructure(const DiscView& view, int format);
ScsiResult formatCapacities(const DiscView& view);
Bytes eventStatus(const DiscView& view);
Bytes mechanismStatus(const DiscView& view);
Bytes bufferCapacity(const DriveConfig& drive);

}  // namespace tav::sim
