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

}  // namespace

void commandBlank(Server& server, const CommandLine& command) {
  Job job(server.services().engine(), server);
  blankJob(job, command.line);
}

void commandReadImage(Server& server, const CommandLine&) {
  Session& session = server.session();
  session.newTrack("iso", false);
  Job job(server.services().engine(), server);
  readDiscJob(job, session);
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
  Job job(server.services().engine(), server);
  burnSession(job, request);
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
  Job job(server.services().engine(), server);
  burnCopy(job, request);
}

void commandCreateImage(Server& server, const CommandLine&) {
  BurnRequest request = burnRequest(server, nullptr);
  Job job(server.services().engine(), server);
  createISOImage(job, request);
  server.closeSession();
}

}  // namespace tav
