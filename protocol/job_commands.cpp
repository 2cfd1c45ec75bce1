// The commands that run a job on a writer: blanking (growisofs for a
// DVD±RW, cdrecord otherwise), burning a session, copying a master disc,
// making the session's image and reading a disc into the session, all on
// the writing engine.
#include "engine/media/blanking.h"
#include "engine/jobs/burn_job.h"
#include "engine/image/cd_image.h"
#include "engine/jobs/copy_job.h"
#include "engine/jobs/history.h"
#include "engine/readback/read_disc.h"
#include "engine/jobs/job.h"
#include "engine/jobs/job_registry.h"
#include "engine/writer_engine.h"
#include "foundation/files.h"
#include "foundation/exception.h"
#include "config/config.h"
#include "protocol/command_handlers.h"
#include "protocol/mailer.h"
#include "protocol/server.h"
#include "protocol/services.h"
#include "store/session.h"

namespace tav {

namespace {

// The connection's facts for the history.
BurnRequest historyFacts(Server& server, MailSender* mailer) {
  BurnRequest request;
  request.ownerId = server.client().ownerId;
  request.sessionTime = server.sessionTime();
  request.jobStart = server.services().clock().now();
  request.mailer = mailer;
  request.history = &History::instance();
  return request;
}

// The open session's tracks and the connection's facts.
BurnRequest burnRequest(Server& server, MailSender* mailer) {
  BurnRequest request = historyFacts(server, mailer);
  Session& session = server.session();
  for (std::optional<std::string> track = session.firstTrack(); track; track = session.nextTrack()) {
    request.tracks.push_back(*track);
  }
  return request;
}

// The file in the log directory that keeps the last job number.
constexpr const char* kJobNumberFile = "jobNumber";

// A writing command as a job of the daemon's job list: its number is the
// job's first line to the client ("INFO job 17"; a client that does not
// know it shows or ignores it like any INFO line), its end records the
// result. The job list's start and end are the one place where every job
// begins and ends.
template <class Work>
void runListedJob(Server& server, const char* kind, long long sizeKB, Work work) {
  std::shared_ptr<WriterEngine> engine = server.services().engine();
  const JobOptions& options = server.options();
  JobFacts facts;
  facts.kind = kind;
  facts.owner = server.holderName();
  facts.volumeId = options.volumeID;
  facts.sizeKB = sizeKB;
  facts.copies = options.copies;
  facts.medium = options.medium;
  facts.verify = options.verify;
  facts.connection = server.connectionNumber();
  JobRegistry& registry = JobRegistry::instance();
  Clock& clock = server.services().clock();
  std::shared_ptr<JobRecord> record =
      registry.start(std::move(facts), joinPath(engine->settings().logDir, kJobNumberFile), clock.now());
  Job job(engine, server);
  job.setRecord(record);
  try {
    server.notify("INFO", "job %d", record->number());
    work(job);
  } catch (const Exception& e) {
    registry.finish(record, e.message(), false, clock.now());
    throw;
  } catch (...) {
    registry.finish(record, "internal error", false, clock.now());
    throw;
  }
  registry.finish(record, "OK", true, clock.now());
}

long long openSessionKB(Server& server) {
  return server.hasOpenSession() ? server.session().counts().sizeInKBytes : 0;
}

}  // namespace

void commandBlank(Server& server, const CommandLine& command) {
  runListedJob(server, "blank", 0, [&](Job& job) { blankJob(job, command.line); });
}

void commandReadImage(Server& server, const CommandLine&) {
  Session& session = server.session();
  session.newTrack("iso", false);
  runListedJob(server, "readImage", 0, [&](Job& job) { readDiscJob(job, session); });
}

void commandBurnSession(Server& server, const CommandLine& command) {
  JobOptions& options = server.options();
  if (command.line.find("multi") != std::string::npos) options.closeCD = false;
  if (command.line.find("offline") != std::string::npos) options.burnOffline = true;
  if (command.args.size() == 1 && command.args[0] == "--reserveWriterOffline") {
    server.okText("reserving and burning offline");
    server.setOffline(true);
    options.burnOffline = true;
  }
  MailProgram mailer;
  BurnRequest request = burnRequest(server, &mailer);
  runListedJob(server, "burnSession", openSessionKB(server), [&](Job& job) { burnSession(job, request); });
  server.closeSession();
}

void commandBurnCopy(Server& server, const CommandLine&) {
  if (!server.services().config().getActiveBoolean("copySupport") || !server.services().copyFlag()) {
    throw Exception("not supported");
  }
  MailProgram mailer;
  BurnRequest request = historyFacts(server, &mailer);
  // A copy has no session: its time counts from the job's start.
  request.sessionTime = request.jobStart;
  runListedJob(server, "burnCopy", 0, [&](Job& job) { burnCopy(job, request); });
}

void commandCreateImage(Server& server, const CommandLine&) {
  BurnRequest request = burnRequest(server, nullptr);
  runListedJob(server, "createImage", openSessionKB(server), [&](Job& job) { createISOImage(job, request); });
  server.closeSession();
}

}  // namespace tav
