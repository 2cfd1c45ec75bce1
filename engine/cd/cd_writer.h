// Writing a session on a CD with cdrecord: one writing run (run_cdrecord2)
// of a data image on the fly from mkisofs or from the writer's image file,
// audio tracks or files; and the run with its retries (run_cdrecord). The
// client follows the run through its hints, the writer table through the
// entry's state, percentage and fifo. Runs on the thread that holds the
// writer; leaving by an exception stops both tools.
#pragma once

#include <functional>
#include <string_view>

#include "engine/jobs/burn_request.h"
#include "engine/queues/reservation.h"

namespace tav {

class Cdrecord;
class Process;

// The writer's entry as a writing run begins: its start now, a full fifo,
// 0 %, the state writing.
void beginWriting(Reservation& reservation);

// Follows a started cdrecord writing run on the reservation's writer to its
// end: its lines, hints and figures as the writing run shows them (the
// watch loop), `mkisofs` (may be null) feeding it. `line`, when given, sees
// every line as well. Throws what the watch throws.
void followCdrecordRun(Reservation& reservation, Cdrecord& cdrecord, Process* mkisofs,
                       const std::function<void(std::string_view)>& line = {});

// One writing run; "-multi" unless `closeCD`. Throws the tool's error
// text, "unknown cdrecord error", "cdrecord timeout", "can't make
// CD-image" (the image on the fly failed) and what the cdrecord line rules
// throw ("may not fit", "restartWithoutMulti", ...).
void run_cdrecord2(Reservation& reservation, const BurnRequest& request, bool closeCD);

// Writes the session with up to three runs: a power calibration error
// twice after ejecting and loading the medium, a full multi-session disc
// once as a closing write (for that run only). Throws the last run's error.
void run_cdrecord(Reservation& reservation, const BurnRequest& request);

}  // namespace tav
