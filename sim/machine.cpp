/*
 * Turns drive descriptions into text and back, writes a machine's directory, loads it and finds
 * drives by the names tools use. create writes the files and then loads them through the
 * constructor, so a new machine passes the same parser as an old one. The constructor takes a
 * drive's index from its directory number and then sorts by address, so the index and the place in
 * drives_ can differ and lookups must keep them apart.
 */
#include "sim/machine.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "foundation/exception.h"
#include "foundation/files.h"

namespace tav::sim {

namespace {

// Skips the blanks after the key, so a value may itself hold spaces, as "CD-RW SIM-4824" does; a
// key with no value gives an empty string.
std::string restOfLine(std::istringstream& in) {
  std::string rest;
  std::getline(in >> std::ws, rest);
  return rest;
}

// Refuses None because writesDvd and readsDvd count a medium that is not a CD as a DVD. The map
// changes only when the line is good; a second line for the same medium replaces the first speed.
void parseSpeed(std::map<MediumType, int>& speeds, std::istringstream& in, bool& ok) {
  std::string name;
  int speed = 0;
  in >> name >> speed;
  auto type = parseMediumType(name);
  ok = !in.fail() && type && *type != MediumType::None && speed > 0;
  if (ok) speeds[*type] = speed;
}

// The %c catches trailing text: "0,1,0" converts three fields and passes, "0,1,0x" converts four
// and fails. The outputs may be partly written when this returns false.
bool parseAddress(const std::string& text, int& bus, int& target, int& lun) {
  char tail = 0;
  return std::sscanf(text.c_str(), "%d,%d,%d%c", &bus, &target, &lun, &tail) == 3;
}

// "/dev/scd1", "/dev/sr1", "/dev/sg1" -> 1
std::optional<int> scanPosition(const std::string& device) {
  for (const char* prefix : {"/dev/scd", "/dev/sr", "/dev/sg"}) {
    size_t n = std::strlen(prefix);
    if (device.compare(0, n, prefix) != 0 || device.size() == n) continue;
    char* end = nullptr;
    long position = std::strtol(device.c_str() + n, &end, 10);
    // The number must run to the end of the name: "/dev/sr1" gives 1, "/dev/sr1a" gives nothing. A
    // negative number passes here and is caught by the range check in find.
    if (*end == '\0') return static_cast<int>(position);
  }
  return std::nullopt;
}

DriveConfig baseConfig(int index, int target) {
  DriveConfig c;
  c.index = index;
  c.vendor = "TAVSIM";
  c.revision = "1.00";
  c.target = target;
  c.rawDevice = "/dev/scd" + std::to_string(index);
  return c;
}

}  // namespace

bool DriveConfig::writesDvd() const {
  return std::any_of(writeSpeeds.begin(), writeSpeeds.end(), [](auto& s) { return !mediumInfo(s.first).cd; });
}

bool DriveConfig::readsDvd() const {
  return std::any_of(readSpeeds.begin(), readSpeeds.end(), [](auto& s) { return !mediumInfo(s.first).cd; });
}

int DriveConfig::maxCdReadSpeed() const {
  int best = 0;
  for (auto& [type, speed] : readSpeeds) {
    if (mediumInfo(type).cd) best = std::max(best, speed);
  }
  return best;
}

int DriveConfig::maxCdWriteSpeed() const {
  int best = 0;
  for (auto& [type, speed] : writeSpeeds) {
    if (mediumInfo(type).cd) best = std::max(best, speed);
  }
  return best;
}

std::string DriveConfig::address() const {
  return std::to_string(bus) + "," + std::to_string(target) + "," + std::to_string(lun);
}

// Writes the keys parseDriveConfig understands and must change together with it, since an unknown
// key there makes the load fail. The index is left out because the directory name carries it.
std::string serializeDriveConfig(const DriveConfig& c) {
  std::ostringstream out;
  out << "vendor " << c.vendor << "\n";
  out << "model " << c.model << "\n";
  out << "revision " << c.revision << "\n";
  out << "address " << c.address() << "\n";
  out << "rawDevice " << c.rawDevice << "\n";
  for (auto& [type, speed] : c.readSpeeds) out << "read " << mediumInfo(type).name << " " << speed << "\n";
  for (auto& [type, speed] : c.writeSpeeds) out << "write " << mediumInfo(type).name << " " << speed << "\n";
  out << "burnFree " << (c.burnFree ? 1 : 0) << "\n";
  out << "bufferKB " << c.bufferKB << "\n";
  return out.str();
}

// Fields whose key is absent keep the defaults of DriveConfig. The first bad line throws, so no
// half-read drive gets out.
DriveConfig parseDriveConfig(const std::string& text, int index) {
  DriveConfig c;
  c.index = index;
  readKeyLines(text, [&](const std::string& key, std::istringstream& in, const std::string& line, int number) {
    bool ok = true;
    if (key == "vendor") {
      c.vendor = restOfLine(in);
    } else if (key == "model") {
      c.model = restOfLine(in);
    } else if (key == "revision") {
      c.revision = restOfLine(in);
    } else if (key == "address") {
      ok = parseAddress(restOfLine(in), c.bus, c.target, c.lun);
    } else if (key == "rawDevice") {
      c.rawDevice = restOfLine(in);
    } else if (key == "read") {
      parseSpeed(c.readSpeeds, in, ok);
    } else if (key == "write") {
      parseSpeed(c.writeSpeeds, in, ok);
    } else if (key == "burnFree") {
      in >> c.burnFree;
      ok = !in.fail();
    } else if (key == "bufferKB") {
      in >> c.bufferKB;
      ok = !in.fail() && c.bufferKB > 0;
    } else {
      ok = false;
    }
    if (!ok) throw Exception::format("bad drive line %d: %s", number, line.c_str());
  });
  return c;
}

DriveConfig cdWriterConfig(int index, int target) {
  DriveConfig c = baseConfig(index, target);
  c.model = "CD-RW SIM-4824";
  c.readSpeeds = {{MediumType::CdRom, 48}, {MediumType::CdR, 48}, {MediumType::CdRw, 40}};
  c.writeSpeeds = {{MediumType::CdR, 48}, {MediumType::CdRw, 10}};
  return c;
}

DriveConfig dvdWriterConfig(int index, int target) {
  DriveConfig c = baseConfig(index, target);
  // The "DVD+" in the model name is how cdrecord -prcap users learn that
  // the drive writes DVD+R(W): page 2A has no bit for it.
  c.model = "DVD+-RW SIM-2016";
  c.readSpeeds = {{MediumType::CdRom, 48}, {MediumType::CdR, 48},     {MediumType::CdRw, 40},
                  {MediumType::DvdR, 16},  {MediumType::DvdRw, 12},   {MediumType::DvdPlusR, 16},
                  {MediumType::DvdPlusRw, 12}};
  c.writeSpeeds = {{MediumType::CdR, 48},  {MediumType::CdRw, 10},     {MediumType::DvdR, 16},
                   {MediumType::DvdRw, 6}, {MediumType::DvdPlusR, 16}, {MediumType::DvdPlusRw, 8}};
  return c;
}

DriveConfig cdReaderConfig(int index, int target) {
  DriveConfig c = baseConfig(index, target);
  c.model = "CD-ROM SIM-52";
  c.readSpeeds = {{MediumType::CdRom, 52}, {MediumType::CdR, 52}, {MediumType::CdRw, 40}};
  c.burnFree = false;
  c.bufferKB = 128;
  return c;
}

// Reads the speed setting, skipping lines with other keys, then loads drive0, drive1 and so on
// until a number is missing; a gap would hide the drives after it.
Machine::Machine(std::string dir) : dir_(stripTrailingSlashes(dir)) {
  std::string machineFile = joinPath(dir_, "machine");
  struct stat st;
  if (::stat(machineFile.c_str(), &st) != 0) throw Exception::format("No simulated machine in %s", dir_.c_str());
  std::istringstream settings(readWholeFile(machineFile));
  std::string key;
  while (settings >> key) {
    if (key == "speedup") settings >> speedup_;
    else settings.ignore(1 << 20, '\n');
  }
  for (int index = 0;; ++index) {
    std::string file = joinPath(joinPath(dir_, "drive" + std::to_string(index)), "drive");
    if (::stat(file.c_str(), &st) != 0) break;
    drives_.push_back(parseDriveConfig(readWholeFile(file), index));
  }
  // The sort is stable, so drives that share an address stay in index order.
  std::stable_sort(drives_.begin(), drives_.end(), [](const DriveConfig& a, const DriveConfig& b) {
    return std::tie(a.bus, a.target, a.lun) < std::tie(b.bus, b.target, b.lun);
  });
}

std::string Machine::defaultDir() {
  const char* dir = std::getenv(kMachineDirVariable);
  return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string(kDefaultMachineDir);
}

// Old drive directories are removed first, so that higher-numbered ones do not survive into a
// smaller machine. The "machine" file must be written before the constructor runs, which throws
// without it.
Machine Machine::create(const std::string& dir, const std::vector<DriveConfig>& drives, int speedup) {
  std::filesystem::create_directories(dir);
  for (int index = 0;; ++index) {
    std::string old = joinPath(dir, "drive" + std::to_string(index));
    struct stat st;
    if (::stat(old.c_str(), &st) != 0) break;
    std::filesystem::remove_all(old);
  }
  for (size_t i = 0; i < drives.size(); ++i) {
    std::string driveDir = joinPath(dir, "drive" + std::to_string(i));
    std::filesystem::create_directories(driveDir);
    atomicWriteFile(joinPath(driveDir, "drive"), serializeDriveConfig(drives[i]), 0666);
    DriveState empty;
    atomicWriteFile(joinPath(driveDir, "state"), serializeState(empty), 0666);
  }
  atomicWriteFile(joinPath(dir, "machine"), "speedup " + std::to_string(std::max(speedup, 1)) + "\n", 0666);
  return Machine(dir);
}

// A set variable wins even when it is no number: "abc" reads as 0 and gives 1, not the machine's
// own setting.
double Machine::speedup() const {
  const char* env = std::getenv(kSpeedupVariable);
  double value = speedup_;
  if (env != nullptr && *env != '\0') value = std::atof(env);
  return value >= 1 ? value : 1;
}

// Changes the file only; this object goes on with the factor it loaded.
void Machine::setSpeedup(int speedup) const {
  atomicWriteFile(joinPath(dir_, "machine"), "speedup " + std::to_string(std::max(speedup, 1)) + "\n", 0666);
}

// The pointer leads into drives_, so it must not outlive this Machine; find returns a copy
// instead.
const DriveConfig* Machine::atAddress(int bus, int target, int lun) const {
  for (const DriveConfig& d : drives_) {
    if (d.bus == bus && d.target == target && d.lun == lun) return &d;
  }
  return nullptr;
}

// Tries the forms in a fixed order, and a raw device match comes before the scan position. If
// drive0 has target 3 and drive1 has target 1 on the same bus, the scan order is drive1, drive0:
// "/dev/sg0" is then drive1, while "/dev/scd0" finds drive0 when that is its raw device.
std::optional<DriveConfig> Machine::find(const std::string& device) const {
  for (const DriveConfig& d : drives_) {
    if (!d.rawDevice.empty() && d.rawDevice == device) return d;
  }
  if (auto position = scanPosition(device)) {
    if (*position >= 0 && *position < static_cast<int>(drives_.size())) return drives_[*position];
    return std::nullopt;
  }
  // The address is what follows the last ':' (transport and host come first).
  std::string address = device.substr(device.rfind(':') == std::string::npos ? 0 : device.rfind(':') + 1);
  int bus, target, lun;
  if (parseAddress(address, bus, target, lun)) {
    const DriveConfig* d = atAddress(bus, target, lun);
    return d != nullptr ? std::optional<DriveConfig>(*d) : std::nullopt;
  }
  char* end = nullptr;
  long index = std::strtol(device.c_str(), &end, 10);
  // A bare number is compared with the index, not used as a place in the sorted list.
  if (!device.empty() && *end == '\0') {
    for (const DriveConfig& d : drives_) {
      if (d.index == index) return d;
    }
  }
  return std::nullopt;
}

// Uses the index because the directories keep their numbers when drives_ is sorted.
DriveStore Machine::store(const DriveConfig& drive) const {
  return DriveStore(joinPath(dir_, "drive" + std::to_string(drive.index)));
}

}  // namespace tav::sim
