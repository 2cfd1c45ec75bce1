#include "rootgate/scheduler.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// glibc 2.36 declares the pidfd calls without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <climits>

#include "foundation/exception.h"
#include "rootgate/arguments.h"
#include "rootgate/descriptor.h"

namespace tav {

namespace {

// While the pidfd's process has not been reaped its pid cannot be reused,
// so a process alive after our last step was the same one all along.
// EPERM still proves it exists.
bool stillThere(int pidfd) {
  return pidfd_send_signal(pidfd, 0, nullptr, 0) == 0 || errno == EPERM;
}

uid_t ownerOf(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid);
  Descriptor dir(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (dir.get() < 0 || fstat(dir.get(), &st) != 0) throw Exception::format("no process %d", pid);
  return st.st_uid;
}

}  // namespace

SchedulerRequest parseSchedulerRequest(const std::vector<std::string>& arguments) {
  if (arguments.size() != 3) throw UsageError("three arguments are needed");
  auto pid = parseDecimal(arguments[0], INT_MAX);
  if (!pid || *pid == 0) throw Exception("the pid must be a positive decimal number");
  if (arguments[1] != "RR") {
    throw Exception::format("unknown scheduling policy %s (only RR)", arguments[1].c_str());
  }
  int low = sched_get_priority_min(SCHED_RR);
  int high = sched_get_priority_max(SCHED_RR);
  auto priority = parseDecimal(arguments[2], static_cast<uint64_t>(high));
  if (!priority || static_cast<int>(*priority) < low) {
    throw Exception::format("the priority must be a decimal number from %d to %d", low, high);
  }
  return {static_cast<pid_t>(*pid), SCHED_RR, static_cast<int>(*priority)};
}

void applyScheduler(const SchedulerRequest& request, uid_t callerUid) {
  pid_t pid = request.pid;
  Descriptor pidfd(pidfd_open(pid, 0));
  if (pidfd.get() < 0) {
    if (errno == ESRCH || errno == EINVAL) throw Exception::format("no process %d", pid);
    throw Exception::format("cannot open process %d: %s", pid, strerror(errno));
  }
  // /proc/PID belongs to the process's effective user, or to root when the
  // process is not dumpable (a set-id program): both must be refused.
  if (callerUid != 0 && ownerOf(pid) != callerUid) {
    throw Exception::format("process %d does not belong to you", pid);
  }
  if (!stillThere(pidfd.get())) throw Exception::format("process %d ended while being changed", pid);
  sched_param parameters{};
  parameters.sched_priority = request.priority;
  if (sched_setscheduler(pid, request.policy, &parameters) != 0) {
    throw Exception::format("cannot set the scheduler of process %d: %s", pid, strerror(errno));
  }
  if (!stillThere(pidfd.get())) throw Exception::format("process %d ended while being changed", pid);
}

}  // namespace tav
