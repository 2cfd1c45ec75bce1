/*
 * Copies a master disc in one drive onto one or more discs in a second drive, one after another.
 * burnCopy holds a reservation on both drives, asks for the master and takes copies until none is
 * left; writeCopy waits for the medium, picks the tool by the disc type and records the result.
 * The CD runs build their command lines with two functions that only assemble words, then follow
 * the tool's output for progress and the error to report. A failure travels up as an Exception to
 * burnCopy, which records it and throws it on, so no further copy is tried.
 */
#include "engine/jobs/copy_job.h"

#include "engine/media/blanking.h"
#include "engine/jobs/burn_job.h"
#include "engine/cd/cd_writer.h"
#include "engine/dvd/dvd_writer.h"
#include "engine/jobs/job_copies.h"
#include "engine/jobs/running_disc.h"
#include "engine/jobs/writer_failures.h"
#include "engine/media/medium_inspection.h"
#include "engine/image/mkisofs_args.h"
#include "foundation/exception.h"
#include "foundation/text.h"
#include "log/log.h"
#include "process/cdrdao.h"
#include "process/cdrecord.h"

namespace tav {

std::vector<std::string> cdrdaoCopyArgs(std::string_view cdrdaoArgs, bool simulate, int speed,
                                        const std::string& masterDevice, const std::string& writerDevice) {
  std::vector<std::string> args{"copy", "-n", "--on-the-fly"};
  // An empty setting adds no words, so cdrdao then gets no driver options.
  addWords(args, cdrdaoArgs);
  if (simulate) args.emplace_back("--simulate");
  args.insert(args.end(), {"--speed", std::to_string(speed), "-v", "2", "--source-device", masterDevice, "--device",
                           writerDevice});
  return args;
}

std::vector<std::string> cdrecordCopyArgs(const CdrecordSettings& settings, const CdrecordOptions& options,
                                          bool writerBurnFree, const std::string& masterRawDevice) {
  std::vector<std::string> args;
  addWords(args, settings.cdrecordArgs);
  // Burn-free needs both the setting and a writer that has it.
  if (settings.useBurnFree && writerBurnFree) args.emplace_back("driveropts=burnfree");
  if (options.laserOff || !settings.laser) args.emplace_back("-dummy");
  if (settings.gracetime) args.push_back("gracetime=" + std::to_string(*settings.gracetime));
  // A speed of 0 or less means the client chose none. With a default of 8, 0 gives "speed=8" and
  // 16 gives "speed=16".
  args.push_back("speed=" + std::to_string(options.speed > 0 ? options.speed : settings.defaultSpeed));
  // The master's device stays last, in the place of the track to write.
  args.insert(args.end(), {"-v", "-isosize", masterRawDevice});
  return args;
}

void run_cdrdaoCopy(Reservation& writer, Reservation& master) {
  WriterEngine& engine = writer.engine();
  JobClient& client = writer.client();
  const EngineSettings& settings = engine.settings();
  const JobOptions& options = client.options();
  WriterState& entry = writer.entry();
  beginWriting(writer);
  Log::instance().log(kLogConnection, "Server::run_cdrdaoCopy");

  Cdrdao cdrdao(settings.cdrdaoPath, &entry.medium, engine.processServices());
  int speed = options.speed > 0 ? options.speed : settings.defaultSpeed;
  // Either the client or the settings can turn the laser off; one of them is enough for a dry run.
  for (const std::string& arg : cdrdaoCopyArgs(settings.cdrdaoArgs, options.laserOff || !settings.burn.cdrecord.laser,
                                               speed, master.writer().deviceArgument, writer.writer().deviceArgument)) {
    cdrdao.addArg(arg);
  }
  cdrdao.logCommandLine();
  cdrdao.setLogFile(client.childLogPath());
  cdrdao.start();
  // The tool reads the master's drive itself, so nothing is sent to its input.
  cdrdao.closeInput();
  // cdrdao prints everything on standard error and exits 1 on any failure;
  // its first "ERROR:" line says why.
  std::string firstError;
  while (std::optional<std::string_view> line = cdrdao.readLine()) {
    client.notifyText("CDRECORD", *line);
    // Only the first error is kept, as later ones may just follow from it. The 7 is the length of
    // "ERROR: ", so the client gets the text without the prefix.
    if (firstError.empty() && line->starts_with("ERROR: ")) firstError = std::string(line->substr(7));
    // Every line has gone to the client by now, but the figures change only on a progress line.
    if (cdrdao.parser().lastLineKind() != CdrdaoParser::kProgress) continue;
    WriteProgress progress = cdrdao.progress();
    client.notifyText("HINT", formatText(64, "Track 01: %d of %d", progress.writtenMB, progress.totalMB));
    // A total of 0 counts as finished and avoids a division by zero; 350 of 700 MB gives 50.
    entry.percentage = progress.totalMB == 0 ? 100 : progress.writtenMB * 100 / progress.totalMB;
  }
  writer.publish();
  if (cdrdao.getResult() != 0) throw Exception(firstError.empty() ? "unknown cdrdao error" : firstError);
}

void run_cdrecordCopy(Reservation& writer, Reservation& master) {
  WriterEngine& engine = writer.engine();
  JobClient& client = writer.client();
  const JobOptions& options = client.options();
  WriterState& entry = writer.entry();
  beginWriting(writer);
  Log::instance().log(kLogConnection, "Server::run_cdrecordCopy");

  // closeCD is not carried over because cdrecordCopyArgs doesn't read it.
  CdrecordOptions copyOptions;
  copyOptions.laserOff = options.laserOff;
  copyOptions.speed = options.speed;
  std::unique_ptr<Cdrecord> cdrecord = makeCdrecord(engine, client, writer.index(), &entry.medium, true);
  for (const std::string& arg : cdrecordCopyArgs(engine.settings().burn.cdrecord, copyOptions, entry.burnFree,
                                                 master.writer().rawDevice)) {
    cdrecord->addArg(arg);
  }
  cdrecord->logCommandLine();
  cdrecord->start();
  cdrecord->closeInput();
  // A master that cannot be opened fails before any SCSI command does;
  // the tool's own line says why ("wodim: No medium found. Cannot open
  // '/dev/sr1'."), told without the program's name.
  std::string openError;
  try {
    followCdrecordRun(writer, *cdrecord, nullptr, [&openError](std::string_view line) {
      // "wodim: No medium found. Cannot open '/dev/sr1'." has its first ": " at position 5, so the
      // text kept starts at 7, with "No medium found.". The device name stays in it, and burnCopy
      // looks for that name to tell a fault of the master.
      size_t name = line.find(": ");
      if (openError.empty() && name != std::string_view::npos && line.find("Cannot open '") != std::string_view::npos) {
        openError = std::string(line.substr(name + 2));
      }
    });
  } catch (const Exception& e) {
    // The open error replaces only the general message; a more exact error from the run is passed
    // on unchanged.
    if (!openError.empty() && e.message() == "unknown cdrecord error") throw Exception(openError);
    throw;
  }
}

namespace {

// A CD copy: blanking first when asked, then cdrdao or cdrecord by the
// cdrdao item. Returns the tool's name.
std::string copyCd(Reservation& writer, Reservation& master) {
  JobClient& client = writer.client();
  blankTocWhenAsked(writer);
  client.notifyText("HINT", "cdrecord started");
  if (writer.engine().settings().cdrdao) {
    run_cdrdaoCopy(writer, master);
    return "cdrdao";
  }
  run_cdrecordCopy(writer, master);
  return "cdrecord";
}

// One copy on the writer, from the medium to the history. A DVD adds its
// letter to `kind`, which the failure's history line uses.
void writeCopy(Reservation& writer, Reservation& master, const BurnRequest& request, JobCopies& copies,
               std::string& kind, bool& mediumIn) {
  JobClient& client = writer.client();
  waitForMedium(writer);
  // Set only after the wait has succeeded, so burnCopy doesn't treat a failed or cancelled wait as
  // a failed disc.
  mediumIn = true;
  Log::instance().log(kLogToolOutput, "Choosing command...");
  std::string tool;
  if (writer.entry().medium.mediumType.starts_with("DVD")) {
    // Added before the write starts, so that a failed DVD is also recorded as "CD".
    kind += "D";
    tool = "growisofs";
    bool reloadBeforeVerify = true;
    writeDvdCopy(writer, master, reloadBeforeVerify);
  } else {
    tool = copyCd(writer, master);
  }
  // The verifier compares a disc with a session's first track, and a copy
  // has no session to compare with.
  if (client.options().verify) Log::instance().log(kLogCommand, "a copy is not verified: it has no session to compare");
  recordResult(writer, request, kind, "OK");
  discWritten(writer);
  if (writer.engine().settings().ejectOnDone) eject(writer);
  // With two copies or more, the first DVD is reported as "101 growisofs success (copy 1)".
  reportCopyDone(client, copies, tool + " success");
}

}  // namespace

void burnCopy(Job& job, BurnRequest& request) {
  JobClient& client = job.client();
  WriterEngine& engine = job.engine();
  // Called for its check of the number of copies, before a drive is reserved. The worker count it
  // returns is dropped, since a copy job uses one writer.
  jobWorkers(client.options().copies, engine.settings().burn.maxCopies, 1);
  Reservation master(job, -client.connectionNumber(), "CD");
  // The master's drive is opened before the job queues for the writer, and the request to insert
  // the disc follows once both drives are held.
  ejectMaster(engine, client, master.index());
  Reservation writer(job, job.queueNumber(0));
  master.entry().writeStart = engine.clock().now();
  client.notifyText("INFO", formatText(256, "Please insert the master CD into the drive No. %d (%s)!",
                                       master.index() + 1, master.writer().description.c_str()));
  JobCopies copies(client.options().copies, 1);
  bool started = false;
  while (copies.take(!started)) {
    started = true;
    // Made anew for each disc because writeCopy appends to it; a kept string would turn "CD" into
    // "CDD" on the second DVD.
    std::string kind = "C";
    // Lives to the end of the pass, so it also covers the handling of a failure below.
    auto running = beginRunningDisc(writer, request, kind);
    bool mediumIn = false;
    try {
      writeCopy(writer, master, request, copies, kind, mediumIn);
    } catch (const Exception& e) {
      // Must come before recordResult, which takes the medium's figures from the writer's entry.
      // It catches its own Exception, so the rethrow below still carries the copy's error.
      rereadTOC(writer);
      Log::instance().log(kLogError, e.message());
      // An error that names the master's drive is the master's, not the writer's.
      bool masterFault = e.message().find(master.writer().rawDevice) != std::string::npos;
      // discFailed is called only when a disc was in the writer and the master is not to blame;
      // otherwise the notice stays empty.
      std::string notice = mediumIn && !masterFault ? discFailed(writer, e.message()) : std::string();
      recordResult(writer, request, kind, e.message(), notice);
      ejectMaster(engine, client, master.index());
      throw;
    }
  }
  ejectMaster(engine, client, master.index());
  // Both drives are given back before the final reply, so a client that has read "OK" no longer
  // holds them through this job.
  writer.release();
  master.release();
  client.okText("cdrecord success");
}

}  // namespace tav
