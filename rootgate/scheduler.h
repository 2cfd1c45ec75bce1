// setScheduler PID RR PRIORITY: round-robin real-time scheduling for a
// writing tool when the daemon may not ask for it itself. Runs as root for
// any caller, so it acts only on a process of the caller's real user
// (root may name any) and holds the process by a pidfd while it checks and
// acts, so a recycled pid cannot redirect it. Single-threaded use.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tav {

struct SchedulerRequest {
  pid_t pid = 0;
  int policy = 0;    // SCHED_RR
  int priority = 0;  // within the policy's range
};

// Reads PID, the policy word and the priority. Throws UsageError for
// another count of arguments; Exception "the pid must be a positive decimal
// number", "unknown scheduling policy %s (only RR)", "the priority must
// be a decimal number from %d to %d".
SchedulerRequest parseSchedulerRequest(const std::vector<std::string>& arguments);

// Applies the request. `callerUid` is the caller's real uid. Throws
// Exception "no process %d", "process %d does not belong to you",
// "process %d ended while being changed" or "cannot set the scheduler of
// process %d: <system error>".
void applyScheduler(const SchedulerRequest& request, uid_t callerUid);

}  // namespace tav
