/*
 * Cuts the byte stream of a running tool into 2048-byte sectors and passes them to a sink, with a
 * text line in place of each placeholder file. pumpImage watches the tool's two pipes and feeds
 * what it reads to ImageSectors, which joins pieces across reads and then skips, announces or
 * sends each sector. The tool's result is checked only after both pipes have ended, so a failure
 * can still surface after every sector has gone out.
 */
#include "engine/image_sectors.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/mkisofs_output.h"
#include "foundation/exception.h"
#include "log/log.h"
#include "process/process.h"

namespace tav {

namespace {

constexpr std::string_view kPlaceholderStart = "///... ";
constexpr size_t kReadPiece = 256 * 1024;
constexpr int kSectorLine = 701;
constexpr int kPlaceholderLine = 702;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

ImageSectors::ImageSectors(ImageSink& sink, int transferLimitMB)
    : sink_(sink), transferLimitMB_(transferLimitMB), allowanceKB_(1024LL * transferLimitMB) {}

void ImageSectors::feed(const char* bytes, size_t count) {
  while (count > 0) {
    // Allowed only while the buffer is empty, or this sector would overtake bytes kept from the
    // last piece. A first piece of 3000 bytes sends one sector and keeps 952, so the next piece
    // first supplies the missing 1096.
    if (filled_ == 0 && count >= kSectorSize) {
      // A whole sector in the input needs no copy of its own.
      sector(bytes);
      bytes += kSectorSize;
      count -= kSectorSize;
      continue;
    }
    size_t piece = std::min(count, kSectorSize - filled_);
    std::memcpy(buffer_ + filled_, bytes, piece);
    filled_ += piece;
    bytes += piece;
    count -= piece;
    if (filled_ == kSectorSize) {
      // Cleared before the call, so that a throw from sector() doesn't leave a full buffer for a
      // later feed to send again.
      filled_ = 0;
      sector(buffer_);
    }
  }
}

// Accepts a sector such as "///... 5000 a.txt *", returning 5000 and the text "5000 a.txt". The
// word after the number ends at its first blank, and a '*' must follow directly.
long long ImageSectors::placeholder(std::string_view sector, std::string& text) {
  if (sector.rfind(kPlaceholderStart, 0) != 0) return 0;
  size_t digits = kPlaceholderStart.size();
  size_t position = digits;
  long long size = 0;
  // The bound stops the loop well before the number can overflow. If digits are still left then,
  // the test for a blank below rejects the sector.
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

void ImageSectors::sector(const char* bytes) {
  if (toSkip_ > 0) {
    --toSkip_;
    ++count_;
    return;
  }
  std::string text;
  long long size = placeholder(std::string_view(bytes, kSectorSize), text);
  if (size > 0) {
    sink_.numbered(kPlaceholderLine, text);
    // The current sector is the placeholder's first, so only the others are skipped: 5000 bytes
    // fill 3 sectors and leave 2, while 2048 bytes leave 0.
    toSkip_ = (size - 1) / static_cast<long long>(kSectorSize);
    ++count_;
    return;
  }
  if (allowanceKB_ < 1) {
    throw Exception::format(
        "The transfer of image files is currently limited by the owner of the server to %d MB!", transferLimitMB_);
  }
  // Each sector costs 2 kB, so a limit of 1 MB lets 512 sectors out and the next one throws.
  // Placeholders and skipped sectors return earlier and cost nothing.
  allowanceKB_ -= 2;
  ++count_;
  sink_.numbered(kSectorLine, "sector " + std::to_string(count_));
  sink_.raw(bytes, kSectorSize);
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
  std::vector<char> piece(kReadPiece);
  bool messagesOpen = true;
  try {
    for (;;) {
      // poll ignores a descriptor of -1. Once the messages have ended, the closed pipe would
      // otherwise wake every call at once.
      pollfd watched[2] = {{mkisofs.outputDescriptor(), POLLIN, 0},
                           {messagesOpen ? mkisofs.errorDescriptor() : -1, POLLIN, 0}};
      int ready = ::poll(watched, 2, timeoutSeconds * 1000);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) throw Exception("timeout");
      if (watched[1].revents != 0) messagesOpen = serveMessages(mkisofs, messages, timeoutSeconds);
      // A hang-up also sets revents, so the end of the image reaches the read below and returns 0.
      if (watched[0].revents == 0) continue;
      ssize_t n = mkisofs.readOutput(piece.data(), piece.size());
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n < 0) {
        mkisofs.terminate();
        throw Exception("can't make CD-image");
      }
      if (n == 0) break;
      sectors.feed(piece.data(), static_cast<size_t>(n));
    }
    while (messagesOpen) messagesOpen = serveMessages(mkisofs, messages, timeoutSeconds);
  } catch (const Exception& e) {
    // Only the wait's own message is reworded; others, such as the transfer limit, pass through
    // unchanged.
    if (e.message() != "timeout") throw;
    mkisofs.terminate();
    throw Exception("mkisofs timeout");
  }
  sectors.finish(mkisofs.getResult());
  Log& log = Log::instance();
  log.logf(kLogCommand, "sectors = %lld", sectors.sectors());
  log.log(kLogCommand, "image complete");
  return sectors.sectors();
}

}  // namespace tav
