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

enum class FaultKind {
  NoMedium,
  BecomingReady,
  PowerCalibration,
  WriteError,
  OpenFailure,
  Hang,
  MayNotFit,
  Corrupt,   // the next write run leaves one byte of its session changed
  SlowRead,  // the next verifier run reads the medium slowly
};

struct Fault {
  FaultKind kind;
  // Seconds (becoming-ready, hang), the block of a write error (0: the
  // 512th), the block of the written session that a corruption changes
  // (0: its middle block), or milliseconds per MB read (slow-read, 0: 1000).
  long argument = 0;
};

// "no-medium", "becoming-ready", "opc", "write-error", "open", "hang",
// "may-not-fit", "corrupt", "slow-read".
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

// When a corrupt fault is armed: takes it and changes one byte of the data
// blocks [start, start + blocks) that a write run has just stored in the
// medium image, at the fault's block counted from `start` (a block outside
// them changes nothing). Call inside DriveStore::update, whose lock keeps
// other runs away from the image; true when the fault was taken.
bool corruptWrittenBlocks(DriveState& state, const std::string& image, long start, long blocks);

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
// The process runs: it exists and is no zombie.
bool processAlive(long pid);

}  // namespace tav::sim
