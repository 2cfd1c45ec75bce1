#include "engine/image/image_sectors.h"

#include <poll.h>
#include <sys/uio.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/image/mkisofs_output.h"
#include "foundation/exception.h"
#include "log/log.h"
#include "process/process.h"

namespace tav {

namespace {

constexpr std::string_view kPlaceholderStart = "///... ";
constexpr std::string_view kSectorLineStart = "701 sector ";
constexpr int kPlaceholderLine = 702;
// About 500 sectors with their lines: the image goes out in writes of this
// size (one write per sector would cost the stream most of its speed), and
// it is as much as the pipe holds, so that one read takes what is there.
constexpr size_t kFramesBytes = 1 << 20;
constexpr int kMostRooms = 1024;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The bytes of the 701 line of sector `number`, line feed included.
size_t lineLength(long long number) {
  size_t digits = 1;
  for (; number >= 10; number /= 10) ++digits;
  return kSectorLineStart.size() + digits + 1;
}

}  // namespace

ImageSectors::ImageSectors(ImageSink& sink, int transferLimitMB)
    : sink_(sink),
      transferLimitMB_(transferLimitMB),
      allowanceKB_(1024LL * transferLimitMB),
      frames_(kFramesBytes),
      sector_(lineLength(1)) {}

void ImageSectors::feed(const char* bytes, size_t count) {
  while (count > 0) {
    iovec places[16];
    int n = rooms(places, 16);
    size_t copied = 0;
    for (int i = 0; i < n && copied < count; ++i) {
      size_t piece = std::min(places[i].iov_len, count - copied);
      std::memcpy(places[i].iov_base, bytes + copied, piece);
      copied += piece;
    }
    filled(copied);
    bytes += copied;
    count -= copied;
  }
}

int ImageSectors::rooms(iovec* places, int most) {
  int n = 0;
  size_t start = sector_ + filled_;
  size_t length = kSectorSize - filled_;
  // The places of the sectors after this one, as placeNext will lay them
  // out, up to the end of the frames.
  for (long long number = count_ + 2; n < most; ++number) {
    places[n++] = {frames_.data() + start, length};
    start += length + lineLength(number);
    length = kSectorSize;
    if (start + kSectorSize > frames_.size()) break;
  }
  return n;
}

void ImageSectors::filled(size_t count) {
  while (count > 0) {
    size_t piece = std::min(count, kSectorSize - filled_);
    filled_ += piece;
    count -= piece;
    if (filled_ == kSectorSize) sectorDone();
  }
}

void ImageSectors::flush() {
  if (held_ == heldEnd_) return;
  size_t from = held_;
  // Emptied also when the write throws: it must not be repeated.
  held_ = heldEnd_;
  sink_.sectors(frames_.data() + from, heldEnd_ - from);
}

void ImageSectors::placeNext() {
  size_t line = lineLength(count_ + 1);
  size_t start = sector_ + kSectorSize;
  if (start + line + kSectorSize > frames_.size()) {
    flush();
    start = 0;
  }
  sector_ = start + line;
  filled_ = 0;
  if (held_ == heldEnd_) held_ = heldEnd_ = start;
}

long long ImageSectors::placeholder(std::string_view sector, std::string& text) {
  if (sector.rfind(kPlaceholderStart, 0) != 0) return 0;
  size_t digits = kPlaceholderStart.size();
  size_t position = digits;
  long long size = 0;
  while (position < sector.size() && isDigit(sector[position]) && size < (1LL << 50)) {
    size = size * 10 + (sector[position++] - '0');
  }
  if (position == digits || position >= sector.size() || sector[position] != ' ') return 0;
  size_t lastBlank = sector.find(' ', position + 1);
  if (lastBlank == std::string_view::npos || lastBlank + 1 >= sector.size() || sector[lastBlank + 1] != '*') {
    return 0;
  }
  text = std::string(sector.substr(digits, lastBlank - digits));
  return size;
}

void ImageSectors::sectorDone() {
  const char* bytes = frames_.data() + sector_;
  std::string text;
  long long size = toSkip_ > 0 ? 0 : placeholder(std::string_view(bytes, kSectorSize), text);
  if (toSkip_ > 0 || size > 0) {
    // Not sent: what is held back must end before this sector.
    flush();
    if (toSkip_ > 0) {
      --toSkip_;
    } else {
      sink_.numbered(kPlaceholderLine, text);
      toSkip_ = (size - 1) / static_cast<long long>(kSectorSize);
    }
    ++count_;
    placeNext();
    return;
  }
  if (allowanceKB_ < 1) {
    filled_ = 0;
    throw Exception::format(
        "The transfer of image files is currently limited by the owner of the server to %d MB!", transferLimitMB_);
  }
  allowanceKB_ -= 2;
  ++count_;
  char* line = frames_.data() + sector_ - lineLength(count_);
  std::memcpy(line, kSectorLineStart.data(), kSectorLineStart.size());
  char* end = std::to_chars(line + kSectorLineStart.size(), frames_.data() + sector_, count_).ptr;
  *end = '\n';
  heldEnd_ = sector_ + kSectorSize;
  placeNext();
}

void ImageSectors::finish(int toolResult) const {
  if (toolResult != 0) throw Exception("can't make CD-image");
  if (filled_ != 0) throw Exception::format("can't make CD-image: the image ends %zu bytes into a sector", filled_);
}

namespace {

// Reads the message lines that are there (the first may still be coming);
// false at the end of the messages.
bool serveMessages(Process& mkisofs, MkisofsOutputRules& messages, int timeoutSeconds) {
  do {
    std::optional<std::string_view> line = mkisofs.readLine(timeoutSeconds);
    if (!line) return false;
    messages.line(*line);
  } while (mkisofs.hasLine());
  return true;
}

}  // namespace

long long pumpImage(Process& mkisofs, MkisofsOutputRules& messages, ImageSectors& sectors, int timeoutSeconds) {
  bool messagesOpen = true;
  try {
    for (;;) {
      pollfd watched[2] = {{mkisofs.outputDescriptor(), POLLIN, 0},
                           {messagesOpen ? mkisofs.errorDescriptor() : -1, POLLIN, 0}};
      int ready = ::poll(watched, 2, timeoutSeconds * 1000);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) throw Exception("timeout");
      if (watched[1].revents != 0) messagesOpen = serveMessages(mkisofs, messages, timeoutSeconds);
      if (watched[0].revents == 0) continue;
      iovec rooms[kMostRooms];
      // Readable, so this read does not wait.
      ssize_t n = ::readv(mkisofs.outputDescriptor(), rooms, sectors.rooms(rooms, kMostRooms));
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n < 0) throw Exception("can't make CD-image");
      if (n == 0) break;
      sectors.filled(static_cast<size_t>(n));
    }
    sectors.flush();
    while (messagesOpen) messagesOpen = serveMessages(mkisofs, messages, timeoutSeconds);
  } catch (const Exception& e) {
    // The sectors before the error reach the client first.
    sectors.flush();
    mkisofs.terminate();
    if (e.message() == "timeout") throw Exception("mkisofs timeout");
    throw;
  }
  sectors.finish(mkisofs.getResult());
  Log& log = Log::instance();
  log.logf(kLogCommand, "sectors = %lld", sectors.sectors());
  log.log(kLogCommand, "image complete");
  return sectors.sectors();
}

}  // namespace tav
