// JobView is what the status page, /status.json and /metrics show of one
// job: its snapshot from the job list with the live figures of the writer
// it holds (percentage, when the writer's state began) and what follows
// from them (elapsed time, an estimate of the time left). Made from copies
// and atomics; any thread.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "engine/jobs/job_registry.h"

namespace tav {

class WriterTable;

struct JobView {
  JobSnapshot job;
  JobPhase phase = JobPhase::kQueued;
  time_t phaseStart = 0;
  int percentage = 0;        // of the working phase, 0 otherwise (100 when done)
  long elapsedSeconds = 0;   // since the job began (to its end when ended)
  long secondsLeft = -1;     // estimated from the tool's progress; -1: unknown
  long reservationLeft = 0;  // while it waits for a medium
};

JobView viewJob(const JobSnapshot& job, const WriterTable& table, time_t now);

// "00:01:05".
std::string durationText(long seconds);
// "2027-01-04 13:05" in local time.
std::string readableDate(time_t when);
// "1, 2": writers counted from 1.
std::string writerList(const std::vector<int>& writers);
// "alice@10.0.0.7", or "anonymous" when users are not shown.
std::string shownOwner(const JobSnapshot& job, bool showUsers);

}  // namespace tav
