/*
 * Turns a device path into a readable disc. The path is checked as text, resolved, checked again
 * and opened; the type of the opened node then picks SCSI commands or plain positioned reads.
 * Either way the start of the last session is asked from the drive once, at opening, and kept in
 * the base class. The returned object owns the descriptor.
 */
#include "verify/device.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/cdrom.h>
#include <scsi/sg.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "foundation/exception.h"

namespace tav::verify {

namespace {

constexpr std::string_view kDev = "/dev/";
constexpr unsigned kScsiGenericMajor = 21;
constexpr unsigned kSgTimeoutMillis = 60000;

// Compares text only: "/dev/" alone fails, but "/dev/../etc/passwd" passes, which is why
// openDevice asks again after resolving the path.
bool belowDev(std::string_view path) { return path.size() > kDev.size() && path.substr(0, kDev.size()) == kDev; }

// A SCSI generic node takes commands, not reads.
class GenericSource : public DescriptorSource {
 public:
  // The base gets 0 first because readSessionStart sends its command through fd_, which must be
  // set by then.
  GenericSource(int fd) : DescriptorSource(fd, 0) { lastSessionStart_ = readSessionStart(); }

  void read(long lba, long count, char* out) override {
    // At most 32 sectors per command, as the kernel's default reserve allows.
    for (long done = 0; done < count;) {
      long n = std::min(count - done, 32L);
      unsigned char cdb[10] = {0x28, 0};
      uint32_t block = static_cast<uint32_t>(lba + done);
      // The block address goes in big endian: block 0x00012345 becomes the bytes 00 01 23 45.
      cdb[2] = block >> 24;
      cdb[3] = block >> 16;
      cdb[4] = block >> 8;
      cdb[5] = block;
      cdb[7] = static_cast<unsigned char>(n >> 8);
      cdb[8] = static_cast<unsigned char>(n);
      // The error names the first sector of the failed command. Reading 40 sectors from 100 takes
      // two commands, so a bad sector 135 is reported as 132.
      if (!command(cdb, sizeof cdb, out + done * kSectorSize, static_cast<unsigned>(n * kSectorSize))) {
        throw Exception::format("cannot read sector %ld", lba + done);
      }
      done += n;
    }
  }

 private:
  bool command(unsigned char* cdb, unsigned char length, char* data, unsigned size) {
    unsigned char sense[32];
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.dxfer_direction = SG_DXFER_FROM_DEV;
    io.cmd_len = length;
    io.cmdp = cdb;
    io.dxferp = data;
    io.dxfer_len = size;
    io.sbp = sense;
    io.mx_sb_len = sizeof sense;
    io.timeout = kSgTimeoutMillis;
    // A successful ioctl only means that the command was passed on; whether the drive carried it
    // out is told by the info bits.
    return ::ioctl(fd_, SG_IO, &io) == 0 && (io.info & SG_INFO_OK_MASK) == SG_INFO_OK;
  }

  // READ TOC format 1: the first track of the last complete session.
  long readSessionStart() {
    unsigned char cdb[10] = {0x43, 0, 1, 0, 0, 0, 0, 0, 12, 0};
    char answer[12] = {};
    // A drive that refuses the command is treated as holding a single session.
    if (!command(cdb, sizeof cdb, answer, sizeof answer)) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(answer);
    // The answer is a 4-byte header and one 8-byte track descriptor, whose last four bytes are the
    // start address, big endian.
    return static_cast<long>(static_cast<uint32_t>(p[8]) << 24 | p[9] << 16 | p[10] << 8 | p[11]);
  }
};

long blockSessionStart(int fd) {
  cdrom_multisession ms{};
  ms.addr_format = CDROM_LBA;
  if (::ioctl(fd, CDROMMULTISESSION, &ms) != 0 || !ms.xa_flag) return 0;
  return ms.addr.lba;
}

}  // namespace

std::unique_ptr<DiscSource> openDevice(const std::string& device, int maxSpeed) {
  if (device.size() >= PATH_MAX || !belowDev(device)) {
    throw Exception::format("%s is not an absolute path below /dev", device.c_str());
  }
  char resolved[PATH_MAX];
  if (::realpath(device.c_str(), resolved) == nullptr) {
    throw Exception::format("cannot open %s: %s", device.c_str(), std::strerror(errno));
  }
  // The resolved path has no links or ".." left, so the prefix now speaks of the real place.
  if (!belowDev(resolved)) throw Exception::format("%s leads outside /dev", device.c_str());
  // O_NONBLOCK lets a drive be opened even when it has no medium ready.
  int fd = ::open(resolved, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw Exception::format("cannot open %s: %s", device.c_str(), std::strerror(errno));
  struct stat st;
  bool block = ::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode);
  bool generic = !block && S_ISCHR(st.st_mode) && ::major(st.st_rdev) == kScsiGenericMajor;
  // No object owns the descriptor yet, so this refusal has to close it by hand.
  if (!block && !generic) {
    ::close(fd);
    throw Exception::format("%s is not a block or SCSI generic device", device.c_str());
  }
  if (generic) return std::make_unique<GenericSource>(fd);
  // The speed is a wish; a drive that ignores it is read as fast as it goes.
  if (maxSpeed > 0) ::ioctl(fd, CDROM_SELECT_SPEED, maxSpeed);
  return std::make_unique<DescriptorSource>(fd, blockSessionStart(fd));
}

}  // namespace tav::verify
