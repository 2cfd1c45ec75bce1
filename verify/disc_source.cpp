/*
 * Fills each request with positioned reads on the owned descriptor, going on after short or
 * interrupted ones.
 */
#include "verify/disc_source.h"

#include <unistd.h>

#include <cerrno>

#include "foundation/exception.h"

namespace tav::verify {

DescriptorSource::~DescriptorSource() {
  if (fd_ >= 0) ::close(fd_);
}

void DescriptorSource::read(long lba, long count, char* out) {
  size_t wanted = static_cast<size_t>(count * kSectorSize);
  size_t done = 0;
  off_t at = static_cast<off_t>(lba) * kSectorSize;
  while (done < wanted) {
    ssize_t n = ::pread(fd_, out + done, wanted - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // End of data counts as failure too. With lba 10 and 5000 bytes done, 5000 / 2048 = 2 names
    // sector 12.
    if (n <= 0) throw Exception::format("cannot read sector %ld", lba + static_cast<long>(done / kSectorSize));
    done += static_cast<size_t>(n);
  }
}

}  // namespace tav::verify
