// The burnSession job: the session's tracks written on as many discs as
// the client asked for, on up to ten writers at once (one worker each,
// worker 0 on the connection's thread), each disc recorded in the history.
// The final reply comes once every worker has ended: "OK cdrecord
// success", or an error that tells how many copies failed and the first
// error. recordResult is called by the workers, serialised by the
// process-wide history mutex.
#pragma once

#include <string>
#include <string_view>

#include "engine/jobs/burn_request.h"
#include "engine/jobs/job.h"
#include "engine/queues/reservation.h"

namespace tav {

class JobCopies;

// Runs the job and sends its final reply. Throws "empty session" for a
// session without tracks, "invalid number of copies %d (1 to %d)", and
// the failure of the copies (the final reply as an error).
void burnSession(Job& job, BurnRequest& request);

// The history of one disc of the reservation's writer: the "sessions" and
// "CDinfos" lines, the error mail when the result is not "OK", and the
// in-memory row. `mailNotice` goes before the "sessions" line in the
// mail. Takes the history mutex; never throws.
void recordResult(Reservation& reservation, const BurnRequest& request, std::string_view kind,
                  std::string_view result, std::string_view mailNotice = {});


// The TOC is read again after a failure so the history shows the disc as
// the failed run left it; a drive that cannot tell keeps the old figures.
void rereadTOC(Reservation& reservation);

// A disc done: counted, and with two copies or more the numbered line
// "101 <result> (copy n)", otherwise the result in the log.
void reportCopyDone(JobClient& client, JobCopies& copies, const std::string& result);

}  // namespace tav
