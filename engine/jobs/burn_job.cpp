#include "engine/jobs/burn_job.h"

#include <mutex>

#include "engine/media/blanking.h"
#include "engine/image/cd_image.h"
#include "engine/cd/cd_writer.h"
#include "engine/dvd/dvd_writer.h"
#include "engine/jobs/history_lines.h"
#include "engine/jobs/history.h"
#include "engine/jobs/job_copies.h"
#include "engine/jobs/job_worker.h"
#include "engine/jobs/running_disc.h"
#include "engine/jobs/writer_failures.h"
#include "engine/media/medium_inspection.h"
#include "engine/readback/verification.h"
#include "foundation/exception.h"
#include "foundation/text.h"
#include "log/log.h"

namespace tav {

namespace {

// The history files and the in-memory history of every connection.
std::mutex& historyMutex() {
  static std::mutex mutex;
  return mutex;
}

// The kind letter of the session: its first track decides.
std::string kindOf(const BurnRequest& request) {
  const std::string& first = request.tracks.front();
  return sessionKind(firstTrackKind(first) == FirstTrack::kDataDirectory, first);
}

// The CD side of one disc: blanking when asked, the image, cdrecord.
void writeCd(Reservation& reservation, const BurnRequest& request, const std::string& kind) {
  JobClient& client = reservation.client();
  blankTocWhenAsked(reservation);
  if (kind == "S") {
    client.notifyText("HINT", "making image");
    run_mkisofs(reservation, request);
    client.notifyText("HINT", "image ready");
  }
  client.notifyText("HINT", "cdrecord started");
  run_cdrecord(reservation, request);
}

// Why the disc just written cannot be compared with its session, or null.
// CD audio has no 2048-byte sectors to compare with the track file (its
// 2352-byte frames are no data a data read returns), and a test write
// leaves the disc as it was: either would "fail" a job that did what it
// was asked. On a DVD an audio track is written as a plain file and
// compares like one.
const char* unverifiable(const Reservation& reservation, const std::string& kind) {
  if (kind == "A") return "an audio CD cannot be compared with its tracks";
  if (reservation.client().options().laserOff || !reservation.engine().settings().burn.cdrecord.laser) {
    return "a test write leaves nothing to compare";
  }
  return nullptr;
}

// The disc just written against the session, when it can be.
void verifyCopy(Reservation& reservation, const BurnRequest& request, const std::string& kind,
                bool& reloadBeforeVerify) {
  if (const char* reason = unverifiable(reservation, kind)) {
    Log::instance().log(kLogCommand, std::string("verify skipped: ") + reason);
    return;
  }
  verify(reservation, request.tracks.front(), reloadBeforeVerify);
}

// One disc on the reservation's writer, from the medium to the history.
// A DVD adds its letter to `kind`, which the failure's history line uses.
// `mediumIn` tells a failure of the disc from one of the wait for it.
void writeCopy(Reservation& reservation, const BurnRequest& request, JobCopies& copies, std::string& kind,
               bool& mediumIn) {
  JobClient& client = reservation.client();
  const JobOptions& options = client.options();
  waitForMedium(reservation);
  mediumIn = true;
  bool reloadBeforeVerify = true;
  if (reservation.entry().medium.mediumType.starts_with("DVD")) {
    kind += "D";
    writeDvdSession(reservation, request, reloadBeforeVerify);
  } else {
    writeCd(reservation, request, kind);
  }
  if (options.verify) verifyCopy(reservation, request, kind, reloadBeforeVerify);
  recordResult(reservation, request, kind, "OK");
  discWritten(reservation);
  if (reservation.engine().settings().ejectOnDone) eject(reservation);
  reportCopyDone(client, copies, "cdrecord success");
}

// burnOnWriter: the copies this worker takes, one writer for all of them.
void burnOnWriter(Job& job, const BurnRequest& request, JobCopies& copies, int number) {
  bool started = false;
  try {
    Reservation reservation(job, number);
    while (copies.take(!started)) {
      started = true;
      std::string kind = kindOf(request);
      auto running = beginRunningDisc(reservation, request, kind);
      bool mediumIn = false;
      try {
        writeCopy(reservation, request, copies, kind, mediumIn);
      } catch (const Exception& e) {
        rereadTOC(reservation);
        Log::instance().log(kLogError, e.message());
        std::string notice = mediumIn ? discFailed(reservation, e.message()) : std::string();
        recordResult(reservation, request, kind, e.message(), notice);
        throw;
      }
    }
    reservation.release();
  } catch (const Exception& e) {
    if (!started) copies.giveUp();
    copies.failed(e.message());
    throw;
  }
}

// Worker k > 0 on a thread of its own; a thread that cannot start counts
// as a worker that ended at once (its copies go to the others).
void startWorker(Job& job, const BurnRequest& request, JobCopies& copies, int k) {
  auto* worker = new JobWorker(job, job.queueNumber(k), [&job, &request, &copies](int number) {
    burnOnWriter(job, request, copies, number);
  });
  try {
    worker->start();
  } catch (const Exception& e) {
    delete worker;
    Log::instance().log(kLogError, e.message());
    job.setDone(k);
  }
}

}  // namespace

void rereadTOC(Reservation& reservation) {
  try {
    readTOC(reservation);
  } catch (const Exception& e) {
    Log::instance().log(kLogToolOutput, "readTOC after the failure: " + e.message());
  }
}

void reportCopyDone(JobClient& client, JobCopies& copies, const std::string& result) {
  if (client.options().copies >= 2) {
    client.numbered(101, formatText(128, "%s (copy %d)", result.c_str(), copies.written()), kLogCommand);
  } else {
    copies.written();
    Log::instance().log(kLogCommand, result);
  }
}

void burnSession(Job& job, BurnRequest& request) {
  if (request.tracks.empty()) throw Exception("empty session");
  JobClient& client = job.client();
  const JobOptions& options = client.options();
  if (firstTrackKind(request.tracks.front()) == FirstTrack::kDataDirectory) settleVolumeID(job, request);
  int suitable = job.engine().queues().suitableCount(options.medium, options.speed);
  int workers = jobWorkers(options.copies, job.engine().settings().burn.maxCopies, suitable);
  JobCopies copies(options.copies, workers);
  client.setWritersInUse(workers);
  for (int k = 1; k < workers; ++k) startWorker(job, request, copies, k);
  try {
    burnOnWriter(job, request, copies, job.queueNumber(0));
  } catch (const Exception& e) {
    // Counted in the copies; the reply waits for the other workers.
    Log::instance().logf(kLogToolOutput, "worker %d: %s", job.queueNumber(0), e.message().c_str());
  }
  job.waitForWorkers(workers);
  client.setWritersInUse(0);
  if (std::optional<std::string> failure = copies.failure()) throw Exception(*failure);
  client.okText("cdrecord success");
}

void recordResult(Reservation& reservation, const BurnRequest& request, std::string_view kind,
                  std::string_view result, std::string_view mailNotice) {
  const WriterEngine& engine = reservation.engine();
  const BurnSettings& settings = engine.settings().burn;
  const JobOptions& options = reservation.client().options();
  HistoryEntry entry;
  entry.now = engine.clock().now();
  entry.ownerId = request.ownerId;
  entry.sessionTime = request.sessionTime;
  entry.jobStart = request.jobStart;
  entry.writeStart = reservation.entry().writeStart;
  entry.medium = reservation.entry().medium;
  entry.kind = std::string(kind);
  entry.result = std::string(result);
  entry.projectInfo = settings.askForProjectInfo;
  entry.projectFrom = options.projectFrom;
  entry.projectTo = options.projectTo;
  entry.projectLabel = options.projectLabel;
  entry.projectContents = options.projectContents;
  entry.mailNotice = std::string(mailNotice);

  std::lock_guard<std::mutex> lock(historyMutex());
  writeHistory(engine.settings().logDir, entry, settings.eMailOnError, request.mailer);
  if (request.history == nullptr) return;
  // The row the status pages show, as the history file's line has it.
  HistoryRow row;
  std::string stamp = dateTime(entry.now);  // YYYYMMDD hh:mm:ss
  row.date = stamp.substr(0, 8);
  row.time = stamp.size() > 9 ? stamp.substr(9) : std::string();
  row.user = reservation.client().holderName();
  row.sizeInKBytes = static_cast<int64_t>(writtenBytes(entry.medium) / 1024);
  row.result = entry.result;
  row.initiator = entry.projectFrom;
  row.addressee = entry.projectTo;
  row.project = entry.projectLabel;
  row.contents = entry.projectContents;
  request.history->add(std::move(row));
}

}  // namespace tav
