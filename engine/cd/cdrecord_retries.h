// The retries of a CD writing run: a power calibration error may go away
// once the medium has been ejected and loaded again (twice at most), and a
// multi-session write that would leave no room for a further session is
// made once more as a closing write. At most three runs. The closing write
// applies to the retried run only, never to the connection's options.
// Runs on the thread that holds the writer.
#pragma once

#include <functional>
#include <string_view>

namespace tav {

enum class CdrecordRetry {
  kPassOn,        // the error ends the writing
  kReloadMedium,  // eject, load, write again
  kCloseDisc,     // write again without "-multi"
};

// What follows a run that failed with `message` at `attempt` (from 1).
CdrecordRetry retryAfter(std::string_view message, int attempt);

struct CdrecordRetryActions {
  // One writing run; throws its error.
  std::function<void(bool closeCD)> write;
  // The medium's tray; an error of the eject is ignored, one of the load
  // ends the writing.
  std::function<void()> eject;
  std::function<void()> load;
};

// run_cdrecord: runs `write` with the job's closeCD and retries as above,
// logging "Server::run_cdrecord() retry %d" at level 3. Throws the error of
// the last run.
void writeWithRetries(bool closeCD, const CdrecordRetryActions& actions);

}  // namespace tav
