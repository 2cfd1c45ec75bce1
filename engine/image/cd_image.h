// The image of a data session: the mkisofs job made from the connection's
// options, the engine's settings and the writer's medium; the run that
// measures the image or makes the writer's image file (run_mkisofs); and
// createImage's image streamed to the client sector by sector
// (createISOImage). run_mkisofs runs on the thread that holds the writer,
// createISOImage on the connection's own thread.
#pragma once

#include "engine/jobs/burn_request.h"
#include "engine/jobs/job.h"
#include "engine/image/mkisofs_args.h"
#include "engine/queues/reservation.h"

namespace tav {

// The mkisofs job of the session's data track (the first track). With a
// reservation the writer's medium, device and image file take part (a
// further session, the image file); without one the image is a first
// session. The caller sets the child log path when it starts the tool.
// Throws "empty session" without a first track.
MkisofsJob mkisofsJobFor(Job& job, const BurnRequest& request, const Reservation* reservation, MkisofsOutput output);

// Fixes the volume id option once for the whole job (the time when it is
// empty), so the measuring run, the writing run and every copy use one id.
void settleVolumeID(Job& job, const BurnRequest& request);

// Measures the image (images on the fly) or makes the writer's image file,
// with the writer in state 3 and its figures following mkisofs's lines.
// Reads the multi-session figures first when they are unknown. Throws
// "mkisofs timeout", "can't make CD-image" and the command line's errors.
void run_mkisofs(Reservation& reservation, const BurnRequest& request);

// createImage: "HINT writer reserved", "HINT CD detected", "HINT making
// image", then the image as 701 lines with their raw sectors and 702 lines
// for placeholders, and "OK cdrecord success" once mkisofs has made the
// whole image. Throws "empty session", "mkisofs timeout", "can't make
// CD-image", the transfer limit's message and "Unexpected end of
// outStream"; mkisofs is stopped on every error.
void createISOImage(Job& job, const BurnRequest& request);

}  // namespace tav
