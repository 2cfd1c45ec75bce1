/*
 * Copies a CD from a master drive to a writer with cdrdao, as often as the job asks. The job holds
 * both drives for its whole length: the master is reserved and its tray opened first, then the
 * writer is awaited. Each copy waits for a medium, runs the tool, records the result and reports
 * it. An error ends the whole job after it has been recorded, so the remaining copies are not
 * tried.
 */
#include "engine/copy_job.h"

#include "engine/burn_job.h"
#include "engine/job_copies.h"
#include "engine/medium_inspection.h"
#include "engine/mkisofs_args.h"
#include "foundation/exception.h"
#include "foundation/text.h"
#include "log/log.h"
#include "process/cdrdao.h"

namespace tav {

std::vector<std::string> cdrdaoCopyArgs(std::string_view cdrdaoArgs, bool simulate, int speed,
                                        const std::string& masterDevice, const std::string& writerDevice) {
  // "copy" is the command and must come first; the configured words follow the fixed options,
  // ahead of the speed and the devices. "-n" spares the tool's pause before writing.
  std::vector<std::string> args{"copy", "-n", "--on-the-fly"};
  addWords(args, cdrdaoArgs);
  if (simulate) args.emplace_back("--simulate");
  args.insert(args.end(), {"--speed", std::to_string(speed), "-v", "2", "--source-device", masterDevice, "--device",
                           writerDevice});
  return args;
}

void run_cdrdaoCopy(Reservation& writer, Reservation& master) {
  WriterEngine& engine = writer.engine();
  JobClient& client = writer.client();
  const EngineSettings& settings = engine.settings();
  const JobOptions& options = client.options();
  WriterState& entry = writer.entry();
  entry.writeStart = engine.clock().now();
  entry.percentage = 0;
  entry.state = kWriterWriting;
  Log::instance().log(kLogDetail, "Server::run_cdrdaoCopy");

  Cdrdao cdrdao(settings.cdrdaoPath, &entry.medium, engine.processServices());
  int speed = options.speed > 0 ? options.speed : settings.defaultSpeed;
  // The job's option and the laser setting each suffice for a simulated run.
  for (const std::string& arg : cdrdaoCopyArgs(settings.cdrdaoArgs, options.laserOff || !settings.burn.cdrecord.laser,
                                               speed, master.writer().deviceArgument, writer.writer().deviceArgument)) {
    cdrdao.addArg(arg);
  }
  cdrdao.logCommandLine();
  cdrdao.setLogFile(client.childLogPath());
  cdrdao.start();
  cdrdao.closeInput();
  // cdrdao prints everything on standard error and exits 1 on any failure;
  // its first "ERROR:" line says why.
  std::string firstError;
  while (std::optional<std::string_view> line = cdrdao.readLine()) {
    client.notifyText("CDRECORD", *line);
    // Only the first error is kept, as later ones are often its consequences; 7 is the length of
    // "ERROR: ".
    if (firstError.empty() && line->starts_with("ERROR: ")) firstError = std::string(line->substr(7));
    if (cdrdao.parser().lastLineKind() != CdrdaoParser::kProgress) continue;
    WriteProgress progress = cdrdao.progress();
    client.notifyText("HINT", formatText(64, "Track 01: %d of %d", progress.writtenMB, progress.totalMB));
    // A total of zero would divide by zero and is shown as complete; 19 of 76 MB gives 25.
    entry.percentage = progress.totalMB == 0 ? 100 : progress.writtenMB * 100 / progress.totalMB;
  }
  writer.publish();
  // The result is asked for only after the output has been read to its end. It alone decides about
  // failure: an "ERROR:" line followed by exit 0 does not throw.
  if (cdrdao.getResult() != 0) throw Exception(firstError.empty() ? "unknown cdrdao error" : firstError);
}

namespace {

// One copy on the writer, from the medium to the history.
void writeCopy(Reservation& writer, Reservation& master, const BurnRequest& request, JobCopies& copies) {
  JobClient& client = writer.client();
  waitForMedium(writer);
  Log::instance().log(kLogToolOutput, "Choosing command...");
  client.notifyText("HINT", "cdrecord started");
  run_cdrdaoCopy(writer, master);
  // Reached only when the run did not throw; a failed copy is recorded by the caller's handler
  // instead.
  recordResult(writer, request, "C", "OK");
  if (writer.engine().settings().ejectOnDone) eject(writer);
  reportCopyDone(client, copies, "cdrdao success");
}

}  // namespace

void burnCopy(Job& job, BurnRequest& request) {
  JobClient& client = job.client();
  WriterEngine& engine = job.engine();
  jobWorkers(client.options().copies, engine.settings().burn.maxCopies, 1);
  // cdrecord cannot read the master here, so only cdrdao copies.
  if (!engine.settings().cdrdao) throw Exception("copies need cdrdao");
  Reservation master(job, -client.connectionNumber(), "CD");
  // Opens the master's tray before the writer is reserved, so the user can put the disc in while
  // the job may still be queued.
  ejectMaster(engine, client, master.index());
  Reservation writer(job, job.queueNumber(0));
  master.entry().writeStart = engine.clock().now();
  client.notifyText("INFO", formatText(256, "Please insert the master CD into the drive No. %d (%s)!",
                                       master.index() + 1, master.writer().description.c_str()));
  JobCopies copies(client.options().copies, 1);
  bool started = false;
  while (copies.take(!started)) {
    started = true;
    // Copies finished earlier keep their "OK" records; the failed one is recorded with its error
    // text, and the master is ejected before the error goes on to the caller.
    try {
      writeCopy(writer, master, request, copies);
    } catch (const Exception& e) {
      rereadTOC(writer);
      recordResult(writer, request, "C", e.message());
      Log::instance().log(kLogError, e.message());
      ejectMaster(engine, client, master.index());
      throw;
    }
  }
  ejectMaster(engine, client, master.index());
  // Both drives are given back before the client hears of the success.
  writer.release();
  master.release();
  client.okText("cdrecord success");
}

}  // namespace tav
