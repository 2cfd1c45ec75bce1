/*
 * Rebuilds an image from the sector lines in a server's answer. take() reads a sector's bytes from
 * the reader that gave the line, so it must run before the next line is read. sectors_ holds the
 * image's length so far, in sectors, and finish() gives the file that length.
 */
#include "client/image_receiver.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "client/line_reader.h"
#include "foundation/exception.h"

namespace tav::client {

bool ImageReceiver::take(const ServerLine& line, LineReader& reader, int millis) {
  if (line.kind != LineKind::kNumbered) return false;
  if (line.code == 702) {
    // The placeholder's text begins with its size in bytes; the sector of
    // the line and the ones the server skipped after it.
    long long size = std::atoll(line.text.c_str());
    // Rounds up to whole sectors: 5000 bytes give 1 + 4999 / 2048 = 3, and a size of 0 still
    // counts one.
    sectors_ += 1 + (size > 0 ? (size - 1) / static_cast<long long>(kSectorBytes) : 0);
    return false;
  }
  if (line.code != 701 || line.text.rfind("sector ", 0) != 0) return false;
  long long number = std::atoll(line.text.c_str() + 7);
  sector_.clear();
  if (!reader.readBytes(sector_, kSectorBytes, millis))
    throw Exception::format("the image stream ended inside sector %lld", number);
  // A sector without a usable number goes right after the last one counted.
  if (number < 1) number = sectors_ + 1;
  off_t offset = static_cast<off_t>(number - 1) * static_cast<off_t>(kSectorBytes);
  for (size_t done = 0; done < kSectorBytes;) {
    ssize_t n = ::pwrite(fd_, sector_.data() + done, kSectorBytes - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Exception::format("cannot write the image: %s", std::strerror(errno));
    done += static_cast<size_t>(n);
  }
  if (number > sectors_) sectors_ = number;
  return true;
}

void ImageReceiver::finish() {
  // This can also lengthen the file: a placeholder at the end was counted but wrote nothing.
  if (::ftruncate(fd_, static_cast<off_t>(sectors_) * static_cast<off_t>(kSectorBytes)) != 0)
    throw Exception::format("cannot write the image: %s", std::strerror(errno));
}

}  // namespace tav::client
