/*
 * Blanks a rewritable medium and reports progress that is estimated from the clock. blankJob()
 * takes the type from the command, holds the writer through its Reservation and hands the work to
 * growisofs or to run_cdrecordBlank(), which blankTocWhenAsked() also uses. The cdrecord run is a
 * loop over the tool's output, in which a second without a line serves to send the next
 * percentage. State and percentage are kept in the writer's entry.
 */
#include "engine/media/blanking.h"

#include <memory>

#include "engine/dvd/dvd_media.h"
#include "engine/media/medium_inspection.h"
#include "engine/cd/scsi_repair.h"
#include "foundation/exception.h"
#include "log/log.h"
#include "process/cdrecord.h"

namespace tav {

namespace {

constexpr std::string_view kBlankHelp = "help";
constexpr const char* kNoBlankType = "no blanking type: use blank all, blank fast or blank session";

}  // namespace

// Integer arithmetic throughout: "all" with 359849 blocks at speed 8 gives 4797 seconds, / 8 =
// 599, + 9 = 608, and with the fifth 729. The 4800 seconds are not divided by the speed. The
// result is at least 10, so callers may divide by it.
int blankingEstimateSeconds(std::string_view type, int blocksTotal, int speed) {
  int s = speed > 0 ? speed : 1;
  int seconds = 4800;
  if (type.find("fast") != std::string_view::npos) {
    seconds = 240 / s + 9;
  } else if (blocksTotal > 0) {
    seconds = blocksTotal / 75 / s + 9;
  }
  // Multiplied first: 12 / 10 alone would be 1 and add nothing.
  return seconds * 12 / 10;
}

// The order of the list decides, not the order in the command: "blank session fast" gives "fast".
// The blank before the word is part of the match, so "blankall" names no type.
std::string blankType(std::string_view commandText) {
  for (std::string_view type : {"all", "fast", "session"}) {
    if (commandText.find(" " + std::string(type)) != std::string_view::npos) return std::string(type);
  }
  return std::string(kBlankHelp);
}

void blankTocWhenAsked(Reservation& reservation) {
  JobClient& client = reservation.client();
  if (!client.options().blankTOC) return;
  client.notifyText("HINT", "blanking TOC");
  try {
    run_cdrecordBlank(reservation, "fast");
  } catch (const Exception&) {
    // The bare throw passes on the same exception, with cdrecord's own text.
    if (reservation.entry().medium.erasable) throw;
  }
}

void run_cdrecordBlank(Reservation& reservation, std::string_view type) {
  WriterEngine& engine = reservation.engine();
  JobClient& client = reservation.client();
  const EngineSettings& settings = engine.settings();
  WriterState& entry = reservation.entry();
  entry.fifo = 100;
  // Without this the figure of an earlier job would stand until the first quiet second.
  entry.percentage = 0;
  entry.state = kWriterBlanking;
  Log::instance().log(kLogDetail, "Server::run_cdrecordBlank");

  std::unique_ptr<Cdrecord> cdrecord = makeCdrecord(engine, client, reservation.index(), &entry.medium, true);
  cdrecord->addArg("blank=" + std::string(type));
  if (settings.gracetimeConfigured) cdrecord->addArgf("gracetime=%d", settings.gracetime);
  int speed = client.options().speed;
  // A job speed of 0 or less means the configured default.
  cdrecord->addArgf("speed=%d", speed > 0 ? speed : settings.defaultSpeed);
  cdrecord->addArg("-v");
  cdrecord->logCommandLine();
  cdrecord->start();
  cdrecord->closeInput();
  time_t start = engine.clock().now();

  ScsiRepair repair(engine);
  for (;;) {
    std::optional<std::string_view> line;
    try {
      line = cdrecord->readLine(1);
    } catch (const Exception& e) {
      // A "timeout" is just a second without output; any other error ends the run.
      if (e.message() != "timeout") throw;
      int estimate = blankingEstimateSeconds(type, entry.medium.blocksTotal, entry.medium.writingSpeed);
      double done = static_cast<double>(engine.clock().now() - start) * 100.0 / estimate;
      // With an estimate of 82 seconds, 41 seconds give 50. A run that takes longer stays at 99,
      // because 100 is sent only after the exit status has been checked.
      if (done >= 100) done = 99;
      client.notifyText("HINT", formatText(64, "percentDone %f", done));
      entry.percentage = static_cast<int>(done);
      continue;
    }
    if (!line) break;
    client.notifyText("CDRECORD", *line);
    if (repair.examine(*line)) {
      // The drive is unreachable: the run is over, and cdrecord with it.
      cdrecord->terminate();
      break;
    }
  }
  // Comes before the check of the result, whose throw would skip it.
  reservation.publish();
  if (cdrecord->getResult() != 0) throwCdrecordError(*cdrecord);
  // cdrecord has only listed its types (sent as tool output) and exits 0:
  // nothing was blanked.
  if (type == kBlankHelp) throw Exception(kNoBlankType);
  client.notifyText("HINT", formatText(64, "percentDone %f", 100.0));
  entry.percentage = 100;
  // Set by hand after a successful run; blankJob() reads the TOC afterwards.
  entry.medium.blank = 1;
  reservation.publish();
}

void blankJob(Job& job, std::string_view commandText) {
  // A local object, so an exception from any later step ends the reservation as it leaves this
  // function.
  Reservation reservation(job, job.queueNumber());
  std::string type = blankType(commandText);
  waitForMedium(reservation);
  readATIP(reservation);
  readTOC(reservation);
  job.client().notifyText("HINT", "cdrecord started");
  // Without a type only cdrecord's list is asked for, whatever the medium:
  // growisofs would write an empty file system over a DVD.
  if (type != kBlankHelp && blanksWithGrowisofs(job.client().options().medium)) {
    run_DVDplusRWBlank(reservation, type);
  } else {
    run_cdrecordBlank(reservation, type);
  }
  // The TOC read before blanking no longer describes the medium.
  readTOC(reservation);
  if (job.engine().settings().ejectOnDone) eject(reservation);
  Log::instance().log(kLogCommand, "cdrecord success");
  // The writer is free before the client hears that the job is over.
  reservation.release();
  job.client().okText("cdrecord success");
}

}  // namespace tav
