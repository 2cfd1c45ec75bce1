/*
 * Runs cdrecord on a reserved writer and feeds what it reports back to the client and the writer's
 * entry. A run marks the entry as writing, turns the client's options and the request into a
 * command line, and starts mkisofs first when the image is to come through standard input. The
 * watch loop then follows cdrecord to its end, sharing the entry's medium state with it. The retry
 * layer repeats such runs through callbacks, so each attempt builds its command and processes
 * anew.
 */
#include "engine/cd/cd_writer.h"

#include <fcntl.h>

#include <memory>

#include "engine/image/cd_image.h"
#include "engine/cd/cdrecord_args.h"
#include "engine/cd/cdrecord_retries.h"
#include "engine/cd/cdrecord_watch.h"
#include "engine/media/medium_inspection.h"
#include "engine/cd/scsi_repair.h"
#include "engine/cd/tool_runs.h"
#include "foundation/exception.h"
#include "log/log.h"
#include "process/cdrecord.h"

namespace tav {

namespace {

// What the watch finds goes to the client and into the writer's entry.
class WriterWatchSink : public CdrecordWatchSink {
 public:
  WriterWatchSink(Reservation& reservation, const std::function<void(std::string_view)>& line)
      : reservation_(reservation), entry_(reservation.entry()), line_(line) {}
  void notify(std::string_view kind, std::string_view text) override {
    // An empty function tests false, so callers without a line callback need no special case;
    // kinds other than "CDRECORD" reach the client only.
    if (line_ && kind == "CDRECORD") line_(text);
    reservation_.client().notifyText(kind, text);
  }
  void percentage(int percent) override { entry_.percentage = percent; }
  void fifo(int percent) override { entry_.fifo = percent; }
  void fixating() override { entry_.state = kWriterFixating; }
  void repairScsi() override { repairScsiAccess(reservation_.engine()); }

 private:
  Reservation& reservation_;
  WriterState& entry_;
  // Held by reference: the function must outlive the sink, which it does because the sink is local
  // to followCdrecordRun.
  const std::function<void(std::string_view)>& line_;
};

CdrecordJob cdrecordJobFor(Reservation& reservation, const BurnRequest& request, bool closeCD) {
  const JobOptions& options = reservation.client().options();
  CdrecordJob job;
  job.settings = reservation.engine().settings().burn.cdrecord;
  job.options.overburn = options.overburn;
  job.options.DAO = options.DAO;
  job.options.laserOff = options.laserOff;
  // Taken from the parameter, not from the client's options, because a retry may close the disc
  // although the client asked for an open one.
  job.options.closeCD = closeCD;
  job.options.speed = options.speed;
  job.options.useInfoFiles = options.useInfoFiles;
  job.writerBurnFree = reservation.entry().burnFree;
  // front() requires a request with at least one track.
  job.firstTrack = firstTrackKind(request.tracks.front());
  job.tracks = request.tracks;
  job.scheduledExtents = reservation.entry().scheduledExtents;
  job.imageFile = reservation.writer().imageFile;
  return job;
}

}  // namespace

void run_cdrecord2(Reservation& reservation, const BurnRequest& request, bool closeCD) {
  WriterEngine& engine = reservation.engine();
  JobClient& client = reservation.client();
  WriterState& entry = reservation.entry();
  beginWriting(reservation);
  Log::instance().log(kLogDetail, "Server::run_cdrecord2");

  CdrecordCommand command = cdrecordCommand(cdrecordJobFor(reservation, request, closeCD));
  std::unique_ptr<Cdrecord> cdrecord = makeCdrecord(engine, client, reservation.index(), &entry.medium, true);
  for (const std::string& arg : command.args) cdrecord->addArg(arg);
  cdrecord->setOverburn(command.overburn);

  // Declared after cdrecord so that it is stopped first: cdrecord then
  // reads the end of its input instead of waiting for more.
  std::unique_ptr<Process> mkisofs;
  if (command.imageOnStandardInput) {
    MkisofsJob image = mkisofsJobFor(reservation.job(), request, &reservation, MkisofsOutput::kStream);
    image.childLogPath = client.childLogPath();
    mkisofs = std::make_unique<Process>(engine.settings().burn.mkisofsPath, engine.processServices());
    startMkisofs(*mkisofs, image, mkisofsCommand(image));
    raiseToRealTime(mkisofs->pid(), engine.settings().burn.setSchedulerPath);
    // The copy gets the lowest free number from 3 up, so it can't land on a standard stream, and
    // closes on exec so that no other child keeps the pipe open.
    int input = ::fcntl(mkisofs->outputDescriptor(), F_DUPFD_CLOEXEC, 3);
    if (input < 0) throw Exception("can't make CD-image");
    cdrecord->setInput(input);
  }
  cdrecord->logCommandLine();
  cdrecord->start();
  // With no mkisofs nothing will be written to cdrecord's input, so it is closed at once.
  if (!mkisofs) cdrecord->closeInput();

  followCdrecordRun(reservation, *cdrecord, mkisofs.get());
}

void beginWriting(Reservation& reservation) {
  WriterState& entry = reservation.entry();
  entry.writeStart = reservation.engine().clock().now();
  entry.fifo = 100;
  entry.percentage = 0;
  entry.state = kWriterWriting;
}

void followCdrecordRun(Reservation& reservation, Cdrecord& cdrecord, Process* mkisofs,
                       const std::function<void(std::string_view)>& line) {
  WriterWatchSink sink(reservation, line);
  CdrecordWatch watch(sink, cdrecord.parser(), reservation.entry().medium);
  try {
    watchCdrecord(cdrecord, mkisofs, watch);
  } catch (...) {
    // A failed run publishes too, so that what the watch changed in the entry isn't lost; the
    // error then goes on to the retry logic.
    reservation.publish();
    throw;
  }
  reservation.publish();
}

void run_cdrecord(Reservation& reservation, const BurnRequest& request) {
  CdrecordRetryActions actions;
  // The flag comes from writeWithRetries for each run: with closeCD false, a full multi-session
  // disc leads to a further call with true.
  actions.write = [&](bool closeCD) { run_cdrecord2(reservation, request, closeCD); };
  actions.eject = [&] { eject(reservation); };
  actions.load = [&] { load(reservation); };
  writeWithRetries(reservation.client().options().closeCD, actions);
}

}  // namespace tav
