/*
 * Copies a disc into the session's current track by running readcd and draining its two pipes in
 * one poll loop. The data goes to the session, while the messages are cut into lines that update
 * both the client and the writer's percentage. The job around it first reserves the writer, waits
 * for the medium and reads the ISO header, because the header's block count sets how much to read.
 * Failures end the work as exceptions, so the OK answer is reached only after readcd has ended
 * with result 0.
 */
#include "engine/readback/read_disc.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "engine/media/medium_inspection.h"
#include "engine/media/ownership.h"
#include "engine/tool_lines.h"
#include "foundation/exception.h"
#include "log/log.h"
#include "process/process_scan.h"
#include "store/session.h"

namespace tav {

namespace {

constexpr int kReadcdTimeoutMillis = 120 * 1000;
constexpr size_t kPiece = 2048;

// readom redraws its progress with carriage returns: "addr: N cnt: M".
class ProgressLines {
 public:
  explicit ProgressLines(Reservation& reservation, int end) : reservation_(reservation), end_(end) {}

  // A line may arrive in pieces over several reads, so the unfinished part stays in pending_
  // between calls. Bytes beyond 1024 in one line are dropped until the next line end.
  void feed(const char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      if (bytes[i] == '\r' || bytes[i] == '\n') {
        line(pending_);
        pending_.clear();
      } else if (pending_.size() < 1024) {
        pending_ += bytes[i];
      }
    }
  }
  // The last line may lack a line end and would otherwise be lost.
  void finish() {
    if (!pending_.empty()) line(pending_);
  }

 private:
  void line(const std::string& text) {
    if (text.empty()) return;
    Log::instance().log(kLogToolOutput, text);
    // With end_ at 300000, "addr: 75000" gives 25 percent. Other lines are only logged.
    ScannedValues addr = scanLine(text, "addr: %d");
    if (addr.count == 1 && end_ > 0) {
      double percent = static_cast<double>(addr.value[0]) * 100.0 / end_;
      reservation_.client().notifyText("HINT", formatText(64, "percentDone %f", percent));
      reservation_.entry().percentage = static_cast<int>(percent);
    }
  }

  Reservation& reservation_;
  int end_;
  std::string pending_;
};

class TrackFile {
 public:
  // O_APPEND writes behind what the track already holds, O_NOFOLLOW refuses a path whose last part
  // is a symbolic link, and O_CLOEXEC keeps the descriptor out of programs started later.
  explicit TrackFile(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666)) {
    if (fd_ < 0) throw Exception("cannot store track");
  }
  ~TrackFile() { ::close(fd_); }
  // A copy would close the same descriptor twice.
  TrackFile(const TrackFile&) = delete;
  TrackFile& operator=(const TrackFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

void readDisc(Reservation& reservation, Session& session, int first, int count) {
  Log::instance().logf(kLogConnection, "Server::run_readcd(%d,%d)", first, count);
  reservation.entry().state = kWriterReading;
  reservation.entry().percentage = 0;
  // Opened before readcd starts, so a track that cannot be stored fails without touching the disc.
  TrackFile track(session.currentTrack());
  std::unique_ptr<Process> readcd = startTool(
      reservation, reservation.engine().settings().readcdPath,
      {"dev=" + reservation.writer().deviceArgument,
       "speed=" + std::to_string(reservation.writer().speed(DriveMedium::kCd)),
       "sectors=" + std::to_string(first) + "-" + std::to_string(first + count), "f=-"},
      true);
  ProgressLines progress(reservation, first + count);
  // Data and progress come on two pipes; reading one while the other fills
  // would stop readcd, so both are read as they come.
  int data = readcd->outputDescriptor();
  int messages = readcd->errorDescriptor();
  char buffer[kPiece];
  while (data >= 0 || messages >= 0) {
    // poll skips negative descriptors, so a pipe that has ended stays in the array as -1.
    pollfd fds[2] = {{data, POLLIN, 0}, {messages, POLLIN, 0}};
    // The time starts anew with each call, so output on either pipe keeps a long read alive.
    int ready = ::poll(fds, 2, kReadcdTimeoutMillis);
    if (ready == 0) {
      readcd->terminate();
      throw Exception("readcd timeout");
    }
    if (ready < 0) continue;
    // Any event counts, not just POLLIN: a hang-up must also lead to a read, which then returns 0
    // and ends this pipe.
    if (data >= 0 && fds[0].revents != 0) {
      ssize_t n = ::read(data, buffer, sizeof buffer);
      if (n > 0) {
        session.copy(buffer, static_cast<size_t>(n), track.fd());
      } else if (n == 0 || errno != EINTR) {
        // End of file or a real error ends the pipe; an interrupted read (EINTR) is tried again in
        // the next round.
        data = -1;
      }
    }
    if (messages >= 0 && fds[1].revents != 0) {
      ssize_t n = ::read(messages, buffer, sizeof buffer);
      if (n > 0) {
        progress.feed(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        messages = -1;
      }
    }
  }
  progress.finish();
  // Asked for only after both pipes have ended, so readcd cannot be stuck on a full pipe while its
  // result is awaited.
  if (readcd->getResult() != 0) throw Exception("readcd failed");
}

void readDiscJob(Job& job, Session& session) {
  Reservation reservation(job, job.queueNumber());
  waitForMedium(reservation);
  readTOCOfMedium(reservation);
  IsoHeader header = readISOHeader(reservation);
  // The block count becomes the sector count, so zero would ask for an empty range.
  if (header.volumeBlocks <= 0) throw Exception("no ISO 9660 file system on the medium");
  job.client().notifyText("HINT", "readcd started");
  readDisc(reservation, session, 0, static_cast<int>(header.volumeBlocks));
  if (job.engine().settings().ejectOnDone) eject(reservation);
  Log::instance().log(kLogCommand, "readcd success");
  // Released before the answer, so a client that acts on the OK does not find the writer still
  // held by this job.
  reservation.release();
  job.client().okText("readcd success");
}

}  // namespace tav
