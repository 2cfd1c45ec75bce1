/*
 * Finds simulated drives, changes their stored state and moves 2048-byte blocks in image files.
 * Callers start with openDrive(): without a machine it returns nothing, and the methods that take
 * a DriveConfig reach through machine_ unchecked. State changes run as callbacks inside the drive
 * store's update(), each returning whether it altered the state. The image functions stand apart
 * from the class and open and close their file on each call.
 */
#include "sim/standin.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/exception.h"

namespace tav::sim {

namespace {

constexpr int kReadyWaitSeconds = 120;

}  // namespace

void say(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stream, format, args);
  va_end(args);
  std::fflush(stream);
}

StandIn::StandIn() {
  try {
    machine_ = std::make_unique<Machine>(Machine::fromEnvironment());
  } catch (const Exception&) {
    // No machine: every device is missing, as on a host without drives.
  }
  // The pacer is made even without a machine, because pacer() dereferences it unconditionally.
  pacer_ = std::make_unique<Pacer>(machine_ ? machine_->speedup() : 1);
}

std::optional<DriveConfig> StandIn::openDrive(const std::string& device) {
  if (!machine_) return std::nullopt;
  std::optional<DriveConfig> drive = machine_->find(device);
  if (drive && takeFault(*drive, FaultKind::OpenFailure)) return std::nullopt;
  return drive;
}

std::optional<Fault> StandIn::takeFault(const DriveConfig& drive, FaultKind kind) {
  std::optional<Fault> fault;
  store(drive).update([&](DriveState& s) {
    fault = s.takeFault(kind);
    return fault.has_value();
  });
  return fault;
}

DriveState StandIn::readyState(const DriveConfig& drive) {
  DriveState s = store(drive).update([&](DriveState& st) {
    bool changed = st.trayOpen;
    st.trayOpen = false;
    if (auto f = st.takeFault(FaultKind::BecomingReady)) {
      // The argument is in seconds: 20 sets the time 20000 ms ahead, while 0 or less means 5
      // seconds.
      st.readyAtMillis = wallClockMillis() + (f->argument > 0 ? f->argument : 5) * 1000;
      changed = true;
    }
    return changed;
  });
  // Polls every 0.1 s, at most 1200 times, so a drive that needs longer than 120 s is returned
  // unready. The wait is in real time because readyAtMillis is a wall-clock time.
  for (int i = 0; i < kReadyWaitSeconds * 10 && s.readyAtMillis > wallClockMillis(); ++i) {
    pacer_->wait(0.1);
  }
  // Only the returned copy loses its medium; this function does not store the change, so the disc
  // is not lost for later runs.
  if (takeFault(drive, FaultKind::NoMedium)) s.medium = Medium{};
  return s;
}

bool StandIn::claim(const DriveConfig& drive) {
  bool ok = false;
  long self = static_cast<long>(::getpid());
  store(drive).update([&](DriveState& s) {
    // A claim by a process that has died is taken over, and claiming twice from one process
    // succeeds. Only another living process keeps `ok` false.
    if (s.busyPid != 0 && s.busyPid != self && processAlive(s.busyPid)) return false;
    s.busyPid = self;
    ok = true;
    return true;
  });
  return ok;
}

void StandIn::release(const DriveConfig& drive) {
  long self = static_cast<long>(::getpid());
  store(drive).update([&](DriveState& s) {
    // A run whose claim was refused must not free the drive for the run that holds it.
    if (s.busyPid != self) return false;
    s.busyPid = 0;
    return true;
  });
}

// Block 16 lies at byte 32768. The descriptor must have type 1 and the "CD001" mark; the size is
// then read little-endian from bytes 80 to 83, so 00 10 00 00 gives 4096 blocks.
long isoVolumeSize(const std::string& image, long at) {
  int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  unsigned char pvd[2048];
  ssize_t n = ::pread(fd, pvd, sizeof pvd, static_cast<off_t>(at) * 2048);
  ::close(fd);
  if (n != 2048 || pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0) return 0;
  return static_cast<long>(pvd[80] | (pvd[81] << 8) | (pvd[82] << 16) | (static_cast<unsigned long>(pvd[83]) << 24));
}

// Stops after the terminator (type 255), at the first block without the mark, or after 32 blocks.
// A primary, a supplementary and a terminating descriptor give 3.
long volumeDescriptorBlocks(const std::string& image, long at) {
  int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  long count = 0;
  unsigned char block[2048];
  while (count < 32 && ::pread(fd, block, sizeof block, static_cast<off_t>(at + count) * 2048) == 2048 &&
         std::memcmp(block + 1, "CD001", 5) == 0) {
    ++count;
    if (block[0] == 255) break;
  }
  ::close(fd);
  return count;
}

void copyBlocks(const std::string& from, long fromBlock, const std::string& to, long toBlock, long blocks, bool truncate) {
  // O_CREAT makes a missing source into an empty file, which then reads as zeros.
  int in = ::open(from.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
  if (in < 0) throw Exception::format("Cannot open %s: %s", from.c_str(), std::strerror(errno));
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0666);
  if (out < 0) {
    // close() may change errno, so the reason is saved first.
    int e = errno;
    ::close(in);
    throw Exception::format("Cannot open %s: %s", to.c_str(), std::strerror(e));
  }
  std::vector<char> buffer(2048 * 64);
  long done = 0;
  bool failed = false;
  while (done < blocks && !failed) {
    long count = std::min<long>(64, blocks - done);
    size_t bytes = static_cast<size_t>(count) * 2048;
    // A read near the end of the source may be short or empty. Clearing the buffer first keeps
    // data of the previous chunk out of the full chunk written below.
    std::fill(buffer.begin(), buffer.begin() + static_cast<long>(bytes), 0);
    ssize_t n = ::pread(in, buffer.data(), bytes, static_cast<off_t>(fromBlock + done) * 2048);
    failed = n < 0 || ::pwrite(out, buffer.data(), bytes, static_cast<off_t>(toBlock + done) * 2048) !=
                          static_cast<ssize_t>(bytes);
    done += count;
  }
  ::close(in);
  ::close(out);
  if (failed) throw Exception::format("Cannot copy %s to %s", from.c_str(), to.c_str());
}

// Blocks are copied one by one in ascending order, so ranges may overlap only when `to` is below
// `from`; otherwise a block would be overwritten before it is read.
void copyWithin(const std::string& image, long from, long to, long blocks) {
  int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw Exception::format("Cannot open %s: %s", image.c_str(), std::strerror(errno));
  std::vector<char> block(2048);
  bool failed = false;
  for (long i = 0; i < blocks && !failed; ++i) {
    std::fill(block.begin(), block.end(), 0);
    failed = ::pread(fd, block.data(), 2048, static_cast<off_t>(from + i) * 2048) < 0 ||
             ::pwrite(fd, block.data(), 2048, static_cast<off_t>(to + i) * 2048) != 2048;
  }
  ::close(fd);
  if (failed) throw Exception::format("Cannot write %s", image.c_str());
}

void zeroRange(const std::string& image, long from, long blocks) {
  int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw Exception::format("Cannot open %s: %s", image.c_str(), std::strerror(errno));
  off_t start = static_cast<off_t>(from) * 2048;
  off_t length = static_cast<off_t>(blocks) * 2048;
  // Punching a hole keeps the file's length. Where that is refused, zeros are written in chunks of
  // up to 64 blocks; a length of 0 also ends up there and writes nothing.
  if (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, start, length) != 0) {
    std::vector<char> zeros(2048 * 64, 0);
    for (off_t at = start; at < start + length; at += static_cast<off_t>(zeros.size())) {
      size_t n = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(zeros.size()), start + length - at));
      if (::pwrite(fd, zeros.data(), n, at) != static_cast<ssize_t>(n)) break;
    }
  }
  ::close(fd);
}

}  // namespace tav::sim
