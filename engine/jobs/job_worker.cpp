#include "engine/jobs/job_worker.h"

#include "foundation/exception.h"
#include "log/log.h"

namespace tav {

void JobWorker::run() {
  Log& log = Log::instance();
  try {
    work_(number_);
  } catch (const Exception& e) {
    log.logf(kLogToolOutput, "worker %d: %s", number_, e.message().c_str());
  }
  log.logf(kLogToolOutput, "worker %d ready", number_);
  // The last thing the worker touches: the job may end right after.
  job_.setDone(number_ % 100);
}

}  // namespace tav
