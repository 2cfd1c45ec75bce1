// Reading a disc into a session: readcd's data arrives on its standard
// output and is stored as the session's current track, its progress on
// standard error becomes "percentDone" lines. The read job reserves a
// writer, waits for the disc and reads its file system's sectors. Runs on
// the connection's thread, which holds the writer.
#pragma once

#include "engine/jobs/job.h"
#include "engine/queues/reservation.h"

namespace tav {

class Session;

// Reads `count` sectors from `first` into the session's current track.
// Throws "readcd timeout" after 120 silent seconds, "readcd failed" for a
// non-zero result, and the session's storage errors ("session to big").
void readDisc(Reservation& reservation, Session& session, int first, int count);

// The read job: reserve, wait for the medium ("HINT CD detected"), read the
// volume size of its last session's file system, "HINT readcd started",
// read the sectors, eject when configured and answer "OK readcd success".
// The session's current track receives the image.
void readDiscJob(Job& job, Session& session);

}  // namespace tav
