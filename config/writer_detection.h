// WriterDetection finds the CD/DVD drives of the machine for the writer
// table: the IDE listing of the root helper, cdrecord's bus scans (or the
// manual `devices` list), each drive's mounted state and capability report,
// and the speeds of its "device." items, which a configured value always
// wins. It fills the Config's writer table, maxWriterSpeed and copy flag.
// One object per detection, used by the reload's thread only (no command
// connection is open meanwhile); the Config locks itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/writer_record.h"

namespace tav {

class Config;
class Process;

class WriterDetection {
 public:
  explicit WriterDetection(Config& config);

  // The whole detection. Throws "Error running \"cdrecord -scanbus\"" or
  // "Cannot autodetect a writer." with the installation help, "Cannot find
  // writer %s" for a drive without raw device, "Cannot open /proc/mounts",
  // the inquiry error of a manual list, or an item error.
  void detectWriters();

  // Reads a bus scan from the running child and adds its drives; the
  // transport is "" or "ATAPI".
  void parseScanbus(Process& child, std::string_view transport);
  // 0 when the drive was added, -1 when its line has no apostrophe, it is
  // the ATAPI twin of a drive found through SCSI emulation, or the table is
  // full. Throws "Cannot open /proc/mounts" and item errors.
  int addDrive(const std::string& deviceArgument, const std::string& rawDevice, std::string_view line);
  // The device node of the n-th (0-based) drive of a transport, or "".
  std::string rawDeviceFor(std::string_view transport, int n) const;

  // The drives found so far, in the order they were added.
  const std::vector<WriterRecord>& drives() const { return drives_; }

 private:
  struct IdeDrives {
    std::vector<std::string> devices;
    std::string hint;  // "hdc=ide-scsi hdd=ide-scsi"
  };

  IdeDrives listIdeDrives() const;
  void detectAutomatically(const IdeDrives& ide, bool& scanFailed);
  void detectManually();
  bool isMounted(const std::string& rawDevice) const;
  void probeCapabilities(const std::string& name, const std::string& deviceArgument, bool mounted);
  void probeDvdPlusProfiles(const std::string& name, const std::string& deviceArgument);
  void createItemIfMissing(const std::string& name, DriveMedium medium, int value);
  int speedItem(const std::string& name, DriveMedium medium);
  bool nameTaken(const std::string& candidate, const std::string& deviceArgument, bool& twin) const;
  void commit() const;

  Config& config_;
  std::vector<WriterRecord> drives_;
  bool copyFlag_ = false;
  int maxWriterSpeed_ = 1;
};

}  // namespace tav
