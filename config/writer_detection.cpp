#include "config/writer_detection.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "config/config.h"
#include "config/file_access.h"
#include "config/tool_run.h"
#include "config/writer_rules.h"
#include "process/process.h"
#include "foundation/exception.h"
#include "foundation/files.h"
#include "log/log.h"

namespace tav {

namespace {

// Speeds of the items the detection creates; a configured item keeps its
// value.
constexpr int kDefaultCdReadSpeed = 16;
constexpr int kDefaultCdRSpeed = 8;
constexpr int kDefaultCdRwSpeed = 4;
constexpr int kDefaultDvdSpeed = 2;

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

Log& log() { return Log::instance(); }

std::string itemKey(const std::string& name, DriveMedium medium) {
  return name + "." + std::string(driveMediumName(medium));
}

}  // namespace

WriterDetection::WriterDetection(Config& config) : config_(config) {}

void WriterDetection::detectWriters() {
  drives_.clear();
  copyFlag_ = false;
  maxWriterSpeed_ = 1;
  commit();
  IdeDrives ide = listIdeDrives();
  for (const std::string& device : ide.devices) log().logf(kLogCommand, "cdrom: %s", device.c_str());

  bool scanFailed = false;
  if (config_.getActiveValue("devices").find("auto") != std::string::npos) {
    detectAutomatically(ide, scanFailed);
  } else {
    detectManually();
  }
  orderWriters(drives_);
  log().logf(kLogConnection, "writers = %d", static_cast<int>(drives_.size()));
  commit();

  if (scanFailed || drives_.empty()) {
    throw Exception(scanFailed ? "Error running \"cdrecord -scanbus\"" : "Cannot autodetect a writer.",
                    installationHelp(ide.hint));
  }
  std::string spoolDir = config_.getActiveValue("spoolDir");
  for (size_t i = 0; i < drives_.size(); ++i) {
    WriterRecord& drive = drives_[i];
    if (drive.rawDevice.empty()) {
      commit();
      throw Exception("Cannot find writer " + drive.deviceArgument);
    }
    drive.imageFile = spoolDir + "/cdimage" + std::to_string(i) + ".iso";
    log().logf(kLogConnection, "writer = [%s], writerRawDevice = [%s]", drive.deviceArgument.c_str(), drive.rawDevice.c_str());
  }
  commit();
}

WriterDetection::IdeDrives WriterDetection::listIdeDrives() const {
  IdeDrives ide;
  runTool({config_.getActiveValue("rootGatePath"), {"-listIDEDevices"}}, [&](std::string_view line) {
    IdeListingEntry entry = parseIdeListingLine(line);
    if (!isIdeCdDrive(entry)) return;
    ide.devices.push_back(entry.device);
    if (!ide.hint.empty()) ide.hint += ' ';
    ide.hint += ideScsiWord(entry.device);
  });
  return ide;
}

void WriterDetection::detectAutomatically(const IdeDrives& ide, bool& scanFailed) {
  std::string cdrecord = config_.toolPath("cdrecord");
  {
    Process scan(cdrecord);
    scan.addArg("-scanbus");
    scan.setLogFile();
    scan.logCommandLine();
    scan.start();
    parseScanbus(scan, "");
    scanFailed = scan.getResult() != 0;
  }
  if (ide.devices.empty()) return;

  // The IDE drives that SCSI emulation does not reach are on the ATAPI
  // transport.
  scanFailed = false;
  size_t firstAtapi = drives_.size();
  {
    Process scan(cdrecord);
    scan.addArg("dev=ATAPI");
    scan.addArg("-scanbus");
    scan.setLogFile();
    scan.logCommandLine();
    scan.start();
    parseScanbus(scan, "ATAPI");
    scan.getResult();
  }
  if (!config_.getActiveBoolean("ATAPIRawDeviceSupport")) return;
  IdeDrives again = listIdeDrives();
  for (size_t k = 0; k < again.devices.size() && firstAtapi + k < drives_.size(); ++k) {
    WriterRecord& drive = drives_[firstAtapi + k];
    drive.deviceArgument = again.devices[k];
    drive.rawDevice = again.devices[k];
    log().logf(kLogCommand, "ATAPI: %s", again.devices[k].c_str());
  }
}

void WriterDetection::detectManually() {
  for (const ManualDevice& device : parseDeviceList(config_.getActiveValue("devices"))) {
    std::string inquiry = config_.inquire(device.deviceArgument);
    addDrive(device.deviceArgument, device.rawDevice, "'" + inquiry);
  }
}

void WriterDetection::parseScanbus(Process& child, std::string_view transport) {
  child.closeInput();
  // The whole listing is read before a drive is probed, so that no probe
  // opens a drive while the scan may still hold it.
  std::vector<std::pair<std::string, std::string>> found;  // device argument, line
  bool ended = false;
  while (std::optional<std::string_view> line = child.readLine()) {
    // A listing cut short still runs to its end: a scan whose output is
    // no longer read would die of a broken pipe and count as failed.
    if (ended) continue;
    if (transport.empty() && endsScsiListing(*line)) {
      ended = true;
      continue;
    }
    if (line->find("CD-ROM") == std::string_view::npos && line->find("WORM") == std::string_view::npos) continue;
    log().log(kLogCommand, *line);
    if (std::optional<std::string> argument = scanbusDeviceArgument(*line, transport)) {
      found.emplace_back(std::move(*argument), std::string(*line));
    }
  }
  int n = 0;
  for (const auto& [argument, line] : found) {
    if (addDrive(argument, rawDeviceFor(transport, n), line) == 0) ++n;
  }
}

bool WriterDetection::nameTaken(const std::string& candidate, const std::string& deviceArgument,
                                bool& twin) const {
  for (const WriterRecord& drive : drives_) {
    if (drive.name != candidate) continue;
    twin = startsWith(deviceArgument, "ATAPI") && !startsWith(drive.deviceArgument, "ATAPI");
    return true;
  }
  return false;
}

int WriterDetection::addDrive(const std::string& deviceArgument, const std::string& rawDevice,
                              std::string_view line) {
  std::optional<DriveLabel> label = driveLabelFromLine(line);
  if (!label) return -1;
  log().log(kLogToolOutput, label->name);
  std::string name;
  for (int k = 1;; ++k) {
    std::string candidate = label->name + "-" + std::to_string(k);
    bool twin = false;
    if (!nameTaken(candidate, deviceArgument, twin)) {
      name = std::move(candidate);
      break;
    }
    // Already found through SCSI emulation.
    if (twin) return -1;
  }
  if (drives_.size() >= static_cast<size_t>(kMaxWriterRecords)) {
    log().logf(kLogError, "more than %d drives: %s ignored", kMaxWriterRecords, deviceArgument.c_str());
    return -1;
  }

  bool mounted = isMounted(rawDevice);
  if (!mounted) {
    createItemIfMissing(name, DriveMedium::kCd, kDefaultCdReadSpeed);
    if (config_.getActiveInt(itemKey(name, DriveMedium::kCd)) > 0) copyFlag_ = true;
  }
  probeCapabilities(name, deviceArgument, mounted);

  WriterRecord drive;
  drive.deviceArgument = deviceArgument;
  drive.name = name;
  drive.description = label->description;
  drive.rawDevice = rawDevice;
  for (int medium = 0; medium < kDriveMediumCount; ++medium) {
    drive.speeds[static_cast<size_t>(medium)] = speedItem(name, static_cast<DriveMedium>(medium));
  }
  drive.media = mediaText(drive);
  maxWriterSpeed_ = std::max(maxWriterSpeed_, drive.speed(DriveMedium::kCdR));
  drives_.push_back(std::move(drive));
  return 0;
}

void WriterDetection::probeCapabilities(const std::string& name, const std::string& deviceArgument,
                                        bool mounted) {
  CapabilityFindings found;
  bool dvdSupport = config_.getActiveBoolean("DVDSupport");
  runTool({config_.toolPath("cdrecord"), {"dev=" + deviceArgument, "-prcap"}}, [&](std::string_view report) {
    if (!mounted) applyCapabilityLine(report, dvdSupport, found);
  });
  // A mounted drive is busy: what it reports now is not what it can do, so
  // only configured speeds count for it.
  if (mounted) return;
  if (found.cdR) createItemIfMissing(name, DriveMedium::kCdR, kDefaultCdRSpeed);
  if (found.cdRw) createItemIfMissing(name, DriveMedium::kCdRw, kDefaultCdRwSpeed);
  if (found.dvdR) {
    createItemIfMissing(name, DriveMedium::kDvdR, kDefaultDvdSpeed);
    createItemIfMissing(name, DriveMedium::kDvdRw, kDefaultDvdSpeed);
  }
  if (found.dvdPlus) {
    createItemIfMissing(name, DriveMedium::kDvdPlusR, kDefaultDvdSpeed);
    createItemIfMissing(name, DriveMedium::kDvdPlusRw, kDefaultDvdSpeed);
  } else if (found.dvdR) {
    probeDvdPlusProfiles(name, deviceArgument);
  }
}

// cdrecord's capability report comes from page 2A, which has no bit for
// DVD+R or DVD+RW; only a model name with "DVD+" in it shows there. A DVD
// writer's profile list, printed by a verbose drive check, names them.
void WriterDetection::probeDvdPlusProfiles(const std::string& name, const std::string& deviceArgument) {
  DvdPlusProfiles profiles;
  // The verbose check would also time the drive's DMA for a second, which
  // tells nothing here and is known to upset some drives.
  runTool({config_.toolPath("cdrecord"), {"dev=" + deviceArgument, "-checkdrive", "-v"}, true, {"CDR_NODMATEST=1"}},
          [&](std::string_view line) { applyProfileLine(line, profiles); });
  if (profiles.dvdPlusR) createItemIfMissing(name, DriveMedium::kDvdPlusR, kDefaultDvdSpeed);
  if (profiles.dvdPlusRw) createItemIfMissing(name, DriveMedium::kDvdPlusRw, kDefaultDvdSpeed);
}

bool WriterDetection::isMounted(const std::string& rawDevice) const {
  std::string mounts = readWholeFile(config_.systemFiles().procMounts);
  // A drive without a device node has nothing that could be mounted (and
  // a lone blank would be found in every line).
  if (rawDevice.empty()) return false;
  return mounts.find(rawDevice + " ") != std::string::npos;
}

void WriterDetection::createItemIfMissing(const std::string& name, DriveMedium medium, int value) {
  std::string key = itemKey(name, medium);
  if (!config_.findIndex(key)) config_.addItem(ConfigItem(key, value));
}

int WriterDetection::speedItem(const std::string& name, DriveMedium medium) {
  createItemIfMissing(name, medium, 0);
  return config_.getActiveInt(itemKey(name, medium));
}

std::string WriterDetection::rawDeviceFor(std::string_view transport, int n) const {
  const SystemFiles& files = config_.systemFiles();
  if (transport == "ATAPI") {
    int seen = 0;
    for (char letter = 'a'; letter <= 'z'; ++letter) {
      std::string disk = std::string("hd") + letter;
      std::string media;
      try {
        media = readWholeFile(joinPath(joinPath(files.procIdeDir, disk), "media"));
      } catch (const Exception&) {
        continue;  // no such IDE device
      }
      if (!startsWith(media, "cdrom")) continue;
      if (seen++ == n) return joinPath(files.deviceDir, disk);
    }
    return "";
  }
  std::string scd = joinPath(files.deviceDir, "scd" + std::to_string(n));
  std::string sr = joinPath(files.deviceDir, "sr" + std::to_string(n));
  return !pathExists(scd) && pathExists(sr) ? sr : scd;
}

void WriterDetection::commit() const {
  config_.setWriters(drives_);
  config_.setCopyFlag(copyFlag_);
  config_.setMaxWriterSpeed(maxWriterSpeed_);
}

}  // namespace tav
