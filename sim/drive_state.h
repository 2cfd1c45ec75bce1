// What changes on a simulated drive from run to run: the tray, the medium in
// it, the lock, the run that is writing, and the faults armed for the next
// runs. A DriveState is a plain value; DriveStore reads and rewrites the
// drive's state file under an flock so that concurrent tool runs see one
// consistent state. A DriveStore may be used from any thread.
#pragma once

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/medium.h"

namespace tav::sim {

enum class FaultKind { NoMedium, BecomingReady, PowerCalibration, WriteError, OpenFailure, Hang, MayNotFit };

struct Fault {
  FaultKind kind;
  long argument = 0;  // seconds (becoming-ready, hang) or the block of a write error (0: the 64th)
};

// "no-medium", "becoming-ready", "opc", "write-error", "open", "hang", "may-not-fit".
const char* faultName(FaultKind kind);
// Parses NAME or NAME=ARG; throws Exception "unknown fault %s".
Fault parseFault(const std::string& text);
std::string faultText(const Fault& fault);

struct DriveState {
  bool trayOpen = false;
  bool locked = false;
  Medium medium;
  long busyPid = 0;           // the tool run that is writing or blanking, 0 when none
  long long readyAtMillis = 0;  // the drive reports "becoming ready" until then
  std::vector<Fault> faults;

  // Removes and returns the first armed fault of that kind.
  std::optional<Fault> takeFault(FaultKind kind);
  bool hasFault(FaultKind kind) const;
};

// Calls `line` for every line of a "key value" file that is neither empty
// nor a comment, with its key, a stream positioned after the key, the line
// and its number (from 1). Used for the state and the drive files.
void readKeyLines(const std::string& text,
                  const std::function<void(const std::string& key, std::istringstream& in, const std::string& line,
                                           int number)>& line);

std::string serializeState(const DriveState& state);
// Throws Exception "bad state line %d: %s" for a line it cannot read.
DriveState parseState(const std::string& text);

class DriveStore {
 public:
  explicit DriveStore(std::string driveDir);

  // The state under a shared lock; a drive never written has the default state.
  DriveState read() const;
  // Runs `change` under an exclusive lock on the current state and writes
  // the state back (atomically) when it returns true. Returns the state as
  // it stands afterwards. Throws Exception when the files cannot be used.
  DriveState update(const std::function<bool(DriveState&)>& change) const;
  void write(const DriveState& state) const;

  std::string imagePath() const;       // data blocks, 2048 bytes each at LBA x 2048
  std::string audioImagePath() const;  // audio blocks, 2352 bytes each at LBA x 2352
  const std::string& dir() const { return dir_; }

 private:
  std::string statePath() const;
  std::string lockPath() const;
  int lock(int operation) const;  // returns the descriptor holding the lock

  std::string dir_;
};

long long wallClockMillis();  // wall-clock milliseconds, comparable across processes
bool processAlive(long pid);

}  // namespace tav::sim
