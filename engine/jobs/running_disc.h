// The running-jobs record's entry for the disc a job writes on its
// reserved writer: begun before the disc's wait for a medium, ended by
// the handle's destruction after its history lines. On the writer's thread.
#pragma once

#include <memory>
#include <string>

#include "engine/jobs/burn_request.h"
#include "engine/jobs/running_jobs.h"
#include "engine/queues/reservation.h"

namespace tav {

// `kind` is read again at every tool start (a DVD adds its letter); it
// must outlive the handle.
std::unique_ptr<RunningJobs::Handle> beginRunningDisc(Reservation& reservation, const BurnRequest& request,
                                                      const std::string& kind);

}  // namespace tav
