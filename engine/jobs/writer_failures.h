// The writer error policy: the discs a writer spoils one after the other
// are counted, and after `maxFailedDiscs` of them in a row (0: never) the
// writer is taken out of service: it gets no new jobs, its waiting jobs go
// to the other writers, the log and the error mail say so. A failure the
// user caused (a cancel) or one before the medium was accepted counts for
// nothing. Called by the thread that holds the writer, after each disc.
#pragma once

#include <string>

#include "engine/queues/reservation.h"

namespace tav {

// "out of service: 3 failed discs in a row", as the pages show it.
std::string outOfServiceText(int failedInARow);

// Whether an error of a disc counts against the writer: not a cancel.
bool countsAgainstWriter(const std::string& message);

// The disc on the reservation's writer was written (a failure streak ends)
// or failed with `message`. When the failure takes the writer out of
// service, that is logged and the text for the error mail returned
// ("writer 1 (...) out of service: 3 failed discs in a row\n"); "" else.
void discWritten(Reservation& reservation);
std::string discFailed(Reservation& reservation, const std::string& message);

}  // namespace tav
