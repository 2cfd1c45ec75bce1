/*
 * Registers a disc that is about to be written with the process's running jobs. The facts are
 * gathered from the reservation, the request and the client's options, and the caller gets the
 * handle that begin returns.
 */
#include "engine/jobs/running_disc.h"

#include "engine/writer_engine.h"

namespace tav {

std::unique_ptr<RunningJobs::Handle> beginRunningDisc(Reservation& reservation, const BurnRequest& request,
                                                      const std::string& kind) {
  const EngineSettings& settings = reservation.engine().settings();
  const JobOptions& options = reservation.client().options();
  RunningDiscFacts facts;
  facts.writer = reservation.index();
  facts.ownerId = request.ownerId;
  facts.kind = kind;
  facts.sessionTime = request.sessionTime;
  facts.jobStart = request.jobStart;
  facts.projectInfo = settings.burn.askForProjectInfo;
  facts.projectFrom = options.projectFrom;
  facts.projectTo = options.projectTo;
  facts.projectLabel = options.projectLabel;
  facts.projectContents = options.projectContents;
  RunningJobs& jobs = RunningJobs::instance();
  // The log directory is set before begin is called, so it is already in place when the disc is
  // registered.
  jobs.setLogDir(settings.logDir);
  return jobs.begin(std::move(facts), &reservation.entry().writeStart, &kind);
}

}  // namespace tav
