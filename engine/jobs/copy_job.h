// The burnCopy job: a master disc in one drive copied onto as many discs
// as the client asked for in another, with cdrdao or cdrecord (a CD) or
// growisofs (a DVD), each reading the master's drive itself. The job holds
// two reservations on the connection's thread, the master drive's (the
// negative connection number) and the writer's, and ends both on every
// path; each disc is recorded in the history with the kind "C" ("CD" for
// a DVD).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/jobs/burn_request.h"
#include "engine/cd/cdrecord_args.h"
#include "engine/jobs/job.h"
#include "engine/queues/reservation.h"

namespace tav {

// cdrdao's command line after the program: "copy -n --on-the-fly", the
// driver words, "--simulate" for a dry run, the speed, "-v 2" and the two
// devices.
std::vector<std::string> cdrdaoCopyArgs(std::string_view cdrdaoArgs, bool simulate, int speed,
                                        const std::string& masterDevice, const std::string& writerDevice);

// cdrecord's command line of a copy after "dev=...": the configured words,
// burn-free, the laser, the grace time, the speed, "-v", "-isosize" and the
// master's raw device, which cdrecord reads as its track. Never "-multi":
// wodim refuses to take the size of a track from its ISO 9660 volume for a
// multi-session disc, so a copy is always closed, whatever `closeCD` says.
std::vector<std::string> cdrecordCopyArgs(const CdrecordSettings& settings, const CdrecordOptions& options,
                                          bool writerBurnFree, const std::string& masterRawDevice);

// One cdrdao copy from the master's drive onto the writer's medium. Throws
// the tool's first "ERROR:" text (or "unknown cdrdao error") when cdrdao
// fails.
void run_cdrdaoCopy(Reservation& writer, Reservation& master);

// One cdrecord copy: the writing run's hints and figures. Throws the first
// SCSI error text, wodim's message when it cannot open the master, or
// "unknown cdrecord error" when cdrecord fails; a closed disc gives "HINT
// CD was closed".
void run_cdrecordCopy(Reservation& writer, Reservation& master);

// Runs the job and sends its final reply "OK cdrecord success" (whichever
// tool wrote). Throws "invalid number of copies %d (1 to %d)", the
// reservations' errors and the failed copy's error.
void burnCopy(Job& job, BurnRequest& request);

}  // namespace tav
