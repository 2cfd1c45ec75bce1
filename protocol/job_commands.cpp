// The commands that run a job on a writer: blanking (growisofs for a
// DVD±RW, cdrecord otherwise) and reading a disc into the session run on
// the writing engine; the other jobs are not part of this server yet and
// answer with an error that says so.
#include "engine/blanking.h"
#include "engine/read_disc.h"
#include "engine/job.h"
#include "foundation/exception.h"
#include "protocol/command_handlers.h"
#include "protocol/server.h"
#include "protocol/services.h"
#include "store/session.h"

namespace tav {

void commandJobNotAvailable(Server&, const CommandLine& command) {
  throw Exception::format("%s: this job is not available in this version of TAVserver", command.command.c_str());
}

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

}  // namespace tav
