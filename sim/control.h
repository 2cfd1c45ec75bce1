// The operations of the control command `tavsim` on a simulated machine:
// create it, change trays and media, show a drive, extract what was
// written, arm faults. Each operation takes the drive's lock for its change,
// so it is safe while tools run. Errors are thrown as Exception.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/machine.h"

namespace tav::sim {

// Drive kinds for create: "cd" (CD writer), "dvd" (DVD writer), "rom" (reader).
Machine createMachine(const std::string& dir, const std::vector<std::string>& kinds, int speedup);

struct InsertOptions {
  long capacity = 0;          // blocks; 0: the medium's usual size
  std::string image;          // contents already on the disc (a master, a written disc)
  bool appendable = false;    // with an image: the disc stays open for more sessions
};

// Resolves a drive named as tavsim, the tools or the server name it; throws
// "no drive %s" when the machine has none of that name.
DriveConfig findDrive(const Machine& machine, const std::string& name);

void insertMedium(const Machine& machine, const DriveConfig& drive, MediumType type, const InsertOptions& options);
void removeMedium(const Machine& machine, const DriveConfig& drive);
void setTray(const Machine& machine, const DriveConfig& drive, bool open);
void armFault(const Machine& machine, const DriveConfig& drive, const Fault& fault);
// Disarms the faults and frees a drive left busy or becoming ready.
void resetDrive(const Machine& machine, const DriveConfig& drive);
// Copies what the disc holds (or one session, or one track, both 1-based)
// into a file; returns the number of blocks. Data tracks give their 2048-
// byte blocks; when every track chosen is audio, the file is a WAV file
// (44.1 kHz, 16 bits, stereo) of their samples from the drive's audio
// image. Throws "no data on the medium" and the errors of a missing
// session or track.
long extractData(const Machine& machine, const DriveConfig& drive, const std::string& file, int session = 0,
                 int track = 0);
std::string describeDrive(const Machine& machine, const DriveConfig& drive);

}  // namespace tav::sim
