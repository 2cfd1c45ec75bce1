// Blanking a rewritable CD: the cdrecord run with its estimated progress
// (cdrecord prints none while it blanks) and the blank job that reserves a
// writer, waits for the medium, blanks it and reports. Runs on the thread
// that holds the writer (the connection's own).
#pragma once

#include <string>
#include <string_view>

#include "engine/jobs/job.h"
#include "engine/queues/reservation.h"

namespace tav {

// Seconds a blanking run is expected to take: fast 240 / S + 9, otherwise
// the disc's blocks / 75 / S + 9 (4800 without a figure), each with a fifth
// added; S is the writing speed, at least 1.
int blankingEstimateSeconds(std::string_view type, int blocksTotal, int speed);
// The cdrecord blanking type a blank command asks for: " all", " fast" or
// " session" in its text, else "help" (cdrecord lists the types and fails).
std::string blankType(std::string_view commandText);

// Blanks the medium of the reservation's writer ("blank=<type>"), sending
// "HINT percentDone %f" every quiet second and 100 at the end. Throws the
// tool's explanation of its failure, or "unknown cdrecord error"; the type
// "help" only lists cdrecord's types and throws "no blanking type: ...".
void run_cdrecordBlank(Reservation& reservation, std::string_view type);

// The job option blankTOC before a CD is written: "HINT blanking TOC" and
// a fast blank. A CD-R cannot be blanked and needs no blanking, so only an
// erasable medium's failure is passed on.
void blankTocWhenAsked(Reservation& reservation);

// The blank command: reserve a writer, wait for the medium, read its ATIP
// and TOC, blank, read the TOC again, eject when configured, free the
// writer and answer "OK cdrecord success". Every error leaves the writer
// free and is passed on.
void blankJob(Job& job, std::string_view commandText);

}  // namespace tav
