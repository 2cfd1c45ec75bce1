// The commands that run a job on a writer. The writing engine is not part
// of this server yet: each answers with an error that says so.
#include "foundation/exception.h"
#include "protocol/command_handlers.h"
#include "protocol/server.h"

namespace tav {

void commandJobNotAvailable(Server&, const CommandLine& command) {
  throw Exception::format("%s: this job is not available in this version of TAVserver", command.command.c_str());
}

}  // namespace tav
