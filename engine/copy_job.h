// The burnCopy job: a master CD in one drive copied onto as many discs as
// the client asked for in another, with cdrdao. The job holds two
// reservations on the connection's thread, the master drive's (the
// negative connection number) and the writer's, and ends both on every
// path; each disc is recorded in the history with the kind "C".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/burn_request.h"
#include "engine/job.h"
#include "engine/reservation.h"

namespace tav {

// cdrdao's command line after the program: "copy -n --on-the-fly", the
// driver words, "--simulate" for a dry run, the speed, "-v 2" and the two
// devices.
std::vector<std::string> cdrdaoCopyArgs(std::string_view cdrdaoArgs, bool simulate, int speed,
                                        const std::string& masterDevice, const std::string& writerDevice);

// One cdrdao copy from the master's drive onto the writer's medium. Throws
// the tool's first "ERROR:" text (or "unknown cdrdao error") when cdrdao
// fails.
void run_cdrdaoCopy(Reservation& writer, Reservation& master);

// Runs the job and sends its final reply "OK cdrecord success". Throws
// "invalid number of copies %d (1 to %d)", "copies need cdrdao" when the
// cdrdao item is off, the reservations' errors and the failed copy's error.
void burnCopy(Job& job, BurnRequest& request);

}  // namespace tav
