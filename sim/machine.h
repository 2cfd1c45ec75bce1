// The simulated machine: a directory with one sub-directory per drive. Each
// drive has a fixed description (DriveConfig, file "drive") and a changing
// state (DriveStore, file "state", plus the medium's image files). The
// tools find the directory through TAVSIM_DIR. Machine objects are
// read-only values once loaded; any thread may use them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/drive_state.h"
#include "sim/medium.h"

namespace tav::sim {

constexpr const char* kMachineDirVariable = "TAVSIM_DIR";
constexpr const char* kDefaultMachineDir = "/var/TAVserver/sim";
constexpr const char* kSpeedupVariable = "TAVSIM_SPEEDUP";

struct DriveConfig {
  int index = 0;  // position in the machine (sub-directory "drive<index>")
  std::string vendor;
  std::string model;
  std::string revision;
  int bus = 0;
  int target = 0;
  int lun = 0;
  std::string rawDevice;
  std::map<MediumType, int> readSpeeds;   // highest speed (x) per medium read
  std::map<MediumType, int> writeSpeeds;  // highest speed (x) per medium written
  bool burnFree = true;
  int bufferKB = 2048;

  bool reads(MediumType t) const { return readSpeeds.count(t) != 0; }
  bool writes(MediumType t) const { return writeSpeeds.count(t) != 0; }
  bool writesDvd() const;
  bool readsDvd() const;
  int maxCdReadSpeed() const;
  int maxCdWriteSpeed() const;
  std::string address() const;  // "bus,target,lun"
};

std::string serializeDriveConfig(const DriveConfig& config);
// Throws Exception "bad drive line %d: %s".
DriveConfig parseDriveConfig(const std::string& text, int index);

// The machines `tavsim create` builds: a CD writer, a DVD writer, a reader.
DriveConfig cdWriterConfig(int index, int target);
DriveConfig dvdWriterConfig(int index, int target);
DriveConfig cdReaderConfig(int index, int target);

class Machine {
 public:
  // Loads the machine in `dir`; throws Exception "No simulated machine in %s"
  // when the directory holds none.
  explicit Machine(std::string dir);
  // The directory named by TAVSIM_DIR, or /var/TAVserver/sim.
  static std::string defaultDir();
  static Machine fromEnvironment() { return Machine(defaultDir()); }

  // Writes a new machine with these drives and a speed-up factor; an
  // existing machine in `dir` is replaced (its media are lost).
  static Machine create(const std::string& dir, const std::vector<DriveConfig>& drives, int speedup);

  const std::string& dir() const { return dir_; }
  // In bus/target/lun order, which is the order of a bus scan.
  const std::vector<DriveConfig>& drives() const { return drives_; }
  // TAVSIM_SPEEDUP when set, else the machine's setting; at least 1.
  double speedup() const;
  void setSpeedup(int speedup) const;

  // Finds the drive a tool's device argument names: the index ("1"), the
  // address with or without a transport ("0,1,0", "ATAPI:0,1,0",
  // "REMOTE:host:0,1,0"), its raw device, or /dev/scdN, /dev/srN, /dev/sgN,
  // meaning the N-th drive of the scan.
  std::optional<DriveConfig> find(const std::string& device) const;
  const DriveConfig* atAddress(int bus, int target, int lun) const;
  DriveStore store(const DriveConfig& drive) const;

 private:
  std::string dir_;
  std::vector<DriveConfig> drives_;
  int speedup_ = 1;
};

}  // namespace tav::sim
